// The budget's arithmetic, driven by hand-made clock and CPU series.
#include "cpu_budget.h"

#include <gtest/gtest.h>

namespace {

// All clock values below are offsets from T0, which is 1000 s in nanoseconds.
const uint64_t T0 = 1000 * NS_PER_S;
// One tick in seconds; the allowance checks below divide a per-second figure by 40, so a tick is
// 25 ms.
const double TICK_S = static_cast<double>(TICK_NS) / NS_PER_S;

// Starts a budget for pid 42 at T0. With no start sample given, it uses a CPU reading of 0.
throttle_state started(long cpus, const uint64_t* start_cpu = nullptr) {
    throttle_state s;
    uint64_t zero = 0;
    budget_start(&s, 42, cpus, T0, start_cpu != nullptr ? start_cpu : &zero);
    return s;
}

// Truncates to whole nanoseconds.
uint64_t cpu_s(double seconds) {
    return static_cast<uint64_t>(seconds * NS_PER_S);
}

TEST(CpuBudget, StartLooksAtEverythingOnTheFirstTick) {
    throttle_state s = started(8);
    EXPECT_EQ(s.pid, 42);
    EXPECT_EQ(s.cpu_count, 8);
    EXPECT_EQ(s.last_tick_ns, T0);
    // At start, both the idle and power checks are due at once, but a state write is due only when
    // state_path is set.
    EXPECT_TRUE(idle_check_due(&s, T0));
    EXPECT_TRUE(power_check_due(&s, T0));
    EXPECT_FALSE(state_write_due(&s, T0)) << "no state file without a path";
    snprintf(s.state_path, sizeof s.state_path, "/x/run/cpu-state");
    EXPECT_TRUE(state_write_due(&s, T0));
    // A processor count of zero or below is clamped to 1.
    EXPECT_EQ(started(0).cpu_count, 1);
    EXPECT_EQ(started(-1).cpu_count, 1);
}

// After both checks are noted at T0, the idle check falls due again after exactly 1 s and the
// power check after exactly 10 s.
TEST(CpuBudget, CadencesOfTheChecks) {
    throttle_state s = started(8);
    budget_note_idle(&s, T0, false, 0);
    budget_note_power(&s, T0, "AC Power");
    EXPECT_FALSE(idle_check_due(&s, T0 + NS_PER_S - 1));
    EXPECT_TRUE(idle_check_due(&s, T0 + NS_PER_S));
    EXPECT_FALSE(power_check_due(&s, T0 + 10 * NS_PER_S - 1));
    EXPECT_TRUE(power_check_due(&s, T0 + 10 * NS_PER_S));
}

// The allowance is budget percent × processors per second. For example, 10% of 8 gives 0.8 and 30%
// gives 2.4. Only an idle user on exactly "AC Power" gets the idle budget; battery, an unknown
// source or other casing keep 10.
TEST(CpuBudget, AllowancePerTickAndPerSecond) {
    struct Case {
        bool idle;
        const char* power;
        int budget;
        double allowance_per_second;
    } cases[] = {
        {false, "AC Power", 10, 0.8}, {true, "AC Power", 30, 2.4}, {true, "Battery Power", 10, 0.8},
        {true, nullptr, 10, 0.8},     {true, "AC power", 10, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power != nullptr ? c.power : "(none)");
        throttle_state s = started(8);
        budget_note_idle(&s, T0, true, c.idle ? 300.0 : 0.0);
        budget_note_power(&s, T0, c.power);
        // The debt starts high enough that no floor or zero crossing interferes, and the CPU stays
        // 0, so the whole change is the allowance.
        s.debt = 5.0;
        uint64_t cpu = 0;
        budget_tick(&s, T0 + TICK_NS, &cpu);
        EXPECT_EQ(s.budget, c.budget);
        EXPECT_NEAR(5.0 - s.debt, c.allowance_per_second / 40, 1e-12);
        s.debt = 5.0;
        // One tick and one second after the previous tick, the allowance scales with the elapsed
        // time.
        budget_tick(&s, T0 + TICK_NS + NS_PER_S, &cpu);
        EXPECT_NEAR(5.0 - s.debt, c.allowance_per_second, 1e-12);
    }
    throttle_state s = started(8);
    budget_note_power(&s, T0, "AC Power");
    s.debt = 1.0;
    uint64_t cpu = 0;
    // 10% × 8 × 0.025 s = 0.02 CPU-s.
    budget_tick(&s, T0 + TICK_NS, &cpu);
    EXPECT_NEAR(s.debt, 1.0 - 0.02, 1e-12) << "0.02 CPU-s per 25 ms on 8 processors";
}

// The idle threshold is inclusive at 300 s. A false "known" flag makes the seconds count as
// unknown, however large they are.
TEST(CpuBudget, IdleExactlyThreeHundredSecondsCounts) {
    throttle_state s = started(8);
    budget_note_idle(&s, T0, true, 300.0);
    EXPECT_TRUE(s.idle);
    budget_note_idle(&s, T0, true, 299.999);
    EXPECT_FALSE(s.idle);
    budget_note_idle(&s, T0, false, 1e9);
    EXPECT_FALSE(s.idle) << "unknown idle time counts as active";
}

TEST(CpuBudget, CreditNeverBelowTheFloor) {
    throttle_state s = started(8);
    uint64_t cpu = 0;
    // 400 idle ticks at 0.02 each would reach −8; the debt stops at DEBT_FLOOR instead.
    for (int i = 1; i <= 400; i++) budget_tick(&s, T0 + i * TICK_NS, &cpu);
    EXPECT_DOUBLE_EQ(s.debt, DEBT_FLOOR);
    // The saved credit covers a little more than one tick's allowance, and no more.
    cpu = cpu_s(0.115);
    // The debt reaches the floor plus 0.095 and stays at or below zero. The next tick's net 0.01
    // (0.03 used minus 0.02 allowed) pushes it above zero.
    EXPECT_EQ(budget_tick(&s, T0 + 401 * TICK_NS, &cpu), TICK_NOTHING);
    cpu += cpu_s(0.03);
    EXPECT_EQ(budget_tick(&s, T0 + 402 * TICK_NS, &cpu), TICK_STOP);
}

TEST(CpuBudget, DebtStopsOnEveryTickAndZeroContinues) {
    throttle_state s = started(8);
    budget_note_power(&s, T0, "AC Power");
    uint64_t cpu = cpu_s(0.2);
    // 0.2 used minus 0.02 allowed leaves a debt of 0.18, so the child is stopped.
    EXPECT_EQ(budget_tick(&s, T0 + TICK_NS, &cpu), TICK_STOP);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(budget_tick(&s, T0 + 2 * TICK_NS, &cpu), TICK_STOP) << "SIGSTOP again while in debt";

    // Exactly paid off: the allowance of this tick equals the remaining debt.
    s.debt = BUDGET_ACTIVE / 100.0 * 8 * TICK_S;
    EXPECT_EQ(budget_tick(&s, T0 + 3 * TICK_NS, &cpu), TICK_CONTINUE);
    EXPECT_EQ(s.debt, 0.0);
    EXPECT_FALSE(s.stopped);

    s.debt = BUDGET_ACTIVE / 100.0 * 8 * TICK_S;
    // The child is already running and the debt returns to exactly zero, so nothing is sent.
    EXPECT_EQ(budget_tick(&s, T0 + 4 * TICK_NS, &cpu), TICK_NOTHING) << "debt 0 does not stop";
    EXPECT_EQ(s.debt, 0.0);
}

TEST(CpuBudget, StoppedTimeAddsUpOnlyWhileStopped) {
    throttle_state s = started(8);
    budget_note_power(&s, T0, "AC Power");
    // A debt of 0.48 takes about 24 ticks of allowance to clear.
    uint64_t cpu = cpu_s(0.5);
    budget_tick(&s, T0 + TICK_NS, &cpu);  // stops
    uint64_t t = T0 + TICK_NS;
    while (s.stopped) {
        t += TICK_NS;
        budget_tick(&s, t, &cpu);
    }
    // Counts the time from the stopping tick to the resuming tick. The tick after that, spent
    // running, adds nothing.
    EXPECT_EQ(s.stopped_ns, t - (T0 + TICK_NS));
    budget_tick(&s, t + TICK_NS, &cpu);
    EXPECT_EQ(s.stopped_ns, t - (T0 + TICK_NS));
}

TEST(CpuBudget, ClockGoingBackChargesNothingAndBecomesTheBase) {
    uint64_t start = cpu_s(2.0);
    throttle_state s = started(8, &start);
    uint64_t cpu = cpu_s(1.0);
    // The reading is below the 2.0 s start sample, so no usage is charged, only the allowance is
    // subtracted. The lower reading becomes the new base for later charges.
    budget_tick(&s, T0 + TICK_NS, &cpu);
    EXPECT_NEAR(s.debt, -0.02, 1e-12);
    EXPECT_EQ(s.last_cpu_ns, cpu_s(1.0));
    cpu = cpu_s(1.05);
    // 0.05 used since the new base, minus 0.02 allowed.
    budget_tick(&s, T0 + 2 * TICK_NS, &cpu);
    EXPECT_NEAR(s.debt, -0.02 + 0.05 - 0.02, 1e-9);
}

TEST(CpuBudget, UnreadableStartChargesEverythingOnceReadable) {
    throttle_state s;
    // With no start sample, the base is 0, so the first readable sample charges all 3.0 s at once.
    budget_start(&s, 42, 8, T0, nullptr);
    EXPECT_EQ(s.last_cpu_ns, 0u);
    EXPECT_EQ(s.unreadable_since_ns, 0u) << "an unreadable start is not a run of failures";
    uint64_t cpu = cpu_s(3.0);
    EXPECT_EQ(budget_tick(&s, T0 + TICK_NS, &cpu), TICK_STOP);
    EXPECT_NEAR(s.debt, 3.0 - 0.02, 1e-9);
}

TEST(CpuBudget, ShortUnreadableRunChargesFullMachineThenCatchesUp) {
    throttle_state s = started(8);
    budget_note_power(&s, T0, "AC Power");
    s.debt = -0.1;
    // Running and unseen: charged as if every processor was busy (0.2 per tick), so stopped.
    EXPECT_EQ(budget_tick(&s, T0 + TICK_NS, nullptr), TICK_STOP);
    EXPECT_NEAR(s.debt, -0.1 + 0.2 - 0.02, 1e-9);
    EXPECT_EQ(s.unreadable_since_ns, T0 + TICK_NS);
    // Stopped and unseen: charged nothing.
    budget_tick(&s, T0 + 2 * TICK_NS, nullptr);
    EXPECT_NEAR(s.debt, 0.08 - 0.02, 1e-9);
    EXPECT_EQ(s.unreadable_since_ns, T0 + TICK_NS);
    // Readable again before 5 s: the CPU time since the last readable sample comes on top.
    uint64_t cpu = cpu_s(0.01);
    // Readable again: 0.01 is charged against the base of 0, on top of the earlier estimate, which
    // is not refunded. The record of the unreadable run is cleared.
    budget_tick(&s, T0 + 3 * TICK_NS, &cpu);
    EXPECT_NEAR(s.debt, 0.06 + 0.01 - 0.02, 1e-9);
    EXPECT_EQ(s.unreadable_since_ns, 0u);
    EXPECT_EQ(s.last_cpu_ns, cpu);
}

TEST(CpuBudget, FiveSecondsUnreadableGivesUp) {
    throttle_state s = started(8);
    uint64_t first = T0 + TICK_NS;
    EXPECT_NE(budget_tick(&s, first, nullptr), TICK_GIVE_UP);
    EXPECT_NE(budget_tick(&s, first + UNREADABLE_LIMIT_NS - 1, nullptr), TICK_GIVE_UP);
    s.stopped = 1;
    double debt = s.debt;
    // The limit is measured from the first failed read. Giving up clears `stopped` but leaves the
    // debt as it was.
    EXPECT_EQ(budget_tick(&s, first + UNREADABLE_LIMIT_NS, nullptr), TICK_GIVE_UP);
    EXPECT_FALSE(s.stopped);
    EXPECT_EQ(s.debt, debt);
    EXPECT_EQ(s.last_tick_ns, first + UNREADABLE_LIMIT_NS);
}

TEST(CpuBudget, StateLine) {
    // The buffer is sized for the whole line, including its trailing newline.
    char line[96];
    throttle_state s = started(8);
    budget_note_power(&s, T0, "AC Power");
    budget_note_idle(&s, T0, true, 400.0);
    uint64_t cpu = 0;
    // The budget in the line is the one the last budget_tick set from the noted idle and power
    // state.
    budget_tick(&s, T0 + TICK_NS, &cpu);
    // The milliseconds are truncated: 1250999999 ns shows as 1250.
    s.stopped_ns = 1250999999;
    cpu_state_line(&s, line, sizeof line);
    EXPECT_STREQ(line, "budget=30 state=idle stopped_ms=1250\n");
    budget_note_idle(&s, T0, true, 10.0);
    budget_tick(&s, T0 + 2 * TICK_NS, &cpu);
    cpu_state_line(&s, line, sizeof line);
    EXPECT_STREQ(line, "budget=10 state=active stopped_ms=1250\n");
    budget_note_idle(&s, T0, true, 400.0);
    budget_note_power(&s, T0, "Battery Power");
    budget_tick(&s, T0 + 3 * TICK_NS, &cpu);
    cpu_state_line(&s, line, sizeof line);
    // On battery, the state is "battery" and the budget is 10, however long the user has been
    // idle.
    EXPECT_STREQ(line, "budget=10 state=battery stopped_ms=1250\n");
}

}  // namespace
