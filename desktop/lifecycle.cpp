#include "lifecycle.h"

void handle_run_event(const framework::AppHandle& app, const framework::RunEvent& event) {
    switch (event.kind) {
        case framework::RunEventKind::WindowFocus:
            // QUICK-FOCUS HOOK: the Quick Search focus deadline is taken here when a window other
            // than "quick" gains the focus.
            break;
        case framework::RunEventKind::WindowDestroyed:
            if (event.label == "main")
                if (auto quick = app.get_window("quick")) (void)quick->destroy();
            break;
        case framework::RunEventKind::Reopen:
            if (auto main = app.get_window("main")) {
                (void)main->show();
                (void)main->set_focus();
            }
            break;
        default:
            break;
    }
}
