"""list-version beside forget-secret and first starts, through the real launcher as a throwaway
account: whatever another launcher changes in the meantime, each verdict is about one state of
the keychain, never a mix of an old secret and a new record.

The launcher is stopped on purpose (SIGSTOP, injected by strace) as it opens the keychain file,
at each such open in turn; while it stands still, forget-secret removes the secret and a start
makes a new one. forget-secret runs in a mount namespace of its own where a program that
confirms stands in for the dialog (the dialog itself is tested in test_forget_secret_dialog)."""

import os
import re
import signal
import subprocess
import tempfile
import unittest

from bundle import BundleTestCase
from harness import process_tree, wait_until

STRACE = "/usr/bin/strace"
DIALOG = "/usr/bin/zenity"
REMOVED = "Mirel: install secret removed from the Keychain\n"
KEYCHAIN_OPEN = re.compile(r'^openat\(.*[/"]login\.keychain-db"')


def read_text(path):
    with open(path) as file:
        return file.read()


class ListVersionInterleavedTest(BundleTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.confirm = os.path.join(cls.bundle.root, "confirm")
        with open(cls.confirm, "w") as file:
            file.write("#!/bin/sh\nexit 0\n")
        os.chmod(cls.confirm, 0o755)

    def setUp(self):
        self.assertEqual(self.start("web"), (0, "", ""))

    def start(self, *args):
        return self.bundle.start(list(args), self.account).finish(timeout=60)

    def forget_secret(self):
        """forget-secret as the account, its dialog confirmed."""
        script = 'mount --bind "$0" "$1" && exec setpriv --reuid="$2" --regid="$3" --clear-groups "$4" forget-secret'
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, self.confirm,
                                 DIALOG, str(self.account.uid), str(self.account.gid), self.bundle.launcher],
                                env={"TMPDIR": self.bundle.tmpdir(self.account)}, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
        return result.returncode, result.stdout, result.stderr

    def traced(self, args, trace, stop_at=None):
        """The launcher as the account under strace, which records its openat calls in `trace`
        and, with `stop_at`, stops it with SIGSTOP at its openat number `stop_at`."""
        command = [STRACE, "-qq", "-o", trace, "-u", self.account.name, "-e", "trace=openat"]
        if stop_at:
            command += ["-e", f"inject=openat:signal=SIGSTOP:when={stop_at}"]
        return subprocess.Popen([*command, self.bundle.launcher, *args], env={"TMPDIR": self.bundle.tmpdir(self.account)},
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def keychain_opens(self, args):
        """The numbers (from 1) of the openat calls with which a run of `args` opens the keychain
        file."""
        with tempfile.NamedTemporaryFile("r", prefix="mirel-trace-") as trace:
            process = self.traced(args, trace.name)
            out, err = process.communicate(timeout=60)
            self.assertEqual((process.returncode, err), (0, ""), args)
            calls = [line for line in trace if line.startswith("openat(")]
        opens = [number for number, call in enumerate(calls, 1) if KEYCHAIN_OPEN.match(call)]
        self.assertTrue(opens, "the run opens the keychain file")
        return opens

    def run_interleaved(self, args, stop_at):
        """Runs `args` stopped at its openat number `stop_at`; meanwhile forget-secret and a
        start make a new secret. Answers the run's exit status, output and errors."""
        with tempfile.NamedTemporaryFile("r", prefix="mirel-trace-") as trace:
            process = self.traced(args, trace.name, stop_at)
            try:
                wait_until(lambda: "--- stopped by SIGSTOP ---" in read_text(trace.name), 30,
                           f"the launcher to stop at its openat number {stop_at}")
                self.assertEqual(self.forget_secret(), (0, REMOVED, ""))
                self.assertEqual(self.start("web"), (0, "", ""))
                launcher = [pid for pid in process_tree(process.pid) if pid != process.pid]
                self.assertEqual(len(launcher), 1, "strace runs the launcher as its one child")
                os.kill(launcher[0], signal.SIGCONT)
                out, err = process.communicate(timeout=60)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.communicate()
        return process.returncode, out, err

    def test_list_version_judges_one_state_of_the_keychain(self):
        for args in (["list-version", "get"], ["list-version", "raise", "100"]):
            for stop_at in self.keychain_opens(args):
                with self.subTest(args=args, stopped_at_openat=stop_at):
                    wanted = 100 + stop_at
                    if args[1] == "raise":
                        args = ["list-version", "raise", str(wanted)]
                    code, out, err = self.run_interleaved(args, stop_at)
                    self.assertEqual((code, err), (0, ""))
                    if args[1] == "raise":
                        self.assertEqual(out, f"{wanted}\n")
                        self.assertEqual(self.start("list-version", "get"), (0, f"{wanted}\n", ""))
                    else:
                        self.assertEqual(out, "0\n")


if __name__ == "__main__":
    unittest.main()
