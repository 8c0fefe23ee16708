// The worker's CPU budget as arithmetic: the working record of one throttled wait and the
// decisions of each tick, free of clocks, signals and files so that any time series can drive it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define NS_PER_S 1000000000ull
// One tick of the budget.
#define TICK_NS 25000000ull
// How often the user's idle time, the power source and the state file are looked at.
#define IDLE_CHECK_NS (1 * NS_PER_S)
#define POWER_CHECK_NS (10 * NS_PER_S)
#define STATE_WRITE_NS (2 * NS_PER_S)
// The user counts as idle after this many seconds without input.
#define IDLE_SECONDS 300.0
// CPU time unreadable this long ends the worker; SIGKILL follows this long after SIGTERM.
#define UNREADABLE_LIMIT_NS (5 * NS_PER_S)
#define KILL_GRACE_NS (10 * NS_PER_S)
// Percent of all processors: normally, and while the user is idle on mains power.
#define BUDGET_ACTIVE 10
#define BUDGET_IDLE 30
// The most credit (negative debt) the worker can save up, in CPU-seconds.
#define DEBT_FLOOR -0.1

struct throttle_state {
    int32_t pid;
    int32_t cpu_count;
    int32_t budget;
    int32_t idle;
    int32_t on_ac;
    int32_t stopped;
    double debt;
    uint64_t last_cpu_ns;
    uint64_t last_tick_ns;
    uint64_t stopped_ns;
    uint64_t last_idle_check_ns;
    uint64_t last_power_check_ns;
    uint64_t last_write_ns;
    uint64_t unreadable_since_ns;
    char state_path[1024];
    char tmp_path[1024];
};

// What a tick asks of the caller once the CPU sample has been charged.
enum tick_action {
    TICK_NOTHING = 0,  // running and within the budget
    TICK_STOP,         // in debt: send SIGSTOP
    TICK_CONTINUE,     // debt paid while stopped: send SIGCONT
    TICK_GIVE_UP,      // CPU time unreadable too long: continue and terminate the worker
};

// Sets up the record for worker `pid`: `online_cpus` as the platform reports it, `now` the start
// time, `start_cpu` the worker's CPU time or nullptr when it could not be read.
void budget_start(throttle_state* s, pid_t pid, long online_cpus, uint64_t now,
                  const uint64_t* start_cpu);

// Whether the idle time, the power source or the state file are due at `now`.
bool idle_check_due(const throttle_state* s, uint64_t now);
bool power_check_due(const throttle_state* s, uint64_t now);
bool state_write_due(const throttle_state* s, uint64_t now);

// Records an idle check: `known` false when the idle time could not be read (not idle).
void budget_note_idle(throttle_state* s, uint64_t now, bool known, double seconds);
// Records a power check with the providing power source's type, nullptr when missing.
void budget_note_power(throttle_state* s, uint64_t now, const char* type);

// Charges one tick at `now` with the worker's CPU time `cpu` (nullptr: unreadable) and answers
// what to do with the worker; `stopped` already follows the answer.
tick_action budget_tick(throttle_state* s, uint64_t now, const uint64_t* cpu);

// Formats the state file's line into `buffer`; answers what snprintf answers.
int cpu_state_line(const throttle_state* s, char* buffer, size_t size);
