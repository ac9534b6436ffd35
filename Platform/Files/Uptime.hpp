#pragma once

namespace quorvel::platform {

// Seconds of the monotonic clock, which restarts near zero after a reboot.
// The one uptime source of every role: readings are stored and compared
// across processes, so they must all come from the same clock.
double systemUptime() noexcept;

// Seconds since boot that keep counting while the computer is suspended and
// that no setting of the wall clock moves (CLOCK_BOOTTIME): idle time that
// nobody can set back.
double bootTime() noexcept;

} // namespace quorvel::platform
