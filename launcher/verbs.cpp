#include "verbs.h"

#include <stdio.h>

// Interim: the verbs answer like an unknown role until they are built.
int forget_secret(void) {
    fprintf(stderr,
            "Mirel: unknown role '%s' (open, web, viewer, worker, cli, mcp, forget-secret)\n",
            "forget-secret");
    return 64;
}

int list_version(int, char**) {
    fprintf(stderr,
            "Mirel: unknown role '%s' (open, web, viewer, worker, cli, mcp, forget-secret)\n",
            "list-version");
    return 64;
}
