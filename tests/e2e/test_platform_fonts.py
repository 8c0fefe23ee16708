"""Pages that name the platform's interface font at the head of their font stack
("-apple-system", "BlinkMacSystemFont") get the system's sans-serif for it, as the platform's own
engine gives its interface font, with the real mirel-desktop under Xvfb and the stand-in core as
its parent and page server; a font configuration of the user's own stays in force, and a font
file that holds anything but what the shell writes is written anew."""

import glob
import json
import os
import shutil
import sys
import tempfile
import unittest

from harness import BIN_DIR, SOURCE_DIR, Xvfb, shell_env

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fixtures", "core"))
from desktop_parent import DesktopParent  # noqa: E402

SHELL = os.path.join(BIN_DIR, "mirel-desktop")
START_TIMEOUT = 30

# The width of one line of text in each font stack, as the core's page lays it out.
MEASURE = """
const stacks = %s;
const widths = {};
for (const [name, stack] of Object.entries(stacks)) {
  const span = document.createElement("span");
  span.style.font = "20px " + stack;
  span.textContent = "Mirel iiii WWWW mmmm 0123";
  document.body.append(span);
  widths[name] = span.getBoundingClientRect().width;
  span.remove();
}
return JSON.stringify(widths);
""" % json.dumps({
    "apple": "-apple-system, monospace",
    "blink": "BlinkMacSystemFont, monospace",
    "other": "'Segoe UI', monospace",
    "sans": "sans-serif",
    "mono": "monospace",
})

# The user's own configuration: the system's, with a monospace font as sans-serif.
USER_CONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include>fonts.conf</include>
  <alias binding="strong"><family>sans-serif</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
"""


class PlatformFontsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="mirel-fonts-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = Xvfb()
        self.xvfb.__enter__()
        self.addCleanup(self.xvfb.__exit__)

    def widths(self, **extra):
        env = shell_env(self.xvfb, self.home)
        env.pop("FONTCONFIG_FILE", None)  # one given to the test would decide the widths
        env.update(extra)
        with DesktopParent(SHELL, env=env) as parent:
            parent.wait_for("report", START_TIMEOUT, event="bootstrap")
            parent.run_in_page(MEASURE)
            ran = parent.wait_for("report", START_TIMEOUT, event="ran")[0]
        self.assertNotIn("error", ran, ran)
        return json.loads(ran["value"])

    def test_the_platforms_interface_font_names_take_the_systems_sans_serif(self):
        widths = self.widths()
        self.assertNotEqual(widths["sans"], widths["mono"], widths)
        self.assertEqual(widths["apple"], widths["sans"], widths)
        self.assertEqual(widths["blink"], widths["sans"], widths)
        # Another family this system lacks still falls through to the next in the stack.
        self.assertEqual(widths["other"], widths["mono"], widths)

    def test_a_font_configuration_of_the_users_own_stays_in_force(self):
        config = os.path.join(self.home, "my-fonts.conf")
        with open(config, "w") as out:
            out.write(USER_CONFIG)
        widths = self.widths(FONTCONFIG_FILE=config)
        self.assertEqual(widths["sans"], widths["mono"], widths)
        self.assertEqual(widths["apple"], widths["mono"], widths)

    def test_a_font_file_holding_anything_else_is_replaced(self):
        clean = self.widths()
        [path] = glob.glob(os.path.join(self.home, "*", "fonts-*.conf"))  # the runtime folder's
        with open(path) as file:
            written = file.read()
        self.assertLessEqual(len(USER_CONFIG), len(written))
        planted = {
            "another configuration": USER_CONFIG.ljust(len(written)),
            "what a crash can leave": "\0" * len(written),
        }
        for what, content in planted.items():
            with self.subTest(what):
                with open(path, "w") as file:
                    file.write(content)
                self.assertEqual(self.widths(), clean)
                with open(path) as file:
                    self.assertEqual(file.read(), written)


if __name__ == "__main__":
    unittest.main()
