#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

namespace platform::crypto {
class RandomSource;
}

// The portal has no password: a one-time capability, handed to the browser
// in the fragment of the portal's address, is traded once for a session.
// The session identifier travels in an HttpOnly cookie and the proof in a
// request header that only the page's own script can set; a request counts
// only with both. Nothing is written to disk, and expired entries are
// dropped lazily by the calls that issue, exchange and check. Safe to use
// from concurrent tasks: the lock covers map work only, never the random
// generator.
class MCPPortalSessionStore {
public:
    // Seconds of a clock that keeps counting through suspend, so a laptop
    // that sleeps through the idle limit wakes with its sessions expired.
    using Instant = std::chrono::duration<double>;

    static constexpr Instant bootstrapLifetime{60};
    static constexpr Instant idleLifetime{1800};
    static constexpr Instant absoluteLifetime{28'800};
    static constexpr std::size_t tokenLength = 43;

    enum class Error { randomUnavailable, invalidCapability };
    class Failure : public std::exception {
    public:
        explicit Failure(Error error) noexcept : error_(error) {}
        Error error() const noexcept { return error_; }
        const char* what() const noexcept override;

    private:
        Error error_;
    };

    // The system's secure generator.
    MCPPortalSessionStore();
    // Tests hand in a source that fails or repeats.
    explicit MCPPortalSessionStore(platform::crypto::RandomSource& random);

    MCPPortalSessionStore(const MCPPortalSessionStore&) = delete;
    MCPPortalSessionStore& operator=(const MCPPortalSessionStore&) = delete;

    // 32 random bytes in URL-safe Base64 without padding (43 characters).
    // Throws Failure randomUnavailable.
    std::string makeToken();
    std::string issueCapability(Instant now);
    // The session identifier and the proof. The capability is spent by the
    // first attempt, whatever follows. Throws Failure invalidCapability or
    // randomUnavailable.
    std::pair<std::string, std::string> exchange(std::string_view capability, Instant now);
    // The same, remembering until the capability would have expired who
    // spent it, for a later attempt to be told.
    std::pair<std::string, std::string> exchange(std::string_view capability, Instant now,
                                                 std::string spentBy);
    // Whether the capability is live and unspent; spends nothing.
    bool holds(std::string_view capability, Instant now);
    // Who spent the capability, while it would still be live.
    std::optional<std::string> spentBy(std::string_view capability, Instant now);
    // Yes refreshes the session's idle time; a wrong proof leaves the
    // session as it was.
    bool validate(const std::optional<std::string>& sessionID, const std::optional<std::string>& proof,
                  Instant now);
    void endSession(const std::string& sessionID);
    void clear();

    // The reading of the continuous clock that `now` arguments take.
    static Instant continuousNow() noexcept;

private:
    struct Session {
        std::string proof;
        Instant createdAt;
        Instant lastUsedAt;
    };

    void prune(Instant now);

    platform::crypto::RandomSource& random_;
    std::mutex lock_;
    std::map<std::string, Instant, std::less<>> capabilities_;
    std::map<std::string, Session, std::less<>> sessions_;
    // Spent capabilities: who spent each, and when it would have expired.
    std::map<std::string, std::pair<std::string, Instant>, std::less<>> spent_;
};

// Equal texts, compared over the whole longer length whatever the bytes.
bool constantTimeTextEquals(std::string_view a, std::string_view b) noexcept;

} // namespace quorvel
