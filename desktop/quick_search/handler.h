// The Quick Search shortcut handler: a press of the live shortcut opens window "quick", hides
// it when it is in front, or brings it back.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/application/app.h"
#include "framework/desktop_services/global_shortcut.h"

// What a re-shown "quick" calls in its page.
inline constexpr std::string_view kQuickReshowScript =
    "window.__mirelQuickSearch && window.__mirelQuickSearch()";

// Opens window "quick" once the core's port is known (open_quick_window).
using QuickOpener = void (*)(const framework::AppHandle& app);

// The one handler of the global shortcut service, called on the main thread for every event
// of every registered shortcut.
void handle_shortcut(const framework::AppHandle& app, const framework::Shortcut& shortcut,
                     std::uint32_t id, framework::ShortcutState state);

// Asks the parent for a ticket, and on success has `opener` run on the main thread. The body
// of a detached thread: the parent may take its time.
void probe_core_then_run(framework::AppHandle app, QuickOpener opener);

// The main-thread task of a successful probe.
void run_quick_opener_task(framework::AppHandle app, QuickOpener opener);
