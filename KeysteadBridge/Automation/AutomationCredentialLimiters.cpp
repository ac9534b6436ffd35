/*
 * Counts attempts per credential id in a sliding window, dropping old dates under the lock before
 * each count.
 */
#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"

#include <algorithm>

namespace quorvel {

namespace {

platform::Date cutoff(platform::Date at, std::chrono::duration<double> window) {
    return at - std::chrono::duration_cast<platform::Date::duration>(window);
}

void keepCounting(std::vector<platform::Date>& attempts, platform::Date since) {
    // An attempt exactly one window old no longer counts: with 60 seconds, one made at 40 is gone
    // at 100.
    std::erase_if(attempts, [&](platform::Date attempt) { return attempt <= since; });
}

} // namespace

void AutomationCredentialInvalidAttemptLimiter::prune(platform::Date at) {
    const platform::Date since = cutoff(at, window_);
    for (auto entry = attemptsByCredentialID_.begin(); entry != attemptsByCredentialID_.end();) {
        keepCounting(entry->second, since);
        // Emptied entries are erased for all ids, so ids seen once do not pile up in the map.
        entry = entry->second.empty() ? attemptsByCredentialID_.erase(entry) : std::next(entry);
    }
}

bool AutomationCredentialInvalidAttemptLimiter::allowsAttempt(const platform::Uuid& id, platform::Date at) {
    const std::lock_guard guard(lock_);
    prune(at);
    const auto found = attemptsByCredentialID_.find(id);
    const std::size_t count = found == attemptsByCredentialID_.end() ? 0 : found->second.size();
    // A negative maximum is raised to 0, which allows nothing; cast directly, it would become a
    // huge limit.
    return count < static_cast<std::size_t>(std::max(maximumAttempts_, 0));
}

void AutomationCredentialInvalidAttemptLimiter::recordAttempt(const platform::Uuid& id, platform::Date at) {
    const std::lock_guard guard(lock_);
    prune(at);
    attemptsByCredentialID_[id].push_back(at);
}

bool AutomationCredentialDeniedUseLimiter::recordDeniedUse(const platform::Uuid& id, platform::Date at) {
    const std::lock_guard guard(lock_);
    auto& attempts = attemptsByCredentialID_[id];
    keepCounting(attempts, cutoff(at, window_));
    attempts.push_back(at);
    // The new attempt is included, so a maximum of 1 or less is reached at the first denied use.
    return attempts.size() >= static_cast<std::size_t>(std::max(maximumAttempts_, 0));
}

} // namespace quorvel
