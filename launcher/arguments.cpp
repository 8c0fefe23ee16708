/*
 * Picks the role word from the command line and builds the child's argument list: interpreter
 * flags, the script, the role's fixed arguments, then the caller's arguments after the role word.
 */
#include "arguments.h"

#include <stdlib.h>
#include <string.h>

const char* role_word(int argc, char** argv) {
    if (argc < 2 || strncmp(argv[1], "-psn_", 5) == 0) return "open";
    return argv[1];
}

char** child_args(int argc, char** argv, const char* runtime, const char* script,
                  const role_entry* role) {
    size_t room = static_cast<size_t>(argc > 2 ? argc : 2) + 8;
    // Zero filled, so entries left unwritten stay null and end the list for the spawn.
    char** list = static_cast<char**>(calloc(room, sizeof(char*)));
    if (!list) return nullptr;
    size_t n = 0;
    list[n++] = const_cast<char*>(runtime);
    list[n++] = const_cast<char*>("-E");
    list[n++] = const_cast<char*>("-s");
    list[n++] = const_cast<char*>("-B");
    list[n++] = const_cast<char*>(script);
    for (const char* fixed : role->args) {
        if (!fixed || !fixed[0]) break;
        list[n++] = const_cast<char*>(fixed);
    }
    // argv[1] is skipped because it is the role word, or a "-psn_" argument.
    for (int i = 2; i < argc; ++i) list[n++] = argv[i];
    return list;
}
