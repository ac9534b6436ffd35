#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace quorvel {

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;

// All grant work of the process, whichever store object does it.
std::mutex& grantStoreLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::uint8_t> payloadOf(const AgentJITGrant& grant) {
    const std::string text = json::canonicalJson(grant.toJson());
    return {text.begin(), text.end()};
}

AgentJITGrant withLastUse(const AgentJITGrant& grant, platform::Date at) {
    AgentJITGrant copy = grant;
    copy.lastUsedAt = at;
    return copy;
}

AgentJITGrant withRevocation(const AgentJITGrant& grant, platform::Date at) {
    AgentJITGrant copy = grant;
    copy.revokedAt = at;
    return copy;
}

// What each stored payload decoded to, by the payload's SHA-256: every
// operation reads every record afresh, and most find the bytes the one
// before decoded. A payload that differs in any byte has another digest,
// so a changed record is always decoded again.
class DecodedPayloads {
public:
    std::optional<AgentJITGrant> find(const std::vector<std::uint8_t>& digest) {
        const std::lock_guard lock(mutex_);
        const auto found = grants_.find(digest);
        return found == grants_.end() ? std::nullopt : std::optional(found->second);
    }
    void keep(std::vector<std::uint8_t> digest, const AgentJITGrant& grant) {
        const std::lock_guard lock(mutex_);
        if (grants_.size() >= limit) {
            grants_.clear();
        }
        grants_.insert_or_assign(std::move(digest), grant);
    }

private:
    static constexpr std::size_t limit = 4096;
    std::mutex mutex_;
    std::map<std::vector<std::uint8_t>, AgentJITGrant> grants_;
};

DecodedPayloads& decodedPayloads() {
    static DecodedPayloads payloads;
    return payloads;
}

bool isActive(const AgentJITGrant& grant, platform::Date at) {
    return grant.status(at) == AgentJITGrantStatus::active;
}

} // namespace

AgentJITGrantStore::AgentJITGrantStore(AuthorityStoring& authorityStore, fs::path legacyFileURL,
                                       SessionLiveness terminalSessionLiveness)
    : authorityStore_(authorityStore), legacyFileURL_(std::move(legacyFileURL)),
      terminalSessionLiveness_(std::move(terminalSessionLiveness)) {
    const std::lock_guard guard(grantStoreLock());
    try {
        retireLegacyFile();
    } catch (const std::exception&) {
        // Met again, and reported, by the first operation.
    }
}

fs::path AgentJITGrantStore::defaultLegacyFileURL() {
    return platform::paths::applicationSupportDirectory() / "agent-jit-grants.json";
}

AgentJITGrantStore::SessionLiveness AgentJITGrantStore::defaultSessionLiveness() {
    return [](const std::optional<std::string>& scope) {
        return TerminalSessionScope::liveness(scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    };
}

AuthorityRecord AgentJITGrantStore::record(const AgentJITGrant& grant) {
    // Stored dates carry whole seconds, in the record as in the payload.
    AgentJITGrant stored = grant;
    stored.createdAt = platform::floorToWholeSeconds(grant.createdAt);
    stored.expiresAt = platform::floorToWholeSeconds(grant.expiresAt);
    if (grant.revokedAt) {
        stored.revokedAt = platform::floorToWholeSeconds(*grant.revokedAt);
    }
    if (grant.lastUsedAt) {
        stored.lastUsedAt = platform::floorToWholeSeconds(*grant.lastUsedAt);
    }
    AuthorityRecord record;
    record.type = AuthorityRecordType::agentJITGrant;
    record.id = stored.id;
    record.createdAt = stored.createdAt;
    record.expiresAt = stored.expiresAt;
    record.revokedAt = stored.revokedAt;
    record.maximumUses = std::numeric_limits<std::int64_t>::max();
    record.consumedUses = 0;
    record.payload = payloadOf(stored);
    record.bindingDigest = platform::crypto::sha256(*record.payload);
    record.displayMetadata = {{"agent", stored.agentName},
                              {"scope", stored.folderScope.path
                                            ? stored.folderScope.normalizedPath().value_or("")
                                            : std::string("Root")}};
    return record;
}

AgentJITGrant AgentJITGrantStore::grant(const AuthorityRecord& record) {
    if (!record.payload) {
        throw AgentJITGrantStoreError::corruptedStore();
    }
    const auto digest = platform::crypto::sha256(*record.payload);
    if (!platform::crypto::constantTimeEquals(digest, record.bindingDigest)) {
        throw AgentJITGrantStoreError::corruptedStore();
    }
    std::optional<AgentJITGrant> decoded = decodedPayloads().find(digest);
    if (!decoded) {
        try {
            decoded = AgentJITGrant::fromJson(json::parse(std::string_view(
                reinterpret_cast<const char*>(record.payload->data()), record.payload->size())));
        } catch (const std::exception&) {
            throw AgentJITGrantStoreError::corruptedStore();
        }
        decodedPayloads().keep(digest, *decoded);
    }
    if (decoded->id != record.id || decoded->createdAt != record.createdAt ||
        decoded->expiresAt != record.expiresAt || decoded->revokedAt != record.revokedAt) {
        throw AgentJITGrantStoreError::corruptedStore();
    }
    return std::move(*decoded);
}

void AgentJITGrantStore::retireLegacyFile() {
    if (!fs::exists(fs::symlink_status(legacyFileURL_))) {
        return;
    }
    fs::path archive = legacyFileURL_;
    archive += ".legacy";
    if (fs::exists(fs::symlink_status(archive))) {
        fs::remove(legacyFileURL_);
    } else {
        fs::rename(legacyFileURL_, archive);
    }
}

std::vector<AgentJITGrant> AgentJITGrantStore::load() {
    retireLegacyFile();
    try {
        std::vector<AgentJITGrant> loaded;
        for (const auto& stored : authorityStore_.allRecords()) {
            if (stored.type == AuthorityRecordType::agentJITGrant) {
                loaded.push_back(grant(stored));
            }
        }
        return loaded;
    } catch (const AgentJITGrantStoreError&) {
        throw;
    } catch (const std::exception&) {
        throw AgentJITGrantStoreError::corruptedStore();
    }
}

std::vector<AgentJITGrant> AgentJITGrantStore::sweep(std::vector<AgentJITGrant>& grants, platform::Date at) {
    std::vector<AgentJITGrant> revoked;
    for (auto& grant : grants) {
        if (isActive(grant, at) && terminalSessionLiveness_(grant.callerFingerprint.sessionScope) ==
                                       TerminalSessionLiveness::closed) {
            grant = withRevocation(grant, at);
            revoked.push_back(grant);
        }
    }
    return revoked;
}

void AgentJITGrantStore::write(const std::vector<AgentJITGrant>& grants) {
    std::vector<AuthorityRecord> records;
    records.reserve(grants.size());
    for (const auto& grant : grants) {
        records.push_back(record(grant));
    }
    authorityStore_.upsertAll(records);
}

AgentJITGrant AgentJITGrantStore::update(const platform::Uuid& id,
                                         const std::function<AgentJITGrant(const AgentJITGrant&)>& change) {
    const std::lock_guard guard(grantStoreLock());
    const auto grants = load();
    const auto found =
        std::find_if(grants.begin(), grants.end(), [&](const auto& grant) { return grant.id == id; });
    if (found == grants.end()) {
        throw AgentJITGrantStoreError::notFound(id);
    }
    AgentJITGrant changed = change(*found);
    write({changed});
    return changed;
}

std::vector<AgentJITGrant> AgentJITGrantStore::grantsAfterSessionSweep(platform::Date at) {
    const std::lock_guard guard(grantStoreLock());
    auto grants = load();
    if (!sweep(grants, at).empty()) {
        write(grants);
    }
    return grants;
}

std::vector<AgentJITGrant> AgentJITGrantStore::grants() {
    const std::lock_guard guard(grantStoreLock());
    return load();
}

void AgentJITGrantStore::save(const AgentJITGrant& grant) {
    saveAll({grant});
}

void AgentJITGrantStore::saveAll(const std::vector<AgentJITGrant>& grants) {
    if (grants.empty()) {
        return;
    }
    const std::lock_guard guard(grantStoreLock());
    retireLegacyFile();
    write(grants);
    pruneEndedGrants(grants);
}

void AgentJITGrantStore::pruneEndedGrants(const std::vector<AgentJITGrant>& saved) {
    // Every operation reads and verifies every stored grant, so grants that
    // ended long ago would slow each secret read for ever; they are dropped
    // as new ones arrive, as SSH grants are.
    const auto newest = std::max_element(
        saved.begin(), saved.end(), [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    authorityStore_.prune(AuthorityRecordType::agentJITGrant, newest->createdAt - endedGrantRetention);
}

AgentJITGrant AgentJITGrantStore::markUsed(const platform::Uuid& id, platform::Date at) {
    return update(id, [&](const AgentJITGrant& grant) { return withLastUse(grant, at); });
}

AgentJITGrant AgentJITGrantStore::revoke(const platform::Uuid& id, platform::Date at) {
    return update(id, [&](const AgentJITGrant& grant) { return withRevocation(grant, at); });
}

AgentJITGrant AgentJITGrantStore::renew(const platform::Uuid& id, platform::Date until) {
    return update(id, [&](const AgentJITGrant& grant) { return grant.renewed(until); });
}

std::vector<AgentJITGrant> AgentJITGrantStore::revokeAll(platform::Date at) {
    const std::lock_guard guard(grantStoreLock());
    std::vector<AgentJITGrant> revoked;
    for (const auto& grant : load()) {
        if (isActive(grant, at)) {
            revoked.push_back(withRevocation(grant, at));
        }
    }
    if (!revoked.empty()) {
        write(revoked);
    }
    return revoked;
}

std::vector<AgentJITGrant> AgentJITGrantStore::revokeClosedSessionGrants(platform::Date at) {
    const std::lock_guard guard(grantStoreLock());
    auto grants = load();
    auto revoked = sweep(grants, at);
    if (!revoked.empty()) {
        write(grants);
    }
    return revoked;
}

std::optional<AgentJITGrant> AgentJITGrantStore::authorizedGrant(const AgentJITGrantUse& use) {
    return authorized(use, std::nullopt);
}

std::optional<AgentJITGrant> AgentJITGrantStore::authorizedGrant(const AgentJITGrantUse& use,
                                                                 const std::optional<std::string>& command) {
    return authorized(use, command);
}

std::optional<AgentJITGrant> AgentJITGrantStore::authorized(const AgentJITGrantUse& use,
                                                            const std::optional<std::string>& command) {
    const std::lock_guard guard(grantStoreLock());
    auto grants = load();
    const bool swept = !sweep(grants, use.at).empty();
    const auto item = use.firstItem();
    for (const auto& grant : grants) {
        if (grant.authorizes(use.capability, item, use.folderPath, use.itemEnvironments,
                             use.callerFingerprint, use.at) &&
            grant.matchesRuntimeContext(use.runtimeContext) &&
            (!command || grant.matchesMCPUpstreamCommand(command)) &&
            grant.resourceScope.covers(use.items, use.folderPath)) {
            AgentJITGrant used = withLastUse(grant, use.at);
            // The record keeps whole seconds: another use within the second
            // the stored one names would write the same record again, and
            // an agent's command makes several uses at once.
            if (grant.lastUsedAt != platform::floorToWholeSeconds(use.at)) {
                write({used});
            }
            return used;
        }
    }
    if (swept) {
        write(grants);
    }
    return std::nullopt;
}

std::vector<AgentJITFolderScope> AgentJITGrantStore::authorizedFolderScopes(
    AgentJITCapability capability, const AgentJITCallerFingerprint& callerFingerprint,
    const std::optional<AgentRuntimeContext>& runtimeContext, platform::Date at) {
    const std::lock_guard guard(grantStoreLock());
    auto grants = load();
    const bool swept = !sweep(grants, at).empty();
    std::vector<AgentJITGrant> matching;
    std::vector<AgentJITFolderScope> scopes;
    for (const auto& grant : grants) {
        if (isActive(grant, at) && grant.hasCapability(capability) &&
            grant.callerFingerprint.matches(callerFingerprint) &&
            grant.matchesRuntimeContext(runtimeContext)) {
            if (const auto* folder = grant.resourceScope.folder()) {
                scopes.push_back(*folder);
            }
            matching.push_back(withLastUse(grant, at));
        }
    }
    if (!matching.empty()) {
        write(matching);
    } else if (swept) {
        write(grants);
    }
    return scopes;
}

std::optional<AgentJITAuthorityViolation> AgentJITGrantStore::violation(const AgentJITGrantUse& use) {
    const std::lock_guard guard(grantStoreLock());
    auto found = violatedGrant(load(), use, true);
    if (found) {
        found->grant = withRevocation(found->grant, use.at);
        write({found->grant});
    }
    return found;
}

} // namespace quorvel
