/*
 * Feeds list-based code with vault metadata the test chooses, and builds the records to put in
 * those lists. A test fills the public vectors and the five list getters hand them out by
 * reference; reload() leaves the vectors alone and only moves the counter that
 * hasLoadedVaultState() reads. The item operations all end in unused(), so code under test that
 * strays into one gets a std::logic_error rather than an invented answer. The free functions turn
 * one ListItemShape into a record of each item type, sharing listItemCommon() for the fields those
 * types have in common.
 */
#pragma once

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include <functional>
#include <stdexcept>
#include <vector>

namespace quorvel::testing_support {

// A repository of metadata lists set by the test, with neither folder
// deletion nor a second reload entry of its own. Reloading counts, and
// throws what `reloadFailure` throws when it is set.
class StubVaultRepository final : public VaultRepositoryProviding {
public:
    // Counts completed reloads: one that throws leaves it as it was.
    int reloads = 0;
    // Runs at the start of each reload() while set. If it returns without throwing, the reload
    // still counts, so it can also serve as a plain hook.
    std::function<void()> reloadFailure;
    std::vector<PasswordMetadata> passwordList;
    std::vector<APIKeyMetadata> apiKeyList;
    std::vector<CertificateMetadata> certificateList;
    std::vector<SecureNoteMetadata> noteList;
    std::vector<SSHKeyMetadata> sshKeyList;

    // The getters return the live vectors, so a test's later change shows at once, and growing a
    // list can invalidate iterators a caller still holds.
    const std::vector<PasswordMetadata>& passwords() const override { return passwordList; }
    const std::vector<APIKeyMetadata>& apiKeys() const override { return apiKeyList; }
    const std::vector<CertificateMetadata>& certificates() const override { return certificateList; }
    const std::vector<SecureNoteMetadata>& notes() const override { return noteList; }
    const std::vector<SSHKeyMetadata>& sshKeys() const override { return sshKeyList; }
    // Depends on reloads alone, not on the lists: filled lists still report false before the first
    // reload. With a throwing reloadFailure the count stays 0 and this stays false; clear it,
    // reload again, and the count is 1.
    bool hasLoadedVaultState() const override { return reloads > 0; }
    void reload() override {
        // Calling an empty std::function would itself throw std::bad_function_call, hence the test
        // first.
        if (reloadFailure) {
            reloadFailure();
        }
        ++reloads;
    }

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
    // [[noreturn]] lets the overrides that return a value end here without a return statement, so
    // no item has to be made up for them.
    [[noreturn]] static void unused() { throw std::logic_error("not used by these tests"); }
};

// Vault metadata records for list tests: a name, a folder (none: the top
// level), the command-line flag and environment tags.
struct ListItemShape {
    std::string name{};
    std::optional<std::string> folder{};
    bool cliEnabled = true;
    std::vector<std::string> environments{};
};

// Fields a shape does not carry, such as the dates, keep the defaults of VaultItemCommon.
inline VaultItemCommon listItemCommon(const ListItemShape& shape) {
    VaultItemCommon common;
    common.folderPath = shape.folder;
    common.isCliEnabled = shape.cliEnabled;
    common.environments = shape.environments;
    return common;
}

// The default id is drawn afresh at each call, so two records of one shape get separate ids; pass
// an id when the test has to name the record again.
inline PasswordMetadata listPassword(const ListItemShape& shape,
                                     platform::Uuid id = platform::Uuid::random()) {
    return PasswordMetadata(id, {.name = shape.name, .username = "user", .common = listItemCommon(shape)});
}
inline APIKeyMetadata listAPIKey(const ListItemShape& shape, platform::Uuid id = platform::Uuid::random()) {
    return APIKeyMetadata(id, {.name = shape.name, .common = listItemCommon(shape)});
}
inline CertificateMetadata listCertificate(const ListItemShape& shape,
                                           platform::Uuid id = platform::Uuid::random()) {
    return CertificateMetadata(id, {.name = shape.name, .common = listItemCommon(shape)});
}
inline SecureNoteMetadata listNote(const ListItemShape& shape, platform::Uuid id = platform::Uuid::random()) {
    // Notes carry the shape's name as their title.
    return SecureNoteMetadata(id, {.title = shape.name, .common = listItemCommon(shape)});
}
inline SSHKeyMetadata listSSHKey(const ListItemShape& shape, platform::Uuid id = platform::Uuid::random()) {
    return SSHKeyMetadata(id, {.name = shape.name, .common = listItemCommon(shape)});
}

} // namespace quorvel::testing_support
