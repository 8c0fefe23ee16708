/*
 * Decides whether a shortcut text may serve Quick Search, and turns the shortcut service's
 * refusals into messages for the user. validate_shortcut applies its rules in a fixed order and
 * returns the message of the first that fails: no line feed, parseable, at least one of Control,
 * Alt or Super, an accepted key, not in refused_shortcuts, and enough modifiers.
 * registration_problem maps each refusal reason to its text.
 */
#include "quick_search/shortcut.h"

const std::array<std::string_view, 45> refused_shortcuts = {
    "Super+Space",
    "Control+Space",
    "Super+Alt+Space",
    "Control+Alt+Space",
    "Shift+Control+Space",
    "Super+KeyQ",
    "Super+KeyW",
    "Super+KeyH",
    "Super+KeyM",
    "Super+Alt+KeyH",
    "Super+KeyA",
    "Super+KeyC",
    "Super+KeyV",
    "Super+KeyX",
    "Super+KeyZ",
    "Super+KeyF",
    "Super+KeyN",
    "Super+KeyO",
    "Super+KeyP",
    "Super+KeyS",
    "Super+KeyR",
    "Super+KeyL",
    "Super+KeyD",
    "Super+KeyE",
    "Control+KeyA",
    "Control+KeyC",
    "Control+KeyV",
    "Control+KeyX",
    "Control+KeyZ",
    "Control+KeyF",
    "Control+KeyN",
    "Control+KeyO",
    "Control+KeyP",
    "Control+KeyS",
    "Control+KeyW",
    "Control+KeyR",
    "Shift+Super+Digit3",
    "Shift+Super+Digit4",
    "Shift+Super+Digit5",
    "Control+Super+KeyQ",
    "Control+Super+KeyF",
    "Control+Super+Space",
    "Alt+F4",
    "Shift+Super+KeyQ",
    "Shift+Super+KeyS",
};

namespace {

constexpr std::string_view kUnreadable = "Mirel can't read that shortcut. Press the keys again.";
constexpr std::string_view kNoModifier =
    "Add Control, Option/Alt or Command/Windows to the shortcut.";
constexpr std::string_view kBadKey =
    "End the shortcut with a letter, a digit, Space or F1\u2013F12.";
constexpr std::string_view kRefused =
    "Your system or other apps use this shortcut. Choose another one.";
constexpr std::string_view kTooFewModifiers =
    "Add one more modifier key, for example Control+Option/Alt.";
constexpr std::string_view kTaken =
    "Another app or your system already uses this shortcut. Choose another one.";
constexpr std::string_view kNotOnKeyboard =
    "Your keyboard has no key for this shortcut. Choose another one.";
constexpr std::string_view kNoSystemWideShortcuts =
    "Mirel can't use system-wide shortcuts on this display.";

bool is_function_key_1_to_12(std::string_view code) {
    if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return false;
    // "F7" gives 7 and "F10" gives 1*10+0 = 10; "F13" gives 13 and "F0" gives 0, both out of
    // range, and "F01" fails the leading-zero test.
    const int n = code.size() == 2 ? code[1] - '0' : (code[1] - '0') * 10 + (code[2] - '0');
    return n >= 1 && n <= 12 && code[1] != '0';
}

bool is_accepted_key(std::string_view code) {
    // Only length and prefix are checked: "KeyA" (4 bytes) and "Digit7" (6 bytes) pass, "Key" and
    // "Digit10" do not.
    const bool letter = code.size() == 4 && code.starts_with("Key");
    const bool digit = code.size() == 6 && code.starts_with("Digit");
    return letter || digit || code == "Space" || is_function_key_1_to_12(code);
}

// Read anew on every call: the table is text, and whatever parses is compared.
bool is_refused(const Shortcut& shortcut) {
    for (std::string_view text : refused_shortcuts) {
        std::optional<Shortcut> entry = parse_shortcut(text);
        if (entry && *entry == shortcut) return true;
    }
    return false;
}

bool has_enough_modifiers(const Shortcut& shortcut) {
    // A function key needs nothing beyond the one strong modifier validate_shortcut already
    // required.
    if (is_function_key_1_to_12(shortcut.key.code())) return true;
    // Each bool adds 0 or 1. Shift+Super+Space passes with one strong modifier plus Shift,
    // Control+Alt+KeyK passes with two, and Control+KeyK and Shift+Alt+KeyK fail.
    const int strong = shortcut.has(framework::kControl) + shortcut.has(framework::kAlt) +
                       shortcut.has(framework::kSuper);
    if (strong >= 2) return true;
    return strong == 1 && !shortcut.has(framework::kAlt) && shortcut.has(framework::kShift);
}

}  // namespace

ShortcutCheck validate_shortcut(std::string_view text) {
    // The settings file holds the text on one line: a line feed in it would cut the saved
    // choice in two, and the next start would read only its first half.
    if (text.find('\n') != std::string_view::npos) return {std::nullopt, kUnreadable};
    std::optional<Shortcut> shortcut = parse_shortcut(text);
    if (!shortcut) return {std::nullopt, kUnreadable};
    // Shift alone is no modifier here: "Shift+KeyK" gets the no-modifier message.
    if (!shortcut->has(framework::kControl) && !shortcut->has(framework::kAlt) &&
        !shortcut->has(framework::kSuper)) {
        return {std::nullopt, kNoModifier};
    }
    if (!is_accepted_key(shortcut->key.code())) return {std::nullopt, kBadKey};
    // The table is checked before the modifier count, so "Super+Space", which also has too few
    // modifiers, gets the refused message.
    if (is_refused(*shortcut)) return {std::nullopt, kRefused};
    if (!has_enough_modifiers(*shortcut)) return {std::nullopt, kTooFewModifiers};
    return {shortcut, {}};
}

std::string_view registration_problem(const framework::ShortcutRefusal& refusal) {
    switch (refusal.reason) {
        case framework::ShortcutRefusal::Reason::NotOnKeyboard:
            return kNotOnKeyboard;
        case framework::ShortcutRefusal::Reason::NoX11Display:
            return kNoSystemWideShortcuts;
        case framework::ShortcutRefusal::Reason::Taken:
        case framework::ShortcutRefusal::Reason::RegisteredAlready:
            break;  // Quick Search's own registration is never refused as registered already
    }
    return kTaken;
}
