"""Quick Search through the real mirel-desktop under Xvfb and openbox, with the stand-in core
as its parent and page server: the shortcut opens, hides and brings back window "quick"; the
core's page sets, turns off and hides Quick Search through the control URLs and hears the
state in window "main" (only the core's page on the current port is heard); closing "main"
ends the application."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import BIN_DIR, SOURCE_DIR, WindowManager, Xvfb, wait_until
from test_connect import only_web_process, web_processes
from test_global_shortcut import Probe

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
TIMEOUT = 30
QUICK_TITLE = "Mirel Quick Search"


class QuickWindowTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-quick-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = self.enterContext(Xvfb())
        self.wm = self.enterContext(WindowManager(self.xvfb))
        self.settings = os.path.join(self.home, "mirel", "quick-search")
        os.makedirs(os.path.dirname(self.settings))

    def shell_env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "MIREL_DEV_BUILD", "WAYLAND_DISPLAY")}
        env.update(self.xvfb.env, HOME=self.home, MIREL_HOME=os.path.dirname(self.settings),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_RUNTIME_DIR=self.home)
        return env

    def start_shell(self, **parent_options):
        """Starts mirel-desktop with Quick Search on Control+Alt+KeyJ under the stand-in core."""
        with open(self.settings, "w") as file:
            file.write("on Control+Alt+KeyJ\n")
        parent = DesktopParent(SHELL, env=self.shell_env(), stderr=subprocess.DEVNULL,
                               **parent_options).start()
        self.addCleanup(parent.stop)
        return parent

    def x(self, *args):
        return subprocess.run(args, env=self.shell_env(), capture_output=True, text=True,
                              timeout=10).stdout.strip()

    def visible_window(self, title):
        found = self.x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").split()
        return found[0] if found else None

    def active(self, window):
        return self.x("xdotool", "getactivewindow") == window

    def geometry(self, window):
        out = self.x("xdotool", "getwindowgeometry", "--shell", window)
        geometry = dict(line.split("=", 1) for line in out.split())
        return tuple(geometry.get(k) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def press(self, keys):
        self.x("xdotool", "key", keys)

    def file(self):
        with open(self.settings) as file:
            return file.read()

    def run_in_page(self, parent, window, script):
        before = len(parent.of_kind("report", event="ran", window=window))
        parent.run_in_page(script, window)
        parent.wait_for("report", TIMEOUT, count=before + 1, event="ran", window=window)

    def state_reports(self, parent, count):
        reports = parent.wait_for("report", TIMEOUT, count=count, event="quick-search-state")
        return [(r["on"], r["keys"], r["problem"]) for r in reports]

    def test_shortcut_toggles_quick_and_control_urls_change_quick_search(self):
        parent = self.start_shell()
        parent.wait_for("report", TIMEOUT, event="loaded", window="main")
        main = wait_until(lambda: self.visible_window("Mirel"), TIMEOUT, "window main")
        # The press below finds the user working in the application: hiding quick keeps it.
        wait_until(lambda: self.active(main), TIMEOUT, "window main to have the focus")
        self.run_in_page(parent, "main", "window.__mirelQuickSearchState = (state) =>"
                         " report('quick-search-state', state);")

        # Opened on the core's page, undecorated, 680 x 440, a third down the monitor.
        self.press("ctrl+alt+j")
        parent.wait_for("report", TIMEOUT, event="loaded", window="quick")
        quick = wait_until(lambda: self.visible_window(QUICK_TITLE), TIMEOUT, "window quick")
        wait_until(lambda: self.active(quick), TIMEOUT, "window quick to have the focus")
        wait_until(lambda: self.geometry(quick) == ("620", "213", "680", "440"), TIMEOUT,
                   f"quick at (620, 213) with 680 x 440, not {self.geometry(quick)}")
        self.assertIn("= 0, 0, 0, 0", self.x("xprop", "-id", quick, "_NET_FRAME_EXTENTS"))
        loaded = parent.of_kind("report", event="loaded", window="quick")[0]
        self.assertEqual(loaded["href"], f"http://127.0.0.1:{parent.port}/desktop")
        self.run_in_page(parent, "quick", "window.__mirelQuickSearch = () => report('reshown', {});")

        # Only the accepted page titles reach the native title.
        self.run_in_page(parent, "quick", "document.title = 'Quick Search';")
        wait_until(lambda: self.visible_window("Quick Search"), TIMEOUT, "the title Quick Search")
        self.run_in_page(parent, "quick", "document.title = 'quick search';")
        self.assertEqual(self.x("xdotool", "getwindowname", quick), "Quick Search")

        # In front: a press hides it; main stays, since the application had the focus.
        self.press("ctrl+alt+j")
        wait_until(lambda: not self.visible_window("Quick Search"), TIMEOUT, "quick to hide")
        self.assertEqual(self.visible_window("Mirel"), main)
        # Hidden: a press brings it back, focused, and tells its page.
        self.press("ctrl+alt+j")
        wait_until(lambda: self.visible_window("Quick Search"), TIMEOUT, "quick to come back")
        wait_until(lambda: self.active(quick), TIMEOUT, "window quick to have the focus again")
        parent.wait_for("report", TIMEOUT, event="reshown", window="quick")

        # A control URL from quick's page: the new shortcut is live and saved, the old one let
        # go, the page stays where it is and main hears the state.
        self.run_in_page(parent, "quick", "location.href ="
                         " '/__mirel-shell/quick-search/set?keys=Control%2BAlt%2BKeyK';")
        self.assertEqual(self.state_reports(parent, 1), [(True, "Control+Alt+KeyK", None)])
        self.assertEqual(self.file(), "on Control+Alt+KeyK\n")
        probe = Probe(self.xvfb)
        self.addCleanup(probe.close)
        self.assertEqual(probe.command("register Control+Alt+KeyJ"), "registered Control+Alt+KeyJ")
        self.assertTrue(probe.command("register Control+Alt+KeyK").startswith("refused"))
        self.press("ctrl+alt+k")
        wait_until(lambda: not self.visible_window("Quick Search"), TIMEOUT, "quick to hide on the new shortcut")
        self.assertEqual(len(parent.of_kind("report", event="loaded", window="quick")), 1)

        # hide from main's page, then off.
        self.press("ctrl+alt+k")
        wait_until(lambda: self.visible_window("Quick Search"), TIMEOUT, "quick to come back")
        self.run_in_page(parent, "main", "location.href = '/__mirel-shell/quick-search/hide';")
        wait_until(lambda: not self.visible_window("Quick Search"), TIMEOUT, "quick to hide")
        self.run_in_page(parent, "main", "location.href = '/__mirel-shell/quick-search/off';")
        self.assertEqual(self.state_reports(parent, 2)[1], (False, "Control+Alt+KeyK", None))
        self.assertEqual(self.file(), "off Control+Alt+KeyK\n")
        self.assertEqual(probe.command("register Control+Alt+KeyK"), "registered Control+Alt+KeyK")

        # Closing main takes quick with it and ends the application.
        self.x("xdotool", "windowactivate", "--sync", main)
        self.press("alt+F4")
        self.assertEqual(parent.process.wait(TIMEOUT), 0)

    def test_the_shortcut_acts_when_the_keys_go_down_not_when_they_come_up(self):
        parent = self.start_shell()
        parent.wait_for("report", TIMEOUT, event="loaded", window="main")
        main = wait_until(lambda: self.visible_window("Mirel"), TIMEOUT, "window main")
        wait_until(lambda: self.active(main), TIMEOUT, "window main to have the focus")
        self.x("xdotool", "keydown", "ctrl+alt+j")
        quick = wait_until(lambda: self.visible_window(QUICK_TITLE), TIMEOUT,
                           "quick to open while the keys are still down")
        wait_until(lambda: self.active(quick), TIMEOUT, "window quick to have the focus")
        self.x("xdotool", "keyup", "ctrl+alt+j")
        # The release leaves quick in front, so the next press hides it; that press reaches the
        # shell after the release, so once it has acted the release has been seen.
        self.x("xdotool", "keydown", "ctrl+alt+j")
        wait_until(lambda: not self.visible_window(QUICK_TITLE), TIMEOUT,
                   "the second press to hide quick, which the release before it left in front")
        self.x("xdotool", "keyup", "ctrl+alt+j")

    def test_every_fresh_quick_window_is_placed_from_its_real_size(self):
        parent = self.start_shell()
        parent.wait_for("report", TIMEOUT, event="loaded", window="main")
        main = wait_until(lambda: self.visible_window("Mirel"), TIMEOUT, "window main")
        for attempt in range(1, 21):
            self.press("ctrl+alt+j")
            quick = wait_until(lambda: self.visible_window(QUICK_TITLE), TIMEOUT,
                               f"window quick, open {attempt}")
            wait_until(lambda: self.active(quick), TIMEOUT, f"quick to have the focus, open {attempt}")
            # A wrong place is never corrected later, so waiting a little cannot hide one.
            wait_until(lambda: self.geometry(quick) == ("620", "213", "680", "440"), 5,
                       f"quick at (620, 213) on open {attempt}, not {self.geometry(quick)}")
            self.press("alt+F4")  # openbox closes it: the next press makes a new window
            wait_until(lambda: not self.x("xdotool", "search", "--name", f"^{QUICK_TITLE}$"),
                       TIMEOUT, f"quick to close, open {attempt}")
            wait_until(lambda: self.active(main), TIMEOUT, f"main to have the focus, open {attempt}")

        # A window manager too busy to frame the window while the shell places it: the shell
        # places it all the same. openbox, stopped, frames nothing until quick asks for the focus,
        # which it does once it is placed.
        activations = self.activation_requests()
        with self.wm.stopped():
            self.press("ctrl+alt+j")
            wait_until(lambda: activations, TIMEOUT, "quick to ask for the focus")
        quick = wait_until(lambda: self.visible_window(QUICK_TITLE), TIMEOUT, "quick, framed late")
        wait_until(lambda: self.geometry(quick) == ("620", "213", "680", "440"), 5,
                   f"quick at (620, 213) when framed late, not {self.geometry(quick)}")

    def x_events(self, window, event_mask, keep):
        """Follows the X events of `window` ("root" for the root window) in `event_mask` from now
        on: `keep` sees every line xev prints and returns what to record, or None; the records
        collect in the list returned."""
        target = ["-root"] if window == "root" else ["-id", window]
        spy = subprocess.Popen(["xev", *target, "-event", event_mask, "-event", "property"],
                               env=self.shell_env(), stdout=subprocess.PIPE, text=True)
        self.addCleanup(spy.stdout.close)
        seen = []
        listening = threading.Event()

        def read():
            for line in spy.stdout:
                if line.startswith("PropertyNotify event"):
                    listening.set()
                record = keep(line)
                if record is not None:
                    seen.append(record)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self.addCleanup(reader.join, 10)
        self.addCleanup(spy.wait, 10)
        self.addCleanup(spy.kill)
        # A property change the spy reports shows that it is listening.
        wait_until(lambda: self.x("xprop", *target, "-f", "MIREL_TEST_SPY", "8s", "-set",
                                  "MIREL_TEST_SPY", "on") or listening.wait(0.2), TIMEOUT,
                   "the X event spy to listen")
        return seen

    def focus_changes(self, window):
        """Records the focus changes of `window` from now on, as "in" and "out"; the start and
        end of a keyboard grab are left out, as they move no focus."""
        change = None

        def keep(line):
            nonlocal change
            if line.startswith(("FocusIn event", "FocusOut event")):
                change = "in" if line.startswith("FocusIn") else "out"
            elif change and ("mode NotifyNormal" in line or "mode NotifyWhileGrabbed" in line):
                found, change = change, None
                return found
            return None
        return self.x_events(window, "focus", keep)

    def activation_requests(self):
        """Counts from now on the requests that clients send the window manager to activate a
        window (what a window asking for the focus sends)."""
        return self.x_events("root", "substructure",
                             lambda line: True if "(_NET_ACTIVE_WINDOW)" in line else None)

    def test_main_taking_the_focus_just_after_a_press_gives_it_back_to_quick(self):
        parent = self.start_shell()
        parent.wait_for("report", TIMEOUT, event="loaded", window="main")
        main = wait_until(lambda: self.visible_window("Mirel"), TIMEOUT, "window main")
        wait_until(lambda: self.active(main), TIMEOUT, "window main to have the focus")
        main_focus = self.focus_changes(main)

        def put_away(keys, what):
            self.press(keys)
            wait_until(lambda: not self.visible_window(QUICK_TITLE), TIMEOUT, f"quick to go, {what}")
            wait_until(lambda: self.active(main), TIMEOUT, f"main to have the focus, {what}")

        def press_then_activate_main(what, away_keys):
            # The shortcut's key grab moves no focus: main's activation half a second after
            # the press is the first focus it gains, inside the grace period. A machine too
            # busy to bring quick up well inside that period gets another try.
            for _ in range(3):
                pressed = time.monotonic()
                self.press("ctrl+alt+j")
                quick = wait_until(lambda: self.visible_window(QUICK_TITLE), TIMEOUT, f"quick, {what}")
                wait_until(lambda: self.active(quick), TIMEOUT, f"quick to have the focus, {what}")
                wait_until(lambda: main_focus[-1:] == ["out"], TIMEOUT, f"main to lose the focus, {what}")
                if time.monotonic() - pressed > 1.0:
                    put_away(away_keys, what)
                    continue
                time.sleep(max(0, pressed + 0.5 - time.monotonic()))
                gained = main_focus.count("in")
                self.x("xdotool", "windowactivate", main)
                wait_until(lambda: main_focus.count("in") > gained, TIMEOUT, f"main to gain the focus, {what}")
                self.assertLess(time.monotonic() - pressed, 1.5, f"main activated too late, {what}")
                wait_until(lambda: self.active(quick) and main_focus[-1] == "out", TIMEOUT,
                           f"quick to get the focus back, {what}")
                return quick
            self.fail(f"quick never came up within a second of the press, {what}")

        quick = press_then_activate_main("fresh open", "alt+F4")
        # The grace is used up: a later activation of main keeps the focus.
        self.x("xdotool", "windowactivate", main)
        wait_until(lambda: self.active(main), TIMEOUT, "main to keep the focus")
        self.press("ctrl+alt+j")  # brings quick back; the next press hides it
        wait_until(lambda: self.active(quick), TIMEOUT, "quick to come back")
        put_away("ctrl+alt+j", "hidden")
        self.assertEqual(press_then_activate_main("shown again", "ctrl+alt+j"), quick)

    def test_a_press_before_any_ticket_asks_the_parent_and_opens_once_it_answers(self):
        parent = self.start_shell(ticket="err")
        parent.wait_for("answer", TIMEOUT, line="err Mirel is still starting.")  # the splash's
        wait_until(lambda: self.visible_window("Mirel"), TIMEOUT, "window main")

        # Refused: nothing opens, and the next press asks again.
        self.press("ctrl+alt+j")
        parent.wait_for("answer", TIMEOUT, count=2, line="err Mirel is still starting.")
        parent.ticket_mode = "ok"
        # Two presses before the answer: two tickets, one window, which bootstraps itself.
        self.press("ctrl+alt+j")
        self.press("ctrl+alt+j")
        parent.wait_for("report", TIMEOUT, event="bootstrap", window="quick", accepted=True)
        self.assertGreaterEqual(len(parent.of_kind("request", line="ticket")), 4)
        found = self.x("xdotool", "search", "--name", f"^{QUICK_TITLE}$").split()
        self.assertEqual(len(found), 1, found)
        self.assertEqual(len(parent.of_kind("report", event="loaded", window="quick")), 1)

    def test_hide_before_quick_was_ever_opened_hides_the_application(self):
        parent = self.start_shell()
        parent.wait_for("report", TIMEOUT, event="loaded", window="main")
        wait_until(lambda: self.visible_window("Mirel"), TIMEOUT, "window main")
        parent.run_in_page("location.href = '/__mirel-shell/quick-search/hide';", "main")
        wait_until(lambda: not self.visible_window("Mirel"), TIMEOUT, "the application to hide")
        # The next press shows the application again, with quick in front.
        self.press("ctrl+alt+j")
        quick = wait_until(lambda: self.visible_window(QUICK_TITLE), TIMEOUT, "window quick")
        wait_until(lambda: self.visible_window("Mirel"), TIMEOUT, "window main to come back")
        wait_until(lambda: self.active(quick), TIMEOUT, "window quick to have the focus")

    def test_only_the_core_page_on_the_current_port_steers_quick_search(self):
        parent = self.start_shell(ports=2)
        first, second = (server.port for server in parent.servers)
        parent.wait_for("report", TIMEOUT, event="bootstrap", window="main", port=first)
        self.run_in_page(parent, "main", "window.__mirelQuickSearchState = (state) =>"
                         " report('quick-search-state', state);")
        # Quick Search opens on the first port; the ticket its page asks for names the second,
        # and quick follows. Main stays behind on the first port.
        self.press("ctrl+alt+j")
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

    def test_quick_gets_the_core_page_back_on_the_next_press_after_its_process_is_killed(self):
        parent = self.start_shell()
        parent.wait_for("report", TIMEOUT, event="bootstrap", window="main")
        main_process = only_web_process(parent.process.pid)

        def quick_process():
            others = web_processes(parent.process.pid) - {main_process}
            return wait_until(lambda: others if len(others) == 1 else None, TIMEOUT,
                              "quick's web process").pop()

        def press_and_wait_for_a_working_page(count):
            self.press("ctrl+alt+j")
            quick = wait_until(lambda: self.visible_window(QUICK_TITLE), TIMEOUT, f"quick, open {count}")
            wait_until(lambda: self.active(quick), TIMEOUT, f"quick to have the focus, open {count}")
            report = parent.wait_for("report", TIMEOUT, count=count, event="bootstrap",
                                     window="quick")[count - 1]
            self.assertTrue(report["accepted"])
            self.assertEqual(report["token"], parent.issued[-1][1])  # a ticket of its own
            self.run_in_page(parent, "quick", f"return 'working {count}';")

        press_and_wait_for_a_working_page(1)
        def quick_gone():
            return not self.x("xdotool", "search", "--name", f"^{QUICK_TITLE}$")

        # Killed while hidden: quick goes, and the next press brings the core's page back, with
        # a fresh token.
        self.press("ctrl+alt+j")
        wait_until(lambda: not self.visible_window(QUICK_TITLE), TIMEOUT, "quick to hide")
        os.kill(quick_process(), signal.SIGKILL)
        wait_until(quick_gone, TIMEOUT, "the hidden quick window to go")
        press_and_wait_for_a_working_page(2)
        # Killed while in front: the same.
        os.kill(quick_process(), signal.SIGKILL)
        wait_until(quick_gone, TIMEOUT, "the quick window in front to go")
        press_and_wait_for_a_working_page(3)
        self.assertEqual(len(parent.of_kind("request", line="ticket")), 4)


if __name__ == "__main__":
    unittest.main()
