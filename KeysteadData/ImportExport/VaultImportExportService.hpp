#pragma once

#include "KeysteadData/ImportExport/VaultExportFormat.hpp"
#include "KeysteadData/Vault/VaultImportExportServing.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Turns the vault's items into the export documents and back: reads every
// item's secret for an export, counts what an import would meet, and
// imports records under a conflict policy through the repository's add and
// update operations. Keeps nothing between calls; every operation is
// handed the repository it works on and runs on its main thread (the
// repository refuses any other). Each export, import and preview first
// reloads the vault, so it works on the vault as stored; detection (and the
// decoding of a document of every kind) and the folder check come before
// that.
//
// An import is one all-or-nothing change of the repository: its secrets
// and the stored lists are written in one commit at its end (one snapshot
// refresh and one notification per changed kind), and a failure part-way
// leaves the vault as it was.
class VaultImportExportService final : public VaultImportExportServing {
public:
    // The one of the installed DataServices (std::logic_error when none is
    // installed). Composition roots only.
    static VaultImportExportService& shared();

    VaultImportExportService(CoreLogger& logger, const platform::Clock& clock);

    platform::SecretBytes exportItemsData(VaultItemType type, VaultRepository& repository) override;
    platform::SecretBytes exportAllItemsData(VaultRepository& repository) override;
    // The items at or under the folder (normalised first; invalidFolderPath
    // when nothing is left): one kind, or every kind without one.
    platform::SecretBytes exportFolderData(std::string_view folderPath, std::optional<VaultItemType> type,
                                           VaultRepository& repository) override;
    // The file is written atomically with mode 0600, whatever a file there
    // had: it holds every secret in the clear.
    void exportItems(VaultItemType type, const std::filesystem::path& file,
                     VaultRepository& repository) override;

    VaultImportPayloadKind detectPayloadKind(std::span<const std::uint8_t> data) override;
    std::int64_t importAllItems(std::span<const std::uint8_t> data, VaultImportConflictPolicy policy,
                                VaultRepository& repository) override;
    std::int64_t importData(std::span<const std::uint8_t> data, VaultImportConflictPolicy policy,
                            VaultRepository& repository) override;
    // Keeps existing items.
    std::int64_t importData(std::span<const std::uint8_t> data, VaultRepository& repository) override;
    std::int64_t importItems(VaultItemType type, std::span<const std::uint8_t> data,
                             VaultRepository& repository) override;
    std::int64_t importItems(const std::filesystem::path& file, VaultItemType type,
                             VaultImportConflictPolicy policy, VaultRepository& repository) override;

    VaultImportPreview previewImport(std::span<const std::uint8_t> data,
                                     VaultRepository& repository) override;
    VaultImportPreview previewImport(VaultItemType type, std::span<const std::uint8_t> data,
                                     VaultRepository& repository) override;
    VaultImportPreview previewAllItems(std::span<const std::uint8_t> data,
                                       VaultRepository& repository) override;
    VaultImportPreview previewImport(const std::filesystem::path& file, VaultItemType type,
                                     VaultRepository& repository) override;

    VaultExportItems decodeContainer(VaultItemType type, std::span<const std::uint8_t> data) override;
    std::int64_t importDecodedItems(const VaultExportItems& items, VaultImportConflictPolicy policy,
                                    VaultRepository& repository) override;

    // Pieces trimmed, empty ones dropped; none when nothing is left.
    static std::optional<std::string> normalizedFolderPath(std::optional<std::string_view> path);

private:
    template <VaultItemType Type>
    auto exportKind(VaultRepository& repository, const std::optional<std::string>& folder);
    VaultExportAllContainer exportAll(VaultRepository& repository, const std::optional<std::string>& folder);
    template <VaultItemType Type, class Item>
    std::int64_t importKind(const std::vector<Item>& records, VaultImportConflictPolicy policy,
                            VaultRepository& repository);
    std::int64_t importAll(const VaultExportAllContainer& container, VaultImportConflictPolicy policy,
                           VaultRepository& repository);
    std::int64_t importDecoded(const VaultExportItems& items, VaultImportConflictPolicy policy,
                               VaultRepository& repository);
    void reload(VaultRepository& repository);
    platform::SecretBytes readFile(const std::filesystem::path& file);

    CoreLogger& logger_;
    const platform::Clock& clock_;
};

} // namespace quorvel
