/*
 * Checks that validate_shortcut reports, for any shortcut text, the first of five messages it
 * breaks, or no message along with the parsed shortcut. The case table shows the order in which
 * the checks run: text that cannot be read, then no modifier other than Shift, then an unusable
 * final key, then the refused_shortcuts table, then a need for one more modifier. The last two
 * tests tie the refused_shortcuts table to that fourth message and show that a refusal matches an
 * exact modifier set.
 */
#include <gtest/gtest.h>

#include <string>

#include "quick_search/shortcut.h"

namespace {

// Text that does not parse: empty text, a leading space, a modifier with no key, a key that is not
// last, two keys, an unknown key name, words with no "+" between them, or a line feed.
constexpr std::string_view kRule1 = "Mirel can't read that shortcut. Press the keys again.";
// The shortcut has no modifier other than Shift, as with "Shift+F5" and a bare "A".
constexpr std::string_view kRule2 = "Add Control, Option/Alt or Command/Windows to the shortcut.";
// The final key is not a letter, a digit, Space or F1 to F12, for example Tab, Delete, Comma, F13
// or Num0.
constexpr std::string_view kRule3 =
    "End the shortcut with a letter, a digit, Space or F1\u2013F12.";
// The text matches an entry of refused_shortcuts. This check runs before the rule 5 check, so
// "Cmd+Space" and "Alt+F4" get this message.
constexpr std::string_view kRule4 =
    "Your system or other apps use this shortcut. Choose another one.";
// Seen for "Super+KeyK", "Shift+Alt+KeyK" and "Alt+Space", while "Control+F4" and "Alt+F5" pass
// with a single modifier.
constexpr std::string_view kRule5 = "Add one more modifier key, for example Control+Option/Alt.";

// Modifier names match case-insensitively, spaces around "+" are allowed and "cmd" reads as Super.
// A carriage return is accepted where a line feed is not.
TEST(ValidateShortcut, RulesInOrder) {
    const struct {
        const char* text;
        std::string_view problem;  // empty: accepted
    } cases[] = {
        {"Shift+Super+Space", ""},
        {"shift + cmd + space", ""},
        {"CMD+SHIFT+SPACE", ""},
        {"Cmd+Space", kRule4},
        {"super+space", kRule4},
        {"Control+Shift+Space", kRule4},
        {"Shift+Super+3", kRule4},
        {"Super+Tab", kRule3},
        {"Control+Alt+Delete", kRule3},
        {"Super+Comma", kRule3},
        {"Alt+F4", kRule4},
        {"Control+F4", ""},
        {"Alt+F5", ""},
        {"Shift+F5", kRule2},
        {"F5", kRule2},
        {"Super+KeyQ", kRule4},
        {"Super+KeyK", kRule5},
        {"Shift+Super+KeyK", ""},
        {"Shift+Alt+KeyK", kRule5},
        {"Control+Alt+KeyK", ""},
        {"Shift+Control+7", ""},
        {"Alt+Space", kRule5},
        {"Control+Alt+F12", ""},
        {"Shift+Super+F13", kRule3},
        {"A", kRule2},
        {"Shift", kRule1},
        {" A", kRule1},
        {"", kRule1},
        {"Ctrl+Shift", kRule1},
        {"Ctrl+A+B", kRule1},
        {"A+Ctrl", kRule1},
        {"Ctrl++", kRule1},
        {"Control+Super+F13", kRule3},
        {"Control+Shift+Num0", kRule3},
        {"Control+Super+Foo", kRule1},
        {"Shift Super Space", kRule1},
        {"Shift+Tab", kRule2},  // rule 2 before rule 3
        // The settings file keeps the text on one line, so a line feed anywhere in it is refused.
        {"Shift+\nSuper+Space", kRule1},
        {"Shift+Super+Space\n", kRule1},
        {"Shift+\rSuper+Space", ""},
    };
    for (const auto& c : cases) {
        ShortcutCheck check = validate_shortcut(c.text);
        EXPECT_EQ(check.problem, c.problem) << c.text;
        // Ties the two results together: a shortcut is present exactly when the problem text is
        // empty.
        EXPECT_EQ(check.shortcut.has_value(), c.problem.empty()) << c.text;
    }
}

// Accepted text yields the same value as its canonical spelling, and the key keeps the code name
// "Space".
TEST(ValidateShortcut, AcceptedTextYieldsItsShortcut) {
    ShortcutCheck check = validate_shortcut("cmd + SHIFT + space");
    ASSERT_TRUE(check.shortcut);
    EXPECT_EQ(*check.shortcut, *parse_shortcut("Shift+Super+Space"));
    EXPECT_EQ(check.shortcut->key.code(), "Space");
}

TEST(RefusedShortcuts, EveryEntryParsesAndIsRefusedByTheTable) {
    // Every entry must parse, or the table could never match it.
    for (std::string_view text : refused_shortcuts) {
        ASSERT_TRUE(parse_shortcut(text)) << text;
        // Single-modifier entries would fail rule 5 too; the table's message wins.
        EXPECT_EQ(validate_shortcut(text).problem, kRule4) << text;
    }
    // Pins both ends of the table, so a change at either end shows up here.
    EXPECT_EQ(refused_shortcuts.front(), "Super+Space");
    EXPECT_EQ(refused_shortcuts.back(), "Shift+Super+KeyS");
}

TEST(RefusedShortcuts, ExactModifierSetOnly) {
    // Super+Space is refused; adding Shift makes another shortcut.
    EXPECT_EQ(validate_shortcut("Super+Space").problem, kRule4);
    EXPECT_EQ(validate_shortcut("Shift+Super+Space").problem, "");
    EXPECT_EQ(validate_shortcut("Shift+Control+Super+Space").problem, "");
    // A shortcut outside the table with the same modifiers is not refused.
    EXPECT_EQ(validate_shortcut("Shift+Super+Digit6").problem, "");
}

}  // namespace
