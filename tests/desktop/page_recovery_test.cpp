#include "page_recovery.h"

#include <gtest/gtest.h>

#include <vector>

using std::chrono::seconds;

TEST(PageRecovery, EndsInAShortTimeBackOffThenWaitForTheUser) {
    struct Case {
        const char* what;
        std::vector<int> end_seconds;  // since an arbitrary start
        std::vector<SplashStart> expected;
    } cases[] = {
        {"a lone end connects at once", {0}, {SplashStart::Connect}},
        {"ends far apart each connect at once",
         {0, 60, 120},
         {SplashStart::Connect, SplashStart::Connect, SplashStart::Connect}},
        {"a second end within the period retries later, a third waits",
         {0, 10, 20, 30},
         {SplashStart::Connect, SplashStart::RetryLater, SplashStart::WaitForUser,
          SplashStart::WaitForUser}},
        {"the oldest end leaves the period",
         {0, 50, 61, 70},
         {SplashStart::Connect, SplashStart::RetryLater, SplashStart::RetryLater,
          SplashStart::WaitForUser}},
    };
    for (const auto& c : cases) {
        std::deque<PageEndTime> ends;
        const PageEndTime start{};
        for (std::size_t i = 0; i < c.end_seconds.size(); ++i)
            EXPECT_EQ(splash_start_after_page_end(ends, start + seconds(c.end_seconds[i])),
                      c.expected[i])
                << c.what << ", end " << i + 1;
        EXPECT_LE(ends.size(), kPageEndsBeforeWaiting) << c.what;
    }
}

TEST(PageRecovery, SplashAddressSaysWhyAndWhatNext) {
    using framework::PageProcessEnd;
    EXPECT_EQ(splash_address(SplashStart::Connect, PageProcessEnd::Crashed), "index.html");
    EXPECT_EQ(splash_address(SplashStart::RetryLater, PageProcessEnd::Crashed),
              "index.html?page-ended=crashed&then=retry");
    EXPECT_EQ(splash_address(SplashStart::WaitForUser, PageProcessEnd::OutOfMemory),
              "index.html?page-ended=memory&then=wait");
    EXPECT_EQ(splash_address(SplashStart::WaitForUser, PageProcessEnd::EndedByEngine),
              "index.html?page-ended=crashed&then=wait");
}
