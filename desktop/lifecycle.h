// The run-event callback: keeps the shell's windows in order.
#pragma once

#include "framework/application/app.h"

void handle_run_event(const framework::AppHandle& app, const framework::RunEvent& event);
