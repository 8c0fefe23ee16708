/*
 * Builds a zenity --question command line with each of the four texts as one --name=value
 * argument, spawns it through question_dialog_spawn with an environment of a fixed PATH plus
 * whichever display variables are set, and waits for it. Exit status 0 confirms; any other ending
 * declines. A text or variable too long for its 4096-byte slot stops the call before anything is
 * spawned. The buffers are static, so two calls at once would overwrite each other's.
 */
#include "question_dialog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

namespace {

const char ZENITY[] = "/usr/bin/zenity";
// What reaches the dialog of the caller's environment: how to find the display, nothing else.
const char* const DISPLAY_VARIABLES[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"};
const size_t MAX_OPTION = 4096;

int spawn_dialog(pid_t* pid, const char* path, char* const argv[], char* const envp[]) {
    return posix_spawn(pid, path, nullptr, nullptr, argv, envp);
}

// "--name=value" into `out`; -1 when it does not fit.
int option(char* out, const char* name, const char* value) {
    int n = snprintf(out, MAX_OPTION, "--%s=%s", name, value);
    return n < 0 || static_cast<size_t>(n) >= MAX_OPTION ? -1 : 0;
}

int wait_for(pid_t pid) {
    int status = 0;
    // A wait cut short by a signal is retried; any other failure leaves the answer unknown.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return DIALOG_NOT_STARTED;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DIALOG_CONFIRMED : DIALOG_DECLINED;
}

}  // namespace

int (*question_dialog_spawn)(pid_t*, const char*, char* const[], char* const[]) = spawn_dialog;

int question_dialog(const char* title, const char* text, const char* confirm, const char* cancel) {
    static char options[4][MAX_OPTION];
    static char entries[3][MAX_OPTION];
    if (option(options[0], "title", title) != 0 || option(options[1], "text", text) != 0 ||
        option(options[2], "ok-label", confirm) != 0 ||
        option(options[3], "cancel-label", cancel) != 0)
        return DIALOG_NOT_STARTED;
    char* argv[] = {const_cast<char*>(ZENITY),
                    const_cast<char*>("--question"),
                    options[0],
                    options[1],
                    options[2],
                    options[3],
                    const_cast<char*>("--default-cancel"),
                    const_cast<char*>("--no-markup"),
                    nullptr};
    // Room for PATH, each display variable and the closing null pointer.
    char* envp[1 + sizeof DISPLAY_VARIABLES / sizeof DISPLAY_VARIABLES[0] + 1] = {
        const_cast<char*>("PATH=/usr/bin:/bin")};
    size_t count = 1;
    for (const char* name : DISPLAY_VARIABLES) {
        const char* value = getenv(name);
        if (!value) continue;
        // count starts at 1 for PATH, so entries[count - 1] is the next free slot and unset
        // variables leave no gap.
        int n = snprintf(entries[count - 1], MAX_OPTION, "%s=%s", name, value);
        if (n < 0 || static_cast<size_t>(n) >= MAX_OPTION) return DIALOG_NOT_STARTED;
        envp[count] = entries[count - 1];
        ++count;
    }
    pid_t pid = 0;
    if (question_dialog_spawn(&pid, ZENITY, argv, envp) != 0) return DIALOG_NOT_STARTED;
    return wait_for(pid);
}
