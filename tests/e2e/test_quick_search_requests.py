"""Quick Search's set, off and state requests under a real X server: the shortcut service's
grabs, the settings file and the state report the page gets, including the refusals."""

import json
import os
import queue
import subprocess
import tempfile
import threading
import unittest

import harness
from test_global_shortcut import Probe

REQUESTS = os.path.join(harness.BIN_DIR, "fixtures", "quick_search_requests")
TAKEN = "Another app or your system already uses this shortcut. Choose another one."
UNSAVED = "Mirel couldn't save this setting."
UNREADABLE = "Mirel can't read that shortcut. Press the keys again."
PREFIX = "window.__mirelQuickSearchState && window.__mirelQuickSearchState("


def report(on, keys, problem=None):
    return (f"{PREFIX}{{on: {'true' if on else 'false'}, keys: {json.dumps(keys)}, "
            f"problem: {'null' if problem is None else json.dumps(problem)}}})")


class Requests(Probe):
    """The quick_search_requests fixture; its output lines arrive on a queue."""

    def __init__(self, xvfb, home):
        env = dict(os.environ, MIREL_HOME=home, **xvfb.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.process = subprocess.Popen([REQUESTS], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.first_report = self.next_line().removeprefix("report ")
        self.expect("ready")


class QuickSearchRequestsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One X server for the class: grabs end with the client that made them.
        cls.xvfb = harness.Xvfb().__enter__()
        cls.addClassCleanup(cls.xvfb.__exit__, None, None, None)

    def setUp(self):
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        self.home = home.name
        self.path = os.path.join(self.home, "quick-search")
        self.probe = Probe(self.xvfb)
        self.addCleanup(self.probe.close)

    def start(self, content=None):
        """Starts Quick Search on `content` as its settings file; returns its first report."""
        if content is not None:
            with open(self.path, "w") as file:
                file.write(content)
        self.fixture = Requests(self.xvfb, self.home)
        self.addCleanup(self.fixture.close)
        return self.fixture.first_report

    def request(self, line):
        return self.fixture.command(line)

    def next_line(self):
        return self.fixture.next_line()

    def file(self):
        with open(self.path) as file:
            return file.read()

    def assert_held(self, text):
        answer = self.probe.command("register " + text)
        self.assertTrue(answer.startswith("refused "), f"{text} is not held: {answer}")

    def assert_free(self, text):
        self.assertEqual(self.probe.command("register " + text), "registered " + text)
        self.assertEqual(self.probe.command("unregister " + text), "unregistered " + text)

    def test_set_and_off_change_the_grab_the_file_and_the_report(self):
        self.assertEqual(self.start(), report(False, "Shift+Super+Space"))
        self.assertEqual(self.request("set Shift+Super+Space"),
                         "report " + report(True, "Shift+Super+Space"))
        self.assertEqual(self.file(), "on Shift+Super+Space\n")
        self.assert_held("Shift+Super+Space")
        subprocess.run(["xdotool", "key", "shift+super+space"], check=True, timeout=10,
                       env=dict(os.environ, **self.xvfb.env))
        self.assertEqual(self.next_line(), "pressed 9 Space")

        # The same shortcut in other words stays live as it is; only the text changes.
        self.assertEqual(self.request("set Cmd+Shift+Space"),
                         "report " + report(True, "Cmd+Shift+Space"))
        self.assertEqual(self.file(), "on Cmd+Shift+Space\n")
        self.assert_held("Shift+Super+Space")

        # A combination another client holds: the old shortcut stays live.
        self.assertEqual(self.probe.command("register Control+Alt+F6"), "registered Control+Alt+F6")
        self.assertEqual(self.request("set Control+Alt+F6"),
                         "report " + report(True, "Cmd+Shift+Space", TAKEN))
        self.assertEqual(self.file(), "on Cmd+Shift+Space\n")
        self.assert_held("Shift+Super+Space")

        # A new shortcut: the old one is let go once the file is written.
        self.assertEqual(self.request("set Control+Alt+F7"),
                         "report " + report(True, "Control+Alt+F7"))
        self.assertEqual(self.file(), "on Control+Alt+F7\n")
        self.assert_free("Shift+Super+Space")
        self.assert_held("Control+Alt+F7")

        # Validation refuses before anything is grabbed; the problem stays until replaced.
        self.assertEqual(self.request("set Shift+Super+Space+"),
                         "report " + report(True, "Control+Alt+F7", UNREADABLE))
        self.assertEqual(self.request("state"),
                         "report " + report(True, "Control+Alt+F7", UNREADABLE))

        self.assertEqual(self.request("off"), "report " + report(False, "Control+Alt+F7"))
        self.assertEqual(self.file(), "off Control+Alt+F7\n")
        self.assert_free("Control+Alt+F7")
        self.assertEqual(self.request("off"), "report " + report(False, "Control+Alt+F7"))

    def test_a_failed_save_keeps_the_old_shortcut_file_and_state(self):
        self.assertEqual(self.start("on Control+Alt+F7\n"), report(True, "Control+Alt+F7"))
        os.mkdir(self.path + ".next")  # the file cannot be replaced
        self.assertEqual(self.request("set Control+Alt+F8"),
                         "report " + report(True, "Control+Alt+F7", UNSAVED))
        self.assert_free("Control+Alt+F8")
        self.assert_held("Control+Alt+F7")
        self.assertEqual(self.request("off"),
                         "report " + report(True, "Control+Alt+F7", UNSAVED))
        self.assert_held("Control+Alt+F7")
        self.assertEqual(self.file(), "on Control+Alt+F7\n")
        os.rmdir(self.path + ".next")
        self.assertEqual(self.request("set Control+Alt+F8"),
                         "report " + report(True, "Control+Alt+F8"))
        self.assert_free("Control+Alt+F7")

    def test_the_report_says_off_while_the_chosen_shortcut_is_taken(self):
        self.assertEqual(self.probe.command("register Control+Alt+F9"), "registered Control+Alt+F9")
        self.assertEqual(self.start("on Control+Alt+F9\n"),
                         report(False, "Control+Alt+F9", TAKEN))
        self.assertEqual(self.request("state"), "report " + report(False, "Control+Alt+F9", TAKEN))


if __name__ == "__main__":
    unittest.main()
