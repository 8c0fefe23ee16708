// The roles the launcher starts: each names a script of the core and how it is started.
#pragma once

#include <stdint.h>

struct role_entry {
    const char* name;      // role word, matched against the first argument
    const char* script;    // relative to the bundle's Resources/app folder
    const char* args[3];   // fixed arguments after the script; the list ends at the first null
    int32_t secret_mode;   // SECRET_NONE, SECRET_RAW or SECRET_TOKEN (secret_pipe.h)
    int32_t args_allowed;  // 0: the role refuses any argument after the role word
};

// Searched in order; the first match wins.
extern const role_entry ROLES[6];

// The role record named exactly `word`, or null.
const role_entry* find_role(const char* word);
