/*
 * Turns keychain queries into backend calls, deciding the partition and access groups on the way.
 * Operations that take a query go through selectorFor(), which either yields a selector or refuses
 * with a status before the backend is reached. Adds and updates also take their dates from the
 * clock held here. writeTogether() and readTogether() put a backend batch around a caller's work,
 * and plant() hands a finished item straight to the backend. One instance can be installed for the
 * process and reached through shared().
 */
#include "Platform/Keychain/Keychain.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quorvel::platform {

namespace {

constinit ProcessWide<Keychain> gInstalled("Keychain::shared()");

} // namespace

std::vector<std::string> keychainAccessGroupsEntitlement() {
    return {kKeychainAccessGroupsEntitlement.begin(), kKeychainAccessGroupsEntitlement.end()};
}

KeychainPartition partitionOf(const KeychainQuery& query) noexcept {
    // Synchronizable wins over the other flag: a query with both set belongs to the synchronizable
    // partition.
    if (query.synchronizable) {
        return KeychainPartition::synchronizable;
    }
    return query.useDataProtectionKeychain ? KeychainPartition::dataProtection : KeychainPartition::fileBased;
}

// Sets no access group, so selectorFor() fills in the groups this keychain holds. The two flags
// together make partitionOf() choose the data protection partition.
KeychainQuery deviceLocalQuery(std::string_view service, std::string_view account) {
    KeychainQuery query;
    query.service = std::string(service);
    query.account = std::string(account);
    query.synchronizable = false;
    query.useDataProtectionKeychain = true;
    return query;
}

OSStatus copyDataIfPresent(Keychain& keychain, const KeychainQuery& query,
                           std::optional<SecretBytes>& result) {
    // Cleared first, so that a missing item or a failure can't leave an earlier secret in the
    // caller's hands.
    result.reset();
    KeychainItem item;
    const OSStatus status = keychain.copyMatching(query, item);
    // A missing item is reported as success with an empty result. Callers must therefore look at
    // result as well as the status; other failures come back unchanged.
    if (status == errSecItemNotFound) {
        return errSecSuccess;
    }
    if (status == errSecSuccess) {
        result = std::move(item.data);
    }
    return status;
}

Keychain& Keychain::shared() {
    return gInstalled.get();
}

ProcessWideInstallation Keychain::install(Keychain& keychain) {
    return gInstalled.install(keychain);
}

Keychain::Keychain(std::shared_ptr<KeychainBackend> backend, const Clock& clock,
                   std::vector<std::string> accessGroups)
    : backend_(std::move(backend)), clock_(clock), accessGroups_(std::move(accessGroups)) {}

OSStatus Keychain::writeTogether(const std::function<void()>& work) {
    const OSStatus begun = backend_->beginWriteBatch();
    // Without batch support the work still runs, but its writes stand singly. The returned
    // errSecUnimplemented tells the caller so, whereas other failures to begin mean the work did
    // not run.
    if (begun == errSecUnimplemented) {
        work();
        return begun;
    }
    if (begun != errSecSuccess) {
        return begun;
    }
    try {
        work();
    } catch (...) {
        // Only an exception ends the batch with keep unset. A write that merely returns a failing
        // status inside work goes unseen here, so work must throw to have the batch dropped.
        backend_->endWriteBatch(false);
        throw;
    }
    return backend_->endWriteBatch(true);
}

void Keychain::readTogether(const std::function<void()>& work) {
    // Unlike a write batch, a read batch is optional: the work runs even if none could begin. The
    // flag makes sure that only a batch that did begin is ended, on the normal path and on an
    // exception.
    const bool begun = backend_->beginReadBatch() == errSecSuccess;
    try {
        work();
    } catch (...) {
        if (begun) {
            backend_->endReadBatch();
        }
        throw;
    }
    if (begun) {
        backend_->endReadBatch();
    }
}

// Writes status only when it refuses, so most callers start it at success. For example, with
// groups A and B held, a query naming A selects A, one naming C gets errSecMissingEntitlement, and
// one naming none selects both.
std::optional<KeychainSelector> Keychain::selectorFor(const KeychainQuery& query, OSStatus& status) const {
    KeychainSelector selector;
    selector.partition = partitionOf(query);
    selector.service = query.service;
    selector.account = query.account;
    // File-based items need no entitlement: a named group is passed on unchecked, and without one
    // the group list stays as it is.
    if (selector.partition == KeychainPartition::fileBased) {
        if (query.accessGroup) {
            selector.accessGroups = {*query.accessGroup};
        }
        return selector;
    }
    if (accessGroups_.empty()) {
        status = errSecMissingEntitlement;
        return std::nullopt;
    }
    if (query.accessGroup) {
        if (std::find(accessGroups_.begin(), accessGroups_.end(), *query.accessGroup) ==
            accessGroups_.end()) {
            status = errSecMissingEntitlement;
            return std::nullopt;
        }
        selector.accessGroups = {*query.accessGroup};
    } else {
        selector.accessGroups = accessGroups_;
    }
    return selector;
}

OSStatus Keychain::add(const KeychainQuery& query, std::span<const std::uint8_t> data,
                       const std::optional<std::string>& label) {
    OSStatus status = errSecSuccess;
    const auto selector = selectorFor(query, status);
    if (!selector) {
        return status;
    }
    // Read once, so that a new item's creation and modification dates are equal.
    const Date now = clock_.now();
    KeychainItemAttributes attributes;
    attributes.partition = selector->partition;
    // An item is stored in a single group, so a query naming none adds to the first group held,
    // though lookups cover them all. The name is empty for a file-based query without a group.
    attributes.accessGroup = selector->accessGroups.empty() ? std::string() : selector->accessGroups.front();
    attributes.service = query.service.value_or("");
    attributes.account = query.account.value_or("");
    attributes.label = label;
    attributes.creationDate = now;
    attributes.modificationDate = now;
    return backend_->insert(attributes, data);
}

std::size_t Keychain::addInOrder(const KeychainQuery& shape, std::span<const std::string_view> accounts,
                                 std::span<const std::span<const std::uint8_t>> data, OSStatus& status) {
    // Checked before anything is written, since accounts and values are paired by position.
    if (data.size() != accounts.size()) {
        throw std::invalid_argument("a run of adds needs one value per account");
    }
    // One selector serves every account: only the account differs.
    const auto selector = selectorFor(shape, status);
    if (!selector) {
        return 0;
    }
    // The clock is read once per account, in order, as separate calls to add() would do.
    std::vector<Date> dates(accounts.size());
    for (auto& date : dates) {
        date = clock_.now();
    }
    KeychainInserts items;
    items.shared.partition = selector->partition;
    items.shared.accessGroup =
        selector->accessGroups.empty() ? std::string() : selector->accessGroups.front();
    items.shared.service = shape.service.value_or("");
    items.accounts = accounts;
    items.dates = dates;
    items.data = data;
    return backend_->insertInOrder(items, status);
}

OSStatus Keychain::update(const KeychainQuery& query, std::span<const std::uint8_t> data,
                          const KeychainDataChange* change) {
    OSStatus status = errSecSuccess;
    const auto selector = selectorFor(query, status);
    if (!selector) {
        return status;
    }
    return change != nullptr ? backend_->updateChanged(*selector, data, clock_.now(), *change)
                             : backend_->update(*selector, data, clock_.now());
}

OSStatus Keychain::remove(const KeychainQuery& query) {
    OSStatus status = errSecSuccess;
    const auto selector = selectorFor(query, status);
    // A refused query returns the status selectorFor() set, and the backend is not asked. The
    // lookups below follow the same pattern.
    return selector ? backend_->remove(*selector) : status;
}

OSStatus Keychain::copyMatching(const KeychainQuery& query, KeychainItem& result) {
    OSStatus status = errSecSuccess;
    const auto selector = selectorFor(query, status);
    return selector ? backend_->copyFirst(*selector, result) : status;
}

OSStatus Keychain::exists(const KeychainQuery& query) {
    OSStatus status = errSecSuccess;
    const auto selector = selectorFor(query, status);
    return selector ? backend_->probe(*selector) : status;
}

OSStatus Keychain::version(const KeychainQuery& query, KeychainItemVersion& result) {
    OSStatus status = errSecSuccess;
    const auto selector = selectorFor(query, status);
    return selector ? backend_->version(*selector, result) : status;
}

std::vector<std::pair<OSStatus, KeychainItemVersion>>
Keychain::versions(std::span<const KeychainQuery> queries) {
    // Starts each entry at errSecIO, so a query for which the backend gives no answer reads as a
    // failure and not as a found version.
    std::vector<std::pair<OSStatus, KeychainItemVersion>> results(queries.size(), {errSecIO, {}});
    std::vector<KeychainSelector> selectors;
    std::vector<std::size_t> asked;
    for (std::size_t index = 0; index < queries.size(); ++index) {
        OSStatus status = errSecSuccess;
        if (auto selector = selectorFor(queries[index], status)) {
            selectors.push_back(std::move(*selector));
            // Remembers which query each selector came from, as refused ones are left out. If the
            // second of three queries is refused, asked holds 0 and 2, and the backend's second
            // answer lands in results[2].
            asked.push_back(index);
        } else {
            results[index].first = status;
        }
    }
    std::vector<std::pair<OSStatus, KeychainItemVersion>> answers;
    backend_->versions(selectors, answers);
    for (std::size_t index = 0; index < asked.size() && index < answers.size(); ++index) {
        results[asked[index]] = answers[index];
    }
    return results;
}

OSStatus Keychain::accounts(const KeychainQuery& query, std::vector<std::string>& result) {
    // Emptied before the query is checked, so a refused one leaves no names from an earlier
    // listing.
    result.clear();
    OSStatus status = errSecSuccess;
    const auto selector = selectorFor(query, status);
    return selector ? backend_->accounts(*selector, result) : status;
}

// Skips selectorFor() and the clock: the item's own partition, group and dates are handed over as
// given, with no check against the groups held.
OSStatus Keychain::plant(const KeychainItem& item) {
    return backend_->insert(item.attributes, item.data.span());
}

} // namespace quorvel::platform
