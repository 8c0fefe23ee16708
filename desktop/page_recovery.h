// A window whose page lost its web process gets its page back. Window "main" shows the splash
// page again, which connects again (a new ticket, a new token); when the core's page keeps
// ending its process, the splash page backs off and then waits for the user.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "framework/web_view/window.h"

using PageEndTime = std::chrono::steady_clock::time_point;

// The stretch within which ends of the page's process count as ending again and again.
inline constexpr std::chrono::seconds kPageEndPeriod{60};
// From this many ends within the period on, the splash page waits for the user.
inline constexpr std::size_t kPageEndsBeforeWaiting = 3;

// How the splash page starts again after the page's process ended.
enum class SplashStart {
    Connect,     // at once, as at start
    RetryLater,  // as after a failed attempt: the next one a few seconds later
    WaitForUser  // given up: only its "Try again" button connects
};

// Adds the end at `now` to `recent_ends` (keeping only the last few within the period) and
// says how the splash page starts.
SplashStart splash_start_after_page_end(std::deque<PageEndTime>& recent_ends, PageEndTime now);

// The splash page's address that makes it start so, telling it why the page went.
std::string splash_address(SplashStart start, framework::PageProcessEnd why);

// The process-ended hook of window "main" (main thread).
void handle_main_page_process_end(const framework::Window& window, framework::PageProcessEnd why);
