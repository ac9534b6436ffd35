/*
 * Brings one item of an import into the vault and reports whether it was added, updated, reused or
 * skipped. The item's kind selects a path, which first collects the existing entries of that kind
 * with the same name, folder and overlapping environments, and decides from their number and
 * content. Passwords and API keys share a template that can overwrite, certificates and notes can
 * only be added, and SSH keys have a path of their own. After a write the item is looked up in the
 * repository again, and a mismatch throws VaultImportStorageError instead of reporting success.
 */
#include "QuorvelBridgeHost/Imports/VaultImportItemMerger.hpp"

#include "QuorvelBridgeHost/Vault/VaultItemKinds.hpp"

#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace text = platform::text;
using Item = VaultImportPayload::Item;
// Inside the kinds below, Item names the kind's vault item.
using ImportItem = VaultImportPayload::Item;
using Outcome = VaultImportResult::Outcome;
using Repository = VaultRepositoryProviding;

namespace {

// What the import needs beyond the repository access every kind shares: how
// a new item is made.
struct PasswordKind : VaultPasswordKind {
    static void add(Repository& repository, const platform::Uuid& id, const ImportItem& item,
                    VaultItemCommon common) {
        repository.addPassword(scrapedPassword(id, item.name, item.value, item.notes, std::move(common)));
    }
};

struct APIKeyKind : VaultAPIKeyKind {
    static void add(Repository& repository, const platform::Uuid& id, const ImportItem& item,
                    VaultItemCommon common) {
        repository.addAPIKey(scrapedAPIKey(id, item.name, item.value, item.notes, std::move(common)));
    }
};

// Used through importAddOnly, as NoteKind is, so these two kinds need no code for replacing a
// stored value.
struct CertificateKind : VaultCertificateKind {
    static void add(Repository& repository, const platform::Uuid& id, const ImportItem& item,
                    VaultItemCommon common) {
        // The value is the certificate itself. Expiry, issuer and subject stay empty because
        // nothing here parses the certificate to fill them.
        repository.addCertificate(CertificateItem(id, {.name = item.name,
                                                       .certificateData = item.value,
                                                       .privateKeyData = item.privateKey,
                                                       .expirationDate = std::nullopt,
                                                       .issuer = std::nullopt,
                                                       .subject = std::nullopt,
                                                       .notes = item.notes,
                                                       .common = std::move(common)}));
    }
};

struct NoteKind : VaultNoteKind {
    static void add(Repository& repository, const platform::Uuid& id, const ImportItem& item,
                    VaultItemCommon common) {
        repository.addNote(
            SecureNoteItem(id, {.title = item.name, .content = item.value, .common = std::move(common)}));
    }
};

// Collects copies of the matching metadata, so the result stays usable after the repository has
// been changed. The call to front() only names a type and is never evaluated, which makes an empty
// list harmless.
template <class Kind>
auto duplicatesOf(Repository& repository, const Item& item, const VaultImportPayload& payload,
                  const std::vector<std::string>& tags) {
    using Metadata = std::decay_t<decltype(Kind::list(repository).front())>;
    std::vector<Metadata> duplicates;
    for (const auto& existing : Kind::list(repository)) {
        // Entries closed to the CLI are collected too: they must still block an add under the same
        // name, and the callers test isCliEnabled before they reuse or overwrite.
        if (VaultImportItemMerger::isImportDuplicate(Kind::label(existing), existing.common.folderPath,
                                                     existing.common.environments, tags, item, payload)) {
            duplicates.push_back(existing);
        }
    }
    return duplicates;
}

// A new item counts only once the vault lists it and hands back the value
// that was sent: the helper replaces the plaintext of every item reported.
template <class Kind>
void confirmAdded(Repository& repository, const platform::Uuid& id, const platform::SecretBytes& value) {
    if (!readsBack<Kind>(repository, id, value)) {
        throw VaultImportStorageError();
    }
}

// The one outcome reported without a vault identifier, as no vault item stands for the imported
// one.
VaultImportResult::Item skipped(const Item& item) {
    return {item.id, std::nullopt, Outcome::skipped};
}

// Makes the bytes valid UTF-8 before trimming, and wipes that intermediate copy. The returned
// string still holds the secret in plain text, so the caller has to wipe it.
std::string trimmedText(const platform::SecretBytes& bytes) {
    std::string valid = text::sanitizeUTF8(bytes.view());
    std::string trimmed = text::trimWhitespace(valid);
    platform::secureWipe(valid);
    return trimmed;
}

} // namespace

VaultImportItemMerger::VaultImportItemMerger(VaultRepositoryProviding& repository,
                                             const platform::Clock& clock)
    : repository_(repository), clock_(clock) {}

// Drops fractions of a second: a clock reading of 10.7 seconds is stored as 10. Both new items and
// overwrites take their dates from here.
platform::Date VaultImportItemMerger::now() const {
    return platform::floorToWholeSeconds(clock_.now());
}

// The folder and the machine belong to the payload, so all items of one import share them; only
// the tags differ by item.
VaultItemCommon VaultImportItemMerger::newItemCommon(const VaultImportPayload& payload,
                                                     const std::vector<std::string>& tags) const {
    return scrapedItemCommon(payload.folder, now(), payload.machineName, payload.machineID, tags);
}

// All three tests must hold. Names are compared without surrounding whitespace or case, so a
// stored " Db Token" matches an imported "db token"; the same name in another folder does not
// match and can be added beside it.
bool VaultImportItemMerger::isImportDuplicate(std::string_view existingName,
                                              const std::optional<std::string>& existingFolder,
                                              const std::vector<std::string>& existingEnvironments,
                                              const std::vector<std::string>& importTags, const Item& item,
                                              const VaultImportPayload& payload) {
    // Both folders go through the same normalisation, so two spellings that normalise alike count
    // as one folder. A missing folder is passed on as missing, not as an empty string.
    const auto folderOf = [](const std::optional<std::string>& folder) {
        return VaultFolderPath::normalized(folder ? std::optional<std::string_view>(*folder) : std::nullopt);
    };
    return text::equalsIgnoringCase(text::trimWhitespace(existingName), text::trimWhitespace(item.name)) &&
           folderOf(existingFolder) == folderOf(payload.folder) &&
           VaultEnvironmentTags::overlaps(importTags, existingEnvironments);
}

VaultImportResult::Item VaultImportItemMerger::importVaultItem(const Item& item,
                                                               const VaultImportPayload& payload) {
    // Normalised once, so that the tags used to search for duplicates are the very ones stored
    // with a new item. An item without environments counts as having an empty list.
    const auto tags =
        VaultEnvironmentTags::normalizedForStorage(item.environments.value_or(std::vector<std::string>{}));
    switch (item.kind) {
    case VaultImportPayload::Kind::password:
        return importSecret<PasswordKind>(item, payload, tags);
    case VaultImportPayload::Kind::apiKey:
        return importSecret<APIKeyKind>(item, payload, tags);
    case VaultImportPayload::Kind::certificate:
        return importAddOnly<CertificateKind>(item, payload, tags);
    case VaultImportPayload::Kind::note:
        return importAddOnly<NoteKind>(item, payload, tags);
    case VaultImportPayload::Kind::ssh:
        return importSSHKey(item, payload, tags);
    }
    // Reached only by a kind value outside the cases above; such an item leaves the vault
    // untouched.
    return skipped(item);
}

// Without an overwrite target this path never changes a stored value: it adds when there is no
// duplicate, reports reuse when the single duplicate already holds the value, and otherwise skips.
// With a target it replaces the value, but only if that target is the single duplicate.
template <class Kind>
VaultImportResult::Item VaultImportItemMerger::importSecret(const Item& item,
                                                            const VaultImportPayload& payload,
                                                            const std::vector<std::string>& tags) {
    const auto duplicates = duplicatesOf<Kind>(repository_, item, payload, tags);
    if (!item.overwriteItemID) {
        if (duplicates.empty()) {
            const auto id = platform::Uuid::random();
            Kind::add(repository_, id, item, newItemCommon(payload, tags));
            confirmAdded<Kind>(repository_, id, item.value);
            return {item.id, id, Outcome::added};
        }
        // Reuse needs replaceOriginals and exactly one duplicate that is open to the CLI. Two
        // duplicates lead to a skip even if one of them holds the value. The secret is read only
        // after these tests, so an entry closed to the CLI is not opened.
        if (!payload.replaceOriginals || duplicates.size() != 1 || !duplicates.front().common.isCliEnabled) {
            return skipped(item);
        }
        if (Kind::secret(Kind::read(repository_, duplicates.front())) == item.value) {
            return {item.id, duplicates.front().id(), Outcome::reused};
        }
        return skipped(item);
    }

    const auto& target = *item.overwriteItemID;
    // The identifier alone is not enough: it must name the one entry that also matches by name,
    // folder and environments. The size test comes first because front() on an empty vector is
    // undefined.
    if (duplicates.size() != 1 || duplicates.front().id() != target ||
        !duplicates.front().common.isCliEnabled) {
        return skipped(item);
    }
    // An equal value is reported as reused without a write, which leaves the modification date as
    // it was.
    if (Kind::secret(Kind::read(repository_, duplicates.front())) == item.value) {
        return {item.id, target, Outcome::reused};
    }
    // Only PasswordKind and APIKeyKind are instantiated here. A third kind would land in the API
    // key branch, so it needs a branch of its own.
    if constexpr (std::is_same_v<Kind, PasswordKind>) {
        overwritePasswordValue(target, item.value);
    } else {
        overwriteAPIKeyValue(target, item.value);
    }
    // Checks what the repository now returns, so an update that did not take effect is not
    // reported as updated.
    if (!readsBack<Kind>(repository_, target, item.value)) {
        throw VaultImportStorageError();
    }
    return {item.id, target, Outcome::updated};
}

// Any duplicate causes a skip, whatever it contains, since existing content is not compared here.
// A request to overwrite is skipped as well, before the vault is even listed.
template <class Kind>
VaultImportResult::Item VaultImportItemMerger::importAddOnly(const Item& item,
                                                             const VaultImportPayload& payload,
                                                             const std::vector<std::string>& tags) {
    if (item.overwriteItemID || !duplicatesOf<Kind>(repository_, item, payload, tags).empty()) {
        return skipped(item);
    }
    const auto id = platform::Uuid::random();
    Kind::add(repository_, id, item, newItemCommon(payload, tags));
    confirmAdded<Kind>(repository_, id, item.value);
    return {item.id, id, Outcome::added};
}

// Here the item's value is the public key, with the private key in its own field. Unlike
// importSecret, reuse does not depend on replaceOriginals, and sameness is judged by fingerprint
// and private key.
VaultImportResult::Item VaultImportItemMerger::importSSHKey(const Item& item,
                                                            const VaultImportPayload& payload,
                                                            const std::vector<std::string>& tags) {
    const auto duplicates = duplicatesOf<VaultSSHKeyKind>(repository_, item, payload, tags);
    // A key type given by the import wins; the detected one only fills the gap.
    const auto keyType = item.keyType.value_or(SSHKeyTypeDetector::detect(item.value.view()));
    const auto privateKey = item.privateKey.value_or(platform::SecretBytes());
    // Both writes end here. The list is fetched anew, and the outcome is returned only if the key
    // is listed and passes verifyStoredSSHKey; otherwise the import throws.
    const auto verifiedAs = [&](const platform::Uuid& id, Outcome outcome) -> VaultImportResult::Item {
        const auto* stored = findListedItem(repository_.sshKeys(), id);
        if (stored == nullptr || !verifyStoredSSHKey(*stored, item)) {
            throw VaultImportStorageError();
        }
        return {item.id, id, outcome};
    };

    if (!item.overwriteItemID) {
        if (duplicates.empty()) {
            const auto id = platform::Uuid::random();
            const auto publicKey = item.value.view();
            repository_.addSSHKey(
                SSHKeyItem(id, {.name = item.name,
                                .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                                .privateKey = privateKey,
                                .comment = item.notes,
                                .fingerprint = item.fingerprint.value_or(""),
                                .keyType = keyType,
                                .approvalPolicy = SSHKeyApprovalPolicy::sessionBased,
                                .boundHosts = item.boundHosts.value_or(std::vector<std::string>{}),
                                .common = newItemCommon(payload, tags)}));
            return verifiedAs(id, Outcome::added);
        }
        // No separate isCliEnabled test is needed, because verifyStoredSSHKey rejects a key closed
        // to the CLI.
        if (duplicates.size() == 1 && verifyStoredSSHKey(duplicates.front(), item)) {
            return {item.id, duplicates.front().id(), Outcome::reused};
        }
        return skipped(item);
    }

    const auto& target = *item.overwriteItemID;
    if (duplicates.size() != 1 || duplicates.front().id() != target ||
        !duplicates.front().common.isCliEnabled) {
        return skipped(item);
    }
    if (verifyStoredSSHKey(duplicates.front(), item)) {
        return {item.id, target, Outcome::reused};
    }
    // Starts from the full stored key and replaces only the key material, fingerprint, type and
    // modification date. The name, comment, approval policy and bound hosts stay as the vault has
    // them, so an import cannot alter how an existing key is approved.
    SSHKeyItem key = repository_.sshKey(duplicates.front());
    const auto publicKey = item.value.view();
    key.publicKey.assign(publicKey.begin(), publicKey.end());
    key.privateKey = privateKey;
    key.fingerprint = item.fingerprint.value_or("");
    key.keyType = keyType;
    key.common.modifiedAt = now();
    repository_.updateSSHKey(key);
    return verifiedAs(target, Outcome::updated);
}

// Finds the entry again by identifier and throws if it is no longer listed. The whole item is
// loaded and written back, so all fields but the value and the modification date are kept.
void VaultImportItemMerger::overwritePasswordValue(const platform::Uuid& id,
                                                   const platform::SecretBytes& value) {
    const auto* metadata = findListedItem(repository_.passwords(), id);
    if (metadata == nullptr) {
        throw VaultImportStorageError();
    }
    PasswordItem password = repository_.password(*metadata);
    password.password = value;
    password.common.modifiedAt = now();
    repository_.updatePassword(password);
}

// Follows the same steps as overwritePasswordValue, on the API key list.
void VaultImportItemMerger::overwriteAPIKeyValue(const platform::Uuid& id,
                                                 const platform::SecretBytes& value) {
    const auto* metadata = findListedItem(repository_.apiKeys(), id);
    if (metadata == nullptr) {
        throw VaultImportStorageError();
    }
    APIKeyItem key = repository_.apiKey(*metadata);
    key.key = value;
    key.common.modifiedAt = now();
    repository_.updateAPIKey(key);
}

// Tells whether a stored key is the imported one, both before a write, to detect reuse, and after
// it, to confirm the result. The CLI test comes first, so a closed key is not loaded. The public
// keys are not compared directly; the fingerprints are.
bool VaultImportItemMerger::verifyStoredSSHKey(const SSHKeyMetadata& metadata, const Item& item) {
    if (!metadata.common.isCliEnabled) {
        return false;
    }
    const SSHKeyItem stored = repository_.sshKey(metadata);
    // An import that lacks a fingerprint or a private key never matches, even if the stored field
    // is empty too.
    if (!item.fingerprint || stored.fingerprint != *item.fingerprint || !item.privateKey) {
        return false;
    }
    // Trimming lets keys match that differ only in outer whitespace, such as a final line break.
    std::string storedKey = trimmedText(stored.privateKey);
    std::string importedKey = trimmedText(*item.privateKey);
    const bool same = storedKey == importedKey;
    // Both plain text copies are wiped before returning, since std::string does not clear its
    // memory; the comparison result is therefore saved first.
    platform::secureWipe(storedKey);
    platform::secureWipe(importedKey);
    return same;
}

} // namespace quorvel
