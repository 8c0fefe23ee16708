/*
 * Tests parse_shortcut, which turns texts such as "Shift+Super+Space" into a modifier mask and a
 * KeyCode. It also tests shortcut_id and the Unicode text helpers the parser relies on. Words are
 * matched after full Unicode upper-casing, so case, aliases and some non-ASCII letters all reach
 * the same ASCII words. White space is trimmed around the parts between plus signs. A text with no
 * plus is taken whole. Modifiers must come before exactly one key.
 */
#include "framework/desktop_services/shortcut.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/support/unicode_text.h"

using framework::KeyCode;
using framework::parse_shortcut;
using framework::Shortcut;

namespace {

// code must be one KeyCode::from_code accepts, since its result is dereferenced.
Shortcut make(std::uint8_t modifiers, std::string_view code) {
    return Shortcut{modifiers, *KeyCode::from_code(code)};
}

TEST(ParseShortcut, SpellingsOfOneShortcutAreEqual) {
    const Shortcut expected = make(framework::kShift | framework::kSuper, "Space");
    // Case, alias words, a repeated modifier and Unicode white space around the parts all give the
    // same shortcut; long s upper-cases to S.
    for (const char* text :
         {"Shift+Super+Space", "shift + cmd + space", "CMD+SHIFT+SPACE", "Shift+Shift+Super+Space",
          "Shift+Command+Space", "shift+CommandOrControl+space", "Shift+CmdOrCtrl+Space",
          "\u3000Shift\t+ Super +Space\u00a0", "\u017fhift+Super+Space"}) {
        std::optional<Shortcut> parsed = parse_shortcut(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(ParseShortcut, EveryModifierWord) {
    const struct {
        const char* word;
        std::uint8_t modifier;
    } cases[] = {{"Shift", framework::kShift},
                 {"Control", framework::kControl},
                 {"Ctrl", framework::kControl},
                 {"Alt", framework::kAlt},
                 {"Option", framework::kAlt},
                 {"Super", framework::kSuper},
                 {"Command", framework::kSuper},
                 {"Cmd", framework::kSuper},
                 {"CommandOrControl", framework::kSuper},
                 {"CommandOrCtrl", framework::kSuper},
                 {"CmdOrControl", framework::kSuper},
                 {"CmdOrCtrl", framework::kSuper}};
    for (const auto& c : cases) {
        std::optional<Shortcut> parsed = parse_shortcut(std::string(c.word) + "+KeyK");
        ASSERT_TRUE(parsed) << c.word;
        EXPECT_EQ(*parsed, make(c.modifier, "KeyK")) << c.word;
    }
    EXPECT_FALSE(parse_shortcut("Meta+KeyK"));
    EXPECT_FALSE(parse_shortcut("Hyper+KeyK"));
}

TEST(ParseShortcut, KeyWordsAndTheirCodes) {
    const struct {
        const char* word;
        const char* code;
    } cases[] = {
        {"A", "KeyA"},
        {"keyz", "KeyZ"},
        {"7", "Digit7"},
        {"Digit0", "Digit0"},
        {"Space", "Space"},
        {"F12", "F12"},
        {"F24", "F24"},
        {"`", "Backquote"},
        {"\\", "Backslash"},
        {"[", "BracketLeft"},
        {"]", "BracketRight"},
        {",", "Comma"},
        {"=", "Equal"},
        {"-", "Minus"},
        {".", "Period"},
        {"'", "Quote"},
        {";", "Semicolon"},
        {"/", "Slash"},
        {"Backquote", "Backquote"},
        {"Backspace", "Backspace"},
        {"CapsLock", "CapsLock"},
        {"Enter", "Enter"},
        {"Tab", "Tab"},
        {"Delete", "Delete"},
        {"End", "End"},
        {"Home", "Home"},
        {"Insert", "Insert"},
        {"PageDown", "PageDown"},
        {"PageUp", "PageUp"},
        {"Down", "ArrowDown"},
        {"ArrowLeft", "ArrowLeft"},
        {"Right", "ArrowRight"},
        {"Up", "ArrowUp"},
        {"Esc", "Escape"},
        {"NumLock", "NumLock"},
        {"Num0", "Numpad0"},
        {"Numpad9", "Numpad9"},
        {"NumPlus", "NumpadAdd"},
        {"NumpadPlus", "NumpadAdd"},
        {"NumAdd", "NumpadAdd"},
        {"NumDecimal", "NumpadDecimal"},
        {"NumDivide", "NumpadDivide"},
        {"NumEnter", "NumpadEnter"},
        {"NumEqual", "NumpadEqual"},
        {"NumMultiply", "NumpadMultiply"},
        {"NumSubtract", "NumpadSubtract"},
        {"PrintScreen", "PrintScreen"},
        {"ScrollLock", "ScrollLock"},
        {"PauseBreak", "Pause"},
        {"VolumeDown", "AudioVolumeDown"},
        {"VolumeMute", "AudioVolumeMute"},
        {"AudioVolumeUp", "AudioVolumeUp"},
        {"MediaPlay", "MediaPlay"},
        {"MediaPause", "MediaPause"},
        {"MediaPlayPause", "MediaPlayPause"},
        {"MediaStop", "MediaStop"},
        {"MediaTrackNext", "MediaTrackNext"},
        {"MediaTrackPrev", "MediaTrackPrevious"},
    };
    for (const auto& c : cases) {
        std::optional<Shortcut> parsed = parse_shortcut(std::string("Ctrl+") + c.word);
        ASSERT_TRUE(parsed) << c.word;
        EXPECT_EQ(parsed->key.code(), c.code) << c.word;
        EXPECT_EQ(parsed->modifiers, framework::kControl) << c.word;
    }
}

TEST(ParseShortcut, FullUpperCaseMappingReachesAsciiWords) {
    // Dotless i reads as I, long s as S, the st ligatures as ST.
    EXPECT_EQ(parse_shortcut("Sh\u0131ft+Ctrl+\u0131"),
              make(framework::kShift | framework::kControl, "KeyI"));
    EXPECT_EQ(parse_shortcut("\u017f"), make(0, "KeyS"));
    // Both st ligatures upper-case to ST and so complete the word MediaStop.
    EXPECT_EQ(parse_shortcut("Ctrl+Media\ufb06op"), make(framework::kControl, "MediaStop"));
    EXPECT_EQ(parse_shortcut("Ctrl+Media\ufb05op"), make(framework::kControl, "MediaStop"));
    // Sharp s becomes two letters, and the other ligatures spell no word.
    for (const char* text : {"Ctrl+\u00df", "Ctrl+\ufb00", "Ctrl+\ufb01", "Ctrl+\ufb02",
                             "Ctrl+\ufb03", "Ctrl+\ufb04", "Ctrl+F\ufb00", "Shi\ufb00+KeyA"}) {
        // A character whose upper case is two letters can only make an unknown word; for example,
        // F and a double-f ligature give FFF.
        EXPECT_EQ(parse_shortcut(text), std::nullopt) << text;
    }
    // Characters whose upper case is not ASCII match nothing.
    for (const char* text :
         {"Ctrl+\u0130", "Ctrl+\uff41", "Ctrl+\u212a", "Ctrl+\u00e1", "\u0441trl+A"}) {
        EXPECT_EQ(parse_shortcut(text), std::nullopt) << text;
    }
}

TEST(ParseShortcut, Failures) {
    // Refused: a lone modifier, a missing or extra key, a modifier after the key, empty parts,
    // keys outside F1 to F24 or the digits, unknown words, and invalid UTF-8. Inner space in a
    // part is refused too, as is space around a single word.
    for (const char* text : {"",
                             "Shift",
                             " A",
                             "A ",
                             "Ctrl+Shift",
                             "Ctrl+A+B",
                             "A+Ctrl",
                             "Ctrl++",
                             "+A",
                             "Ctrl+",
                             "Ctrl+ +A",
                             "Control+Super+Foo",
                             "Shift Super Space",
                             "Ctrl+KeyAA",
                             "Ctrl+Digit10",
                             "Ctrl+F25",
                             "Ctrl+F0",
                             "Ctrl+Plus",
                             "Ctrl+Meta",
                             "Ctrl+\xff",
                             "\xc0\x80",
                             "Ctrl+Sp ace"}) {
        EXPECT_EQ(parse_shortcut(text), std::nullopt) << text;
    }
}

TEST(ParseShortcut, SingleWordIsTakenWhole) {
    // With no plus, the text is matched as one key word and is not trimmed, so a leading tab
    // fails.
    EXPECT_EQ(parse_shortcut("a"), make(0, "KeyA"));
    EXPECT_EQ(parse_shortcut("F5"), make(0, "F5"));
    EXPECT_EQ(parse_shortcut("\tF5"), std::nullopt);
}

TEST(ShortcutId, DependsOnModifiersAndKeyAlone) {
    std::set<std::uint32_t> ids;
    std::size_t count = 0;
    // There are four modifier bits, so 16 masks; from_index returns nothing past the last key,
    // which ends the inner loop. Every pair must give a distinct id.
    for (std::uint8_t modifiers = 0; modifiers < 16; ++modifiers) {
        for (std::uint8_t index = 0; KeyCode::from_index(index); ++index) {
            ids.insert(framework::shortcut_id(Shortcut{modifiers, *KeyCode::from_index(index)}));
            ++count;
        }
    }
    EXPECT_EQ(ids.size(), count);
    // The id depends only on the parsed shortcut, so two spellings of one shortcut share it.
    EXPECT_EQ(framework::shortcut_id(*parse_shortcut("Shift+Super+Space")),
              framework::shortcut_id(*parse_shortcut("cmd+shift+space")));
}

TEST(UnicodeText, TrimsWhiteSpaceOnlyAtTheEnds) {
    // Unicode separators count as white space at either end, but the inner space is kept.
    EXPECT_EQ(framework::trim_white_space("\u2028 a b\u3000\u0085"), "a b");
    EXPECT_EQ(framework::trim_white_space("\ufeffa"), "\ufeffa");  // a BOM is not white space
    EXPECT_EQ(framework::trim_white_space(" \t\r\n"), "");
    // Invalid bytes are kept as they are, while the white space after them is still trimmed.
    EXPECT_EQ(framework::trim_white_space("a\xff "), "a\xff");
    EXPECT_EQ(framework::trim_white_space("\x80 "), "\x80");
}

TEST(UnicodeText, Utf8Validity) {
    // Multi-byte characters, up to the four-byte form, are accepted, and each malformed byte
    // sequence in the list is rejected.
    EXPECT_TRUE(framework::is_valid_utf8("on \u017f\U0001F600"));
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80",
                            "\xf8\x88\x80\x80\x80"}) {
        EXPECT_FALSE(framework::is_valid_utf8(bad)) << bad;
    }
}

}  // namespace
