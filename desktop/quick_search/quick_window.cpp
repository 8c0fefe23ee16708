#include "quick_search/quick_window.h"

#include <array>
#include <cstdint>
#include <utility>

#include "navigation_policy.h"
#include "parent_protocol.h"
#include "windows.h"

framework::Poisonable<std::optional<MonotonicTime>> quick_focus_deadline;
bool app_had_focus = false;

namespace {

// The page titles that may become the native title of "quick" (its page's own languages).
constexpr std::array<std::string_view, 3> accepted_quick_titles{
    "Quick Search",
    "빠른 검색",
    "快速搜索",
};

// The page's web process has ended: the window goes (giving the front back as a hide does), and
// the next press opens it again on the core's page, which gets a fresh token. Nothing is
// loaded now, so a page that ends its process on every load does so at most once a press.
void handle_quick_page_process_end(const framework::Window& window, framework::PageProcessEnd) {
    framework::Result<bool> visible = window.is_visible();
    if (visible.ok() && visible.value()) hide_quick_window(window.app());
    (void)window.destroy();
}

}  // namespace

void arm_quick_focus_deadline() {
    arm_quick_focus_deadline(std::chrono::steady_clock::now());
}

void arm_quick_focus_deadline(MonotonicTime now) {
    auto deadline = quick_focus_deadline.lock();
    if (deadline.poisoned()) return;
    *deadline = now + kQuickFocusGrace;
}

bool use_up_quick_focus_deadline(MonotonicTime now) {
    std::optional<MonotonicTime> taken;
    {
        auto deadline = quick_focus_deadline.lock();
        if (deadline.poisoned()) return false;
        taken = std::exchange(*deadline, std::nullopt);
    }
    return taken && now < *taken;
}

bool any_window_focused(const framework::AppHandle& app) {
    for (const framework::Window& window : app.windows()) {
        framework::Result<bool> focused = window.is_focused();
        if (focused.ok() && focused.value()) return true;
    }
    return false;
}

void apply_quick_window_settings(framework::WindowBuilder& builder) {
    builder.init_scripts.emplace_back(kQuickWindowInitScript);
    builder.title = std::string(kQuickWindowTitle);
    builder.on_title_change = handle_quick_title_change;
    builder.on_process_ended = handle_quick_page_process_end;
    builder.inner_size = kQuickWindowSize;
    builder.resizable = false;
    builder.decorations = false;
    builder.focused = true;
    builder.center = true;
    builder.visible = true;
}

void open_quick_window(const framework::AppHandle& app) {
    const std::uint16_t port = core_port.load();
    if (port == 0) return;
    const std::string address = core_desktop_url(port).href();
    arm_quick_focus_deadline();
    // Read before the application comes forward: was the user working in it already?
    app_had_focus = any_window_focused(app);
    (void)app.show();
    framework::WindowBuilder builder =
        shell_window_builder(app, std::string(kQuickWindowLabel), address);
    apply_quick_window_settings(builder);
    framework::Result<framework::Window> window = app.build_window(std::move(builder));
    if (!window) return;
    position_quick_window(app, window.value());
    (void)window->set_focus();
}

framework::PhysicalPosition quick_window_position(const framework::Rect& monitor,
                                                  framework::PhysicalSize outer) {
    const auto free_width =
        static_cast<std::int32_t>(monitor.size.width) - static_cast<std::int32_t>(outer.width);
    const auto free_height =
        static_cast<std::int32_t>(monitor.size.height) - static_cast<std::int32_t>(outer.height);
    return {monitor.position.x + free_width / 2, monitor.position.y + free_height / 3};
}

void position_quick_window(const framework::AppHandle& app, const framework::Window& window) {
    if (auto pointer = app.cursor_position()) {
        if (auto monitor = app.monitor_from_point(pointer.value())) {
            if (auto outer = window.outer_size()) {
                (void)window.set_position(quick_window_position(monitor->rect, outer.value()));
                return;
            }
        }
    }
    (void)window.center();
}

void hide_quick_window(const framework::AppHandle& app) {
    if (auto quick = app.get_window(std::string(kQuickWindowLabel))) (void)quick->hide();
    // Give the front back to the application the user came from.
    if (!app_had_focus) (void)app.hide();
}

void handle_quick_title_change(const framework::Window& window, std::string title) {
    for (std::string_view accepted : accepted_quick_titles) {
        if (title == accepted) {
            (void)window.set_title(title);
            return;
        }
    }
}
