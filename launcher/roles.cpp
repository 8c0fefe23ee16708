/*
 * Defines the launcher's six roles, each pairing a role word with its script, fixed arguments,
 * secret mode and argument rule, and looks one up by exact, case-sensitive name in table order.
 */
#include "roles.h"

#include <string.h>

#include "secret_pipe.h"

const role_entry ROLES[6] = {
    {"web", "web.py", {}, SECRET_RAW, 1},
    {"viewer", "scripts/local_viewer.py", {}, SECRET_RAW, 1},
    {"worker", "cli.py", {"video", "worker"}, SECRET_RAW, 1},
    {"cli", "cli.py", {}, SECRET_NONE, 1},
    {"open", "cli.py", {"open"}, SECRET_RAW, 1},
    {"mcp", "cli.py", {"mcp"}, SECRET_TOKEN, 0},
};

const role_entry* find_role(const char* word) {
    for (const role_entry& role : ROLES) {
        if (strcmp(role.name, word) == 0) return &role;
    }
    return nullptr;
}
