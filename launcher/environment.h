// The child's environment, built afresh: fixed entries, then a whitelist of the launcher's.
#pragma once

// PATH, home_entry, MIREL_CHANNEL, "MIREL_SECRET_FD=3" when `pass_fd`, status_entry when
// set, then the launcher's own entries that pass the whitelist, in their order. Null when
// the array cannot be allocated. The entries are not copied; the array is never freed.
char** clean_env(bool pass_fd);

// The same, drawing on `source` (a null-terminated environment) instead of the process's.
char** clean_env_from(char* const* source, bool pass_fd);
