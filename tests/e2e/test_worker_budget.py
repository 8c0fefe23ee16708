"""The worker role's CPU budget through the real launcher: a busy worker is stopped and
continued and stays near its share, run/cpu-state is written at once and replaced, forwarded
termination still ends the worker, a symbolic link or a FIFO in place of the temporary file is
replaced without being opened, and a worker whose CPU time cannot be read is stopped with its message.
A display that accepts connections and never answers (or stops mid-answer, or is a stopped Xvfb)
changes none of that: the worker keeps its share, is reaped as soon as it ends, and SIGTERM ends
the run."""

import json
import os
import re
import shutil
import signal
import socket
import threading
import time
import unittest
from contextlib import contextmanager

from bundle import Bundle
from harness import BIN_DIR, ThrowawayAccount, Xvfb, wait_until

BUSY_WORKER = os.path.join(BIN_DIR, "fixtures", "busy_worker")
UNREADABLE_LAUNCHER = os.path.join(BIN_DIR, "fixtures", "launcher_cpu_unreadable")
STATE_LINE = re.compile(r"budget=10 state=(active|battery) stopped_ms=(\d+)\n")
UNREADABLE = "Mirel: worker CPU time unreadable for 5 s: stopping the worker\n"


# The first 8 bytes of an accepted X connection setup that announces 100 more words, which
# never come.
HALF_A_SETUP = bytes([1, 0, 11, 0, 0, 0, 100, 0])


class SilentXServer:
    """Listens where the X server of a free display number would, on a Unix socket or on TCP
    (`display` names it), accepts every connection, sends `greeting` and then nothing more;
    requests stay unread."""

    def __init__(self, tcp, greeting=b""):
        self.greeting = greeting
        self.path = None
        for number in range(400 + os.getpid() % 300, 1000):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            try:
                if tcp:
                    self.listener = socket.create_server(("127.0.0.1", 6000 + number))
                    self.display = f"127.0.0.1:{number}"
                else:
                    self.listener = socket.socket(socket.AF_UNIX)
                    self.listener.bind(f"/tmp/.X11-unix/X{number}")
                    self.path = f"/tmp/.X11-unix/X{number}"
                    os.chmod(self.path, 0o777)  # the throwaway account connects to it
                    self.listener.listen()
                    self.display = f":{number}"
                break
            except OSError:
                continue
        self.connections = []
        self.done = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(0.05)
        while not self.done:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                continue
            connection.sendall(self.greeting)
            self.connections.append(connection)

    def close(self):
        self.done = True
        self.thread.join()
        for connection in self.connections:
            connection.close()
        self.listener.close()
        if self.path:
            os.unlink(self.path)


@contextmanager
def unanswering_display(kind):
    """DISPLAY for a server that never answers: "unix" or "tcp" (a silent listener), "mid-reply"
    (one that stops after the start of its answer) or "stopped" (an Xvfb stopped with SIGSTOP)."""
    if kind == "stopped":
        with Xvfb(320, 200) as xvfb:
            xvfb.process.send_signal(signal.SIGSTOP)
            try:
                yield xvfb.display
            finally:
                xvfb.process.send_signal(signal.SIGCONT)
        return
    server = SilentXServer(kind == "tcp", HALF_A_SETUP if kind == "mid-reply" else b"")
    try:
        yield server.display
    finally:
        server.close()


UNANSWERING = ("unix", "tcp", "mid-reply", "stopped")


def read(path):
    try:
        with open(path) as file:
            return file.read()
    except FileNotFoundError:
        return None


class WorkerBudgetTest(unittest.TestCase):
    # Every test has an account of its own: the install secret in its keychain trusts the
    # first bundle's launcher only, and some tests need a bundle with other programs.
    def setUp(self):
        self.account = ThrowawayAccount().__enter__()
        self.addCleanup(self.account.__exit__, None, None, None)
        # The launcher makes run/ but not the home folder itself.
        folder = self.account.home
        for part in ("Library", "Application Support", "Mirel"):
            folder = os.path.join(folder, part)
            os.makedirs(folder)
            os.chown(folder, self.account.uid, self.account.gid)
        self.run_dir = os.path.join(folder, "run")
        self.state = os.path.join(self.run_dir, "cpu-state")

    def bundle_with(self, launcher=None, runtime=None):
        bundle = Bundle()
        self.addCleanup(bundle.close)
        if launcher:
            shutil.copy2(launcher, bundle.launcher)
        if runtime:
            shutil.copy2(runtime, bundle.runtime)
        bundle.reseal()
        return bundle

    def assert_held_to_budget(self, launch):
        """The busy worker of `launch` got about its 10 % share of all processors."""
        with open(os.path.join(launch.tmpdir, "busy.json")) as file:
            used = json.load(file)
        share = used["cpu_ns"] / used["wall_ns"] / os.cpu_count()
        # Unthrottled near 1.0, budget 0.1; a wide band: bench/run-cpu-budget measures.
        self.assertGreater(share, 0.02)
        self.assertLess(share, 0.25)

    def test_busy_worker_is_held_near_its_budget(self):
        # At the highest priority the worker outruns everything else on a busy machine, so
        # only the launcher's stops can hold it to its share.
        launch = self.bundle_with(runtime=BUSY_WORKER).start(["worker", "4"], self.account, nice=-20)
        code, out, err = launch.finish(timeout=30)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assert_held_to_budget(launch)
        line = read(self.state)
        match = STATE_LINE.fullmatch(line or "")
        self.assertTrue(match, f"run/cpu-state: {line!r}")
        self.assertGreater(int(match.group(2)), 0, "the worker was never stopped")

    def test_state_file_at_once_replaced_and_termination_forwarded(self):
        launch = self.bundle_with().start(["worker", "wait"], self.account)
        try:
            first = wait_until(lambda: os.path.exists(self.state) and os.stat(self.state), 5,
                               "run/cpu-state to appear")
            first_line = read(self.state)
            wait_until(lambda: os.path.exists(self.state) and os.stat(self.state).st_ino != first.st_ino,
                       5, "run/cpu-state to be replaced")
            launch.wait_record()
        finally:
            launch.process.send_signal(signal.SIGTERM)
        code, out, err = launch.finish()
        self.assertEqual((code, out, err), (143, "", ""))
        self.assertEqual(launch.record()["signals"][-2:], ["SIGCONT", "SIGTERM"])
        self.assertRegex(first_line, STATE_LINE)
        self.assertRegex(read(self.state), STATE_LINE, "the last line stays")
        status = os.stat(self.state)
        self.assertEqual((status.st_mode & 0o777, status.st_uid), (0o600, self.account.uid))
        self.assertFalse(os.path.exists(self.state + ".tmp"))

    def test_worker_that_exits_at_once(self):
        code, out, err = self.bundle_with().start(["worker", "exit", "3"], self.account).finish()
        self.assertEqual((code, out, err), (3, "", ""))

    def test_symbolic_link_at_the_temporary_file_is_not_followed(self):
        os.makedirs(self.run_dir)
        os.chown(self.run_dir, self.account.uid, self.account.gid)
        target = os.path.join(self.account.home, "target")
        os.symlink(target, self.state + ".tmp")
        launch = self.bundle_with().start(["worker", "wait"], self.account)
        launch.wait_record()
        wait_until(lambda: os.path.exists(self.state), 5, "run/cpu-state to be written")
        launch.process.send_signal(signal.SIGTERM)
        self.assertEqual(launch.finish()[0], 143)
        self.assertFalse(os.path.lexists(target))
        self.assertFalse(os.path.lexists(self.state + ".tmp"), "the link was replaced")
        self.assertRegex(read(self.state), STATE_LINE)

    def test_fifo_at_the_temporary_file_stalls_nothing(self):
        os.makedirs(self.run_dir)
        os.chown(self.run_dir, self.account.uid, self.account.gid)
        os.mkfifo(self.state + ".tmp", 0o600)
        os.chown(self.state + ".tmp", self.account.uid, self.account.gid)
        launch = self.bundle_with(runtime=BUSY_WORKER).start(["worker", "4"], self.account)
        code, out, err = launch.finish(timeout=30)
        self.assertEqual((code, out, err), (0, "", ""), "the launcher ends when the worker does")
        self.assert_held_to_budget(launch)
        self.assertFalse(os.path.lexists(self.state + ".tmp"))

    def test_display_that_never_answers_holds_up_nothing(self):
        bundle = self.bundle_with(runtime=BUSY_WORKER)
        for kind in UNANSWERING:
            with self.subTest(kind), unanswering_display(kind) as display:
                # Longer than a stuck connection is kept, so a retry happens too.
                launch = bundle.start(["worker", "7"], self.account, env={"DISPLAY": display})
                code, out, err = launch.finish(timeout=30)
                ended = time.time()
                self.assertEqual((code, out, err), (0, "", ""))
                self.assert_held_to_budget(launch)
                worker_ended = os.stat(os.path.join(launch.tmpdir, "busy.json")).st_mtime
                self.assertLess(ended - worker_ended, 3, "the worker was not reaped at once")
                self.assertRegex(read(self.state), STATE_LINE)

    def test_display_that_never_answers_lets_termination_end_the_run(self):
        bundle = self.bundle_with()
        for kind in UNANSWERING:
            with self.subTest(kind), unanswering_display(kind) as display:
                launch = bundle.start(["worker", "wait"], self.account, env={"DISPLAY": display})
                launch.wait_record()
                time.sleep(1.5)  # well into the ticks, each of which may ask for the idle time
                launch.process.send_signal(signal.SIGTERM)
                self.assertEqual(launch.finish(timeout=5), (143, "", ""))

    def test_unreadable_cpu_time_stops_the_worker(self):
        launch = self.bundle_with(launcher=UNREADABLE_LAUNCHER).start(["worker", "wait"], self.account)
        code, out, err = launch.finish(timeout=30)
        self.assertEqual((code, out, err), (143, "", UNREADABLE))
        self.assertEqual(launch.record()["signals"][-2:], ["SIGCONT", "SIGTERM"])


if __name__ == "__main__":
    unittest.main()
