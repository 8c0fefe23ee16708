// Who the running program is: its identity for access lists and its bundle identifier.
#pragma once

#include <stddef.h>

// The running program's identity: the resolved path of its executable. 0, or -1 when it
// cannot be had or does not fit `size`.
int running_application_identity(char* out, size_t size);

enum { BUNDLE_UNREADABLE = -2 };

// CFBundleIdentifier from Info.plist in the bundle's Contents folder (the executable lies in
// Contents/MacOS). 0; -1 when there is no bundle, no identifier, or it does not fit;
// BUNDLE_UNREADABLE, errno telling why, when the descriptors or the memory to read it ran out.
int main_bundle_identifier(char* out, size_t size);

// The identifier in the text of an Info.plist; exposed for tests.
int plist_bundle_identifier(const char* plist, size_t length, char* out, size_t size);
