"""The framework's guarantees in the real engine: the probe application (test pages built in,
`echo` granted to built-in pages in window "main" only) under Xvfb, with remote pages from a
real HTTP server on 127.0.0.1."""

import http.server
import os
import queue
import secrets
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import BIN_DIR, SOURCE_DIR, Xvfb, decimal_comma_locale, files_holding, wait_until

PROBE = os.path.join(BIN_DIR, "fixtures", "framework_probe")
HOSTILE_PAGE = os.path.join(SOURCE_DIR, "tests", "fixtures", "hostile_page_api.html")

REMOTE_PAGE = b"""<!doctype html><html><head><title>remote</title></head><body><script>
window.__SHELL__.invoke("echo", {}).then(
  function (v) { document.title = "remote:ok:" + JSON.stringify(v); },
  function (e) { document.title = "remote:err:" + e; });
</script></body></html>"""

FRAME_HOST = b"""<!doctype html><html><head><title>frames</title></head><body>
<iframe src="app://localhost/index.html#frame"></iframe>
<iframe src="control.html"></iframe>
<script>
var seen = {};
window.addEventListener("message", function (e) { seen[e.data] = true; });
setTimeout(function () {
  document.title = "frames:builtin:" + (seen["builtin-frame-ran"] ? "ran" : "blocked") +
                   ":control:" + (seen["control-frame-ran"] ? "ran" : "missing");
}, 2500);
</script></body></html>"""

CONTROL_FRAME = b"""<!doctype html><script>parent.postMessage("control-frame-ran", "*");</script>"""

# What every download of the download test carries in its name and content; the pages carry
# it reversed, so that no copy of a page itself counts as a download.
MARKER = "mirel-download-marker-" + secrets.token_hex(8)

DOWNLOADS_PAGE = ("""<!doctype html><html><head><title>downloads</title></head><body><script>
const marker = "%s".split("").reverse().join("");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function save(href, name) {
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}
(async () => {
  save("file.txt", marker + "-link.txt");
  await sleep(300);
  save(URL.createObjectURL(new Blob([marker], { type: "text/plain" })), marker + "-blob.txt");
  await sleep(300);
  save("data:application/octet-stream;base64," + btoa(marker), marker + "-data.bin");
  await sleep(300);
  const frame = document.createElement("iframe");
  frame.src = "attachment?in-a-frame";
  document.body.appendChild(frame);
  await sleep(500);
  location.href = "octet";
  await sleep(500);
  location.href = "attachment";
  await sleep(500);
  document.title = "downloads:stayed";
})();
</script></body></html>""" % MARKER[::-1]).encode()


class Pages(http.server.BaseHTTPRequestHandler):
    with open(HOSTILE_PAGE, "rb") as page:
        routes = {"/ok/remote.html": REMOTE_PAGE, "/ok/frames.html": FRAME_HOST, "/ok/control.html": CONTROL_FRAME,
                  "/ok/hostile.html": page.read(), "/ok/downloads.html": DOWNLOADS_PAGE,
                  "/elsewhere.html": b"<title>elsewhere</title>"}

    # The files to save, as (content type, extra header); never kept in the engine's cache.
    downloads = {"/ok/file.txt": ("text/plain", None), "/ok/octet": ("application/octet-stream", None),
                 "/ok/attachment": ("text/html", ("Content-Disposition", f'attachment; filename="{MARKER}.html"'))}

    # /ok/held.html answers only once the test sets `release`; `asked` tells it was asked for.
    held_asked = threading.Event()
    held_release = threading.Event()
    requested = []  # every path asked for, in order

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        self.requested.append(path)
        if path == "/ok/held.html":
            Pages.held_asked.set()
            Pages.held_release.wait(60)
            path = "/ok/remote.html"
        if path in self.downloads:
            content_type, header = self.downloads[path]
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            if header:
                self.send_header(*header)
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(MARKER)))
            self.end_headers()
            self.wfile.write(MARKER.encode())
            return
        body = self.routes.get(path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FrameworkSecurityTest(unittest.TestCase):
    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.shutdown)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.root = tempfile.mkdtemp(prefix="mirel-probe-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home, self.cwd, self.tmp = (os.path.join(self.root, name) for name in ("home", "cwd", "tmp"))
        for folder in (self.home, self.cwd, self.tmp):
            os.makedirs(folder)
        self.xvfb = Xvfb()
        self.xvfb.__enter__()
        self.addCleanup(self.xvfb.__exit__)

    def start_probe(self, *windows, allowed=None, extra_env=None, options=()):
        """The probe with `windows`; navigations are allowed to the built-in pages and to
        addresses beginning with `allowed` (the server's /ok/ folder unless given)."""
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(self.xvfb.env, HOME=self.home, XDG_CACHE_HOME=f"{self.home}/cache",
                   XDG_DATA_HOME=f"{self.home}/data", XDG_CONFIG_HOME=f"{self.home}/config",
                   XDG_RUNTIME_DIR=self.home, TMPDIR=self.tmp)
        env.update(extra_env or {})
        allowed = f"{self.base}/ok/" if allowed is None else allowed
        process = subprocess.Popen([PROBE, *options, allowed, *windows], env=env, stdin=subprocess.PIPE, cwd=self.cwd,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stdin.close)
        self.addCleanup(process.wait, 10)
        self.addCleanup(process.kill)
        self.lines = []
        incoming = queue.Queue()
        threading.Thread(target=lambda: [incoming.put(line.rstrip("\n")) for line in process.stdout],
                         daemon=True).start()

        def has(line):
            while not incoming.empty():
                self.lines.append(incoming.get())
            return line in self.lines
        self.has = has
        return process

    def expect(self, line, timeout=20):
        try:
            wait_until(lambda: self.has(line), timeout, f"probe line {line!r}")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; saw {self.lines}") from None

    def line_starting(self, prefix, timeout=30):
        """The first probe line that begins with `prefix`, once there is one."""
        def found():
            self.has(None)
            return next((line for line in self.lines if line.startswith(prefix)), None)
        try:
            return wait_until(found, timeout, f"a probe line beginning {prefix!r}")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; saw {self.lines}") from None

    def test_calls_are_checked_by_origin_window_and_command(self):
        remote = urllib.parse.quote(f"{self.base}/ok/remote.html", safe="")
        self.start_probe(f"main=index.html?next={remote}#echo", "other=index.html#echo", "fallback=nothing-here#echo")
        # A built-in page in "main": granted; arguments come back intact; every call settles,
        # also one answered later from another thread.
        self.expect('title main echo:ok:{"list":[1,"two",null],"text":"<\u2028>"}')
        self.expect("title main missing:err:Command missing not found")
        self.expect('title main badkey:"invalid key"')
        self.expect('title main later:ok:"from a worker"')
        # The same window on an http origin: refused.
        self.expect("title main remote:err:Command echo not allowed by ACL")
        # A built-in page in a window whose label is not granted: refused.
        self.expect("title other echo:err:Command echo not allowed by ACL")
        self.expect("title other later:err:Command later not allowed by ACL")
        # An address on the built-in origin that names no asset shows index.html.
        self.expect("load fallback app://localhost/nothing-here#echo")
        self.expect("title fallback echo:err:Command echo not allowed by ACL")

    def test_numbers_cross_intact_under_a_decimal_comma_locale(self):
        # GTK takes the locale from the environment; command bodies and answers are JSON all
        # the same, with a full stop.
        german = decimal_comma_locale(tempfile.mkdtemp(prefix="locale-", dir=self.home))
        self.start_probe("main=index.html#numbers", extra_env=german)
        self.expect('title main numbers:ok:{"half":0.5,"list":[1.5,-0.00225,1e+300,12345678]}')

    def test_policy_frames_and_navigation(self):
        other_port = free_port()
        targets = " ".join([
            "file:///etc/hostname",
            "data:text/html,<title>data</title>",
            "about:blank",
            f"http://127.0.0.1:{other_port}/ok/remote.html",
            f"{self.base}/elsewhere.html",
        ])
        query = urllib.parse.urlencode({"targets": targets})
        self.start_probe("inline=inline.html#inline", f"frames={self.base}/ok/frames.html",
                         f"nav=index.html?{query}#navigate")
        # Inline script is blocked by the policy; the hashed one runs.
        self.expect("title inline inline:blocked:hashed:ran")
        # A built-in page cannot be framed by another origin (the control frame shows the
        # reporting works).
        self.expect("title frames frames:builtin:blocked:control:ran")
        # The page stayed through every attempt (WebKit itself stops file: from a custom
        # scheme; the hook refused the rest), and window.open makes no window.
        self.expect("title nav navigate:survived:open-null")
        for target in ["data:text/html,<title>data</title>", "about:blank", f"http://127.0.0.1:{other_port}/ok/remote.html",
                       f"{self.base}/elsewhere.html"]:
            self.expect(f"nav nav deny {target}", timeout=1)
        loads = [line for line in self.lines if line.startswith("load nav ")]
        self.assertTrue(all(line.startswith("load nav app://localhost/index.html") for line in loads), loads)

    def test_page_script_cannot_reach_the_channel_key(self):
        # The hostile page hooks every prototype, getter, setter and global it can, before the
        # first call or after one, and tries whatever its hooks saw as the key.
        self.start_probe(f"before={self.base}/ok/hostile.html#before", f"after={self.base}/ok/hostile.html#after")
        for phase in ("before", "after"):
            line = self.line_starting(f"title {phase} hostile:{phase}|")
            report = dict(part.split("=", 1) for part in line.split("|")[1:])
            self.assertNotIn("failed", report, line)
            # No string any hook saw works as the key, while the channel does tell a wrong key.
            self.assertEqual(report["control"], '"invalid key"', line)
            self.assertEqual(report["leaked"], "0", line)
            # The page API still works for the page: the call reached the permission check.
            self.assertEqual(report["result"], "err:Command echo not allowed by ACL", line)
            # Nor did the page API run through anything the page controls. The one lookup left
            # is the engine's own: it resolves fetch's promise with the Response and so asks
            # for that object's `then`, which shows the page nothing but the answer it gets.
            hits = [hit for hit in report["hits"].split(",") if hit and hit != "Object.prototype.then@Response"]
            self.assertEqual(hits, [], line)

    def test_no_page_makes_the_engine_save_a_file(self):
        # Every navigation is allowed here, blob: and data: included: the framework itself
        # must refuse every download, from a remote page and from a built-in page alike.
        reversed_marker = urllib.parse.quote(MARKER[::-1])
        self.start_probe(f"remote={self.base}/ok/downloads.html", f"builtin=index.html?marker={reversed_marker}#download",
                         allowed="")
        self.expect("title remote downloads:stayed")
        self.expect("title builtin download:stayed")
        # A saved file would land within moments; give it a few, then look everywhere the
        # probe could write: HOME with its XDG folders, the working directory and TMPDIR.
        time.sleep(2)
        self.assertEqual(files_holding([self.root], MARKER), [])
        # Both pages stayed where they were, through every attempt, and no refused load was
        # reported as a load.
        self.assertEqual([line for line in self.lines if line.startswith("load remote ")],
                         [f"load remote {self.base}/ok/downloads.html"])

    def test_the_spare_views_empty_page_is_never_taken_for_the_next_page(self):
        Pages.held_asked.clear()
        Pages.held_release.clear()
        self.addCleanup(Pages.held_release.set)
        target = f"{self.base}/ok/held.html"
        # The window is sent to its next page while the spare view's empty page is between its
        # start and its commit, and that page's answer is held.
        self.start_probe(f"main=index.html|{target}")
        self.expect("blank-started main", timeout=30)
        wait_until(Pages.held_asked.is_set, 30, "the next page to be asked for")
        time.sleep(0.5)  # what the probe wrote before the request reaches us
        self.has(None)
        self.assertNotIn(f"load main {target}", self.lines, "the empty page was taken for the next page")
        Pages.held_release.set()
        self.expect("title main remote:err:Command echo not allowed by ACL", timeout=30)
        self.expect(f"load main {target}")
        self.assertEqual(self.lines.count(f"load main {target}"), 1, self.lines)
        self.assertFalse([line for line in self.lines if "about:blank" in line and line.startswith("load")])

    def test_pages_from_elsewhere_wait_until_the_data_of_earlier_runs_is_gone(self):
        Pages.requested.clear()
        process = self.start_probe("builtin=index.html", f"remote={self.base}/ok/remote.html",
                                   options=["--clear-when-told"])
        self.expect("clearing held")
        # The built-in page loads meanwhile; the remote page is allowed but not yet asked for.
        self.expect("load builtin app://localhost/index.html")
        self.expect(f"nav remote allow {self.base}/ok/remote.html")
        time.sleep(1)
        self.assertFalse(any(line.startswith("load remote") for line in self.lines), self.lines)
        self.assertEqual(Pages.requested, [])
        process.stdin.write("clear\n")
        process.stdin.flush()
        self.expect(f"load remote {self.base}/ok/remote.html")

    def test_data_of_earlier_runs_that_stays_ends_the_start(self):
        Pages.requested.clear()
        process = self.start_probe("builtin=index.html", f"remote={self.base}/ok/remote.html",
                                   options=["--clear-when-told"])
        self.expect("clearing held")
        self.expect(f"nav remote allow {self.base}/ok/remote.html")
        process.stdin.write("fail\n")
        process.stdin.flush()
        self.assertEqual(process.wait(30), 101)
        self.assertEqual(process.stderr.read(),
                         "cannot remove the pages' data of earlier runs: the test said no\n")
        self.assertEqual(Pages.requested, [])
        self.has(None)
        self.assertFalse(any(line.startswith("load remote") for line in self.lines), self.lines)

    def test_setup_hook_error_is_fatal(self):
        # The second window's label is taken: the setup hook fails, the loop stops, status 101.
        process = self.start_probe("twice=index.html", "twice=index.html")
        self.assertEqual(process.wait(30), 101)
        self.assertEqual(process.stderr.read(), "Failed to setup app: error encountered during setup hook: "
                                                "a window with the label `twice` already exists\n")
        self.assertFalse(self.has("ready"))


if __name__ == "__main__":
    unittest.main()
