// Window "quick": the core's page in a small undecorated window that comes up over the front
// application on the monitor under the pointer, and goes away again without being closed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "framework/application/app.h"
#include "framework/application/poisonable.h"

inline constexpr std::string_view kQuickWindowLabel = "quick";
inline constexpr std::string_view kQuickWindowInitScript = "window.__mirelQuick = true;";
inline constexpr std::string_view kQuickWindowTitle = "Mirel Quick Search";
inline constexpr framework::LogicalSize kQuickWindowSize{680, 440};
// How long after "quick" is opened or shown again the focus goes back to it when another
// window of the application takes it (showing the application may focus "main").
inline constexpr std::chrono::nanoseconds kQuickFocusGrace = std::chrono::milliseconds(1500);

using MonotonicTime = std::chrono::steady_clock::time_point;

// The end of the focus grace period; empty at start and once used up. Main thread.
extern framework::Poisonable<std::optional<MonotonicTime>> quick_focus_deadline;
// Whether some window of the application had the focus when "quick" was last opened or shown
// again; when not, hiding "quick" hides the application too. Main thread only.
extern bool app_had_focus;

// Sets the deadline to the grace period after now (or after `now`), replacing any earlier one.
void arm_quick_focus_deadline();
void arm_quick_focus_deadline(MonotonicTime now);
// Takes the deadline out, leaving it empty; true when there was one and `now` is strictly
// earlier than it. A poisoned lock leaves the deadline alone and gives false.
bool use_up_quick_focus_deadline(MonotonicTime now);

// Whether one of the application's web-view windows has the focus (an error counts as no).
bool any_window_focused(const framework::AppHandle& app);

// The settings of window "quick" applied to a shell window's builder.
void apply_quick_window_settings(framework::WindowBuilder& builder);

// Opens window "quick" on the core's page; does nothing while the core's port is unknown.
void open_quick_window(const framework::AppHandle& app);
// Where "quick" goes on `monitor` (the whole monitor, physical pixels) for its outer size:
// centred horizontally, a third of the free height above it.
framework::PhysicalPosition quick_window_position(const framework::Rect& monitor,
                                                  framework::PhysicalSize outer);
// Moves `window` to the monitor under the pointer, or centres it when that cannot be worked out.
void position_quick_window(const framework::AppHandle& app, const framework::Window& window);
// Hides "quick" (when it exists) and, unless the application had the focus, the application.
void hide_quick_window(const framework::AppHandle& app);
// The document-title hook of "quick": only the accepted titles become the native title.
void handle_quick_title_change(const framework::Window& window, std::string title);
