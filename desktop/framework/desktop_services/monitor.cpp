/*
 * Reads monitors and the pointer from GDK's default display and reports their geometry in physical
 * pixels. Each GDK rectangle, given in logical pixels, is multiplied by its monitor's integer
 * scale. Without a default display, the lookups answer nothing or an error.
 */
#include "desktop_services/monitor.h"

#include <cmath>

#include "application/app_state.h"

namespace framework {

namespace {

// For example, area {100, 0, 800, 600} at scale 2 gives position (200, 0) and size 1600×1200.
// Negative widths and heights become 0.
Rect physical(const GdkRectangle& area, int scale) {
    return Rect{PhysicalPosition{area.x * scale, area.y * scale},
                PhysicalSize{static_cast<std::uint32_t>(std::max(0, area.width)) * scale,
                             static_cast<std::uint32_t>(std::max(0, area.height)) * scale}};
}

}  // namespace

std::optional<Monitor> monitor_of(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    const char* model = gdk_monitor_get_model(monitor);
    // A missing model name becomes the empty string.
    return Monitor{model ? model : "", physical(geometry, scale), physical(workarea, scale),
                   static_cast<double>(scale)};
}

std::optional<Monitor> monitor_from_point(PhysicalPoint point) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        auto record = monitor_of(monitor);
        const Rect& r = record->rect;
        // The test is half-open, so a point on a monitor's right or bottom edge belongs to the
        // next monitor. Monitors are tried in GDK's order and the first hit is returned.
        if (point.x >= r.position.x && point.y >= r.position.y &&
            point.x < static_cast<double>(r.position.x) + r.size.width &&
            point.y < static_cast<double>(r.position.y) + r.size.height)
            return record;
    }
    return std::nullopt;
}

std::optional<Monitor> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? monitor_of(gdk_display_get_primary_monitor(display)) : std::nullopt;
}

Result<PhysicalPoint> cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Error{"no pointer device"};
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    // GDK reports the pointer in logical pixels; it is scaled by the monitor under it, or by 1
    // when no monitor lies there. For example, x 500 on a scale-2 monitor gives 1000.
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPoint{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

}  // namespace framework
