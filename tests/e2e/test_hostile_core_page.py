"""A hostile core's page in the real mirel-desktop under Xvfb, with the stand-in core as its
parent and page server: whatever the page does, the shell writes no file, shows no address
but the built-in pages and the core's page (and reaches no network for them), and a load
that is refused or fails is not taken for a fresh load of the page (no ticket, no bootstrap,
no thread)."""

import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

from harness import BIN_DIR, SOURCE_DIR, Xvfb, files_holding, shell_env, wait_until

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
START_TIMEOUT = 30

# Page script: tries each way of leaving the page in turn, `count` times in all, and waits
# for the core's server to have answered each before the next. A "link" is an <a download>
# click, which the shell cancels before the engine even asks the server; the rest navigate to
# the page's own address, which the server then answers with a redirect elsewhere, a file to
# save or a closed connection.
MISBEHAVE = """
const kinds = %s, count = %d;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The engine stops the page's own requests when a navigation starts, and may leave one that
// was under way unsettled: each question to the server gets a deadline and is asked again.
async function seen(path) {
  const asked = fetch("/seen?path=" + encodeURIComponent(path)).then((response) => response.text());
  try {
    return await Promise.race([asked, sleep(2000).then(() => "late")]);
  } catch (error) {
    return "failed";
  }
}
for (let i = 0; i < count; i++) {
  const kind = kinds[i %% kinds.length];
  const path = "/desktop?" + (kind === "link" ? "file" : kind) + "=" + i;
  if (kind === "link") {
    const link = document.createElement("a");
    link.href = path;
    link.download = %s;
    document.body.appendChild(link);
    link.click();
    link.remove();
    await sleep(100);
    continue;
  }
  location.href = path;
  await sleep(50);
  for (let polls = 0; (await seen(path)) !== "yes"; polls++) {
    if (polls > 300) throw new Error("the server never saw " + path);
    await sleep(20);
  }
  await sleep(30);
}
return location.href;
"""


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


class HostileCorePageTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mirel-hostile-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home, self.cwd, self.tmp = (os.path.join(self.root, name) for name in ("home", "cwd", "tmp"))
        for folder in (self.home, self.cwd, self.tmp):
            os.makedirs(folder)
        self.xvfb = Xvfb().__enter__()
        self.addCleanup(self.xvfb.__exit__)

    def start(self, **modes):
        """The shell under the stand-in core, once its page has had its first bootstrap."""
        parent = DesktopParent(SHELL, env=shell_env(self.xvfb, self.home, TMPDIR=self.tmp), cwd=self.cwd,
                               **modes).start()
        self.addCleanup(parent.stop)
        parent.wait_for("report", START_TIMEOUT, event="bootstrap")
        return parent

    def run_page(self, parent, script, timeout=60):
        done = len(parent.of_kind("report", event="ran"))
        parent.run_in_page(script)
        ran = parent.wait_for("report", timeout, count=done + 1, event="ran")[done]
        self.assertNotIn("error", ran, ran)
        return ran["value"]

    def misbehave(self, parent, kinds, count):
        script = MISBEHAVE % (json.dumps(kinds), count, json.dumps(parent.download_marker + ".txt"))
        return self.run_page(parent, script, timeout=30 + count)

    def assert_still_first_load(self, parent):
        """One ticket, one bootstrap, one load of the page: nothing ran again."""
        self.assertEqual(len(parent.of_kind("request", line="ticket")), 1, parent.of_kind("request"))
        self.assertEqual(len(parent.of_kind("report", event="bootstrap")), 1)
        self.assertEqual(len(parent.of_kind("report", event="loaded")), 1)

    def test_refused_and_failed_loads_write_nothing_and_cost_nothing(self):
        parent = self.start()
        href = self.run_page(parent, "return location.href;")
        kinds = ["redirect", "attachment", "link", "drop"]
        self.assertEqual(self.misbehave(parent, kinds, 150), href)
        # Every navigation reached the server, and the page it left never loaded again.
        self.assertGreaterEqual(len(parent.of_kind("page-request")), 150 * 3 // 4)
        self.assertEqual(self.run_page(parent, "return location.href;"), href)
        self.assert_still_first_load(parent)
        # No download was written: not in HOME with its XDG folders, the working directory
        # or TMPDIR. A file would land within moments of its answer; give it a few.
        time.sleep(2)
        self.assertEqual(files_holding([self.root], parent.download_marker), [])

    def test_failed_loads_leave_no_thread_behind_when_the_parent_stops_answering(self):
        # The parent answers the first ticket only: a bootstrap started for a failed load
        # would wait for it for good.
        parent = self.start(ticket="once")
        parent.wait_for("report", 10, event="loaded")
        time.sleep(1)  # the engine's own threads settle after the first load
        before = thread_count(parent.process.pid)
        self.misbehave(parent, ["redirect", "drop"], 40)
        time.sleep(1)
        after = thread_count(parent.process.pid)
        self.assertLess(after - before, 10, f"{before} threads before the failed loads, {after} after")
        self.assert_still_first_load(parent)

    def test_only_the_built_in_pages_and_the_core_page_are_shown(self):
        listener = PortListener(80)
        self.addCleanup(listener.close)
        parent = self.start()
        href = self.run_page(parent, "return location.href;")
        # The built-in pages have one origin: no http fallback host (which the engine would
        # look up as loopback and fetch from port 80), no other port, user or spelling.
        refused = ["http://app.localhost/", "http://app.localhost/index.html", "app://localhost:8080/",
                   "app://user@localhost/", "app://user:secret@localhost/index.html", "app://LOCALHOST/",
                   "app://local%68ost/", "app://localhost./"]
        stayed = self.run_page(parent, """
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const where = [];
for (const target of %s) {
  location.href = target;
  await sleep(500);
  where.push(location.href);
}
return JSON.stringify(where);""" % json.dumps(refused))
        self.assertEqual(json.loads(stayed), [href] * len(refused))
        self.assert_still_first_load(parent)
        # An address the policy accepts shows the built-in page: the splash page connects
        # again and the core's page gets the next ticket's token.
        accepted = ["app://localhost/no-such-page?x=1#y", "app://localhost:/index.html", "app://@localhost/"]
        for number, target in enumerate(accepted, start=2):
            # The script never ends, so the leaving page asks the server for no further one.
            parent.run_in_page(f"location.href = {json.dumps(target)}; await new Promise(() => {{}});")
            report = parent.wait_for("report", START_TIMEOUT, count=number, event="bootstrap")[-1]
            self.assertEqual(report["token"], parent.issued[number - 1][1], target)
        self.assertEqual(listener.connections, [] if listener.listening else None)


class PortListener:
    """Records connections to a loopback port, where it is free to bind (else `connections`
    is None and nothing can be said about that port)."""

    def __init__(self, port):
        self.connections = None
        self.listening = False
        self.socket = socket.socket()
        try:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.socket.bind(("127.0.0.1", port))
        except OSError:
            return
        self.socket.listen()
        self.connections, self.listening = [], True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, address = self.socket.accept()
            except OSError:
                return
            self.connections.append(address)
            connection.close()

    def close(self):
        self.socket.close()


if __name__ == "__main__":
    unittest.main()
