#include "setup.h"

#include "framework/desktop_services/global_shortcut_plugin.h"
#include "navigation_policy.h"
#include "quick_search/startup.h"
#include "windows.h"

namespace {

constexpr framework::LogicalSize main_inner_size{1320, 840};
constexpr framework::LogicalSize main_min_inner_size{960, 600};

framework::Status install_menu(const framework::AppHandle& app) {
    auto menu = app.default_menu();
    if (!menu) return menu.error();
    auto& entries = menu->entries;
    if (!entries.empty() && entries.front().is_submenu()) {
        auto item =
            framework::menu_item("browser", "Open in Browser\u2026", true, "CmdOrCtrl+Shift+B");
        if (auto status =
                insert_browser_menu_items(entries.front(), framework::separator(), std::move(item));
            !status)
            return status;
    }
    return app.set_menu(std::move(*menu));
}

// Shrinks the window into its monitor's work area and centres it there; when the monitor or a
// size cannot be read the window keeps its size and place.
void fit_to_monitor(const framework::Window& window) {
    auto monitor = window.current_monitor();
    auto outer = window.outer_size();
    auto inner = window.inner_size();
    if (!monitor || !monitor.value() || !outer || !inner) return;
    WindowFit fit = fit_and_centre(monitor.value()->work_area, outer.value(), inner.value());
    (void)window.set_size(fit.inner);
    (void)window.set_position(fit.position);
}

framework::Result<framework::Window> build_main_window(const framework::AppHandle& app) {
    bool development = development_build();
    framework::WindowBuilder builder = shell_window_builder(app, "main", "index.html");
    builder.title = development ? "Mirel (DEV)" : "Mirel";
    builder.inner_size = main_inner_size;
    builder.min_inner_size = main_min_inner_size;
    builder.visible = false;
    // The core's page follows the splash page in its web process: a second process started
    // for it would cost every start about a fifth more processor time, which a busy machine
    // pays in start time, to save the few MiB the splash page leaves behind.
    return app.build_window(std::move(builder));
}

}  // namespace

framework::Status insert_browser_menu_items(framework::MenuEntry& submenu,
                                            framework::MenuEntry separator,
                                            framework::MenuEntry item) {
    if (auto status = framework::insert_into_submenu(submenu, std::move(separator), 1); !status)
        return status;
    return framework::insert_into_submenu(submenu, std::move(item), 2);
}

framework::Status setup_shell(const framework::AppHandle& app) {
    // Quick Search's saved choice, with its shortcut registered before the state is managed:
    // no shortcut event can arrive in between, as events come on this (the main) thread.
    auto shortcuts = app.plugin<framework::GlobalShortcutPlugin>();
    if (!shortcuts) return framework::Error{"the global shortcut service is missing"};
    app.manage(std::make_shared<QuickSearchState>(load_quick_search(shortcuts->service())));

    // A regular application with a menu bar and windows is what a GTK application already is:
    // there is no activation policy to apply on this platform.

    if (auto status = install_menu(app); !status) return status;

    auto window = build_main_window(app);
    if (!window) return window.error();
    fit_to_monitor(window.value());
    return window->show();
}
