#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

// Throttles of automation credential use, kept in memory only: each
// process that checks credentials builds its own, so the bridge and the SSH
// agent count separately. An attempt counts while its
// date is later than the given date minus the window.
namespace quorvel {

// Tokens that name a credential but do not match it.
class AutomationCredentialInvalidAttemptLimiter {
public:
    AutomationCredentialInvalidAttemptLimiter(int maximumAttempts, std::chrono::duration<double> window)
        : maximumAttempts_(maximumAttempts), window_(window) {}

    // Whether fewer than the maximum attempts count for `id` at `at`.
    bool allowsAttempt(const platform::Uuid& id, platform::Date at);
    void recordAttempt(const platform::Uuid& id, platform::Date at);

private:
    void prune(platform::Date at);

    std::mutex lock_;
    int maximumAttempts_;
    std::chrono::duration<double> window_;
    std::map<platform::Uuid, std::vector<platform::Date>> attemptsByCredentialID_;
};

// Commands asked of a credential that it does not allow.
class AutomationCredentialDeniedUseLimiter {
public:
    AutomationCredentialDeniedUseLimiter(int maximumAttempts, std::chrono::duration<double> window)
        : maximumAttempts_(maximumAttempts), window_(window) {}

    // Records one denied use; whether `id` has reached the maximum with it.
    bool recordDeniedUse(const platform::Uuid& id, platform::Date at);

private:
    std::mutex lock_;
    int maximumAttempts_;
    std::chrono::duration<double> window_;
    std::map<platform::Uuid, std::vector<platform::Date>> attemptsByCredentialID_;
};

} // namespace quorvel
