#pragma once

#include "KeysteadUI/VaultImport/Widgets/VaultImportSheets.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quorvel {

// The import helper: the command-line tool installed beside the app, found
// from the app's own executable, never through PATH.
std::filesystem::path importHelperPath();

struct VaultImportWizardRequest {
    VaultImportMode mode = VaultImportMode::scrape;
    // The vault list's passwords, API keys and SSH keys (importExistingItems).
    std::vector<VaultImportExistingItem> existingItems;
    std::vector<std::string> folderPaths;
    std::optional<std::string> initialFolder;
    // The vault list reloads here, after every finished or failed import.
    std::function<void()> onFinish;
    std::filesystem::path helper = importHelperPath();
};

// The import wizard, deleted when it closes, for a presenter to open;
// closing it stops its helper.
VaultImportSheet* makeVaultImportWizard(VaultImportWizardRequest request, QWidget* window,
                                        platform::MainExecutor& mainExecutor);

} // namespace quorvel
