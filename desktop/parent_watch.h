// The shell serves the process that talks to it over its standard input and output (its
// parent) and nothing else: once that process has ended, a shell left running would only hold
// its windows and the global shortcut away from the next start.
#pragma once

// Ends this process once no process holds the other end of its standard input or output: at
// once when that is so already (the parent ended before this process ran), else from a thread
// that waits for it. Only pipes and sockets lead to another process: a standard input or output
// that is neither is not watched, and with neither watched the shell runs until it is quit.
// When the watch cannot be set up the start fails: a report on standard error and status 101.
void end_with_parent();
