// The launcher's command line: the role word, and the argument list of the child it starts.
#pragma once

#include "roles.h"

// The role word: "open" with no argument or when the first argument is a Finder
// process serial number ("-psn_…"), else the first argument itself.
const char* role_word(int argc, char** argv);

// runtime, "-E", "-s", "-B", script, the role's fixed arguments, then argv[2] to the last.
// A zero-filled array with room for max(argc, 2) + 8 entries; null when it cannot be
// allocated. The entries point at the given strings; the array is never freed.
char** child_args(int argc, char** argv, const char* runtime, const char* script,
                  const role_entry* role);
