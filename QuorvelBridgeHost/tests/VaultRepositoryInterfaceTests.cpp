#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

// A repository that provides everything but folder deletion and a second
// reload entry, as a stand-in repository might.
class MinimalRepository final : public VaultRepositoryProviding {
public:
    int reloads = 0;

    const std::vector<PasswordMetadata>& passwords() const override { return passwords_; }
    const std::vector<APIKeyMetadata>& apiKeys() const override { return apiKeys_; }
    const std::vector<CertificateMetadata>& certificates() const override { return certificates_; }
    const std::vector<SecureNoteMetadata>& notes() const override { return notes_; }
    const std::vector<SSHKeyMetadata>& sshKeys() const override { return sshKeys_; }
    bool hasLoadedVaultState() const override { return reloads > 0; }
    void reload() override { ++reloads; }

    void addPassword(const PasswordItem&) override { unused(); }
    void updatePassword(const PasswordItem&) override { unused(); }
    void deletePassword(const platform::Uuid&) override { unused(); }
    std::optional<APIKeyItem> convertPasswordToAPIKey(const platform::Uuid&, platform::Date) override {
        unused();
    }
    PasswordItem password(const PasswordMetadata&) override { unused(); }
    void addAPIKey(const APIKeyItem&) override { unused(); }
    void updateAPIKey(const APIKeyItem&) override { unused(); }
    void deleteAPIKey(const platform::Uuid&) override { unused(); }
    APIKeyItem apiKey(const APIKeyMetadata&) override { unused(); }
    void addCertificate(const CertificateItem&) override { unused(); }
    void updateCertificate(const CertificateItem&) override { unused(); }
    void deleteCertificatePrivateKey(const platform::Uuid&) override { unused(); }
    void deleteCertificate(const platform::Uuid&) override { unused(); }
    CertificateItem certificate(const CertificateMetadata&) override { unused(); }
    void addNote(const SecureNoteItem&) override { unused(); }
    void updateNote(const SecureNoteItem&) override { unused(); }
    void deleteNote(const platform::Uuid&) override { unused(); }
    SecureNoteItem note(const SecureNoteMetadata&) override { unused(); }
    void addSSHKey(const SSHKeyItem&) override { unused(); }
    void updateSSHKey(const SSHKeyItem&) override { unused(); }
    void deleteSSHKey(const platform::Uuid&) override { unused(); }
    SSHKeyItem sshKey(const SSHKeyMetadata&) override { unused(); }
    void addFolder(std::string_view, VaultItemType) override { unused(); }

private:
    [[noreturn]] static void unused() { throw std::logic_error("not used by these tests"); }

    std::vector<PasswordMetadata> passwords_;
    std::vector<APIKeyMetadata> apiKeys_;
    std::vector<CertificateMetadata> certificates_;
    std::vector<SecureNoteMetadata> notes_;
    std::vector<SSHKeyMetadata> sshKeys_;
};

TEST(VaultRepositoryInterfaceTests, FolderDeletionFailsWhereARepositoryHasNone) {
    MinimalRepository repository;
    int calls = 0;
    std::exception_ptr failure;
    repository.deleteFolder("Work/Old", VaultItemType::password, [&](std::exception_ptr error) {
        ++calls;
        failure = error;
    });
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const VaultRepositoryProvidingError& error) {
        EXPECT_EQ(VaultRepositoryProvidingError::domain, "VaultRepositoryProviding");
        EXPECT_EQ(static_cast<int>(error.code()), 1);
        EXPECT_EQ(error.description(), "Folder deletion is not supported by this repository.");
    }
}

TEST(VaultRepositoryInterfaceTests, TheSecondReloadEntryReloads) {
    MinimalRepository repository;
    EXPECT_FALSE(repository.hasLoadedVaultState());
    repository.refresh();
    EXPECT_EQ(repository.reloads, 1);
    EXPECT_TRUE(repository.hasLoadedVaultState());
}

} // namespace
} // namespace quorvel
