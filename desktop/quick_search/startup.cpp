#include "quick_search/startup.h"

QuickSearch load_quick_search(framework::GlobalShortcuts& shortcuts) {
    QuickSearchSetting setting = load_quick_search_setting();
    QuickSearch state;
    state.on = setting.on;
    state.keys = std::move(setting.keys);
    if (!state.on) return state;
    ShortcutCheck check = validate_shortcut(state.keys);
    if (!check.shortcut) {
        state.problem = std::string(check.problem);
    } else if (shortcuts.register_shortcut(*check.shortcut)) {
        // The service's own reason is not for the user.
        state.problem = std::string(kShortcutTakenMessage);
    } else {
        state.registered = check.shortcut;
    }
    return state;
}
