/*
 * Keeps one-time capabilities, the sessions they buy and a note of who spent each named exchange,
 * all guarded by one lock. A capability is issued, exchanged once for a session ID and proof, and
 * the pair is then validated on each request. Callers pass in the time, and expired entries are
 * dropped on the next timed call, not by a timer, so all instants must come from the same clock.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPPortalSessionStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"

#include <time.h>

#include <array>

namespace quorvel {

const char* MCPPortalSessionStore::Failure::what() const noexcept {
    return error_ == Error::randomUnavailable ? "randomUnavailable" : "invalidCapability";
}

MCPPortalSessionStore::MCPPortalSessionStore() : random_(platform::crypto::systemRandom()) {}

MCPPortalSessionStore::MCPPortalSessionStore(platform::crypto::RandomSource& random) : random_(random) {}

// CLOCK_BOOTTIME goes on counting while the machine is suspended and ignores changes of the wall
// clock, so lifetimes also run out during sleep.
MCPPortalSessionStore::Instant MCPPortalSessionStore::continuousNow() noexcept {
    timespec reading{};
    ::clock_gettime(CLOCK_BOOTTIME, &reading);
    return Instant(static_cast<double>(reading.tv_sec) + static_cast<double>(reading.tv_nsec) / 1e9);
}

// 32 random bytes become 43 characters without padding. The URL-safe alphabet has no comma,
// semicolon or '=', so a token passes through a cookie unchanged.
std::string MCPPortalSessionStore::makeToken() {
    std::array<std::uint8_t, 32> bytes{};
    try {
        random_.fill(bytes);
    } catch (const std::exception&) {
        throw Failure(Error::randomUnavailable);
    }
    std::string token = platform::base64::encodeURLSafe(bytes, platform::base64::Padding::omitted);
    bytes.fill(0);
    return token;
}

std::string MCPPortalSessionStore::issueCapability(Instant now) {
    std::string token = makeToken();
    const std::lock_guard guard(lock_);
    prune(now);
    capabilities_[token] = now + bootstrapLifetime;
    return token;
}

std::pair<std::string, std::string> MCPPortalSessionStore::exchange(std::string_view capability,
                                                                    Instant now) {
    return exchange(capability, now, std::string());
}

// The capability is found and erased under one lock, so of two simultaneous exchanges only one can
// succeed. Tokens are drawn after the lock is released.
std::pair<std::string, std::string> MCPPortalSessionStore::exchange(std::string_view capability, Instant now,
                                                                    std::string spentBy) {
    {
        const std::lock_guard guard(lock_);
        prune(now);
        const auto found = capabilities_.find(capability);
        if (found == capabilities_.end()) {
            throw Failure(Error::invalidCapability);
        }
        const Instant expiry = found->second;
        capabilities_.erase(found);
        if (!(expiry > now)) {
            throw Failure(Error::invalidCapability);
        }
        if (!spentBy.empty()) {
            // The note keeps the link's own expiry, so a second use is recognised only for as long
            // as the link would have lived.
            spent_.insert_or_assign(std::string(capability), std::pair{std::move(spentBy), expiry});
        }
    }
    std::string sessionID = makeToken();
    std::string proof = makeToken();
    const std::lock_guard guard(lock_);
    sessions_[sessionID] = Session{proof, now, now};
    return {std::move(sessionID), std::move(proof)};
}

bool MCPPortalSessionStore::holds(std::string_view capability, Instant now) {
    const std::lock_guard guard(lock_);
    prune(now);
    return capabilities_.contains(capability);
}

std::optional<std::string> MCPPortalSessionStore::spentBy(std::string_view capability, Instant now) {
    const std::lock_guard guard(lock_);
    prune(now);
    const auto found = spent_.find(capability);
    return found == spent_.end() ? std::nullopt : std::optional(found->second.first);
}

bool MCPPortalSessionStore::validate(const std::optional<std::string>& sessionID,
                                     const std::optional<std::string>& proof, Instant now) {
    if (!sessionID || !proof) {
        return false;
    }
    const std::lock_guard guard(lock_);
    prune(now);
    const auto found = sessions_.find(*sessionID);
    if (found == sessions_.end() || !constantTimeTextEquals(found->second.proof, *proof)) {
        return false;
    }
    // Reached only after the proof matched, so requests with a wrong proof cannot keep a session
    // alive.
    found->second.lastUsedAt = now;
    return true;
}

void MCPPortalSessionStore::endSession(const std::string& sessionID) {
    const std::lock_guard guard(lock_);
    sessions_.erase(sessionID);
}

void MCPPortalSessionStore::clear() {
    const std::lock_guard guard(lock_);
    capabilities_.clear();
    sessions_.clear();
    spent_.clear();
}

// Callers must already hold lock_. An entry whose expiry equals now is gone, and a session must be
// within both its idle and its absolute lifetime to stay.
void MCPPortalSessionStore::prune(Instant now) {
    std::erase_if(capabilities_, [&](const auto& entry) { return !(entry.second > now); });
    std::erase_if(spent_, [&](const auto& entry) { return !(entry.second.second > now); });
    std::erase_if(sessions_, [&](const auto& entry) {
        const Session& session = entry.second;
        return !(now - session.lastUsedAt < idleLifetime && now - session.createdAt < absoluteLifetime);
    });
}

// Runs over the longer text without stopping at a mismatch, so the time taken does not show where
// the texts differ. For "ab" and "abc" the difference starts at 1, and the missing character is
// compared as 0.
bool constantTimeTextEquals(std::string_view a, std::string_view b) noexcept {
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    const std::size_t longer = std::max(a.size(), b.size());
    for (std::size_t index = 0; index < longer; ++index) {
        const auto left = index < a.size() ? static_cast<unsigned char>(a[index]) : 0U;
        const auto right = index < b.size() ? static_cast<unsigned char>(b[index]) : 0U;
        difference |= left ^ right;
    }
    return difference == 0;
}

} // namespace quorvel
