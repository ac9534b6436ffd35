/*
 * Holds the state behind the import wizard: the chosen source, folder and scan options and the
 * save confirmation, with the texts and button states derived from them. The phase lives in
 * session_, and titles, steps and the primary button are worked out from it on each call instead
 * of being stored. A run goes from startPreview through requestSave to confirmSave, which submits
 * the selection; session changes come back through the callback set in the constructor and are
 * passed on to onChange. The last part builds the cards that offer the ways to add secrets.
 */
#include "KeysteadUI/VaultImport/Models/VaultImportWizard.hpp"

#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"

#include "Platform/UTF8/UTF8.hpp"

#include <system_error>

namespace quorvel {

// Looks at the last path component, so "/usr/bin/zsh" and "zsh" both give ~/.zshrc. Another shell,
// or an empty path, gets the bash entry.
VaultImportShellFile VaultImportShellFile::forLoginShell(std::string_view shellPath) {
    const auto slash = shellPath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? shellPath : shellPath.substr(slash + 1);
    if (name == "zsh") {
        return {"~/.zshrc", "Zsh configuration"};
    }
    return {"~/.bashrc", "Bash configuration"};
}

// defaultSource_ reads the member shellFile_, since the parameter has been moved from by then, and
// source_ copies defaultSource_. Members are initialised in declaration order, so the class has to
// declare shellFile_ before defaultSource_, and that before source_.
VaultImportWizardModel::VaultImportWizardModel(VaultImportMode mode,
                                               std::vector<VaultImportExistingItem> existingItems,
                                               std::vector<std::string> folderPaths,
                                               const std::optional<std::string>& initialFolder,
                                               std::filesystem::path helper, VaultImportShellFile shellFile,
                                               platform::MainExecutor& mainExecutor)
    : mode_(mode), session_(mainExecutor), matcher_(std::move(existingItems)),
      folderPaths_(std::move(folderPaths)), helper_(std::move(helper)), shellFile_(std::move(shellFile)),
      defaultSource_(mode == VaultImportMode::ssh ? "~/.ssh" : shellFile_.path), source_(defaultSource_),
      folder_(initialFolder.value_or("")) {
    session_.onChange = [this](unsigned changes) {
        const Phase phase = session_.phase();
        // Comparing with lastPhase_ makes onFinish fire on entering finished or failed, not on
        // each phase notification: a second failed event leaves the phase equal and leads to
        // changed alone. lastPhase_ is updated before the callbacks, so one that triggers another
        // session change compares with the right phase.
        const bool ended = (changes & VaultImportViewModel::phaseChanged) && phase != lastPhase_ &&
                           (phase == Phase::finished || phase == Phase::failed);
        lastPhase_ = phase;
        // A helper that dies while the confirmation is open takes the session out of preview, and
        // the confirmation must close with it.
        if (phase != Phase::preview) {
            confirmingSave_ = false;
        }
        changed();
        if (ended && onFinish) {
            onFinish();
        }
    };
}

void VaultImportWizardModel::changed() {
    if (onChange) {
        onChange();
    }
}

void VaultImportWizardModel::setSource(std::string source) {
    source_ = std::move(source);
    changed();
}
void VaultImportWizardModel::setFolder(std::string folder) {
    folder_ = std::move(folder);
    changed();
}
void VaultImportWizardModel::setRecursive(bool on) {
    recursive_ = on;
    changed();
}
void VaultImportWizardModel::setIncludesAllValues(bool on) {
    includesAllValues_ = on;
    changed();
}
void VaultImportWizardModel::useDefaultSource() {
    setSource(defaultSource_);
}

// Does nothing outside preview or with no row selected, so the confirmation cannot open on an
// empty save.
void VaultImportWizardModel::requestSave() {
    if (primaryButton() == PrimaryButton::save && primaryEnabled()) {
        confirmingSave_ = true;
        changed();
    }
}
void VaultImportWizardModel::cancelSave() {
    confirmingSave_ = false;
    changed();
}
// The flag drops before submitSelection, whose phase change calls back into onChange with the
// confirmation already closed. submitSelection checks phase and selection again, so a confirmation
// that comes too late sends nothing.
void VaultImportWizardModel::confirmSave() {
    confirmingSave_ = false;
    session_.submitSelection();
    changed();
}

// Runs from setup and, as a retry, from failed. The source is trimmed for the session while
// source_ keeps the typed text; a leading ~ is not expanded here.
void VaultImportWizardModel::startPreview() {
    if (primaryButton() != PrimaryButton::preview || !primaryEnabled()) {
        return;
    }
    session_.start(mode_, platform::text::trimWhitespace(source_), folder_, recursive_, includesAllValues_,
                   helper_);
}

// stopSession leaves the phase as it is and sends no change, so closing in mid-scan does not call
// onFinish.
void VaultImportWizardModel::close() {
    session_.stopSession();
}

std::string VaultImportWizardModel::title() const {
    return mode_ == VaultImportMode::ssh ? "Adopt SSH Keys" : "Import files";
}
std::string VaultImportWizardModel::subtitle() const {
    return mode_ == VaultImportMode::ssh
               ? "Bring your existing keys into the vault."
               : "Save credentials from files to your vault. For project configuration "
                 "and agent setup, choose Set up a project from Add secrets.";
}
std::string VaultImportWizardModel::headerSymbol() const {
    return mode_ == VaultImportMode::ssh ? "key.horizontal" : "doc.text.magnifyingglass";
}

// failed counts as the Source step, because the way on from there is a new preview, which
// primaryButton offers.
std::vector<VaultImportWizardModel::Step> VaultImportWizardModel::steps() const {
    const Phase phase = session_.phase();
    return {{"1  Source", phase == Phase::setup || phase == Phase::scanning || phase == Phase::failed},
            {"2  Review", phase == Phase::preview},
            {"3  Save", phase == Phase::saving || phase == Phase::finished}};
}

bool VaultImportWizardModel::isWorking() const {
    return session_.phase() == Phase::scanning || session_.phase() == Phase::saving;
}

std::string VaultImportWizardModel::progressText() const {
    return session_.phase() == Phase::saving ? "Saving selected items…" : "Scanning source…";
}

std::string VaultImportWizardModel::statusText() const {
    switch (session_.phase()) {
    case Phase::setup:
    case Phase::scanning:
        return "Nothing is saved during preview";
    case Phase::preview:
        return "Review before applying changes";
    case Phase::saving:
        return "Applying your reviewed changes";
    case Phase::finished:
        return "Selected items processed";
    case Phase::failed:
        return "Review the result before retrying";
    }
    return {};
}

std::string VaultImportWizardModel::dismissTitle() const {
    return session_.phase() == Phase::finished ? "Done" : "Cancel";
}
// Saving cannot be dismissed: stopping the helper then could leave part of the rows in the vault.
bool VaultImportWizardModel::dismissEnabled() const {
    return session_.phase() != Phase::saving;
}

// No action in scanning and saving keeps this button from starting a second one while the helper
// works. finished has none either and leaves just the dismiss button, then titled Done.
VaultImportWizardModel::PrimaryButton VaultImportWizardModel::primaryButton() const {
    switch (session_.phase()) {
    case Phase::preview:
        return PrimaryButton::save;
    case Phase::setup:
    case Phase::failed:
        return PrimaryButton::preview;
    default:
        return PrimaryButton::none;
    }
}

std::string VaultImportWizardModel::primaryTitle() const {
    switch (primaryButton()) {
    case PrimaryButton::save:
        return "Save " + std::to_string(session_.selectedIDs().size()) + " to Vault…";
    case PrimaryButton::preview:
        return "Preview";
    case PrimaryButton::none:
        break;
    }
    return {};
}

// The blank test matches the trimming in startPreview: a source of spaces would otherwise be
// passed on as an empty path.
bool VaultImportWizardModel::primaryEnabled() const {
    switch (primaryButton()) {
    case PrimaryButton::save:
        return !session_.selectedIDs().empty();
    case PrimaryButton::preview:
        return !platform::text::isBlank(source_);
    case PrimaryButton::none:
        break;
    }
    return false;
}

// Applies the same selection filter as submitSelection, so the number in the confirmation agrees
// with the targets sent.
std::size_t VaultImportWizardModel::selectedOverwriteCount() const {
    std::size_t count = 0;
    for (const auto& [id, target] : session_.overwriteItemIDs()) {
        count += session_.selectedIDs().contains(id) ? 1 : 0;
    }
    return count;
}

std::string VaultImportWizardModel::confirmationTitle() const {
    return session_.replaceOriginals() ? "Save selected items and replace originals?"
                                       : "Save selected items to the vault?";
}
std::string VaultImportWizardModel::confirmationActionTitle() const {
    return session_.replaceOriginals() ? "Save and Replace Originals" : "Save to Vault";
}

// The replaceOriginals test comes before the mode test, because with it off one text serves both
// modes: original files stay as they are. An overwrite count of zero leaves the prefix out, so the
// overwrite warning appears just when a selected row has a target.
std::string VaultImportWizardModel::confirmationMessage() const {
    std::string prefix;
    if (const std::size_t count = selectedOverwriteCount(); count >= 1) {
        prefix = "Overwrite the saved values of " + std::to_string(count) +
                 " selected existing items with the values from these files. ";
    }
    if (!session_.replaceOriginals()) {
        return prefix + "Selected items will be saved to the vault. Original files, SSH config, and shell "
                        "integration will remain unchanged.";
    }
    if (mode_ == VaultImportMode::ssh) {
        return prefix +
               "Selected private keys will be stored and verified in the vault, then replaced on disk with "
               "Quorvel stubs. SSH config and shell integration may change.";
    }
    return prefix +
           "Selected secrets will be saved. Supported environment and shell files will be backed up in the "
           "vault and rewritten to use Quorvel references. Matching CLI-enabled passwords and API keys may "
           "be reused; conflicts without an overwrite choice are skipped.";
}

// Compares the raw text, so the default file written with its full path instead of ~ is labelled
// Selected source.
std::string VaultImportWizardModel::sourceLabel() const {
    if (source_ != defaultSource_) {
        return "Selected source";
    }
    return mode_ == VaultImportMode::ssh ? "SSH key directory" : shellFile_.label;
}
std::string VaultImportWizardModel::sourceSymbol() const {
    return mode_ == VaultImportMode::ssh ? "folder" : "terminal";
}
bool VaultImportWizardModel::useDefaultEnabled() const {
    return source_ != defaultSource_;
}
std::string VaultImportWizardModel::sourceHint() const {
    return mode_ == VaultImportMode::ssh
               ? "Scan ~/.ssh, or choose a private key or another directory."
               : "Start with " + shellFile_.path + ", or choose an .env, shell, JSON, or certificate file.";
}
std::string VaultImportWizardModel::originalsExplanation() const {
    return mode_ == VaultImportMode::ssh
               ? "When enabled, verified private keys become Quorvel stubs. SSH config and shell "
                 "integration may be updated."
               : "When enabled, supported shell and environment assignments are backed up "
                 "and replaced with Quorvel lookups. Other file formats and skipped items "
                 "stay unchanged.";
}
std::optional<std::string> VaultImportWizardModel::currentFolderPath() const {
    return normalizedFolderPath(std::string_view(folder_));
}
std::string VaultImportWizardModel::folderAccessibilityValue() const {
    return currentFolderPath().value_or("Vault root");
}

// Finds the directory a file chooser opens in: a directory source is used itself, a file gives its
// parent, and a path that is missing or cannot be examined gives no value. The error_code overload
// of status keeps a failed lookup from throwing.
std::optional<std::filesystem::path>
VaultImportWizardModel::chooserStartDirectory(const std::filesystem::path& home) const {
    std::filesystem::path path(source_);
    if (source_ == "~" || source_.starts_with("~/")) {
        // For "~/.ssh" this skips two characters and joins ".ssh" to home. Skipping one would
        // leave "/.ssh", an absolute path that replaces home in the join. For "~" alone min gives
        // 1 and an empty rest, where substr(2) on one character would throw.
        path = home / source_.substr(std::min<std::size_t>(source_.size(), 2));
    }
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return std::nullopt;
    }
    return std::filesystem::is_directory(status) ? path : path.parent_path();
}

std::string vaultImportItemCountText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " item found" : " items found");
}

std::string VaultImportWizardModel::itemCountText() const {
    return vaultImportItemCountText(session_.items().size());
}
std::string VaultImportWizardModel::folderLabel() const {
    return folder_.empty() ? "Vault root" : folder_;
}

// Collects names from the vault's items, then the file choices, then the row overrides. Repeats
// are kept, so a name used by three items appears three times.
std::vector<std::string> VaultImportWizardModel::environmentSuggestions() const {
    std::vector<std::string> out;
    for (const auto& item : matcher_.items()) {
        out.insert(out.end(), item.environments.begin(), item.environments.end());
    }
    for (const auto& [source, names] : session_.fileEnvironments()) {
        out.insert(out.end(), names.begin(), names.end());
    }
    for (const auto& [id, names] : session_.environmentOverrides()) {
        out.insert(out.end(), names.begin(), names.end());
    }
    return out;
}

VaultImportRowPresentation VaultImportWizardModel::row(const VaultImportPreviewItem& item) const {
    return presentImportRow(item, session_, matcher_, mode_, folder_);
}

// Joins subtitle, detail and steps with single spaces into one text; a card without steps ends at
// its detail.
std::string VaultAddSecretsContent::Card::hint() const {
    std::string out = subtitle + " " + detail;
    for (const auto& step : steps) {
        out += " " + step;
    }
    return out;
}

namespace {

// Picks the wording from two facts: whether the shortcut is registered and which other entry point
// exists. With neither, the card itself is the remaining way in, and the text says to copy first.
std::string storeClipboardDetail(bool shortcutRegistered, StoreClipboardPlace place) {
    if (place == StoreClipboardPlace::none) {
        return shortcutRegistered ? "Works from any app: press Super+Shift+I."
                                  : "Choose this card after you copy secrets.";
    }
    const std::string where = place == StoreClipboardPlace::trayIcon
                                  ? "the tray icon."
                                  : "the main window's Developer Control Center menu.";
    return shortcutRegistered
               ? "Works from any app: press Super+Shift+I, or use Store Clipboard in Quorvel from " + where
               : "You can also use Store Clipboard in Quorvel from " + where;
}

} // namespace

// The return after the switch serves none, where the Vault's own Add secrets route is the one left
// to name.
std::string storeClipboardRoute(StoreClipboardPlace place) {
    switch (place) {
    case StoreClipboardPlace::trayIcon:
        return "open Quorvel from the system tray";
    case StoreClipboardPlace::mainWindowMenu:
        return "choose Store Clipboard in Quorvel from the main window's Developer Control Center menu";
    case StoreClipboardPlace::none:
        break;
    }
    return "choose Add secrets \u203A Paste from clipboard in the Vault";
}

// Cards come in a fixed order: files in every case, then clipboard and project when supported. The
// shortcut flag and the place affect just the clipboard card. The braces fill a card's fields by
// position, so reordering its string members would swap texts without a compile error.
VaultAddSecretsContent VaultAddSecretsContent::make(bool supportsClipboardImport, bool supportsProjectSetup,
                                                    bool clipboardShortcutRegistered,
                                                    StoreClipboardPlace place) {
    VaultAddSecretsContent content;
    content.cards.push_back(
        {Destination::files,
         "doc.text.magnifyingglass",
         "Import files",
         "Find credentials in .env, shell, JSON, or certificate files and save them to your vault.",
         "Choose this for individual files or shared credentials. You can also replace their "
         "values with Quorvel references.",
         {}});
    if (supportsClipboardImport) {
        content.cards.push_back(
            {Destination::clipboard,
             "doc.on.clipboard",
             "Paste from clipboard",
             "Copy secrets from anywhere, and Quorvel turns them into vault items for you to review.",
             storeClipboardDetail(clipboardShortcutRegistered, place),
             {"KEY=value lines or name: value pairs become one item per line, named after the key.",
              "A JSON object becomes one secure note. Anything else, including mixed text, becomes a single "
              "secret "
              "that you name.",
              "Review the items, pick a folder or workspace, and save. Quorvel can clear the clipboard "
              "afterward."}});
    }
    if (supportsProjectSetup) {
        content.cards.push_back(
            {Destination::project,
             "folder.badge.gearshape",
             "Set up a project",
             "Import a project's secrets and configure it to run with Quorvel.",
             "Choose this for a repo or application. Includes env-file import, environment "
             "choices, and optional agent setup. No separate file import needed.",
             {}});
    }
    return content;
}

} // namespace quorvel
