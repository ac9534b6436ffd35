#pragma once

#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A repository that cannot do what was asked of it.
class VaultRepositoryProvidingError : public platform::LocalizedError {
public:
    static constexpr std::string_view domain = "VaultRepositoryProviding";
    enum class Code { folderDeletionUnsupported = 1 };

    explicit VaultRepositoryProvidingError(Code code)
        : LocalizedError(static_cast<int>(code), "Folder deletion is not supported by this repository."),
          code_(code) {}

    Code code() const noexcept { return code_; }
    const std::string& description() const noexcept { return localizedDescription(); }

private:
    Code code_;
};

// The vault as the bridge's request handlers see it. VaultRepository is its
// implementation; everything runs on the thread that owns the repository.
class VaultRepositoryProviding {
public:
    // Called once, on the repository's thread, with the failure or null.
    using FolderDeletionCompletion = std::function<void(std::exception_ptr)>;

    virtual ~VaultRepositoryProviding() = default;

    virtual const std::vector<PasswordMetadata>& passwords() const = 0;
    virtual const std::vector<APIKeyMetadata>& apiKeys() const = 0;
    virtual const std::vector<CertificateMetadata>& certificates() const = 0;
    virtual const std::vector<SecureNoteMetadata>& notes() const = 0;
    virtual const std::vector<SSHKeyMetadata>& sshKeys() const = 0;
    virtual bool hasLoadedVaultState() const = 0;

    virtual void reload() = 0;
    // A full reload under another name, for callers that only want the
    // current stored state.
    virtual void refresh() { reload(); }

    virtual void addPassword(const PasswordItem& item) = 0;
    virtual void updatePassword(const PasswordItem& item) = 0;
    virtual void deletePassword(const platform::Uuid& id) = 0;
    // None when no password has the identifier.
    virtual std::optional<APIKeyItem> convertPasswordToAPIKey(const platform::Uuid& id,
                                                              platform::Date now) = 0;
    virtual PasswordItem password(const PasswordMetadata& metadata) = 0;

    virtual void addAPIKey(const APIKeyItem& item) = 0;
    virtual void updateAPIKey(const APIKeyItem& item) = 0;
    virtual void deleteAPIKey(const platform::Uuid& id) = 0;
    virtual APIKeyItem apiKey(const APIKeyMetadata& metadata) = 0;

    virtual void addCertificate(const CertificateItem& item) = 0;
    virtual void updateCertificate(const CertificateItem& item) = 0;
    virtual void deleteCertificatePrivateKey(const platform::Uuid& id) = 0;
    virtual void deleteCertificate(const platform::Uuid& id) = 0;
    virtual CertificateItem certificate(const CertificateMetadata& metadata) = 0;

    virtual void addNote(const SecureNoteItem& item) = 0;
    virtual void updateNote(const SecureNoteItem& item) = 0;
    virtual void deleteNote(const platform::Uuid& id) = 0;
    virtual SecureNoteItem note(const SecureNoteMetadata& metadata) = 0;

    virtual void addSSHKey(const SSHKeyItem& item) = 0;
    virtual void updateSSHKey(const SSHKeyItem& item) = 0;
    virtual void deleteSSHKey(const platform::Uuid& id) = 0;
    virtual SSHKeyItem sshKey(const SSHKeyMetadata& metadata) = 0;

    virtual void addFolder(std::string_view path, VaultItemType type) = 0;
    // Asynchronous: the result arrives through `completion`. A repository
    // without folder deletion fails it at once, on the calling thread.
    virtual void deleteFolder(std::string_view /*path*/, VaultItemType /*type*/,
                              FolderDeletionCompletion completion) {
        completion(std::make_exception_ptr(
            VaultRepositoryProvidingError(VaultRepositoryProvidingError::Code::folderDeletionUnsupported)));
    }
};

} // namespace quorvel
