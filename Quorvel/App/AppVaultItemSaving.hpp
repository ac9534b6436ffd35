/*
 * Lets the item sheets save to and read from a vault repository through the VaultItemSaving
 * interface. Adds and updates pass straight through to the repository call of the same name, while
 * a read first turns the identifier into a listed entry. The adapter keeps no copy of an item, so
 * a read reflects what the repository lists at that moment.
 */
#pragma once

#include "KeysteadUI/VaultEditing/Models/VaultItemSaving.hpp"

#include "KeysteadData/Vault/VaultRepository.hpp"

namespace quorvel {

// The add and edit sheets' vault: the app's vault repository, an item read
// back by its identifier among the entries the repository lists.
class VaultItemSavingAdapter final : public VaultItemSaving {
public:
    explicit VaultItemSavingAdapter(VaultRepository& repository) : repository_(repository) {}

    void addPassword(const PasswordItem& item) override { repository_.addPassword(item); }
    void addAPIKey(const APIKeyItem& item) override { repository_.addAPIKey(item); }
    void addCertificate(const CertificateItem& item) override { repository_.addCertificate(item); }
    void addNote(const SecureNoteItem& item) override { repository_.addNote(item); }
    void addSSHKey(const SSHKeyItem& item) override { repository_.addSSHKey(item); }

    // The five readers throw a LocalizedError when the identifier is not in the list of their
    // kind.
    PasswordItem password(const platform::Uuid& id) override;
    APIKeyItem apiKey(const platform::Uuid& id) override;
    CertificateItem certificate(const platform::Uuid& id) override;
    SecureNoteItem note(const platform::Uuid& id) override;
    SSHKeyItem sshKey(const platform::Uuid& id) override;

    void updatePassword(const PasswordItem& item) override { repository_.updatePassword(item); }
    void updateAPIKey(const APIKeyItem& item) override { repository_.updateAPIKey(item); }
    void updateCertificate(const CertificateItem& item) override { repository_.updateCertificate(item); }
    void updateNote(const SecureNoteItem& item) override { repository_.updateNote(item); }
    void updateSSHKey(const SSHKeyItem& item) override { repository_.updateSSHKey(item); }

private:
    // Borrowed, not owned: the repository must outlive the adapter.
    VaultRepository& repository_;
};

} // namespace quorvel
