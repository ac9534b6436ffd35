#pragma once

#include "QuorvelBridgeHost/Grants/AgentJITGrantHistory.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Authority/AuthorityRecord.hpp"
#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// Keeps agent just-in-time grants as records of the authority store, each
// bound to its payload by the payload's SHA-256. Every operation asks the
// authority store for its records and writes back only what it changed.
// One lock, shared by every store of the process, serialises all grant
// work; it is taken before the authority store's own locks. Another process
// may change the authority store between one operation's read and its
// write, which replaces only the records it names.
//
// What the records decode to is kept, with an index by caller and item, for
// as long as the authority store hands back the same list of records, which
// it does until the stored envelope changes (by any process): a check then
// costs the same among 10,000 grants as among 10. A changed record is
// checked and decoded again; an unchanged one is not. A last use is written
// only when it changes what is stored, which keeps dates to the second.
//
// Grants that ended more than 30 days before the newest grant saved are
// removed when grants are saved.
//
// Given a history, a grant that has ended leaves the authority store for
// it at the next operation that looks at the time (a use, a save, a
// revocation, a sweep): the index, and what the authority store holds of
// its envelope, then hold only grants that may still decide something,
// however long the history. The lists read the history when asked and
// show its grants among the others, as if they had stayed; a grant
// changed while in the history comes back to the authority store. A
// grant found in both (a move cut short) is the authority store's. An
// authority store that still holds ended grants, as older versions left
// it, reads as it did; they move at the first such operation.
//
// The grant file of older versions is never read: it is moved aside, or
// removed when an archive already exists.
class AgentJITGrantStore final : public AgentJITGrantStoring {
public:
    using SessionLiveness =
        std::function<TerminalSessionLiveness(const std::optional<std::string>& sessionScope)>;

    // Moves the legacy file aside once; a failure to do so is ignored here
    // and met again by the first operation.
    explicit AgentJITGrantStore(AuthorityStoring& authorityStore,
                                std::filesystem::path legacyFileURL = defaultLegacyFileURL(),
                                SessionLiveness terminalSessionLiveness = defaultSessionLiveness(),
                                AgentJITGrantHistory* history = nullptr);

    // How long a grant stays stored after it ended; saving grants prunes
    // older ones, measured from the newest grant saved.
    static constexpr auto endedGrantRetention = std::chrono::hours(24 * 30);

    // "agent-jit-grants.json" in the application-support folder.
    static std::filesystem::path defaultLegacyFileURL();
    static SessionLiveness defaultSessionLiveness();

    // The grant as its authority record; throws only when it cannot be
    // encoded (a folder scope whose path is empty).
    static AuthorityRecord record(const AgentJITGrant& grant);
    // corruptedStore unless the payload is present, hashes to the record's
    // digest, decodes, and agrees with the record's id and dates.
    static AgentJITGrant grant(const AuthorityRecord& record);

    // Revokes the grants whose terminal session closed, saves them with
    // every other grant when any was revoked, and gives the whole list.
    // Test hook: a test runs the sweep the store's reads run, alone.
    std::vector<AgentJITGrant> grantsAfterSessionSweep(platform::Date at);

    std::vector<AgentJITGrant> grants() override;
    std::vector<AgentJITGrant> grantsNamed(std::span<const platform::Uuid> ids) override;
    // The history holds no grant active at a later time than it was
    // settled at: only the authority store's grants are looked at.
    std::vector<AgentJITGrant> grantsActiveAt(platform::Date at) override;
    void save(const AgentJITGrant& grant) override;
    void saveAll(const std::vector<AgentJITGrant>& grants) override;
    AgentJITGrant markUsed(const platform::Uuid& id, platform::Date at) override;
    AgentJITGrant revoke(const platform::Uuid& id, platform::Date at) override;
    AgentJITGrant renew(const platform::Uuid& id, platform::Date until) override;
    std::vector<AgentJITGrant> revokeAll(platform::Date at) override;
    std::vector<AgentJITGrant> revokeClosedSessionGrants(platform::Date at) override;
    std::optional<AgentJITGrant> authorizedGrant(const AgentJITGrantUse& use) override;
    std::optional<AgentJITGrant>
    authorizedGrant(const AgentJITGrantUse& use,
                    const std::optional<std::string>& mcpUpstreamCommand) override;
    std::vector<AgentJITFolderScope>
    authorizedFolderScopes(AgentJITCapability capability, const AgentJITCallerFingerprint& callerFingerprint,
                           const std::optional<AgentRuntimeContext>& runtimeContext,
                           platform::Date at) override;
    std::optional<AgentJITAuthorityViolation> violation(const AgentJITGrantUse& use) override;

private:
    struct Index;

    // The unlocked building blocks; the lock is the caller's.
    void retireLegacyFile();
    // The index of the records stored now, built again only when they
    // changed.
    std::shared_ptr<const Index> currentIndex();
    std::vector<AgentJITGrant> load();
    // load() with the history's grants, in stored order.
    std::vector<AgentJITGrant> loadWithHistory();
    // Moves the grants that have ended at `at` into the history. A failure
    // leaves them where they were, for the next time.
    void settle(platform::Date at);
    // The grants the sweep revoked; `grants` holds the revoked copies.
    std::vector<AgentJITGrant> sweep(std::vector<AgentJITGrant>& grants, platform::Date at);
    void write(const std::vector<AgentJITGrant>& grants);
    void pruneEndedGrants(const std::vector<AgentJITGrant>& saved);
    AgentJITGrant update(const platform::Uuid& id,
                         const std::function<AgentJITGrant(const AgentJITGrant&)>& change,
                         std::optional<platform::Date> settleAt);
    std::optional<AgentJITGrant> authorized(const AgentJITGrantUse& use,
                                            const std::optional<std::string>& mcpUpstreamCommand);

    AuthorityStoring& authorityStore_;
    std::filesystem::path legacyFileURL_;
    SessionLiveness terminalSessionLiveness_;
    AgentJITGrantHistory* history_;
    std::shared_ptr<const Index> index_;
};

} // namespace quorvel
