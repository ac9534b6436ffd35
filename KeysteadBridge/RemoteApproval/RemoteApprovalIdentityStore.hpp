#pragma once

#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"

#include "Platform/Keychain/Keychain.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// This computer's remote approval secrets in the keychain: its identity
// (device identifier and signing key), the active pairing and a pairing
// whose revocation is still to be published. Every process of the user
// builds its own store over the same items; there is no cache, so a change
// another process makes is seen at the next load.
namespace quorvel {

class RemoteApprovalIdentityStoreError : public std::exception {
public:
    enum class Case { keychain, missingData };

    static RemoteApprovalIdentityStoreError keychain(platform::OSStatus status) noexcept {
        return RemoteApprovalIdentityStoreError(Case::keychain, status);
    }
    static RemoteApprovalIdentityStoreError missingData() noexcept {
        return RemoteApprovalIdentityStoreError(Case::missingData, platform::errSecSuccess);
    }

    Case kind() const noexcept { return kind_; }
    // The keychain's status for `keychain`; 0 for `missingData`.
    platform::OSStatus status() const noexcept { return status_; }
    const char* what() const noexcept override { return "remote approval keychain item failed"; }

    friend bool operator==(const RemoteApprovalIdentityStoreError& a,
                           const RemoteApprovalIdentityStoreError& b) noexcept {
        return a.kind_ == b.kind_ && a.status_ == b.status_;
    }

private:
    RemoteApprovalIdentityStoreError(Case kind, platform::OSStatus status) noexcept
        : kind_(kind), status_(status) {}
    Case kind_;
    platform::OSStatus status_;
};

// The writer and deleter of the store's items.
class RemoteApprovalKeychainAccess {
public:
    virtual ~RemoteApprovalKeychainAccess() = default;
    virtual platform::OSStatus addItem(const platform::KeychainQuery& query,
                                       std::span<const std::uint8_t> data) = 0;
    virtual platform::OSStatus updateItem(const platform::KeychainQuery& query,
                                          std::span<const std::uint8_t> data) = 0;
    virtual platform::OSStatus deleteItem(const platform::KeychainQuery& query) = 0;
};

// The access over the process's keychain, with no state of its own.
class SystemRemoteApprovalKeychain final : public RemoteApprovalKeychainAccess {
public:
    explicit SystemRemoteApprovalKeychain(platform::Keychain& keychain) noexcept : keychain_(keychain) {}

    platform::OSStatus addItem(const platform::KeychainQuery& query,
                               std::span<const std::uint8_t> data) override {
        return keychain_.add(query, data);
    }
    platform::OSStatus updateItem(const platform::KeychainQuery& query,
                                  std::span<const std::uint8_t> data) override {
        return keychain_.update(query, data);
    }
    platform::OSStatus deleteItem(const platform::KeychainQuery& query) override {
        return keychain_.remove(query);
    }

private:
    platform::Keychain& keychain_;
};

class RemoteApprovalIdentityStore {
public:
    static constexpr std::string_view service = "app.quorvel.remote-jit-approval.v1";
    static constexpr std::string_view macIdentityAccount = "mac-identity";
    static constexpr std::string_view activePairingAccount = "active-pairing";
    static constexpr std::string_view pendingRevocationAccount = "pending-revocation";
    static constexpr std::string_view accessGroup = "Q7RV4TEAM2.app.quorvel";

    // Writes go through `access`; reads go to `keychain` directly. No
    // keychain work happens here.
    RemoteApprovalIdentityStore(std::shared_ptr<RemoteApprovalKeychainAccess> access,
                                platform::Keychain& keychain) noexcept
        : access_(std::move(access)), keychain_(keychain) {}

    RemoteApprovalKeychainAccess& keychainAccess() const noexcept { return *access_; }

    // None when there is no item. Throws RemoteApprovalIdentityStoreError,
    // or platform::json::JsonError for data that is not a stored pairing.
    std::optional<RemoteApprovalStoredPairing> loadActivePairing() const;
    std::optional<RemoteApprovalStoredPairing> loadPendingRevocation() const;

    // The stored identity, or a new one stored on first use. Processes
    // creating it at once end with the one identity that was stored first:
    // the item is only ever added, and a process whose add finds one
    // already there takes that one instead of its own. An unreadable
    // identity is never replaced (JsonError, or CryptoError for a key).
    RemoteApprovalMacIdentity loadOrCreateMacIdentity() const;

    // Adds or replaces the account's item.
    void storeItem(std::span<const std::uint8_t> data, std::string_view account) const;

    // Moves "mac-identity" and then "active-pairing" from the file-based
    // location to the current one; an item already current is left as it
    // is. A failure stops the move and leaves the item where it was.
    void migrateLegacyKeychainItems() const;

    // The current location of an account's item: this device only, never
    // synchronised, in the shared access group.
    static platform::KeychainQuery baseQuery(std::string_view account);
    // The location earlier versions used: the file-based keychain, no group.
    static platform::KeychainQuery legacyQuery(std::string_view account);

    struct CopiedData {
        platform::OSStatus status = platform::errSecSuccess;
        std::optional<platform::SecretBytes> data;
    };
    CopiedData copyItemData(const platform::KeychainQuery& query) const;

private:
    std::optional<RemoteApprovalStoredPairing> loadPairing(std::string_view account) const;

    std::shared_ptr<RemoteApprovalKeychainAccess> access_;
    platform::Keychain& keychain_;
};

// The JSON of the identity item: {"deviceID": upper-case UUID text,
// "privateKey": padded Base64 of the 32-byte scalar}.
platform::SecretBytes encodeMacIdentityRecord(const RemoteApprovalMacIdentity& identity);
// Other keys are ignored. Throws platform::json::JsonError, or
// platform::crypto::CryptoError for a scalar that is not a key.
RemoteApprovalMacIdentity decodeMacIdentityRecord(std::string_view json);

} // namespace quorvel
