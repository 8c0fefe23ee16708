// The frame a window manager puts round a toplevel window.
#pragma once

#include <gtk/gtk.h>

#include "application/result.h"

namespace framework {

// Widths of the frame's sides in device pixels.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The frame round the toplevel `window` as the window manager announces it. A window with no
// frame now (hidden, never shown, or no window manager that announces frames) has none. A
// window that was just shown may not be framed yet: then this waits, without running the main
// loop, until the window manager has announced the frame, and answers none when that takes too
// long. Main thread.
Result<FrameExtents> frame_extents(GtkWidget* window);

}  // namespace framework
