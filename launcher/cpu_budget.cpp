#include "cpu_budget.h"

#include <stdio.h>
#include <string.h>

void budget_start(throttle_state* s, pid_t pid, long online_cpus, uint64_t now,
                  const uint64_t* start_cpu) {
    memset(s, 0, sizeof *s);
    s->pid = pid;
    s->cpu_count = online_cpus < 1 ? 1 : static_cast<int32_t>(online_cpus);
    s->last_tick_ns = now;
    // Twenty seconds in the past, so the first tick looks at everything at once.
    s->last_idle_check_ns = now - 20 * NS_PER_S;
    s->last_power_check_ns = now - 20 * NS_PER_S;
    s->last_write_ns = now - 20 * NS_PER_S;
    // An unreadable first sample leaves the base at 0: the first readable one then charges
    // everything the worker used since it started.
    s->last_cpu_ns = start_cpu != nullptr ? *start_cpu : 0;
}

bool idle_check_due(const throttle_state* s, uint64_t now) {
    return now - s->last_idle_check_ns >= IDLE_CHECK_NS;
}

bool power_check_due(const throttle_state* s, uint64_t now) {
    return now - s->last_power_check_ns >= POWER_CHECK_NS;
}

bool state_write_due(const throttle_state* s, uint64_t now) {
    return s->state_path[0] != '\0' && now - s->last_write_ns >= STATE_WRITE_NS;
}

void budget_note_idle(throttle_state* s, uint64_t now, bool known, double seconds) {
    s->idle = known && seconds >= IDLE_SECONDS;
    s->last_idle_check_ns = now;
}

void budget_note_power(throttle_state* s, uint64_t now, const char* type) {
    s->on_ac = type != nullptr && strcmp(type, "AC Power") == 0;
    s->last_power_check_ns = now;
}

// Stores the CPU-seconds to charge for this tick in *used; false once the CPU time has been
// unreadable for too long.
static bool charge(throttle_state* s, uint64_t now, double wall, const uint64_t* cpu,
                   double* used) {
    if (cpu != nullptr) {
        // A clock that went back charges nothing and becomes the new base.
        *used = *cpu < s->last_cpu_ns ? 0.0 : static_cast<double>(*cpu - s->last_cpu_ns) / NS_PER_S;
        s->last_cpu_ns = *cpu;
        s->unreadable_since_ns = 0;
        return true;
    }
    if (s->unreadable_since_ns == 0) s->unreadable_since_ns = now;
    if (now - s->unreadable_since_ns >= UNREADABLE_LIMIT_NS) return false;
    // Unseen, a running worker is assumed to have kept every processor busy.
    *used = s->stopped ? 0.0 : wall * s->cpu_count;
    return true;
}

tick_action budget_tick(throttle_state* s, uint64_t now, const uint64_t* cpu) {
    s->budget = s->idle && s->on_ac ? BUDGET_IDLE : BUDGET_ACTIVE;
    if (s->stopped) s->stopped_ns += now - s->last_tick_ns;
    double wall = static_cast<double>(now - s->last_tick_ns) / NS_PER_S;
    double used = 0.0;
    bool readable_enough = charge(s, now, wall, cpu, &used);
    s->last_tick_ns = now;
    if (!readable_enough) {
        s->stopped = 0;
        return TICK_GIVE_UP;
    }
    s->debt += used - s->budget / 100.0 * s->cpu_count * wall;
    if (s->debt < DEBT_FLOOR) s->debt = DEBT_FLOOR;
    if (s->debt > 0) {
        s->stopped = 1;
        return TICK_STOP;
    }
    if (s->stopped) {
        s->stopped = 0;
        return TICK_CONTINUE;
    }
    return TICK_NOTHING;
}

int cpu_state_line(const throttle_state* s, char* buffer, size_t size) {
    const char* state = !s->on_ac ? "battery" : s->idle ? "idle" : "active";
    return snprintf(buffer, size, "budget=%d state=%s stopped_ms=%llu\n", s->budget, state,
                    static_cast<unsigned long long>(s->stopped_ns / 1000000u));
}
