#pragma once

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Authority/AuthorityRecord.hpp"
#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
                                SessionLiveness terminalSessionLiveness = defaultSessionLiveness());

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
    // The grants the sweep revoked; `grants` holds the revoked copies.
    std::vector<AgentJITGrant> sweep(std::vector<AgentJITGrant>& grants, platform::Date at);
    void write(const std::vector<AgentJITGrant>& grants);
    void pruneEndedGrants(const std::vector<AgentJITGrant>& saved);
    AgentJITGrant update(const platform::Uuid& id,
                         const std::function<AgentJITGrant(const AgentJITGrant&)>& change);
    std::optional<AgentJITGrant> authorized(const AgentJITGrantUse& use,
                                            const std::optional<std::string>& mcpUpstreamCommand);

    AuthorityStoring& authorityStore_;
    std::filesystem::path legacyFileURL_;
    SessionLiveness terminalSessionLiveness_;
    std::shared_ptr<const Index> index_;
};

} // namespace quorvel
