// The launcher's run: role, account paths, MIREL_HOME, verbs, and the start of one role.
#pragma once

// Answers the process's exit status.
int launcher_main(int argc, char** argv);
