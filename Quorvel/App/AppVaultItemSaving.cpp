/*
 * Reads one vault item by looking its identifier up in the repository's list for that kind and
 * passing the matching entry to the repository's reader. An identifier that belongs to another
 * kind is not found, and ends in the same exception as a deleted item.
 */
#include "Quorvel/App/AppVaultItemSaving.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <algorithm>

namespace quorvel {

namespace {

// The result refers into `entries`. The callers use it within the same expression that obtains the
// list, so even a list returned by value is still alive then.
template <class List>
const auto& listed(const List& entries, const platform::Uuid& id) {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&id](const auto& entry) { return entry.id() == id; });
    if (found == entries.end()) {
        throw platform::LocalizedError(1, "The item is no longer in the vault.");
    }
    return *found;
}

} // namespace

PasswordItem VaultItemSavingAdapter::password(const platform::Uuid& id) {
    return repository_.password(listed(repository_.passwords(), id));
}

APIKeyItem VaultItemSavingAdapter::apiKey(const platform::Uuid& id) {
    return repository_.apiKey(listed(repository_.apiKeys(), id));
}

CertificateItem VaultItemSavingAdapter::certificate(const platform::Uuid& id) {
    return repository_.certificate(listed(repository_.certificates(), id));
}

SecureNoteItem VaultItemSavingAdapter::note(const platform::Uuid& id) {
    return repository_.note(listed(repository_.notes(), id));
}

SSHKeyItem VaultItemSavingAdapter::sshKey(const platform::Uuid& id) {
    return repository_.sshKey(listed(repository_.sshKeys(), id));
}

} // namespace quorvel
