"""Shared pieces of the end-to-end tests: where the build is, bounded waits, an X server
of the test's own, a window manager, and a throwaway account with a temporary home."""

import contextlib
import os
import pwd
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

SOURCE_DIR = os.environ.get("MIREL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("MIREL_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
BIN_DIR = os.path.join(BUILD_DIR, "bin")


def wait_until(predicate, timeout, what, interval=0.02):
    """Polls predicate until it returns something true; fails naming `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def shell_env(xvfb, home, **extra):
    """The environment of a shell under test: no session bus, no development build, its own
    display, and HOME and the XDG folders (where WebKit writes) inside `home`."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "MIREL_DEV_BUILD", "WAYLAND_DISPLAY")}
    env.update(xvfb.env, HOME=home, MIREL_HOME=os.path.join(home, "mirel"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=home, **extra)
    return env


def files_holding(folders, marker):
    """Every file under `folders` whose name or content holds `marker` (a text)."""
    needle = marker.encode()
    found = []
    for folder in folders:
        for directory, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(directory, name)
                try:
                    with open(path, "rb") as file:
                        held = needle in file.read()
                except OSError:
                    continue  # a socket, or a file gone meanwhile
                if held or marker in name:
                    found.append(path)
    return found


def stat_fields(pid):
    """The fields of /proc/PID/stat after the name (state, ppid, ...); the name may hold blanks
    and parentheses, so they follow its last ")"."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()


def process_tree(root):
    """The pid `root` and all its descendants alive now."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            ppid = int(stat_fields(entry)[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def read_line(fd, timeout):
    """The first line that `fd` carries, without its line feed, or None when the writer closes
    it first; TimeoutError when the line is not complete after `timeout` s."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TimeoutError
        part = os.read(fd, 64)
        if not part:
            return None
        line += part
    return line[:-1].decode()


class Xvfb:
    """An X server on a free display for one test; `env` carries its DISPLAY."""

    # -noreset: by default the server resets when its last client leaves, and a client that
    # connects during the reset (a window manager just starting) is refused.
    # -displayfd: the server writes its display number there once it accepts connections.
    def __init__(self, width=1920, height=1080):
        self.size = f"{width}x{height}x24"
        self.process = None
        self.display = None

    def __enter__(self):
        for number in range(90 + os.getpid() % 200, 1000):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            ready, announce = os.pipe()
            try:
                process = subprocess.Popen(
                    ["Xvfb", f":{number}", "-screen", "0", self.size, "-nolisten", "tcp", "-noreset",
                     "-displayfd", str(announce)],
                    pass_fds=(announce,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            finally:
                os.close(announce)
            try:
                # The whole line: the server writes the number and the line feed apart, and ends
                # when the pipe is closed in between.
                announced = read_line(ready, 10)
            except TimeoutError:
                process.kill()
                process.wait()
                raise AssertionError(f"Xvfb on :{number} did not accept connections within 10 s") from None
            finally:
                os.close(ready)
            if announced == str(number):
                self.process, self.display = process, f":{number}"
                return self
            # It ended: another server took the number meanwhile. Try the next.
            process.kill()
            process.wait()
        raise AssertionError("no free X display for Xvfb")

    def __exit__(self, *exc):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                # Seen once in a busy run: the server still ending 10 s after SIGTERM. Its slow
                # end says nothing of what the test checked, and its display must not outlive it.
                self.process.kill()
                self.process.wait()
            self.process = None

    @property
    def env(self):
        return {"DISPLAY": self.display}


class WindowManager:
    """openbox on an Xvfb display, for tests where focus matters; `config` names an rc.xml of
    its own instead of the system's."""

    def __init__(self, xvfb, config=None):
        self.xvfb = xvfb
        self.config = config
        self.process = None
        self.folder = None

    def __enter__(self):
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.folder = tempfile.mkdtemp(prefix="mirel-wm-")
        ready = os.path.join(self.folder, "ready")
        log = os.path.join(self.folder, "log")
        # openbox runs the startup command once it manages the screen: its own signal that it
        # is ready, where asking the server would add clients of our own.
        command = ["openbox", "--sm-disable", "--startup", f"touch {shlex.quote(ready)}"]
        if self.config:
            command += ["--config-file", self.config]
        try:
            with open(log, "w") as output:
                self.process = subprocess.Popen(command, env=env, stdout=output, stderr=output)
            wait_until(lambda: os.path.exists(ready) or self.process.poll() is not None, 10,
                       "openbox to manage the display")
            if not os.path.exists(ready):
                with open(log) as output:
                    raise AssertionError(f"openbox ended with status {self.process.returncode}: {output.read()}")
        except BaseException:
            self.__exit__()
            raise
        return self

    @contextlib.contextmanager
    def stopped(self):
        """Holds openbox stopped (SIGSTOP) for the block: it handles nothing meanwhile."""
        self.process.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            self.process.send_signal(signal.SIGCONT)

    def reconfigure(self):
        """Makes openbox read its rc.xml again."""
        subprocess.run(["openbox", "--reconfigure"], env=dict(os.environ, DISPLAY=self.xvfb.display),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __exit__(self, *exc):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=10)
            self.process = None
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


class ThrowawayAccount:
    """A system account whose home is a fresh temporary folder (needs root).

    The launcher takes HOME from the password entry, so tests run it as this account
    and never touch the real home of whoever runs them."""

    def __init__(self):
        self.name = "mirel-t" + uuid.uuid4().hex[:8]
        self.home = None

    def __enter__(self):
        if os.geteuid() != 0:
            raise AssertionError("the launcher's end-to-end tests create a throwaway account and need root")
        self.home = tempfile.mkdtemp(prefix="mirel-home-")
        subprocess.run(["useradd", "--no-create-home", "--home-dir", self.home, "--shell", "/usr/sbin/nologin",
                        "--user-group", self.name], check=True, capture_output=True)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        os.chown(self.home, self.uid, self.gid)
        os.chmod(self.home, 0o700)
        return self

    def __exit__(self, *exc):
        subprocess.run(["userdel", self.name], capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)

    def demote(self):
        """A preexec_fn that makes the child process this account."""
        uid, gid = self.uid, self.gid

        def become():
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
        return become

    @property
    def default_home(self):
        return os.path.join(self.home, "Library", "Application Support", "Mirel")

    def make_default_home(self):
        """Makes the Mirel home folder, owned by the account, as after a first open."""
        folder = self.home
        for part in ("Library", "Application Support", "Mirel"):
            folder = os.path.join(folder, part)
            os.makedirs(folder, exist_ok=True)
            os.chown(folder, self.uid, self.gid)
        return folder


def decimal_comma_locale(folder):
    """The environment of a German desktop, whose numbers have a decimal comma. The locale is
    compiled into `folder` from the `locales` package's sources, so the machine need not have
    it; a machine that cannot compile it fails the test rather than letting it pass unproven."""
    result = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(folder, "de_DE.UTF-8")],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"localedef cannot build de_DE.UTF-8 (package locales): {result.stderr}")
    return {"LOCPATH": folder, "LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8"}
