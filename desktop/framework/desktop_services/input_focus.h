// Whether a toplevel window holds the display's input focus.
#pragma once

#include <gtk/gtk.h>

namespace framework {

// True when the server's input focus lies in the shown toplevel `window` (or a child of it).
// Unlike GTK's own "active" state this stays true while another client, or a global shortcut
// of this one, holds a keyboard grab: a grab does not move the focus. Main thread.
bool holds_input_focus(GtkWidget* window);

// True when the X event tells of a change of the input focus, whatever its cause (grabs too),
// as a core or an input-extension event. Main thread.
bool is_focus_event(const GdkXEvent* xevent);

}  // namespace framework
