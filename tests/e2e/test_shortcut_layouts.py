"""A shortcut names places on the keyboard: the real mirel-desktop under Xvfb, with the
stand-in core as its parent, grabs the key at the place its shortcut names whatever the
keyboard layout, at start and through the control URLs, and says truthfully when the
keyboard has no key for it."""

import os
import subprocess
import sys
import tempfile
import unittest

from harness import BIN_DIR, SOURCE_DIR, Xvfb
from test_global_shortcut import US_CHARACTERS, RawXClient, edit_keymap, run_x_client

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
TIMEOUT = 30
CONTROL_ALT = RawXClient.CONTROL | RawXClient.MOD1
NO_KEY = "Your keyboard has no key for this shortcut. Choose another one."


class KeyboardLayoutTest(unittest.TestCase):
    def setUp(self):
        home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(home.cleanup)
        self.home = home.name
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__)
        # The X server goes back to its first keymap whenever its last client leaves: this
        # client keeps the layouts the test sets before the shell connects.
        self.other = RawXClient(self.xvfb.display)
        self.addCleanup(self.other.close)
        # The server starts with a US layout: the places are the keys that type the characters.
        self.keycodes = {code: self.other.keycode(ord(c)) for code, c in US_CHARACTERS.items()}

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "MIREL_DEV_BUILD", "WAYLAND_DISPLAY")}
        env.update(self.xvfb.env, HOME=self.home, MIREL_HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_RUNTIME_DIR=self.home)
        return env

    def layout(self, name):
        run_x_client(self.xvfb, "setxkbmap", name)

    def start_shell(self, settings):
        with open(os.path.join(self.home, "quick-search"), "w") as file:
            file.write(settings)
        parent = DesktopParent(SHELL, env=self.env(), stderr=subprocess.DEVNULL).start()
        self.addCleanup(parent.stop)
        parent.wait_for("report", TIMEOUT, event="loaded", window="main")
        parent.run_in_page("window.__mirelQuickSearchState = (state) =>"
                           " report('quick-search-state', state);")
        parent.wait_for("report", TIMEOUT, event="ran", window="main")
        return parent

    def state(self, parent, request):
        """The state report that follows a control URL (state, set?keys=...)."""
        count = len(parent.of_kind("report", event="quick-search-state")) + 1
        parent.run_in_page(f"location.href = '/__mirel-shell/quick-search/{request}';")
        report = parent.wait_for("report", TIMEOUT, count=count, event="quick-search-state")[-1]
        return report["on"], report["keys"], report["problem"]

    def assert_grabbed(self, place, other_places=()):
        self.assertTrue(self.other.held_elsewhere(self.keycodes[place], CONTROL_ALT),
                        f"the key at the place of {place} is not grabbed")
        for other in other_places:
            self.assertFalse(self.other.held_elsewhere(self.keycodes[other], CONTROL_ALT),
                             f"the key at the place of {other} is grabbed")

    def press_opens_quick(self, parent, keysym):
        run_x_client(self.xvfb, "xdotool", "key", f"ctrl+alt+{keysym}")
        parent.wait_for("report", TIMEOUT, event="loaded", window="quick")

    def test_the_same_text_grabs_the_same_key_under_every_layout(self):
        # Started under French (A where US has Q) and under US, each switched to the other.
        for start, then in (("fr", "us"), ("us", "fr")):
            with self.subTest(start=start):
                self.layout(start)
                parent = self.start_shell("on Control+Alt+KeyQ\n")
                try:
                    self.assert_grabbed("KeyQ", ["KeyA"])
                    self.layout(then)
                    self.assert_grabbed("KeyQ", ["KeyA"])
                    # Set through the page under this layout: the new letter by its place too.
                    self.assertEqual(self.state(parent, "set?keys=Control%2BAlt%2BKeyA"),
                                     (True, "Control+Alt+KeyA", None))
                    self.assert_grabbed("KeyA", ["KeyQ"])
                finally:
                    parent.stop()  # lets go of its grabs before the next start
        # Under French the key at the place of KeyA types q, and pressing it is the shortcut.
        self.layout("fr")
        parent = self.start_shell("on Control+Alt+KeyA\n")
        self.press_opens_quick(parent, "q")

    def test_a_layout_without_latin_letters_grabs_the_places(self):
        self.layout("ru")
        parent = self.start_shell("on Control+Alt+KeyJ\n")
        self.assertEqual(self.state(parent, "state"), (True, "Control+Alt+KeyJ", None))
        self.assert_grabbed("KeyJ", ["KeyK"])
        self.press_opens_quick(parent, "Cyrillic_o")  # what the key at J's place types
        self.assertEqual(self.state(parent, "set?keys=Control%2BAlt%2BKeyK"),
                         (True, "Control+Alt+KeyK", None))
        self.assertEqual(self.state(parent, "set?keys=Control%2BAlt%2BDigit7"),
                         (True, "Control+Alt+Digit7", None))
        self.assert_grabbed("Digit7", ["KeyJ", "KeyK"])

    def test_a_keyboard_without_the_key_says_so(self):
        # A keymap without the key at J's place and without any modifier that carries Super.
        edit_keymap(self.xvfb, drop=r"<AC07> =|= <AC07>;|modifier_map Mod4")
        parent = self.start_shell("on Control+Alt+KeyJ\n")
        self.assertEqual(self.state(parent, "state"), (False, "Control+Alt+KeyJ", NO_KEY))
        self.assertEqual(self.state(parent, "set?keys=Shift%2BSuper%2BSpace"),
                         (False, "Control+Alt+KeyJ", NO_KEY))
        # The rest of the keyboard still works.
        self.assertEqual(self.state(parent, "set?keys=Control%2BAlt%2BKeyK"),
                         (True, "Control+Alt+KeyK", None))
        self.assert_grabbed("KeyK")


if __name__ == "__main__":
    unittest.main()
