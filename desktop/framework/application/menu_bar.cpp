// The installed menu bar: a GMenu model on the GTK application (shown by every window that
// has a menu) whose items are application actions with accelerators.
#include <string>

#include "application/app_state.h"

namespace framework {

namespace {

// One ActionTarget is allocated for each action. It is the signal's user data and is deleted by
// the destroy notify given in add_action.
struct ActionTarget {
    AppState* app;
    std::string id;
    Predefined predefined;
};

// Finds the application window that GTK reports as active. It returns null when none of the
// application's windows is active, and the editing commands then do nothing.
WebKitWebView* focused_view(AppState& app) {
    GtkWindow* active = gtk_application_get_active_window(app.gtk_app);
    for (const auto& [label, impl] : app.windows)
        if (GTK_WINDOW(impl->window) == active) return impl->view;
    return nullptr;
}

// Hide and Quit act on the whole application. The four editing items run a WebKit editing command
// in the focused view, and any other value does nothing.
void run_predefined(AppState& app, Predefined which) {
    const char* command = nullptr;
    switch (which) {
        case Predefined::Hide:
            app.handle().hide();
            return;
        case Predefined::Quit:
            app.handle().exit(0);
            return;
        case Predefined::Cut:
            command = WEBKIT_EDITING_COMMAND_CUT;
            break;
        case Predefined::Copy:
            command = WEBKIT_EDITING_COMMAND_COPY;
            break;
        case Predefined::Paste:
            command = WEBKIT_EDITING_COMMAND_PASTE;
            break;
        case Predefined::SelectAll:
            command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
            break;
        default:
            return;
    }
    if (WebKitWebView* view = focused_view(app))
        webkit_web_view_execute_editing_command(view, command);
}

// Predefined items are handled inside the framework and never reach the menu listeners. Other
// items send a MenuEvent with their id to each listener in turn.
void on_action(GSimpleAction*, GVariant*, gpointer data) {
    auto& target = *static_cast<ActionTarget*>(data);
    if (target.predefined != Predefined::None)
        return run_predefined(*target.app, target.predefined);
    AppHandle handle = target.app->handle();
    MenuEvent event{target.id};
    for (const auto& listener : target.app->menu_listeners) listener(handle, event);
}

void add_action(AppState& app, GMenu* section, const MenuEntry& entry) {
    // Names come from the number of recorded actions ("menu-0", "menu-1", ...). They stay unique
    // because remove_old_actions empties the list before each rebuild.
    std::string name = "menu-" + std::to_string(app.menu_actions.size());
    app.menu_actions.emplace_back(name, entry.id);
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, entry.enabled);
    auto* target = new ActionTarget{&app, entry.id, entry.predefined};
    g_signal_connect_data(
        action, "activate", G_CALLBACK(on_action), target,
        [](gpointer data, GClosure*) { delete static_cast<ActionTarget*>(data); }, GConnectFlags{});
    // The action map keeps its own reference, so dropping ours here leaves the action alive.
    g_action_map_add_action(G_ACTION_MAP(app.gtk_app), G_ACTION(action));
    g_object_unref(action);
    // Actions added to the GtkApplication are addressed in the "app." namespace by menu items and
    // accelerators.
    std::string detailed = "app." + name;
    g_menu_append(section, entry.text.c_str(), detailed.c_str());
    if (!entry.accelerator.empty()) {
        const char* accels[] = {entry.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(app.gtk_app, detailed.c_str(), accels);
    }
}

// Separators split a GTK menu into sections.
GMenu* build_submenu(AppState& app, const std::vector<MenuEntry>& items) {
    // Separators end the current section. Only sections that have items are appended, so a leading
    // separator or two separators in a row add no empty section.
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    auto close_section = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const auto& entry : items) {
        if (entry.kind == MenuEntry::Kind::Predefined &&
            entry.predefined == Predefined::Separator) {
            close_section();
        } else if (entry.is_submenu()) {
            // A nested submenu goes into the current section. The parent menu keeps its own
            // reference, so ours is dropped.
            GMenu* child = build_submenu(app, entry.items);
            g_menu_append_submenu(section, entry.text.c_str(), G_MENU_MODEL(child));
            g_object_unref(child);
        } else {
            add_action(app, section, entry);
        }
    }
    close_section();
    // The last close_section leaves a fresh empty section behind, which is not used.
    g_object_unref(section);
    return menu;
}

// Each recorded action has its accelerators cleared and is removed from the action map, so the
// next build starts from "menu-0".
void remove_old_actions(AppState& app) {
    for (const auto& [name, id] : app.menu_actions) {
        std::string detailed = "app." + name;
        const char* none[] = {nullptr};
        gtk_application_set_accels_for_action(app.gtk_app, detailed.c_str(), none);
        g_action_map_remove_action(G_ACTION_MAP(app.gtk_app), name.c_str());
    }
    app.menu_actions.clear();
}

}  // namespace

// Old actions are removed first. Every top-level entry must be a submenu, and this is checked
// while the bar is built.
Status install_menu(AppState& app, const Menu& menu) {
    remove_old_actions(app);
    GMenu* bar = g_menu_new();
    for (const auto& entry : menu.entries) {
        if (!entry.is_submenu()) return Status(Error{"a menu bar holds only submenus"});
        GMenu* child = build_submenu(app, entry.items);
        g_menu_append_submenu(bar, entry.text.c_str(), G_MENU_MODEL(child));
        g_object_unref(child);
    }
    // GTK keeps its own reference to the new bar. The old model is released only after the new one
    // is installed, and app.menu_model keeps our reference.
    gtk_application_set_menubar(app.gtk_app, G_MENU_MODEL(bar));
    if (app.menu_model) g_object_unref(app.menu_model);
    app.menu_model = bar;
    return Status();
}

}  // namespace framework
