"""Reopening: a second start of the shell on the same session bus hands its activation to
the running shell, which shows and focuses window "main" again; the second start exits."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import BIN_DIR, WindowManager, Xvfb, wait_until

SHELL = os.path.join(BIN_DIR, "mirel-desktop")


class ShellReopenTest(unittest.TestCase):
    def test_second_start_brings_main_back(self):
        home = tempfile.mkdtemp(prefix="mirel-reopen-")
        self.addCleanup(shutil.rmtree, home, True)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(bus.wait, 10)
        self.addCleanup(bus.send_signal, signal.SIGTERM)
        address = bus.stdout.readline().strip()
        bus.stdout.close()
        with Xvfb() as xvfb, WindowManager(xvfb):
            env = {k: v for k, v in os.environ.items() if k not in ("MIREL_DEV_BUILD",)}
            env.update(xvfb.env, DBUS_SESSION_BUS_ADDRESS=address, HOME=home, XDG_CACHE_HOME=f"{home}/cache",
                       XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=home)
            first = subprocess.Popen([SHELL], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            self.addCleanup(first.wait, 10)
            self.addCleanup(first.kill)
            self.addCleanup(first.stdin.close)
            x = {"DISPLAY": xvfb.display}

            def state():
                windows = subprocess.run(["xdotool", "search", "--name", "^Mirel$"], env=x,
                                         capture_output=True, text=True).stdout.split()
                if not windows:
                    return None
                prop = subprocess.run(["xprop", "-id", windows[-1], "WM_STATE"], env=x,
                                      capture_output=True, text=True).stdout
                return windows[-1], ("Iconic" if "Iconic" in prop else "Normal" if "Normal" in prop else None)

            wait_until(lambda: (state() or (None, None))[1] == "Normal", 30, "window main to be shown")
            window = state()[0]
            subprocess.run(["xdotool", "windowminimize", window], env=x, check=True)
            wait_until(lambda: state() == (window, "Iconic"), 10, "window main to be minimised")

            second = subprocess.run([SHELL], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            wait_until(lambda: state() == (window, "Normal"), 10, "window main to come back")
            wait_until(lambda: subprocess.run(["xdotool", "getactivewindow"], env=x, capture_output=True,
                                              text=True).stdout.strip() == window, 10, "window main to have the focus")
            self.assertIsNone(first.poll())


if __name__ == "__main__":
    unittest.main()
