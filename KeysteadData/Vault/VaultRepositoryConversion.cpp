// The vault repository's conversion of a password into an API key and its
// duplication of items.

#include "KeysteadData/Vault/VaultListOrdering.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultRepositoryKinds.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

using platform::Date;
using platform::Uuid;
using vaultkinds::Kind;

namespace {

// A user name does not fit an API key, so it is kept in the notes.
std::optional<std::string> convertedNotes(const PasswordItem& password) {
    // Trimming comes first, so a user name made only of whitespace counts as none and the notes
    // come back unchanged, including absent ones.
    const auto username = platform::text::trimWhitespace(password.username);
    if (username.empty()) {
        return password.notes;
    }
    std::string line = "Converted from password username: " + username;
    // Blank notes are replaced and not extended, so the result does not start with an empty
    // paragraph. With notes "x" and user name " bob " the result is "x", an empty line, then
    // "Converted from password username: bob".
    if (!password.notes || platform::text::isBlank(*password.notes)) {
        return line;
    }
    return *password.notes + "\n\n" + line;
}

// The copies share every field but the identity, the folder and the dates.

// The shared fields of a copy: everything but the folder and the dates.
VaultItemCommon copiedCommon(VaultItemCommon common, const std::optional<std::string>& folder, Date now) {
    // An absent folder is a real value here: the copy is then filed in no folder, whatever folder
    // the original has.
    common.folderPath = folder;
    common.createdAt = now;
    common.modifiedAt = now;
    return common;
}

template <class Item>
Item copyOf(Item item, const Uuid& id, const std::optional<std::string>& folder, Date now) {
    // The common fields are moved out, changed and put back before the whole item is moved, so the
    // new item is built from the finished fields and the given id.
    item.common = copiedCommon(std::move(item.common), folder, now);
    return Item(id, std::move(item));
}

} // namespace

std::optional<APIKeyItem> VaultRepository::convertPasswordToAPIKey(const Uuid& id, Date now) {
    requireMainThread();
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());
    // The floored date serves both the key's modification date and the password's tombstone, so
    // the two changes carry the same time.
    now = platform::floorToWholeSeconds(now);

    const auto entry = std::ranges::find(passwords_, id, &PasswordMetadata::id);
    if (entry == passwords_.end()) {
        return std::nullopt;
    }
    // The secret is read before anything of the conversion is written. If the keychain throws
    // here, the password stays as it was and no key exists.
    auto password = entry->makeItem(keychain_.readPassword(id));
    // The copy keeps the password's folder and creation date; only the modification date is new.
    VaultItemCommon common = password.common;
    common.modifiedAt = now;
    // The key gets an id of its own. Moving the secret out of the password does not disturb
    // convertedNotes, which reads only the user name and the notes.
    APIKeyItem key(Uuid::random(), {.name = password.name,
                                    .key = std::move(password.password),
                                    .website = password.website,
                                    .notes = convertedNotes(password),
                                    .expiresAt = password.expiresAt,
                                    .autoDestroyOnExpiry = password.autoDestroyOnExpiry,
                                    .common = std::move(common)});

    // The key's secret is stored before its metadata, so a failure here leaves no listed key
    // without a secret. The password's removal starts only after the key is fully stored: a
    // failure in between can leave both items, but not neither.
    keychain_.saveAPIKey(key.key.span(), key.id());
    forgetListState(VaultItemType::apiKey);
    forgetListState(VaultItemType::password);
    apiKeys_.push_back(APIKeyMetadata::make(key));
    // The new record was appended at the end, so the list has to be sorted again before it is
    // merged into the store.
    VaultListOrdering::sortInItemOrder(apiKeys_);
    metadataStore_.mergeAPIKeys(apiKeys_);
    ensureFolder(key.common.folderPath, VaultItemType::apiKey);

    // Removed as a delete removes it, so no older copy brings it back.
    recordPasswordTombstones({id}, now, &passwords_);
    keychain_.deletePassword(id);
    std::erase_if(passwords_, [&](const PasswordMetadata& record) { return record.id() == id; });
    metadataStore_.removeItems(VaultItemType::password, {id});

    refreshCLIMetadataSnapshot();
    notifier_.post(
        {VaultExternalChangeNotifier::apiKeysDidChange, VaultExternalChangeNotifier::passwordsDidChange});
    return key;
}

// Looks for the id among the items of one kind and returns nothing when that kind does not hold
// it, which lets duplicateItem try the next. The tuple of add methods is indexed by
// vaultKindIndex(Type), so its order has to follow that index.
template <VaultItemType Type>
std::optional<Uuid> VaultRepository::duplicateIn(const Uuid& id, const std::optional<std::string>& folder,
                                                 Date now) {
    const auto& list = heldList<Type>();
    const auto entry = std::ranges::find_if(list, [&](const auto& record) { return record.id() == id; });
    if (entry == list.end()) {
        return std::nullopt;
    }
    auto copy = copyOf(Kind<Type>::read(keychain_, *entry), Uuid::random(), folder, now);
    // Through the kind's own add, which a subclass may replace.
    constexpr auto adds = std::make_tuple(&VaultRepository::addPassword, &VaultRepository::addAPIKey,
                                          &VaultRepository::addCertificate, &VaultRepository::addNote,
                                          &VaultRepository::addSSHKey);
    (this->*std::get<vaultKindIndex(Type)>(adds))(copy);
    return copy.id();
}

std::optional<Uuid> VaultRepository::duplicateItem(const Uuid& id,
                                                   const std::optional<std::string>& destinationFolder) {
    requireMainThread();
    ensureReconciledForMutation();
    refreshIfNeeded(currentTime());
    // A destination without a normal form gives an empty folder, and the copy is then filed in
    // none.
    const auto folder = normalizedFolderPath(destinationFolder);
    const Date now = currentTime();

    std::optional<Uuid> duplicate;
    bool found = false;
    vaultkinds::forEachKind([&]<VaultItemType Type>() {
        // The loop over the kinds is not left early, so the flag turns the kinds after a hit into
        // no-ops and keeps them from overwriting the result.
        if (!found) {
            duplicate = duplicateIn<Type>(id, folder, now);
            found = duplicate.has_value();
        }
    });
    return duplicate;
}

} // namespace quorvel
