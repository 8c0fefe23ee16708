/*
 * Builds Quick Search's first state from the settings file, registering the saved shortcut only
 * when the choice is on.
 */
#include "quick_search/startup.h"

QuickSearch load_quick_search(framework::GlobalShortcuts& shortcuts) {
    QuickSearchSetting setting = load_quick_search_setting();
    QuickSearch state;
    state.on = setting.on;
    state.keys = std::move(setting.keys);
    // An off choice keeps its keys unvalidated and registers nothing.
    if (!state.on) return state;
    ShortcutCheck check = validate_shortcut(state.keys);
    if (!check.shortcut) {
        state.problem = std::string(check.problem);
    } else if (auto refusal = shortcuts.register_shortcut(*check.shortcut)) {
        state.problem = std::string(registration_problem(*refusal));
    } else {
        state.registered = check.shortcut;
    }
    return state;
}
