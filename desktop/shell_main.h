// The shell's start-up and wiring: the process's first steps, the application assembled on
// the framework, the command table and the menu-event listener.
#pragma once

#include "framework/application/app.h"
#include "framework/web_view/embedded_assets.h"

// Opens each closed standard descriptor on /dev/null and ignores SIGPIPE, aborting if either
// fails; then has the process end with its parent (see parent_watch.h).
void prepare_process();

// Builds the application from the built-in pages and icon and runs it. Never returns; every
// start-up failure ends the process with status 101 and a report on standard error.
[[noreturn]] void shell_main(const framework::EmbeddedAssets& assets,
                             const framework::RgbaImage& icon);

// The command table: takes `connect` (run as a task off the main thread), refuses the rest.
bool dispatch_command(framework::Invocation& call);

// The menu-event listener: "browser" starts the Open in Browser request on a thread of its own.
void handle_menu_event(const framework::AppHandle& app, const framework::MenuEvent& event);
