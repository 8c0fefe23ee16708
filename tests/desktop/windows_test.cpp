#include "windows.h"

#include <gtest/gtest.h>

#include "parent_protocol.h"

using framework::PhysicalPosition;
using framework::PhysicalSize;
using framework::Rect;

TEST(FitAndCentre, ShrinksIntoTheWorkAreaAndCentres) {
    struct Case {
        Rect area;
        PhysicalSize outer, inner;
        WindowFit expected;
    } cases[] = {
        // Scale factor 2, larger than the work area: shrunk, frame kept, pinned to the corner.
        {{{0, 25}, {2560, 1415}}, {2640, 1736}, {2640, 1680}, {{2560, 1359}, {0, 25}}},
        // Fits already: size unchanged, 187 / 2 rounds down.
        {{{0, 25}, {1920, 1055}}, {1320, 868}, {1320, 840}, {{1320, 840}, {300, 118}}},
        // A work area left of the main screen.
        {{{-1920, 0}, {1920, 1050}}, {1320, 868}, {1320, 840}, {{1320, 840}, {-1620, 91}}},
        // Above it, with an odd free width.
        {{{0, -1080}, {1921, 1080}}, {1320, 840}, {1320, 840}, {{1320, 840}, {300, -960}}},
        // A frame larger than the work area: the inner size stops at 0.
        {{{0, 0}, {100, 50}}, {400, 300}, {200, 100}, {{0, 0}, {0, 0}}},
        // An inner size reported larger than the outer one counts as no frame.
        {{{0, 0}, {1000, 800}}, {500, 400}, {510, 420}, {{500, 400}, {250, 200}}},
    };
    for (const auto& c : cases) {
        WindowFit fit = fit_and_centre(c.area, c.outer, c.inner);
        EXPECT_EQ(fit.inner, c.expected.inner) << c.area.position.x << "," << c.area.position.y;
        EXPECT_EQ(fit.position, c.expected.position)
            << c.area.position.x << "," << c.area.position.y;
    }
}

TEST(ShellNavigation, NeverReturnsToABuiltInPageThroughTheHistory) {
    core_port.store(5123);
    struct Case {
        const char* url;
        bool through_history;
        bool allowed;
    } cases[] = {
        {"app://localhost/index.html", false, true},
        {"app://localhost/index.html", true, false},
        {"app://localhost/index.html?page-ended=crashed&then=wait", true, false},
        {"app://localhost/", true, false},
        {"http://127.0.0.1:5123/desktop", true, true},  // the core's page, back or forward
        {"http://127.0.0.1:5123/desktop", false, true},
        {"http://127.0.0.1:5124/desktop", true, false},  // on a port the core has left
    };
    for (const Case& c : cases) {
        framework::Navigation navigation{c.url, "", "", c.through_history};
        EXPECT_EQ(shell_navigation_allowed(navigation), c.allowed)
            << c.url << (c.through_history ? " through the history" : "");
    }
}
