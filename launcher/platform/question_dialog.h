// A yes/no question in a dialog window, asked through Debian's zenity.
#pragma once

#include <spawn.h>
#include <sys/types.h>

// Starts the dialog process (a posix_spawn-like call); tests point it at a program of theirs.
extern int (*question_dialog_spawn)(pid_t* pid, const char* path, char* const argv[],
                                    char* const envp[]);

enum { DIALOG_NOT_STARTED = -1, DIALOG_DECLINED = 0, DIALOG_CONFIRMED = 1 };

// Shows `text` under `title` with the buttons `cancel` (the default) and `confirm`, and waits
// for the answer. DIALOG_CONFIRMED only when the dialog ended normally with `confirm`;
// DIALOG_NOT_STARTED when it could not be started or waited for.
int question_dialog(const char* title, const char* text, const char* confirm, const char* cancel);
