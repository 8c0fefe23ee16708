"""An account's first start, through the real launcher: the install secret and its list-version
record are made together or not at all, whatever interrupts the start and however many
launchers race to make them."""

import os
import re
import resource
import shutil
import subprocess
import tempfile
import time
import unittest

from bundle import Bundle
from harness import ThrowawayAccount

STRACE = "/usr/bin/strace"
MISSING = "Mirel: open Mirel first: it hasn't been set up for this account yet\n"
NO_MEMORY = "Mirel: cannot use the install secret in the Keychain (error, OSStatus -108)\n"
SETTLE_SECONDS = 2  # a sealed file changed more recently than this is hashed on every start
SYSCALL = re.compile(r"^[a-z_0-9]+\(")


class FirstStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bundle = Bundle()
        cls.addClassCleanup(cls.bundle.close)
        cls.account = ThrowawayAccount().__enter__()
        cls.addClassCleanup(cls.account.__exit__, None, None, None)
        cls.keychains = os.path.join(cls.account.home, "Library", "Keychains")

    def setUp(self):
        self.forget_keychain()

    def forget_keychain(self):
        shutil.rmtree(self.keychains, ignore_errors=True)

    def traced_start(self, args, interrupt_at=None, trace="/dev/null"):
        """Runs the launcher as the account under strace; with `interrupt_at`, SIGINT arrives
        as it enters its system call number `interrupt_at` (counted from its exec)."""
        command = [STRACE, "-o", trace, "-u", self.account.name]
        if interrupt_at:
            command += ["-e", f"inject=all:signal=SIGINT:when={interrupt_at}"]
        return subprocess.run([*command, self.bundle.launcher, *args], env={"TMPDIR": self.bundle.tmpdir(self.account)},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)

    def list_version(self, *args):
        return self.bundle.start(["list-version", *args], self.account).finish(timeout=60)

    def first_start_window(self, args):
        """The system calls of a first start from the keychain's first mention to the spawn (or
        the exit, for a verb)."""
        with tempfile.NamedTemporaryFile("r", prefix="mirel-trace-") as trace:
            self.assertEqual(self.traced_start(args, trace=trace.name).returncode, 0)
            calls = [line for line in trace if SYSCALL.match(line)]
        first = next(i for i, call in enumerate(calls) if "Keychains" in call)
        end = next(i for i, call in enumerate(calls) if call.startswith(("clone", "vfork", "exit_group")))
        self.assertLess(first, end)
        return range(first + 1, end + 2)  # strace counts from 1

    def test_an_interrupt_at_any_step_leaves_both_items_or_neither(self):
        for args in (["web"], ["list-version", "get"]):
            window = self.first_start_window(args)
            for step in window:
                with self.subTest(args=args, interrupted_at=step):
                    self.forget_keychain()
                    self.traced_start(args, interrupt_at=step)
                    self.assertEqual(self.list_version("get"), (0, "0\n", ""))

    def test_a_record_that_cannot_be_computed_leaves_no_secret(self):
        # Once the seal record vouches for the bundle, the keychain's digest is the first to need
        # libcrypto, which a small address space cannot map.
        self.account.make_default_home()
        newest = max(os.lstat(os.path.join(parent, name)).st_ctime
                     for parent, _, names in os.walk(self.bundle.contents) for name in names)
        time.sleep(max(0.0, newest + SETTLE_SECONDS + 0.1 - time.time()))
        self.assertEqual(self.bundle.start(["cli"], self.account).finish(), (0, "", ""))
        for limit in (6 << 20, 8 << 20):
            with self.subTest(address_space=limit):
                self.forget_keychain()
                launch = self.bundle.start(["web"], self.account, limits={resource.RLIMIT_AS: limit})
                self.assertEqual(launch.finish(), (75, "", NO_MEMORY))
                self.assertEqual(self.list_version("get"), (0, "0\n", ""))

    def test_racing_first_starts_never_see_a_changed_keychain(self):
        roles = [["web"], ["worker"], ["mcp"], ["list-version", "get"], ["list-version", "raise", "3"]]
        for attempt in range(3):
            self.forget_keychain()
            runs = [roles[i % len(roles)] for i in range(32)]
            launches = [self.bundle.start(args, self.account) for args in runs]
            for args, launch in zip(runs, launches):
                with self.subTest(attempt=attempt, args=args):
                    code, out, err = launch.finish(timeout=60)
                    if args == ["mcp"] and code == 75:
                        self.assertEqual(err, MISSING, "mcp may only find the secret not made yet")
                    else:
                        self.assertEqual((code, err), (0, ""))
                    if args[0] == "list-version":
                        self.assertIn(out, ("0\n", "3\n"))
            self.assertEqual(self.list_version("get"), (0, "3\n", ""))


if __name__ == "__main__":
    unittest.main()
