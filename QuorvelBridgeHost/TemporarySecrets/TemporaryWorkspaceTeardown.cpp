/*
 * Ends temporary workspaces on a timer or at a person's request. The thread begun by start() posts
 * one pass at a time to the main executor; a pass matches stored records with the grants still
 * attached, then stores or clears a grace deadline, or revokes and tears down. Requests to delete
 * or keep follow the same order: grants first, then the record, then the vault items, and last the
 * folder. Removing the record claims the work, and a failure in the vault work writes it back for
 * another try.
 */
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceTeardown.hpp"

#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <future>
#include <map>

namespace quorvel {

using platform::Date;
using Reason = TemporaryWorkspaceTeardownReason;

namespace {

// When this is false, neither items nor the folder are deleted or moved; the grants are still
// revoked and the record still removed.
bool ownsFolder(const TemporaryWorkspaceRecord& record) {
    return record.hasCanonicalVaultFolder();
}

// The agent works in the workspace's repository: in its root, below it, or
// in another working tree of the same git repository.
bool worksIn(const std::string& directory, const std::string& root) {
    if (directory == root) {
        return true;
    }
    // The slash keeps siblings out: root "/work/app" takes "/work/app/src" but not "/work/app2".
    // An empty root would turn into "/" and match every absolute path, so it is ruled out first.
    if (!root.empty() && directory.starts_with(root.ends_with('/') ? root : root + "/")) {
        return true;
    }
    return WorkspaceAuthority::sharesGitRepository(root, directory);
}

// A copy, so the item outlives changes to the vault's lists.
template <class Items>
std::optional<typename Items::value_type> itemWith(const Items& items, const platform::Uuid& id) {
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id() == id; });
    return found == items.end() ? std::nullopt : std::optional(*found);
}

// Gives none both for an item that is not listed and for one without a folder, so neither compares
// equal to a workspace's folder.
template <class Items>
std::optional<std::string> folderOf(const Items& items, const platform::Uuid& id) {
    const auto item = itemWith(items, id);
    return item ? item->common.folderPath : std::nullopt;
}

} // namespace

TemporaryWorkspaceTeardown::TemporaryWorkspaceTeardown(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

TemporaryWorkspaceTeardown::~TemporaryWorkspaceTeardown() {
    stop();
}

void TemporaryWorkspaceTeardown::start() {
    // Joins an earlier loop first, since assigning to a joinable std::thread ends the program, and
    // stopping_ may be reset only once that loop has seen it.
    stop();
    {
        const std::lock_guard guard(mutex_);
        stopping_ = false;
    }
    // Each run has a gate of its own. A pass left queued by an earlier run still holds that run's
    // closed gate and does nothing, even after a restart.
    gate_ = std::make_shared<PassGate>();
    loop_ = std::thread([this, gate = gate_] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            // Shared with the posted task, which may run and set the promise after this loop has
            // given up waiting.
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            dependencies_.mainExecutor.post([this, gate, done] {
                {
                    // Held for the whole sweep, so stop() cannot return in the middle of one. The
                    // gate is looked at before anything is reached through `this`.
                    const std::lock_guard open(gate->mutex);
                    if (gate->open) {
                        sweep();
                    }
                }
                done->set_value();
            });
            // A pass the main thread never gets to must not keep stop()
            // waiting.
            while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                const std::lock_guard check(mutex_);
                if (stopping_) {
                    // Leaves only the waiting; the wait on wake_ below then returns at once,
                    // because its condition already holds, and the outer loop ends.
                    break;
                }
            }
            lock.lock();
            wake_.wait_for(lock, sweepInterval, [this] { return stopping_; });
        }
    });
}

void TemporaryWorkspaceTeardown::stop() {
    {
        const std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (loop_.joinable()) {
        loop_.join();
    }
    // The loop is joined by now, so no new pass can be posted. Callbacks run by a pass must not
    // call stop(): the pass holds this mutex, which cannot be locked twice by one thread.
    if (gate_) {
        // Waits for a pass running on the main thread right now.
        const std::lock_guard close(gate_->mutex);
        gate_->open = false;
    }
}

std::vector<AgentJITGrant> TemporaryWorkspaceTeardown::grantsOf(const TemporaryWorkspaceRecord& record,
                                                                const std::vector<AgentJITGrant>& grants) {
    // The kind is part of the identity, so a grant for a password does not match an API key
    // binding with the same id.
    std::set<AgentJITItemIdentity> items;
    for (const auto& binding : record.bindings) {
        items.insert({binding.kind == TemporaryWorkspaceBinding::Kind::password ? "password" : "api-key",
                      binding.itemID});
    }
    std::vector<AgentJITGrant> out;
    for (const auto& grant : grants) {
        const auto& directory = grant.callerFingerprint.workingDirectory;
        if (!grant.hasCapability(AgentJITCapability::exec) || !directory ||
            !worksIn(TemporaryWorkspacePolicy::normalizedRepoRoot(*directory), record.repoRoot)) {
            continue;
        }
        // One shared item is enough for an item scope: with bindings A and B, a grant for B and C
        // counts through B. The other branch relies on a scope without a folder having an item
        // list.
        if (const auto* folder = grant.resourceScope.folder()) {
            if (!isFolderPathWithin(record.vaultFolder, folder->path)) {
                continue;
            }
        } else if (const auto* scoped = grant.resourceScope.items();
                   std::none_of(scoped->begin(), scoped->end(),
                                [&](const auto& item) { return items.contains(item); })) {
            continue;
        }
        out.push_back(grant);
    }
    return out;
}

std::vector<AgentJITGrant> TemporaryWorkspaceTeardown::attachedGrants(Date at) {
    try {
        // Comes before the grants are read below, so those revoked here are no longer seen as
        // attached.
        dependencies_.grants.revokeClosedSessionGrants(at);
    } catch (const std::exception&) {
        // The sessions are looked at again on the next pass.
    }
    // Expired grants stay in the store until they are pruned, many of one
    // session: each session is looked at once a pass, since a session whose
    // leader has gone is looked for among every process.
    std::map<std::optional<std::string>, TerminalSessionLiveness> sessions;
    const auto liveness = [&](const std::optional<std::string>& scope) {
        const auto known = sessions.find(scope);
        if (known != sessions.end()) {
            return known->second;
        }
        return sessions.emplace(scope, dependencies_.liveness(scope)).first->second;
    };
    std::vector<AgentJITGrant> out;
    for (const auto& grant : dependencies_.grants.grants()) {
        const auto status = grant.status(at);
        // An active grant counts without a look at its session. An expired one counts only while
        // its session is active, so an agent whose grant ran out in a terminal still open keeps
        // its workspace; without a liveness function, expired grants are left out.
        if (status == AgentJITGrantStatus::active ||
            (status == AgentJITGrantStatus::expired && dependencies_.liveness &&
             liveness(grant.callerFingerprint.sessionScope) == TerminalSessionLiveness::active)) {
            out.push_back(grant);
        }
    }
    return out;
}

void TemporaryWorkspaceTeardown::revokeGrants(const std::vector<AgentJITGrant>& grants, Date at) {
    // Keeps grantsChanged quiet when there was nothing to revoke.
    if (grants.empty()) {
        return;
    }
    // Held back so that grantsChanged still hears of the grants already revoked. If the second of
    // three fails, the first stays revoked and recorded, the third is not tried, and the error is
    // thrown at the end.
    std::exception_ptr failure;
    for (const auto& grant : grants) {
        AgentJITGrant revoked;
        try {
            revoked = dependencies_.grants.revoke(grant.id, at);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        // Recorded as a revocation through the grant controls is, with no
        // request behind it.
        if (dependencies_.audit) {
            try {
                dependencies_.audit(
                    agentJITGrantEventRecord(revoked, {}, "revoked", revoked.revokedAt.value_or(at)), false);
            } catch (...) {
                // The grant is revoked either way.
            }
        }
    }
    if (dependencies_.grantsChanged) {
        dependencies_.grantsChanged();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TemporaryWorkspaceTeardown::sweep() {
    std::vector<TemporaryWorkspaceRecord> records;
    std::vector<AgentJITGrant> grants;
    // Read once, so every record in the pass is judged against the same moment.
    const auto now = dependencies_.clock.now();
    try {
        records = dependencies_.store.records();
        // With no records the pass ends here, before attachedGrants, so closed sessions' grants
        // are not revoked by it either.
        if (records.empty()) {
            return;
        }
        grants = attachedGrants(now);
    } catch (const std::exception&) {
        return;
    }
    for (const auto& record : records) {
        const auto own = grantsOf(record, grants);
        const auto phase = TemporaryWorkspacePolicy::phase(record, !own.empty(), now);
        try {
            if (const auto* grace = std::get_if<TemporaryWorkspacePolicy::Grace>(&phase)) {
                // Written only when the deadline differs, so a workspace waiting out its grace
                // period does not cause a store write on each pass.
                if (record.graceUntil != grace->until) {
                    dependencies_.store.updateRecord(record.id,
                                                     [&](auto& stored) { stored.graceUntil = grace->until; });
                }
                continue;
            }
            if (std::holds_alternative<TemporaryWorkspacePolicy::Attached>(phase)) {
                // The agent is back, so the deadline from its absence is cleared.
                if (record.graceUntil) {
                    dependencies_.store.updateRecord(record.id,
                                                     [](auto& stored) { stored.graceUntil.reset(); });
                }
                continue;
            }
        } catch (const std::exception&) {
            continue;
        }
        try {
            // A failed revocation skips the teardown: the record and its values stay until a later
            // pass can revoke the grants.
            revokeGrants(own, now);
        } catch (const std::exception&) {
            continue;
        }
        try {
            // The hard expiry wins even if the agent has ended too, and the exact moment counts:
            // expiring at 12:00:00, a pass at 12:00:00 reports hardTTL and one at 11:59:59
            // agentEnded.
            tearDown(record, now >= record.hardExpiresAt ? Reason::hardTTL : Reason::agentEnded);
        } catch (const std::exception&) {
            // The record is back in the store and is tried again next pass.
        }
    }
}

// Reads the vault's lists as they stand, so callers reload first. Items already gone are passed
// over, which lets a retry after a partial failure take up just the rest.
std::vector<TemporaryWorkspaceBinding>
TemporaryWorkspaceTeardown::itemsToRemove(const TemporaryWorkspaceRecord& record) {
    std::vector<TemporaryWorkspaceBinding> out;
    if (!ownsFolder(record)) {
        return out;
    }
    auto& vault = dependencies_.vault;
    for (const auto& binding : record.bindings) {
        const auto folder = binding.kind == TemporaryWorkspaceBinding::Kind::password
                                ? folderOf(vault.passwords(), binding.itemID)
                                : folderOf(vault.apiKeys(), binding.itemID);
        // The folder must match exactly, so an item moved to a subfolder is left alone. An item
        // bound twice is listed once, or it would be deleted or moved a second time.
        if (!binding.adopted && folder == record.vaultFolder &&
            std::none_of(out.begin(), out.end(),
                         [&](const auto& each) { return each.itemID == binding.itemID; })) {
            out.push_back(binding);
        }
    }
    return out;
}

void TemporaryWorkspaceTeardown::deleteFolderWhenEmpty(const TemporaryWorkspaceRecord& record) {
    if (!ownsFolder(record)) {
        return;
    }
    auto& vault = dependencies_.vault;
    const auto& folder = record.vaultFolder;
    std::size_t count = 0;
    const auto countIn = [&](const auto& items) {
        for (const auto& item : items) {
            const auto& path = item.common.folderPath;
            // Subfolders count as well: for "tmp/a", an item in "tmp/a/b" keeps the folder and one
            // in "tmp/ab" does not. All five kinds are counted, so a note put there by hand keeps
            // it too.
            if (path && (*path == folder || path->starts_with(folder + "/"))) {
                ++count;
            }
        }
    };
    countIn(vault.passwords());
    countIn(vault.apiKeys());
    countIn(vault.certificates());
    countIn(vault.notes());
    countIn(vault.sshKeys());
    if (count != 0) {
        return;
    }
    // An empty folder left behind holds nothing, so a failure is let be.
    for (const auto type : {VaultItemType::apiKey, VaultItemType::password}) {
        vault.deleteFolder(folder, type, [](std::exception_ptr) {});
    }
}

void TemporaryWorkspaceTeardown::tearDown(const TemporaryWorkspaceRecord& record, Reason reason) {
    // Work goes on with the record the store gave back, not the caller's copy, which may be older.
    // None means someone else has already removed it.
    const auto removed = dependencies_.store.removeRecord(record.id);
    if (!removed) {
        return;
    }
    auto& vault = dependencies_.vault;
    putBackOnFailure(*removed, [&] {
        // Brings in moves made since the last load, so an item taken out of the folder is not
        // deleted by an outdated list.
        vault.reload();
        for (const auto& binding : itemsToRemove(*removed)) {
            if (binding.kind == TemporaryWorkspaceBinding::Kind::password) {
                vault.deletePassword(binding.itemID);
            } else {
                vault.deleteAPIKey(binding.itemID);
            }
        }
    });
    // Outside putBackOnFailure: once the values are gone, the record stays removed whatever
    // happens here.
    deleteFolderWhenEmpty(*removed);
    if (dependencies_.onDeleted) {
        dependencies_.onDeleted(*removed, reason);
    }
}

void TemporaryWorkspaceTeardown::putBackOnFailure(const TemporaryWorkspaceRecord& removed,
                                                  const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        try {
            dependencies_.store.upsertRecord(removed);
        } catch (const std::exception&) {
            // Nothing better to do: the values left keep their own expiry.
        }
        // The inner handler has finished by now, so this passes on the vault work's error and not
        // the store's.
        throw;
    }
}

// Revokes before the record or any value is touched, so a failure here leaves the workspace whole.
// The copy returned was read before the revocation.
TemporaryWorkspaceRecord TemporaryWorkspaceTeardown::revokeGrantsOfWorkspace(const platform::Uuid& id) {
    const auto records = dependencies_.store.records();
    const auto found =
        std::find_if(records.begin(), records.end(), [&](const auto& record) { return record.id == id; });
    if (found == records.end()) {
        throw TemporaryWorkspaceTeardownError(TemporaryWorkspaceTeardownError::Case::notFound);
    }
    const auto now = dependencies_.clock.now();
    revokeGrants(grantsOf(*found, attachedGrants(now)), now);
    return *found;
}

void TemporaryWorkspaceTeardown::deleteTemporaryWorkspace(const platform::Uuid& id) {
    // If the record goes between the two steps, tearDown returns quietly and the deletion counts
    // as done; keepTemporaryWorkspace throws notFound in that case.
    tearDown(revokeGrantsOfWorkspace(id), Reason::userDeleted);
}

void TemporaryWorkspaceTeardown::moveItem(const TemporaryWorkspaceBinding& binding,
                                          const std::string& folder) {
    auto& vault = dependencies_.vault;
    // Kept values are the person's own from now on: no expiry, no
    // destruction with the workspace.
    const auto settle = [&](auto item) {
        item.common.folderPath = folder;
        item.expiresAt.reset();
        item.autoDestroyOnExpiry = false;
        item.common.modifiedAt = platform::systemClock().now();
        return item;
    };
    if (binding.kind == TemporaryWorkspaceBinding::Kind::password) {
        if (const auto metadata = itemWith(vault.passwords(), binding.itemID)) {
            // The folder is added for this kind before the item is updated to point at it. An item
            // no longer listed is skipped, and no folder is made for it.
            vault.addFolder(folder, VaultItemType::password);
            vault.updatePassword(settle(vault.password(*metadata)));
        }
    } else if (const auto metadata = itemWith(vault.apiKeys(), binding.itemID)) {
        vault.addFolder(folder, VaultItemType::apiKey);
        vault.updateAPIKey(settle(vault.apiKey(*metadata)));
    }
}

std::vector<TemporaryWorkspaceBinding>
TemporaryWorkspaceTeardown::keepTemporaryWorkspace(const platform::Uuid& id,
                                                   std::string_view destinationFolder) {
    const std::string destination = platform::text::trimWhitespace(destinationFolder);
    // Checked before anything is revoked or removed, so a bad destination changes nothing.
    if (destination.empty() || TemporaryWorkspacePolicy::isTemporaryWorkspaceFolder(destination)) {
        throw TemporaryWorkspaceTeardownError(TemporaryWorkspaceTeardownError::Case::invalidDestination);
    }
    revokeGrantsOfWorkspace(id);
    const auto removed = dependencies_.store.removeRecord(id);
    if (!removed) {
        throw TemporaryWorkspaceTeardownError(TemporaryWorkspaceTeardownError::Case::notFound);
    }
    std::vector<TemporaryWorkspaceBinding> moved;
    putBackOnFailure(*removed, [&] {
        dependencies_.vault.reload();
        for (const auto& binding : itemsToRemove(*removed)) {
            moveItem(binding, destination);
            // Added only after the move has succeeded.
            moved.push_back(binding);
        }
    });
    deleteFolderWhenEmpty(*removed);
    std::vector<TemporaryWorkspaceBinding> kept;
    for (const auto& binding : removed->bindings) {
        // Bindings keep the record's order. With A picked from the vault, B still in the folder
        // and C moved out by hand, A and B are returned and C is dropped.
        if (binding.adopted || std::any_of(moved.begin(), moved.end(),
                                           [&](const auto& each) { return each.itemID == binding.itemID; })) {
            kept.push_back(binding);
        }
    }
    return kept;
}

} // namespace quorvel
