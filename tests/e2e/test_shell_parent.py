"""The desktop shell and what it stands on, through the real mirel-desktop under Xvfb with the
stand-in core as its parent: the shell ends with its parent, also with one that ended before the
shell ran, and leaves the shortcut to the next start; it lives on with a parent that started it
through a process that has ended; an endless answer line from the parent costs it no memory for
good, and when the X server ends the shell says why."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import harness
from harness import BIN_DIR, SOURCE_DIR, Xvfb, process_tree, read_line, stat_fields, wait_until
from test_global_shortcut import Probe

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
CORE = os.path.join(SOURCE_DIR, "tests", "fixtures", "core", "desktop_parent.py")
VANISHING_PARENT = os.path.join(SOURCE_DIR, "tests", "fixtures", "core", "vanishing_parent.py")
# The process in between when a parent starts the shell through a double fork: it starts the
# shell on its own standard streams (the parent's pipes) and stays until it is killed.
IN_BETWEEN = [sys.executable, "-c",
              "import signal, subprocess, sys; subprocess.Popen(sys.argv[1:]); signal.pause()"]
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

    def quick_search_on(self):
        """Quick Search on with Control+Alt+KeyJ for every shell started from now; a probe that
        tries to take that shortcut itself."""
        with open(os.path.join(self.env["MIREL_HOME"], "quick-search"), "w") as settings:
            settings.write("on Control+Alt+KeyJ\n")
        probe = Probe(self.xvfb)
        self.addCleanup(probe.close)
        return probe

    def assert_a_new_start_takes_the_shortcut(self, probe, earlier_shell):
        _, log = self.start_core("next")
        shell = self.connected_shell(log)
        self.assertNotEqual(shell, earlier_shell)
        self.assertTrue(probe.command("register Control+Alt+KeyJ").startswith("refused "),
                        "the new shell holds the shortcut")

    def kill_if_left_running(self, shell):
        """Cleanup: a shell that should have ended, and what it started, are ended here."""
        if not ended(shell):
            for pid in process_tree(shell):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def test_the_shell_ends_with_its_parent_and_the_next_start_takes_the_shortcut(self):
        probe = self.quick_search_on()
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
        self.assert_a_new_start_takes_the_shortcut(probe, first_shell)

    def leave_before_the_shell_runs(self, hold, let_go):
        """A parent starts the shell, which is held back by `hold` (see vanishing_parent.py),
        and ends; only then does `let_go` let the shell go on. The shell must end, and leave
        the shortcut to a new start with a new parent."""
        probe = self.quick_search_on()
        parent = subprocess.Popen([sys.executable, VANISHING_PARENT, SHELL, *hold], env=self.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(parent.stdout.close)
        self.addCleanup(parent.stdin.close)
        shell = int(read_line(parent.stdout.fileno(), TIMEOUT))
        self.addCleanup(self.kill_if_left_running, shell)
        self.assertEqual(parent.wait(TIMEOUT), 0)
        let_go(parent)
        wait_until(lambda: ended(shell), 10, "the shell whose parent ended before it ran to end")
        self.assert_a_new_start_takes_the_shortcut(probe, shell)

    def test_a_parent_that_ends_right_after_starting_the_shell(self):
        self.leave_before_the_shell_runs(["before-exec"], lambda parent: parent.stdin.close())

    def test_a_parent_that_ends_while_the_shell_loads_its_libraries(self):
        fifo = os.path.join(self.home, "preload-gate")
        os.mkfifo(fifo)

        def let_go(_parent):
            def writer():
                try:
                    return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                except OSError:  # ENXIO: the loader has not opened it yet
                    return None
            gate = wait_until(writer, TIMEOUT, "the shell's loader to wait on the FIFO")
            # Gone before the loader reads its end: the web processes the shell starts, which
            # inherit LD_PRELOAD, find nothing to wait on.
            os.unlink(fifo)
            os.close(gate)

        self.leave_before_the_shell_runs(["loader", fifo], let_go)

    def test_the_shell_lives_as_long_as_the_holder_of_its_pipes_not_its_parent_process(self):
        parent = DesktopParent(SHELL, env=self.env, stderr=subprocess.DEVNULL, hold=(0,),
                               via=IN_BETWEEN).start()
        self.addCleanup(parent.stop)
        # The shell's first ticket request waits: the shell has run its first steps.
        parent.wait_for("held", TIMEOUT)
        in_between = parent.process.pid
        with open(f"/proc/{in_between}/task/{in_between}/children") as children:
            shell = int(children.read().split()[0])
        self.addCleanup(self.kill_if_left_running, shell)
        parent.process.kill()
        parent.process.wait()
        parent.release(0)
        self.bootstrapped(parent, 1)

        # The holder of the pipes closes the shell's input but still reads its output: it
        # lives, and so does the shell; a request now fails for want of an answer.
        parent.process.stdin.close()
        parent.run_in_page("location.reload();")
        failed = parent.wait_for("report", TIMEOUT, event="bootstrap-failed")[0]
        self.assertEqual(failed["message"], "Open Mirel from the Mirel app.")
        parent.wait_for("shell-closed", TIMEOUT)
        self.assertFalse(ended(shell))
        # Once it has closed its last end, the shell ends.
        parent.process.stdout.close()
        wait_until(lambda: ended(shell), 10,
                   "the shell to end once the other end of its last pipe has closed")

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
