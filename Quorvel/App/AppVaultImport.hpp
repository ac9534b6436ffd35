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

// Where the chooser's routes lead. A route left empty is not offered (the
// clipboard and project cards); the files card and the two direct buttons
// are always there.
struct AddSecretsRoutes {
    std::function<void()> enterManually;
    std::function<void(VaultImportMode)> importFiles;
    std::function<void()> importClipboard;
    std::function<void()> setUpProject;
    std::function<bool()> clipboardShortcutRegistered;
};

// Opens "Add secrets" on the window; a choice closes it, then follows its
// route ("Import files" and "Adopt SSH keys…" open the wizard in scrape and
// ssh mode).
VaultAddSecretsSheet* presentAddSecretsChooser(AddSecretsRoutes routes, QWidget* window);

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

// Opens the import wizard, window-modal, deleted when it closes; closing it
// stops its helper.
VaultImportSheet* presentVaultImportWizard(VaultImportWizardRequest request, QWidget* window,
                                           platform::MainExecutor& mainExecutor);

} // namespace quorvel
