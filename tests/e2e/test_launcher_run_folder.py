"""The run/ folder under the Mirel home, through the real launcher as a throwaway account: the
seal's record and the worker's run/cpu-state are kept there with the modes they need whatever
the umask of a start; a folder of the account's own that was left unusable is made usable
again; one that is not the account's own folder is named on standard error and never used."""

import os
import shutil
import signal
import stat
import time
import unittest

from bundle import BundleTestCase
from harness import wait_until

SETTLE_SECONDS = 2  # a sealed file changed more recently than this is not recorded
CANNOT_KEEP = "Mirel: cannot keep records in {} ({})\n"


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class RunFolderTest(BundleTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        time.sleep(SETTLE_SECONDS + 1.1)  # so that a start may record every sealed file

    def setUp(self):
        self.home = self.account.make_default_home()
        self.run_folder = os.path.join(self.home, "run")
        self.record = self.bundle.seal_record(self.home)
        self.state = os.path.join(self.run_folder, "cpu-state")
        self.addCleanup(self.remove_run_folder)

    def remove_run_folder(self):
        if os.path.islink(self.run_folder) or os.path.isfile(self.run_folder):
            os.remove(self.run_folder)
        shutil.rmtree(self.run_folder, ignore_errors=True)

    def start(self, args, umask=0o022):
        return self.bundle.start(args, self.account, umask=umask)

    def run_worker_until_state_written(self):
        launch = self.start(["worker", "wait"])
        try:
            launch.wait_record()
            wait_until(lambda: os.path.exists(self.state), 5, "run/cpu-state to be written")
        finally:
            launch.process.send_signal(signal.SIGTERM)
        self.assertEqual(launch.finish(), (143, "", ""))

    def record_state(self):
        st = os.stat(self.record)
        return st.st_ino, st.st_mtime_ns

    def test_an_odd_start_leaves_no_later_start_without_its_record_or_state(self):
        def start_under_closed_umask():
            self.assertEqual(self.start(["cli"], umask=0o777).finish(), (0, "", ""))

        def leave_mode_000():
            os.mkdir(self.run_folder)
            os.chown(self.run_folder, self.account.uid, self.account.gid)
            os.chmod(self.run_folder, 0)

        for what, earlier in (("a start under umask 0777", start_under_closed_umask),
                              ("a folder left mode 000", leave_mode_000)):
            with self.subTest(earlier=what):
                self.remove_run_folder()
                earlier()
                self.assertEqual(self.start(["cli"]).finish(), (0, "", ""))
                self.assertEqual(mode(self.run_folder), 0o700)
                self.assertTrue(os.path.exists(self.record), "the record is kept")
                self.assertEqual(mode(self.record), 0o600)
                before = self.record_state()
                self.assertEqual(self.start(["cli"]).finish(), (0, "", ""))
                self.assertEqual(self.record_state(), before, "nothing was hashed again")
                self.run_worker_until_state_written()
                self.assertEqual((mode(self.state), os.stat(self.state).st_uid), (0o600, self.account.uid))

    def test_what_is_not_a_folder_of_the_accounts_own_is_named_and_left_alone(self):
        elsewhere = os.path.join(self.account.home, "elsewhere")
        os.mkdir(elsewhere)
        os.chown(elsewhere, self.account.uid, self.account.gid)
        self.addCleanup(shutil.rmtree, elsewhere, True)

        def owned_by_root():
            os.mkdir(self.run_folder)
            os.chmod(self.run_folder, 0o777)  # writable, and still not the account's

        def link_to_a_folder():
            os.symlink(elsewhere, self.run_folder)

        def file():
            with open(self.run_folder, "w"):
                pass

        for what, make, reason in (("owned by root", owned_by_root, "Operation not permitted"),
                                   ("a link to a folder", link_to_a_folder, "Not a directory"),
                                   ("a file", file, "Not a directory")):
            with self.subTest(run=what):
                self.remove_run_folder()
                make()
                launch = self.start(["cli"])
                self.assertEqual(launch.finish(), (0, "", CANNOT_KEEP.format(self.run_folder, reason)))
                self.assertIsNotNone(launch.record(), "the role started")
                self.assertFalse(os.path.lexists(self.record), "no record was written there")
                self.assertEqual(os.listdir(elsewhere), [])


if __name__ == "__main__":
    unittest.main()
