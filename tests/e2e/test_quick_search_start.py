"""Quick Search's start-up on a real X server: the settings file decides whether the
shortcut is grabbed, and every refusal leaves a message instead of a grab."""

import os
import subprocess
import tempfile
import unittest

import harness
from test_global_shortcut import Probe

START = os.path.join(harness.BIN_DIR, "fixtures", "quick_search_start")
TAKEN = "Another app or your system already uses this shortcut. Choose another one."
SYSTEM = "Your system or other apps use this shortcut. Choose another one."


class QuickSearchStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One X server for the class: grabs end with the client that made them.
        cls.xvfb = harness.Xvfb().__enter__()
        cls.addClassCleanup(cls.xvfb.__exit__, None, None, None)

    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.probe = Probe(self.xvfb)
        self.addCleanup(self.probe.close)

    def start(self, content):
        """Starts Quick Search with `content` as its settings file (None: no file)."""
        path = os.path.join(self.home.name, "quick-search")
        if content is not None:
            with open(path, "wb") as file:
                file.write(content)
        env = dict(os.environ, MIREL_HOME=self.home.name, **self.xvfb.env)
        process = subprocess.Popen([START], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(process.wait, 10)
        self.addCleanup(process.stdin.close)
        fields = {}
        for line in process.stdout:
            if line == "ready\n":
                break
            name, _, value = line.rstrip("\n").partition(" ")
            fields[name] = value
        self.assertEqual(set(fields), {"on", "keys", "problem", "registered"}, fields)
        if content is None:
            self.assertFalse(os.path.exists(path), "start-up wrote the settings file")
        else:
            with open(path, "rb") as file:
                self.assertEqual(file.read(), content, "start-up changed the settings file")
        return fields

    def assert_free(self, text):
        self.assertEqual(self.probe.command("register " + text), "registered " + text)
        self.assertEqual(self.probe.command("unregister " + text), "unregistered " + text)

    def assert_held(self, text):
        self.assertTrue(self.probe.command("register " + text).startswith("refused "))

    def test_no_file_is_off_with_the_default_text(self):
        self.assertEqual(self.start(None), {"on": "false", "keys": "Shift+Super+Space",
                                            "problem": "none", "registered": "none"})
        self.assert_free("Shift+Super+Space")

    def test_on_registers_the_saved_shortcut(self):
        self.assertEqual(self.start(b"on  cmd + shift + space \r\n"),
                         {"on": "true", "keys": "cmd + shift + space", "problem": "none",
                          "registered": "9 Space"})
        self.assert_held("Shift+Super+Space")

    def test_off_keeps_an_invalid_text_and_grabs_nothing(self):
        self.assertEqual(self.start(b"off Control+KeyA\n"), {"on": "false", "keys": "Control+KeyA",
                                                              "problem": "none", "registered": "none"})
        self.assert_free("Control+KeyA")

    def test_an_invalid_saved_shortcut_leaves_its_message(self):
        self.assertEqual(self.start(b"on Super+Space\n"), {"on": "true", "keys": "Super+Space",
                                                            "problem": SYSTEM, "registered": "none"})
        self.assert_free("Super+Space")

    def test_a_shortcut_another_client_holds_leaves_the_taken_message(self):
        self.assertEqual(self.probe.command("register Control+Alt+KeyK"), "registered Control+Alt+KeyK")
        self.assertEqual(self.start(b"on Control+Alt+K\n"), {"on": "true", "keys": "Control+Alt+K",
                                                              "problem": TAKEN, "registered": "none"})


if __name__ == "__main__":
    unittest.main()
