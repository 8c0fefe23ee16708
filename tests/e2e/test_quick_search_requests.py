"""Quick Search's set, off and state requests under a real X server: the shortcut service's
grabs, the settings file and the state report the page gets, including the refusals; and,
through the real shell, which pages may make them."""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import harness
from test_global_shortcut import Probe

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(harness.BIN_DIR, "mirel-desktop")
TIMEOUT = 30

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


class ControlUrlAskerTest(unittest.TestCase):
    """The real shell with Quick Search on, under the stand-in core serving on two ports."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-asker-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = harness.Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__)
        wm = harness.WindowManager(self.xvfb).__enter__()
        self.addCleanup(wm.__exit__)
        self.settings = os.path.join(self.home, "mirel", "quick-search")
        os.makedirs(os.path.dirname(self.settings))
        with open(self.settings, "w") as file:
            file.write("on Control+Alt+KeyJ\n")

    def start_shell(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "MIREL_DEV_BUILD", "WAYLAND_DISPLAY")}
        env.update(self.xvfb.env, HOME=self.home, MIREL_HOME=os.path.dirname(self.settings),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_RUNTIME_DIR=self.home)
        parent = DesktopParent(SHELL, env=env, ports=2, stderr=subprocess.DEVNULL).start()
        self.addCleanup(parent.stop)
        return parent

    def run_in_page(self, parent, window, script):
        before = len(parent.of_kind("report", event="ran", window=window))
        parent.run_in_page(script, window)
        parent.wait_for("report", TIMEOUT, count=before + 1, event="ran", window=window)

    def state_reports(self, parent, count):
        reports = parent.wait_for("report", TIMEOUT, count=count, event="quick-search-state")
        return [(r["on"], r["keys"], r["problem"]) for r in reports]

    def file(self):
        with open(self.settings) as file:
            return file.read()

    def test_only_the_core_page_on_the_current_port_steers_quick_search(self):
        parent = self.start_shell()
        first, second = (server.port for server in parent.servers)
        parent.wait_for("report", TIMEOUT, event="bootstrap", window="main", port=first)
        self.run_in_page(parent, "main", "window.__mirelQuickSearchState = (state) =>"
                         " report('quick-search-state', state);")
        # Quick Search opens on the first port; the ticket its page asks for names the second,
        # and quick follows. Main stays behind on the first port.
        subprocess.run(["xdotool", "key", "ctrl+alt+j"], env=dict(os.environ, **self.xvfb.env),
                       check=True, timeout=10)
        parent.wait_for("report", TIMEOUT, event="bootstrap", window="quick", port=second)

        # Neither the page left on the old port nor the current page framed in it is heard.
        off = "/__mirel-shell/quick-search/off"
        self.run_in_page(parent, "main", f"location.href = 'http://127.0.0.1:{second}{off}';")
        self.run_in_page(parent, "main", "const frame = document.createElement('iframe');"
                         f" frame.src = 'http://127.0.0.1:{second}/desktop';"
                         " document.body.append(frame);")
        parent.wait_for("report", TIMEOUT, event="loaded", window="frame", port=second)
        self.run_in_page(parent, "frame", f"location.href = '{off}';")
        # The page on the current port is: the first report is its state request's.
        self.run_in_page(parent, "quick", "location.href = '/__mirel-shell/quick-search/state';")
        self.assertEqual(self.state_reports(parent, 1), [(True, "Control+Alt+KeyJ", None)])
        self.assertEqual(self.file(), "on Control+Alt+KeyJ\n")

        # The core moves back to the first port: main's page is current again, and its frame
        # on the second port is the one left behind, whether it navigates itself or main.
        parent.run_in_page("location.reload();", "quick")  # its "ran" report may not get out
        parent.wait_for("report", TIMEOUT, event="bootstrap", window="quick", port=first)
        self.run_in_page(parent, "frame", f"location.href = 'http://127.0.0.1:{first}{off}';")
        self.run_in_page(parent, "frame", f"top.location.href = 'http://127.0.0.1:{first}{off}';")
        self.run_in_page(parent, "main", "location.href = '/__mirel-shell/quick-search/state';")
        self.assertEqual(self.state_reports(parent, 2)[1], (True, "Control+Alt+KeyJ", None))
        self.assertEqual(self.file(), "on Control+Alt+KeyJ\n")
        self.run_in_page(parent, "main", f"location.href = '{off}';")
        self.assertEqual(self.state_reports(parent, 3)[2], (False, "Control+Alt+KeyJ", None))
        self.assertEqual(self.file(), "off Control+Alt+KeyJ\n")


if __name__ == "__main__":
    unittest.main()
