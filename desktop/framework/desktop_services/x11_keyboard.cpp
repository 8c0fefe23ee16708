#include "desktop_services/x11_keyboard.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstring>
#include <optional>
#include <string>

namespace framework {

namespace {

// The XKB name of the place on the keyboard that a writing-system code names (KeyQ: "AD01"),
// or nothing for the other codes. The names count rows up from the space bar's row AA (AB is
// the lowest letter row, AE the digit row) and keys from the left.
std::optional<std::string> xkb_key_name(std::string_view code) {
    static constexpr struct {
        std::string_view row_name;
        std::string_view characters;  // what the row's keys type on a US layout, from the left
    } kRows[] = {
        {"AE", "1234567890"}, {"AD", "QWERTYUIOP"}, {"AC", "ASDFGHJKL"}, {"AB", "ZXCVBNM"}};
    char character = 0;
    if (code.size() == 4 && code.starts_with("Key")) character = code[3];
    if (code.size() == 6 && code.starts_with("Digit")) character = code[5];
    for (const auto& row : kRows) {
        const std::size_t at = character ? row.characters.find(character) : std::string_view::npos;
        if (at == std::string_view::npos) continue;
        const std::size_t column = at + 1;
        return std::string(row.row_name) + (column < 10 ? "0" : "") + std::to_string(column);
    }
    static constexpr struct {
        std::string_view code;
        std::string_view name;
    } kPunctuation[] = {
        {"Minus", "AE11"},        {"Equal", "AE12"},     {"BracketLeft", "AD11"},
        {"BracketRight", "AD12"}, {"Semicolon", "AC10"}, {"Quote", "AC11"},
        {"Comma", "AB08"},        {"Period", "AB09"},    {"Slash", "AB10"},
        {"Backquote", "TLDE"},    {"Backslash", "BKSL"},
    };
    for (const auto& key : kPunctuation) {
        if (key.code == code) return std::string(key.name);
    }
    return std::nullopt;
}

// The keysym of a key that types the same under every layout (Space, F5, ArrowUp, ...); 0 for
// the others. Looking these up by their XKB names would not do: the names of the media keys
// differ between key code numberings.
KeySym functional_keysym(std::string_view code) {
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
        return XK_KP_0 + (code[6] - '0');
    }
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        return XK_F1 + std::stoi(std::string(code.substr(1))) - 1;
    }
    static constexpr struct {
        std::string_view code;
        KeySym keysym;
    } kKeys[] = {
        {"Space", XK_space},
        {"Backspace", XK_BackSpace},
        {"CapsLock", XK_Caps_Lock},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Delete", XK_Delete},
        {"End", XK_End},
        {"Home", XK_Home},
        {"Insert", XK_Insert},
        {"PageDown", XK_Page_Down},
        {"PageUp", XK_Page_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"ArrowUp", XK_Up},
        {"Escape", XK_Escape},
        {"NumLock", XK_Num_Lock},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadSubtract", XK_KP_Subtract},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
        {"AudioVolumeMute", XF86XK_AudioMute},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"MediaPlay", XF86XK_AudioPlay},
        {"MediaPause", XF86XK_AudioPause},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaTrackNext", XF86XK_AudioNext},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
    };
    for (const auto& key : kKeys) {
        if (key.code == code) return key.keysym;
    }
    return 0;
}

}  // namespace

X11Keyboard::X11Keyboard(Display* display)
    : keymap_(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
    if (keymap_ && XkbGetNames(display, XkbKeyNamesMask, keymap_) != Success) {
        XkbFreeKeyboard(keymap_, 0, True);
        keymap_ = nullptr;
    }
    masks_ = read_modifier_masks(display);
}

X11Keyboard::~X11Keyboard() {
    if (keymap_) XkbFreeKeyboard(keymap_, 0, True);
}

unsigned X11Keyboard::keycode_of(std::string_view code) const {
    if (std::optional<std::string> name = xkb_key_name(code)) return keycode_named(*name);
    const KeySym keysym = functional_keysym(code);
    return keysym ? keycode_typing(keysym) : 0;
}

unsigned X11Keyboard::keycode_named(std::string_view xkb_name) const {
    if (!keymap_ || !keymap_->names || !keymap_->names->keys) return 0;
    for (unsigned keycode = keymap_->min_key_code; keycode <= keymap_->max_key_code; ++keycode) {
        const char* name = keymap_->names->keys[keycode].name;
        if (std::string_view(name, strnlen(name, XkbKeyNameLength)) == xkb_name) return keycode;
    }
    return 0;
}

// Like XKeysymToKeycode, which prefers a key that types it on a lower level, but on this copy.
unsigned X11Keyboard::keycode_typing(KeySym keysym) const {
    if (!keymap_ || !keymap_->map) return 0;
    for (int at = 0; at < XkbMaxSymsPerKey; ++at) {
        for (unsigned keycode = keymap_->min_key_code; keycode <= keymap_->max_key_code;
             ++keycode) {
            if (at < XkbKeyNumSyms(keymap_, keycode) &&
                XkbKeySymsPtr(keymap_, keycode)[at] == keysym) {
                return keycode;
            }
        }
    }
    return 0;
}

KeySym X11Keyboard::first_keysym(unsigned keycode) const {
    if (!keymap_ || !keymap_->map || keycode < keymap_->min_key_code ||
        keycode > keymap_->max_key_code || XkbKeyNumGroups(keymap_, keycode) == 0) {
        return NoSymbol;
    }
    for (int level = 0; level < XkbKeyGroupWidth(keymap_, keycode, XkbGroup1Index); ++level) {
        const KeySym keysym = XkbKeySymEntry(keymap_, keycode, level, XkbGroup1Index);
        if (keysym != NoSymbol) return keysym;
    }
    return NoSymbol;
}

ModifierMasks X11Keyboard::read_modifier_masks(Display* display) const {
    ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return masks;
    for (int row = Mod1MapIndex; row <= Mod5MapIndex; ++row) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeySym keysym = first_keysym(map->modifiermap[row * map->max_keypermod + i]);
            const unsigned bit = 1u << row;
            if (keysym == XK_Alt_L || keysym == XK_Alt_R) masks.alt |= bit;
            if (keysym == XK_Super_L || keysym == XK_Super_R) masks.super |= bit;
            if (keysym == XK_Num_Lock) masks.num_lock |= bit;
        }
    }
    XFreeModifiermap(map);
    return masks;
}

}  // namespace framework
