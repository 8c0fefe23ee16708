"""The desktop shell and what it stands on, through the real mirel-desktop under Xvfb with the
stand-in core as its parent: the shell ends with its parent and leaves the shortcut to the next
start, an endless answer line from the parent costs it no memory for good, and when the X server
ends the shell says why."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness
from harness import BIN_DIR, SOURCE_DIR, Xvfb, stat_fields, wait_until
from test_global_shortcut import Probe

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
CORE = os.path.join(SOURCE_DIR, "tests", "fixtures", "core", "desktop_parent.py")
TIMEOUT = 30
FLOOD = 100 << 20


def ended(pid):
    """True once `pid` has exited (gone, or a zombie not reaped yet)."""
    try:
        return stat_fields(pid)[0] in ("Z", "X")
    except OSError:
        return True


def anonymous_memory(pid):
    """The process's resident anonymous memory, in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no RssAnon in /proc/{pid}/status")


class FloodingParent(DesktopParent):
    """Answers the ticket request after flood_next is set with "err" and a text of FLOOD bytes
    before its line feed."""

    flood_next = False

    def _answer(self, line):
        if line == "ticket" and self.flood_next:
            self.flood_next = False
            return "err " + "x" * FLOOD
        return super()._answer(line)

    def record(self, kind, **fields):
        if len(fields.get("line", "")) > 80:
            fields["line"] = fields["line"][:80] + f"… ({len(fields['line'])} characters)"
        super().record(kind, **fields)


class ShellParentTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-parent-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__)
        self.env = harness.shell_env(self.xvfb, self.home)
        os.makedirs(self.env["MIREL_HOME"])

    def start_core(self, name):
        """The stand-in core as a process of its own, the shell's parent, logging its events."""
        log = os.path.join(self.home, name + ".log")
        core = subprocess.Popen([sys.executable, CORE, "--shell", SHELL, "--log", log], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(core.wait, 10)
        self.addCleanup(core.terminate)
        return core, log

    def logged(self, log, kind, **match):
        try:
            with open(log) as lines:
                events = [json.loads(line) for line in lines if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [e for e in events if e["kind"] == kind and all(e.get(k) == v for k, v in match.items())]

    def connected_shell(self, log):
        """Waits until the core's page in the shell has taken its token; the shell's pid."""
        wait_until(lambda: self.logged(log, "report", event="bootstrap", accepted=True), TIMEOUT,
                   "the core's page to get its token")
        return self.logged(log, "started")[0]["pid"]

    def bootstrapped(self, parent, count):
        report = parent.wait_for("report", TIMEOUT, count=count, event="bootstrap")[count - 1]
        self.assertTrue(report["accepted"], report)
        # Scripts go to the page that reported "loaded" last, and a reloaded page's bootstrap
        # report may arrive before its "loaded": until then a script could go to the page that
        # has gone.
        parent.wait_for("report", TIMEOUT, count=count, event="loaded")

    def test_the_shell_ends_with_its_parent_and_the_next_start_takes_the_shortcut(self):
        with open(os.path.join(self.env["MIREL_HOME"], "quick-search"), "w") as settings:
            settings.write("on Control+Alt+KeyJ\n")
        probe = Probe(self.xvfb)
        self.addCleanup(probe.close)

        first_core, first_log = self.start_core("first")
        first_shell = self.connected_shell(first_log)
        self.assertTrue(probe.command("register Control+Alt+KeyJ").startswith("refused "))
        first_core.kill()
        first_core.wait()
        wait_until(lambda: ended(first_shell), 1, "the shell to end within 1 s of its parent")
        # Its grab went with it, once the X server has seen the connection close.
        def grab_released():
            if probe.command("register Control+Alt+KeyJ") != "registered Control+Alt+KeyJ":
                return False
            self.assertEqual(probe.command("unregister Control+Alt+KeyJ"), "unregistered Control+Alt+KeyJ")
            return True
        wait_until(grab_released, 5, "the ended shell's grab to be released", interval=0.05)

        _, second_log = self.start_core("second")
        second_shell = self.connected_shell(second_log)
        self.assertNotEqual(second_shell, first_shell)
        self.assertTrue(probe.command("register Control+Alt+KeyJ").startswith("refused "),
                        "the new shell holds the shortcut")

    def test_an_endless_answer_line_leaves_no_memory_behind(self):
        parent = FloodingParent(SHELL, env=self.env, stderr=subprocess.DEVNULL).start()
        self.addCleanup(parent.stop)
        self.bootstrapped(parent, 1)
        # One reload first, so that what a reload itself costs is in the measure before.
        parent.run_in_page("location.reload();")
        self.bootstrapped(parent, 2)
        before = anonymous_memory(parent.process.pid)

        parent.flood_next = True
        parent.run_in_page("location.reload();")
        failed = parent.wait_for("report", TIMEOUT, event="bootstrap-failed")[0]
        self.assertEqual(failed["message"], "x" * 300)
        parent.wait_for("report", TIMEOUT, count=3, event="loaded")
        parent.run_in_page("location.reload();")
        self.bootstrapped(parent, 3)
        after = anonymous_memory(parent.process.pid)
        self.assertLess(after - before, 40 << 20,
                        f"the shell grew from {before >> 20} MiB to {after >> 20} MiB over a "
                        f"{FLOOD >> 20} MiB answer line")

    def test_the_end_of_the_x_server_is_said_on_standard_error(self):
        errors_path = os.path.join(self.home, "stderr")
        with open(errors_path, "wb") as errors:
            parent = DesktopParent(SHELL, env=self.env, stderr=errors).start()
        self.addCleanup(parent.stop)
        self.bootstrapped(parent, 1)
        self.xvfb.process.terminate()
        self.xvfb.process.wait()
        status = parent.process.wait(TIMEOUT)
        with open(errors_path) as errors:
            said = errors.read()
        self.assertEqual(status, 1, said)
        self.assertIn(f"lost the connection to the X display {self.xvfb.display}", said)


if __name__ == "__main__":
    unittest.main()
