#include "page_recovery.h"

namespace {

// Ends of the main window's page process, within the period (main thread only).
std::deque<PageEndTime> main_page_ends;

}  // namespace

SplashStart splash_start_after_page_end(std::deque<PageEndTime>& recent_ends, PageEndTime now) {
    while (!recent_ends.empty() && now - recent_ends.front() >= kPageEndPeriod)
        recent_ends.pop_front();
    recent_ends.push_back(now);
    // Only the last few tell whether the page ends again and again.
    while (recent_ends.size() > kPageEndsBeforeWaiting) recent_ends.pop_front();
    if (recent_ends.size() >= kPageEndsBeforeWaiting) return SplashStart::WaitForUser;
    return recent_ends.size() == 1 ? SplashStart::Connect : SplashStart::RetryLater;
}

std::string splash_address(SplashStart start, framework::PageProcessEnd why) {
    if (start == SplashStart::Connect) return "index.html";
    std::string reason = why == framework::PageProcessEnd::OutOfMemory ? "memory" : "crashed";
    return "index.html?page-ended=" + reason +
           (start == SplashStart::WaitForUser ? "&then=wait" : "&then=retry");
}

void handle_main_page_process_end(const framework::Window& window, framework::PageProcessEnd why) {
    SplashStart start =
        splash_start_after_page_end(main_page_ends, std::chrono::steady_clock::now());
    (void)window.navigate(splash_address(start, why));
}
