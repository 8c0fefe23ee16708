// Process-wide state of the launcher, filled once at start-up and read afterwards.
#pragma once

#include <signal.h>

// "HOME=" followed by the password entry's home directory.
extern char home_entry[1032];
// <home>/Library/Application Support/Mirel: the only folder MIREL_HOME may name.
extern char default_home[1024];
// <home>/Library/Keychains/login.keychain-db: the keychain file every keychain call opens.
extern char login_keychain[1024];
// "MIREL_KEYCHAIN_STATUS=<word>" when role open goes on without its secret, else empty.
extern char status_entry[64];
// Process id of the running child, 0 while there is none; read by the signal handler.
extern volatile sig_atomic_t child;
