"""The launcher started from odd inherited process state, through the real binary: closed
standard descriptors, SIGCHLD ignored, a small RLIMIT_FSIZE, too few descriptors, too little
address space or a small stack. Every role starts, or the launcher says what it lacked; it never dies of a
signal of its own and never leaves a half-written file."""

import os
import re
import resource
import signal
import sqlite3
import time
import unittest

from bundle import Bundle, BundleTestCase
from harness import ThrowawayAccount

SECRET_ROLES = ("web", "viewer", "worker", "open", "mcp")
SETTLE_SECONDS = 2  # a sealed file changed more recently than this is not recorded
OUT_OF_STACK = "Mirel: out of stack space (the stack size limit, ulimit -s, is too small)\n"
KEYCHAIN_ERROR = re.compile(r"\AMirel: cannot use the install secret in the Keychain \(error, OSStatus -?\d+\)\n\Z")


def keychain_items(account):
    """How many items of each kind the account's keychain holds: (secrets, records)."""
    path = os.path.join(account.home, "Library", "Keychains", "login.keychain-db")
    if not os.path.exists(path):
        return 0, 0
    with sqlite3.connect(path) as db:
        if not db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'items'").fetchone()[0]:
            return 0, 0
        return tuple(db.execute("SELECT count(*) FROM items WHERE service LIKE ?", ("%" + suffix,)).fetchone()[0]
                     for suffix in (" install secret", " install list version"))


class StandardDescriptorsTest(BundleTestCase):
    def test_every_role_starts_with_closed_standard_descriptors(self):
        for closed in ((0,), (1,), (2,), (0, 1, 2)):
            for role in ("cli", *SECRET_ROLES):
                with self.subTest(closed=closed, role=role):
                    launch = self.bundle.start([role], self.account, closed=closed)
                    code, out, err = launch.finish()
                    self.assertEqual(code, 0, err)
                    record = launch.record()
                    takes_secret = role != "cli"
                    self.assertEqual(record["fds"], [0, 1, 2, 3] if takes_secret else [0, 1, 2])
                    for fd in closed:
                        self.assertEqual(record["fd_targets"][fd], "/dev/null", f"descriptor {fd}")
                    if takes_secret:
                        self.assertTrue(record["fd3"]["hex64"])
                        self.assertTrue(record["fd_targets"][3].startswith("pipe:"))


class SignalsTest(BundleTestCase):
    def test_ignored_sigchld_still_gives_the_childs_status(self):
        for role in ("cli", "web", "worker"):
            with self.subTest(role=role):
                launch = self.bundle.start([role, "exit", "7"], self.account, ignored=(signal.SIGCHLD,))
                self.assertEqual(launch.finish(), (7, "", ""))
                self.assertEqual(launch.record()["ignored"], [], "the child starts with no signal ignored")

    def test_an_ignored_sigxfsz_stays_ignored_for_the_child(self):
        launch = self.bundle.start(["cli"], self.account, ignored=(signal.SIGXFSZ,))
        self.assertEqual(launch.finish(), (0, "", ""))
        self.assertEqual(launch.record()["ignored"], ["SIGXFSZ"])


class FileSizeLimitTest(unittest.TestCase):
    """Below RLIMIT_FSIZE the launcher's own writes fail as errors: the keychain's as its error
    status, the seal record's as a record not written."""

    def setUp(self):
        self.account = ThrowawayAccount().__enter__()
        self.addCleanup(self.account.__exit__, None, None, None)

    def test_the_first_keychain_write(self):
        with Bundle() as bundle:
            for limit in (0, 4096, 12288):
                with self.subTest(limit=limit):
                    launch = bundle.start(["web"], self.account, limits={resource.RLIMIT_FSIZE: limit})
                    code, out, err = launch.finish()
                    self.assertEqual((code, out), (75, ""), "the launcher must not die of SIGXFSZ")
                    self.assertRegex(err, KEYCHAIN_ERROR)
                    self.assertEqual(keychain_items(self.account), (0, 0), "nothing half made")
                    self.assertEqual(os.listdir(os.path.join(self.account.home, "Library", "Keychains")),
                                     ["login.keychain-db"], "no side file of the store is left")
            self.assertEqual(bundle.start(["list-version", "get"], self.account).finish(), (0, "0\n", ""))

    def test_the_seal_record(self):
        home = self.account.make_default_home()
        with Bundle() as bundle:
            # Enough sealed files that the record outgrows the limit while the child's own
            # record still fits below it.
            for n in range(60):
                with open(os.path.join(bundle.app, f"module{n}.py"), "w") as file:
                    file.write(f"# module {n}\n")
            bundle.reseal()
            for folder, _, _ in os.walk(bundle.root):
                os.chmod(folder, 0o755)
            time.sleep(SETTLE_SECONDS + 1.1)
            for _ in range(2):
                launch = bundle.start(["cli", "exit", "5"], self.account, limits={resource.RLIMIT_FSIZE: 4096})
                self.assertEqual(launch.finish(), (5, "", ""))
                self.assertIsNotNone(launch.record(), "the role started")
                self.assertEqual(os.listdir(os.path.join(home, "run")), [], "no record, and no temporary file")
            self.assertEqual(bundle.start(["cli"], self.account).finish(), (0, "", ""))
            self.assertEqual(os.listdir(os.path.join(home, "run")), [os.path.basename(bundle.seal_record(home))])


class ShortageTest(BundleTestCase):
    """Too few descriptors or too little address space: the launcher says which, and never
    calls the bundle damaged or the keychain denied for it."""

    def test_the_message_names_the_shortage(self):
        rows = [(resource.RLIMIT_NOFILE, 4, "Too many open files", "-42"),
                (resource.RLIMIT_NOFILE, 5, "Too many open files", "-42"),
                (resource.RLIMIT_AS, 4 << 20, "Cannot allocate memory", "-108"),
                (resource.RLIMIT_AS, 6 << 20, "Cannot allocate memory", "-108")]
        self.assertEqual(self.bundle.start(["web"], self.account).finish()[0], 0)
        for which, value, reason, status in rows:
            for args in (["cli"], ["web"], ["list-version", "get"]):
                with self.subTest(limit=(which, value), args=args):
                    code, out, err = self.bundle.start(args, self.account, limits={which: value}).finish()
                    self.assertNotIn("damaged", err)
                    self.assertNotIn("denied", err)
                    if args[0] == "list-version":
                        self.assertIn(code, (0, 75))
                        if code == 75:
                            self.assertEqual(err, f"Mirel: list-version: Keychain error (OSStatus {status})\n")
                    else:
                        self.assertEqual(code, 70)
                        self.assertRegex(err, rf"\AMirel: cannot check the application bundle at "
                                              rf"{re.escape(self.bundle.contents)} \([^:]+: {reason}\)\n\Z")


class StackLimitTest(unittest.TestCase):
    """A stack of 64 KiB (ulimit -s 64, where sh and ls run) is enough for every role, from the
    account's first start on; one too small for a role ends the launcher with a message."""

    def setUp(self):
        self.account = ThrowawayAccount().__enter__()
        self.addCleanup(self.account.__exit__, None, None, None)
        self.home = self.account.make_default_home()

    def test_every_role_starts_under_a_64_kib_stack(self):
        with Bundle() as bundle:
            time.sleep(SETTLE_SECONDS + 1.1)  # the first start hashes and records every file
            for args in (["cli"], ["cli"], ["web"], ["viewer"], ["worker", "exit", "0"], ["open"], ["mcp"]):
                with self.subTest(args=args):
                    launch = bundle.start(args, self.account, limits={resource.RLIMIT_STACK: 64 << 10})
                    self.assertEqual(launch.finish(), (0, "", ""))
                    self.assertIsNotNone(launch.record(), "the role started")
            self.assertTrue(os.path.exists(bundle.seal_record(self.home)), "the first start kept its record")

    def test_a_stack_too_small_for_the_role_is_named(self):
        with Bundle() as bundle:
            for role in ("cli", "web"):
                with self.subTest(role=role):
                    launch = bundle.start([role], self.account, limits={resource.RLIMIT_STACK: 16 << 10})
                    self.assertEqual(launch.finish(), (71, "", OUT_OF_STACK))
                    self.assertIsNone(launch.record(), "nothing started")


if __name__ == "__main__":
    unittest.main()
