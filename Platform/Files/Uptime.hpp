#pragma once

namespace quorvel::platform {

// Seconds of the monotonic clock, which restarts near zero after a reboot.
// The one uptime source of every role: readings are stored and compared
// across processes, so they must all come from the same clock.
double systemUptime() noexcept;

} // namespace quorvel::platform
