// Sizes and positions. Physical pixels are device pixels (logical pixels times the scale).
#pragma once

#include <cstdint>

namespace framework {

struct LogicalSize {
    double width = 0, height = 0;
};

struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalPoint {
    double x = 0, y = 0;
};

struct Rect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const Rect&) const = default;
};

}  // namespace framework
