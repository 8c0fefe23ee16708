#include "input_focus.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace framework {

bool holds_input_focus(GtkWidget* window) {
    if (!gtk_widget_get_visible(window)) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return gtk_window_is_active(GTK_WINDOW(window));
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const ::Window toplevel = GDK_WINDOW_XID(gdk_window);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The focus may sit on a child of the toplevel (GDK's own focus window).
    while (focus != 0 && focus != PointerRoot && focus != toplevel) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root || parent == 0) return false;
        focus = parent;
    }
    return focus == toplevel;
}

}  // namespace framework
