// The global keyboard shortcut service: shortcuts registered for the whole X11 display, whose
// presses and releases reach one handler on the main thread, whichever window has the focus.
//
// How it works: each shortcut is a passive grab (XGrabKey) of its key with its modifiers on
// the root window, taken also with the Caps Lock and Num Lock variants so that those locks do
// not disable it. Letters, digits and punctuation name a place on the keyboard, whatever the
// layout (x11_keyboard.h). A grab holds a key code, so it stays on its key when the layout
// changes. The modifier bits of Alt, Super and Num Lock are read from the server's modifier map
// at each registration, and a grab is matched and released with the bits it was made with. A
// grab that another client already holds is refused (the server's BadAccess, caught
// synchronously) and leaves nothing grabbed. Events arrive through a GDK filter on the root
// window; a key held down repeats its press, and those repeats are dropped, so a shortcut gives
// exactly one press and one release.
//
// Threads: register_shortcut, unregister and unregister_all talk to the X server through GDK's
// display and must run on the main thread after GTK has been initialised; is_registered and
// set_handler may run anywhere. The service's lock is a leaf for its callers: the handler is
// called without it, so the handler may register and unregister.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_services/shortcut.h"

namespace framework {

enum class ShortcutState { Pressed, Released };

// Why the service refused to register a shortcut, and its description for developers.
struct ShortcutRefusal {
    enum class Reason {
        Taken,              // another client holds the combination, or part of it
        RegisteredAlready,  // this service holds it already
        NotOnKeyboard,      // the keyboard has no such key, or no modifier carries Alt or Super
        NoX11Display,       // the display cannot grab keys for the whole screen
    };
    Reason reason;
    std::string text;
};

class GlobalShortcuts {
  public:
    // Called on the main thread with the event's shortcut, its id (shortcut_id) and its state.
    using Handler = std::function<void(const Shortcut&, std::uint32_t, ShortcutState)>;

    GlobalShortcuts();
    // Releases every grab this service holds.
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Grabs `shortcut` system-wide. Nothing on success; else why not.
    std::optional<ShortcutRefusal> register_shortcut(const Shortcut& shortcut);
    // Releases `shortcut`. Nothing on success; else the reason (it was not registered).
    std::optional<std::string> unregister(const Shortcut& shortcut);
    bool is_registered(const Shortcut& shortcut) const;
    void unregister_all();
    // The one handler for events of every registered shortcut; replaces the previous one.
    void set_handler(Handler handler);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The page API of the service, to be installed as a page-start script: when the framework's
// global object window.__SHELL__ exists, it gains window.__SHELL__.globalShortcut with
// isRegistered(shortcut), register(shortcut), registerAll(shortcuts), unregister(shortcut) and
// unregisterAll(), each returning the promise of
// window.__SHELL__.invoke("plugin:global-shortcut|<op>", args) with the ops is_registered,
// register, register_all, unregister and unregister_all and the args {shortcut} or {shortcuts}.
extern const std::string_view kGlobalShortcutPageScript;

}  // namespace framework
