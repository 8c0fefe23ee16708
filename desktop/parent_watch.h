// The shell serves the process that started it and nothing else: once that process has ended,
// a shell left running would only hold its windows and the global shortcut away from the next
// start.
#pragma once

// Takes the current parent process as the shell's parent and starts a thread that ends this
// process as soon as the parent has ended, also when it ended before the watch was set up.
// When the watch cannot be set up the start fails: a report on standard error and status 101.
void end_with_parent();
