"""Runs bench/cpu_budget with the real launcher as well: a sealed bundle whose runtime is the
busy_worker fixture, run as a throwaway account (the launcher takes its home from the password
entry, and this keeps the keychain and run/cpu-state out of any real home), with an Xvfb of its
own as the launcher's display, so that the launcher's own CPU counts its idle-time queries. A
short run of the launcher before the measured one makes the account's first start, so that the
measured start is an ordinary one. Needs root."""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from bundle import Bundle  # noqa: E402
from harness import BIN_DIR, ThrowawayAccount, Xvfb  # noqa: E402


def main():
    seconds = sys.argv[1] if len(sys.argv) > 1 else "20"
    with ThrowawayAccount() as account, Bundle() as bundle, Xvfb(320, 200) as xvfb:
        shutil.copy2(os.path.join(BIN_DIR, "fixtures", "busy_worker"), bundle.runtime)
        bundle.reseal()
        account.make_default_home()
        # One short run first: it creates the keychain's secret and the seal record, which only
        # an account's first start does, so that the measured start is an ordinary one. The
        # record vouches only for files changed at least 2 s before a check, so it waits that long.
        time.sleep(2.1)
        subprocess.run([bundle.launcher, "worker", "0.1"], check=True, cwd="/",
                       env={"PATH": "/usr/bin:/bin", "DISPLAY": xvfb.display,
                            "TMPDIR": account.home},
                       preexec_fn=account.demote())
        program = os.path.join(bundle.root, "cpu_budget")
        shutil.copy2(os.path.join(BIN_DIR, "bench", "cpu_budget"), program)
        result = subprocess.run([program, seconds, bundle.launcher],
                                env={"PATH": "/usr/bin:/bin", "DISPLAY": xvfb.display}, cwd="/",
                                preexec_fn=account.demote())
        with open(os.path.join(account.default_home, "run", "cpu-state")) as state:
            print(f"launcher's last run/cpu-state: {state.read().strip()}")
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
