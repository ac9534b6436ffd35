#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::platform {

// The three disjoint places a generic-password item can live in. Items are
// unique by (partition, access group, service, account).
enum class KeychainPartition { dataProtection, fileBased, synchronizable };

struct KeychainItemAttributes {
    KeychainPartition partition = KeychainPartition::dataProtection;
    std::string accessGroup; // empty: none
    std::string service;
    std::string account;
    std::optional<std::string> label;
    Date creationDate{};
    Date modificationDate{};

    friend bool operator==(const KeychainItemAttributes&, const KeychainItemAttributes&) = default;
};

// One stored state of an item: it differs after every write of the item's
// data, even within one tick of the clock, and after a delete and add. Only
// comparable within one keychain.
struct KeychainItemVersion {
    std::int64_t row = 0;
    std::array<std::uint8_t, 12> seal{};

    friend bool operator==(const KeychainItemVersion&, const KeychainItemVersion&) = default;
};

// Differs after every write to the keychain, by this process or another;
// equal stamps mean nothing was written in between. Only comparable within
// one backend object.
struct KeychainChangeStamp {
    std::int64_t others = 0;
    std::int64_t own = 0;

    friend bool operator==(const KeychainChangeStamp&, const KeychainChangeStamp&) = default;
};

// How new data for an item stands to the data written before it, for a
// backend that keeps what it wrote: the data tagged `before` with only the
// bytes between the first `front` and the last `back` replaced. Tags are
// unique within the process, so a backend that wrote something else since
// tells by the tag and compares for itself; `after` tags the new data, 0
// when nothing will follow it.
struct KeychainDataChange {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    std::size_t front = 0;
    std::size_t back = 0;
};

struct KeychainItem {
    KeychainItemAttributes attributes;
    SecretBytes data;
    // Filled by reads.
    KeychainItemVersion version;
};

// A run of inserts into one partition, group and service, under one label:
// each account with its date (of creation and of modification) and its
// data, the texts they share held once.
struct KeychainInserts {
    // Its account and dates are not used.
    KeychainItemAttributes shared;
    std::span<const std::string_view> accounts;
    std::span<const Date> dates;
    std::span<const std::span<const std::uint8_t>> data;

    std::size_t size() const noexcept { return accounts.size(); }
    // What insert() takes for the item at `index`.
    KeychainItemAttributes attributes(std::size_t index) const {
        KeychainItemAttributes item = shared;
        item.account = accounts[index];
        item.creationDate = dates[index];
        item.modificationDate = dates[index];
        return item;
    }
    KeychainInserts subrun(std::size_t from, std::size_t count) const {
        return {shared, accounts.subspan(from, count), dates.subspan(from, count), data.subspan(from, count)};
    }
};

// Which items a call addresses, with access groups already resolved against
// the caller's entitlement.
struct KeychainSelector {
    KeychainPartition partition = KeychainPartition::dataProtection;
    std::vector<std::string> accessGroups; // empty: any group
    std::optional<std::string> service;
    std::optional<std::string> account;
};

// Where items are kept. The keychain front checks entitlements and stamps
// dates; a backend stores and seals. Implementations are safe to call from
// several threads and, where they share storage, from several processes.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // errSecDuplicateItem when an item of the same identity exists. The data
    // is taken as a view: a large value is not copied only to be refused.
    virtual OSStatus insert(const KeychainItemAttributes& attributes, std::span<const std::uint8_t> data) = 0;
    // insert() of each item in order, until one answers other than
    // success: how many went in, with the status of the one that stopped
    // the run in `status` (success when none did). A backend that can seals
    // a run's data together.
    virtual std::size_t insertInOrder(const KeychainInserts& items, OSStatus& status) {
        status = errSecSuccess;
        for (std::size_t index = 0; index < items.size(); ++index) {
            status = insert(items.attributes(index), items.data[index]);
            if (status != errSecSuccess) {
                return index;
            }
        }
        return items.size();
    }
    // Replaces the data of every match; errSecItemNotFound when none.
    virtual OSStatus update(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                            Date modificationDate) = 0;
    // The same, told how the data stands to what was written before; a
    // backend that has no use for it just updates.
    virtual OSStatus updateChanged(const KeychainSelector& selector, std::span<const std::uint8_t> data,
                                   Date modificationDate, const KeychainDataChange& change) {
        (void)change;
        return update(selector, data, modificationDate);
    }
    // Deletes every match; errSecItemNotFound when none.
    virtual OSStatus remove(const KeychainSelector& selector) = 0;
    // The oldest match with its data.
    virtual OSStatus copyFirst(const KeychainSelector& selector, KeychainItem& result) = 0;
    // Whether a match exists, without reading any data.
    virtual OSStatus probe(const KeychainSelector& selector) = 0;
    // The version of the match copyFirst would read, without reading data.
    virtual OSStatus version(const KeychainSelector& selector, KeychainItemVersion& result) = 0;
    // version() of each selector, its status and version in `results` in
    // order; a backend that can reads them all in one go.
    virtual void versions(std::span<const KeychainSelector> selectors,
                          std::vector<std::pair<OSStatus, KeychainItemVersion>>& results) {
        results.assign(selectors.size(), {});
        for (std::size_t index = 0; index < selectors.size(); ++index) {
            results[index].first = version(selectors[index], results[index].second);
        }
    }
    // The accounts of every match, in no particular order; success with none
    // when nothing matches.
    virtual OSStatus accounts(const KeychainSelector& selector, std::vector<std::string>& result) = 0;
    // None when the backend cannot tell, or cannot be read now.
    virtual std::optional<KeychainChangeStamp> changeStamp() { return std::nullopt; }

    // Makes the calling thread's writes until endWriteBatch one change: kept
    // together, and made durable once, at endWriteBatch(true); none of them
    // kept at endWriteBatch(false), nor when the process dies before. Calls
    // of other threads wait until the batch ends. errSecUnimplemented from a
    // backend that cannot batch, or while this thread's batch is open: the
    // writes stay one by one, or part of that batch.
    virtual OSStatus beginWriteBatch() { return errSecUnimplemented; }
    // The commit's status when `keep`; a failed commit keeps nothing.
    virtual OSStatus endWriteBatch(bool keep) {
        (void)keep;
        return errSecUnimplemented;
    }
    // Makes the calling thread's reads until endReadBatch read one snapshot
    // of the items, in one transaction instead of one per read: for reads
    // only, such as an export of every item. Calls of other threads wait
    // until it ends. errSecUnimplemented from a backend that cannot, or
    // while this thread's batch of either kind is open: the reads go on as
    // before.
    virtual OSStatus beginReadBatch() { return errSecUnimplemented; }
    virtual void endReadBatch() {}
    // As changeStamp, but blind to what this backend object itself wrote to
    // other services: a store's stamp then stays put while the same process
    // writes someone else's items. Another connection's or process's write
    // of anything still changes it. Unless a backend does better, the stamp
    // of every service.
    virtual std::optional<KeychainChangeStamp> changeStamp(std::span<const std::string> services) {
        (void)services;
        return changeStamp();
    }
};

} // namespace quorvel::platform
