"""Quick Search's settings file through the real mirel-desktop under Xvfb, with the stand-in
core as its parent: whatever stands at the file's name (a FIFO, a device, a huge file) or at
its temporary name (a link, a FIFO, a folder), the shell shows its window, reads no more than a
settings line, and writes only through a new file of its own; a save past the file size limit
fails as any other."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import harness
from harness import BIN_DIR, SOURCE_DIR, Xvfb, wait_until

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
TIMEOUT = 30
UNSAVED = "Mirel couldn't save this setting."
DEFAULT = (False, "Shift+Super+Space", None)


def bytes_read(pid):
    """How many bytes the process has read through read() and its kin so far."""
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError(f"no rchar in /proc/{pid}/io")


def content(path):
    with open(path) as file:
        return file.read()


def sized_file(size):
    """Makes a file whose first line would turn Quick Search on, sparse up to `size` bytes."""
    def make(path):
        with open(path, "w") as file:
            file.write("on Control+Alt+KeyJ\n")
        os.truncate(path, size)
    return make


class QuickSearchSettingsFileTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-settings-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__)
        self.env = harness.shell_env(self.xvfb, self.home)
        os.makedirs(self.env["MIREL_HOME"])
        self.settings = os.path.join(self.env["MIREL_HOME"], "quick-search")
        self.temporary = self.settings + ".next"

    def start(self):
        """Starts the shell under the stand-in core and waits for its window and page; the page
        hands every Quick Search state report on to its server."""
        parent = DesktopParent(SHELL, env=self.env, stderr=subprocess.DEVNULL).start()

        def main_window_shown():
            if parent.process.poll() is not None:
                raise AssertionError(f"mirel-desktop ended with status {parent.process.returncode}")
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Mirel$"],
                                  env=self.env, capture_output=True, text=True).stdout.strip()
        try:
            wait_until(main_window_shown, TIMEOUT, "the shell's main window", interval=0.1)
            parent.wait_for("report", TIMEOUT, event="loaded", window="main")
        except AssertionError:
            parent.stop()
            raise
        self.run_in_page(parent, "window.__mirelQuickSearchState = (state) =>"
                                 " report('quick-search-state', state);")
        return parent

    def run_in_page(self, parent, script):
        before = len(parent.of_kind("report", event="ran", window="main"))
        parent.run_in_page(script)
        parent.wait_for("report", TIMEOUT, count=before + 1, event="ran", window="main")

    def request(self, parent, path):
        """Sends the control URL /__mirel-shell/quick-search/<path>; the state reported."""
        before = len(parent.of_kind("report", event="quick-search-state"))
        self.run_in_page(parent, f"location.href = '/__mirel-shell/quick-search/{path}';")
        report = parent.wait_for("report", TIMEOUT, count=before + 1, event="quick-search-state")[-1]
        return report["on"], report["keys"], report["problem"]

    def test_a_settings_file_that_is_no_small_regular_file_reads_as_none(self):
        cases = {
            "a FIFO": (os.mkfifo, stat.S_ISFIFO),
            "a link to /dev/zero": (lambda path: os.symlink("/dev/zero", path), stat.S_ISLNK),
            "a 1 GiB file": (sized_file(1 << 30), stat.S_ISREG),
            "one byte more than 1 KiB": (sized_file(1025), stat.S_ISREG),
        }
        for name, (make, kind) in cases.items():
            with self.subTest(name):
                make(self.settings)
                try:
                    parent = self.start()
                    try:
                        read = bytes_read(parent.process.pid)
                        self.assertLess(read, 64 << 20, f"the shell read {read >> 20} MiB by the time its window showed")
                        self.assertEqual(self.request(parent, "state"), DEFAULT)
                    finally:
                        parent.stop()
                    # Reading never changes what is there.
                    self.assertTrue(kind(os.lstat(self.settings).st_mode))
                finally:
                    os.remove(self.settings)

    def test_a_save_writes_only_through_a_new_file_of_its_own(self):
        victim = os.path.join(self.home, "victim")
        with open(victim, "w") as file:
            file.write("precious\n")
        parent = self.start()
        self.addCleanup(parent.stop)

        # A link at the temporary name is replaced; the file it names stays as it was.
        os.symlink(victim, self.temporary)
        self.assertEqual(self.request(parent, "set?keys=Control%2BAlt%2BKeyK"), (True, "Control+Alt+KeyK", None))
        self.assertEqual(content(victim), "precious\n")
        self.assertEqual(content(self.settings), "on Control+Alt+KeyK\n")
        self.assertFalse(os.path.islink(self.settings))

        # A FIFO there: the save does not wait for a reader.
        os.mkfifo(self.temporary)
        self.assertEqual(self.request(parent, "off"), (False, "Control+Alt+KeyK", None))
        self.assertEqual(content(self.settings), "off Control+Alt+KeyK\n")
        self.assertFalse(os.path.lexists(self.temporary))

        # A folder there cannot be replaced: the save fails and the old settings stay.
        os.mkdir(self.temporary)
        self.assertEqual(self.request(parent, "set?keys=Control%2BAlt%2BKeyL"), (False, "Control+Alt+KeyK", UNSAVED))
        self.assertEqual(content(self.settings), "off Control+Alt+KeyK\n")

    def test_a_save_past_the_file_size_limit_fails_and_the_shell_goes_on(self):
        parent = self.start()
        self.addCleanup(parent.stop)
        self.assertEqual(self.request(parent, "set?keys=Control%2BAlt%2BKeyK"), (True, "Control+Alt+KeyK", None))
        subprocess.run(["prlimit", f"--pid={parent.process.pid}", "--fsize=8"], check=True)
        self.assertEqual(self.request(parent, "set?keys=Control%2BAlt%2BKeyL")[2], UNSAVED)
        self.assertEqual(content(self.settings), "on Control+Alt+KeyK\n")
        self.assertIsNone(parent.process.poll())


if __name__ == "__main__":
    unittest.main()
