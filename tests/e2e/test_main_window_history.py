"""The shell windows' history, through the real mirel-desktop under Xvfb and openbox with the
stand-in core as its parent: however the user (the context menu's Back and Forward) or the
core's page (its own history calls) moves through it, and after a splash page shown again, the
window ends on a live core page that holds a token, never on a built-in page that does
nothing."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import BIN_DIR, SOURCE_DIR, WindowManager, Xvfb, shell_env, wait_until

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
START_TIMEOUT = 30
# After a move the window shows a live core page with a token within this many seconds.
SETTLED = 10
SPLASH_PAGE = "app://localhost/index.html"
# Run in the core's page: it goes to the splash page and says so as it goes.
LEAVE_FOR_THE_SPLASH_PAGE = f"""
addEventListener("pagehide", () => navigator.sendBeacon("/report", JSON.stringify(
  {{event: "left", window: windowLabel, page: pageId}})));
location.href = {SPLASH_PAGE!r};
"""
# Run in the core's page: it answers once it holds a token the core accepted.
HOLDS_A_TOKEN = """
while (document.getElementById("state").className !== "connected")
  await new Promise((resolve) => setTimeout(resolve, 50));
return "connected";
"""


class WindowHistoryTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-history-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = self.enterContext(Xvfb())
        self.enterContext(WindowManager(self.xvfb))
        self.env = shell_env(self.xvfb, self.home)
        os.makedirs(self.env["MIREL_HOME"])
        with open(os.path.join(self.env["MIREL_HOME"], "quick-search"), "w") as settings:
            settings.write("on Control+Alt+KeyJ\n")
        self.parent = DesktopParent(SHELL, env=self.env, stderr=subprocess.DEVNULL).start()
        self.addCleanup(self.parent.stop)

    def x(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True,
                              timeout=10).stdout.split()

    def shell_windows(self):
        return self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.parent.process.pid))

    def context_menu(self, window, mnemonic):
        """Right-clicks the page of `window` ("main" or "quick") and presses the item's
        mnemonic; a greyed item does nothing, and Escape then closes the menu."""
        title = "^Mirel$" if window == "main" else "^Mirel Quick Search$"
        target = wait_until(lambda: self.x("xdotool", "search", "--onlyvisible", "--name", title),
                            START_TIMEOUT, f"window {window}")[0]
        windows = self.shell_windows()
        self.x("xdotool", "mousemove", "--window", target, "100", "100", "click", "3")
        wait_until(lambda: len(self.shell_windows()) > len(windows), SETTLED, "the context menu")
        self.x("xdotool", "key", mnemonic, "Escape")
        wait_until(lambda: self.shell_windows() == windows, SETTLED, "the context menu to close")

    def moves(self, window, back=True):
        """The ways through the history, back and forward in turn (forward only unless `back`):
        the context menu's items and the page's own calls."""
        menu = lambda mnemonic: lambda: self.context_menu(window, mnemonic)  # noqa: E731
        script = lambda text: lambda: self.parent.run_in_page(text, window)  # noqa: E731
        moves = (("the context menu's Back", menu("b")), ("the context menu's Forward", menu("f")),
                 ("history.back()", script("history.back();")),
                 ("history.forward()", script("history.forward();")))
        return moves if back else moves[1::2]

    def shown(self, count, window="main", timeout=SETTLED):
        """The page of the count-th "loaded" report: a core page that loaded or came back."""
        return self.parent.wait_for("report", timeout, count=count, event="loaded",
                                    window=window)[count - 1]["page"]

    def assert_live_core_page(self, move, page, window="main"):
        """Within SETTLED s `window` shows core page `page`, holding a token."""
        held = len(self.parent.of_kind("report", event="ran", value="connected"))
        self.parent.run_in_page(HOLDS_A_TOKEN, window)
        try:
            report = self.parent.wait_for("report", SETTLED, count=held + 1, event="ran",
                                          value="connected")[held]
        except AssertionError:
            self.fail(f"after {move} window {window} shows no live core page")
        self.assertEqual((report["window"], report["page"]), (window, page), f"after {move}")

    def test_every_move_through_the_main_windows_history_ends_on_a_live_core_page(self):
        first = self.shown(1, timeout=START_TIMEOUT)
        self.parent.wait_for("report", START_TIMEOUT, event="bootstrap", page=first)
        # The first core page stays: nothing before it is a place to go back to.
        for move, perform in self.moves("main"):
            with self.subTest(move, page="the first"):
                perform()
                self.assert_live_core_page(move, first)
        # The splash page gave its place in the history to the core's page: Back has nowhere
        # to go, and no refused move cuts the page's requests short.
        self.parent.run_in_page("return 'entries ' + history.length;")
        self.parent.wait_for("report", SETTLED, event="ran", value="entries 1")

        # A splash page shown again connects again: a new ticket, whose token the next core
        # page gets.
        self.parent.run_in_page(f"location.href = {SPLASH_PAGE!r};")
        second = self.shown(2, timeout=START_TIMEOUT)
        report = self.parent.wait_for("report", START_TIMEOUT, event="bootstrap", page=second)[0]
        self.assertEqual(report["token"], self.parent.issued[1][1])
        self.assertTrue(report["accepted"])

        # Between the two core pages each move lands on the other one, live.
        for move, perform in self.moves("main"):
            with self.subTest(move, page="between two"):
                loaded = len(self.parent.of_kind("report", event="loaded"))
                perform()
                try:
                    other = self.shown(loaded + 1)
                except AssertionError:
                    self.fail(f"{move} did not show the other core page")
                self.assert_live_core_page(move, other)

    def test_the_quick_window_never_goes_forward_to_a_built_in_page(self):
        self.parent.wait_for("report", START_TIMEOUT, event="bootstrap", window="main")
        self.x("xdotool", "key", "ctrl+alt+j")
        self.parent.wait_for("report", START_TIMEOUT, event="bootstrap", window="quick")
        # The core's page in window quick goes to a built-in page, where connect is refused,
        # and the user goes back from there.
        self.parent.run_in_page(LEAVE_FOR_THE_SPLASH_PAGE, "quick")
        self.parent.wait_for("report", SETTLED, event="left", window="quick")
        self.context_menu("quick", "b")
        page = self.shown(2, "quick")
        for move, perform in self.moves("quick", back=False):
            with self.subTest(move):
                perform()
                self.assert_live_core_page(move, page, "quick")


if __name__ == "__main__":
    unittest.main()
