/*
 * Parses shortcut text and names keys by their position in one fixed key table. Both the key table
 * and the modifier table are built once and hold ASCII upper-case words. Each token of the text is
 * upper-cased, with the few non-ASCII characters whose upper case is ASCII mapped in, and then
 * looked up first as a modifier and then as a key. A KeyCode is just an index into the key table,
 * and shortcut_id packs that index with the modifier bits.
 */
#include "desktop_services/shortcut.h"

#include <string>
#include <vector>

#include "support/unicode_text.h"

namespace framework {

namespace {

struct KeyEntry {
    std::string code;
    // Only the code's own upper case and the extra words are stored, so lookups compare
    // upper-cased text.
    std::vector<std::string> upper_words;  // the code itself first, then its other words
};

// Changes only a to z, so bytes outside ASCII stay as they are.
std::string upper_ascii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void add_key(std::vector<KeyEntry>& keys, std::string code, std::vector<std::string> words = {}) {
    KeyEntry entry{code, {upper_ascii(code)}};
    for (const std::string& word : words) entry.upper_words.push_back(upper_ascii(word));
    keys.push_back(std::move(entry));
}

// Entry order fixes every KeyCode index and so every shortcut_id. For example, KeyA is 0, KeyK is
// 10 and Digit0 is 26. Inserting or reordering entries changes the ids.
std::vector<KeyEntry> make_key_table() {
    std::vector<KeyEntry> keys;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        add_key(keys, std::string("Key") + letter, {std::string(1, letter)});
    }
    for (char digit = '0'; digit <= '9'; ++digit) {
        add_key(keys, std::string("Digit") + digit, {std::string(1, digit)});
    }
    add_key(keys, "Space");
    for (int n = 1; n <= 24; ++n) add_key(keys, "F" + std::to_string(n));
    add_key(keys, "Backquote", {"`"});
    add_key(keys, "Backslash", {"\\"});
    add_key(keys, "BracketLeft", {"["});
    add_key(keys, "BracketRight", {"]"});
    add_key(keys, "Comma", {","});
    add_key(keys, "Equal", {"="});
    add_key(keys, "Minus", {"-"});
    add_key(keys, "Period", {"."});
    add_key(keys, "Quote", {"'"});
    add_key(keys, "Semicolon", {";"});
    add_key(keys, "Slash", {"/"});
    for (const char* code : {"Backspace", "CapsLock", "Enter", "Tab", "Delete", "End", "Home",
                             "Insert", "PageDown", "PageUp"}) {
        add_key(keys, code);
    }
    add_key(keys, "ArrowDown", {"Down"});
    add_key(keys, "ArrowLeft", {"Left"});
    add_key(keys, "ArrowRight", {"Right"});
    add_key(keys, "ArrowUp", {"Up"});
    add_key(keys, "Escape", {"Esc"});
    add_key(keys, "NumLock");
    for (char digit = '0'; digit <= '9'; ++digit) {
        add_key(keys, std::string("Numpad") + digit, {std::string("Num") + digit});
    }
    add_key(keys, "NumpadAdd", {"NumAdd", "NumPlus", "NumpadPlus"});
    add_key(keys, "NumpadDecimal", {"NumDecimal"});
    add_key(keys, "NumpadDivide", {"NumDivide"});
    add_key(keys, "NumpadEnter", {"NumEnter"});
    add_key(keys, "NumpadEqual", {"NumEqual"});
    add_key(keys, "NumpadMultiply", {"NumMultiply"});
    add_key(keys, "NumpadSubtract", {"NumSubtract"});
    add_key(keys, "PrintScreen");
    add_key(keys, "ScrollLock");
    add_key(keys, "Pause", {"PauseBreak"});
    add_key(keys, "AudioVolumeDown", {"VolumeDown"});
    add_key(keys, "AudioVolumeMute", {"VolumeMute"});
    add_key(keys, "AudioVolumeUp", {"VolumeUp"});
    for (const char* code :
         {"MediaPlay", "MediaPause", "MediaPlayPause", "MediaStop", "MediaTrackNext"}) {
        add_key(keys, code);
    }
    add_key(keys, "MediaTrackPrevious", {"MediaTrackPrev"});
    return keys;
}

const std::vector<KeyEntry>& key_table() {
    // Built on first use; static initialisation makes concurrent first calls wait for one build.
    static const std::vector<KeyEntry> keys = make_key_table();
    return keys;
}

struct ModifierWords {
    Modifier modifier;
    std::vector<std::string> upper_words;
};

// Word lists are already upper case, since tokens are upper-cased before lookup.
const std::vector<ModifierWords>& modifier_table() {
    static const std::vector<ModifierWords> modifiers = {
        {kShift, {"SHIFT"}},
        {kControl, {"CONTROL", "CTRL"}},
        {kAlt, {"ALT", "OPTION"}},
        {kSuper,
         {"SUPER", "COMMAND", "CMD", "COMMANDORCONTROL", "COMMANDORCTRL", "CMDORCONTROL",
          "CMDORCTRL"}},
    };
    return modifiers;
}

// The characters outside ASCII whose full Unicode upper-case mapping is ASCII text. Every
// other character outside ASCII upper-cases to text that holds a character outside ASCII, so
// it can never match the (ASCII) words.
const char* ascii_upper_case_of(char32_t c) {
    static constexpr struct {
        char32_t c;
        const char* upper;
    } kMappings[] = {
        {0x00DF, "SS"}, {0x0131, "I"},   {0x017F, "S"},   {0xFB00, "FF"}, {0xFB01, "FI"},
        {0xFB02, "FL"}, {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"},
    };  // sharp s, dotless i, long s, the Latin ligatures ff fi fl ffi ffl, long s t, st
    for (const auto& mapping : kMappings) {
        if (mapping.c == c) return mapping.upper;
    }
    return nullptr;
}

// The full upper-case form of `word` when it is ASCII text; nothing when it is not (then the
// word matches no modifier or key word) or when `word` is not well-formed UTF-8.
std::optional<std::string> upper_case_ascii(std::string_view word) {
    std::string upper;
    std::size_t at = 0;
    while (at < word.size()) {
        std::optional<char32_t> c = next_code_point(word, at);
        if (!c) return std::nullopt;
        if (*c < 0x80) {
            char ascii = static_cast<char>(*c);
            upper += (ascii >= 'a' && ascii <= 'z') ? static_cast<char>(ascii - 'a' + 'A') : ascii;
        } else if (const char* mapped = ascii_upper_case_of(*c)) {
            upper += mapped;
        } else {
            return std::nullopt;
        }
    }
    return upper;
}

std::optional<Modifier> modifier_of(std::string_view upper_word) {
    for (const ModifierWords& entry : modifier_table()) {
        for (const std::string& word : entry.upper_words) {
            if (word == upper_word) return entry.modifier;
        }
    }
    return std::nullopt;
}

// Searches the table in order, so a word matches the first key that lists it. The result is the
// key's table index.
std::optional<KeyCode> key_of(std::string_view upper_word) {
    const std::vector<KeyEntry>& keys = key_table();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (const std::string& word : keys[i].upper_words) {
            if (word == upper_word) return KeyCode::from_index(static_cast<std::uint8_t>(i));
        }
    }
    return std::nullopt;
}

}  // namespace

// This compares exactly and case-sensitively with the code value, unlike the parser; "keya" finds
// nothing.
std::optional<KeyCode> KeyCode::from_code(std::string_view code) {
    const std::vector<KeyEntry>& keys = key_table();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].code == code) return KeyCode(static_cast<std::uint8_t>(i));
    }
    return std::nullopt;
}

std::optional<KeyCode> KeyCode::from_index(std::uint8_t index) {
    if (index >= key_table().size()) return std::nullopt;
    return KeyCode(index);
}

// index_ is always in range, because the private constructor is called only from from_code and
// from_index, and both keep the index below the table's size.
std::string_view KeyCode::code() const {
    return key_table()[index_].code;
}

std::optional<Shortcut> parse_shortcut(std::string_view text) {
    // Without a plus sign, the whole text must be a key word and is not trimmed, so " A" and
    // "Shift" both fail.
    if (text.find('+') == std::string_view::npos) {
        std::optional<std::string> upper = upper_case_ascii(text);
        if (!upper) return std::nullopt;
        std::optional<KeyCode> key = key_of(*upper);
        if (!key) return std::nullopt;
        return Shortcut{0, *key};
    }
    std::uint8_t modifiers = 0;
    std::optional<KeyCode> key;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::size_t end = plus == std::string_view::npos ? text.size() : plus;
        const std::string_view token = trim_white_space(text.substr(start, end - start));
        // An empty token comes from "+", "Shift+" or "Shift++A". A token after the key fails
        // because `key` is already set.
        if (token.empty() || key) return std::nullopt;
        std::optional<std::string> upper = upper_case_ascii(token);
        if (!upper) return std::nullopt;
        // Words are looked up as modifiers before keys.
        if (std::optional<Modifier> modifier = modifier_of(*upper)) {
            modifiers |= *modifier;
        } else if (std::optional<KeyCode> named = key_of(*upper)) {
            key = named;
        } else {
            return std::nullopt;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Text made only of modifiers, such as "Ctrl+Shift", has no key and fails.
    if (!key) return std::nullopt;
    return Shortcut{modifiers, *key};
}

// Modifier bits fill at most the low 4 bits (1 | 2 | 4 | 8 = 15), so the key index shifted by 4
// never overlaps them. For example, "Ctrl + Shift + K" gives modifiers 3 and key 10, so the id is
// 3 | 160 = 163.
std::uint32_t shortcut_id(const Shortcut& shortcut) {
    return static_cast<std::uint32_t>(shortcut.modifiers) |
           (static_cast<std::uint32_t>(shortcut.key.index()) << 4);
}

}  // namespace framework
