"""The desktop shell against the engine's sample browser (MiniBrowser) on the same page.

All runs share one Xvfb that this script starts, and one openbox on it. Each program keeps one
home, and one port for its page, from run to run, as a user's is (--warm-up unrecorded runs of
each, 4 by default, make the home as a user's first starts do); --fresh-homes gives every run a
fresh one instead. The page is the
stand-in core's page, served from 127.0.0.1 by the stand-in core's parent: the shell does its
whole job (splash page, "ticket", core page, token); the browser is given the core page's URL
and, once the page has loaded, the bench calls the page's own bootstrap function with a stand-in
token, so that the page draws the same states in both (its server refuses that token, so the
browser's page says so where the shell's says "Connected").

Three programs (and any other builds of the shell given with --shell) run in interleaved rounds,
each taking each place in the order equally often, under each condition: "quiet" (the machine as
it is) and "busy" (one process spinning on every processor meanwhile): the shell; MiniBrowser in
its own 1024 x 768 window (a smaller web view than the shell's); and MiniBrowser whose window
the window manager gives, from its first map, the size at which its web view is as large as the
shell's. The engine sizes much of its memory for the view it first lays a page out in, so only
that last row compares like with like (each run's viewport is printed).

Measured per run:
- start to loaded: from just before the program is spawned to the moment the page server
  receives the page's own "loaded" report, which the page sends from its load event. The same
  page and the same report for every program.
- processor time of the whole process tree until that report (user and system time, reaped
  children included): what a start costs a machine whose processors are all busy.
- memory of the whole process tree (the program and every descendant: web and network
  processes), read from /proc/PID/smaps_rollup --settle seconds (2) after that report:
    private = Anonymous + Pss_Shmem: the anonymous pages the tree holds, plus its share of
              shared memory (buffers shared with its own other processes and with X). File
              pages (the libraries) are left out: how many of them count as "private" depends
              on which other programs on the machine map the same libraries.
    also shown: Private_Clean + Private_Dirty (USS) and Pss.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures", "core"))

from desktop_parent import DesktopParent  # noqa: E402
from harness import (BIN_DIR, WindowManager, Xvfb, process_tree, stat_fields,  # noqa: E402
                     wait_until)

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
LOAD_TIMEOUT = 60
FIELDS = ("Anonymous", "Pss_Shmem", "Private_Clean", "Private_Dirty", "Pss")


def environment(display, home):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "MIREL_DEV_BUILD")}
    env.update(DISPLAY=display, HOME=home, XDG_CACHE_HOME=f"{home}/cache",
               XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_RUNTIME_DIR=home)
    return env


def memory_of(pid):
    """kB of each of FIELDS in /proc/PID/smaps_rollup, and the process's name."""
    values = dict.fromkeys(FIELDS, 0)
    with open(f"/proc/{pid}/comm") as comm:
        name = comm.read().strip()
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            key, _, rest = line.partition(":")
            if key in values:
                values[key] = int(rest.split()[0])
    return name, values


def tree_memory(root):
    """MiB per measure summed over the tree, and per kind of process (the program itself is
    "ui") the private MiB and how many processes of that kind there are."""
    total = {"private": 0.0, "uss": 0.0, "pss": 0.0}
    by_process = {}
    for pid in process_tree(root):
        try:
            name, kb = memory_of(pid)
        except OSError:
            continue  # ended meanwhile
        private = (kb["Anonymous"] + kb["Pss_Shmem"]) / 1024
        total["private"] += private
        total["uss"] += (kb["Private_Clean"] + kb["Private_Dirty"]) / 1024
        total["pss"] += kb["Pss"] / 1024
        mib, count = by_process.get("ui" if pid == root else name, (0.0, 0))
        by_process["ui" if pid == root else name] = (mib + private, count + 1)
    return total, by_process


def tree_cpu_seconds(root):
    """The processor time that the tree has used so far: user and system time of the program
    and every descendant, with that of the children each has reaped."""
    ticks = 0
    for pid in process_tree(root):
        try:
            ticks += sum(int(field) for field in stat_fields(pid)[11:15])
        except (OSError, ValueError):
            continue  # ended meanwhile
    return ticks / os.sysconf("SC_CLK_TCK")


def has_ended(pid):
    try:
        return stat_fields(pid)[0] == "Z"
    except OSError:
        return True


def end_tree(process, parent):
    """Ends the program and waits (bounded) until its helper processes have gone too."""
    tree = process_tree(process.pid) if process.poll() is None else [process.pid]
    parent.stop()
    if process.poll() is None:
        process.terminate()
        process.wait(10)
    try:
        wait_until(lambda: all(has_ended(pid) for pid in tree), 10, "the helper processes to end",
                   interval=0.05)
    except AssertionError:
        for pid in tree:
            try:
                os.kill(pid, 9)
            except OSError:
                pass


BROWSER_WINDOW = (1024, 768)  # MiniBrowser's own window size: it has no option to change it
STAND_IN_TOKEN = "0123456789abcdef" * 4  # for the browser's page; its server refuses it
SIZED_NAME = "shell-sized"  # the browser's instance name that the window manager's rule matches
WINDOW_RULE = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application name="{name}" type="normal">
      <size><width>{width}</width><height>{height}</height></size>
    </application>
  </applications>
</openbox_config>
"""


def viewport_of(parent):
    """The page's viewport, "WxH", as the page itself reads it."""
    count = len(parent.of_kind("report", event="ran"))
    parent.run_in_page("return innerWidth + 'x' + innerHeight")
    return parent.wait_for("report", LOAD_TIMEOUT, count=count + 1, event="ran")[-1].get("value")


class Homes:
    """Each program's home: kept from run to run (as a user's is) or fresh for every run."""

    def __init__(self, fresh):
        self.fresh = fresh
        self.kept = {}
        self.ports = {}

    def home(self, program):
        if self.fresh:
            return tempfile.mkdtemp(prefix=f"mirel-bench-{program}-")
        if program not in self.kept:
            self.kept[program] = tempfile.mkdtemp(prefix=f"mirel-bench-{program}-")
        return self.kept[program]

    def done_with(self, home):
        if self.fresh:
            shutil.rmtree(home, ignore_errors=True)

    def port(self, program):
        """The page's port: one per program for the whole bench when homes are kept, so that
        every run of it meets its page at the same origin, as a user's core does."""
        if self.fresh:
            return 0
        if program not in self.ports:
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                self.ports[program] = probe.getsockname()[1]
        return self.ports[program]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for home in self.kept.values():
            shutil.rmtree(home, ignore_errors=True)


def measure(program, binary, display, settle, homes):
    """One run of a shell, of "browser" (its own window size) or "browser-sized" (the shell's
    viewport size): (seconds to loaded, memory totals, memory by process, viewport)."""
    home = homes.home(program)
    env = environment(display, home)
    parent = DesktopParent(binary or SHELL, env=env, stderr=subprocess.DEVNULL,
                           ports=[homes.port(program)])
    try:
        started = time.time()
        if binary:
            process = parent.start().process
        else:
            url = f"http://127.0.0.1:{parent.serve().port}/desktop"
            name = [f"--name={SIZED_NAME}"] if program == "browser-sized" else []
            process = subprocess.Popen([MINIBROWSER, *name, url], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            loaded = parent.wait_for("report", LOAD_TIMEOUT, event="loaded", window="main")[0]
            cpu = tree_cpu_seconds(process.pid)
            if not binary:
                # The page's own answer to a token, as the shell's page gets one: both pages
                # then draw the same states.
                parent.run_in_page(f"window.__mirelBootstrap('{STAND_IN_TOKEN}'); return 'asked';")
                parent.wait_for("report", LOAD_TIMEOUT, event="ran", value="asked")
            parent.wait_for("report", LOAD_TIMEOUT, event="bootstrap", window="main")
            viewport = viewport_of(parent)
            time.sleep(max(0.0, loaded["time"] + settle - time.time()))
            totals, by_process = tree_memory(process.pid)
            totals["cpu"] = cpu
        finally:
            end_tree(process, parent)
        return loaded["time"] - started, totals, by_process, viewport
    finally:
        homes.done_with(home)


class BusyProcessors:
    """One process spinning on every processor while the context lasts (for the busy rows)."""

    def __init__(self, busy):
        self.busy = busy
        self.spinners = []

    def __enter__(self):
        if self.busy:
            self.spinners = [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                             for _ in range(os.cpu_count() or 1)]
        return self

    def __exit__(self, *exc):
        for spinner in self.spinners:
            spinner.kill()
            spinner.wait()


def load_average():
    with open("/proc/loadavg") as loadavg:
        return float(loadavg.read().split()[0])


def spread(values, unit, digits):
    low, mid, high = min(values), statistics.median(values), max(values)
    return f"{low:.{digits}f} / {mid:.{digits}f} / {high:.{digits}f} {unit}"


def size_of(viewport):
    width, height = viewport.split("x")
    return int(width), int(height)


BROWSERS = ("browser", "browser-sized")
NAMES = {"shell": "mirel-desktop", "browser": "MiniBrowser", "browser-sized": "MiniBrowser *"}
CONDITIONS = ("quiet", "busy")


def pair_ratio(mine, theirs):
    return statistics.median(m / t for m, t in zip(mine, theirs))


def print_table(runs, shells, conditions, homes_word):
    """The README's table: per condition, each program's min / median / max, and each shell's
    median of pair ratios to the browser at its viewport and in the browser's own window."""
    print(f"\n| homes {homes_word}, machine | program | viewport | start → page loaded "
          f"| processor time until loaded | private memory "
          f"| ÷ MiniBrowser *: time, processor, memory "
          f"| ÷ MiniBrowser: time, processor, memory |")
    print("|---|---|---|---|---|---|---|---|")
    for condition in conditions:
        loads = [run[4] for program in runs[condition] for run in runs[condition][program]]
        label = f"{condition} (load {min(loads):.1f}–{max(loads):.1f})"
        for program in (*shells, *BROWSERS):
            mine = runs[condition][program]
            times, memory = [r[0] for r in mine], [r[1]["private"] for r in mine]
            cpu = [r[1]["cpu"] for r in mine]
            viewports = sorted({r[3] for r in mine})
            ratios = []
            for browser in ("browser-sized", "browser"):  # the order of the table's columns
                theirs = runs[condition][browser]
                if program in shells:
                    ratios.append(f"{pair_ratio(times, [r[0] for r in theirs]):.3f}×, "
                                  f"{pair_ratio(cpu, [r[1]['cpu'] for r in theirs]):.3f}×, "
                                  f"{pair_ratio(memory, [r[1]['private'] for r in theirs]):.3f}×")
                else:
                    ratios.append("–")
            print(f"| {label} | {NAMES[program]} | {'/'.join(viewports)} "
                  f"| {spread(times, 's', 3)} | {spread(cpu, 's', 2)} | {spread(memory, 'MiB', 1)} "
                  f"| {ratios[0]} | {ratios[1]} |")
            label = ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("rounds", type=int, nargs="?", default=8,
                        help="interleaved rounds, one run of each program under each condition "
                             "in each (8)")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds from the page's load to the memory reading (2)")
    parser.add_argument("--warm-up", type=int, default=4,
                        help="unrecorded runs of each program before the rounds (4)")
    parser.add_argument("--fresh-homes", action="store_true",
                        help="a fresh home for every run instead of one kept home per program")
    parser.add_argument("--conditions", default="quiet,busy",
                        help="quiet (the machine as it is), busy (every processor kept busy "
                             "meanwhile), or both, comma-separated (quiet,busy)")
    parser.add_argument("--shell", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the shell to measure beside this one")
    parser.add_argument("--screen", default="1920x1080", help="the Xvfb screen (1920x1080)")
    args = parser.parse_args()
    conditions = [c for c in args.conditions.split(",") if c]
    if not conditions or any(c not in CONDITIONS for c in conditions):
        sys.exit(f"conditions are {', '.join(CONDITIONS)}")
    binaries = {"shell": SHELL}
    for given in args.shell:
        name, _, path = given.partition("=")
        binaries[name] = os.path.abspath(path)
        NAMES[name] = name
    for path in (*binaries.values(), MINIBROWSER):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}")
    programs = (*binaries, *BROWSERS)

    def run(program, display, homes):
        return measure(program, binaries.get(program), display, args.settle, homes)

    runs = {condition: {program: [] for program in programs} for condition in conditions}
    width, height = (int(n) for n in args.screen.split("x"))
    rule = tempfile.NamedTemporaryFile("w", prefix="mirel-bench-openbox-", suffix=".xml")
    with rule, Homes(args.fresh_homes) as homes, Xvfb(width, height) as xvfb, \
            WindowManager(xvfb, config=rule.name) as manager:
        # Unrecorded runs of each first: they fill the file cache for all alike, make the kept
        # homes as a user's first starts do (a new home's GL shader cache takes a few starts to
        # hold every shader a start needs, and until then a start compiles one), and show how
        # much of the browser's window its toolbar takes.
        shell_viewport = None
        for program in binaries:
            shell_viewport = run(program, xvfb.display, homes)[3]
        shell_view = size_of(shell_viewport)
        browser_view = size_of(run("browser", xvfb.display, homes)[3])
        rule.write(WINDOW_RULE.format(name=SIZED_NAME, width=shell_view[0],
                                      height=shell_view[1] + BROWSER_WINDOW[1] - browser_view[1]))
        rule.flush()
        manager.reconfigure()
        sized_viewport = run("browser-sized", xvfb.display, homes)[3]
        if sized_viewport != shell_viewport:
            sys.exit(f"the window manager gave the browser a {sized_viewport} view, "
                     f"not the shell's {shell_viewport}")
        for _ in range(args.warm_up - 1):
            for program in programs:
                run(program, xvfb.display, homes)
        for turn in range(args.rounds):
            # Each program takes each place in the order equally often, and so does each
            # condition.
            shift = turn % len(programs)
            order = programs[shift:] + programs[:shift]
            turn_conditions = conditions[turn % len(conditions):] + conditions[:turn % len(conditions)]
            for condition in turn_conditions:
                with BusyProcessors(condition == "busy"):
                    for program in order:
                        load = load_average()
                        seconds, totals, by_process, viewport = run(program, xvfb.display, homes)
                        runs[condition][program].append(
                            (seconds, totals, by_process, viewport, load))
                        parts = " ".join(f"{name}{'' if n == 1 else f' x{n}'} {mib:.1f}"
                                         for name, (mib, n) in sorted(by_process.items()))
                        print(f"round {turn + 1:2} {condition:5} load {load:5.2f} "
                              f"{NAMES[program]:13} {viewport:>9} loaded {seconds:.3f} s"
                              f"  private {totals['private']:.1f} MiB (uss {totals['uss']:.1f}, "
                              f"pss {totals['pss']:.1f}; {parts}); cpu {totals['cpu']:.2f} s",
                              flush=True)

    homes_word = "fresh" if args.fresh_homes else "kept"
    print(f"\n{args.rounds} interleaved rounds, homes {homes_word}, memory {args.settle:g} s "
          f"after load; min / median / max; MiniBrowser * = MiniBrowser with its web view as "
          f"large as the shell's from the start; load = 1-minute load average before each run")
    measures = (("processor time of the tree until loaded", lambda r: r[1]["cpu"], "s", 2),
                ("USS (Private_Clean + Private_Dirty)", lambda r: r[1]["uss"], "MiB", 1),
                ("PSS", lambda r: r[1]["pss"], "MiB", 1))
    for condition in conditions:
        print(f"{condition}:")
        for title, pick, unit, digits in measures:
            print(f"  {title}: " + "; ".join(
                f"{NAMES[p]} {spread([pick(r) for r in runs[condition][p]], unit, digits)}"
                for p in programs))
        print("  private memory by process, medians (MiB):")
        for program in programs:
            names = sorted({name for r in runs[condition][program] for name in r[2]})
            parts = ", ".join(
                f"{name} {statistics.median(r[2].get(name, (0.0, 0))[0] for r in runs[condition][program]):.1f}"
                for name in names)
            print(f"    {NAMES[program]:13} {parts}")
    print_table(runs, tuple(binaries), conditions, homes_word)


if __name__ == "__main__":
    main()
