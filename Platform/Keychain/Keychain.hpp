#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Keychain/KeychainBackend.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// The "keychain-access-groups" entitlement of every role of this system,
// fixed when it is built.
inline constexpr std::array<std::string_view, 1> kKeychainAccessGroupsEntitlement = {
    "Q7RV4TEAM2.app.quorvel"};

std::vector<std::string> keychainAccessGroupsEntitlement();

// A generic-password query. `synchronizable` is always stated; the
// data-protection flag is only meaningful for local items.
struct KeychainQuery {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup;
    bool synchronizable = false;
    bool useDataProtectionKeychain = false;
};

KeychainPartition partitionOf(const KeychainQuery& query) noexcept;

// One item of this device's data-protection keychain, never synchronised.
KeychainQuery deviceLocalQuery(std::string_view service, std::string_view account);

// The keychain as a process sees it: add, update, delete and copy-matching of
// generic passwords, with the access groups the process holds.
//
// In the data-protection and synchronizable partitions a query without a
// group matches every group the process holds and an add without one takes
// the first; a group the process lacks, or holding none, answers
// errSecMissingEntitlement. The file-based partition treats the group as a
// plain attribute. Modification dates come from the clock.
class Keychain {
public:
    // The keychain the program's main installed, over the backend it chose;
    // std::logic_error when none is. Composition roots only.
    static Keychain& shared();
    // Refused (std::logic_error) while another keychain is installed.
    static ProcessWideInstallation install(Keychain& keychain);

    Keychain(std::shared_ptr<KeychainBackend> backend, const Clock& clock,
             std::vector<std::string> accessGroups = keychainAccessGroupsEntitlement());

    const std::vector<std::string>& accessGroups() const noexcept { return accessGroups_; }

    // errSecDuplicateItem when the item exists.
    OSStatus add(const KeychainQuery& query, std::span<const std::uint8_t> data,
                 const std::optional<std::string>& label = std::nullopt);
    // add() of each account with its data, in order and without labels,
    // under the partition, group and service of `shape` (its own account
    // is not asked), until one answers other than success: how many were
    // added, with the status of the one that stopped the run in `status`
    // (success when none did). The backend may seal the run's data
    // together.
    std::size_t addInOrder(const KeychainQuery& shape, std::span<const std::string_view> accounts,
                           std::span<const std::span<const std::uint8_t>> data, OSStatus& status);
    // Replaces the data of every match; errSecItemNotFound when none.
    // `change`, when given, tells the backend how the data stands to what
    // was written before.
    OSStatus update(const KeychainQuery& query, std::span<const std::uint8_t> data,
                    const KeychainDataChange* change = nullptr);
    // Deletes every match; errSecItemNotFound when none.
    OSStatus remove(const KeychainQuery& query);
    // The first match with its data and attributes.
    OSStatus copyMatching(const KeychainQuery& query, KeychainItem& result);
    // errSecSuccess when a match exists; no data is read.
    OSStatus exists(const KeychainQuery& query);
    // The version of the match copyMatching would read; no data is read.
    OSStatus version(const KeychainQuery& query, KeychainItemVersion& result);
    // version() of each query, with its status, in order: one read where
    // the backend can.
    std::vector<std::pair<OSStatus, KeychainItemVersion>> versions(std::span<const KeychainQuery> queries);
    // The accounts of every match (the query's account, if any, narrows
    // them); success with none when nothing matches. One question for a whole
    // service instead of one per account.
    OSStatus accounts(const KeychainQuery& query, std::vector<std::string>& result);
    // Tells cheaply whether anything was written since an earlier stamp; none
    // when that cannot be told.
    std::optional<KeychainChangeStamp> changeStamp() { return backend_->changeStamp(); }
    // The same, blind to this keychain's own writes to other services.
    std::optional<KeychainChangeStamp> changeStamp(std::span<const std::string> services) {
        return backend_->changeStamp(services);
    }

    // Runs `work` with every write this thread makes to the keychain, of
    // any front over the same backend, as one change: all kept, made
    // durable once, when `work` returns; none when it throws (the exception
    // passes on). Answers the status of the begin or the commit, the work
    // not run when the begin failed; a backend that cannot batch runs it
    // with its writes one by one and answers errSecUnimplemented after.
    // Nested in an open one of this thread, it is part of that one and
    // answers errSecUnimplemented too. Other threads' calls wait until it
    // ends.
    OSStatus writeTogether(const std::function<void()>& work);
    // Runs `work` with every read this thread makes of the keychain reading
    // one snapshot, in one transaction: for a run of many reads and no
    // writes. A backend that cannot, or a batch of this thread already
    // open, leaves the reads as they are; the exception of `work` passes on.
    void readTogether(const std::function<void()>& work);

    // Stores an item exactly as given (partition, group, dates), past the
    // entitlement check: for tests that need legacy or dated items.
    // Test hook: tests plant legacy or dated items no program of this system writes.
    OSStatus plant(const KeychainItem& item);

private:
    std::optional<KeychainSelector> selectorFor(const KeychainQuery& query, OSStatus& status) const;

    std::shared_ptr<KeychainBackend> backend_;
    const Clock& clock_;
    std::vector<std::string> accessGroups_;
};

// The data of the first match, or none when nothing matches; any other
// failure is the returned status.
OSStatus copyDataIfPresent(Keychain& keychain, const KeychainQuery& query,
                           std::optional<SecretBytes>& result);

} // namespace quorvel::platform
