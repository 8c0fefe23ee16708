"""forget-secret's confirmation through the real dialog on an X server of the test's own,
answered with key presses: the default button keeps the secret, choosing Remove removes it."""

import os
import sqlite3
import subprocess
import unittest

from bundle import Bundle
from harness import ThrowawayAccount, Xvfb, wait_until

REMOVED = "Mirel: install secret removed from the Keychain\n"


class ForgetSecretDialogTest(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__, None, None, None)
        self.account = ThrowawayAccount().__enter__()
        self.addCleanup(self.account.__exit__, None, None, None)
        self.bundle = Bundle()
        self.addCleanup(self.bundle.close)
        self.env = dict(os.environ, DISPLAY=self.xvfb.display)
        self.assertEqual(self.bundle.start(["web"], self.account).finish()[0], 0)

    def item_count(self):
        keychain = os.path.join(self.account.home, "Library", "Keychains", "login.keychain-db")
        with sqlite3.connect(keychain) as db:
            return db.execute("SELECT count(*) FROM items").fetchone()[0]

    def answer_dialog(self, *keys):
        """Starts forget-secret, waits for its dialog, types `keys` into it; the outcome."""
        launch = self.bundle.start(["forget-secret"], self.account, {"DISPLAY": self.xvfb.display})
        window = wait_until(lambda: launch.process.poll() is None and subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Mirel$"], env=self.env,
            capture_output=True, text=True).stdout.split(), 20, "the dialog window")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=self.env, check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--window", window, *keys], env=self.env, check=True, timeout=10)
        return launch.finish(timeout=20)

    def test_the_default_button_keeps_the_secret(self):
        self.assertEqual(self.answer_dialog("Return"), (1, "", ""))
        self.assertEqual(self.item_count(), 2)

    def test_remove_deletes_both_items(self):
        self.assertEqual(self.answer_dialog("Tab", "Return"), (0, REMOVED, ""))
        self.assertEqual(self.item_count(), 0)


if __name__ == "__main__":
    unittest.main()
