#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <sys/types.h>
#include <system_error>

// What keeps a service's clients from taking it over: caps on the
// connections it holds, the one idle longest giving way to a new one, and a
// budget for the bytes of large messages its connections hold at once. The
// bridge and the SSH agent share these rules.
namespace quorvel::platform::ConnectionBounds {

// Raises this process's soft limit on open descriptors to its hard limit,
// so a service's connections are bounded by its own caps first rather than
// by the service manager's default of 1,024.
std::error_code raiseDescriptorLimit();

// `configured`, kept below the process's descriptor limit with room left
// for the rest of the process (files, the keychain, pipes to children, the
// socket of the next accept).
std::size_t connectionCap(std::size_t configured);

struct Caps {
    std::size_t connections = 1024;
    std::size_t connectionsPerUser = 512;
};

struct OpenConnection {
    uid_t uid = 0;
    // Since when it waits for its peer with nothing outstanding; none while
    // it is busy (a message half read, an answer pending).
    std::optional<std::chrono::steady_clock::time_point> idleSince;
};

struct Room {
    // False: the caps are reached and none of the connections that could
    // make room is idle; the new one is turned away.
    bool fits = true;
    // The connection to close first: the one idle longest, among the user's
    // own when it is the user's cap that is reached.
    std::optional<std::size_t> evict;
};

// What a new connection of `uid` needs, given those open now; the total cap
// is kept below the descriptor limit (connectionCap).
Room roomFor(uid_t uid, std::span<const OpenConnection> open, const Caps& caps);

// The bytes of large incoming frames that the connections of a service hold
// at once. A connection takes a frame's whole size before it reads the
// frame, so one that has its share always finishes, and gives it back after;
// one that gets none reads nothing more of that frame until others are done.
class ByteBudget {
public:
    explicit ByteBudget(std::size_t limit) noexcept : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    bool reserve(std::size_t bytes) noexcept;
    void release(std::size_t bytes) noexcept;
    void setLimit(std::size_t bytes) noexcept { limit_ = bytes; }
    std::size_t limit() const noexcept { return limit_; }

private:
    std::atomic<std::size_t> limit_;
    std::atomic<std::size_t> held_{0};
};

} // namespace quorvel::platform::ConnectionBounds
