"""The real desktop shell at start-up: its Quick Search settings file decides whether it
holds the shortcut's grab, and a refused or invalid shortcut does not stop it."""

import os
import subprocess
import tempfile
import unittest

import harness
from test_global_shortcut import Probe

SHELL = os.path.join(harness.BIN_DIR, "mirel-desktop")


class QuickSearchShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = harness.Xvfb().__enter__()
        cls.addClassCleanup(cls.xvfb.__exit__, None, None, None)

    def setUp(self):
        self.probe = Probe(self.xvfb)
        self.addCleanup(self.probe.close)

    def start_shell(self, settings):
        """Starts mirel-desktop with `settings` as its settings file (None: no file) and waits
        until its main window is shown, which happens after Quick Search's start-up."""
        # WebKit's helper processes may still write there for a moment after the shell ends.
        home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(home.cleanup)
        if settings is not None:
            with open(os.path.join(home.name, "quick-search"), "wb") as file:
                file.write(settings)
        env = dict(os.environ, HOME=home.name, MIREL_HOME=home.name,
                   XDG_CACHE_HOME=os.path.join(home.name, "cache"),
                   XDG_DATA_HOME=os.path.join(home.name, "data"),
                   XDG_CONFIG_HOME=os.path.join(home.name, "config"), **self.xvfb.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("MIREL_DEV_BUILD", None)
        shell = subprocess.Popen([SHELL], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(shell.wait, 10)
        self.addCleanup(shell.terminate)

        def main_window_shown():
            if shell.poll() is not None:
                raise AssertionError(f"mirel-desktop ended with status {shell.returncode}")
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Mirel$"],
                                  env=env, capture_output=True, text=True).stdout.strip()
        harness.wait_until(main_window_shown, 60, "the shell's main window", interval=0.1)
        return shell

    def assert_free(self, text):
        self.assertEqual(self.probe.command("register " + text), "registered " + text)
        self.assertEqual(self.probe.command("unregister " + text), "unregistered " + text)

    def test_on_holds_the_grab(self):
        self.start_shell(b"on Shift+Super+Space\n")
        answer = self.probe.command("register Shift+Super+Space")
        self.assertTrue(answer.startswith("refused "), answer)

    def test_off_or_no_file_holds_nothing(self):
        self.start_shell(b"off Shift+Super+Space\n")
        self.assert_free("Shift+Super+Space")
        self.start_shell(None)
        self.assert_free("Shift+Super+Space")

    def test_an_invalid_shortcut_starts_normally_with_nothing_grabbed(self):
        shell = self.start_shell(b"on Super+Space\n")
        self.assert_free("Super+Space")
        self.assertIsNone(shell.poll())

    def test_a_refused_shortcut_starts_normally(self):
        self.assertEqual(self.probe.command("register Control+Alt+KeyK"), "registered Control+Alt+KeyK")
        shell = self.start_shell(b"on Control+Alt+KeyK\n")
        self.assertIsNone(shell.poll())
        # The probe still holds it: the shell took nothing from it.
        self.assertEqual(self.probe.command("unregister Control+Alt+KeyK"), "unregistered Control+Alt+KeyK")
        self.assert_free("Control+Alt+KeyK")


if __name__ == "__main__":
    unittest.main()
