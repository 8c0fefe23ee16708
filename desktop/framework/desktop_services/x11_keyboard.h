// The X server's keyboard as the global shortcut service needs it: the key code of the key that
// a KeyboardEvent code names, and which modifier bits carry Alt, Super and Num Lock.
//
// A letter, digit or punctuation code (KeyQ, Digit1, Comma, ...) names a place on the keyboard:
// the key that types that character on a US layout. Such a key is found by the XKB name of its
// place (<AD01> for KeyQ), which is the same under every layout and every key code numbering, so
// a shortcut lands on the same key whatever the layout, also one without Latin letters. The
// other keys (Space, F5, ArrowUp, media keys) type the same under every layout and are found by
// their keysym; the XKB names of the media keys differ between key code numberings.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <string_view>

namespace framework {

// Which modifier bits (Mod1 … Mod5) carry Alt, Super and Num Lock.
struct ModifierMasks {
    unsigned alt = 0;
    unsigned super = 0;
    unsigned num_lock = 0;
};

// The server's keymap and modifier map as they are when it is made: a layout or modifier change
// made since counts for the next one.
class X11Keyboard {
  public:
    explicit X11Keyboard(Display* display);
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // The key code of the key that `code` names; 0 when this keyboard has none.
    unsigned keycode_of(std::string_view code) const;
    // Read from the modifier map: a modifier key stands for its first keysym, as xmodmap shows
    // it. The keys that only say which bit carries Super or Meta have it on their second level.
    const ModifierMasks& modifier_masks() const { return masks_; }

  private:
    unsigned keycode_named(std::string_view xkb_name) const;
    unsigned keycode_typing(KeySym keysym) const;
    KeySym first_keysym(unsigned keycode) const;
    ModifierMasks read_modifier_masks(Display* display) const;

    XkbDescPtr keymap_ = nullptr;  // nothing when the server has no XKB keymap to give
    ModifierMasks masks_;
};

}  // namespace framework
