"""After the hand-over, the running launcher's memory holds no form of the install secret or of
the mcp token: not the raw bytes, not their hexadecimal text in either case.

The launcher runs as a throwaway account and waits for its child (the recorder, told to wait);
the test reads the launcher's writable mappings through /proc/PID/mem. The child's own copy
of what it read from descriptor 3 is not the launcher's, so only the launcher's pid is read."""

import hashlib
import hmac
import os
import re
import resource
import sqlite3
import unittest
import uuid

from bundle import BundleTestCase

# The label the launcher derives the mcp token with; the recorder's digest of what descriptor
# 3 held confirms it below, so the scan looks for the token the child really got.
MCP_TOKEN_LABEL = b"mirel mcp token v1"
MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \S+\s*(.*)$")


def writable_memory(pid):
    """(name, bytes) for every writable mapping of `pid` that can be read."""
    regions = []
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for line in maps:
            start, end, perms, name = MAPPING.match(line).groups()
            if "w" not in perms:
                continue
            mem.seek(int(start, 16))
            try:
                regions.append((name or "anonymous", mem.read(int(end, 16) - int(start, 16))))
            except OSError:
                continue
    return regions


def forms(value):
    """Each form of `value`, and each half of it: a half is as much a leak as the whole."""
    whole = {"raw": value, "hex": value.hex().encode(), "HEX": value.hex().upper().encode()}
    found = {}
    for name, text in whole.items():
        half = len(text) // 2
        found.update({name: text, name + " first half": text[:half], name + " second half": text[half:]})
    return found


class SecretMemoryTest(BundleTestCase):
    def keychain_secret(self):
        path = os.path.join(self.account.home, "Library", "Keychains", "login.keychain-db")
        with sqlite3.connect(path) as db:
            [(secret,)] = db.execute("SELECT data FROM items WHERE service LIKE '% install secret'")
        return secret

    def test_no_form_of_the_secret_or_token_stays_in_the_launcher(self):
        # A raw role first, so the secret exists for mcp; every role then runs on that secret.
        roles = [["web"], ["viewer", "x"], ["worker"], ["open"], ["mcp"]]
        # A small stack (ulimit -s 64) has less of itself to wipe, and no more.
        marker = uuid.uuid4().hex
        for role, stack in [(role, stack) for stack in (None, 64 << 10) for role in roles]:
            with self.subTest(role=role[0], stack=stack):
                env = {"LC_SCAN_MARKER": marker, "LC_RECORDER_COMMAND": "wait"}
                limits = {resource.RLIMIT_STACK: stack} if stack else None
                launch = self.bundle.start(role, self.account, env, limits=limits)
                self.addCleanup(lambda p=launch.process: p.poll() is None and p.kill())
                record = launch.wait_record()
                secret = self.keychain_secret()
                token = hmac.new(secret, MCP_TOKEN_LABEL, hashlib.sha256).digest()
                handed = token if role[0] == "mcp" else secret
                self.assertEqual(record["fd3"]["sha256"], hashlib.sha256(handed.hex().encode()).hexdigest(),
                                 "the child got the text the scan looks for")

                regions = writable_memory(launch.process.pid)
                launch.process.terminate()
                code, out, err = launch.finish()
                self.assertEqual((code, out, err), (143, "", ""), "the child ended on the forwarded SIGTERM")

                memory = b"".join(data for _, data in regions)
                self.assertIn(marker.encode(), memory, "the scan reads the launcher's own memory")
                self.assertTrue(any(name == "[heap]" and data for name, data in regions), "the heap was read")
                found = [(what, form, name)
                         for what, value in (("secret", secret), ("token", token))
                         for form, needle in forms(value).items()
                         for name, data in regions if needle in data]
                self.assertEqual(found, [], "forms of the secret or token in the launcher's memory")


if __name__ == "__main__":
    unittest.main()
