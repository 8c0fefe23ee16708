#include "inherited_state.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

sigset_t signals_restored_for_child;

namespace {

int open_closed_standard_descriptors(void) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken: this one, since those below it are open.
        int opened = open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened == fd) continue;
        if (opened >= 0) close(opened);
        return -1;
    }
    return 0;
}

int set_disposition(int signal_number, void (*handler)(int), struct sigaction* old) {
    struct sigaction action = {};
    action.sa_handler = handler;
    if (sigemptyset(&action.sa_mask) != 0) return -1;
    return sigaction(signal_number, &action, old);
}

}  // namespace

int reset_inherited_state(void) {
    if (open_closed_standard_descriptors() != 0) return -1;
    if (sigemptyset(&signals_restored_for_child) != 0) return -1;
    if (set_disposition(SIGCHLD, SIG_DFL, nullptr) != 0) return -1;
    struct sigaction file_size = {};
    if (set_disposition(SIGXFSZ, SIG_IGN, &file_size) != 0) return -1;
    // A signal ignored on arrival stays ignored for the child, as the launcher found it.
    if (file_size.sa_handler != SIG_IGN && sigaddset(&signals_restored_for_child, SIGXFSZ) != 0)
        return -1;
    return 0;
}
