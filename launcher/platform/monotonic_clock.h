// A clock that never goes back, in nanoseconds.
#pragma once

#include <stdint.h>

// Nanoseconds on the system's monotonic clock; 0 only if the clock cannot be read.
uint64_t monotonic_ns();
