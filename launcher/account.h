// The account's paths, from its password entry, and the one folder MIREL_HOME may name.
#pragma once

// Fills home_entry, default_home and login_keychain from the password entry of the real
// user id. 0, or EX_OSERR when there is no entry or a path does not fit its buffer.
int account_paths(void);

// Whether a MIREL_HOME value is allowed: unset or empty, or default_home with any number
// of trailing "/". Compared byte for byte; no path resolution.
bool mirel_home_allowed(const char* value);
