"""The install secret, the mcp token and the list version through the real launcher, run as a
throwaway account whose keychain file lies in its temporary home."""

import hashlib
import hmac
import os
import sqlite3
import stat
import subprocess
import unittest

from bundle import Bundle
from harness import ThrowawayAccount

MISSING = "Mirel: open Mirel first: it hasn't been set up for this account yet\n"
DENIED = "Mirel: cannot use the install secret in the Keychain (denied, OSStatus -25293)\n"
CHANGED = "Mirel: list-version: Keychain changed (OSStatus 0)\n"
USAGE = "Mirel: list-version get | raise N\n"
SECRET = " install secret"
LIST_VERSION = " install list version"


def hmac_sha256(key, message):
    return hmac.new(key, message, hashlib.sha256).digest()


def mcp_token_text(secret):
    """What role mcp must read: the token a core holding the secret can recompute."""
    return hmac_sha256(secret, b"mirel mcp token v1").hex()


def version_record(secret, n):
    """The list-version record for n: a core holding the secret can recompute and check it."""
    key = hmac_sha256(secret, b"mirel list-version v1")
    return f"{n}:".encode() + hmac_sha256(key, str(n).encode()).hex().encode()


class KeychainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bundle = Bundle()
        cls.addClassCleanup(cls.bundle.close)

    def setUp(self):
        self.account = ThrowawayAccount().__enter__()
        self.addCleanup(self.account.__exit__, None, None, None)
        self.keychain = os.path.join(self.account.home, "Library", "Keychains", "login.keychain-db")
        self.outputs = []

    def run_launcher(self, args, env=None, umask=-1):
        launch = self.bundle.start(args, self.account, env, umask=umask)
        code, out, err = launch.finish()
        self.outputs.append((out, err, launch.record()))
        return launch, code, out, err

    def items(self, suffix):
        """The data of every item whose service ends with `suffix`."""
        with sqlite3.connect(self.keychain) as db:
            return [row[0] for row in db.execute("SELECT data FROM items WHERE service LIKE ?",
                                                 ("%" + suffix,))]

    def set_record(self, data):
        db = sqlite3.connect(self.keychain)
        with db:
            db.execute("UPDATE items SET data = ? WHERE service LIKE ?", (data, "%" + LIST_VERSION))
        db.close()

    def fd3_digest(self, launch):
        record = launch.record()
        self.assertIsNotNone(record)
        self.assertIsNotNone(record["fd3"])
        self.assertTrue(record["fd3"]["hex64"], "descriptor 3 held 64 lowercase hex characters")
        return record["fd3"]["sha256"]

    def assert_secret_kept_to_the_keychain(self):
        """Neither the secret nor its text appears anywhere the launcher or its child wrote."""
        secret = self.items(SECRET)[0]
        forms = [secret, secret.hex().encode()]
        for out, err, record in self.outputs:
            seen = (out + err + repr(record)).encode()
            for form in forms:
                self.assertNotIn(form, seen)
        folders = [self.account.home] + self.bundle._tmpdirs
        for folder in folders:
            for parent, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(parent, name)
                    if path == self.keychain:
                        continue
                    with open(path, "rb") as file:
                        content = file.read()
                    for form in forms:
                        self.assertNotIn(form, content, path)

    def test_secret_roles_share_one_secret_and_mcp_gets_a_token(self):
        launch, code, out, err = self.run_launcher(["open"])
        self.assertEqual((code, out, err), (0, "", ""))
        env = launch.record()["env"]
        self.assertEqual(env[2:4], ["MIREL_CHANNEL=beta", "MIREL_SECRET_FD=3"])
        self.assertEqual(launch.record()["fds"], [0, 1, 2, 3])
        digest = self.fd3_digest(launch)

        self.assertEqual(stat.S_IMODE(os.stat(self.keychain).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.keychain)).st_mode), 0o700)
        self.assertEqual(os.stat(self.keychain).st_uid, self.account.uid)
        [secret] = self.items(SECRET)
        self.assertEqual(len(secret), 32)
        self.assertEqual(hashlib.sha256(secret.hex().encode()).hexdigest(), digest)
        self.assertEqual(self.items(LIST_VERSION), [version_record(secret, 0)])

        for args in (["web"], ["viewer", "x"], ["open"]):
            launch, code, _, _ = self.run_launcher(args)
            self.assertEqual(code, 0)
            self.assertEqual(self.fd3_digest(launch), digest, args)

        tokens = set()
        for _ in range(2):
            launch, code, out, err = self.run_launcher(["mcp"])
            self.assertEqual((code, out, err), (0, "", ""))
            tokens.add(self.fd3_digest(launch))
        self.assertEqual(tokens, {hashlib.sha256(mcp_token_text(secret).encode()).hexdigest()},
                         "mcp reads the token derived from the secret, the same on every start")
        self.assertEqual((len(self.items(SECRET)), len(self.items(LIST_VERSION))), (1, 1))
        self.assert_secret_kept_to_the_keychain()

    def test_mcp_creates_nothing_on_a_fresh_account(self):
        launch, code, out, err = self.run_launcher(["mcp"])
        self.assertEqual((code, out, err), (75, "", MISSING))
        self.assertIsNone(launch.record())
        self.assertEqual((self.items(SECRET), self.items(LIST_VERSION)), ([], []))

    def test_open_goes_on_without_an_unreadable_keychain(self):
        self.assertEqual(self.run_launcher(["web"])[1], 0)
        os.chmod(self.keychain, 0)
        launch, code, out, err = self.run_launcher(["open", "exit", "4"])
        self.assertEqual((code, out, err), (4, "", DENIED))
        record = launch.record()
        self.assertEqual(record["env"][2:4], ["MIREL_CHANNEL=beta", "MIREL_KEYCHAIN_STATUS=denied"])
        self.assertNotIn("MIREL_SECRET_FD=3", record["env"])
        self.assertEqual((record["fds"], record["fd3"]), ([0, 1, 2], None))
        for args in (["web"], ["mcp"]):
            launch, code, out, err = self.run_launcher(args)
            self.assertEqual((code, out, err), (75, "", DENIED))
            self.assertIsNone(launch.record())
        os.chmod(self.keychain, 0o600)

    def test_a_keychain_others_could_read_is_made_private(self):
        launch, code, _, _ = self.run_launcher(["web"])
        self.assertEqual(code, 0)
        digest = self.fd3_digest(launch)
        folder = os.path.dirname(self.keychain)
        journal = self.keychain + "-journal"
        for folder_mode, file_mode in ((0o755, 0o644), (0o770, 0o660), (0o777, 0o666)):
            with self.subTest(folder=oct(folder_mode), file=oct(file_mode)):
                os.chmod(folder, folder_mode)
                os.chmod(self.keychain, file_mode)
                with open(journal, "w"):
                    pass
                os.chown(journal, self.account.uid, self.account.gid)
                os.chmod(journal, file_mode)
                launch, code, out, err = self.run_launcher(["web"])
                self.assertEqual((code, out, err), (0, "", ""))
                self.assertEqual(self.fd3_digest(launch), digest)
                for path, mode in ((folder, 0o700), (self.keychain, 0o600), (journal, 0o600)):
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)
                os.remove(journal)

    def test_a_keychain_of_another_account_is_refused(self):
        self.assertEqual(self.run_launcher(["web"])[1], 0)
        folder = os.path.dirname(self.keychain)
        for owned_by_root in (self.keychain, folder):
            with self.subTest(owned_by_root=owned_by_root):
                os.chown(owned_by_root, 0, 0)
                os.chmod(owned_by_root, 0o777 if owned_by_root == folder else 0o666)
                with open(self.keychain, "rb") as file:
                    before = file.read()
                for args in (["web"], ["mcp"]):
                    launch, code, out, err = self.run_launcher(args)
                    self.assertEqual((code, out, err), (75, "", DENIED), args)
                    self.assertIsNone(launch.record())
                launch, code, out, err = self.run_launcher(["open", "exit", "4"])
                self.assertEqual((code, out, err), (4, "", DENIED))
                self.assertEqual((launch.record()["fds"], launch.record()["fd3"]), ([0, 1, 2], None))
                self.assertEqual(self.run_launcher(["list-version", "get"])[1:],
                                 (75, "", "Mirel: list-version: Keychain denied (OSStatus -25293)\n"))
                with open(self.keychain, "rb") as file:
                    self.assertEqual(file.read(), before, "nothing was written")
                os.chown(owned_by_root, self.account.uid, self.account.gid)
                os.chmod(owned_by_root, 0o700 if owned_by_root == folder else 0o600)

    def test_racing_launchers_create_one_secret(self):
        launches = [self.bundle.start(["web"], self.account) for _ in range(16)]
        digests = set()
        for launch in launches:
            code, out, err = launch.finish(timeout=60)
            self.assertEqual((code, out, err), (0, "", ""))
            digests.add(self.fd3_digest(launch))
        self.assertEqual(len(digests), 1, "every child read the same secret")
        self.assertEqual(len(self.items(SECRET)), 1)
        [record] = self.items(LIST_VERSION)
        self.assertEqual((record[:2], len(record)), (b"0:", 66))

    def test_list_version(self):
        steps = [
            (["get"], 0, "0\n", ""),
            (["raise", "5"], 0, "5\n", ""),
            (["raise", "3"], 0, "5\n", ""),
            (["raise", "-1"], 0, "5\n", ""),
            (["raise", "word"], 0, "5\n", ""),
            (["get", "more"], 0, "5\n", ""),
            (["raise"], 64, "", USAGE),
            ([], 64, "", USAGE),
            (["other"], 64, "", USAGE),
            (["raise", "1000000000000000000"], 64, "", USAGE),
        ]
        for args, *expected in steps:
            with self.subTest(args=args):
                self.assertEqual(tuple(self.run_launcher(["list-version", *args])[1:]), tuple(expected))
        [record] = self.items(LIST_VERSION)
        self.assertEqual(record, version_record(self.items(SECRET)[0], 5))
        for altered in (b"6" + record[1:], b"05" + record[1:], record + b"0", record[:-1]):
            with self.subTest(altered=altered):
                self.set_record(altered)
                self.assertEqual(self.run_launcher(["list-version", "get"])[1:], (75, "", CHANGED))
        self.set_record(record)
        self.assertEqual(self.run_launcher(["list-version", "get"])[1:], (0, "5\n", ""))
        self.assert_secret_kept_to_the_keychain()

    def test_list_version_on_a_fresh_account_creates_and_raises(self):
        self.assertEqual(self.run_launcher(["list-version", "raise", "5"])[1:], (0, "5\n", ""))
        self.assertEqual(len(self.items(SECRET)), 1)
        launch, code, _, _ = self.run_launcher(["web"])
        self.assertEqual(code, 0)
        self.assertEqual(self.run_launcher(["list-version", "get"])[1:], (0, "5\n", ""))

    def test_concurrent_raises_keep_the_largest_version(self):
        self.assertEqual(self.run_launcher(["list-version", "get"])[1:], (0, "0\n", ""))
        wanted = range(1, 25)
        launches = [self.bundle.start(["list-version", "raise", str(n)], self.account) for n in wanted]
        printed = []
        for n, launch in zip(wanted, launches):
            code, out, err = launch.finish(timeout=60)
            self.assertEqual((code, err), (0, ""), n)
            printed.append(int(out))
            self.assertGreaterEqual(printed[-1], n, "a raise never reports less than it asked for")
        stored_by_their_raise = {n for n, p in zip(wanted, printed) if p == n}
        self.assertLessEqual(set(printed), stored_by_their_raise, "every version printed was stored by its raise")
        self.assertIn(24, stored_by_their_raise)
        [record] = self.items(LIST_VERSION)
        self.assertEqual(record[:3], b"24:", "the largest raise is the one stored")
        self.assertEqual(self.run_launcher(["list-version", "get"])[1:], (0, "24\n", ""))

    def test_a_first_start_under_a_closed_umask_leaves_a_usable_keychain(self):
        launch, code, out, err = self.run_launcher(["web"], umask=0o777)
        self.assertEqual((code, out, err), (0, "", ""))
        digest = self.fd3_digest(launch)
        library = os.path.join(self.account.home, "Library")
        for path, mode in ((library, 0o700), (os.path.dirname(self.keychain), 0o700), (self.keychain, 0o600)):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)

        launch, code, out, err = self.run_launcher(["web"])
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertEqual(self.fd3_digest(launch), digest, "a later start reads the same secret")
        self.assertEqual(self.run_launcher(["list-version", "raise", "3"], umask=0o777)[1:], (0, "3\n", ""))
        self.assertEqual(self.run_launcher(["list-version", "get"])[1:], (0, "3\n", ""))
        leftovers = [name for name in os.listdir(os.path.dirname(self.keychain)) if name != "login.keychain-db"]
        self.assertEqual(leftovers, [], "no side file of the store is left behind")

    def test_items_are_named_for_the_bundle_and_the_account(self):
        with Bundle() as bundle:
            plist = os.path.join(bundle.contents, "Info.plist")
            with open(plist) as file:
                text = file.read()
            with open(plist, "w") as file:
                file.write(text.replace("<string>com.mirel.Mirel</string>", "<string>org.example.Other</string>"))
            bundle.reseal()
            self.assertEqual(bundle.start(["web"], self.account).finish()[0], 0)
            launcher = os.path.realpath(bundle.launcher)
        with sqlite3.connect(self.keychain) as db:
            rows = db.execute("SELECT class, service, account, label, access_descriptor FROM items"
                              " ORDER BY id").fetchall()
            trusted = db.execute("SELECT authorization, any_application, identity FROM acl"
                                 " JOIN acl_application ON acl_application.acl = acl.id").fetchall()
        self.assertEqual(trusted, [("decrypt", 0, launcher)] * 2)
        self.assertEqual(rows, [
            ("genp", name, self.account.default_home, name, name)
            for name in ("org.example.Other install secret", "org.example.Other install list version")])


if __name__ == "__main__":
    unittest.main()
