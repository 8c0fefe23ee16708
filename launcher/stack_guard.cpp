#include "stack_guard.h"

#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

const char OUT_OF_STACK[] =
    "Mirel: out of stack space (the stack size limit, ulimit -s, is too small)\n";
// Where the kernel leaves no mapping below a stack (stack_guard_gap, 256 pages by default).
const uintptr_t GUARD_GAP = 1 << 20;
const rlim_t LARGEST_REACH = 1 << 30;

// Enough for the handler and for the dynamic linker's first binding of what it calls.
alignas(16) unsigned char handler_stack[32 * 1024];
uintptr_t stack_top;    // an address near the top of the stack, taken at installation
uintptr_t stack_reach;  // how far below it the stack may grow, and the gap below that

// A fault on an address that no mapping holds, within the stack's reach below its top: the
// stack needed a page that the limit did not give it.
bool stack_exhausted(const siginfo_t* info) {
    if (info->si_code != SEGV_MAPERR && info->si_code != SEGV_ACCERR) return false;  // sent
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (address >= stack_top || stack_top - address > stack_reach) return false;
    unsigned char resident;
    uintptr_t page = address & ~static_cast<uintptr_t>(getpagesize() - 1);
    return mincore(reinterpret_cast<void*>(page), 1, &resident) != 0;
}

void on_fault(int, siginfo_t* info, void*) {
    if (stack_exhausted(info)) {
        (void)!write(STDERR_FILENO, OUT_OF_STACK, sizeof OUT_OF_STACK - 1);
        _exit(EX_OSERR);
    }
    // Anything else ends the process as it would have without the handler, which is reset
    // by now: the signal is delivered again once the handler returns.
    raise(SIGSEGV);
}

}  // namespace

int guard_stack_overflow(void) {
    unsigned char here;
    stack_top = reinterpret_cast<uintptr_t>(&here);
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return -1;
    // A larger limit (or none) is never reached by a run that is not lost in a recursion.
    stack_reach =
        (limit.rlim_cur < LARGEST_REACH ? static_cast<uintptr_t>(limit.rlim_cur) : LARGEST_REACH) +
        GUARD_GAP;
    stack_t alternate = {};
    alternate.ss_sp = handler_stack;
    alternate.ss_size = sizeof handler_stack;
    if (sigaltstack(&alternate, nullptr) != 0) return -1;
    struct sigaction action = {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    if (sigemptyset(&action.sa_mask) != 0) return -1;
    return sigaction(SIGSEGV, &action, nullptr);
}
