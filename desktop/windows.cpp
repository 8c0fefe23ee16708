/*
 * Builds every shell window with the same navigation, page-load and process-end hooks, decides
 * which navigations the shell may show, and fits a window's frame into a monitor's work area. Each
 * hook carries its own copy of what it needs and forwards to handlers declared elsewhere.
 */
#include "windows.h"

#include <algorithm>

#include "connect.h"
#include "navigation_policy.h"
#include "page_recovery.h"
#include "parent_protocol.h"
#include "quick_search/requests.h"
#include "url/url.h"

namespace {

std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

bool shell_navigation_allowed(const framework::Navigation& navigation) {
    auto url = Url::parse(navigation.url);
    if (!url) return false;
    // A built-in page is never a place to come back to: it would come back as it was left,
    // the splash page with its connect long settled or given up, and do nothing for good.
    if (navigation.through_history && is_shell_url(*url, 0)) return false;
    return is_shell_url(*url, core_port.load());
}

framework::WindowBuilder shell_window_builder(const framework::AppHandle& app,
                                              const std::string& label, const std::string& url) {
    // The hooks hold their own copy of the handle and a development flag read once here, so they
    // do not depend on the caller's arguments.
    framework::AppHandle handle = app;
    bool development = development_build();
    framework::WindowBuilder builder;
    builder.label = label;
    builder.url = url;
    builder.on_navigation = [handle](const framework::Navigation& navigation) {
        return handle_navigation(handle, navigation);
    };
    builder.on_page_load = [development](const framework::Window& window,
                                         const std::string& address,
                                         framework::PageLoadEvent event) {
        handle_page_load(development, window, address, event);
    };
    builder.on_process_ended = handle_main_page_process_end;
    return builder;
}

WindowFit fit_and_centre(const framework::Rect& work_area, framework::PhysicalSize outer,
                         framework::PhysicalSize inner) {
    std::uint32_t w = std::min(outer.width, work_area.size.width);
    std::uint32_t h = std::min(outer.height, work_area.size.height);
    // The frame, outer size minus inner size, is kept. An outer size of 2000x1100 with an inner
    // size of 1980x1060, in a 1920x1040 area, clips to 1920x1040 and gives an inner size of
    // 1900x1000.
    framework::PhysicalSize fitted{saturating_sub(w, saturating_sub(outer.width, inner.width)),
                                   saturating_sub(h, saturating_sub(outer.height, inner.height))};
    // w and h never exceed the area's size, so the subtraction cannot underflow: a 1000x800 frame
    // in a 1920x1040 area at the origin is placed at (460, 120).
    framework::PhysicalPosition position{
        work_area.position.x + static_cast<std::int32_t>((work_area.size.width - w) / 2),
        work_area.position.y + static_cast<std::int32_t>((work_area.size.height - h) / 2)};
    return WindowFit{fitted, position};
}
