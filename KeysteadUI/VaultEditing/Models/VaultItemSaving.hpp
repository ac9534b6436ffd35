#pragma once

#include "KeysteadCore/Vault/VaultItems.hpp"

#include "Platform/Files/Uuid.hpp"

#include <exception>
#include <string>

namespace quorvel {

// The vault as the add and edit sheets write it: the app's vault repository
// behind a narrow face, so the screens never reach the storage themselves.
// Every call runs on the main thread and throws what the repository throws.
class VaultItemSaving {
public:
    virtual ~VaultItemSaving() = default;

    virtual void addPassword(const PasswordItem& item) = 0;
    virtual void addAPIKey(const APIKeyItem& item) = 0;
    virtual void addCertificate(const CertificateItem& item) = 0;
    virtual void addNote(const SecureNoteItem& item) = 0;
    virtual void addSSHKey(const SSHKeyItem& item) = 0;

    // The stored item of the listed entry with that identifier.
    virtual PasswordItem password(const platform::Uuid& id) = 0;
    virtual APIKeyItem apiKey(const platform::Uuid& id) = 0;
    virtual CertificateItem certificate(const platform::Uuid& id) = 0;
    virtual SecureNoteItem note(const platform::Uuid& id) = 0;
    virtual SSHKeyItem sshKey(const platform::Uuid& id) = 0;

    virtual void updatePassword(const PasswordItem& item) = 0;
    virtual void updateAPIKey(const APIKeyItem& item) = 0;
    virtual void updateCertificate(const CertificateItem& item) = 0;
    virtual void updateNote(const SecureNoteItem& item) = 0;
    virtual void updateSSHKey(const SSHKeyItem& item) = 0;
};

// The text an alert shows for a failure thrown by the vault: its localized
// description when it has one.
std::string vaultFailureText(const std::exception_ptr& failure);

} // namespace quorvel
