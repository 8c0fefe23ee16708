"""The desktop shell starts: window "main" on the splash page, fitted and centred, the menu
item Open in Browser… on Ctrl+Shift+B, and the fatal start-up report without a display. The
parent is this test: it keeps the shell's standard input open, refuses tickets and never
answers "browser"."""

import os
import queue
import shutil
import subprocess
import tempfile
import threading
import unittest

from harness import BIN_DIR, WindowManager, Xvfb, wait_until

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
CONVERT = "/usr/bin/convert"


class ShellStartTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-shell-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def environment(self, display=None, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "MIREL_DEV_BUILD")}
        env.update(HOME=self.home, XDG_CACHE_HOME=f"{self.home}/cache", XDG_DATA_HOME=f"{self.home}/data",
                   XDG_CONFIG_HOME=f"{self.home}/config", XDG_RUNTIME_DIR=self.home, **extra)
        if display:
            env["DISPLAY"] = display
        return env

    def start_shell(self, env):
        process = subprocess.Popen([SHELL], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stdin.close)
        self.addCleanup(process.wait, 10)
        self.addCleanup(process.kill)
        self.requests = queue.Queue()
        threading.Thread(target=self.serve_requests, args=(process,), daemon=True).start()
        return process

    def serve_requests(self, process):
        """Refuses every ticket, so that the splash page's requests never hold the exchange
        lock for long; passes every other request line on to the test."""
        for line in process.stdout:
            if line == b"ticket\n":
                try:
                    process.stdin.write(b"err Not now.\n")
                    process.stdin.flush()
                except (BrokenPipeError, ValueError):
                    return
            else:
                self.requests.put(line)

    def find_window(self, display, title):
        def search():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                   env={"DISPLAY": display}, capture_output=True, text=True).stdout.split()
            return found[0] if found else None
        return wait_until(search, 30, f"a visible window titled {title!r}")

    def geometry(self, display, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env={"DISPLAY": display},
                             capture_output=True, text=True, check=True).stdout
        return dict(line.split("=", 1) for line in out.split())

    def splash_drawn(self, display, window):
        """The splash page's icon (a dark gradient) sits in the middle of a white page."""
        shot = os.path.join(self.home, "shot.png")
        if subprocess.run(["import", "-display", display, "-window", window, shot],
                          capture_output=True).returncode != 0:
            return False
        mean = subprocess.run([CONVERT, shot, "-gravity", "center", "-crop", "40x40+0-60", "+repage",
                               "-format", "%[fx:mean]", "info:"], capture_output=True, text=True).stdout
        return mean and float(mean) < 0.8

    def test_main_window_shows_the_splash_page_centred_in_the_work_area(self):
        # Started with standard input and output closed: the shell starts all the same.
        with Xvfb() as xvfb:
            process = subprocess.Popen(["/bin/sh", "-c", f'exec "{SHELL}" <&- >&-'], env=self.environment(xvfb.display),
                                       stderr=subprocess.DEVNULL)
            self.addCleanup(process.wait, 10)
            self.addCleanup(process.kill)
            window = self.find_window(xvfb.display, "Mirel")
            # 1320 x 840 on a 1920 x 1080 work area: (600 / 2, 240 / 2).
            geometry = self.geometry(xvfb.display, window)
            self.assertEqual((geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]),
                             ("300", "120", "1320", "840"))
            wait_until(lambda: self.splash_drawn(xvfb.display, window), 20, "the splash page to be drawn")

    def test_development_title_and_open_in_browser_shortcut(self):
        with Xvfb() as xvfb, WindowManager(xvfb):
            self.start_shell(self.environment(xvfb.display, MIREL_DEV_BUILD="1"))
            window = self.find_window(xvfb.display, r"Mirel \(DEV\)")
            wait_until(lambda: subprocess.run(["xdotool", "getactivewindow"], env={"DISPLAY": xvfb.display},
                                              capture_output=True, text=True).stdout.strip() == window,
                       10, "window main to have the focus")
            subprocess.run(["xdotool", "key", "ctrl+shift+b"], env={"DISPLAY": xvfb.display}, check=True)
            line = wait_until(lambda: None if self.requests.empty() else self.requests.get(), 10,
                              "a request line from the shell")
            self.assertEqual(line, b"browser\n")

    def test_without_a_display_start_up_fails_with_101(self):
        result = subprocess.run([SHELL], env=self.environment(), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertTrue(result.stderr.startswith("Mirel Desktop failed to start: "), result.stderr)


if __name__ == "__main__":
    unittest.main()
