#include "desktop_services/input_focus.h"

#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <gdk/gdkx.h>

namespace framework {

namespace {

// The X input extension's major opcode on the display, -1 without the extension.
int input_extension(Display* display) {
    static const int opcode = [display] {
        int major = -1, first_event = 0, first_error = 0;
        return XQueryExtension(display, "XInputExtension", &major, &first_event, &first_error)
                   ? major
                   : -1;
    }();
    return opcode;
}

}  // namespace

bool holds_input_focus(GtkWidget* window) {
    if (!gtk_widget_get_visible(window)) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return gtk_window_is_active(GTK_WINDOW(window));
    GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const ::Window toplevel = GDK_WINDOW_XID(gdk_window);
    ::Window focus = 0;
    int revert = 0;
    // The focus window may be destroyed by its owner while the tree is walked: that error is
    // expected and must not reach GDK's handler, which ends the program.
    gdk_x11_display_error_trap_push(gdk_display);
    XGetInputFocus(display, &focus, &revert);
    // The focus may sit on a child of the toplevel (GDK's own focus window).
    while (focus != 0 && focus != PointerRoot && focus != toplevel) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent == root ? 0 : parent;
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return focus == toplevel;
}

bool is_focus_event(const GdkXEvent* xevent) {
    const XEvent& event = *static_cast<const XEvent*>(xevent);
    if (event.type == FocusIn || event.type == FocusOut) return true;
    return event.type == GenericEvent &&
           event.xcookie.extension == input_extension(event.xcookie.display) &&
           (event.xcookie.evtype == XI_FocusIn || event.xcookie.evtype == XI_FocusOut);
}

}  // namespace framework
