// The maintenance verbs forget-secret and list-version; each answers the exit status.
#pragma once

int forget_secret(void);
// argc/argv are the launcher's own; argv[1] is "list-version".
int list_version(int argc, char** argv);
