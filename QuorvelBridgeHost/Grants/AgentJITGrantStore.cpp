#include "QuorvelBridgeHost/Grants/AgentJITGrantStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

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

bool isActive(const AgentJITGrant& grant, platform::Date at) {
    return grant.status(at) == AgentJITGrantStatus::active;
}

// Whether writing the last use `at` would change the stored grant, whose
// dates are kept to the whole second.
bool changesLastUse(const AgentJITGrant& grant, platform::Date at) {
    return grant.lastUsedAt != platform::floorToWholeSeconds(at);
}

// The two details a grant's fingerprint only matches when they are equal.
using CallerKey = std::pair<std::string, std::optional<std::string>>;

CallerKey callerKeyOf(const AgentJITCallerFingerprint& fingerprint) {
    return {fingerprint.processName, fingerprint.sessionScope};
}

} // namespace

// The decoded grants of one list of records, in stored order, with the
// positions of each caller's grants by the item they name, and of its
// folder grants; and the unrevoked grants by session, for the sweep.
struct AgentJITGrantStore::Index {
    struct Caller {
        std::vector<std::size_t> all;
        std::map<AgentJITItemIdentity, std::vector<std::size_t>> byItem;
        std::vector<std::size_t> folders;
    };
    // Positions only: shared by the next index while every grant keeps its
    // place, caller, scope and revocation, as a last use leaves them.
    struct Lookup {
        std::map<CallerKey, Caller> byCaller;
        std::map<std::optional<std::string>, std::vector<std::size_t>> unrevokedBySession;
        // Every caller's grants by the item they name, and folder grants.
        std::map<AgentJITItemIdentity, std::vector<std::size_t>> byItem;
        std::vector<std::size_t> folders;
    };

    std::shared_ptr<const std::vector<AuthorityRecord>> records;
    std::vector<std::shared_ptr<const AgentJITGrant>> grants;
    // The record each grant was decoded from, in `records`.
    std::vector<const AuthorityRecord*> sources;
    std::shared_ptr<const Lookup> lookup;

    const Caller* caller(const AgentJITCallerFingerprint& fingerprint) const {
        const auto found = lookup->byCaller.find(callerKeyOf(fingerprint));
        return found == lookup->byCaller.end() ? nullptr : &found->second;
    }

    // The caller's grants that may contain `item` (all its folder grants,
    // and those naming the item), in stored order.
    std::vector<std::size_t> candidates(const Caller& caller,
                                        const std::optional<AgentJITItemIdentity>& item) const {
        std::vector<std::size_t> found = caller.folders;
        if (item) {
            if (const auto named = caller.byItem.find(*item); named != caller.byItem.end()) {
                found.insert(found.end(), named->second.begin(), named->second.end());
                std::ranges::sort(found);
            }
        }
        return found;
    }

    // Whether a lookup built for `before` places `after` as well.
    static bool placedAlike(const AgentJITGrant& before, const AgentJITGrant& after) {
        return before.callerFingerprint.processName == after.callerFingerprint.processName &&
               before.callerFingerprint.sessionScope == after.callerFingerprint.sessionScope &&
               before.resourceScope == after.resourceScope &&
               before.revokedAt.has_value() == after.revokedAt.has_value();
    }

    static std::shared_ptr<const Lookup>
    lookupOf(const std::vector<std::shared_ptr<const AgentJITGrant>>& grants) {
        auto lookup = std::make_shared<Lookup>();
        // Runs of grants of one caller share their entry.
        Caller* caller = nullptr;
        CallerKey callerKey;
        std::vector<std::size_t>* session = nullptr;
        std::optional<std::string> sessionKey;
        for (std::size_t position = 0; position < grants.size(); ++position) {
            const AgentJITGrant& grant = *grants[position];
            const auto& fingerprint = grant.callerFingerprint;
            if (!caller || callerKey.first != fingerprint.processName ||
                callerKey.second != fingerprint.sessionScope) {
                callerKey = callerKeyOf(fingerprint);
                caller = &lookup->byCaller[callerKey];
            }
            caller->all.push_back(position);
            if (const auto* items = grant.resourceScope.items()) {
                for (const auto& item : *items) {
                    caller->byItem[item].push_back(position);
                    lookup->byItem[item].push_back(position);
                }
            } else {
                caller->folders.push_back(position);
                lookup->folders.push_back(position);
            }
            if (!grant.revokedAt) {
                if (!session || sessionKey != fingerprint.sessionScope) {
                    sessionKey = fingerprint.sessionScope;
                    session = &lookup->unrevokedBySession[sessionKey];
                }
                session->push_back(position);
            }
        }
        return lookup;
    }
};

AgentJITGrantStore::AgentJITGrantStore(AuthorityStoring& authorityStore, fs::path legacyFileURL,
                                       SessionLiveness terminalSessionLiveness, AgentJITGrantHistory* history)
    : authorityStore_(authorityStore), legacyFileURL_(std::move(legacyFileURL)),
      terminalSessionLiveness_(std::move(terminalSessionLiveness)), history_(history) {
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
    // Stored dates carry whole seconds, in the record as in the payload,
    // except the instants the access ends at: the payload keeps them
    // exact beside their whole seconds, so that what a run did before its
    // grant ended is never taken for what came after.
    AgentJITGrant stored = grant;
    stored.createdAt = platform::floorToWholeSeconds(grant.createdAt);
    if (grant.lastUsedAt) {
        stored.lastUsedAt = platform::floorToWholeSeconds(*grant.lastUsedAt);
    }
    AuthorityRecord record;
    record.type = AuthorityRecordType::agentJITGrant;
    record.id = stored.id;
    record.createdAt = stored.createdAt;
    record.expiresAt = platform::floorToWholeSeconds(stored.expiresAt);
    if (stored.revokedAt) {
        record.revokedAt = platform::floorToWholeSeconds(*stored.revokedAt);
    }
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
    std::optional<AgentJITGrant> decoded;
    try {
        decoded = AgentJITGrant::fromJson(json::parse(
            std::string_view(reinterpret_cast<const char*>(record.payload->data()), record.payload->size())));
    } catch (const std::exception&) {
        throw AgentJITGrantStoreError::corruptedStore();
    }
    const auto wholeSeconds = [](const std::optional<platform::Date>& date) {
        return date ? std::optional(platform::floorToWholeSeconds(*date)) : std::nullopt;
    };
    if (decoded->id != record.id || decoded->createdAt != record.createdAt ||
        platform::floorToWholeSeconds(decoded->expiresAt) != record.expiresAt ||
        wholeSeconds(decoded->revokedAt) != record.revokedAt) {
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

std::shared_ptr<const AgentJITGrantStore::Index> AgentJITGrantStore::currentIndex() {
    retireLegacyFile();
    std::shared_ptr<const std::vector<AuthorityRecord>> records;
    try {
        records = authorityStore_.sharedRecords();
    } catch (const std::exception&) {
        throw AgentJITGrantStoreError::corruptedStore();
    }
    if (index_ && index_->records == records) {
        return index_;
    }
    // A record the last index decoded, unchanged since, decodes to the same
    // grant: its digest was checked then. Most changes keep every grant in
    // its place, so the same place is looked at first and the ids are
    // mapped only when a grant moved.
    const std::size_t knownCount = index_ ? index_->grants.size() : 0;
    std::optional<std::map<platform::Uuid, std::size_t>> known;
    const auto earlier = [&](std::size_t position,
                             const AuthorityRecord& stored) -> std::optional<std::size_t> {
        if (position < knownCount && index_->sources[position]->id == stored.id) {
            return position;
        }
        if (knownCount == 0) {
            return std::nullopt;
        }
        if (!known) {
            known.emplace();
            for (std::size_t n = 0; n < knownCount; ++n) {
                known->emplace(index_->sources[n]->id, n);
            }
        }
        const auto found = known->find(stored.id);
        return found == known->end() ? std::nullopt : std::optional(found->second);
    };
    auto index = std::make_shared<Index>();
    index->records = records;
    index->grants.reserve(knownCount);
    index->sources.reserve(knownCount);
    bool samePlaces = index_ != nullptr;
    for (const auto& stored : *records) {
        if (stored.type != AuthorityRecordType::agentJITGrant) {
            continue;
        }
        const std::size_t position = index->grants.size();
        const auto before = earlier(position, stored);
        if (before && *index_->sources[*before] == stored) {
            index->grants.push_back(index_->grants[*before]);
        } else {
            try {
                index->grants.push_back(std::make_shared<const AgentJITGrant>(grant(stored)));
            } catch (const AgentJITGrantStoreError&) {
                throw;
            } catch (const std::exception&) {
                throw AgentJITGrantStoreError::corruptedStore();
            }
        }
        index->sources.push_back(&stored);
        samePlaces = samePlaces && before == position &&
                     (index->grants.back() == index_->grants[position] ||
                      Index::placedAlike(*index_->grants[position], *index->grants.back()));
    }
    samePlaces = samePlaces && index->grants.size() == knownCount;
    index->lookup = samePlaces ? index_->lookup : Index::lookupOf(index->grants);
    index_ = std::move(index);
    return index_;
}

std::vector<AgentJITGrant> AgentJITGrantStore::load() {
    const auto index = currentIndex();
    std::vector<AgentJITGrant> loaded;
    loaded.reserve(index->grants.size());
    for (const auto& grant : index->grants) {
        loaded.push_back(*grant);
    }
    return loaded;
}

std::vector<AgentJITGrant> AgentJITGrantStore::loadWithHistory() {
    auto live = load();
    if (!history_) {
        return live;
    }
    std::vector<AuthorityRecord> records;
    try {
        records = history_->records();
    } catch (const std::exception&) {
        throw AgentJITGrantStoreError::corruptedStore();
    }
    std::set<platform::Uuid> liveIDs;
    for (const auto& grant : live) {
        liveIDs.insert(grant.id);
    }
    std::vector<AgentJITGrant> all;
    all.reserve(records.size() + live.size());
    for (const auto& record : records) {
        if (record.type == AuthorityRecordType::agentJITGrant && !liveIDs.contains(record.id)) {
            all.push_back(grant(record));
        }
    }
    all.insert(all.end(), std::make_move_iterator(live.begin()), std::make_move_iterator(live.end()));
    // The authority store kept its grants in the order they were first
    // saved, which is the order they were made in: put back in that order,
    // the grants read as if none had moved.
    std::ranges::stable_sort(all, {}, &AgentJITGrant::createdAt);
    return all;
}

void AgentJITGrantStore::settle(platform::Date at) {
    if (!history_) {
        return;
    }
    try {
        const auto index = currentIndex();
        std::vector<AuthorityRecord> ended;
        std::vector<platform::Uuid> ids;
        for (std::size_t position = 0; position < index->grants.size(); ++position) {
            if (!isActive(*index->grants[position], at)) {
                ended.push_back(*index->sources[position]);
                ids.push_back(ended.back().id);
            }
        }
        if (ended.empty()) {
            return;
        }
        // Kept before they leave: a stop between the two leaves a grant in
        // both, where the authority store's copy is the one read.
        history_->keep(ended);
        authorityStore_.removeAll(ids, AuthorityRecordType::agentJITGrant);
    } catch (const std::exception&) {
        // Still where they were, and read there; moved at the next try.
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
                                         const std::function<AgentJITGrant(const AgentJITGrant&)>& change,
                                         std::optional<platform::Date> settleAt) {
    const std::lock_guard guard(grantStoreLock());
    const auto index = currentIndex();
    const auto found =
        std::ranges::find_if(index->grants, [&](const auto& grant) { return grant->id == id; });
    std::optional<AgentJITGrant> changed;
    if (found != index->grants.end()) {
        changed = change(**found);
        write({*changed});
    } else if (history_) {
        // Changed, a grant of the history is the authority store's again
        // until it is settled once more.
        for (const auto& grant : loadWithHistory()) {
            if (grant.id == id) {
                changed = change(grant);
                write({*changed});
                const platform::Uuid moved[] = {id};
                try {
                    history_->remove(moved);
                } catch (const std::exception&) {
                    // The authority store's copy is the one read.
                }
                break;
            }
        }
    }
    if (!changed) {
        throw AgentJITGrantStoreError::notFound(id);
    }
    if (settleAt) {
        settle(*settleAt);
    }
    return std::move(*changed);
}

std::vector<AgentJITGrant> AgentJITGrantStore::grantsAfterSessionSweep(platform::Date at) {
    const std::lock_guard guard(grantStoreLock());
    auto grants = load();
    if (!sweep(grants, at).empty()) {
        write(grants);
    }
    if (!history_) {
        return grants;
    }
    settle(at);
    return loadWithHistory();
}

std::vector<AgentJITGrant> AgentJITGrantStore::grants() {
    const std::lock_guard guard(grantStoreLock());
    return loadWithHistory();
}

std::vector<AgentJITGrant> AgentJITGrantStore::grantsActiveAt(platform::Date at) {
    const std::lock_guard guard(grantStoreLock());
    const auto index = currentIndex();
    std::vector<AgentJITGrant> active;
    for (const auto& grant : index->grants) {
        if (isActive(*grant, at)) {
            active.push_back(*grant);
        }
    }
    return active;
}

std::vector<AgentJITGrant> AgentJITGrantStore::grantsNamed(std::span<const platform::Uuid> ids) {
    const std::lock_guard guard(grantStoreLock());
    // The grants a run names are most often still in use: the history is
    // read only for one that is not.
    const auto index = currentIndex();
    std::vector<AgentJITGrant> found;
    std::set<platform::Uuid> missing(ids.begin(), ids.end());
    for (const auto& grant : index->grants) {
        if (std::ranges::find(ids, grant->id) != ids.end()) {
            found.push_back(*grant);
            missing.erase(grant->id);
        }
    }
    if (missing.empty() || !history_) {
        return found;
    }
    auto all = loadWithHistory();
    std::erase_if(all,
                  [&](const AgentJITGrant& grant) { return std::ranges::find(ids, grant.id) == ids.end(); });
    return all;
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
    const auto newest = std::ranges::max(grants, {}, &AgentJITGrant::createdAt);
    settle(newest.createdAt);
}

void AgentJITGrantStore::pruneEndedGrants(const std::vector<AgentJITGrant>& saved) {
    // Grants that ended long ago would lengthen every write of the envelope
    // and every new index for ever; they are dropped as new ones arrive, as
    // SSH grants are.
    const auto newest = std::max_element(
        saved.begin(), saved.end(), [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    authorityStore_.prune(AuthorityRecordType::agentJITGrant, newest->createdAt - endedGrantRetention);
    if (history_) {
        try {
            history_->prune(newest->createdAt - endedGrantRetention);
        } catch (const std::exception&) {
            // Pruned at the next save: the grants were saved.
        }
    }
}

AgentJITGrant AgentJITGrantStore::markUsed(const platform::Uuid& id, platform::Date at) {
    return update(
        id, [&](const AgentJITGrant& grant) { return withLastUse(grant, at); }, at);
}

AgentJITGrant AgentJITGrantStore::revoke(const platform::Uuid& id, platform::Date at) {
    return update(
        id, [&](const AgentJITGrant& grant) { return withRevocation(grant, at); }, at);
}

AgentJITGrant AgentJITGrantStore::renew(const platform::Uuid& id, platform::Date until) {
    return update(
        id, [&](const AgentJITGrant& grant) { return grant.renewed(until); }, std::nullopt);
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
    settle(at);
    return revoked;
}

std::optional<AgentJITGrant> AgentJITGrantStore::authorizedGrant(const AgentJITGrantUse& use) {
    return authorized(use, std::nullopt);
}

std::optional<AgentJITGrant> AgentJITGrantStore::authorizedGrant(const AgentJITGrantUse& use,
                                                                 const std::optional<std::string>& command) {
    return authorized(use, command);
}

namespace {

// The sweep over an index: the grants of closed sessions that are active at
// `at`, revoked at `at`, in stored order, with the liveness asked once per
// session.
template <class Index, class Liveness>
std::vector<std::pair<std::size_t, AgentJITGrant>> sweptGrants(const Index& index, const Liveness& liveness,
                                                               platform::Date at) {
    std::vector<std::pair<std::size_t, AgentJITGrant>> revoked;
    for (const auto& [session, positions] : index.lookup->unrevokedBySession) {
        const bool anyActive = std::ranges::any_of(
            positions, [&](std::size_t position) { return isActive(*index.grants[position], at); });
        if (!anyActive || liveness(session) != TerminalSessionLiveness::closed) {
            continue;
        }
        for (const std::size_t position : positions) {
            if (isActive(*index.grants[position], at)) {
                revoked.emplace_back(position, withRevocation(*index.grants[position], at));
            }
        }
    }
    std::ranges::sort(revoked, {}, &std::pair<std::size_t, AgentJITGrant>::first);
    return revoked;
}

std::vector<AgentJITGrant> grantsOf(std::vector<std::pair<std::size_t, AgentJITGrant>> swept) {
    std::vector<AgentJITGrant> grants;
    grants.reserve(swept.size());
    for (auto& entry : swept) {
        grants.push_back(std::move(entry.second));
    }
    return grants;
}

} // namespace

// Swept over the index, not a copy of every grant: the snapshot sweeps
// before each answer. Only the revoked grants are written, as in the other
// sweeps.
std::vector<AgentJITGrant> AgentJITGrantStore::revokeClosedSessionGrants(platform::Date at) {
    const std::lock_guard guard(grantStoreLock());
    const auto index = currentIndex();
    auto revoked = grantsOf(sweptGrants(*index, terminalSessionLiveness_, at));
    if (!revoked.empty()) {
        write(revoked);
    }
    settle(at);
    return revoked;
}

std::optional<AgentJITGrant> AgentJITGrantStore::authorized(const AgentJITGrantUse& use,
                                                            const std::optional<std::string>& command) {
    const std::lock_guard guard(grantStoreLock());
    const auto index = currentIndex();
    auto swept = sweptGrants(*index, terminalSessionLiveness_, use.at);
    const auto item = use.firstItem();
    // A grant of a closed session was revoked by the sweep, and every grant
    // of the caller shares its session.
    const bool callerSwept = std::ranges::any_of(swept, [&](const auto& entry) {
        return entry.second.callerFingerprint.sessionScope == use.callerFingerprint.sessionScope;
    });
    const auto* caller = index->caller(use.callerFingerprint);
    if (caller && !callerSwept) {
        for (const std::size_t position : index->candidates(*caller, item)) {
            const AgentJITGrant& grant = *index->grants[position];
            if (grant.authorizes(use.capability, item, use.folderPath, use.itemEnvironments,
                                 use.callerFingerprint, use.at) &&
                grant.matchesRuntimeContext(use.runtimeContext) &&
                (!command || grant.matchesMCPUpstreamCommand(command)) &&
                grant.resourceScope.covers(use.items, use.folderPath)) {
                AgentJITGrant used = withLastUse(grant, use.at);
                if (changesLastUse(grant, use.at)) {
                    write({used});
                }
                settle(use.at);
                return used;
            }
        }
    }
    // Only the revoked grants are written: the others stand as stored, and
    // writing them back could undo another process's change made since.
    if (!swept.empty()) {
        write(grantsOf(std::move(swept)));
    }
    settle(use.at);
    return std::nullopt;
}

std::vector<AgentJITFolderScope> AgentJITGrantStore::authorizedFolderScopes(
    AgentJITCapability capability, const AgentJITCallerFingerprint& callerFingerprint,
    const std::optional<AgentRuntimeContext>& runtimeContext, platform::Date at) {
    const std::lock_guard guard(grantStoreLock());
    const auto index = currentIndex();
    auto swept = sweptGrants(*index, terminalSessionLiveness_, at);
    const bool callerSwept = std::ranges::any_of(swept, [&](const auto& entry) {
        return entry.second.callerFingerprint.sessionScope == callerFingerprint.sessionScope;
    });
    bool matched = false;
    std::vector<AgentJITGrant> stamped;
    std::vector<AgentJITFolderScope> scopes;
    const auto* caller = index->caller(callerFingerprint);
    if (caller && !callerSwept) {
        for (const std::size_t position : caller->all) {
            const AgentJITGrant& grant = *index->grants[position];
            if (isActive(grant, at) && grant.hasCapability(capability) &&
                grant.callerFingerprint.matches(callerFingerprint) &&
                grant.matchesRuntimeContext(runtimeContext)) {
                matched = true;
                if (const auto* folder = grant.resourceScope.folder()) {
                    scopes.push_back(*folder);
                }
                if (changesLastUse(grant, at)) {
                    stamped.push_back(withLastUse(grant, at));
                }
            }
        }
    }
    if (matched) {
        if (!stamped.empty()) {
            write(stamped);
        }
    } else if (!swept.empty()) {
        write(grantsOf(std::move(swept)));
    }
    settle(at);
    return scopes;
}

std::optional<AgentJITAuthorityViolation> AgentJITGrantStore::violation(const AgentJITGrantUse& use) {
    const std::lock_guard guard(grantStoreLock());
    const auto index = currentIndex();
    // Only a grant that may contain the item, or one of the caller's, can
    // be the one violated.
    std::vector<std::size_t> positions = index->lookup->folders;
    if (const auto item = use.firstItem()) {
        if (const auto named = index->lookup->byItem.find(*item); named != index->lookup->byItem.end()) {
            positions.insert(positions.end(), named->second.begin(), named->second.end());
        }
    }
    if (const auto* caller = index->caller(use.callerFingerprint)) {
        positions.insert(positions.end(), caller->all.begin(), caller->all.end());
    }
    std::ranges::sort(positions);
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<const AgentJITGrant*> candidates;
    candidates.reserve(positions.size());
    for (const std::size_t position : positions) {
        candidates.push_back(index->grants[position].get());
    }
    auto found = violatedGrant(std::span<const AgentJITGrant* const>(candidates), use, true);
    if (found) {
        found->grant = withRevocation(found->grant, use.at);
        write({found->grant});
    }
    settle(use.at);
    return found;
}

} // namespace quorvel
