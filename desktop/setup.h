// The setup hook: Quick Search's saved state, the menu bar with "Open in Browser…", and
// window `main` on the splash page, fitted to its monitor and centred.
#pragma once

#include "framework/application/app.h"

framework::Status setup_shell(const framework::AppHandle& app);

// Inserts the separator at index 1 and the item at index 2 of `submenu`; stops at the first
// insertion that fails and returns its error.
framework::Status insert_browser_menu_items(framework::MenuEntry& submenu,
                                            framework::MenuEntry separator,
                                            framework::MenuEntry item);
