/*
 * Tests three parts of the quick window: its placement on a monitor, the builder settings it
 * applies, and a process-wide focus deadline. The deadline is an optional time behind a lock.
 * Arming it sets it 1500 ms ahead of the given time. The first focus gain of any window other than
 * "quick" clears it and reports whether that gain came before the deadline. The last test shows
 * that after the lock has been left by an exception, arming and clearing change nothing.
 */
#include "quick_search/quick_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "lifecycle.h"

namespace {

using std::chrono::milliseconds;

// The expected values fit x = monitor.x + (monitor.width − outer.width) / 2 and y = monitor.y +
// (monitor.height − outer.height) / 3, with integer division. For the first case, (2560 − 1360) /
// 2 = 600 and (1440 − 880) / 3 = 186.
TEST(QuickWindowPosition, CentredAcrossAndAThirdDownTheWholeMonitor) {
    struct Case {
        framework::Rect monitor;
        framework::PhysicalSize outer;
        framework::PhysicalPosition expected;
    };
    // The third case places a window larger than its monitor at negative offsets. The last case
    // uses odd sizes: 599 / 2 = 299 and 583 / 3 = 194.
    const Case cases[] = {
        {{{0, 0}, {2560, 1440}}, {1360, 880}, {600, 186}},  // 560 / 3 truncated
        {{{-1920, 0}, {1920, 1080}}, {680, 440}, {-1300, 213}},
        {{{0, 0}, {400, 400}}, {680, 440}, {-140, -13}},  // -40 / 3 toward zero, not -14
        {{{1920, -300}, {1280, 1024}}, {681, 441}, {1920 + 299, -300 + 194}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quick_window_position(c.monitor, c.outer), c.expected)
            << c.monitor.position.x << "," << c.monitor.position.y;
}

TEST(QuickWindowSettings, SmallUndecoratedFixedSizeWindowThatMarksItsPage) {
    framework::WindowBuilder builder;
    builder.label = "quick";
    builder.url = "http://127.0.0.1:5123/desktop";
    // Leaves the label and URL alone and sets everything else checked below.
    apply_quick_window_settings(builder);
    EXPECT_EQ(builder.label, "quick");
    EXPECT_EQ(builder.url, "http://127.0.0.1:5123/desktop");
    // The init script sets a page global, so the loaded page can tell that it is running in the
    // quick window.
    EXPECT_EQ(builder.init_scripts, std::vector<std::string>{"window.__mirelQuick = true;"});
    EXPECT_EQ(builder.title, "Mirel Quick Search");
    EXPECT_EQ(builder.inner_size.width, 680);
    EXPECT_EQ(builder.inner_size.height, 440);
    EXPECT_FALSE(builder.resizable);
    EXPECT_FALSE(builder.decorations);
    EXPECT_TRUE(builder.focused);
    EXPECT_TRUE(builder.center);
    EXPECT_TRUE(builder.visible);
    EXPECT_FALSE(builder.always_on_top);
    EXPECT_TRUE(builder.on_title_change);
}

// The deadline is shared by the whole process, so SetUp clears it before each test. Each test
// reads the time t once and works relative to it.
class FocusDeadline : public ::testing::Test {
  protected:
    void SetUp() override { *quick_focus_deadline.lock() = std::nullopt; }
    static bool armed() { return quick_focus_deadline.lock()->has_value(); }
    const MonotonicTime t = std::chrono::steady_clock::now();
};

TEST_F(FocusDeadline, UsedUpByTheFirstFocusGainWhetherOrNotItHasPassed) {
    // Traces one arming: the deadline is t+1500. A focus gain at t+1000 returns true and clears
    // it, so a second gain at t+1200 finds nothing and returns false.
    arm_quick_focus_deadline(t);
    EXPECT_EQ(*quick_focus_deadline.lock(), t + milliseconds(1500));
    EXPECT_TRUE(use_up_quick_focus_deadline(t + milliseconds(1000)));
    EXPECT_FALSE(armed());
    EXPECT_FALSE(use_up_quick_focus_deadline(t + milliseconds(1200)));

    arm_quick_focus_deadline(t);
    // A gain after the deadline still clears it but returns false.
    EXPECT_FALSE(use_up_quick_focus_deadline(t + milliseconds(1600)));
    EXPECT_FALSE(armed());

    arm_quick_focus_deadline(t);
    // A gain at exactly the deadline counts as late.
    EXPECT_FALSE(use_up_quick_focus_deadline(t + milliseconds(1500)));  // strictly earlier only
}

TEST_F(FocusDeadline, ANewArmingReplacesTheOld) {
    arm_quick_focus_deadline(t);
    // The second arming overwrites the first, giving t+400+1500 = t+1900, so a gain at t+1700 is
    // still early.
    arm_quick_focus_deadline(t + milliseconds(400));
    EXPECT_EQ(*quick_focus_deadline.lock(), t + milliseconds(1900));
    EXPECT_TRUE(use_up_quick_focus_deadline(t + milliseconds(1700)));
}

// A deadline that has passed lets the run-event callback use it up without touching a window,
// so these events need no running application.
TEST_F(FocusDeadline, OnlyAFocusGainOfAWindowOtherThanQuickUsesItUp) {
    // A default handle with no application behind it; with an expired deadline the callback never
    // needs it.
    const framework::AppHandle no_app;
    const auto passed = std::chrono::steady_clock::now() - milliseconds(2000);
    arm_quick_focus_deadline(passed);
    // A focus gain by "quick", a focus loss by "main" and a Ready event must all leave the
    // deadline armed.
    handle_run_event(no_app, {framework::RunEventKind::WindowFocus, "quick", true});
    handle_run_event(no_app, {framework::RunEventKind::WindowFocus, "main", false});
    handle_run_event(no_app, {framework::RunEventKind::Ready, "", false});
    EXPECT_TRUE(armed());
    // The label check is exact and case-sensitive, so any label other than "quick" clears the
    // deadline.
    for (const char* other : {"Quick", "quick ", "quick2", "main"}) {
        arm_quick_focus_deadline(passed);
        handle_run_event(no_app, {framework::RunEventKind::WindowFocus, other, true});
        EXPECT_FALSE(armed()) << other;
    }
}

// Runs in a child process through EXPECT_EXIT, so the lock left behind by the exception cannot
// affect other tests. The child exits with 0 only if using up the deadline returned false and the
// stored value is still the maximum.
TEST(FocusDeadlinePoisoned, ArmingAndUsingUpDoNothing) {
    EXPECT_EXIT(
        {
            try {
                auto deadline = quick_focus_deadline.lock();
                *deadline = MonotonicTime::max();
                // Throws while the guard from lock() is still alive; the test relies on this to
                // leave the lock poisoned.
                throw 1;
            } catch (int) {
            }
            const auto now = std::chrono::steady_clock::now();
            arm_quick_focus_deadline(now);
            const bool gave_back = use_up_quick_focus_deadline(now);
            const bool kept = *quick_focus_deadline.lock() == MonotonicTime::max();
            std::exit(!gave_back && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
