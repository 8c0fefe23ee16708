// A key combination for the global shortcut service, and the reader of its text form
// ("Shift+Super+Space").
//
// Text syntax:
// - A text without a plus sign is one key word, taken whole and untrimmed; no modifiers.
// - Otherwise the text is cut at every plus sign into tokens, read left to right. Each token
//   is trimmed of Unicode White_Space at both ends; an empty token fails the text. The token
//   is upper-cased with the full Unicode upper-case mapping ("ſ" reads as "S", "ß" as "SS")
//   and compared with the upper-cased modifier and key words. A modifier word adds its
//   modifier (repeats change nothing); a key word sets the key, which must be the last token.
//   Any other word, a token after the key, or a text with no key fails.
// - Modifier words: Shift; Control, Ctrl; Alt, Option; Super, Command, Cmd, CommandOrControl,
//   CommandOrCtrl, CmdOrControl, CmdOrCtrl (the ...Or... words always mean Super).
// - Keys are named by their KeyboardEvent code values (KeyA, Digit1, Space, F5, Numpad0, ...)
//   and by the short words listed in shortcut.cpp (A, 1, Num0, Esc, "," ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace framework {

enum Modifier : std::uint8_t {
    kShift = 1,
    kControl = 2,
    kAlt = 4,
    kSuper = 8,
};

// One key, named by its KeyboardEvent code value. A small value that owns nothing.
class KeyCode {
  public:
    // The key whose code value is exactly `code` ("KeyA", "Space"), or nothing.
    static std::optional<KeyCode> from_code(std::string_view code);
    // The code value, e.g. "Digit3".
    std::string_view code() const;
    // Position in the key table; stable for the life of the program.
    std::uint8_t index() const { return index_; }
    friend bool operator==(KeyCode, KeyCode) = default;

    // The key at `index` of the key table, or nothing past its end.
    static std::optional<KeyCode> from_index(std::uint8_t index);

  private:
    explicit KeyCode(std::uint8_t index) : index_(index) {}
    std::uint8_t index_;
};

struct Shortcut {
    std::uint8_t modifiers = 0;  // a set of Modifier bits
    KeyCode key;

    bool has(Modifier modifier) const { return (modifiers & modifier) != 0; }
    // Equal when both the modifier set and the key are equal.
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Reads shortcut text by the syntax above; nothing when the text does not parse.
std::optional<Shortcut> parse_shortcut(std::string_view text);

// The number the shortcut service identifies a shortcut by: derived from the modifier set
// and the key alone, so two shortcuts have the same id exactly when they are equal.
std::uint32_t shortcut_id(const Shortcut& shortcut);

}  // namespace framework
