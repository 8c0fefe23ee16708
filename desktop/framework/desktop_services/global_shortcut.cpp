/*
 * Keeps the X11 key grabs behind global shortcuts and turns the root window's key events into
 * handler calls. A registration resolves the key to a key code and the modifiers to bits of the
 * current modifier map, builds a Grab from them, and takes it in four lock variants under an error
 * trap. Only a grab the server accepted joins the list. A GDK filter, installed by the first
 * registration call that finds an X11 display, matches presses against that list and keeps each
 * matched key in the down list until its release. It calls the handler only after dropping the
 * mutex that guards every member of State.
 */
#include "desktop_services/global_shortcut.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_services/x11_keyboard.h"

namespace framework {

namespace {

// One registered shortcut's grab, with the modifier bits it was made with: the modifier map may
// change later, and the grab is matched and released as it was made.
struct Grab {
    Shortcut shortcut;
    // X key code of the shortcut's key on the display; never 0, because registration refuses a key
    // that has no code.
    unsigned keycode;
    ModifierMasks masks;
    unsigned mask;  // the shortcut's modifiers

    // Shift and Control have fixed core bits, while Alt and Super take whatever bits the modifier
    // map gave them. For example, Control+Alt with masks.alt of 8 gives 4 | 8 = 12.
    static Grab of(const Shortcut& shortcut, unsigned keycode, const ModifierMasks& masks) {
        const unsigned mask =
            (shortcut.has(kShift) ? ShiftMask : 0) | (shortcut.has(kControl) ? ControlMask : 0) |
            (shortcut.has(kAlt) ? masks.alt : 0) | (shortcut.has(kSuper) ? masks.super : 0);
        return Grab{shortcut, keycode, masks, mask};
    }
    // The same shortcut with Caps Lock and Num Lock on or off.
    std::vector<unsigned> variants() const {
        // With mask 4 and masks.num_lock 16 the variants are 4, 6, 20 and 22. When num_lock is 0,
        // two variants repeat the other two.
        return {mask, mask | LockMask, mask | masks.num_lock, mask | LockMask | masks.num_lock};
    }
    bool matches(const XKeyEvent& key) const {
        // Lock and Num Lock bits are left out of the comparison, so a press matches in any of the
        // four variants.
        const unsigned relevant = ShiftMask | ControlMask | masks.alt | masks.super;
        return key.keycode == keycode && (key.state & relevant) == mask;
    }
};

}  // namespace

// Shared by the public methods and the event filter; every member is read and written under
// `lock`.
struct GlobalShortcuts::State {
    // Mutable so that the const is_registered can take it.
    mutable std::mutex lock;
    Handler handler;
    std::vector<Grab> grabs;
    // The grabs whose keys are down now: their presses repeat while a key is held.
    std::vector<Grab> down;
    // Null until connect succeeds; set at most once and never reset.
    GdkDisplay* display = nullptr;
    GdkWindow* root = nullptr;

    Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(display); }
    Window xroot() const { return GDK_WINDOW_XID(root); }

    // Errors from the ungrabs are trapped and dropped, so this may also run on a partly made grab,
    // as after a refused registration.
    void ungrab(const Grab& grab) {
        gdk_x11_display_error_trap_push(display);
        for (unsigned variant : grab.variants()) {
            XUngrabKey(xdisplay(), static_cast<int>(grab.keycode), variant, xroot());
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
    // `data` is the State that connect passed to gdk_window_add_filter.
    auto* state = static_cast<State*>(data);
    const XEvent* event = static_cast<const XEvent*>(xevent);
    // Events other than key events go on to GDK untouched.
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    std::unique_lock<std::mutex> guard(state->lock);
    // A held key is found by its key code alone, whatever the modifiers are now.
    auto held = std::find_if(state->down.begin(), state->down.end(),
                             [&](const Grab& grab) { return grab.keycode == key.keycode; });
    std::optional<Grab> hit;
    ShortcutState what = ShortcutState::Pressed;
    if (event->type == KeyPress) {
        // A press of a key that is still down is a repeat; it is swallowed, so GDK never sees it.
        if (held != state->down.end()) return GDK_FILTER_REMOVE;  // the key repeats
        // If several grabs match, the last one in the list wins.
        for (const Grab& grab : state->grabs) {
            if (grab.matches(key)) hit = grab;
        }
        if (hit) state->down.push_back(*hit);
    } else if (held != state->down.end()) {
        hit = *held;
        state->down.erase(held);
        what = ShortcutState::Released;
    }
    // Releases of keys this service did not record as down reach GDK.
    if (!hit) return GDK_FILTER_CONTINUE;
    // A copy is made so that set_handler can replace the handler while this call runs unlocked.
    Handler handler = state->handler;
    guard.unlock();
    if (handler) handler(hit->shortcut, shortcut_id(hit->shortcut), what);
    return GDK_FILTER_REMOVE;
}

// Finds the X11 display and starts listening on its root window, once.
std::optional<std::string> GlobalShortcuts::State::connect() {
    // A non-null display marks the service as connected, so the filter is added only once.
    if (display) return std::nullopt;
    GdkDisplay* found = gdk_display_get_default();
    // Any other GDK backend is refused; nothing is stored then, so a later call tries again.
    if (!found || !GDK_IS_X11_DISPLAY(found)) return "global shortcuts need an X11 display";
    display = found;
    root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    gdk_window_add_filter(root, &State::filter, this);
    return std::nullopt;
}

GlobalShortcuts::GlobalShortcuts() : state_(std::make_unique<State>()) {}

GlobalShortcuts::~GlobalShortcuts() {
    unregister_all();
    // The filter holds a raw pointer to the State, so it must be removed before state_ is freed.
    // It exists only if connect set root.
    if (state_->root) gdk_window_remove_filter(state_->root, &State::filter, state_.get());
}

std::optional<ShortcutRefusal> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    using Reason = ShortcutRefusal::Reason;
    // The lock stays held across the X calls, so two registrations never interleave their grabs.
    std::lock_guard<std::mutex> guard(state_->lock);
    if (std::optional<std::string> error = state_->connect()) {
        return ShortcutRefusal{Reason::NoX11Display, *error};
    }
    // Duplicates are refused before any X request is made.
    for (const Grab& grab : state_->grabs) {
        if (grab.shortcut == shortcut) {
            return ShortcutRefusal{Reason::RegisteredAlready,
                                   "this shortcut is registered already"};
        }
    }
    // The modifier map is read fresh on each registration; the Grab keeps these masks for later
    // matching and ungrabbing.
    const X11Keyboard keyboard(state_->xdisplay());
    const ModifierMasks& masks = keyboard.modifier_masks();
    // Without this check the missing modifier would add bit 0, and the grab would take the key
    // with fewer modifiers than asked.
    if ((shortcut.has(kAlt) && masks.alt == 0) || (shortcut.has(kSuper) && masks.super == 0)) {
        return ShortcutRefusal{Reason::NotOnKeyboard,
                               "no modifier of this display carries Alt or Super"};
    }
    // A return of 0 means no key code produces this key on the current keyboard.
    const unsigned keycode = keyboard.keycode_of(shortcut.key.code());
    if (keycode == 0) {
        return ShortcutRefusal{
            Reason::NotOnKeyboard,
            "the key " + std::string(shortcut.key.code()) + " is not on this keyboard"};
    }
    const Grab grab = Grab::of(shortcut, keycode, masks);
    gdk_x11_display_error_trap_push(state_->display);
    for (unsigned variant : grab.variants()) {
        XGrabKey(state_->xdisplay(), static_cast<int>(keycode), variant, state_->xroot(), False,
                 GrabModeAsync, GrabModeAsync);
    }
    // A nonzero result is the error one of the four XGrabKey calls raised.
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
        // The X grabs are released before the iterator is erased, while `*it` still holds the
        // keycode and masks.
        state_->ungrab(*it);
        // Dropping the key from `down` means a later release of it is not reported.
        std::erase_if(state_->down, [&](const Grab& grab) { return grab.shortcut == shortcut; });
        state_->grabs.erase(it);
        // Returns at once, because the erase has invalidated `it`.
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
    // Keys that are down now lose their release events.
    state_->down.clear();
}

void GlobalShortcuts::set_handler(Handler handler) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->handler = std::move(handler);
}

// defineProperty without flags makes globalShortcut non-writable and non-configurable, and the
// frozen object keeps its methods fixed. When `shell` or `shell.invoke` is missing, the page is
// left unchanged.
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
