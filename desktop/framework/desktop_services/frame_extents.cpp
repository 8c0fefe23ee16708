#include "desktop_services/frame_extents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <poll.h>

#include <chrono>
#include <optional>

namespace framework {

namespace {

using Clock = std::chrono::steady_clock;

// A window manager frames a new window within milliseconds; a loaded machine may take longer.
constexpr auto kFrameWait = std::chrono::seconds(1);
constexpr const char* kFrameExtentsProperty = "_NET_FRAME_EXTENTS";

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom), once the window manager has set it.
std::optional<FrameExtents> announced_extents(GdkWindow* window) {
    GdkDisplay* display = gdk_window_get_display(window);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    int status =
        XGetWindowProperty(xdisplay, GDK_WINDOW_XID(window),
                           gdk_x11_get_xatom_by_name_for_display(display, kFrameExtentsProperty), 0,
                           4, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<FrameExtents> extents;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
        // Xlib hands 32-bit items over as longs.
        const long* sides = reinterpret_cast<const long*>(data);
        extents = FrameExtents{static_cast<int>(sides[0]), static_cast<int>(sides[1]),
                               static_cast<int>(sides[2]), static_cast<int>(sides[3])};
    }
    if (data) XFree(data);
    return extents;
}

// Sleeps until the X server sends something or `deadline` passes.
void wait_for_server(Display* display, Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
}

}  // namespace

Result<FrameExtents> frame_extents(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return FrameExtents{};
    if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk),
                                             gdk_atom_intern_static_string(kFrameExtentsProperty)))
        return FrameExtents{};
    if (auto extents = announced_extents(gdk)) return *extents;
    // Not shown: nothing is round it. Shown: the window manager is still putting its frame round
    // it, and announces the frame when it is done; the property change wakes the wait. A window
    // manager too busy to announce it in time has not framed the window yet: it has no frame
    // now, as a window the manager keeps bare. An error instead would let a busy machine decide
    // where a caller puts the window.
    if (!gtk_widget_get_mapped(window)) return FrameExtents{};
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const auto deadline = Clock::now() + kFrameWait;
    while (true) {
        // Events are only moved into Xlib's queue, where GDK finds them when the main loop runs
        // again. One that came in with the property's answer may be the announcement itself,
        // already read off the connection: then look again at once instead of sleeping.
        const int queued = XEventsQueued(display, QueuedAfterReading);
        if (auto extents = announced_extents(gdk)) return *extents;
        if (Clock::now() >= deadline) return FrameExtents{};
        if (XEventsQueued(display, QueuedAfterReading) == queued)
            wait_for_server(display, deadline);
    }
}

}  // namespace framework
