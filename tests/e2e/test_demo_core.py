"""The demo's stand-in core, started by the real launcher on the system's Python as the demo
bundle does: it shows the environment exactly as the launcher gave it, nothing its runtime
added on its own."""

import os
import shutil
import unittest

from bundle import Bundle
from harness import SOURCE_DIR, ThrowawayAccount

CORE = os.path.join(SOURCE_DIR, "tests", "fixtures", "core")


class DemoCoreTest(unittest.TestCase):
    def test_reports_the_environment_it_was_given(self):
        with ThrowawayAccount() as account, Bundle() as bundle:
            os.remove(bundle.runtime)
            os.symlink("/usr/bin/python3", bundle.runtime)
            shutil.rmtree(bundle.app)
            shutil.copytree(CORE, bundle.app, ignore=shutil.ignore_patterns("__pycache__"))
            bundle.reseal()
            for folder, _, _ in os.walk(bundle.root):
                os.chmod(folder, 0o755)
            # No locale at all: the runtime then switches its own to UTF-8 behind the script.
            launch = bundle.start(["cli", "hello"], account)
            code, out, err = launch.finish()
            self.assertEqual((code, err), (0, ""))
            shown = out.split("  environment:\n")[1].split("  secret:")[0]
            given = ["PATH=/usr/bin:/bin:/usr/sbin:/sbin", f"HOME={account.home}", "MIREL_CHANNEL=beta",
                     f"TMPDIR={launch.tmpdir}"]
            self.assertEqual(shown, "".join(f"    {entry}\n" for entry in given))


if __name__ == "__main__":
    unittest.main()
