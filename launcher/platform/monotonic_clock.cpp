/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into one nanosecond count.
 */
#include "monotonic_clock.h"

#include <time.h>

uint64_t monotonic_ns() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
