/*
 * Storage for the launcher's process-wide state declared in its header.
 */
#include "launcher_state.h"

char home_entry[1032];
char default_home[1024];
char login_keychain[1024];
char status_entry[64];
volatile sig_atomic_t child;
