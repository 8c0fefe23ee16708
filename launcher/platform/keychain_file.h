// The keychain's file on disk. Its items are stored as they are, so the file's permissions are
// their only protection: the store never works on a keychain that another account can read or
// change.
#pragma once

#include <stdint.h>

// Creates the file at `path` when it is absent: 0600, its missing folders 0700, whatever the
// umask. A file that exists is left for keychain_file_make_private to judge. A status code.
int32_t keychain_file_create(const char* path);

// Makes the keychain at `path` private to the running account before anything reads it: its
// folder, the file itself and SQLite's side files beside it (journal, write-ahead log, shared
// memory) each lose every permission of group and others. Each is changed through a descriptor
// of what was checked, so no path can be swapped in between. KEYCHAIN_AUTH_FAILED, and nothing
// changed after it, when one of them belongs to another account or is of the wrong type, or
// when the account may not write the file; a status code.
int32_t keychain_file_make_private(const char* path);
