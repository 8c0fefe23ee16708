#include "lifecycle.h"

#include <chrono>
#include <string>

#include "quick_search/quick_window.h"

namespace {

constexpr std::string_view main_window_label = "main";

// Showing the application may hand the focus to another of its windows right after "quick"
// came up: within the grace period the focus goes back to "quick".
void focus_gained(const framework::AppHandle& app, const std::string& label) {
    if (label == kQuickWindowLabel) return;
    if (!use_up_quick_focus_deadline(std::chrono::steady_clock::now())) return;
    auto quick = app.get_window(std::string(kQuickWindowLabel));
    if (!quick) return;
    framework::Result<bool> visible = quick->is_visible();
    if (visible.ok() && visible.value()) (void)quick->set_focus();
}

}  // namespace

void handle_run_event(const framework::AppHandle& app, const framework::RunEvent& event) {
    switch (event.kind) {
        case framework::RunEventKind::WindowFocus:
            if (event.focused) focus_gained(app, event.label);
            break;
        case framework::RunEventKind::WindowDestroyed:
            if (event.label == main_window_label)
                if (auto quick = app.get_window(std::string(kQuickWindowLabel)))
                    (void)quick->destroy();
            break;
        case framework::RunEventKind::Reopen:
            if (auto main = app.get_window(std::string(main_window_label))) {
                (void)main->show();
                (void)main->set_focus();
            }
            break;
        default:
            break;
    }
}
