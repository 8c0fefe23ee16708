// Quick Search at start-up: the saved choice, and its shortcut registered when it is on.
#pragma once

#include "framework/desktop_services/global_shortcut.h"
#include "quick_search/settings.h"

// Loads the saved choice; when it is on, validates its shortcut text and registers the
// shortcut with `shortcuts`. Returns the first state of Quick Search: `on` and `keys` as
// loaded, `registered` set when the registration succeeded, and `problem` holding the
// validation message or the shortcut-taken message when one of them failed. Never fails and
// never writes the settings file. Runs on the main thread (it registers a grab), before the
// state is managed; the caller wraps the result in its lock (QuickSearchState).
QuickSearch load_quick_search(framework::GlobalShortcuts& shortcuts);
