// The end of the application when its X server goes away.
#pragma once

namespace framework {

// From now on, once the connection to the X server fails (the server ended, or dropped this
// client), the process says so on standard error and ends with status 1. Call after the
// display has been opened: opening it installs the toolkit's own handler, which ends the
// process without a word.
void report_lost_display();

}  // namespace framework
