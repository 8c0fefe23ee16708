#include "global_shortcut.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace framework {

namespace {

// The XKB name of the place on the keyboard that a writing-system code names (KeyQ: "AD01"),
// or nothing for the other codes. The names count rows up from the space bar (AE is the digit
// row, AB the lowest letter row) and keys from the left; they are the same under every layout
// and every key code numbering.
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
        const char column[] = {static_cast<char>('0' + (at + 1) / 10),
                               static_cast<char>('0' + (at + 1) % 10)};
        return std::string(row.row_name) + std::string(column, 2);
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

// The key code of the key named `xkb_name` in the server's keymap; 0 when it has none.
unsigned keycode_named(Display* display, std::string_view xkb_name) {
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard) return 0;
    unsigned found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names &&
        keyboard->names->keys) {
        for (unsigned keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code;
             ++keycode) {
            const char* name = keyboard->names->keys[keycode].name;
            if (std::string_view(name, strnlen(name, XkbKeyNameLength)) == xkb_name) {
                found = keycode;
                break;
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

// The key code of the key that `code` names on this keyboard; 0 when it has none.
unsigned keycode_of(Display* display, std::string_view code) {
    if (std::optional<std::string> name = xkb_key_name(code)) return keycode_named(display, *name);
    const KeySym keysym = functional_keysym(code);
    return keysym ? XKeysymToKeycode(display, keysym) : 0;
}

// Which modifier bits (Mod1 … Mod5) carry Alt, Super and Num Lock on this server.
struct ModifierMasks {
    unsigned alt = 0;
    unsigned super = 0;
    unsigned num_lock = 0;
};

ModifierMasks read_modifier_masks(Display* display) {
    ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return masks;
    for (int row = Mod1MapIndex; row <= Mod5MapIndex; ++row) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const ::KeyCode keycode = map->modifiermap[row * map->max_keypermod + i];
            if (keycode == 0) continue;
            const KeySym keysym = XkbKeycodeToKeysym(display, keycode, 0, 0);
            const unsigned bit = 1u << row;
            if (keysym == XK_Alt_L || keysym == XK_Alt_R) masks.alt |= bit;
            if (keysym == XK_Super_L || keysym == XK_Super_R) masks.super |= bit;
            if (keysym == XK_Num_Lock) masks.num_lock |= bit;
        }
    }
    XFreeModifiermap(map);
    return masks;
}

struct Grab {
    Shortcut shortcut;
    unsigned keycode;
    unsigned mask;
};

}  // namespace

struct GlobalShortcuts::State {
    mutable std::mutex lock;
    Handler handler;
    std::vector<Grab> grabs;
    // The grabs whose keys are down now: their presses repeat while a key is held.
    std::vector<Grab> down;
    GdkDisplay* display = nullptr;
    GdkWindow* root = nullptr;
    ModifierMasks masks;

    Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(display); }
    Window xroot() const { return GDK_WINDOW_XID(root); }

    std::vector<unsigned> lock_variants() const {
        return {0, LockMask, masks.num_lock, LockMask | masks.num_lock};
    }
    unsigned relevant_mask() const { return ShiftMask | ControlMask | masks.alt | masks.super; }
    unsigned mask_of(const Shortcut& shortcut) const {
        return (shortcut.has(kShift) ? ShiftMask : 0) | (shortcut.has(kControl) ? ControlMask : 0) |
               (shortcut.has(kAlt) ? masks.alt : 0) | (shortcut.has(kSuper) ? masks.super : 0);
    }

    void ungrab(const Grab& grab) {
        gdk_x11_display_error_trap_push(display);
        for (unsigned variant : lock_variants()) {
            XUngrabKey(xdisplay(), static_cast<int>(grab.keycode), grab.mask | variant, xroot());
        }
        // Waits for the server, so that once unregister returns another client can grab.
        XSync(xdisplay(), False);
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data);
    std::optional<std::string> connect();
};

// Runs on the main thread for every X event of the root window.
GdkFilterReturn GlobalShortcuts::State::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* state = static_cast<State*>(data);
    const XEvent* event = static_cast<const XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    std::unique_lock<std::mutex> guard(state->lock);
    auto held = std::find_if(state->down.begin(), state->down.end(),
                             [&](const Grab& grab) { return grab.keycode == key.keycode; });
    std::optional<Grab> hit;
    ShortcutState what = ShortcutState::Pressed;
    if (event->type == KeyPress) {
        if (held != state->down.end()) return GDK_FILTER_REMOVE;  // the key repeats
        const unsigned mask = key.state & state->relevant_mask();
        for (const Grab& grab : state->grabs) {
            if (grab.keycode == key.keycode && grab.mask == mask) hit = grab;
        }
        if (hit) state->down.push_back(*hit);
    } else if (held != state->down.end()) {
        hit = *held;
        state->down.erase(held);
        what = ShortcutState::Released;
    }
    if (!hit) return GDK_FILTER_CONTINUE;
    Handler handler = state->handler;
    guard.unlock();
    if (handler) handler(hit->shortcut, shortcut_id(hit->shortcut), what);
    return GDK_FILTER_REMOVE;
}

// Finds the X11 display and starts listening on its root window, once.
std::optional<std::string> GlobalShortcuts::State::connect() {
    if (display) return std::nullopt;
    GdkDisplay* found = gdk_display_get_default();
    if (!found || !GDK_IS_X11_DISPLAY(found)) return "global shortcuts need an X11 display";
    display = found;
    root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    masks = read_modifier_masks(xdisplay());
    gdk_window_add_filter(root, &State::filter, this);
    return std::nullopt;
}

GlobalShortcuts::GlobalShortcuts() : state_(std::make_unique<State>()) {}

GlobalShortcuts::~GlobalShortcuts() {
    unregister_all();
    if (state_->root) gdk_window_remove_filter(state_->root, &State::filter, state_.get());
}

std::optional<ShortcutRefusal> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    using Reason = ShortcutRefusal::Reason;
    std::lock_guard<std::mutex> guard(state_->lock);
    if (std::optional<std::string> error = state_->connect()) {
        return ShortcutRefusal{Reason::NoX11Display, *error};
    }
    for (const Grab& grab : state_->grabs) {
        if (grab.shortcut == shortcut) {
            return ShortcutRefusal{Reason::RegisteredAlready,
                                   "this shortcut is registered already"};
        }
    }
    if ((shortcut.has(kAlt) && state_->masks.alt == 0) ||
        (shortcut.has(kSuper) && state_->masks.super == 0)) {
        return ShortcutRefusal{Reason::NotOnKeyboard,
                               "no modifier of this display carries Alt or Super"};
    }
    const unsigned keycode = keycode_of(state_->xdisplay(), shortcut.key.code());
    if (keycode == 0) {
        return ShortcutRefusal{
            Reason::NotOnKeyboard,
            "the key " + std::string(shortcut.key.code()) + " is not on this keyboard"};
    }
    const Grab grab{shortcut, keycode, state_->mask_of(shortcut)};
    gdk_x11_display_error_trap_push(state_->display);
    for (unsigned variant : state_->lock_variants()) {
        XGrabKey(state_->xdisplay(), static_cast<int>(keycode), grab.mask | variant,
                 state_->xroot(), False, GrabModeAsync, GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(state_->display) != 0) {
        state_->ungrab(grab);  // drop the variants that did succeed
        return ShortcutRefusal{Reason::Taken, "another application holds this shortcut"};
    }
    state_->grabs.push_back(grab);
    return std::nullopt;
}

std::optional<std::string> GlobalShortcuts::unregister(const Shortcut& shortcut) {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (auto it = state_->grabs.begin(); it != state_->grabs.end(); ++it) {
        if (it->shortcut != shortcut) continue;
        state_->ungrab(*it);
        std::erase_if(state_->down, [&](const Grab& grab) { return grab.shortcut == shortcut; });
        state_->grabs.erase(it);
        return std::nullopt;
    }
    return "this shortcut is not registered";
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (const Grab& grab : state_->grabs) {
        if (grab.shortcut == shortcut) return true;
    }
    return false;
}

void GlobalShortcuts::unregister_all() {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (const Grab& grab : state_->grabs) state_->ungrab(grab);
    state_->grabs.clear();
    state_->down.clear();
}

void GlobalShortcuts::set_handler(Handler handler) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->handler = std::move(handler);
}

const std::string_view kGlobalShortcutPageScript = R"js((function () {
  var shell = window.__SHELL__;
  if (!shell || typeof shell.invoke !== "function") return;
  function call(op, args) {
    return shell.invoke("plugin:global-shortcut|" + op, args);
  }
  Object.defineProperty(shell, "globalShortcut", {
    value: Object.freeze({
      isRegistered: function (shortcut) { return call("is_registered", { shortcut: shortcut }); },
      register: function (shortcut) { return call("register", { shortcut: shortcut }); },
      registerAll: function (shortcuts) { return call("register_all", { shortcuts: shortcuts }); },
      unregister: function (shortcut) { return call("unregister", { shortcut: shortcut }); },
      unregisterAll: function () { return call("unregister_all", {}); }
    })
  });
})();
)js";

}  // namespace framework
