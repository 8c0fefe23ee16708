// Whether a toplevel window holds the display's input focus.
#pragma once

#include <gtk/gtk.h>

namespace framework {

// True when the server's input focus lies in the shown toplevel `window` (or a child of it).
// Unlike GTK's own "active" state this stays true while another client, or a global shortcut
// of this one, holds a keyboard grab: a grab does not move the focus. Main thread.
bool holds_input_focus(GtkWidget* window);

}  // namespace framework
