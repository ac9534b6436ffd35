#pragma once

#include "KeysteadUI/VaultImport/Models/VaultImportConflict.hpp"
#include "KeysteadUI/VaultImport/Models/VaultImportViewModel.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The shell file a scrape starts from: the login shell's own.
struct VaultImportShellFile {
    std::string path;  // "~/.bashrc"
    std::string label; // "Bash configuration"

    // zsh gives ~/.zshrc, every other shell ~/.bashrc.
    static VaultImportShellFile forLoginShell(std::string_view shellPath);
};

// The import wizard's state beyond the session: the source step's fields,
// the save confirmation and every text the frame derives from the phase.
class VaultImportWizardModel {
public:
    using Phase = VaultImportViewModel::Phase;
    enum class PrimaryButton { none, preview, save };

    struct Step {
        std::string title;
        bool active = false;
    };

    VaultImportWizardModel(VaultImportMode mode, std::vector<VaultImportExistingItem> existingItems,
                           std::vector<std::string> folderPaths,
                           const std::optional<std::string>& initialFolder, std::filesystem::path helper,
                           VaultImportShellFile shellFile, platform::MainExecutor& mainExecutor);

    VaultImportViewModel& session() noexcept { return session_; }
    const VaultImportViewModel& session() const noexcept { return session_; }
    const VaultImportConflictMatcher& matcher() const noexcept { return matcher_; }
    VaultImportMode mode() const noexcept { return mode_; }
    const std::vector<std::string>& folderPaths() const noexcept { return folderPaths_; }

    const std::string& source() const noexcept { return source_; }
    const std::string& folder() const noexcept { return folder_; }
    bool recursive() const noexcept { return recursive_; }
    bool includesAllValues() const noexcept { return includesAllValues_; }
    bool confirmingSave() const noexcept { return confirmingSave_; }
    void setSource(std::string source);
    void setFolder(std::string folder);
    void setRecursive(bool on);
    void setIncludesAllValues(bool on);
    void useDefaultSource();
    // "Save N to Vault…": asks for confirmation.
    void requestSave();
    void cancelSave();
    // The confirmation's save button.
    void confirmSave();
    void startPreview();
    // The sheet closes, however it closes.
    void close();

    // Header and frame.
    std::string title() const;
    std::string subtitle() const;
    std::string headerSymbol() const;
    std::vector<Step> steps() const;
    bool isWorking() const;
    std::string progressText() const;
    std::string statusText() const;
    std::string dismissTitle() const;
    bool dismissEnabled() const;
    PrimaryButton primaryButton() const;
    std::string primaryTitle() const;
    bool primaryEnabled() const;
    std::size_t selectedOverwriteCount() const;
    std::string confirmationTitle() const;
    std::string confirmationActionTitle() const;
    std::string confirmationMessage() const;

    // Source step.
    std::string sourceLabel() const;
    std::string sourceSymbol() const;
    bool useDefaultEnabled() const;
    std::string sourceHint() const;
    bool showsScanToggles() const noexcept { return mode_ == VaultImportMode::scrape; }
    std::string originalsExplanation() const;
    std::optional<std::string> currentFolderPath() const;
    std::string folderAccessibilityValue() const;
    // Where the file chooser opens: the source when it is a folder, its
    // folder when it is a file, none when nothing is there.
    std::optional<std::filesystem::path> chooserStartDirectory(const std::filesystem::path& home) const;

    // Review.
    std::string itemCountText() const;
    std::string folderLabel() const;
    std::vector<std::string> environmentSuggestions() const;
    VaultImportRowPresentation row(const VaultImportPreviewItem& item) const;

    // Called after the phase became finished or failed.
    std::function<void()> onFinish;
    // Called after any change of the wizard's or the session's state.
    std::function<void()> onChange;

private:
    VaultImportMode mode_;
    VaultImportViewModel session_;
    VaultImportConflictMatcher matcher_;
    std::vector<std::string> folderPaths_;
    std::filesystem::path helper_;
    VaultImportShellFile shellFile_;
    std::string defaultSource_;
    std::string source_;
    std::string folder_;
    bool recursive_ = false;
    bool includesAllValues_ = false;
    bool confirmingSave_ = false;
    Phase lastPhase_ = Phase::setup;

    void changed();
};

// The review's count line: "1 item found", "2 items found".
std::string vaultImportItemCountText(std::size_t count);

// Where the status menu's "Store Clipboard in Quorvel..." is: the tray
// icon's menu, the main window's Developer Control Center menu where no tray
// shows, or nowhere (a run without the runtime services has neither).
enum class StoreClipboardPlace { trayIcon, mainWindowMenu, none };

// How a copied secret reaches the clipboard panel from `place`, as the
// middle of a sentence: "open Quorvel from the system tray", the main
// window's menu, or the vault's Add secrets chooser, which every run has.
std::string storeClipboardRoute(StoreClipboardPlace place);

// The "Add secrets" chooser's content: which routes it offers.
struct VaultAddSecretsContent {
    enum class Destination { files, clipboard, project, manual, ssh };

    struct Card {
        Destination destination;
        std::string symbol;
        std::string title;
        std::string subtitle;
        std::string detail;
        std::vector<std::string> steps;
        // The accessibility hint: subtitle, detail and steps.
        std::string hint() const;
    };

    std::vector<Card> cards;

    // The hot key's state and where the status menu is decide the
    // clipboard card's detail.
    static VaultAddSecretsContent make(bool supportsClipboardImport, bool supportsProjectSetup,
                                       bool clipboardShortcutRegistered, StoreClipboardPlace place);
};

} // namespace quorvel
