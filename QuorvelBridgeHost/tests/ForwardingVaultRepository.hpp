#pragma once

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

namespace quorvel::testing_support {

// Passes every call to another repository: the base of test repositories
// that inject a failure into one operation and leave the rest real.
class ForwardingVaultRepository : public VaultRepositoryProviding {
public:
    explicit ForwardingVaultRepository(VaultRepositoryProviding& vault) : vault_(vault) {}

    const std::vector<PasswordMetadata>& passwords() const override { return vault_.passwords(); }
    const std::vector<APIKeyMetadata>& apiKeys() const override { return vault_.apiKeys(); }
    const std::vector<CertificateMetadata>& certificates() const override { return vault_.certificates(); }
    const std::vector<SecureNoteMetadata>& notes() const override { return vault_.notes(); }
    const std::vector<SSHKeyMetadata>& sshKeys() const override { return vault_.sshKeys(); }
    bool hasLoadedVaultState() const override { return vault_.hasLoadedVaultState(); }
    void reload() override { vault_.reload(); }

    void addPassword(const PasswordItem& item) override { vault_.addPassword(item); }
    void updatePassword(const PasswordItem& item) override { vault_.updatePassword(item); }
    void deletePassword(const platform::Uuid& id) override { vault_.deletePassword(id); }
    std::optional<APIKeyItem> convertPasswordToAPIKey(const platform::Uuid& id, platform::Date now) override {
        return vault_.convertPasswordToAPIKey(id, now);
    }
    PasswordItem password(const PasswordMetadata& record) override { return vault_.password(record); }
    void addAPIKey(const APIKeyItem& item) override { vault_.addAPIKey(item); }
    void updateAPIKey(const APIKeyItem& item) override { vault_.updateAPIKey(item); }
    void deleteAPIKey(const platform::Uuid& id) override { vault_.deleteAPIKey(id); }
    APIKeyItem apiKey(const APIKeyMetadata& record) override { return vault_.apiKey(record); }
    void addCertificate(const CertificateItem& item) override { vault_.addCertificate(item); }
    void updateCertificate(const CertificateItem& item) override { vault_.updateCertificate(item); }
    void deleteCertificatePrivateKey(const platform::Uuid& id) override {
        vault_.deleteCertificatePrivateKey(id);
    }
    void deleteCertificate(const platform::Uuid& id) override { vault_.deleteCertificate(id); }
    CertificateItem certificate(const CertificateMetadata& record) override {
        return vault_.certificate(record);
    }
    void addNote(const SecureNoteItem& item) override { vault_.addNote(item); }
    void updateNote(const SecureNoteItem& item) override { vault_.updateNote(item); }
    void deleteNote(const platform::Uuid& id) override { vault_.deleteNote(id); }
    SecureNoteItem note(const SecureNoteMetadata& record) override { return vault_.note(record); }
    void addSSHKey(const SSHKeyItem& item) override { vault_.addSSHKey(item); }
    void updateSSHKey(const SSHKeyItem& item) override { vault_.updateSSHKey(item); }
    void deleteSSHKey(const platform::Uuid& id) override { vault_.deleteSSHKey(id); }
    SSHKeyItem sshKey(const SSHKeyMetadata& record) override { return vault_.sshKey(record); }
    void addFolder(std::string_view path, VaultItemType type) override { vault_.addFolder(path, type); }
    void deleteFolder(std::string_view path, VaultItemType type,
                      FolderDeletionCompletion completion) override {
        vault_.deleteFolder(path, type, std::move(completion));
    }

private:
    VaultRepositoryProviding& vault_;
};

} // namespace quorvel::testing_support
