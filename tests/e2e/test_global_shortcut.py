"""The global shortcut service under a real X server: grabs driven by xdotool, conflicts
between two clients, and the release of a grab."""

import ctypes
import ctypes.util
import os
import queue
import re
import string
import subprocess
import threading
import unittest

import harness

PROBE = os.path.join(harness.BIN_DIR, "fixtures", "shortcut_probe")
# The codes that name a place on the keyboard, with what the key there types on a US layout.
US_CHARACTERS = {**{"Key" + c: c.lower() for c in string.ascii_uppercase},
                 **{"Digit" + d: d for d in string.digits},
                 "Minus": "-", "Equal": "=", "BracketLeft": "[", "BracketRight": "]",
                 "Semicolon": ";", "Quote": "'", "Comma": ",", "Period": ".", "Slash": "/",
                 "Backquote": "`", "Backslash": "\\"}


def run_x_client(xvfb, *args, stdin=None):
    """Runs an X client program (xdotool, setxkbmap, xkbcomp) on `xvfb`; its output."""
    result = subprocess.run(args, env=dict(os.environ, **xvfb.env), input=stdin,
                            capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed: {result.stderr}")
    return result.stdout


def edit_keymap(xvfb, drop=None, change=()):
    """Loads the server's keymap again without the lines that match the pattern `drop`, with
    the (old, new) text replacements in `change`."""
    lines = run_x_client(xvfb, "xkbcomp", "-xkb", xvfb.display, "-").splitlines()
    text = "\n".join(line for line in lines if not (drop and re.search(drop, line))) + "\n"
    for old, new in change:
        text = text.replace(old, new)
    run_x_client(xvfb, "xkbcomp", "-w", "0", "-", xvfb.display, stdin=text)


class Probe:
    """One shortcut_probe process; its output lines arrive on a queue."""

    def __init__(self, xvfb):
        env = dict(os.environ, **xvfb.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.process = subprocess.Popen([PROBE], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout=10):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the probe printed nothing within {timeout} s") from None

    def expect(self, line):
        got = self.next_line()
        if got != line:
            raise AssertionError(f"expected {line!r} from the probe, got {got!r}")

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.next_line()

    def events_until_barrier(self):
        """Every event line printed so far: a command's answer marks the end."""
        answer = self.command("unregister Ctrl+Alt+Shift+Digit9")
        events = []
        line = answer
        while line != "not unregistered Ctrl+Alt+Shift+Digit9":
            events.append(line)
            line = self.next_line()
        return events

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class RawXClient:
    """Another X client that grabs exactly one key and modifier combination on the root window
    (through libX11 directly), to hold part of what the service needs."""

    SHIFT, LOCK, CONTROL, MOD1, MOD4 = 1, 2, 4, 8, 64
    XK_SPACE = 0x20

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.x.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.errors = 0
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

        def on_error(_display, _event):
            self.errors += 1
            return 0
        self.handler = handler_type(on_error)
        self.x.XSetErrorHandler(self.handler)
        self.display = self.x.XOpenDisplay(display.encode())
        assert self.display, "cannot open the X display"

    def keycode(self, keysym):
        """The key code that types `keysym` under the current layout; 0 when none does."""
        return self.x.XKeysymToKeycode(self.display, keysym)

    def grab_space(self, mask):
        """Grabs Space with exactly `mask`; true when the server accepted it."""
        return self.grab_key(self.keycode(self.XK_SPACE), mask)

    def grab_key(self, keycode, mask):
        """Grabs the key `keycode` with exactly `mask`; true when the server accepted it."""
        errors = self.errors
        self.x.XGrabKey(self.display, keycode, mask, self.x.XDefaultRootWindow(self.display), 0, 1, 1)
        self.x.XSync(self.display, 0)
        return self.errors == errors

    def held_elsewhere(self, keycode, mask):
        """Whether another client holds the key `keycode` with exactly `mask`; holds nothing
        itself afterwards."""
        if not self.grab_key(keycode, mask):
            return True
        self.x.XUngrabKey(self.display, keycode, mask, self.x.XDefaultRootWindow(self.display))
        self.x.XSync(self.display, 0)
        return False

    def close(self):
        self.x.XCloseDisplay(self.display)


class GlobalShortcutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One X server for the class: grabs end with the client that made them.
        cls.xvfb = harness.Xvfb().__enter__()
        cls.addClassCleanup(cls.xvfb.__exit__, None, None, None)

    def probe(self):
        probe = Probe(self.xvfb)
        self.addCleanup(probe.close)
        return probe

    def xdotool(self, *args):
        run_x_client(self.xvfb, "xdotool", *args)

    def setxkbmap(self, *args):
        run_x_client(self.xvfb, "setxkbmap", *args)

    def test_a_press_gives_one_pressed_and_one_released_event(self):
        probe = self.probe()
        self.assertEqual(probe.command("register Shift+Super+Space"), "registered Shift+Super+Space")
        self.xdotool("key", "shift+super+space")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])
        # Other modifiers, or the key alone, are not the shortcut.
        self.xdotool("key", "super+space", "shift+space", "ctrl+shift+super+space")
        self.assertEqual(probe.events_until_barrier(), [])
        # Num Lock and Caps Lock do not disable it.
        self.xdotool("key", "Num_Lock", "Caps_Lock", "shift+super+space")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])

    def test_holding_the_keys_gives_one_press_and_one_release(self):
        probe = self.probe()
        self.assertEqual(probe.command("register Ctrl+Alt+KeyK"), "registered Ctrl+Alt+KeyK")
        self.xdotool("keydown", "ctrl+alt+k", "sleep", "1.2", "keyup", "ctrl+alt+k")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Control+Alt+KeyK", "released Control+Alt+KeyK"])
        # Another key pressed while the shortcut is held does not cut the hold short.
        self.xdotool("keydown", "ctrl+alt+k", "sleep", "0.8", "key", "x", "sleep", "0.5",
                     "keyup", "ctrl+alt+k")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Control+Alt+KeyK", "released Control+Alt+KeyK"])

    def test_a_combination_another_client_holds_is_refused_until_it_lets_go(self):
        first, second = self.probe(), self.probe()
        self.assertEqual(first.command("register Shift+Super+Space"), "registered Shift+Super+Space")
        answer = second.command("register Shift+Super+Space")
        self.assertTrue(answer.startswith("refused Shift+Super+Space: "), answer)
        # The refusal left no grab behind in the second client.
        self.assertEqual(second.command("unregister Shift+Super+Space"),
                         "not unregistered Shift+Super+Space")
        self.assertEqual(second.command("register Control+Alt+F5"), "registered Control+Alt+F5")
        self.xdotool("key", "shift+super+space")
        self.assertEqual(first.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])
        self.assertEqual(second.events_until_barrier(), [])

        self.assertEqual(first.command("unregister Shift+Super+Space"), "unregistered Shift+Super+Space")
        self.assertEqual(second.command("register cmd+shift+space"), "registered cmd+shift+space")
        self.xdotool("key", "shift+super+space")
        self.assertEqual(second.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])
        self.assertEqual(first.events_until_barrier(), [])

    def test_a_partly_held_combination_is_refused_and_leaves_nothing_grabbed(self):
        holder = RawXClient(self.xvfb.display)
        self.addCleanup(holder.close)
        # The other client holds only the Caps Lock variant of Shift+Super+Space.
        self.assertTrue(holder.grab_space(RawXClient.SHIFT | RawXClient.MOD4 | RawXClient.LOCK))
        probe = self.probe()
        answer = probe.command("register Shift+Super+Space")
        self.assertTrue(answer.startswith("refused Shift+Super+Space: "), answer)
        # The variants the service did get were given back.
        other = RawXClient(self.xvfb.display)
        self.addCleanup(other.close)
        self.assertTrue(other.grab_space(RawXClient.SHIFT | RawXClient.MOD4))

    def test_letters_digits_and_punctuation_name_places_under_every_layout(self):
        # This client also keeps the layouts: the server goes back to its first keymap
        # whenever its last client leaves.
        other = RawXClient(self.xvfb.display)
        self.addCleanup(other.close)
        places = {code: other.keycode(ord(c)) for code, c in US_CHARACTERS.items()}
        self.assertNotIn(0, places.values())
        self.addCleanup(self.setxkbmap, "us")
        probe = self.probe()
        # French moves letters, digits and punctuation; Russian has no Latin letters at all.
        for layout in ("fr", "ru", "us"):
            self.setxkbmap(layout)
            for code, keycode in places.items():
                text = "Control+Alt+" + code
                self.assertEqual(probe.command("register " + text), "registered " + text, layout)
                self.assertTrue(other.held_elsewhere(keycode, RawXClient.CONTROL | RawXClient.MOD1),
                                f"{text} under {layout} is not on key {keycode}")
                self.assertEqual(probe.command("unregister " + text), "unregistered " + text)

    def test_the_modifier_bits_are_read_from_the_keyboard_at_each_registration(self):
        other = RawXClient(self.xvfb.display)  # keeps the keymaps, as above
        self.addCleanup(other.close)
        self.addCleanup(self.setxkbmap, "-option", "", "us")
        # The Windows keys as Meta: only the key that tells which bit carries Super has it, on
        # its second level.
        self.setxkbmap("-option", "altwin:meta_win", "us")
        probe = self.probe()
        self.assertEqual(probe.command("register Shift+Super+Space"), "registered Shift+Super+Space")
        self.assertEqual(probe.command("register Control+Alt+KeyJ"), "registered Control+Alt+KeyJ")
        self.xdotool("key", "shift+Meta_L+space")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])
        # Super moves to another bit: a shortcut registered afterwards grabs that bit, and the
        # earlier ones are still pressed and let go as they were made.
        edit_keymap(self.xvfb, change=[("modifier_map Mod4", "modifier_map Mod3")])
        self.assertEqual(probe.command("register Shift+Super+KeyK"), "registered Shift+Super+KeyK")
        self.xdotool("key", "shift+Meta_L+k", "ctrl+alt+j")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Shift+Super+KeyK", "released Shift+Super+KeyK",
                          "pressed Control+Alt+KeyJ", "released Control+Alt+KeyJ"])
        for text in ("Shift+Super+Space", "Shift+Super+KeyK", "Control+Alt+KeyJ"):
            self.assertEqual(probe.command("unregister " + text), "unregistered " + text)
        self.assertTrue(other.grab_space(RawXClient.SHIFT | RawXClient.MOD4))


if __name__ == "__main__":
    unittest.main()
