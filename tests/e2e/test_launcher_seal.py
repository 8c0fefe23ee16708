"""The bundle's seal through the real launcher: only regular files are read (a FIFO or a link
to an endless device in place of the seal, a sealed file or Info.plist never makes it wait),
and the per-user record of what matched spares re-hashing without letting a change through."""

import os
import shutil
import stat
import subprocess
import threading
import time
import unittest

from bundle import SEAL_SCRIPT, Bundle
from harness import ThrowawayAccount

DAMAGED = "Mirel: the application bundle at {} is damaged ({})\n"
SETTLE_SECONDS = 2  # a sealed file changed more recently than this is hashed again


def make_fifo(path):
    os.mkfifo(path, 0o644)


def link_to_dev_zero(path):
    os.symlink("/dev/zero", path)


class FifoFeeder:
    """Feeds every reader of a FIFO: the first gets `first`, every later one `later`."""

    def __init__(self, path, first, later):
        self.path, self.first, self.later = path, first, later
        self.readers = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._feed, daemon=True)
        self._thread.start()

    def _feed(self):
        while not self._stop.is_set():
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # ENXIO: nobody reads yet
                time.sleep(0.005)
                continue
            try:
                os.write(fd, self.first if self.readers == 0 else self.later)
            except OSError:
                pass
            finally:
                self.readers += 1
                os.close(fd)

    def stop(self):
        self._stop.set()
        self._thread.join(5)


class SealedBundleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.account = ThrowawayAccount().__enter__()
        cls.addClassCleanup(cls.account.__exit__, None, None, None)

    def new_bundle(self):
        bundle = Bundle()
        self.addCleanup(bundle.close)
        return bundle

    def run_launcher(self, bundle, args=("cli",), timeout=20):
        launch = bundle.start(list(args), self.account)
        code, out, err = launch.finish(timeout)
        return code, err, launch.record()

    def assert_damaged(self, bundle, reason):
        code, err, record = self.run_launcher(bundle, timeout=10)
        self.assertEqual((code, err), (70, DAMAGED.format(bundle.contents, reason)))
        self.assertIsNone(record, "the runtime must not start")


class OnlyRegularFilesTest(SealedBundleTest):
    def test_seal_or_sealed_file_that_is_not_a_regular_file(self):
        rows = [("seal", make_fifo, "seal is not a regular file"),
                ("seal", link_to_dev_zero, "seal is not a regular file"),
                ("script", make_fifo, "Resources/app/cli.py is not a regular file"),
                ("script", link_to_dev_zero, "Resources/app/cli.py is not a regular file")]
        for which, replace, reason in rows:
            with self.subTest(which=which, replacement=replace.__name__):
                bundle = self.new_bundle()
                path = bundle.seal if which == "seal" else os.path.join(bundle.app, "cli.py")
                os.remove(path)
                replace(path)
                self.assert_damaged(bundle, reason)

    def test_fifo_fed_the_sealed_bytes_is_refused(self):
        # Read once, the FIFO gives the sealed bytes; the runtime would read the others.
        bundle = self.new_bundle()
        script = os.path.join(bundle.app, "cli.py")
        with open(script, "rb") as file:
            sealed = file.read()
        os.remove(script)
        make_fifo(script)
        feeder = FifoFeeder(script, sealed, b"raise SystemExit('not the sealed script')\n")
        self.addCleanup(feeder.stop)
        self.assert_damaged(bundle, "Resources/app/cli.py is not a regular file")

    def test_info_plist_that_is_not_a_regular_file_counts_as_missing(self):
        # Info.plist is left out of the seal here, so only the keychain's reading of it sees it.
        bundle = self.new_bundle()
        plist = os.path.join(bundle.contents, "Info.plist")
        os.remove(plist)
        bundle.reseal()
        for replace in (None, make_fifo, link_to_dev_zero):
            with self.subTest(replacement=replace and replace.__name__):
                if os.path.lexists(plist):
                    os.remove(plist)
                if replace:
                    replace(plist)
                code, err, record = self.run_launcher(bundle, ["open"], timeout=15)
                self.assertEqual((code, err), (0, ""))
                self.assertIsNotNone(record["fd3"], "the secret reached the child")


    def test_sealing_refuses_a_link_to_what_is_not_a_regular_file(self):
        bundle = self.new_bundle()
        link = os.path.join(bundle.app, "zero.py")
        link_to_dev_zero(link)
        result = subprocess.run(["bash", SEAL_SCRIPT, bundle.contents], capture_output=True, text=True, timeout=20)
        self.assertEqual((result.returncode, result.stderr),
                         (65, "seal-bundle: cannot seal what is not a regular file: Resources/app/zero.py\n"))


class SealRecordTest(SealedBundleTest):
    """The record lives in the account's Mirel home folder, which these accounts have."""

    def setUp(self):
        self.home = self.account.make_default_home()
        self.run_folder = os.path.join(self.home, "run")
        self.addCleanup(shutil.rmtree, self.run_folder, True)

    def settled_bundle(self):
        """A new bundle whose files all changed long enough ago to be recorded; its record
        becomes self.record."""
        bundle = self.new_bundle()
        newest = max(os.lstat(os.path.join(parent, name)).st_ctime
                     for parent, _, names in os.walk(bundle.contents) for name in names)
        time.sleep(max(0.0, newest + SETTLE_SECONDS + 0.1 - time.time()))
        self.record = bundle.seal_record(self.home)
        return bundle

    def assert_starts(self, bundle):
        code, err, record = self.run_launcher(bundle)
        self.assertEqual((code, err), (0, ""))
        self.assertIsNotNone(record)

    def record_state(self):
        st = os.stat(self.record)
        return st.st_ino, st.st_mtime_ns, st.st_size

    def run_folder_state(self):
        return {name: (st.st_ino, st.st_mtime_ns)
                for name in os.listdir(self.run_folder) for st in [os.stat(os.path.join(self.run_folder, name))]}

    def test_a_start_records_what_matched_and_the_next_one_trusts_it(self):
        bundle = self.settled_bundle()
        self.assert_starts(bundle)
        st = os.lstat(self.record)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (self.account.uid, 0o600))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.record)).st_mode), 0o700)
        before = self.record_state()
        self.assert_starts(bundle)
        self.assertEqual(self.record_state(), before, "nothing was hashed, so nothing was rewritten")

    def test_a_file_changed_after_a_recorded_start_is_refused(self):
        bundle = self.settled_bundle()
        self.assert_starts(bundle)
        self.assertTrue(os.path.exists(self.record))
        for name in ("cli.py", "web.py"):
            with self.subTest(changed=name):
                # Same size and the old modification time: only the change time tells.
                path = os.path.join(bundle.app, name)
                st = os.stat(path)
                with open(path, "r+b") as file:
                    file.write(b"X")
                os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
                self.assert_damaged(bundle, f"Resources/app/{name} does not match the seal")
                bundle.reseal()
                self.assert_starts(bundle)

    def test_a_damaged_or_foreign_record_only_costs_a_full_check(self):
        bundle = self.settled_bundle()
        self.assert_starts(bundle)
        with open(self.record, "rb") as file:
            genuine = file.read()

        def write(data, owner=None):
            os.remove(self.record)
            with open(self.record, "wb") as file:
                file.write(data)
            os.chown(self.record, owner if owner is not None else self.account.uid, self.account.gid)
            os.chmod(self.record, 0o600)

        rows = [("garbage", lambda: write(os.urandom(len(genuine)))),
                ("truncated", lambda: write(genuine[:len(genuine) // 2])),
                ("empty", lambda: write(b"")),
                ("owned by root", lambda: write(genuine, owner=0)),
                ("a FIFO", lambda: (os.remove(self.record), make_fifo(self.record))),
                ("a link to /dev/zero", lambda: (os.remove(self.record), link_to_dev_zero(self.record)))]
        for what, damage in rows:
            with self.subTest(record=what):
                damage()
                self.assert_starts(bundle)

    def test_bundles_started_in_turn_each_keep_their_record(self):
        first = self.settled_bundle()
        second = self.settled_bundle()
        for bundle in (first, second):
            self.assert_starts(bundle)
        self.assertEqual(len(os.listdir(self.run_folder)), 2)
        before = self.run_folder_state()
        for bundle in (first, second, first, second):
            self.assert_starts(bundle)
        self.assertEqual(self.run_folder_state(), before, "no start hashed and recorded again")

    def test_concurrent_starts_leave_one_whole_record(self):
        bundle = self.settled_bundle()
        launches = [bundle.start(["cli"], self.account) for _ in range(6)]
        for launch in launches:
            self.assertEqual(launch.finish()[:3:2], (0, ""))
        self.assertEqual(os.listdir(self.run_folder), [os.path.basename(self.record)])
        before = self.record_state()
        self.assert_starts(bundle)
        self.assertEqual(self.record_state(), before, "the record left behind vouches for every file")


if __name__ == "__main__":
    unittest.main()
