// Shell windows: the one builder every window of the shell is made from, and the arithmetic
// that fits a window into its monitor's work area.
#pragma once

#include <string>

#include "framework/application/app.h"

// Prepares a window of the shell with its label and first URL ("index.html" for a built-in
// page, or an absolute URL), the navigation hook and the page-load hook, and the splash page
// as where the window goes when its page's web process ends. Not built yet: the caller sets
// the rest. Main thread.
framework::WindowBuilder shell_window_builder(const framework::AppHandle& app,
                                              const std::string& label, const std::string& url);

// The navigation policy that the navigation hook applies to every navigation it does not
// turn into a Quick Search request: the built-in pages and the core's page on the current
// core port, and never a built-in page through the window's history.
bool shell_navigation_allowed(const framework::Navigation& navigation);

// Where a window goes to fit its monitor's work area, centred: the inner size to set and the
// outer top-left corner, in physical pixels.
struct WindowFit {
    framework::PhysicalSize inner;
    framework::PhysicalPosition position;
    bool operator==(const WindowFit&) const = default;
};

// Shrinks the outer frame to fit the work area (keeping the frame's own size), then centres
// it there; sizes saturate at 0 and halves round down.
WindowFit fit_and_centre(const framework::Rect& work_area, framework::PhysicalSize outer,
                         framework::PhysicalSize inner);
