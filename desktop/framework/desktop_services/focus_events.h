// Window focus events that follow the X server's input focus.
#pragma once

#include <memory>

namespace framework {

struct AppState;

// Reads the input focus of every window again and reports a focus event for each window whose
// focus differs from what was last reported for it: losses first, then gains. Main thread.
void report_focus_changes(AppState& app);

// Has every focus change that the X server reports for a window of the application, also one
// made while a keyboard grab is active, followed by report_focus_changes. Main thread, once.
void watch_input_focus(const std::shared_ptr<AppState>& app);

}  // namespace framework
