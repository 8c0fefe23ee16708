// The page command `connect` and the page bootstrap: the splash page's call fetches a ticket
// from the parent and moves its window to the core's page; whenever the core's page has
// loaded in a shell window, that page is handed a token through window.__mirelBootstrap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/application/app.h"
#include "framework/application/invocation.h"
#include "framework/web_view/window.h"
#include "outcome.h"
#include "parent_protocol.h"

// The body of the page command: runs as a task off the main thread and settles the page's call
// itself (null, or a message for the user).
void connect(framework::Invocation call);

// The blocking job of `connect`: the "ticket" exchange with the parent.
Outcome<Ticket> fetch_ticket_job(framework::AppHandle app);

// The page-load hook of every shell window (main thread; never waits for the parent).
void handle_page_load(bool development, const framework::Window& window, const std::string& url,
                      framework::PageLoadEvent event);

// The body of the thread that hands a loaded core page its token. `page_port` is the loaded
// URL's explicit port, `load` the load whose page asked: a token goes to that page only.
void bootstrap_page(framework::Window window, std::optional<std::uint16_t> page_port,
                    framework::PageLoadId load);

// The page scripts the shell evaluates to hand over a token or the reason there is none.
std::string bootstrap_script(const std::string& token);
std::string bootstrap_failed_script(const std::string& message);
