#pragma once

#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Result/LocalizedError.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

class VaultRepository;

// What an import does with a record whose item already exists.
enum class VaultImportConflictPolicy { keepExisting, overwriteExisting };

// What an import of a document would meet.
struct VaultImportPreview {
    std::int64_t totalItems = 0;
    // Records whose identifier names a stored item of their kind that still
    // has its secret.
    std::int64_t duplicateCount = 0;

    friend bool operator==(const VaultImportPreview&, const VaultImportPreview&) = default;
};

// What an export document holds: every kind, or the items of one kind.
struct VaultImportPayloadKind {
    // None for a document of every kind.
    std::optional<VaultItemType> itemType;

    static VaultImportPayloadKind all() { return {}; }
    static VaultImportPayloadKind item(VaultItemType type) { return {type}; }
    bool isAll() const noexcept { return !itemType.has_value(); }

    friend bool operator==(const VaultImportPayloadKind&, const VaultImportPayloadKind&) = default;
};

// The failures of vault import and export, each with its fixed text.
class VaultImportExportError : public platform::LocalizedError {
public:
    enum class Kind {
        unsupportedVersion,
        typeMismatch,
        fileReadError,
        fileWriteError,
        itemSaveFailed,
        invalidJSON,
        invalidFolderPath,
        unsupportedFormat
    };

    static VaultImportExportError unsupportedVersion(std::int64_t version);
    static VaultImportExportError typeMismatch(VaultItemType expected, VaultItemType found);
    // The underlying failure's own text is kept with it.
    static VaultImportExportError fileReadError(std::exception_ptr underlying,
                                                std::string underlyingDescription);
    static VaultImportExportError fileWriteError(std::exception_ptr underlying,
                                                 std::string underlyingDescription);
    static VaultImportExportError itemSaveFailed(VaultItemType type, std::exception_ptr underlying,
                                                 std::string underlyingDescription);
    // `detail` says what is wrong and where ("passwords[3].createdAt:
    // expected a date"), when the reader knows.
    static VaultImportExportError invalidJSON(std::string detail = {});
    static VaultImportExportError invalidFolderPath();
    static VaultImportExportError unsupportedFormat();

    Kind kind() const noexcept { return kind_; }
    // Null for the cases that carry no underlying failure.
    const std::exception_ptr& underlying() const noexcept { return underlying_; }

    const std::string& description() const noexcept { return localizedDescription(); }

private:
    VaultImportExportError(Kind kind, std::string description, std::exception_ptr underlying = nullptr);

    Kind kind_;
    std::exception_ptr underlying_;
};

// The records of a one-kind export document, decoded whole.
using VaultExportItems =
    std::variant<std::vector<PasswordItem>, std::vector<APIKeyItem>, std::vector<CertificateItem>,
                 std::vector<SecureNoteItem>, std::vector<SSHKeyItem>>;

// The vault's import and export functions, which the repository's import
// and export entries hand their work to. Every operation but the detection
// and the decoding works on the repository it is given, on the thread that
// owns it; counts are the numbers of items imported. Failures are
// VaultImportExportError, except those of the repository's reload, which
// pass unchanged.
class VaultImportExportServing {
public:
    // Larger documents and import files are refused unread.
    static constexpr std::size_t kMaxDocumentBytes = 512 * 1024 * 1024;

    virtual ~VaultImportExportServing() = default;

    virtual platform::SecretBytes exportItemsData(VaultItemType type, VaultRepository& repository) = 0;
    virtual platform::SecretBytes exportAllItemsData(VaultRepository& repository) = 0;
    // The folder is normalised by the service; no kind means every kind.
    virtual platform::SecretBytes exportFolderData(std::string_view folderPath,
                                                   std::optional<VaultItemType> type,
                                                   VaultRepository& repository) = 0;
    virtual void exportItems(VaultItemType type, const std::filesystem::path& file,
                             VaultRepository& repository) = 0;

    virtual VaultImportPayloadKind detectPayloadKind(std::span<const std::uint8_t> data) = 0;
    virtual std::int64_t importAllItems(std::span<const std::uint8_t> data, VaultImportConflictPolicy policy,
                                        VaultRepository& repository) = 0;
    virtual std::int64_t importData(std::span<const std::uint8_t> data, VaultImportConflictPolicy policy,
                                    VaultRepository& repository) = 0;
    // With the service's own policy.
    virtual std::int64_t importData(std::span<const std::uint8_t> data, VaultRepository& repository) = 0;
    // Reloads, decodes a one-kind document of `type` and imports it with the
    // service's own policy.
    virtual std::int64_t importItems(VaultItemType type, std::span<const std::uint8_t> data,
                                     VaultRepository& repository) = 0;
    virtual std::int64_t importItems(const std::filesystem::path& file, VaultItemType type,
                                     VaultImportConflictPolicy policy, VaultRepository& repository) = 0;

    // Reload and count, storing nothing: the document's kind as detected,
    // one kind, every kind, or one kind read from a file.
    virtual VaultImportPreview previewImport(std::span<const std::uint8_t> data,
                                             VaultRepository& repository) = 0;
    virtual VaultImportPreview previewImport(VaultItemType type, std::span<const std::uint8_t> data,
                                             VaultRepository& repository) = 0;
    virtual VaultImportPreview previewAllItems(std::span<const std::uint8_t> data,
                                               VaultRepository& repository) = 0;
    virtual VaultImportPreview previewImport(const std::filesystem::path& file, VaultItemType type,
                                             VaultRepository& repository) = 0;

    // The building blocks of the repository's own one-kind import: decoding
    // touches nothing; the import stores record by record.
    virtual VaultExportItems decodeContainer(VaultItemType type, std::span<const std::uint8_t> data) = 0;
    virtual std::int64_t importDecodedItems(const VaultExportItems& items, VaultImportConflictPolicy policy,
                                            VaultRepository& repository) = 0;
};

} // namespace quorvel
