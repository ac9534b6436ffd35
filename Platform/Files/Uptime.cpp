/*
 * Each function reads one kernel clock and folds its seconds and nanoseconds into one double: 2 s
 * and 500000000 ns give 2.5.
 */
#include "Platform/Files/Uptime.hpp"

#include <time.h>

namespace quorvel::platform {

double systemUptime() noexcept {
    timespec reading{};
    ::clock_gettime(CLOCK_MONOTONIC, &reading);
    return static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) / 1e9;
}

double bootTime() noexcept {
    timespec reading{};
    ::clock_gettime(CLOCK_BOOTTIME, &reading);
    return static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) / 1e9;
}

} // namespace quorvel::platform
