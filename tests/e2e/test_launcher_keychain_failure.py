"""What the launcher does when the keychain fails it: role open goes on without its secret
and tells the child why; every other secret role stops with 75.

The account's login keychain is made unusable (a folder where the keychain file belongs), so
every keychain call fails with an error."""

import os
import re
import unittest

from bundle import BundleTestCase

FAILED = re.compile(r"\AMirel: cannot use the install secret in the Keychain \(error, OSStatus -?\d+\)\n\Z")


class KeychainFailureTest(BundleTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = os.path.join(cls.account.home, "Library", "Keychains", "login.keychain-db")
        os.makedirs(folder)
        for path in (folder, os.path.dirname(folder), os.path.dirname(os.path.dirname(folder))):
            os.chown(path, cls.account.uid, cls.account.gid)

    def test_open_starts_without_its_secret(self):
        launch = self.bundle.start(["open", "exit", "4"], self.account, {"LC_ALL": "C"})
        code, out, err = launch.finish()
        self.assertEqual((code, out), (4, ""))
        self.assertRegex(err, FAILED)
        record = launch.record()
        self.assertEqual(record["env"], ["PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + self.account.home,
                                         "MIREL_CHANNEL=beta", "MIREL_KEYCHAIN_STATUS=error",
                                         "TMPDIR=" + launch.tmpdir, "LC_ALL=C"])
        self.assertEqual((record["fds"], record["fd3"]), ([0, 1, 2], None))

    def test_other_secret_roles_stop(self):
        for args in (["web"], ["viewer", "x"], ["worker"], ["mcp"]):
            with self.subTest(args=args):
                launch = self.bundle.start(args, self.account)
                code, out, err = launch.finish()
                self.assertEqual((code, out), (75, ""))
                self.assertRegex(err, FAILED)
                self.assertIsNone(launch.record())


if __name__ == "__main__":
    unittest.main()
