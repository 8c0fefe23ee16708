// Which shortcut texts Quick Search accepts: the shortcuts the system and common apps already
// use, and the rules that turn a text into a Shortcut or into a message for the user.
//
// The text syntax and the Shortcut value belong to the global shortcut service
// (framework/desktop_services/shortcut.h); the rules here are Quick Search's own.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "framework/desktop_services/global_shortcut.h"
#include "framework/desktop_services/shortcut.h"

using framework::parse_shortcut;
using framework::Shortcut;

// The shortcut texts that the system or common applications already use, in table order.
extern const std::array<std::string_view, 45> refused_shortcuts;

// Put into QuickSearch::problem when the shortcut service refuses a registration: the
// message that says why, for the user.
std::string_view registration_problem(const framework::ShortcutRefusal& refusal);

// The outcome of validate_shortcut: the accepted Shortcut, or the message of the first rule
// that failed (a constant text).
struct ShortcutCheck {
    std::optional<Shortcut> shortcut;
    std::string_view problem;
};

// Turns `text` into the Shortcut it denotes when Quick Search may use it. No state, no lock,
// no input or output: any thread may call it.
ShortcutCheck validate_shortcut(std::string_view text);
