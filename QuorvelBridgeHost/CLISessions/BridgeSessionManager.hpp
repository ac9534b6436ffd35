#pragma once

#include "QuorvelBridgeHost/CLISessions/BridgeSessionLookup.hpp"

#include "KeysteadBridge/Sessions/BridgeSession.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"
#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvel {

// The CLI sessions of one bridge process: at most one per session scope,
// each mirrored into the session status file. The file, as last written by
// this process, is the truth other processes can change: a session counts
// only while the file still lists its scope under this process's
// identifier, so the app ends a session by removing its record.
//
// The time-to-live setting is read anew at every liveness test, so lowering
// it ends older sessions early. Each request identifier is accepted once per
// session; the most recent ones are remembered, the oldest forgotten first.
//
// Safe on any thread: every operation holds one lock from start to end, the
// status file's reads and writes included.
class BridgeSessionManager final : public BridgeSessionLookup {
public:
    static constexpr std::size_t maximumRememberedRequestIDs = 1000;

    struct Collaborators {
        const BridgeSessionStatusStore& statusStore;
        // The suite that holds the time-to-live setting.
        platform::UserDefaults& sharedDefaults;
        const platform::Clock& clock;
        platform::crypto::RandomSource& random;
    };

    using SessionDetails = BridgeSessionStatusStore::SessionDetails;

    BridgeSessionManager(Collaborators collaborators, std::filesystem::path sessionStatusFileURL,
                         std::int32_t processIdentifier,
                         TerminalScopePredicate terminalScopeIsUsable = defaultTerminalScopeIsUsable);
    BridgeSessionManager(const BridgeSessionManager&) = delete;
    BridgeSessionManager& operator=(const BridgeSessionManager&) = delete;

    // The scope trimmed, or the unscoped key when absent or blank.
    static std::string scopeKey(const std::optional<std::string>& scope);

    // Records the session in the status file, then keeps it, replacing any
    // session of the scope. Throws BridgeSession::SessionError or
    // std::filesystem::filesystem_error; nothing is kept then.
    BridgeSession createSession(const std::optional<std::string>& scope, double ttlSeconds,
                                const SessionDetails& details = {});
    // The same, with none instead of a failure.
    std::optional<BridgeSession> createSessionIfPossible(const std::optional<std::string>& scope,
                                                         double ttlSeconds,
                                                         const SessionDetails& details = {});

    std::optional<BridgeSession> currentSession() override;
    std::optional<BridgeSession> session(const std::optional<std::string>& scope) override;

    // Whether the scope's session is live and was opened by that process.
    bool matchesOrigin(const std::optional<std::string>& scope, const BridgeSessionOrigin& origin);
    // Whether a request may proceed on the presented session; remembers its
    // identifier when it may.
    bool validate(std::string_view sessionToken, const platform::Uuid& requestID,
                  const std::optional<std::string>& scope, const std::optional<BridgeSessionOrigin>& origin);
    // Ends the scope's session when the token is its own; a wrong token
    // still makes the session unusable.
    bool endSession(std::string_view sessionToken, const std::optional<std::string>& scope);
    // Ends the scope's session whoever asks; true when a live session or a
    // status record of the scope was there.
    bool endSession(const std::optional<std::string>& scope);
    void endAllSessions();

    std::vector<BridgeActiveSession> activeSessions();

private:
    struct StoredSession {
        BridgeSession session;
        platform::Date createdAt;
        std::optional<BridgeSessionOrigin> origin;
        std::unordered_set<platform::Uuid> usedRequestIds;
        // The same identifiers, oldest first.
        std::deque<platform::Uuid> usedRequestOrder;
    };

    bool isLive(const StoredSession& stored, platform::Date now) const;
    bool statusListed(std::string_view key, platform::Date now) const;
    void prune(platform::Date now);

    Collaborators collaborators_;
    std::filesystem::path sessionStatusFileURL_;
    // Used under lock_ only.
    mutable BridgeSessionStatusReader statusReader_;
    std::int32_t processIdentifier_;
    TerminalScopePredicate terminalScopeIsUsable_;
    std::mutex lock_;
    std::map<std::string, StoredSession, std::less<>> sessionsByScope_;
};

} // namespace quorvel
