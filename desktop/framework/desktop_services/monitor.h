// Monitors: where they are, their work areas and scale, and the pointer.
#pragma once

#include <optional>
#include <string>

#include "application/result.h"
#include "desktop_services/geometry.h"

namespace framework {

struct Monitor {
    std::string name;  // model name, may be empty
    Rect rect;         // the whole monitor, physical pixels
    Rect work_area;    // without panels and docks, physical pixels
    double scale_factor = 1;
};

// Main thread only.
std::optional<Monitor> monitor_from_point(PhysicalPoint point);
std::optional<Monitor> primary_monitor();
Result<PhysicalPoint> cursor_position();

}  // namespace framework
