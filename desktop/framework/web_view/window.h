// Windows with one web view each, and the builder that makes them.
//
// Every operation may be called from any thread: on the main thread it runs at once, from
// another thread it is carried out on the main thread and waited for. Operations on a window
// that no longer exists fail with an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/result.h"
#include "desktop_services/geometry.h"
#include "desktop_services/monitor.h"

namespace framework {

class AppHandle;
class Window;

enum class PageLoadEvent { Started, Finished };

// A navigation a web view is about to perform (initial loads, links, scripts, redirects,
// sub-frames alike: the web view does not tell a sub-frame's navigation from its main frame's).
struct Navigation {
    std::string url;  // where it goes
    // The document that asked for it, as the request's Referer names it: the full address for
    // a same-origin navigation, the origin alone across origins, "" when the web view itself
    // started the load or the asking document withholds its address. A page can hide its
    // address but never name another origin's.
    std::string referrer;
    std::string shown_url;  // the window's committed page ("" before the first commit)
    // A move through the window's own history (Back, Forward, the page's history.go): the
    // page at `url` is one the window showed before, and may come back as it was left.
    bool through_history = false;
};

// Called with every navigation; true lets it go on, false refuses it.
using NavigationHook = std::function<bool(const Navigation& navigation)>;

// Each committed load of a window's main frame gets the next number: a page reloaded at the
// same address is another load. 0 stands for no load yet.
using PageLoadId = std::uint64_t;

// Called when a main-frame load starts, and with the committed page's address when a load
// that committed has finished. A load that is refused or fails reports no Finished: the
// window stays on the page it had (no error page is shown in its place).
using PageLoadHook =
    std::function<void(const Window& window, const std::string& url, PageLoadEvent)>;
// Called with every change of the document's title ("" at each commit).
using TitleHook = std::function<void(const Window& window, std::string title)>;

// Why the engine process of a window's page ended.
enum class PageProcessEnd {
    Crashed,        // it crashed or was killed
    OutOfMemory,    // the engine ended it for using too much memory
    EndedByEngine,  // the engine ended it on the application's request
};
// Called on the main thread, after the engine's notice has been handled, when the web process
// of the window's page has ended: the page shown (or the one loading to replace it) is gone,
// and the window shows nothing of it until it is sent to a page again, which starts a new
// process.
using ProcessEndedHook = std::function<void(const Window& window, PageProcessEnd why)>;

struct WindowBuilder {
    std::string label;
    // First address: relative to the built-in pages ("index.html") or an absolute URL.
    std::string url;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    bool visible = true;
    bool decorations = true;
    bool resizable = true;
    bool focused = true;  // takes the focus when shown
    bool always_on_top = false;
    bool center = false;
    bool menu = true;                       // shows the application's menu bar (with decorations)
    std::vector<std::string> init_scripts;  // top frame, document start, before page scripts
    // The first navigate() shows its page in a web process of its own, started beside the
    // first page's so that it costs no time, and the first page's process ends when the new
    // page commits. A page's process keeps much of what it ever held, so a short-lived first
    // page would otherwise weigh on the window for as long as it lives. That process starts
    // with an empty page of the framework's own, which no hook ever sees; a page sent while it
    // is still loading waits for its load to end.
    bool next_page_in_fresh_process = false;
    NavigationHook on_navigation;
    PageLoadHook on_page_load;
    TitleHook on_title_change;
    ProcessEndedHook on_process_ended;
};

class Window {
  public:
    struct Impl;
    Window() = default;
    explicit Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

    const std::string& label() const;
    AppHandle app() const;
    bool exists() const;  // false once destroyed

    Status show() const;
    Status hide() const;
    Status set_focus() const;
    Status destroy() const;  // at once, without a close request
    Result<bool> is_visible() const;
    Result<bool> is_focused() const;

    // The native title follows the title set last, changing at most ten times a second;
    // title() is the title set last.
    Status set_title(const std::string& title) const;
    Result<std::string> title() const;

    Result<PhysicalSize> inner_size() const;
    // With the window manager's frame. A window that was just shown waits briefly for its frame
    // to be announced and fails when it is not (the outer position too).
    Result<PhysicalSize> outer_size() const;
    Status set_size(PhysicalSize inner) const;
    Result<PhysicalPosition> outer_position() const;
    Result<PhysicalPosition> inner_position() const;
    Status set_position(PhysicalPosition outer) const;  // the outer top-left corner
    Status center() const;                              // on its monitor's work area
    Result<double> scale_factor() const;
    Result<std::optional<Monitor>> current_monitor() const;

    // Runs the script in the top frame of the current page; does not wait for it.
    Status evaluate_script(const std::string& script) const;
    // The same, only while the window still shows the page of `load` and no other load is
    // under way to replace it; fails otherwise and runs nothing.
    Status evaluate_script_in_load(PageLoadId load, const std::string& script) const;
    // The load whose page the window shows now.
    Result<PageLoadId> committed_load() const;
    // Starts loading an absolute URL, or an address relative to the built-in pages as the
    // builder's first address (the navigation hook still decides).
    Status navigate(const std::string& url) const;
    // The same, with the page shown giving up its place in the window's history to the new
    // page, so that going back never returns to it. The page shown carries the move out, as
    // its own location.replace(); a window that has shown no page yet, or whose page cannot
    // run it, is sent to the new page as by navigate().
    Status navigate_replacing(const std::string& url) const;
    Result<std::string> url() const;  // of the page shown

    Impl* impl() const { return impl_.get(); }
    bool operator==(const Window& other) const { return impl_ == other.impl_; }

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace framework
