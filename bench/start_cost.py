"""Start cost of the launcher, measured side by side on the demo bundle (build/Mirel.app).

Four commands run in interleaved rounds, their order rotated from round to round:
  Mirel cli --version          the bundle's launcher starting the stand-in core
  bare                         the same child started directly: runtime -E -s -B cli.py --version
  tini -s -- bare              the same child under tini, for scale
  spawn_floor bare             the same child under a static program that only spawns and waits
                               (bench/spawn_floor.cpp): what any process in between costs here
and the same with a trivial child (a copy of the bundle whose runtime is /bin/true), which
leaves the launcher's own cost; there a second copy of that bundle, at another path, is started
in the same rounds, as by a user with two installs who starts them in turn. Prints min, median and max per command, each median over the
bare child's, and the median of the per-round differences. One more line shows a start that
finds no verification record and hashes every sealed file, as the first start after an install.

Runs as a throwaway account (the launcher takes its home from the password entry) that has a
Mirel home folder, as after a first open. Needs root. Usage: start_cost.py [ROUNDS] (60)."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import BIN_DIR, BUILD_DIR, SOURCE_DIR, ThrowawayAccount  # noqa: E402

DEMO = os.path.join(BUILD_DIR, "Mirel.app")
TINI = "/usr/bin/tini"
SPAWN_FLOOR = os.path.join(BIN_DIR, "bench", "spawn_floor")
SEAL_SCRIPT = os.path.join(SOURCE_DIR, "scripts", "seal-bundle")
SETTLE_SECONDS = 2  # a sealed file changed more recently is hashed on every start


def run(argv, env):
    """Wall time of one run in ms, spawned directly (no shell, no fork of this interpreter)."""
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv} failed with {status}")
    return elapsed


def commands(contents, args, floor, second=None):
    bare = [os.path.join(contents, "Resources", "runtime", "bin", "python3.14"), "-E", "-s", "-B",
            os.path.join(contents, "Resources", "app", "cli.py"), *args]
    table = {"Mirel cli": [os.path.join(contents, "MacOS", "Mirel"), "cli", *args]}
    if second:
        table["Mirel cli, 2nd bundle"] = [os.path.join(second, "MacOS", "Mirel"), "cli", *args]
    table.update({"bare child": bare,
                  "tini -s -- child": [TINI, "-s", "--", *bare],
                  "spawn_floor child": [floor, *bare]})
    return table


def measure(table, rounds, env):
    names = list(table)
    times = {name: [] for name in names}
    for _ in range(5):  # warm the page cache and write the verification record
        for name in names:
            run(table[name], env)
    for index in range(rounds):
        for name in names[index % len(names):] + names[:index % len(names)]:
            times[name].append(run(table[name], env))
    return times


def report(title, times):
    bare = statistics.median(times["bare child"])
    print(f"\n{title}")
    print(f"  {'command':<22} {'min':>8} {'median':>8} {'max':>8}   median/bare   median of pair differences")
    for name, values in times.items():
        median = statistics.median(values)
        differences = [a - b for a, b in zip(values, times["bare child"])]
        print(f"  {name:<22} {min(values):8.2f} {median:8.2f} {max(values):8.2f}   {median / bare:10.3f}   "
              f"{statistics.median(differences):+8.2f} ms")


def trivial_bundle(folder):
    """A copy of the demo bundle whose runtime is /bin/true, sealed again, in `folder`."""
    os.makedirs(folder)
    copy = os.path.join(folder, "Mirel.app")
    shutil.copytree(DEMO, copy, symlinks=True)
    runtime = os.path.join(copy, "Contents", "Resources", "runtime", "bin", "python3.14")
    os.remove(runtime)
    shutil.copy2("/bin/true", runtime)
    subprocess.run(["bash", SEAL_SCRIPT, os.path.join(copy, "Contents")], check=True)
    for parent, _, _ in os.walk(folder):
        os.chmod(parent, 0o755)
    return os.path.join(copy, "Contents")


def wait_until_settled(contents):
    newest = max(os.lstat(os.path.join(parent, name)).st_ctime
                 for parent, _, names in os.walk(contents) for name in names)
    time.sleep(max(0.0, newest + SETTLE_SECONDS + 1 - time.time()))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    if not os.path.isdir(DEMO):
        raise SystemExit(f"no demo bundle at {DEMO}: cmake --build build --target demo_bundle")
    with ThrowawayAccount() as account, tempfile.TemporaryDirectory(prefix="mirel-bench-") as folder:
        os.chmod(folder, 0o755)
        runs = os.path.join(account.make_default_home(), "run")
        demo = os.path.join(DEMO, "Contents")
        trivial = trivial_bundle(os.path.join(folder, "first"))
        second = trivial_bundle(os.path.join(folder, "second"))
        floor = os.path.join(folder, "spawn_floor")  # where the account can run it
        shutil.copy2(SPAWN_FLOOR, floor)
        wait_until_settled(demo)
        wait_until_settled(trivial)
        wait_until_settled(second)
        pid = os.fork()
        if pid == 0:  # the measurements run as the account, so its record is the one used
            try:
                account.demote()()
                env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
                print(f"{rounds} interleaved rounds, load average {os.getloadavg()[0]:.2f}, "
                      f"{os.cpu_count()} processors")
                report("`cli --version` of the stand-in core (demo bundle), ms",
                       measure(commands(demo, ["--version"], floor), rounds, env))
                report("trivial child (/bin/true as the runtime), ms",
                       measure(commands(trivial, [], floor, second), rounds, env))
                launcher = commands(demo, ["--version"], floor)["Mirel cli"]
                first = []
                for _ in range(max(5, rounds // 6)):
                    for name in os.listdir(runs):
                        os.remove(os.path.join(runs, name))
                    first.append(run(launcher, env))
                print(f"\nwithout a record (every sealed file hashed, as on a first start): median "
                      f"{statistics.median(first):.2f} ms, min {min(first):.2f} ms")
                os._exit(0)
            except BaseException as error:  # noqa: BLE001 - report and leave the fork
                print(error, file=sys.stderr)
                os._exit(1)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
