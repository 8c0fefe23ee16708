// Short-lived threads that talk to the parent, so the main thread never waits for it.
#pragma once

#include <functional>

#include "framework/application/app.h"

// Runs `body` on a detached thread with the default stack. When no thread can be made the
// shell cannot carry on: it reports "failed to spawn thread: <system error>" and ends the
// event loop with the start-up failure status.
void spawn_detached_or_exit(const framework::AppHandle& app, std::function<void()> body);
