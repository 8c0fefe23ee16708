/*
 * Routes the service's events to the plugin's handler, adding the application handle given at
 * initialisation.
 */
#include "desktop_services/global_shortcut_plugin.h"

namespace framework {

void GlobalShortcutPlugin::initialize(const AppHandle& app) {
    Handler handler = handler_;
    service_.set_handler(
        [app, handler](const Shortcut& shortcut, std::uint32_t id, ShortcutState state) {
            // An empty handler drops events.
            if (handler) handler(app, shortcut, id, state);
        });
}

}  // namespace framework
