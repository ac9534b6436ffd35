/*
 * Admission of a connection and admission of message bytes are decided separately here. roomFor
 * reads the descriptor limit afresh through connectionCap, so raiseDescriptorLimit widens later
 * answers. It only names a connection to evict; closing it is left to the caller. ByteBudget keeps
 * its count in atomics, without a lock.
 */
#include "Platform/ServiceManagement/ConnectionBounds.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

namespace quorvel::platform::ConnectionBounds {

namespace {

// Descriptors kept free of connections for the rest of the process.
constexpr std::size_t descriptorsKeptFree = 64;

} // namespace

std::error_code raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return {errno, std::generic_category()};
    }
    if (limit.rlim_cur == limit.rlim_max) {
        return {};
    }
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

std::size_t connectionCap(std::size_t configured) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return configured;
    }
    const auto available = static_cast<std::size_t>(limit.rlim_cur);
    // A limit of 1024 leaves 960, while 100 gives 50: halving small limits keeps the unsigned
    // subtraction from wrapping.
    return std::min(configured,
                    available > 2 * descriptorsKeptFree ? available - descriptorsKeptFree : available / 2);
}

Room roomFor(uid_t uid, std::span<const OpenConnection> open, const Caps& caps) {
    const auto ofUser = static_cast<std::size_t>(std::count_if(
        open.begin(), open.end(), [uid](const OpenConnection& entry) { return entry.uid == uid; }));
    const bool userFull = ofUser >= caps.connectionsPerUser;
    if (!userFull && open.size() < connectionCap(caps.connections)) {
        return {};
    }
    std::optional<std::size_t> oldest;
    for (std::size_t index = 0; index < open.size(); ++index) {
        const auto& entry = open[index];
        // Closing another user's connection would not bring this user below their own cap.
        if ((userFull && entry.uid != uid) || !entry.idleSince) {
            continue;
        }
        if (!oldest || *entry.idleSince < *open[*oldest].idleSince) {
            oldest = index;
        }
    }
    if (!oldest) {
        return {false, std::nullopt};
    }
    // The index refers to `open` as passed in, so it must be used before that list changes.
    return {true, oldest};
}

bool ByteBudget::reserve(std::size_t bytes) noexcept {
    std::size_t held = held_.load();
    do {
        const std::size_t limit = limit_.load();
        // Subtracting avoids overflow in held + bytes: with limit 100 and 70 held, 40 is refused
        // since 70 > 60.
        if (bytes > limit || held > limit - bytes) {
            return false;
        }
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
}

void ByteBudget::release(std::size_t bytes) noexcept {
    // Give back exactly what reserve granted; releasing more than is held wraps the count and
    // blocks later reservations.
    held_.fetch_sub(bytes);
}

} // namespace quorvel::platform::ConnectionBounds
