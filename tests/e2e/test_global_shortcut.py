"""The global shortcut service under a real X server: grabs driven by xdotool, conflicts
between two clients, and the release of a grab."""

import os
import queue
import subprocess
import threading
import unittest

import harness

PROBE = os.path.join(harness.BIN_DIR, "fixtures", "shortcut_probe")


class Probe:
    """One shortcut_probe process; its output lines arrive on a queue."""

    def __init__(self, xvfb):
        env = dict(os.environ, **xvfb.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.process = subprocess.Popen([PROBE], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout=10):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the probe printed nothing within {timeout} s") from None

    def expect(self, line):
        got = self.next_line()
        if got != line:
            raise AssertionError(f"expected {line!r} from the probe, got {got!r}")

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.next_line()

    def events_until_barrier(self):
        """Every event line printed so far: a command's answer marks the end."""
        answer = self.command("unregister Ctrl+Alt+Shift+Digit9")
        events = []
        line = answer
        while line != "not unregistered Ctrl+Alt+Shift+Digit9":
            events.append(line)
            line = self.next_line()
        return events

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class GlobalShortcutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One X server for the class: grabs end with the client that made them.
        cls.xvfb = harness.Xvfb().__enter__()
        cls.addClassCleanup(cls.xvfb.__exit__, None, None, None)

    def probe(self):
        probe = Probe(self.xvfb)
        self.addCleanup(probe.close)
        return probe

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=dict(os.environ, **self.xvfb.env), check=True,
                       timeout=10)

    def test_a_press_gives_one_pressed_and_one_released_event(self):
        probe = self.probe()
        self.assertEqual(probe.command("register Shift+Super+Space"), "registered Shift+Super+Space")
        self.xdotool("key", "shift+super+space")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])
        # Other modifiers, or the key alone, are not the shortcut.
        self.xdotool("key", "super+space", "shift+space", "ctrl+shift+super+space")
        self.assertEqual(probe.events_until_barrier(), [])
        # Num Lock and Caps Lock do not disable it.
        self.xdotool("key", "Num_Lock", "Caps_Lock", "shift+super+space")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])

    def test_holding_the_keys_gives_one_press_and_one_release(self):
        probe = self.probe()
        self.assertEqual(probe.command("register Ctrl+Alt+KeyK"), "registered Ctrl+Alt+KeyK")
        self.xdotool("keydown", "ctrl+alt+k", "sleep", "1.2", "keyup", "ctrl+alt+k")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Control+Alt+KeyK", "released Control+Alt+KeyK"])
        # Another key pressed while the shortcut is held does not cut the hold short.
        self.xdotool("keydown", "ctrl+alt+k", "sleep", "0.8", "key", "x", "sleep", "0.5",
                     "keyup", "ctrl+alt+k")
        self.assertEqual(probe.events_until_barrier(),
                         ["pressed Control+Alt+KeyK", "released Control+Alt+KeyK"])

    def test_a_combination_another_client_holds_is_refused_until_it_lets_go(self):
        first, second = self.probe(), self.probe()
        self.assertEqual(first.command("register Shift+Super+Space"), "registered Shift+Super+Space")
        answer = second.command("register Shift+Super+Space")
        self.assertTrue(answer.startswith("refused Shift+Super+Space: "), answer)
        # The refusal left no grab behind in the second client.
        self.assertEqual(second.command("unregister Shift+Super+Space"),
                         "not unregistered Shift+Super+Space")
        self.assertEqual(second.command("register Control+Alt+F5"), "registered Control+Alt+F5")
        self.xdotool("key", "shift+super+space")
        self.assertEqual(first.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])
        self.assertEqual(second.events_until_barrier(), [])

        self.assertEqual(first.command("unregister Shift+Super+Space"), "unregistered Shift+Super+Space")
        self.assertEqual(second.command("register cmd+shift+space"), "registered cmd+shift+space")
        self.xdotool("key", "shift+super+space")
        self.assertEqual(second.events_until_barrier(),
                         ["pressed Shift+Super+Space", "released Shift+Super+Space"])
        self.assertEqual(first.events_until_barrier(), [])


if __name__ == "__main__":
    unittest.main()
