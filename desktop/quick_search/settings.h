// Quick Search's state and the one-line settings file that keeps the user's choice
// ("on Shift+Super+Space\n") across restarts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/application/poisonable.h"
#include "quick_search/shortcut.h"

// Quick Search's in-memory state. The managed form is QuickSearchState: one lock around the
// whole record. A user that finds the lock poisoned releases it and leaves the record alone.
struct QuickSearch {
    // The user's choice, as last saved or loaded.
    bool on = false;
    // The shortcut text of that choice, as the user wrote it.
    std::string keys;
    // A message for the user about the last failed validation, registration or save.
    std::optional<std::string> problem;
    // The shortcut registered with the shortcut service now; present only while `on`.
    std::optional<Shortcut> registered;
};

using QuickSearchState = framework::Poisonable<QuickSearch>;

// The saved choice.
struct QuickSearchSetting {
    bool on = false;
    std::string keys;
};

inline constexpr std::string_view kDefaultQuickSearchKeys = "Shift+Super+Space";
inline constexpr std::string_view kSaveFailedMessage = "Mirel couldn't save this setting.";

// The settings file's path, worked out anew from the environment on every call: MIREL_HOME
// unchanged whenever it is set (even empty), else HOME followed by
// "Library/Application Support/Mirel"; then "quick-search".
std::string quick_search_settings_path();

// Writes "on"/"off", a blank, `keys` and a line feed to a new quick-search.next beside the
// settings file (replacing whatever was at that name) and renames it over the file, creating
// missing folders first; a line longer than the load reads (1 KiB) is not written and fails
// the save. Returns nothing on success, else the message for the user.
std::optional<std::string> save_quick_search_setting(bool on, std::string_view keys);

// The saved choice that the text of a settings file denotes: its first line, trimmed, split at
// the first blank into the word "on" or "off" and the (trimmed, non-empty) keys text; any
// defect gives the default, off with "Shift+Super+Space".
QuickSearchSetting parse_quick_search_setting(std::string_view file_text);

// Reads the settings file: a missing, unreadable or non-UTF-8 file, and anything that is not a
// small regular file (a FIFO, a device, more than 1 KiB), counts as empty text, so this never
// fails, waits or writes.
QuickSearchSetting load_quick_search_setting();
