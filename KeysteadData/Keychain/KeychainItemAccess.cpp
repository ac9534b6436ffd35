/*
 * Reads, writes and removes secrets by key where copies may lie in several places: a
 * synchronizable scope and a local one, each with one or more services. Writes go to the local
 * scope under the layout's write service, first in the data protection keychain and then, without
 * the entitlement, in the file-based one. Reads follow the scope order that the reconciler's state
 * gives, and may copy what they find to the write location. Saves, removals and such copying reads
 * report success through markKeyResolved, which is what lets scopesOf narrow later reads to the
 * local scope.
 */
#include "KeysteadData/Keychain/KeychainItemAccess.hpp"

#include "KeysteadData/Keychain/KeychainAccessGroups.hpp"
#include "KeysteadData/Keychain/KeychainError.hpp"

#include <algorithm>

namespace quorvel {

using platform::OSStatus;

// The layout is moved into the member, so the body has to read layout_ and not the parameter. The
// keychain and the reconciler are kept as references and must outlive this object.
KeychainItemAccess::KeychainItemAccess(platform::Keychain& keychain,
                                       const LegacyICloudSyncReconciler& reconciler,
                                       KeychainItemLayout layout)
    : keychain_(keychain), reconciler_(reconciler), layout_(std::move(layout)) {
    // Only this store's services: the grants, sessions and keys the same
    // process writes beside them are not this store's changes.
    stampedServices_.push_back(layout_.writeService);
    // Each service is listed once, the write service first: writing to "a" with locations in "a",
    // "b" and "b" gives {"a", "b"}.
    for (const auto* locations : {&layout_.synchronizableLocations, &layout_.localLocations}) {
        for (const auto& location : *locations) {
            if (std::find(stampedServices_.begin(), stampedServices_.end(), location.service) ==
                stampedServices_.end()) {
                stampedServices_.push_back(location.service);
            }
        }
    }
}

// The process lacks the entitlement for the keychain it asked. Callers take this as a reason to
// try another place, where other statuses count as real failures.
bool KeychainItemAccess::isFallbackStatus(OSStatus status) noexcept {
    return status == platform::errSecMissingEntitlement;
}

std::vector<StorageScope> KeychainScopeOrder::operator()(const std::string& key) const {
    const auto order = scopesOf(key);
    return {order.begin(), order.end()};
}

// The first scope also sets how readPreferred works: synchronizable first means choosing by date
// without writing, local first means taking the first copy found and moving it to the write
// location. The number beside the scopes says how many of the slots are used.
KeychainScopeOrder::Scopes KeychainScopeOrder::scopesOf(const std::string& key) const {
    if (needsReconciliation) {
        return {{StorageScope::synchronizable, StorageScope::local}, 2};
    }
    // Once reconciled, a key is looked up in the local scope alone unless it is listed as
    // unresolved, so a synchronizable copy left behind is no longer read.
    if (isReconciled) {
        if (unresolvedKeys.contains(key)) {
            return {{StorageScope::local, StorageScope::synchronizable}, 2};
        }
        return {{StorageScope::local}, 1};
    }
    return {{StorageScope::local, StorageScope::synchronizable}, 2};
}

std::vector<StorageScope> KeychainItemAccess::scopeOrder(const std::string& key) const {
    return scopeOrder()(key);
}

// Asks the reconciler only what scopesOf will look at, in the same order of precedence. The result
// is a snapshot: a caller reading many keys can reuse it instead of asking again for each.
KeychainScopeOrder KeychainItemAccess::scopeOrder() const {
    KeychainScopeOrder order;
    order.needsReconciliation = reconciler_.needsReconciliation();
    if (!order.needsReconciliation) {
        order.isReconciled = reconciler_.isReconciled();
        if (order.isReconciled) {
            order.unresolvedKeys = reconciler_.unresolvedKeys();
        }
    }
    return order;
}

// Asks the keychain on each call. None means the layout uses no group or no granted group matches,
// and queries then name no group.
std::optional<std::string> KeychainItemAccess::accessGroup() const {
    if (!layout_.usesAccessGroup) {
        return std::nullopt;
    }
    return preferredKeychainAccessGroup(keychainAccessGroupEntitlements(keychain_));
}

std::vector<platform::KeychainQuery> KeychainItemAccess::queries(const std::string& key,
                                                                 StorageScope scope) const {
    const bool synchronizable = scope == StorageScope::synchronizable;
    const auto group = accessGroup();
    std::vector<platform::KeychainQuery> out;
    // The layout's order is kept, and it matters: readScope takes the first location that holds a
    // copy.
    for (const auto& location : synchronizable ? layout_.synchronizableLocations : layout_.localLocations) {
        platform::KeychainQuery query;
        query.service = location.service;
        query.account = key;
        query.accessGroup = group;
        query.synchronizable = synchronizable;
        // Applies to local locations only; a synchronizable query leaves it off whatever the
        // location says.
        query.useDataProtectionKeychain = !synchronizable && location.dataProtection;
        out.push_back(std::move(query));
    }
    return out;
}

platform::KeychainQuery KeychainItemAccess::writeQuery(const std::string& key, bool dataProtection) const {
    return writeQuery(key, dataProtection, accessGroup());
}

platform::KeychainQuery KeychainItemAccess::writeQuery(const std::string& key, bool dataProtection,
                                                       const std::optional<std::string>& group) const {
    platform::KeychainQuery query;
    query.service = layout_.writeService;
    query.account = key;
    query.accessGroup = group;
    // Fixed, so nothing written through this query becomes a synchronizable item.
    query.synchronizable = false;
    query.useDataProtectionKeychain = dataProtection;
    return query;
}

std::optional<KeychainCopy> KeychainItemAccess::readScope(const std::string& key, StorageScope scope,
                                                          bool failFast) const {
    const auto locations = queries(key, scope);
    // A failure is held back while later locations are tried. Failure then success returns the
    // copy; failure then not found throws, since the copy may be in the place that failed; not
    // found everywhere returns none.
    std::optional<OSStatus> firstFailure;
    for (const auto& query : locations) {
        platform::KeychainItem item;
        const OSStatus status = keychain_.copyMatching(query, item);
        if (status == platform::errSecItemNotFound) {
            continue;
        }
        if (status == platform::errSecSuccess) {
            return KeychainCopy{{std::move(item.data), item.attributes.modificationDate}, *query.service};
        }
        if (failFast && layout_.failFastReads == KeychainItemLayout::FailFastReads::stopAtFirstFailure) {
            throw KeychainError::unknown(status);
        }
        // With several locations, one the process is not entitled to is passed over and not
        // remembered, so the scope may come back empty. With a single location the status is kept
        // and thrown, and the callers decide whether another scope can answer.
        if (!failFast && isFallbackStatus(status) && locations.size() > 1) {
            continue;
        }
        if (!firstFailure) {
            firstFailure = status;
        }
    }
    if (firstFailure) {
        throw KeychainError::unknown(*firstFailure);
    }
    return std::nullopt;
}

OSStatus KeychainItemAccess::upsert(std::span<const std::uint8_t> data, const std::string& key,
                                    bool dataProtection, const platform::KeychainDataChange* change) const {
    const auto query = writeQuery(key, dataProtection);
    return upsertAfterAdd(query, data, key, change, keychain_.add(query, data));
}

// Takes the answer of an add already made, so saveInOrder can go on from a stopped run without
// adding the same key twice.
OSStatus KeychainItemAccess::upsertAfterAdd(const platform::KeychainQuery& query,
                                            std::span<const std::uint8_t> data, const std::string& key,
                                            const platform::KeychainDataChange* change,
                                            OSStatus added) const {
    if (added != platform::errSecDuplicateItem) {
        return added;
    }
    // The change is handed to this update alone; a key that is added does not use it.
    OSStatus status = keychain_.update(query, data, change);
    if (status != platform::errSecItemNotFound) {
        return status;
    }
    // The duplicate is an item this query cannot reach; the file-based copy
    // is the one that can be cleared out of the way.
    keychain_.remove(writeQuery(key, false));
    // Tried once more only. The removal's own status is not looked at; the caller gets the answer
    // of this add.
    return keychain_.add(query, data);
}

OSStatus KeychainItemAccess::writeLocal(std::span<const std::uint8_t> data, const std::string& key,
                                        const platform::KeychainDataChange* change) const {
    const OSStatus status = upsert(data, key, true, change);
    // Only the missing entitlement leads to the file-based keychain. Any other status, such as a
    // full disk, is returned as it is.
    return isFallbackStatus(status) ? upsert(data, key, false, change) : status;
}

platform::SecretBytes KeychainItemAccess::readPreferred(const std::string& key) const {
    return readPreferred(key, scopeOrder());
}

platform::SecretBytes KeychainItemAccess::readPreferred(const std::string& key,
                                                        const KeychainScopeOrder& scopes) const {
    const bool failFast = LegacyICloudSyncReconciler::failFastKeychainReads();
    const auto order = scopes(key);
    // Decides for the whole read whether copies are compared by date or the first one found is
    // taken and healed.
    const bool localFirst = order.front() == StorageScope::local;
    std::optional<OSStatus> pending;
    for (const auto scope : order) {
        try {
            if (!localFirst && scope == StorageScope::synchronizable) {
                // While the move is due the synchronizable copy may be the
                // newer one; choose by date and write nothing.
                auto synchronizable = readScope(key, StorageScope::synchronizable, failFast);
                if (!synchronizable) {
                    // Goes on to the local scope, which is then read by the plain path below,
                    // still without writing because localFirst is false.
                    continue;
                }
                auto local = readScope(key, StorageScope::local, failFast);
                if (!local) {
                    return std::move(synchronizable->record.data);
                }
                if (synchronizable->record.data == local->record.data) {
                    return std::move(local->record.data);
                }
                // Tested before the other date, so when neither copy has one the synchronizable
                // copy wins. reconcileLegacySecret decides by the same rules; the two must stay in
                // step, or a read before the move and one after it could give different secrets.
                if (!local->record.modifiedAt) {
                    return std::move(synchronizable->record.data);
                }
                if (!synchronizable->record.modifiedAt) {
                    return std::move(local->record.data);
                }
                // A tie goes to the synchronizable copy: 10:00 against 10:00 returns it, 09:00
                // against a local 10:00 returns the local one.
                return *synchronizable->record.modifiedAt >= *local->record.modifiedAt
                           ? std::move(synchronizable->record.data)
                           : std::move(local->record.data);
            }
            auto copy = readScope(key, scope, failFast);
            if (!copy) {
                continue;
            }
            // A copy needs moving if it came from the synchronizable scope or from a local service
            // other than the one written to.
            if (localFirst &&
                (scope == StorageScope::synchronizable || copy->service != layout_.writeService)) {
                // Heal: the next read finds the copy where writes go. A
                // failed copy does not fail the read.
                if (writeLocal(copy->record.data.span(), key, nullptr) == platform::errSecSuccess) {
                    // Only after the write succeeded: in a reconciled store, a key no longer
                    // listed as unresolved is read from the local scope alone, where the copy
                    // would be missing.
                    reconciler_.markKeyResolved(key);
                }
            }
            // Moved out last, because the healing write above still reads these bytes.
            return std::move(copy->record.data);
        } catch (const KeychainError& error) {
            // Only a missing entitlement, and only without fail-fast, lets the next scope be
            // tried; every other error ends the read.
            if (error.kind() != KeychainError::Kind::unknown || !isFallbackStatus(error.status()) ||
                failFast) {
                throw;
            }
            if (!pending) {
                pending = error.status();
            }
        }
    }
    // Goes before "not found", which would claim that no secret exists although one scope could
    // not be read.
    if (pending) {
        throw KeychainError::unknown(*pending);
    }
    throw KeychainError::itemNotFound();
}

// Gives one candidate per scope asked, in scope order, and writes nothing. A candidate that is
// available but has no data means the scope answered and holds no copy; one that is not available
// could not be asked.
std::vector<KeychainDataCandidate> KeychainItemAccess::readCandidates(const std::string& key) const {
    const bool failFast = LegacyICloudSyncReconciler::failFastKeychainReads();
    std::vector<KeychainDataCandidate> candidates;
    std::optional<OSStatus> remembered;
    for (const auto scope : scopeOrder(key)) {
        KeychainDataCandidate candidate;
        candidate.synchronizable = scope == StorageScope::synchronizable;
        candidate.isWriteTarget = scope == StorageScope::local;
        try {
            if (auto copy = readScope(key, scope, failFast)) {
                candidate.data = std::move(copy->record.data);
            }
        } catch (const KeychainError& error) {
            // Fail-fast is not looked at here but after the loop, so the remaining scopes are
            // still asked after a missing entitlement.
            if (error.kind() != KeychainError::Kind::unknown || !isFallbackStatus(error.status())) {
                throw;
            }
            candidate.isAvailable = false;
            if (!remembered) {
                remembered = error.status();
            }
        }
        candidates.push_back(std::move(candidate));
    }
    // Under fail-fast one unavailable scope fails the whole call, even if another scope returned
    // data.
    if (remembered && failFast) {
        throw KeychainError::unknown(*remembered);
    }
    const bool anyData =
        std::any_of(candidates.begin(), candidates.end(),
                    [](const KeychainDataCandidate& candidate) { return candidate.data.has_value(); });
    // Otherwise data from one scope is enough: local data beside an unavailable synchronizable
    // scope returns both candidates, while no data beside an unavailable scope throws the
    // remembered status.
    if (anyData || !remembered) {
        return candidates;
    }
    throw KeychainError::unknown(*remembered);
}

std::optional<platform::KeychainChangeStamp> KeychainItemAccess::changeStamp() const noexcept {
    try {
        return keychain_.changeStamp(stampedServices_);
    } catch (...) {
        // None means the stamp could not be had, not that nothing changed.
        return std::nullopt;
    }
}

std::optional<KeychainCopyVersions> KeychainItemAccess::readVersions(const std::string& key) const noexcept {
    try {
        // Every location of every scope asked at once: one read of the
        // keychain instead of one per location.
        const auto order = scopeOrder(key);
        std::vector<platform::KeychainQuery> all;
        // Marks where each scope's locations end in the joined list: scopes with 2 and 1 locations
        // give {2, 3}, so answers 0 and 1 belong to the first scope and answer 2 to the second.
        std::vector<std::size_t> scopeEnds;
        for (const auto scope : order) {
            auto locations = queries(key, scope);
            all.insert(all.end(), std::make_move_iterator(locations.begin()),
                       std::make_move_iterator(locations.end()));
            scopeEnds.push_back(all.size());
        }
        const auto answers = keychain_.versions(all);
        KeychainCopyVersions versions;
        std::size_t at = 0;
        for (std::size_t index = 0; index < order.size(); ++index) {
            // Refers into the vector and is used only until the next round adds another entry,
            // which may move the elements.
            auto& version = versions.emplace_back(order[index], std::nullopt).second;
            // The first location that holds a copy answers for the scope;
            // what the ones after it said does not count.
            for (; at < scopeEnds[index]; ++at) {
                // Answers are matched to queries by position. A list that is too short makes at()
                // throw, and the result is then none.
                const auto& [status, found] = answers.at(at);
                if (status == platform::errSecSuccess) {
                    version = found;
                    break;
                }
                // One location that cannot answer voids the whole result, even with a status that
                // readScope would pass over; otherwise a copy there would look absent.
                if (status != platform::errSecItemNotFound) {
                    return std::nullopt;
                }
            }
            // Steps over the locations after a hit. With ends {2, 3} and a hit at 0, the next
            // scope starts at 2 and not at 1.
            at = scopeEnds[index];
        }
        return versions;
    } catch (...) {
        return std::nullopt;
    }
}

void KeychainItemAccess::save(std::span<const std::uint8_t> data, const std::string& key,
                              const platform::KeychainDataChange* change) const {
    const OSStatus status = writeLocal(data, key, change);
    if (status != platform::errSecSuccess) {
        throw KeychainError::unknown(status);
    }
    // Reached only when the write succeeded; after a failure the key keeps its state in the
    // reconciler.
    reconciler_.markKeyResolved(key);
}

void KeychainItemAccess::saveInOrder(std::span<const KeychainSecretSave> saves, std::size_t& saved) const {
    // Kept current throughout, so after an exception it tells how many saves were done, and
    // saves[saved] is the one that failed. Saves already made are not undone.
    saved = 0;
    // Every key's write query but for its account: the access group is
    // asked once for the run, not once per key.
    const auto group = accessGroup();
    const auto shape = writeQuery({}, true, group);
    // These lists only refer to the keys and bytes in saves, which must stay in place for the
    // whole call.
    std::vector<std::string_view> accounts;
    std::vector<std::span<const std::uint8_t>> data;
    accounts.reserve(saves.size());
    data.reserve(saves.size());
    for (const auto& save : saves) {
        accounts.emplace_back(save.key);
        data.push_back(save.data);
    }
    // A key that stopped a run (one stored already, say) is saved as save()
    // would from the add's answer, and the next run asks for fewer keys,
    // twice as many after each run that went through: a run seals its keys
    // before it finds one that stops it.
    constexpr std::size_t kKeysAfterAStop = 16;
    std::size_t window = saves.size();
    while (saved < saves.size()) {
        const std::size_t asked = std::min(window, saves.size() - saved);
        OSStatus status = platform::errSecSuccess;
        // Returns how many keys were stored, in order, before the run stopped; status then says
        // why the next one was not.
        const std::size_t added = keychain_.addInOrder(shape, std::span(accounts).subspan(saved, asked),
                                                       std::span(data).subspan(saved, asked), status);
        for (std::size_t index = saved; index < saved + added; ++index) {
            reconciler_.markKeyResolved(saves[index].key);
        }
        saved += added;
        // For 100 keys of which only index 10 is stored already, the first run asks for 100 and
        // adds 10. Index 10 is updated on its own, then runs of 16, 32 and the remaining 41 finish
        // the list.
        if (added == asked) {
            window = std::max(window, asked * 2);
            continue;
        }
        const auto& save = saves[saved];
        status = upsertAfterAdd(writeQuery(save.key, true, group), save.data, save.key, nullptr, status);
        // The same fallback as in writeLocal, for this one key; the next run tries the data
        // protection keychain again.
        if (isFallbackStatus(status)) {
            status = upsert(save.data, save.key, false, nullptr);
        }
        if (status != platform::errSecSuccess) {
            throw KeychainError::unknown(status);
        }
        reconciler_.markKeyResolved(save.key);
        // Counts the key handled on its own, so every round moves forward by at least one key or
        // throws.
        ++saved;
        window = kKeysAfterAStop;
    }
}

void KeychainItemAccess::remove(const std::string& key) const {
    std::optional<OSStatus> firstFailure;
    // Covers both scopes whatever scopeOrder says, because a copy left in either could be found by
    // a later read and healed back into place.
    for (const auto scope : {StorageScope::synchronizable, StorageScope::local}) {
        for (const auto& query : queries(key, scope)) {
            const OSStatus status = keychain_.remove(query);
            // Removing a key that is not there is no error, and a place the process is not
            // entitled to is passed over.
            if (status == platform::errSecSuccess || status == platform::errSecItemNotFound ||
                isFallbackStatus(status)) {
                continue;
            }
            // Goes on after a failure so that the other copies are still removed. The first
            // failure is thrown at the end, and the key is then not marked as resolved.
            if (!firstFailure) {
                firstFailure = status;
            }
        }
    }
    if (firstFailure) {
        throw KeychainError::unknown(*firstFailure);
    }
    reconciler_.markKeyResolved(key);
}

// Returns false only when the key is required and neither scope holds a copy. The synchronizable
// copy stays where it is, and marking the key as resolved is not done here.
bool KeychainItemAccess::reconcileLegacySecret(const std::string& key, bool required) const {
    // Both scopes are read fail-fast, so a missing entitlement is not silently passed over as an
    // absent copy.
    const auto synchronizable = readScope(key, StorageScope::synchronizable, true);
    const auto local = readScope(key, StorageScope::local, true);
    if (!synchronizable) {
        return !required || local.has_value();
    }
    const bool synchronizableWins =
        !local ||
        (local->record.data != synchronizable->record.data &&
         (!local->record.modifiedAt || (synchronizable->record.modifiedAt &&
                                        *synchronizable->record.modifiedAt >= *local->record.modifiedAt)));
    // Equal bytes or a newer local copy need no write. A failed write throws, so true is not
    // returned for a secret that was not copied.
    if (synchronizableWins) {
        if (const OSStatus status = writeLocal(synchronizable->record.data.span(), key, nullptr);
            status != platform::errSecSuccess) {
            throw KeychainError::unknown(status);
        }
    }
    return true;
}

bool anyHasData(const std::vector<KeychainDataCandidate>& candidates) {
    return std::ranges::any_of(candidates, [](const KeychainDataCandidate& c) { return c.data.has_value(); });
}

// A local scope that could not be asked does not count as missing, and neither does a list without
// a local candidate; both give false.
bool localCopyMissing(const std::vector<KeychainDataCandidate>& candidates) {
    return std::ranges::any_of(candidates, [](const KeychainDataCandidate& c) {
        return c.isWriteTarget && c.isAvailable && !c.data.has_value();
    });
}

// Looks only at the scopes listed. For a key whose order is local alone, the answer is just
// whether that copy exists; an empty list gives false, and so does a copy in both scopes.
bool isOnlyLocalCopy(const KeychainCopyVersions& versions) {
    const auto isLocalCopy = [](const auto& entry) {
        return entry.first == StorageScope::local && entry.second;
    };
    const auto isOtherCopy = [](const auto& entry) {
        return entry.first != StorageScope::local && entry.second;
    };
    return std::ranges::any_of(versions, isLocalCopy) && std::ranges::none_of(versions, isOtherCopy);
}

} // namespace quorvel
