#pragma once

#include "KeysteadUI/AppShell/Models/ShellKit.hpp"
#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardSecretImportValues.hpp"
#include "KeysteadUI/DeveloperControlCenter/Models/ClipboardWorkspacePlans.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"
#include "KeysteadUI/VaultEditing/Models/VaultItemSaving.hpp"

#include "KeysteadCore/Paste/SecretTextImportParser.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// The vault as the panel reads and writes it: the folders, the items a
// candidate may duplicate, and the writes. Main thread only.
class ClipboardSecretImportVault {
public:
    virtual ~ClipboardSecretImportVault() = default;
    virtual VaultItemSaving& items() = 0;
    // Reloads the vault's metadata, then lists the passwords, API keys and
    // notes in that order, and the folders of those three kinds.
    virtual std::vector<ClipboardSecretImportExistingItemIndex::Entry> reloadExistingItems() = 0;
    virtual std::vector<std::string> knownFolderPaths() = 0;
};

// The "Store Clipboard in Quorvel" panel: the clipboard text parsed once into
// candidates, the destination, details and after-saving choices, the store
// and what it offers to write into the workspace afterwards.
class ClipboardSecretImportPanelModel {
public:
    struct Inputs {
        platform::SecretBytes sourceText;
        std::optional<std::string> preferredFolderPath;
        std::vector<ClipboardSecretImportWorkspaceContext> workspaceContexts;
        // Closes the panel.
        std::function<void()> onCancel;
        // After a store that kept something; true asks to clear the clipboard.
        std::function<void(bool clearClipboard)> onSaved;
        std::function<void(const std::string&)> copyText;
    };

    ClipboardSecretImportPanelModel(Inputs inputs, ClipboardSecretImportVault& vault,
                                    const platform::Clock& clock);

    // Panel state.
    std::string folderPath;
    bool isCreatingNewFolder = false;
    std::vector<std::string> knownFolders;
    ClipboardSecretImportExistingItemIndex existingItemIndex;
    std::set<std::size_t> selectedCandidateIndexes;
    std::map<std::size_t, ClipboardSecretImportSaveAction> saveActionsByCandidateIndex;
    std::map<std::size_t, SecretTextImportKind> secretKindOverridesByCandidateIndex;
    SecretTextImportKind providedSecretKind = SecretTextImportKind::password;
    std::string providedSecretName;
    std::string providedUsername;
    bool enableCLI = true;
    bool clearClipboard = true;
    bool saveToWorkspace = false;
    bool hasExpiry = false;
    platform::Date expiryDate{};
    std::optional<std::string> errorMessage;
    bool isSaving = false;
    std::vector<ClipboardSecretImportSavedReference> savedReferences;
    std::vector<ClipboardSecretImportSaveFailure> failedSaves;
    std::optional<std::string> selectedWorkspaceRootPath;
    std::set<std::string> selectedEnvironmentTags;
    std::vector<std::string> customEnvironmentTags;
    bool isCreatingNewEnvironment = false;
    std::string newEnvironmentName;
    std::optional<std::string> selectedWorkspaceEnvFile;
    bool isWorkspaceEnvPatchEnabled = true;
    std::optional<ClipboardWorkspaceEnvPatchPlan> workspaceEnvPatchPlan;
    std::optional<std::string> workspaceEnvPatchMessage;
    bool isWorkspaceEnvBindingEnabled = true;
    std::optional<ClipboardWorkspaceEnvBindingPlan> workspaceEnvBindingPlan;
    std::optional<std::string> workspaceEnvBindingMessage;

    // Empty when the text did not parse.
    const std::vector<SecretTextImportCandidate>& candidates() const;
    const std::vector<ClipboardSecretImportWorkspaceContext>& workspaceContexts() const noexcept {
        return inputs_.workspaceContexts;
    }
    // "Clipboard is empty." or "Clipboard text is too large." when the text
    // did not parse.
    std::optional<std::string> parseMessage() const;
    bool hasResult() const { return !savedReferences.empty() || !failedSaves.empty(); }

    // Derived values.
    const ClipboardSecretImportWorkspaceContext* selectedWorkspaceContext() const;
    bool isWorkspaceDestination() const;
    std::vector<std::string> environmentTagsForSave() const;
    std::vector<std::string>
    defaultEnvironmentTags(const std::optional<std::string>& envFile,
                           const ClipboardSecretImportWorkspaceContext& context) const;
    std::optional<std::string> effectiveEnvFile() const;
    ClipboardImportFolderOptions folderOptions() const;
    std::optional<std::string> resolvedWorkspaceFolderPath() const;
    std::optional<std::string> defaultWorkspaceFolderPath() const;
    bool willCreateWorkspaceFolder() const;

    // Candidates.
    std::vector<SecretTextImportCandidate> selectedCandidates() const;
    bool isSingleSecureNote() const;
    SecretTextImportKind effectiveKind(std::size_t index) const;
    std::string displayName(std::size_t index) const;
    SecretTextImportCandidate effectiveCandidate(std::size_t index) const;
    std::vector<ClipboardSecretImportExistingItemIndex::Entry> matches(std::size_t index) const;
    ClipboardSecretImportSaveAction effectiveSaveAction(std::size_t index) const;
    void setCandidateSelected(std::size_t index, bool on);
    void setKindOverride(std::size_t index, SecretTextImportKind kind);
    void setSaveAction(std::size_t index, ClipboardSecretImportSaveAction action);
    // "2 of 3 selected".
    std::string selectionCountText() const;
    void selectAllCandidates();
    void clearCandidateSelection();

    // What runs when the panel is shown and when its switches change.
    void loadExistingItems();
    void refreshCandidateDefaults();
    void syncFolderWithDestination();
    void syncEnvironmentTagsWithEnvFile();
    void setSaveToWorkspace(bool on);
    void setWorkspaceEnvPatchEnabled(bool on);
    void setWorkspaceEnvBindingEnabled(bool on);
    void selectWorkspaceEnvFile(const std::string& path);
    void selectWorkspace(const std::string& rootPath);
    void selectFolder(std::optional<std::string> path);
    void beginNewFolder();
    // Return in the new-folder field: the cleaned path becomes the chosen
    // folder and the field closes; a path that cleans to nothing keeps it
    // open and changes nothing.
    bool commitNewFolder();

    // Environments.
    std::string environmentMenuTitle() const;
    MenuContent environmentMenuContent();
    void selectDefaultEnvironment();
    void toggleEnvironment(const std::string& name);
    void beginNewEnvironment();
    bool commitNewEnvironment(bool refresh);

    // Folder menu.
    std::string folderMenuTitle() const;
    MenuContent folderMenuContent();

    // Footer.
    bool canStore() const;
    void store();
    void copyAllReferences();
    void copyReferenceURI(const ClipboardSecretImportSavedReference& reference);
    void applyWorkspaceEnvPatch();
    void applyWorkspaceEnvBindings();
    void cancel();
    // "Stored 2 items in Quorvel" or "No items were stored".
    std::string resultTitle() const;

    std::uint64_t observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::uint64_t token) { observers_.remove(token); }

private:
    void changed() { observers_.notify(); }
    std::optional<std::string> providedName() const;
    std::optional<std::string> providedUser() const;
    void saveCandidate(const SecretTextImportCandidate& candidate, const std::optional<std::string>& folder,
                       ClipboardSecretImportSaveAction action, std::vector<std::string>& environments,
                       std::optional<std::string>& storedName);
    bool updateExisting(const SecretTextImportCandidate& candidate, const platform::Uuid& id,
                        const std::optional<std::string>& folder, std::vector<std::string>& environments);
    void prepareWorkspaceEnvPatch();
    void prepareWorkspaceEnvBindings();
    MenuContent folderMenuItems(const ClipboardImportFolderOptions& options,
                                const std::optional<std::string>& parent,
                                const std::optional<std::string>& selected);

    Inputs inputs_;
    ClipboardSecretImportVault& vault_;
    const platform::Clock& clock_;
    SecretTextImportOutcome parseResult_;
    shellkit::ObserverList<> observers_;
};

} // namespace quorvel
