"""The launcher's main road through the real binary: argument lists, the child's environment
and descriptors, exit statuses, forwarded signals, and every refusal it can be driven to."""

import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import unittest

from bundle import Bundle, BundleTestCase
from harness import BIN_DIR, ThrowawayAccount, stat_fields

UNKNOWN = "Mirel: unknown role '{}' (open, web, viewer, worker, cli, mcp, forget-secret)\n"
NO_ARGUMENTS = "Mirel: '{}' takes no arguments\n"
HOME_REFUSED = "Mirel: MIREL_HOME can only be ~/Library/Application Support/Mirel in this build of Mirel\n"
OUTSIDE_BUNDLE = ("Mirel: {} lies outside an application bundle; the launcher runs only from a sealed bundle's "
                  "Contents/MacOS folder\n")
FIXED_PATH = "PATH=/usr/bin:/bin:/usr/sbin:/sbin"


class NoEntryAccount:
    """A user id without a password entry, shaped like a ThrowawayAccount for Bundle.start."""

    def __init__(self):
        self.uid = next(uid for uid in range(61000, 65000) if not _has_entry(uid))
        self.gid = self.uid

    def demote(self):
        uid = self.uid

        def become():
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
        return become


def _has_entry(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


class LauncherTest(BundleTestCase):
    def run_launcher(self, args, env=None, bundle=None, account=None, pass_fds=()):
        launch = (bundle or self.bundle).start(args, account or self.account, env, pass_fds)
        code, out, err = launch.finish()
        return code, out, err, launch.record()

    def open_stray_descriptors(self):
        """Inheritable descriptors for the launcher, 3 among them; closed after the test."""
        extra = [os.open(os.devnull, os.O_RDONLY) for _ in range(3)]
        if 3 not in extra:
            extra.append(os.dup2(extra[0], 3))
        self.addCleanup(lambda: [os.close(fd) for fd in extra])
        return extra

    def script(self, name):
        return os.path.join(self.bundle.app, name)

    def assert_refused(self, args, code, message, env=None, bundle=None, account=None):
        got_code, out, err, record = self.run_launcher(args, env, bundle, account)
        self.assertEqual((got_code, out, err), (code, "", message))
        self.assertIsNone(record, "the runtime must not start")

    def test_argument_lists(self):
        rows = [
            ([], "cli.py", ["open"]),
            (["-psn_0_12345"], "cli.py", ["open"]),
            (["-psn_0_12345", "exit", "0"], "cli.py", ["open", "exit", "0"]),
            (["open", "-psn_x"], "cli.py", ["open", "-psn_x"]),
            (["cli", "--version", "two words"], "cli.py", ["--version", "two words"]),
            (["cli"], "cli.py", []),
            (["worker", "job"], "cli.py", ["video", "worker", "job"]),
            (["web"], "web.py", []),
            (["viewer", "a", "b"], "scripts/local_viewer.py", ["a", "b"]),
            (["mcp"], "cli.py", ["mcp"]),
        ]
        for args, script, after_script in rows:
            with self.subTest(args=args):
                code, _, _, record = self.run_launcher(args)
                self.assertEqual(code, 0)
                self.assertEqual(record["argv"],
                                 [self.bundle.runtime, "-E", "-s", "-B", self.script(script), *after_script])

    def test_secret_arrives_on_descriptor_3_alone(self):
        extra = self.open_stray_descriptors()
        for role in ("open", "web", "viewer", "worker", "mcp"):
            with self.subTest(role=role):
                code, _, _, record = self.run_launcher([role], pass_fds=extra)
                self.assertEqual(code, 0)
                self.assertEqual(record["fds"], [0, 1, 2, 3])
                self.assertTrue(record["fd3"]["hex64"])
                self.assertEqual(record["env"][2:4], ["MIREL_CHANNEL=beta", "MIREL_SECRET_FD=3"])

    def test_refused_roles_and_arguments(self):
        rows = [
            (["Open"], UNKNOWN.format("Open")),
            (["CLI", "x"], UNKNOWN.format("CLI")),
            ([""], UNKNOWN.format("")),
            (["launch"], UNKNOWN.format("launch")),
            (["mcp", "x"], NO_ARGUMENTS.format("mcp")),
            (["mcp", ""], NO_ARGUMENTS.format("mcp")),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                self.assert_refused(args, 64, message)

    def test_child_environment_is_built_afresh(self):
        home = self.account.default_home
        env = {
            "PATH": "/opt/evil/bin", "HOME": "/elsewhere", "LC_ALL": "C", "LANGUAGE": "fr",
            "USER": "someone", "USERNAME": "someone", "FOO": "1", "LOGNAME": "someone",
            "LANG": "C.UTF-8", "LANGX": "1", "USERS": "1", "__CF_USER_TEXT_ENCODING": "0x1F5:0:0",
            "MIREL_HOME": home + "//", "LC_CTYPE": "C.UTF-8", "PYTHONPATH": "/tmp",
            "MIREL_SECRET_FD": "3", "MIREL_CHANNEL": "stable",
            # What makes a loader or an interpreter run code of the caller's choosing.
            "LD_PRELOAD": "", "LD_LIBRARY_PATH": "/nonexistent", "LD_AUDIT": "", "LD_BIND_NOW": "1",
            "DYLD_INSERT_LIBRARIES": "/tmp/x.dylib", "DYLD_LIBRARY_PATH": "/tmp",
            "PYTHONHOME": "/tmp", "PYTHONSTARTUP": "/tmp/x.py", "PYTHONINSPECT": "1",
        }
        launch = self.bundle.start(["cli"], self.account, env)
        code, _, _ = launch.finish()
        self.assertEqual(code, 0)
        self.assertEqual(launch.record()["env"], [
            FIXED_PATH, "HOME=" + self.account.home, "MIREL_CHANNEL=beta",
            "TMPDIR=" + launch.tmpdir, "LC_ALL=C", "USER=someone", "LOGNAME=someone", "LANG=C.UTF-8",
            "__CF_USER_TEXT_ENCODING=0x1F5:0:0", "MIREL_HOME=" + home + "//", "LC_CTYPE=C.UTF-8",
        ])

    def test_mirel_home_rule(self):
        home = self.account.default_home
        link = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, link)
        os.symlink(home, os.path.join(link, "Mirel"))
        self.addCleanup(os.remove, os.path.join(link, "Mirel"))
        for value in (home, home + "/", home + "///", ""):
            with self.subTest(accepted=value):
                code, _, _, record = self.run_launcher(["cli"], {"MIREL_HOME": value})
                self.assertEqual(code, 0)
                self.assertIn("MIREL_HOME=" + value, record["env"])
        refused = ["/", "//", home + "/.", home + "x", home.upper(), os.path.join(link, "Mirel"),
                   home.replace("/Library/", "//Library/"), os.path.relpath(home, "/"),
                   os.path.dirname(home)]
        for value in refused:
            with self.subTest(refused=value):
                self.assert_refused(["cli"], 78, HOME_REFUSED, {"MIREL_HOME": value})
        with self.subTest("the rule binds the verbs too"):
            self.assert_refused(["list-version", "get"], 78, HOME_REFUSED, {"MIREL_HOME": "/"})

    def test_only_standard_descriptors_reach_the_child(self):
        extra = self.open_stray_descriptors()
        code, _, _, record = self.run_launcher(["cli"], pass_fds=extra)
        self.assertEqual(code, 0)
        self.assertEqual(record["fds"], [0, 1, 2])
        self.assertIsNone(record["fd3"])
        self.assertNotIn("MIREL_SECRET_FD=3", record["env"])

    def test_exit_status_is_the_childs(self):
        rows = [(["exit", "0"], 0), (["exit", "3"], 3), (["exit", "255"], 255),
                (["kill-self", "15"], 143), (["kill-self", "2"], 130), (["kill-self", "1"], 129),
                (["kill-self", "9"], 137)]
        for args, status in rows:
            with self.subTest(args=args):
                code, out, err, _ = self.run_launcher(["cli", *args])
                self.assertEqual((code, out, err), (status, "", ""))

    def test_signals_are_forwarded_after_sigcont(self):
        rows = [(signal.SIGTERM, ["wait"], 143), (signal.SIGINT, ["wait"], 130),
                (signal.SIGHUP, ["wait"], 129), (signal.SIGTERM, ["wait-exit", "7"], 7)]
        for number, args, status in rows:
            with self.subTest(signal=number.name, args=args):
                launch = self.bundle.start(["cli", *args], self.account)
                launch.wait_record()
                launch.process.send_signal(number)
                code, out, err = launch.finish()
                self.assertEqual((code, out, err), (status, "", ""))
                # Both arrive; when they are pending together the kernel delivers the
                # lower-numbered one first, so their order here says nothing about the sending.
                self.assertEqual(sorted(launch.record()["signals"]), sorted(["SIGCONT", number.name]))

    def test_interrupt_to_the_process_group(self):
        # As from a terminal: launcher and child both get SIGINT; the launcher keeps waiting.
        launch = self.bundle.start(["cli", "wait-exit", "5"], self.account, new_session=True)
        child = launch.wait_record()["pid"]
        self.assertEqual(stat_fields(child)[2:4], [str(launch.process.pid)] * 2,
                         "the child is in the launcher's process group and session")
        os.killpg(launch.process.pid, signal.SIGINT)
        self.assertEqual(launch.finish(), (5, "", ""))
        self.assertIn("SIGINT", launch.record()["signals"])

    def test_missing_runtime(self):
        with Bundle(runtime=False) as bundle:
            self.assert_refused(["cli"], 70, f"Mirel: cannot start {bundle.runtime}: No such file or directory\n",
                                bundle=bundle)

    def test_broken_seal_refuses_before_the_start(self):
        rows = [("no-seal", "no seal"), ("wrong-hash", "Resources/app/cli.py does not match the seal"),
                ("malformed", "malformed seal line 7"), ("unlisted-script", "Resources/app/cli.py is not sealed")]
        for damage, reason in rows:
            with self.subTest(damage=damage), Bundle(damage=damage) as bundle:
                self.assert_refused(["cli"], 70, f"Mirel: the application bundle at {bundle.contents} is damaged ({reason})\n",
                                    bundle=bundle)
        with self.subTest("only the started role's script must be sealed"), Bundle(damage="unlisted-script") as bundle:
            _, _, err, _ = self.run_launcher(["web"], bundle=bundle)
            self.assertNotIn("damaged", err)

    def test_outside_a_bundle(self):
        # The build's own launcher, and copies whose folders only half look like a bundle's.
        folder = tempfile.mkdtemp(prefix="mirel-loose-")
        self.addCleanup(shutil.rmtree, folder)
        copies = [os.path.join(folder, "App", "MacOS", "Mirel"), os.path.join(folder, "Contents", "bin", "Mirel")]
        for copy in copies:
            os.makedirs(os.path.dirname(copy))
            shutil.copy2(self.bundle.launcher, copy)
        for dirpath, _, _ in os.walk(folder):
            os.chmod(dirpath, 0o755)
        for launcher in [os.path.join(BIN_DIR, "Mirel"), *copies]:
            with self.subTest(launcher=launcher):
                result = subprocess.run([launcher, "cli"], env={}, capture_output=True, text=True, timeout=20,
                                        preexec_fn=self.account.demote())
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (70, "", OUTSIDE_BUNDLE.format(os.path.realpath(launcher))))

    def test_keychain_untouched(self):
        # cli takes no secret, a refused mcp and a damaged bundle stop before the keychain.
        with ThrowawayAccount() as account, Bundle(damage="wrong-hash") as damaged:
            runs = [(self.bundle, ["cli", "x"], 0), (self.bundle, ["mcp", "x"], 64), (damaged, ["open"], 70)]
            for bundle, args, status in runs:
                with self.subTest(args=args):
                    self.assertEqual(self.run_launcher(args, bundle=bundle, account=account)[0], status)
            self.assertEqual(os.listdir(account.home), [])

    def test_paths_too_long(self):
        # Bundle.launcher is its parent folder followed by 53 characters.
        rows = [("executable path over 1023 bytes", 1030), ("runtime path over 1023 bytes", 1015)]
        for what, length in rows:
            with self.subTest(what):
                deep = tempfile.mkdtemp(prefix="mirel-deep-")
                self.addCleanup(shutil.rmtree, deep, True)
                parent = deep
                while len(parent) < length - 53:
                    parent = os.path.join(parent, "d" * min(200, length - 53 - len(parent) - 1))
                os.makedirs(parent)
                for folder, _, _ in os.walk(deep):
                    os.chmod(folder, 0o755)
                with Bundle(parent=parent) as bundle:
                    self.assertEqual(len(bundle.launcher), length)
                    self.assert_refused(["cli"], 70, "", bundle=bundle)

    def test_no_password_entry(self):
        self.assert_refused(["cli"], 71, "", account=NoEntryAccount())


if __name__ == "__main__":
    unittest.main()
