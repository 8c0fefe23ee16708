// The least that any program standing between a caller and its child can cost: statically
// linked (no dynamic loading), it spawns its arguments and waits, and does nothing else. Not a
// launcher; the start-cost benchmark runs it beside the real one to show the floor.
// Usage: spawn_floor PROGRAM [ARGUMENT...]   (exits with the program's status)
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 127;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
