"""What the launcher does when the keychain fails it: role open goes on without its secret
and tells the child why; every other secret role stops with 75.

The keychain here is the one the build links; while it cannot hand out a secret at all,
every secret role meets KC_ERROR with no failing call (OSStatus 0)."""

import unittest

from bundle import BundleTestCase

FAILED = "Mirel: cannot use the install secret in the Keychain (error, OSStatus 0)\n"


class KeychainFailureTest(BundleTestCase):
    def test_open_starts_without_its_secret(self):
        launch = self.bundle.start(["open", "exit", "4"], self.account, {"LC_ALL": "C"})
        code, out, err = launch.finish()
        self.assertEqual((code, out, err), (4, "", FAILED))
        record = launch.record()
        self.assertEqual(record["env"][:5], ["PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + self.account.home,
                                             "MIREL_CHANNEL=beta", "MIREL_KEYCHAIN_STATUS=error",
                                             "TMPDIR=" + launch.tmpdir])
        self.assertNotIn("MIREL_SECRET_FD=3", record["env"])
        self.assertEqual((record["fds"], record["fd3"]), ([0, 1, 2], None))

    def test_other_secret_roles_stop(self):
        for args in (["web"], ["viewer", "x"], ["worker"], ["mcp"]):
            with self.subTest(args=args):
                launch = self.bundle.start(args, self.account)
                self.assertEqual(launch.finish(), (75, "", FAILED))
                self.assertIsNone(launch.record())


if __name__ == "__main__":
    unittest.main()
