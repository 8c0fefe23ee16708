"""What a hostile core's page asks of the engine, in the real mirel-desktop under Xvfb and
openbox with the stand-in core as its parent: printing raises no dialog, however often it is
asked, and leaves the windows closable and the application able to quit; fullscreen and
pointer lock are refused after a click as before one; a title that flips thousands of times
a second changes the native title a few times a second, ending on the page's last title."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import BIN_DIR, SOURCE_DIR, WindowManager, Xvfb, shell_env, wait_until

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
TIMEOUT = 30

# Each call returns at once when printing is refused; the first would wait on the dialog.
PRINT_MANY = """
for (let i = 0; i < 500; i++) print();
return "printed";"""

# Printing for good, from a task of its own so that the script's outcome is reported first.
PRINT_FOREVER = """
setTimeout(() => { for (;;) print(); }, 100);
return "printing";"""

# On the next click, asks for `kind` and reports what the page then sees.
REQUEST_ON_CLICK = """
const kind = %r;
document.addEventListener("click", () => {
  const events = [];
  for (const name of ["fullscreenchange", "fullscreenerror", "pointerlockchange", "pointerlockerror"])
    document.addEventListener(name, () => events.push(name));
  let asked;
  try {
    asked = Promise.resolve(kind === "fullscreen" ? document.body.requestFullscreen()
                                                  : document.body.requestPointerLock());
  } catch (error) {
    asked = Promise.reject(error);
  }
  const answer = asked.then(() => "granted", (error) => "refused");
  const settled = new Promise((resolve) => setTimeout(resolve, 1500));
  Promise.all([answer, settled]).then(([outcome]) => report("requested", {
    asked: kind, outcome, events, fullscreen: document.fullscreenElement !== null && document.fullscreenElement !== undefined,
    locked: document.pointerLockElement !== null && document.pointerLockElement !== undefined }));
}, { once: true });
return "armed";"""

# Flips the page's title between two accepted titles, once a task, for two seconds; then
# ends on a third accepted title, and later on a title that is not accepted.
TITLE_FLOOD = """
const titles = ["Quick Search", "快速搜索"];
const channel = new MessageChannel();
const started = performance.now();
let flips = 0;
await new Promise((done) => {
  channel.port1.onmessage = () => {
    document.title = titles[flips++ % 2];
    if (performance.now() - started < 2000) channel.port2.postMessage(null); else done();
  };
  channel.port2.postMessage(null);
});
const ms = performance.now() - started;
document.title = "빠른 검색";
await new Promise((resolve) => setTimeout(resolve, 300));
document.title = "Mirel";
return JSON.stringify({ flips, ms });"""


class HostilePageRequestsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-requests-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__)
        wm = WindowManager(self.xvfb).__enter__()
        self.addCleanup(wm.__exit__)
        self.env = shell_env(self.xvfb, self.home)

    def start_shell(self, quick_search=None):
        """The shell under the stand-in core, once the page in window main has loaded."""
        if quick_search:
            settings = os.path.join(self.env["MIREL_HOME"], "quick-search")
            os.makedirs(os.path.dirname(settings), exist_ok=True)
            with open(settings, "w") as file:
                file.write(f"on {quick_search}\n")
        parent = DesktopParent(SHELL, env=self.env, stderr=subprocess.DEVNULL).start()
        self.addCleanup(parent.stop)
        parent.wait_for("report", TIMEOUT, event="loaded", window="main")
        return parent

    def x(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=10).stdout.strip()

    def shell_windows(self, parent):
        """The visible top-level windows of the shell (menus included), by name. The shell
        always shows one; a search that meets a window going away finds none, and is asked
        again."""
        def search():
            return self.x("xdotool", "search", "--onlyvisible", "--pid", str(parent.process.pid)).split()
        ids = wait_until(search, TIMEOUT, "the shell's windows")
        return {window: self.x("xdotool", "getwindowname", window) for window in ids}

    def visible_window(self, parent, name):
        found = [window for window, title in self.shell_windows(parent).items() if title == name]
        return found[0] if found else None

    def run_in_page(self, parent, script, window="main"):
        before = len(parent.of_kind("report", event="ran", window=window))
        parent.run_in_page(script, window)
        ran = parent.wait_for("report", TIMEOUT, count=before + 1, event="ran", window=window)[before]
        self.assertNotIn("error", ran, ran)
        return ran["value"]

    def assert_only_windows(self, parent, names):
        self.assertEqual(sorted(self.shell_windows(parent).values()), sorted(names))

    def test_printing_raises_no_dialog_and_main_still_closes_and_quits(self):
        for leave in ("close", "quit"):
            with self.subTest(leave=leave):
                parent = self.start_shell()
                main = wait_until(lambda: self.visible_window(parent, "Mirel"), TIMEOUT, "window main")
                self.assertEqual(self.run_in_page(parent, PRINT_MANY), "printed")
                self.assert_only_windows(parent, ["Mirel"])
                self.assertEqual(self.run_in_page(parent, PRINT_FOREVER), "printing")
                self.x("xdotool", "windowactivate", "--sync", main)
                # The menu's accelerators still reach the application while the page prints.
                self.x("xdotool", "key", "--clearmodifiers", "ctrl+shift+b")
                parent.wait_for("request", TIMEOUT, line="browser")
                self.assert_only_windows(parent, ["Mirel"])
                if leave == "close":
                    self.x("xdotool", "key", "alt+F4")
                else:
                    # The menu bar from the keyboard: its first menu, then up to its last item.
                    self.x("xdotool", "key", "F10")
                    wait_until(lambda: len(self.shell_windows(parent)) == 2, TIMEOUT, "the first menu")
                    self.x("xdotool", "key", "Up", "Return")
                self.assertEqual(parent.process.wait(TIMEOUT), 0, f"the shell after {leave}")

    def test_printing_from_quick_raises_no_dialog_and_the_shortcut_still_hides_it(self):
        parent = self.start_shell("Control+Alt+KeyJ")
        main = wait_until(lambda: self.visible_window(parent, "Mirel"), TIMEOUT, "window main")
        self.x("xdotool", "key", "ctrl+alt+j")
        parent.wait_for("report", TIMEOUT, event="loaded", window="quick")
        wait_until(lambda: self.visible_window(parent, "Mirel Quick Search"), TIMEOUT, "window quick")
        self.assertEqual(self.run_in_page(parent, PRINT_MANY, "quick"), "printed")
        self.assertEqual(self.run_in_page(parent, PRINT_FOREVER, "quick"), "printing")
        self.x("xdotool", "key", "ctrl+alt+j")
        wait_until(lambda: not self.visible_window(parent, "Mirel Quick Search"), TIMEOUT, "quick to hide")
        self.assert_only_windows(parent, ["Mirel"])
        self.x("xdotool", "windowactivate", "--sync", main)
        self.x("xdotool", "key", "alt+F4")
        self.assertEqual(parent.process.wait(TIMEOUT), 0)

    def title_changes(self, window):
        """Records each change of the native title of `window` (WM_NAME or _NET_WM_NAME) that
        an X client watching its properties is told of, from now on."""
        spy = subprocess.Popen(["xev", "-id", window, "-event", "property"], env=self.env,
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(spy.stdout.close)
        self.addCleanup(spy.wait, 10)
        self.addCleanup(spy.kill)
        seen = []
        listening = threading.Event()

        def read():
            for line in spy.stdout:
                if "(MIREL_TEST_SPY)" in line:
                    listening.set()
                elif "(WM_NAME)" in line or "(_NET_WM_NAME)" in line:
                    seen.append(line.split("(")[1].split(")")[0])
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self.addCleanup(reader.join, 10)
        wait_until(lambda: self.x("xprop", "-id", window, "-f", "MIREL_TEST_SPY", "8s", "-set",
                                  "MIREL_TEST_SPY", "on") or listening.wait(0.2), TIMEOUT,
                   "the title spy to listen")
        return seen

    def test_a_title_flood_changes_the_native_title_a_bounded_number_of_times(self):
        parent = self.start_shell("Control+Alt+KeyJ")
        self.x("xdotool", "key", "ctrl+alt+j")
        parent.wait_for("report", TIMEOUT, event="loaded", window="quick")
        quick = wait_until(lambda: self.visible_window(parent, "Mirel Quick Search"), TIMEOUT, "window quick")
        changes = self.title_changes(quick)
        started = time.monotonic()
        burst = json.loads(self.run_in_page(parent, TITLE_FLOOD, "quick"))
        # The last accepted title lands, and stays once the page has stopped.
        wait_until(lambda: self.x("xdotool", "getwindowname", quick) == "빠른 검색", TIMEOUT,
                   f"the native title to follow the page's last accepted title, not "
                   f"{self.x('xdotool', 'getwindowname', quick)!r}")
        elapsed = time.monotonic() - started
        time.sleep(0.5)
        self.assertEqual(self.x("xdotool", "getwindowname", quick), "빠른 검색")
        # At most ten changes a second, each told once for each of the two properties: a
        # few dozen for thousands of flips, each of which used to change both.
        bound = 2 * (10 * elapsed + 2)
        self.assertGreater(burst["flips"], bound, burst)
        self.assertLessEqual(len(changes), bound, f"{len(changes)} native title changes in {elapsed:.1f} s, {burst}")

    def test_fullscreen_and_pointer_lock_are_refused_after_a_click(self):
        parent = self.start_shell()
        main = wait_until(lambda: self.visible_window(parent, "Mirel"), TIMEOUT, "window main")
        self.x("xdotool", "windowactivate", "--sync", main)
        geometry = self.x("xdotool", "getwindowgeometry", main)
        for number, kind in enumerate(("fullscreen", "pointer-lock"), start=1):
            with self.subTest(kind=kind):
                self.assertEqual(self.run_in_page(parent, REQUEST_ON_CLICK % kind), "armed")
                self.x("xdotool", "mousemove", "--window", main, "200", "200", "click", "1")
                report = parent.wait_for("report", TIMEOUT, count=number, event="requested")[-1]
                self.assertEqual((report["asked"], report["outcome"], report["fullscreen"], report["locked"]),
                                 (kind, "refused", False, False), report)
                self.assertNotIn("fullscreenchange", report["events"])
                self.assertNotIn("pointerlockchange", report["events"])
                self.assertNotIn("FULLSCREEN", self.x("xprop", "-id", main, "_NET_WM_STATE"))
                self.assertEqual(self.x("xdotool", "getwindowgeometry", main), geometry)


if __name__ == "__main__":
    unittest.main()
