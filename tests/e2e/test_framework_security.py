"""The framework's guarantees in the real engine: the probe application (test pages built in,
`echo` granted to built-in pages in window "main" only) under Xvfb, with remote pages from a
real HTTP server on 127.0.0.1."""

import http.server
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

from harness import BIN_DIR, Xvfb, decimal_comma_locale, wait_until

PROBE = os.path.join(BIN_DIR, "fixtures", "framework_probe")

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


class Pages(http.server.BaseHTTPRequestHandler):
    routes = {"/ok/remote.html": REMOTE_PAGE, "/ok/frames.html": FRAME_HOST, "/ok/control.html": CONTROL_FRAME,
              "/elsewhere.html": b"<title>elsewhere</title>"}

    def do_GET(self):
        body = self.routes.get(urllib.parse.urlsplit(self.path).path)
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
        self.home = tempfile.mkdtemp(prefix="mirel-probe-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.xvfb = Xvfb()
        self.xvfb.__enter__()
        self.addCleanup(self.xvfb.__exit__)

    def start_probe(self, *windows, extra_env=None):
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(self.xvfb.env, HOME=self.home, XDG_CACHE_HOME=f"{self.home}/cache",
                   XDG_DATA_HOME=f"{self.home}/data", XDG_CONFIG_HOME=f"{self.home}/config",
                   XDG_RUNTIME_DIR=self.home)
        env.update(extra_env or {})
        process = subprocess.Popen([PROBE, f"{self.base}/ok/", *windows], env=env, stdin=subprocess.PIPE,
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
        wait_until(lambda: self.has(line), timeout, f"probe line {line!r}; saw {self.lines}")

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

    def test_setup_hook_error_is_fatal(self):
        # The second window's label is taken: the setup hook fails, the loop stops, status 101.
        process = self.start_probe("twice=index.html", "twice=index.html")
        self.assertEqual(process.wait(30), 101)
        self.assertEqual(process.stderr.read(), "Failed to setup app: error encountered during setup hook: "
                                                "a window with the label `twice` already exists\n")
        self.assertFalse(self.has("ready"))


if __name__ == "__main__":
    unittest.main()
