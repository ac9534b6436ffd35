/*
 * Keeps the bridge's CLI sessions in a table keyed by trimmed scope and judges them by their own
 * expiry, the time-to-live setting and the status file. Creating writes the file record and then
 * the table entry, validating checks a request against that entry, and ending drops it. The
 * private tests take no lock themselves and rely on the public operations to hold lock_. The mutex
 * is not recursive, so an operation holding it must not call another that takes it.
 */
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Text/Text.hpp"

#include <chrono>
#include <utility>

namespace quorvel {

namespace {

platform::Date after(platform::Date start, double seconds) {
    return start +
           std::chrono::duration_cast<platform::Date::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// statusReader_ is built from the member path because the parameter has been moved from by then,
// so sessionStatusFileURL_ must stay declared before statusReader_ in the class.
BridgeSessionManager::BridgeSessionManager(Collaborators collaborators,
                                           std::filesystem::path sessionStatusFileURL,
                                           std::int32_t processIdentifier,
                                           TerminalScopePredicate terminalScopeIsUsable)
    : collaborators_(collaborators), sessionStatusFileURL_(std::move(sessionStatusFileURL)),
      statusReader_(sessionStatusFileURL_), processIdentifier_(processIdentifier),
      terminalScopeIsUsable_(std::move(terminalScopeIsUsable)) {}

std::string BridgeSessionManager::scopeKey(const std::optional<std::string>& scope) {
    // Absent and blank scopes end as the unscoped key, and " work " ends as "work". Table and
    // status file must both be addressed with this key, or a scope would be found in one and
    // missed in the other.
    std::string trimmed = scope ? platform::text::trimWhitespace(*scope) : std::string();
    if (trimmed.empty()) {
        return std::string(BridgeSessionStatusStore::unscopedScope);
    }
    return trimmed;
}

bool BridgeSessionManager::isLive(const StoredSession& stored, platform::Date now) const {
    const double ttl = BridgeSettings::cliSessionTTL(collaborators_.sharedDefaults);
    // Two limits apply and the earlier wins. A session created at 12:00 for an hour, with the
    // setting since lowered to 600 seconds, is over at 12:10; at exactly 12:10 the strict
    // comparison already fails.
    return stored.session.isActive(now) && after(stored.createdAt, ttl) > now;
}

bool BridgeSessionManager::statusListed(std::string_view key, platform::Date now) const {
    return statusReader_.liveSessions(key, processIdentifier_, now);
}

void BridgeSessionManager::prune(platform::Date now) {
    // The file is asked only about sessions still live, and the terminal predicate only about
    // those still listed. Just the table entry goes; the record in the file is not touched.
    std::erase_if(sessionsByScope_, [&](const auto& entry) {
        return !isLive(entry.second, now) || !statusListed(entry.first, now) ||
               !terminalScopeIsUsable_(entry.first);
    });
}

BridgeSession BridgeSessionManager::createSession(const std::optional<std::string>& scope, double ttlSeconds,
                                                  const SessionDetails& details) {
    const std::lock_guard guard(lock_);
    const auto now = collaborators_.clock.now();
    BridgeSession session(after(now, ttlSeconds), collaborators_.random);
    const std::string key = scopeKey(scope);
    // The file first: a session in the table always has its record.
    collaborators_.statusStore.record(key, session.expiresAt(), processIdentifier_, sessionStatusFileURL_,
                                      now, details);
    // A replaced entry takes its token and remembered request identifiers with it; the new session
    // starts with none used.
    sessionsByScope_.insert_or_assign(key, StoredSession{session, now, details.origin, {}, {}});
    return session;
}

std::optional<BridgeSession>
BridgeSessionManager::createSessionIfPossible(const std::optional<std::string>& scope, double ttlSeconds,
                                              const SessionDetails& details) {
    // Failures other than these two, such as std::bad_alloc, still reach the caller.
    try {
        return createSession(scope, ttlSeconds, details);
    } catch (const BridgeSession::SessionError&) {
        return std::nullopt;
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

std::optional<BridgeSession> BridgeSessionManager::currentSession() {
    const std::lock_guard guard(lock_);
    prune(collaborators_.clock.now());
    if (sessionsByScope_.empty()) {
        return std::nullopt;
    }
    // With several sessions live, this is the one whose key sorts first in the map, not the
    // newest: "a" goes before "b".
    return sessionsByScope_.begin()->second.session;
}

std::optional<BridgeSession> BridgeSessionManager::session(const std::optional<std::string>& scope) {
    const std::lock_guard guard(lock_);
    const auto now = collaborators_.clock.now();
    prune(now);
    const auto found = sessionsByScope_.find(scopeKey(scope));
    if (found == sessionsByScope_.end()) {
        return std::nullopt;
    }
    return found->second.session;
}

bool BridgeSessionManager::matchesOrigin(const std::optional<std::string>& scope,
                                         const BridgeSessionOrigin& origin) {
    const std::lock_guard guard(lock_);
    const auto now = collaborators_.clock.now();
    const std::string key = scopeKey(scope);
    const auto found = sessionsByScope_.find(key);
    // Looks at this one entry without pruning, so a dead session is refused here but stays in the
    // table until a later call removes it.
    if (found == sessionsByScope_.end() || !isLive(found->second, now) || !statusListed(key, now)) {
        return false;
    }
    return found->second.origin == origin;
}

bool BridgeSessionManager::validate(std::string_view sessionToken, const platform::Uuid& requestID,
                                    const std::optional<std::string>& scope,
                                    const std::optional<BridgeSessionOrigin>& origin) {
    const std::lock_guard guard(lock_);
    const auto now = collaborators_.clock.now();
    const std::string key = scopeKey(scope);
    const auto found = sessionsByScope_.find(key);
    if (found == sessionsByScope_.end()) {
        return false;
    }
    if (!isLive(found->second, now) || !statusListed(key, now)) {
        sessionsByScope_.erase(found);
        return false;
    }
    auto& stored = found->second;
    // A refusal here keeps the session and does not use up the identifier, so the same request can
    // still succeed with the right token. Origins are compared as optionals: none matches only
    // none.
    if (!stored.session.hasToken(sessionToken) || stored.origin != origin ||
        stored.usedRequestIds.contains(requestID)) {
        return false;
    }
    stored.usedRequestIds.insert(requestID);
    stored.usedRequestOrder.push_back(requestID);
    // With 1000 remembered, the next accepted identifier makes 1001 and the oldest leaves. Set and
    // deque must drop the same one, or a forgotten identifier would go on being refused.
    while (stored.usedRequestOrder.size() > maximumRememberedRequestIDs) {
        stored.usedRequestIds.erase(stored.usedRequestOrder.front());
        stored.usedRequestOrder.pop_front();
    }
    return true;
}

bool BridgeSessionManager::endSession(std::string_view sessionToken,
                                      const std::optional<std::string>& scope) {
    const std::lock_guard guard(lock_);
    const auto now = collaborators_.clock.now();
    const std::string key = scopeKey(scope);
    const auto found = sessionsByScope_.find(key);
    if (found == sessionsByScope_.end()) {
        return false;
    }
    // Worked out before the erase, which invalidates the iterator.
    const bool ends = isLive(found->second, now) && found->second.session.hasToken(sessionToken);
    sessionsByScope_.erase(found);
    if (ends) {
        collaborators_.statusStore.removeSessions(key, sessionStatusFileURL_);
    }
    return ends;
}

bool BridgeSessionManager::endSession(const std::optional<std::string>& scope) {
    const std::lock_guard guard(lock_);
    const auto now = collaborators_.clock.now();
    const std::string key = scopeKey(scope);
    // Runs whether or not the table knows the scope, so a record with no session behind it is
    // cleared too and makes the result true.
    const bool fileListed = collaborators_.statusStore.removeSessions(key, sessionStatusFileURL_);
    const auto found = sessionsByScope_.find(key);
    if (found == sessionsByScope_.end()) {
        return fileListed;
    }
    const bool wasLive = isLive(found->second, now);
    sessionsByScope_.erase(found);
    return wasLive || fileListed;
}

void BridgeSessionManager::endAllSessions() {
    const std::lock_guard guard(lock_);
    sessionsByScope_.clear();
    collaborators_.statusStore.deleteFile(sessionStatusFileURL_);
}

std::vector<BridgeActiveSession> BridgeSessionManager::activeSessions() {
    const std::lock_guard guard(lock_);
    const auto now = collaborators_.clock.now();
    prune(now);
    // The list is read from the status file, not from the table just pruned.
    return listActiveSessions(sessionStatusFileURL_, now, terminalScopeIsUsable_);
}

} // namespace quorvel
