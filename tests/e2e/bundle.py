"""A sealed test bundle for the launcher's end-to-end tests, and runs of its launcher.

    from bundle import Bundle
    from harness import ThrowawayAccount

    with ThrowawayAccount() as account, Bundle() as bundle:
        run = bundle.start(["cli", "exit", "3"], account)   # a Launch, already started
        code, out, err = run.finish()                       # waits (bounded), returns all three
        record = run.record()                               # what the runtime saw, or None

Bundle(runtime=True, damage=None, parent=None) builds, in a fresh temporary folder below
`parent` (default: the system's temporary folder), Mirel.app/Contents with
  Info.plist                           the bundle's (launcher/Info.plist: com.mirel.Mirel)
  MacOS/Mirel                          a copy of build/bin/Mirel
  Resources/runtime/bin/python3.14     a copy of the recorder (build/bin/fixtures/recorder),
                                       left out when runtime is False
  Resources/app/cli.py, web.py, scripts/local_viewer.py   small files
  _CodeSignature/CodeResources         the seal, written by scripts/seal-bundle
and then damages it when `damage` is one of
  "no-seal"          the seal file is removed
  "wrong-hash"       Resources/app/cli.py is changed after sealing
  "malformed"        a line that is not "<64 hex>  <path>" is added to the seal
  "unlisted-script"  the line of Resources/app/cli.py is removed from the seal
Attributes: root (the temporary folder), contents, launcher, runtime, app (Resources/app).
Every folder is world-readable so that a throwaway account can run the launcher.
Bundle.reseal() seals the bundle again after a test changed it. Bundle.tmpdir(account=None) is a
fresh folder owned by the account (a TMPDIR for a run the test starts itself). Bundle.seal_record(home) is the
path of the launcher's verification record for this bundle under a Mirel home folder. close() (or leaving the
`with` block) removes the folder.

Bundle.start(args, account=None, env=None, pass_fds=(), new_session=False, umask=-1, closed=(),
ignored=(), limits=None) starts the bundle's launcher with
the arguments `args` (the role word first) as `account` (a harness.ThrowawayAccount; None
runs it as the current user), stdout and stderr captured, and an environment of exactly
`env` (a dict, default empty) plus TMPDIR, a fresh folder owned by the account where the
recorder writes record.json (unless `env` names TMPDIR itself); with new_session the launcher
leads a process group of its own, as a terminal's foreground job does; a umask other than -1
is the launcher's file-creation mask; the descriptors in `closed` (of 0, 1 and 2) are closed
for it, exactly the signals in `ignored` ignored (when any are given), and `limits`
({resource.RLIMIT_…: value}) set as its soft and hard resource limits. It answers a Launch:
  launch.process        the subprocess.Popen
  launch.tmpdir         the TMPDIR folder
  launch.wait_record(timeout=10)   waits until the runtime has written its record
  launch.record()       the record as a dict (see tests/fixtures/recorder.cpp), or None
  launch.finish(timeout=20)        waits for the launcher; answers (exit status, stdout, stderr)
A killed launcher gives a negative status, as subprocess reports it.

BundleTestCase is a unittest.TestCase with one ThrowawayAccount (cls.account) and one
Bundle() (cls.bundle) for the whole class.
"""

import json
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import BIN_DIR, SOURCE_DIR, ThrowawayAccount, wait_until

SEAL_SCRIPT = os.path.join(SOURCE_DIR, "scripts", "seal-bundle")
RECORDER = os.path.join(BIN_DIR, "fixtures", "recorder")
LAUNCHER = os.path.join(BIN_DIR, "Mirel")
INFO_PLIST = os.path.join(SOURCE_DIR, "launcher", "Info.plist")
SCRIPTS = {
    "cli.py": "# stand-in for the core's command-line entry\n",
    "web.py": "# stand-in for the core's web entry\n",
    "scripts/local_viewer.py": "# stand-in for the core's local viewer\n",
}
DAMAGES = ("no-seal", "wrong-hash", "malformed", "unlisted-script")


class Launch:
    """One run of a bundle's launcher (see the module's docstring)."""

    def __init__(self, process, tmpdir):
        self.process = process
        self.tmpdir = tmpdir
        self._out = None

    @property
    def record_path(self):
        return os.path.join(self.tmpdir, "record.json")

    def record(self):
        try:
            with open(self.record_path) as file:
                return json.load(file)
        except FileNotFoundError:
            return None

    def wait_record(self, timeout=10):
        return wait_until(lambda: self.record() or (self.process.poll() is not None and self._fail()),
                          timeout, "the runtime to write its record")

    def _fail(self):
        code, out, err = self.finish()
        raise AssertionError(f"the launcher ended with {code} before the runtime recorded: {err!r}")

    def finish(self, timeout=20):
        if self._out is None:
            try:
                out, err = self.process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.communicate()
                raise AssertionError(f"the launcher did not end within {timeout} s")
            self._out = (self.process.returncode, out, err)
        return self._out


def inherited_state(account, closed, ignored, limits, nice=None):
    """A preexec_fn that makes the process `account` and leaves it the given odd state;
    `nice`, set before the account is taken, may raise its scheduling priority."""
    demote = account.demote() if account else None
    if not (demote or closed or ignored or limits or nice is not None):
        return None

    def prepare():
        if nice is not None:
            os.setpriority(os.PRIO_PROCESS, 0, nice)
        if demote:
            demote()
        if ignored:
            # Exactly these: a runner started in the background by a script ignores SIGINT and
            # SIGQUIT itself, and the launcher rightly passes on what it found ignored.
            for number in signal.valid_signals():
                if number not in (signal.SIGKILL, signal.SIGSTOP) and signal.getsignal(number) == signal.SIG_IGN:
                    signal.signal(number, signal.SIG_DFL)
        for number in ignored:
            signal.signal(number, signal.SIG_IGN)
        for fd in closed:
            os.close(fd)
        for which, value in limits.items():  # last: little memory may be left after it
            resource.setrlimit(which, (value, value))
    return prepare


class Bundle:
    """A sealed test bundle in a temporary folder (see the module's docstring)."""

    def __init__(self, runtime=True, damage=None, parent=None):
        if damage is not None and damage not in DAMAGES:
            raise ValueError(f"unknown damage {damage!r}; one of {DAMAGES}")
        self.root = tempfile.mkdtemp(prefix="mirel-bundle-", dir=parent)
        self._tmpdirs = []
        self.contents = os.path.join(self.root, "Mirel.app", "Contents")
        self.launcher = os.path.join(self.contents, "MacOS", "Mirel")
        self.runtime = os.path.join(self.contents, "Resources", "runtime", "bin", "python3.14")
        self.app = os.path.join(self.contents, "Resources", "app")
        self._assemble(runtime)
        self.reseal()
        if damage:
            self._damage(damage)
        for folder, _, _ in os.walk(self.root):
            os.chmod(folder, 0o755)
        os.chmod(self.root, 0o755)

    def _assemble(self, runtime):
        os.makedirs(os.path.dirname(self.launcher))
        shutil.copy2(LAUNCHER, self.launcher)
        shutil.copy2(INFO_PLIST, os.path.join(self.contents, "Info.plist"))
        if runtime:
            os.makedirs(os.path.dirname(self.runtime))
            shutil.copy2(RECORDER, self.runtime)
        for name, text in SCRIPTS.items():
            path = os.path.join(self.app, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write(text)

    @property
    def seal(self):
        return os.path.join(self.contents, "_CodeSignature", "CodeResources")

    def seal_record(self, home):
        # Named for a 64-bit FNV-1a hash of the resolved Contents path.
        digest = 0xcbf29ce484222325
        for byte in os.fsencode(os.path.realpath(self.contents)):
            digest = ((digest ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        return os.path.join(home, "run", f"seal-record-{digest:016x}")

    def reseal(self):
        subprocess.run(["bash", SEAL_SCRIPT, self.contents], check=True)

    def _damage(self, damage):
        if damage == "no-seal":
            os.remove(self.seal)
        elif damage == "wrong-hash":
            with open(os.path.join(self.app, "cli.py"), "a") as file:
                file.write("# changed after sealing\n")
        elif damage == "malformed":
            with open(self.seal, "a") as file:
                file.write("not a seal line\n")
        elif damage == "unlisted-script":
            with open(self.seal) as file:
                lines = [line for line in file if not line.endswith("  Resources/app/cli.py\n")]
            with open(self.seal, "w") as file:
                file.writelines(lines)

    def start(self, args, account=None, env=None, pass_fds=(), new_session=False, umask=-1, closed=(),
              ignored=(), limits=None, nice=None):
        tmpdir = self.tmpdir(account)
        environment = {"TMPDIR": tmpdir}
        environment.update(env or {})
        process = subprocess.Popen([self.launcher, *args], env=environment, pass_fds=pass_fds,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=new_session, umask=umask,
                                   preexec_fn=inherited_state(account, closed, ignored, limits or {}, nice))
        return Launch(process, tmpdir)

    def tmpdir(self, account=None):
        """A fresh folder owned by `account` (None: the current user), removed with the bundle."""
        tmpdir = tempfile.mkdtemp(prefix="mirel-run-")
        self._tmpdirs.append(tmpdir)
        if account is not None:
            os.chown(tmpdir, account.uid, account.gid)
        return tmpdir

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
        for tmpdir in self._tmpdirs:
            shutil.rmtree(tmpdir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class BundleTestCase(unittest.TestCase):
    """One throwaway account and one sealed bundle, shared by the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.account = ThrowawayAccount().__enter__()
        cls.addClassCleanup(cls.account.__exit__, None, None, None)
        cls.bundle = Bundle()
        cls.addClassCleanup(cls.bundle.close)
