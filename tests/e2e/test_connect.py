"""The splash page's connect, the page bootstrap and Open in Browser, with the real mirel-desktop
under Xvfb and the stand-in core as its parent and page server."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import BIN_DIR, SOURCE_DIR, WindowManager, Xvfb, process_tree, wait_until

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
START_TIMEOUT = 30
CONVERT = "/usr/bin/convert"
BUTTON_FACE = "#F4F4F4"  # the face of a button as WebKit paints it in the light appearance

# A service worker that answers for the core's page with a page of its own, which reports the
# token it is handed.
WORKER_PAGE = """<!doctype html><title>Mirel</title><script>
window.__mirelBootstrap = (token) => fetch("/report", {method: "POST",
  body: JSON.stringify({event: "bootstrap", by: "worker", token, window: "main",
                        href: location.href})});
</script>"""
WORKER = f"""
const page = {json.dumps(WORKER_PAGE)};
self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));
self.addEventListener("fetch", (event) => {{
  if (new URL(event.request.url).pathname !== "/desktop") return;
  event.respondWith(new Response(page, {{headers: {{"Content-Type": "text/html"}}}}));
}});
""".encode()


def web_processes(shell_pid):
    """The shell's web processes alive now, by process id."""
    found = set()
    for pid in process_tree(shell_pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip() == "WebKitWebProces":
                    found.add(pid)
        except OSError:
            pass  # ended meanwhile
    return found


def only_web_process(shell_pid, timeout=START_TIMEOUT):
    """The shell's one web process, once there is only one (a page it replaced has let go)."""
    found = wait_until(lambda: [p for p in [web_processes(shell_pid)] if len(p) == 1], timeout,
                       "the shell to have a single web process")
    return next(iter(found[0]))


def shows_a_button(display, window, folder):
    """Whether the window shows a button, by its face: a grey that neither the rest of the splash
    page nor the core's page shows."""
    shot = os.path.join(folder, "window.png")
    if subprocess.run(["import", "-display", display, "-window", window, shot],
                      capture_output=True).returncode != 0:
        return False
    # One line per colour: "   2484: (244,244,244) #F4F4F4 srgb(244,244,244)".
    colours = subprocess.run([CONVERT, shot, "-format", "%c", "histogram:info:-"],
                             capture_output=True, text=True).stdout
    faces = [int(line.split(":")[0]) for line in colours.splitlines() if f" {BUTTON_FACE} " in line]
    return bool(faces) and faces[0] >= 1000  # a face, not a stray pixel of text


class ConnectTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-connect-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = Xvfb()
        self.xvfb.__enter__()
        self.addCleanup(self.xvfb.__exit__)

    def shell_env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "MIREL_DEV_BUILD", "WAYLAND_DISPLAY")}
        env.update(self.xvfb.env, HOME=self.home, MIREL_HOME=os.path.join(self.home, "mirel"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_RUNTIME_DIR=self.home)
        return env

    def parent(self, **modes):
        parent = DesktopParent(SHELL, env=self.shell_env(), **modes)
        parent.start()
        self.addCleanup(parent.stop)
        return parent

    def assert_bootstrapped(self, parent, count, ticket_index, timeout=START_TIMEOUT):
        """The count-th bootstrap report carries the token of ticket ticket_index, on its port."""
        report = parent.wait_for("report", timeout, count=count, event="bootstrap")[count - 1]
        port, token = parent.issued[ticket_index]
        self.assertEqual(report["token"], token, parent.events)
        self.assertTrue(report["accepted"])
        self.assertEqual(report["port"], port)
        self.assertEqual(report["href"], f"http://127.0.0.1:{port}/desktop")
        self.assertEqual(report["window"], "main")
        return report

    def test_connect_hands_the_core_page_the_ticket_token(self):
        parent = self.parent()
        self.assert_bootstrapped(parent, 1, 0)
        self.assertEqual([e["line"] for e in parent.of_kind("request")], ["ticket"])
        self.assertEqual(parent.of_kind("report", event="bootstrap-failed"), [])

        # The core's page is not a built-in page: the permission check refuses connect there.
        parent.run_in_page('return await window.__SHELL__.invoke("connect");')
        ran = parent.wait_for("report", 10, event="ran")[0]
        self.assertEqual(ran.get("error"), "Command connect not allowed by ACL")
        self.assertEqual(len(parent.of_kind("request")), 1)

        # A reload finds no waiting token: a fresh ticket, and the page gets the new token.
        parent.run_in_page("location.reload();")
        self.assert_bootstrapped(parent, 2, 1)
        self.assertNotEqual(parent.issued[0][1], parent.issued[1][1])
        self.assertEqual([e["line"] for e in parent.of_kind("request")], ["ticket", "ticket"])

    def test_the_start_asks_for_one_web_process_and_the_core_page_takes_it(self):
        parent = self.parent(hold=(0,))
        parent.wait_for("held", START_TIMEOUT, number=0)
        # While the splash page waits for its ticket, its web process is the only one.
        wait_until(lambda: len(web_processes(parent.process.pid)) == 1, START_TIMEOUT,
                   "the splash page's web process")
        splash = web_processes(parent.process.pid)
        parent.release(0)
        self.assert_bootstrapped(parent, 1, 0)
        # The core's page loaded in that same process: no other was started for it.
        self.assertEqual(web_processes(parent.process.pid), splash)
        parent.run_in_page("location.reload();")
        self.assert_bootstrapped(parent, 2, 1)
        self.assertEqual(web_processes(parent.process.pid), splash)

    def test_port_change_moves_the_window_and_the_token_follows(self):
        parent = self.parent(ports=2)
        self.assert_bootstrapped(parent, 1, 0)
        parent.run_in_page("location.reload();")
        # The reloaded page on the first port gets no token; the window moves to the second
        # ticket's port, and that page receives the second ticket's token.
        report = self.assert_bootstrapped(parent, 2, 1)
        self.assertNotEqual(report["port"], parent.issued[0][0])
        self.assertEqual(len(parent.of_kind("request", line="ticket")), 2)
        self.assertEqual(len(parent.of_kind("report", event="bootstrap")), 2)

    def test_a_page_that_left_before_its_ticket_never_yields_the_token_to_its_successor(self):
        parent = self.parent(hold=(1,))
        self.assert_bootstrapped(parent, 1, 0)
        # The reloaded page asks for a ticket, and the parent is slow to answer...
        parent.run_in_page("location.reload();")
        parent.wait_for("held", START_TIMEOUT, number=1)
        # ...so long that the page is reloaded again, at the same address, in the meantime.
        parent.wait_for("report", START_TIMEOUT, count=2, event="loaded")
        parent.run_in_page("location.reload();")
        parent.wait_for("report", START_TIMEOUT, count=3, event="loaded")
        parent.release(1)
        # The answer for the page that left goes to nobody; the page now shown gets its own.
        self.assert_bootstrapped(parent, 2, 2)
        parent.run_in_page("return 'settled';")
        parent.wait_for("report", START_TIMEOUT, event="ran", value="settled")
        left_behind = parent.issued[1][1]
        self.assertEqual([r for r in parent.of_kind("report") if r.get("token") == left_behind], [])
        self.assertEqual(len(parent.of_kind("report", event="bootstrap")), 2)

    def test_a_worker_registered_in_one_run_answers_nothing_in_the_next(self):
        files = {"/worker.js": ("text/javascript", WORKER)}
        first = self.parent(files=files)
        self.assert_bootstrapped(first, 1, 0)
        first.run_in_page('localStorage.setItem("kept", "since the first run");'
                          ' await navigator.serviceWorker.register("/worker.js", {scope: "/"});'
                          ' await navigator.serviceWorker.ready; return "registered";')
        first.wait_for("report", START_TIMEOUT, event="ran", value="registered")
        # Within the run the worker answers for the page, and its page gets the token.
        first.run_in_page("location.reload();")
        first.wait_for("report", START_TIMEOUT, event="bootstrap", by="worker")
        first.stop()

        # The next start, with the parent naming the same port: the real page runs, gets the
        # token, and still finds what it stored.
        second = self.parent(ports=[first.port], files=files)
        self.assert_bootstrapped(second, 1, 0)
        self.assertEqual(second.of_kind("report", by="worker"), [])
        second.run_in_page('return localStorage.getItem("kept");')
        ran = second.wait_for("report", START_TIMEOUT, event="ran")[0]
        self.assertEqual(ran.get("value"), "since the first run", ran)

    def test_open_in_browser_shortcut_sends_browser(self):
        with WindowManager(self.xvfb):
            parent = self.parent()
            self.assert_bootstrapped(parent, 1, 0)
            env = dict(os.environ, **self.xvfb.env)
            window = wait_until(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(parent.process.pid)],
                env=env, capture_output=True, text=True).stdout.split(), 10, "the main window")[0]
            subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+shift+b"], env=env, check=True)
            parent.wait_for("request", 10, line="browser")
            parent.wait_for("answer", 10, line="ok")
            # The shell drops the answer; the next ticket exchange is unaffected.
            parent.run_in_page("location.reload();")
            self.assert_bootstrapped(parent, 2, 1)

    def test_a_killed_page_process_brings_back_the_splash_page_and_a_new_token(self):
        parent = self.parent()
        self.assert_bootstrapped(parent, 1, 0)
        os.kill(only_web_process(parent.process.pid), signal.SIGKILL)
        # The splash page connects again: a new ticket, whose token the core's page receives.
        self.assert_bootstrapped(parent, 2, 1)
        self.assertEqual([e["line"] for e in parent.of_kind("request")], ["ticket", "ticket"])
        parent.run_in_page("return 'working';")
        parent.wait_for("report", START_TIMEOUT, event="ran", value="working")

    def test_a_page_that_keeps_losing_its_process_makes_the_splash_page_wait_for_the_user(self):
        with WindowManager(self.xvfb):
            parent = self.parent()
            # The core's page loses its process each time it has loaded, as one that crashes it
            # would: the first end connects again at once, the second after the splash page's
            # retry delay, and the third leaves the splash page waiting for the user.
            for count in range(1, 4):
                parent.wait_for("report", START_TIMEOUT, count=count, event="loaded", window="main")
                os.kill(only_web_process(parent.process.pid), signal.SIGKILL)
            requests = parent.wait_for("request", START_TIMEOUT, count=3, line="ticket")
            self.assertGreater(requests[2]["time"] - requests[1]["time"], 4.5)
            # Keys go to the page shown, and one still loading drops them: the user presses
            # "Try again" once the splash page shows it.
            env = dict(os.environ, **self.xvfb.env)
            window = wait_until(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(parent.process.pid)],
                env=env, capture_output=True, text=True).stdout.split(), 10, "the main window")[0]
            wait_until(lambda: shows_a_button(self.xvfb.display, window, self.home), START_TIMEOUT,
                       "the splash page to show its Try again button", interval=0.2)
            time.sleep(6)  # longer than the splash page waits between its attempts
            self.assertEqual(len(parent.of_kind("request", line="ticket")), 3)
            self.assertEqual(len(parent.of_kind("report", event="loaded")), 3)

            # The user presses "Try again" (the second stop of the keyboard, after the
            # technical details): one more ticket, and the core's page is back with its token.
            subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab", "Tab", "Return"], env=env,
                           check=True)
            parent.wait_for("answer", START_TIMEOUT, count=4)
            parent.wait_for("report", START_TIMEOUT, event="bootstrap", token=parent.issued[3][1],
                            accepted=True)
            self.assertEqual(len(parent.of_kind("request", line="ticket")), 4)

    def test_err_answers_keep_the_splash_page_retrying(self):
        parent = self.parent(ticket="err", err_text="Mirel is still starting.")
        requests = parent.wait_for("request", 45, count=6, line="ticket")
        gaps = [b["time"] - a["time"] for a, b in zip(requests, requests[1:])]
        for gap in gaps:
            self.assertGreater(gap, 4.5)
            self.assertLess(gap, 8)
        # After the sixth failure the page waits for the user: no seventh attempt.
        time.sleep(7)
        self.assertEqual(len(parent.of_kind("request", line="ticket")), 6)
        self.assertEqual(parent.of_kind("report"), [])


if __name__ == "__main__":
    unittest.main()
