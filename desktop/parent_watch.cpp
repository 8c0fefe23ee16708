#include "parent_watch.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// How the parent's end is noticed. The parent is known by what it holds, the other ends of the
// shell's standard input and output, not by its process id: getppid() names whoever adopted the
// shell once the parent has ended, also when that happened before this code ran (after the
// libraries have loaded), and a parent that starts the shell through a short-lived process in
// between is never the shell's parent at all.
//
// A pipe or socket whose other end has been closed stays so: poll() reports POLLHUP on the
// reading end of a pipe once every writer has gone, POLLERR on the writing end once every
// reader has gone, and POLLHUP on a stream socket whose peer has gone, however long ago. So the
// first look at start sees an end that came before it, and a thread blocked in poll() wakes as
// soon as it comes. A poll() that asks for no events reads nothing: the answers waiting on
// standard input stay for the parent protocol's reader.
//
// The shell ends only once every watched descriptor has lost its other end. A parent that has
// closed its end of the input but still reads the output is alive; its requests then fail as
// answers that never come.

namespace {

constexpr int watch_failure_status = 101;
constexpr int parent_ended_status = 0;

// Standard input and output, each watched while it leads to the parent: an entry whose fd is
// negative is not watched (poll() skips it).
struct ParentEnds {
    std::array<pollfd, 2> ends;

    bool watched() const { return ends[0].fd >= 0 || ends[1].fd >= 0; }
};

enum class Watched { parent_gone, parent_there, failed };

[[noreturn]] void fail_watch(const char* what, int error) {
    std::fprintf(stderr, "failed to watch the parent process: %s: %s\n", what,
                 std::strerror(error));
    std::fflush(stderr);
    std::_Exit(watch_failure_status);
}

[[noreturn]] void end_after_parent() {
    // Nothing is left to finish: every save is complete when it returns, and the X server takes
    // the windows and the shortcut's grab away with the connection.
    std::fprintf(stderr, "the parent process has ended; the shell ends too\n");
    std::fflush(stderr);
    std::_Exit(parent_ended_status);
}

bool leads_to_another_process(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

// Waits up to `timeout_ms` (-1: without a limit) for every watched descriptor to lose its other
// end. A descriptor that has lost it is watched no more, as poll() would report it again at
// once.
Watched wait_for_parent_end(ParentEnds& parent, int timeout_ms) {
    for (;;) {
        if (!parent.watched()) return Watched::parent_gone;

        const int ready = poll(parent.ends.data(), parent.ends.size(), timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Watched::failed;
        if (ready == 0) return Watched::parent_there;
        // With no events asked for, only POLLHUP, POLLERR and POLLNVAL come back: this end
        // leads to no process any more.
        for (pollfd& end : parent.ends) {
            if (end.revents != 0) end.fd = -1;
        }
    }
}

void* watch_parent(void* data) {
    auto* parent = static_cast<ParentEnds*>(data);
    if (wait_for_parent_end(*parent, -1) == Watched::parent_gone) end_after_parent();
    // Only a fault of poll() itself lands here; the shell goes on without the watch.
    std::fprintf(stderr, "stopped watching the parent process: %s\n", std::strerror(errno));
    std::fflush(stderr);
    return nullptr;
}

}  // namespace

void end_with_parent() {
    // Lives as long as the watching thread, that is, until the process ends.
    auto* parent = new ParentEnds{};
    const int talked_over[] = {STDIN_FILENO, STDOUT_FILENO};
    for (int i = 0; i < 2; ++i) {
        const int fd = talked_over[i];
        parent->ends[i] = pollfd{leads_to_another_process(fd) ? fd : -1, 0, 0};
    }
    if (!parent->watched()) {
        delete parent;
        return;
    }

    switch (wait_for_parent_end(*parent, 0)) {
        case Watched::parent_gone:
            end_after_parent();
        case Watched::failed:
            fail_watch("poll", errno);
        case Watched::parent_there:
            break;
    }

    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, watch_parent, parent);
    if (error != 0) fail_watch("pthread_create", error);
    if (const int detached = pthread_detach(thread); detached != 0)
        fail_watch("pthread_detach", detached);
}
