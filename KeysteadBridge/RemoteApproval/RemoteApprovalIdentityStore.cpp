/*
 * Keeps this computer's identity and pairings as keychain items, one per account name under a
 * shared service. Reads go straight to the keychain and report a status, which the callers sort
 * into found, absent or failed; additions, updates and deletions go through the access object.
 * Identity creation looks only at the current location, so legacy items have to be migrated first:
 * an identity created before that would make the migration skip the old one.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"

namespace quorvel {

namespace json = platform::json;
using platform::errSecDuplicateItem;
using platform::errSecItemNotFound;
using platform::errSecSuccess;
using platform::OSStatus;

// Writes what decodeMacIdentityRecord reads, so the two must change together. The 32 key bytes
// become 44 characters of Base64: ten full groups of three bytes, and two bytes left over that end
// in one "=".
platform::SecretBytes encodeMacIdentityRecord(const RemoteApprovalMacIdentity& identity) {
    Json object = Json::object();
    object["deviceID"] = identity.deviceID.uppercaseString();
    object["privateKey"] = platform::base64::encode(identity.signingKey.rawRepresentation().span());
    return platform::SecretBytes(json::dump(object));
}

RemoteApprovalMacIdentity decodeMacIdentityRecord(std::string_view text) {
    const Json document = json::parse(text);
    const Json& object = json::requireObject(document, "identity");
    const auto deviceID = platform::Uuid::parse(json::requireString(object, "deviceID"));
    if (!deviceID) {
        throw json::JsonError("deviceID", "not a UUID");
    }
    // The last two of the 32 bytes fill 16 of the 18 bits their three characters carry. The two
    // spare bits are ignored, so a record is not refused over them.
    auto decoded = platform::base64::decode(json::requireString(object, "privateKey"),
                                            platform::base64::UnusedBits::ignored);
    if (!decoded) {
        throw json::JsonError("privateKey", "not Base64");
    }
    // Taken into wiping storage at once, the decoded copy wiped.
    const platform::SecretBytes scalar(std::move(*decoded));
    return {*deviceID, platform::crypto::P256SigningKey::fromRawRepresentation(scalar.span())};
}

// Shares service and account with legacyQuery, so one account name finds an item's old and new
// place; only the fields that choose the location differ.
platform::KeychainQuery RemoteApprovalIdentityStore::baseQuery(std::string_view account) {
    platform::KeychainQuery query = platform::deviceLocalQuery(service, account);
    query.accessGroup = std::string(accessGroup);
    return query;
}

platform::KeychainQuery RemoteApprovalIdentityStore::legacyQuery(std::string_view account) {
    platform::KeychainQuery query;
    query.service = std::string(service);
    query.account = std::string(account);
    query.synchronizable = false;
    query.useDataProtectionKeychain = false;
    return query;
}

// Returns the status instead of throwing, because an absent item is an ordinary answer for some
// callers. Success does not promise data, so callers test for it separately.
RemoteApprovalIdentityStore::CopiedData
RemoteApprovalIdentityStore::copyItemData(const platform::KeychainQuery& query) const {
    platform::KeychainItem item;
    CopiedData copied;
    copied.status = keychain_.copyMatching(query, item);
    if (copied.status == errSecSuccess) {
        copied.data = std::move(item.data);
    }
    return copied;
}

// Both pairing accounts are read here, so they treat absence and failure alike. Only an absent
// item gives none; a keychain that refuses the read throws, and so is not mistaken for being
// unpaired.
std::optional<RemoteApprovalStoredPairing>
RemoteApprovalIdentityStore::loadPairing(std::string_view account) const {
    const CopiedData copied = copyItemData(baseQuery(account));
    if (copied.status == errSecItemNotFound) {
        return std::nullopt;
    }
    if (copied.status != errSecSuccess) {
        throw RemoteApprovalIdentityStoreError::keychain(copied.status);
    }
    if (!copied.data) {
        throw RemoteApprovalIdentityStoreError::missingData();
    }
    return RemoteApprovalStoredPairing::decode(copied.data->view());
}

std::optional<RemoteApprovalStoredPairing> RemoteApprovalIdentityStore::loadActivePairing() const {
    return loadPairing(activePairingAccount);
}

std::optional<RemoteApprovalStoredPairing> RemoteApprovalIdentityStore::loadPendingRevocation() const {
    return loadPairing(pendingRevocationAccount);
}

RemoteApprovalMacIdentity RemoteApprovalIdentityStore::loadOrCreateMacIdentity() const {
    const auto query = baseQuery(macIdentityAccount);
    // At most twice: a read that finds nothing, then, when another process
    // stored its identity between that read and our add, the read of that one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const CopiedData copied = copyItemData(query);
        if (copied.status == errSecSuccess) {
            if (!copied.data) {
                throw RemoteApprovalIdentityStoreError::missingData();
            }
            return decodeMacIdentityRecord(copied.data->view());
        }
        // Only a definite absence may lead to a new identity. Creating one after some other
        // failure could give the computer a second identity while the first still exists.
        if (copied.status != errSecItemNotFound) {
            throw RemoteApprovalIdentityStoreError::keychain(copied.status);
        }
        RemoteApprovalMacIdentity created{platform::Uuid::random(),
                                          platform::crypto::P256SigningKey::generate()};
        const platform::SecretBytes record = encodeMacIdentityRecord(created);
        // Added, never updated: replacing another process's identity would
        // leave that process signing with a key nobody stores.
        const OSStatus added = access_->addItem(query, record.span());
        // The new identity is handed out only once it is stored, so a failed add never leaves the
        // caller with a key that the next load would not find.
        if (added == errSecSuccess) {
            return created;
        }
        // A duplicate is the one status that goes round again. The key generated here is dropped
        // and the second pass reads the stored one.
        if (added != errSecDuplicateItem) {
            throw RemoteApprovalIdentityStoreError::keychain(added);
        }
    }
    // Found, then gone again before it could be read: deleted under us.
    throw RemoteApprovalIdentityStoreError::keychain(errSecItemNotFound);
}

// Tries to add first and updates only on a duplicate, so an existing item is never deleted on the
// way and readers do not see it missing. Unlike for the identity, the last writer wins.
void RemoteApprovalIdentityStore::storeItem(std::span<const std::uint8_t> data,
                                            std::string_view account) const {
    const auto query = baseQuery(account);
    const OSStatus added = access_->addItem(query, data);
    if (added == errSecSuccess) {
        return;
    }
    if (added != errSecDuplicateItem) {
        throw RemoteApprovalIdentityStoreError::keychain(added);
    }
    const OSStatus updated = access_->updateItem(query, data);
    if (updated != errSecSuccess) {
        throw RemoteApprovalIdentityStoreError::keychain(updated);
    }
}

// The pending revocation is not among the accounts moved. An account with nothing at either
// location is passed over, so a repeated run continues with whatever has not moved yet.
void RemoteApprovalIdentityStore::migrateLegacyKeychainItems() const {
    for (const std::string_view account : {macIdentityAccount, activePairingAccount}) {
        const CopiedData current = copyItemData(baseQuery(account));
        // The current item wins, and a legacy copy beside it is neither read nor removed.
        if (current.status == errSecSuccess) {
            continue;
        }
        if (current.status != errSecItemNotFound) {
            throw RemoteApprovalIdentityStoreError::keychain(current.status);
        }
        const CopiedData legacy = copyItemData(legacyQuery(account));
        if (legacy.status == errSecItemNotFound) {
            continue;
        }
        if (legacy.status != errSecSuccess) {
            throw RemoteApprovalIdentityStoreError::keychain(legacy.status);
        }
        if (!legacy.data) {
            throw RemoteApprovalIdentityStoreError::missingData();
        }
        // Stored before the legacy copy is deleted: if the process stops between the two steps
        // there are two copies, not none.
        storeItem(legacy.data->span(), account);
        const OSStatus removed = access_->deleteItem(legacyQuery(account));
        // A legacy item that is already gone is as good as deleted. On a real failure the new copy
        // is taken back, because the next run would otherwise find it, skip the account and never
        // retry the removal. The error thrown is the removal's, whatever the undo returns.
        if (removed != errSecSuccess && removed != errSecItemNotFound) {
            // Back to the one copy at the legacy location.
            (void)access_->deleteItem(baseQuery(account));
            throw RemoteApprovalIdentityStoreError::keychain(removed);
        }
    }
}

} // namespace quorvel
