#include "KeysteadUI/Settings/Models/SettingsWindowModel.hpp"

#include "KeysteadUI/FirstRunSetup/Models/ShellIntegrationBlock.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadCore/Passwords/PasswordGenerator.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <exception>

namespace quorvel {

namespace {

// Files the Data tab reads: no larger than the export formats allow.
constexpr std::size_t maximumImportBytes = 512 * 1024 * 1024;

// Inside a catch block: what the window shows for the failure being
// handled (see the kit's failure text).
std::string shownFailure(std::string_view untyped, std::string_view action) {
    return failureTextForPerson(std::current_exception(), untyped, action);
}

constexpr std::string_view importUntyped = "The file could not be imported. Check that it can be read and is "
                                           "a file Quorvel exports, then try again.";
constexpr std::string_view cliUntyped =
    "The command-line tool could not be set up. Check that the folder can be written, then try again.";
constexpr std::string_view exportUntyped =
    "The export could not be finished. Check that the folder can be written, then try again.";
constexpr std::string_view deleteUntyped =
    "The data could not be deleted. Try again, and restart Quorvel if it keeps failing.";
constexpr std::string_view autofillUntyped =
    "Browser autofill could not be set up. Check that the browser's folder can be written, then try again.";

// The kind's items in lower case ("secure notes"), as the overwrite prompt
// and the export file's name say them.
std::string lowercasePlural(VaultItemType type) {
    return platform::text::lowercased(vaultItemKind(type).recordName) + "s";
}

std::string kindWord(const std::optional<SettingsVaultKind>& kind) {
    if (!kind || !*kind) {
        return "vault items";
    }
    return lowercasePlural(**kind);
}

std::string_view passwordClassKey(PasswordCharacterClass characterClass) {
    switch (characterClass) {
    case PasswordCharacterClass::uppercase:
        return SettingsKeys::passwordIncludeUppercase;
    case PasswordCharacterClass::lowercase:
        return SettingsKeys::passwordIncludeLowercase;
    case PasswordCharacterClass::numbers:
        return SettingsKeys::passwordIncludeNumbers;
    case PasswordCharacterClass::symbols:
        break;
    }
    return SettingsKeys::passwordIncludeSymbols;
}

constexpr std::string_view overwrittenSuffix = " Existing duplicate IDs were overwritten.";
constexpr std::string_view keptSuffix = " Existing duplicate IDs were kept.";

} // namespace

std::string_view settingsTabTitle(SettingsTab tab) noexcept {
    switch (tab) {
    case SettingsTab::general:
        return "General";
    case SettingsTab::security:
        return "Security";
    case SettingsTab::data:
        return "Data";
    case SettingsTab::updates:
        break;
    }
    return "Updates";
}

std::string_view settingsTabSymbol(SettingsTab tab) noexcept {
    switch (tab) {
    case SettingsTab::general:
        return "gearshape";
    case SettingsTab::security:
        return "lock.shield";
    case SettingsTab::data:
        return "cylinder.split.1x2";
    case SettingsTab::updates:
        break;
    }
    return "arrow.down.circle";
}

bool CLIToolStatus::isOutOfDate() const {
    if (!isInstalled) {
        return false;
    }
    const bool otherTarget = installedTarget && bundledHelperPath && *installedTarget != *bundledHelperPath;
    const bool otherVersion = installedVersion && bundledVersion && *installedVersion != *bundledVersion;
    return otherTarget || otherVersion;
}

SettingsWindowModel::SettingsWindowModel(SettingsStore& store, SettingsServices services,
                                         std::optional<std::filesystem::path> initialImport,
                                         platform::crypto::RandomSource& random)
    : store_(store), services_(std::move(services)), initialImport_(std::move(initialImport)),
      random_(random) {
    if (services_.browserAutofillStatus) {
        browserAutofill_ = services_.browserAutofillStatus();
    }
}

std::uint64_t SettingsWindowModel::observe(std::function<void()> observer) {
    observers_.emplace(nextObserver_, std::move(observer));
    return nextObserver_++;
}

void SettingsWindowModel::removeObserver(std::uint64_t token) {
    observers_.erase(token);
}

void SettingsWindowModel::changed() {
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        if (observers_.count(token) != 0) {
            observer();
        }
    }
}

void SettingsWindowModel::windowShown() {
    if (services_.computeCLIStatus) {
        cliStatus_ = services_.computeCLIStatus();
    }
    ensureShellIntegrationIfNeeded(cliAccessEnabled());
    if (!handledInitialImport_ && initialImport_) {
        handledInitialImport_ = true;
        processing_ = true;
        if (auto data = services_.data != nullptr ? readImportFile(*initialImport_) : std::nullopt) {
            if (services_.data->isEncryptedExport(data->span())) {
                // The password first; the confirmation once the count is known.
                processVaultImportData(std::move(*data));
                decryptingOpenedImport_ = true;
            } else {
                askToImportOpened(std::move(*data));
            }
        }
        processing_ = false;
    }
    changed();
}

void SettingsWindowModel::askToImportOpened(platform::SecretBytes data) {
    // A file handed to the app may come from any program of the user:
    // nothing of it is stored before the person has seen its path and how
    // much it holds, duplicates or not, encrypted or not.
    try {
        const auto preview = services_.data->previewVaultImport(data.span());
        pendingOpenedImport_ = std::move(data);
        show(PromptKind::confirmOpenedImport, "Import",
             "Import " + std::to_string(preview.totalItems) + " items from " + initialImport_->string() +
                 "?");
    } catch (const std::exception&) {
        importFailure(shownFailure(importUntyped, "An import"));
    }
}

void SettingsWindowModel::refreshSecurityStatus() {
    if (services_.computeCLIStatus) {
        cliStatus_ = services_.computeCLIStatus();
    }
    if (services_.browserAutofillStatus) {
        browserAutofill_ = services_.browserAutofillStatus();
    }
    refreshSSHAgentState();
    changed();
}

void SettingsWindowModel::selectTab(SettingsTab tab) {
    selectedTab_ = tab;
    changed();
}

AppInterfaceTextSize::Size SettingsWindowModel::textSize() const {
    return AppInterfaceTextSize::current(store_.defaults());
}

void SettingsWindowModel::setTextSize(AppInterfaceTextSize::Size size) {
    (void)store_.set(SettingsKeys::appInterfaceTextSize, std::string(AppInterfaceTextSize::rawValue(size)));
    changed();
}

std::int64_t SettingsWindowModel::passwordLength() const {
    const auto stored = store_.number(SettingsKeys::passwordLength);
    const auto length = stored ? static_cast<std::int64_t>(*stored) : SettingsDefaults::passwordLength;
    return std::clamp(length, SettingsDefaults::minimumPasswordLength,
                      SettingsDefaults::maximumPasswordLength);
}

void SettingsWindowModel::setPasswordLength(std::int64_t length) {
    const auto bounded =
        std::clamp(length, SettingsDefaults::minimumPasswordLength, SettingsDefaults::maximumPasswordLength);
    (void)store_.set(SettingsKeys::passwordLength, bounded);
    changed();
}

bool SettingsWindowModel::includes(PasswordCharacterClass characterClass) const {
    return store_.boolean(passwordClassKey(characterClass), SettingsDefaults::passwordIncludesEachClass);
}

void SettingsWindowModel::setIncludes(PasswordCharacterClass characterClass, bool on) {
    (void)store_.set(passwordClassKey(characterClass), on);
    changed();
}

void SettingsWindowModel::generatePasswordPreview() {
    previewPassword_ = PasswordGenerator(random_).generate(
        passwordLength(), includes(PasswordCharacterClass::uppercase),
        includes(PasswordCharacterClass::lowercase), includes(PasswordCharacterClass::numbers),
        includes(PasswordCharacterClass::symbols));
    changed();
}

std::string SettingsWindowModel::appVersionText() const {
    return services_.shortVersion.value_or("1.0") + " (" + services_.buildVersion.value_or("1") + ")";
}

void SettingsWindowModel::openSetupRepair() {
    if (services_.onSetupRepair) {
        services_.onSetupRepair();
    }
}

std::optional<double> SettingsWindowModel::autoLockTimeout() const {
    // The lock reads a missing value as 0, and so does its picker.
    return store_.contains(SettingsKeys::appAutoLockTimeout)
               ? store_.number(SettingsKeys::appAutoLockTimeout)
               : std::optional(SettingsDefaults::appAutoLockTimeout);
}

void SettingsWindowModel::setAutoLockTimeout(double seconds) {
    (void)store_.set(SettingsKeys::appAutoLockTimeout, seconds);
    changed();
}

bool SettingsWindowModel::cliAccessEnabled() const {
    if (!store_.contains(SettingsKeys::cliAccessEnabled)) {
        return SettingsDefaults::cliAccessEnabled;
    }
    return store_.boolean(SettingsKeys::cliAccessEnabled).value_or(false);
}

void SettingsWindowModel::setCLIAccessEnabled(bool on) {
    const bool before = cliAccessEnabled();
    (void)store_.set(SettingsKeys::cliAccessEnabled, on);
    if (before != on) {
        ensureShellIntegrationIfNeeded(on);
    }
    changed();
}

bool SettingsWindowModel::mcpAccessEnabled() const {
    return MCPAccessSettings::isEnabled(store_.defaults());
}

void SettingsWindowModel::setMCPAccessEnabled(bool on) {
    const bool before = mcpAccessEnabled();
    (void)store_.set(SettingsKeys::mcpAccessEnabled, on);
    if (on && !before) {
        reviewCoverage();
    }
    changed();
}

void SettingsWindowModel::reviewCoverage() {
    if (services_.notifications != nullptr) {
        services_.notifications->post(std::string(MCPAccessSettings::coverageNotificationName));
    }
}

std::optional<double> SettingsWindowModel::cliSessionTTL() const {
    return store_.contains(SettingsKeys::cliSessionTTL) ? store_.number(SettingsKeys::cliSessionTTL)
                                                        : std::optional(SettingsDefaults::cliSessionTTL);
}

void SettingsWindowModel::setCLISessionTTL(double seconds) {
    (void)store_.set(SettingsKeys::cliSessionTTL, seconds);
    changed();
}

std::optional<double> SettingsWindowModel::sshSessionTTL() const {
    return store_.contains(SettingsKeys::sshSessionTTL) ? store_.number(SettingsKeys::sshSessionTTL)
                                                        : std::optional(SettingsDefaults::sshSessionTTL);
}

void SettingsWindowModel::setSSHSessionTTL(double seconds) {
    const auto before = sshSessionTTL();
    (void)store_.set(SettingsKeys::sshSessionTTL, seconds);
    if (before != seconds && services_.distributedNotifications != nullptr) {
        services_.distributedNotifications->post(std::string(sshJITSettingsChangedNotificationName),
                                                 std::string(sshJITSettingsChangedObject));
    }
    changed();
}

std::optional<double> SettingsWindowModel::mcpAdmissionTTL() const {
    return store_.contains(SettingsKeys::mcpAdmissionTTL) ? store_.number(SettingsKeys::mcpAdmissionTTL)
                                                          : std::optional(SettingsDefaults::mcpAdmissionTTL);
}

void SettingsWindowModel::setMCPAdmissionTTL(double seconds) {
    (void)store_.set(SettingsKeys::mcpAdmissionTTL, seconds);
    changed();
}

std::vector<DurationChoice> SettingsWindowModel::sshApprovalChoices() const {
    return SettingsChoices::sshApprovalDurationChoices(sshSessionTTL());
}

std::vector<DurationChoice> SettingsWindowModel::mcpAdmissionChoices() const {
    return SettingsChoices::mcpAdmissionDurationChoices(store_.number(SettingsKeys::mcpAdmissionMaximumTTL));
}

bool SettingsWindowModel::showDeveloperControlCenter() const {
    return DeveloperControlCenterVisibility::isVisible(store_);
}

void SettingsWindowModel::setShowDeveloperControlCenter(bool on) {
    (void)store_.set(SettingsKeys::showDeveloperControlCenter, on);
    changed();
}

std::string SettingsWindowModel::clipboardShortcutHint() const {
    const std::string shortcut(ClipboardImportShortcut::displayText);
    if (services_.clipboardShortcut != nullptr && services_.clipboardShortcut->isRegistered()) {
        return "Press " + shortcut + " in any app to store the clipboard in Quorvel.";
    }
    const bool tray = !services_.statusAreaAvailable || services_.statusAreaAvailable();
    return "The " + shortcut +
           " clipboard shortcut is unavailable, usually because another app uses it. Use Store Clipboard in "
           "Quorvel from " +
           (tray ? "the tray icon" : "the main window's Developer Control Center menu") +
           ", or Add secrets in Vault.";
}

namespace {

std::string sshAgentByHand(const SSHAgentSocketHandler& agent) {
    return agent.startByHand.empty() ? std::string("as the README's Running section says")
                                     : "with `" + agent.startByHand + "`";
}

} // namespace

std::string SettingsWindowModel::sshAgentSwitchDescription() const {
    if (!services_.sshAgent || services_.sshAgent->serviceManagerAnswers) {
        return "Installs a systemd user service so `git`/`ssh` reach Quorvel's keys with the app closed.";
    }
    return "No user service manager answers here, so no service starts the agent: start it by hand in a "
           "shell of its own " +
           sshAgentByHand(*services_.sshAgent) + "; `git`/`ssh` reach Quorvel's keys while it runs.";
}

std::string SettingsWindowModel::sshRepairDescription() const {
    if (!services_.sshAgent || services_.sshAgent->serviceManagerAnswers) {
        return "Reinstalls the systemd user service that provides the SSH agent socket. Use this if "
               "`git push` or `ssh` fails with \u201cPermission denied (publickey)\u201d after a Quorvel "
               "update or reinstall.";
    }
    return "No service to reinstall here. If `git push` or `ssh` fails with \u201cPermission denied "
           "(publickey)\u201d, check that the agent started by hand, as above, still runs.";
}

std::string SettingsWindowModel::sshRepairFailureText() const {
    if (!services_.sshAgent || services_.sshAgent->serviceManagerAnswers) {
        return "Repair failed. Check `journalctl --user -u Quorvel.SSHAgent` for errors.";
    }
    return "Repair failed: no user service manager answers here. Start the agent by hand, as above.";
}

std::optional<std::string> SettingsWindowModel::statusAreaHint() const {
    if (!services_.statusAreaAvailable || services_.statusAreaAvailable()) {
        return std::nullopt;
    }
    return "No system tray was found on this desktop: the Developer Control Center is in the main window.";
}

void SettingsWindowModel::setBrowserAutofill(bool enabled) {
    if (updatingBrowserAutofill_ || !services_.setBrowserAutofill) {
        return;
    }
    updatingBrowserAutofill_ = true;
    browserAutofillError_.reset();
    changed();
    try {
        browserAutofill_ = services_.setBrowserAutofill(enabled);
    } catch (const std::exception&) {
        if (services_.browserAutofillStatus) {
            browserAutofill_ = services_.browserAutofillStatus();
        }
        browserAutofillError_ = shownFailure(autofillUntyped, "Setting up browser autofill");
    }
    updatingBrowserAutofill_ = false;
    changed();
}

std::string SettingsWindowModel::cliInstallDescription() const {
    // The tool is only ever linked into the user's own folder.
    return "Installs the `quorvel` command to ~/.local/bin for this user.";
}

std::string SettingsWindowModel::shellIntegrationNotice() const {
    if (services_.isSandboxed) {
        return "Sandbox mode cannot edit your shell startup files. Run `eval \"$(quorvel init zsh)\"` "
               "manually.";
    }
    std::string notice = "Shell integration and tab completion were configured automatically. Open a new "
                         "terminal to use them.";
    if (const auto note = shell_integration::unservedLoginShellNote(services_.loginShell)) {
        notice += " " + *note;
    }
    return notice;
}

void SettingsWindowModel::runCLIOperation(CLIOperation operation) {
    if (installingCLI_) {
        return;
    }
    installingCLI_ = true;
    changed();
    try {
        if (operation == CLIOperation::uninstall) {
            if (services_.uninstallCLI) {
                services_.uninstallCLI();
            }
        } else if (services_.installCLI) {
            services_.installCLI();
        }
    } catch (const std::exception&) {
        installingCLI_ = false;
        show(PromptKind::cliError, "CLI Error", shownFailure(cliUntyped, "Installing the command-line tool"));
        changed();
        return;
    }
    installingCLI_ = false;
    if (services_.computeCLIStatus) {
        cliStatus_ = services_.computeCLIStatus();
    }
    switch (operation) {
    case CLIOperation::install:
        report("CLI Installed",
               "The `quorvel` command is now available. Open a new terminal and run `quorvel --help`.\n\n" +
                   shellIntegrationNotice());
        break;
    case CLIOperation::update:
        report("CLI Updated", "The `quorvel` command has been updated to the latest bundled version.\n\n" +
                                  shellIntegrationNotice());
        break;
    case CLIOperation::uninstall:
        report("CLI Uninstalled",
               "The `quorvel` command has been removed from managed paths and shell startup "
               "files.\n\nOpen a new terminal session to clear any currently loaded shell "
               "function.");
        break;
    }
    changed();
}

void SettingsWindowModel::ensureShellIntegrationIfNeeded(bool enabled) {
    if (!enabled || !services_.computeCLIStatus) {
        return;
    }
    if (!services_.computeCLIStatus().isInstalled || !services_.ensureShellIntegration) {
        return;
    }
    try {
        services_.ensureShellIntegration();
    } catch (const std::exception&) {
        show(PromptKind::cliError, "CLI Error",
             "Shell completion setup failed: " + shownFailure(cliUntyped, "Setting up shell completion"));
    }
}

void SettingsWindowModel::refreshSSHAgentState() {
    const auto& agent = services_.sshAgent;
    sshSocketAlive_ = agent && agent->socketExists ? agent->socketExists() : false;
    // An agent that serves the socket is on, whatever the setting says (one
    // started by hand serves with it off), as the first-run guide says too.
    sshAgentEnabled_ = (agent && agent->isEnabled && agent->isEnabled()) || sshSocketAlive_;
    sshKeyCount_ = services_.data != nullptr ? services_.data->sshKeyCount() : 0;
}

void SettingsWindowModel::setSSHAgentEnabled(bool on) {
    if (!services_.sshAgent || !services_.sshAgent->setEnabled || togglingSSHAgent_) {
        return;
    }
    togglingSSHAgent_ = true;
    sshRepairResult_.reset();
    changed();
    std::weak_ptr<bool> alive = alive_;
    services_.sshAgent->setEnabled(on, [this, alive](bool socketExists) {
        if (!alive.lock()) {
            return;
        }
        togglingSSHAgent_ = false;
        sshSocketAlive_ = socketExists;
        sshAgentEnabled_ =
            (services_.sshAgent->isEnabled && services_.sshAgent->isEnabled()) || sshSocketAlive_;
        changed();
    });
}

void SettingsWindowModel::repairSSHSocket() {
    if (!services_.sshAgent || !services_.sshAgent->repair || repairingSSHSocket_) {
        return;
    }
    repairingSSHSocket_ = true;
    sshRepairResult_.reset();
    changed();
    std::weak_ptr<bool> alive = alive_;
    services_.sshAgent->repair([this, alive](bool repaired) {
        if (!alive.lock()) {
            return;
        }
        repairingSSHSocket_ = false;
        sshRepairResult_ = repaired ? SSHRepairResult::success : SSHRepairResult::failure;
        sshSocketAlive_ = services_.sshAgent->socketExists ? services_.sshAgent->socketExists() : false;
        changed();
    });
}

void SettingsWindowModel::show(PromptKind kind, std::string title, std::string message) {
    prompt_ = Prompt{kind, std::move(title), std::move(message)};
}

void SettingsWindowModel::report(std::string title, std::string message) {
    show(PromptKind::result, std::move(title), std::move(message));
}

void SettingsWindowModel::importFailure(const std::string& description) {
    report("Import Failed", description);
}

void SettingsWindowModel::dismissPrompt() {
    prompt_.reset();
    changed();
}

std::optional<platform::SecretBytes> SettingsWindowModel::readImportFile(const std::filesystem::path& file) {
    std::error_code error;
    // Named by the person or by another program of the user: read with
    // the user's own rights, never the boundary's.
    auto data = platform::OutsideFiles::read(file, maximumImportBytes, error);
    if (!data) {
        importFailure("The file " + file.filename().string() + " could not be read: " + error.message() +
                      ".");
        return std::nullopt;
    }
    return data;
}

void SettingsWindowModel::importFile(ImportPickerType type, const std::filesystem::path& file) {
    if (processing_ || services_.data == nullptr) {
        return;
    }
    processing_ = true;
    if (type == ImportPickerType::accounts) {
        importAccountsData(file);
    } else if (auto data = readImportFile(file)) {
        try {
            processVaultImportData(std::move(*data));
        } catch (const std::exception&) {
            importFailure(shownFailure(importUntyped, "An import"));
        }
    }
    processing_ = false;
    changed();
}

void SettingsWindowModel::importAccountsData(const std::filesystem::path& file) {
    auto data = readImportFile(file);
    if (!data) {
        return;
    }
    if (services_.data->isEncryptedExport(data->span())) {
        pendingEncrypted_ = std::move(*data);
        pendingEncryptedType_ = ImportPickerType::accounts;
        show(PromptKind::decryption, "Encrypted Quorvel File",
             "This file is encrypted. Enter the password used when it was exported (a backup password or a "
             "workspace bundle password).");
        return;
    }
    try {
        const auto preview = services_.data->previewAccountImport(data->span());
        if (preview.duplicateCount < 1) {
            const auto count = services_.data->importAccounts(data->span(), false);
            report("Import Successful", accountImportSummary(count, preview.totalItems));
            return;
        }
        // The file is read again when the person decides.
        pendingAccountFile_ = file;
        pendingAccountDuplicates_ = preview.duplicateCount;
        pendingAccountTotal_ = preview.totalItems;
        show(PromptKind::accountOverwrite, "Overwrite Existing Accounts?",
             std::to_string(preview.duplicateCount) + " of " + std::to_string(preview.totalItems) +
                 " accounts already exist with the same ID. Do you want to overwrite existing accounts?");
    } catch (const std::exception&) {
        importFailure(shownFailure(importUntyped, "An import"));
    }
}

void SettingsWindowModel::processVaultImportData(platform::SecretBytes data) {
    if (services_.data->isEncryptedExport(data.span())) {
        pendingEncrypted_ = std::move(data);
        pendingEncryptedType_ = ImportPickerType::vault;
        show(PromptKind::decryption, "Encrypted Quorvel File",
             "This file is encrypted. Enter the password used when it was exported (a backup password or a "
             "workspace bundle password).");
        return;
    }
    const auto kind = services_.data->detectVaultPayloadKind(data.span());
    const auto preview = services_.data->previewVaultImport(data.span());
    if (preview.duplicateCount < 1) {
        const auto count = services_.data->importVault(data.span(), false);
        report("Import Successful", vaultImportSummary(kind, count));
        return;
    }
    pendingVaultDuplicates_ = preview.duplicateCount;
    pendingVaultTotal_ = preview.totalItems;
    pendingVaultKind_ = kind;
    pendingVaultData_ = std::move(data);
    show(PromptKind::vaultOverwrite, "Overwrite Existing Items?",
         std::to_string(preview.duplicateCount) + " of " + std::to_string(preview.totalItems) + " " +
             kindWord(kind) + " already exist with the same ID. Do you want to overwrite existing items?");
}

void SettingsWindowModel::importVaultData(platform::SecretBytes data) {
    try {
        processVaultImportData(std::move(data));
    } catch (const std::exception&) {
        importFailure(shownFailure(importUntyped, "An import"));
    }
}

void SettingsWindowModel::clearPendingAccountImport() {
    pendingAccountFile_.reset();
    pendingAccountDuplicates_ = 0;
    pendingAccountTotal_ = 0;
    if (prompt_ && prompt_->kind == PromptKind::accountOverwrite) {
        prompt_.reset();
    }
    changed();
}

void SettingsWindowModel::resolveAccountOverwrite(bool overwrite) {
    const auto file = pendingAccountFile_;
    const auto total = pendingAccountTotal_;
    clearPendingAccountImport();
    if (!file || services_.data == nullptr) {
        return;
    }
    processing_ = true;
    if (auto data = readImportFile(*file)) {
        try {
            const auto count = services_.data->importAccounts(data->span(), overwrite);
            report("Import Successful", accountImportSummary(count, total) +
                                            std::string(overwrite ? overwrittenSuffix : keptSuffix));
        } catch (const std::exception&) {
            importFailure(shownFailure(importUntyped, "An import"));
        }
    }
    processing_ = false;
    changed();
}

void SettingsWindowModel::clearPendingVaultImport() {
    pendingVaultData_.reset();
    pendingVaultKind_.reset();
    pendingVaultDuplicates_ = 0;
    pendingVaultTotal_ = 0;
    if (prompt_ && prompt_->kind == PromptKind::vaultOverwrite) {
        prompt_.reset();
    }
    changed();
}

void SettingsWindowModel::resolveVaultOverwrite(bool overwrite) {
    auto data = std::move(pendingVaultData_);
    const auto kind = pendingVaultKind_;
    clearPendingVaultImport();
    if (!data || services_.data == nullptr) {
        return;
    }
    processing_ = true;
    try {
        const auto count = services_.data->importVault(data->span(), overwrite);
        report("Import Successful",
               vaultImportSummary(kind, count) + std::string(overwrite ? overwrittenSuffix : keptSuffix));
    } catch (const std::exception&) {
        importFailure(shownFailure(importUntyped, "An import"));
    }
    processing_ = false;
    changed();
}

void SettingsWindowModel::cancelDecryption() {
    pendingEncrypted_.reset();
    pendingEncryptedType_.reset();
    decryptingOpenedImport_ = false;
    if (prompt_ && prompt_->kind == PromptKind::decryption) {
        prompt_.reset();
    }
    changed();
}

void SettingsWindowModel::decryptPendingImport(const std::string& password) {
    if (!pendingEncrypted_ || !pendingEncryptedType_ || services_.data == nullptr) {
        return;
    }
    auto data = std::move(*pendingEncrypted_);
    const auto type = *pendingEncryptedType_;
    const bool opened = decryptingOpenedImport_;
    cancelDecryption();
    processing_ = true;
    try {
        auto plaintext = services_.data->decryptExport(data.span(), password);
        if (type == ImportPickerType::accounts) {
            const auto total = services_.data->previewAccountImport(plaintext.span()).totalItems;
            const auto count = services_.data->importAccounts(plaintext.span(), false);
            report("Import Successful", accountImportSummary(count, total));
        } else if (opened && initialImport_) {
            askToImportOpened(std::move(plaintext));
        } else {
            processVaultImportData(std::move(plaintext));
        }
    } catch (const SettingsDecryptionError&) {
        // A mistyped password is the usual cause: the file stays at hand and
        // the password is asked for again; Cancel gives up.
        pendingEncrypted_ = std::move(data);
        pendingEncryptedType_ = type;
        decryptingOpenedImport_ = opened;
        show(PromptKind::decryption, "Decryption Failed",
             "Wrong password or corrupted file. Enter the password again, or choose Cancel.");
    } catch (const std::exception&) {
        importFailure(shownFailure(importUntyped, "An import"));
    }
    processing_ = false;
    changed();
}

void SettingsWindowModel::confirmOpenedImport(bool import) {
    auto data = std::move(pendingOpenedImport_);
    pendingOpenedImport_.reset();
    if (prompt_ && prompt_->kind == PromptKind::confirmOpenedImport) {
        prompt_.reset();
    }
    if (import && data && services_.data != nullptr) {
        processing_ = true;
        importVaultData(std::move(*data));
        processing_ = false;
    }
    changed();
}

void SettingsWindowModel::exportAccounts() {
    if (processing_ || services_.data == nullptr) {
        return;
    }
    processing_ = true;
    changed();
    std::weak_ptr<bool> alive = alive_;
    try {
        services_.data->exportAccounts([this, alive](SettingsExportOutcome outcome) {
            if (alive.lock()) {
                finishExport(std::move(outcome), exportFileNamePrefix(std::nullopt, true));
            }
        });
    } catch (const std::exception&) {
        finishExport({.data = std::nullopt, .failure = std::current_exception()}, {});
    }
}

void SettingsWindowModel::exportVaultItems(std::optional<VaultItemType> type) {
    if (processing_ || services_.data == nullptr) {
        return;
    }
    processing_ = true;
    changed();
    std::weak_ptr<bool> alive = alive_;
    try {
        services_.data->exportVaultItems(type, [this, alive, type](SettingsExportOutcome outcome) {
            if (alive.lock()) {
                finishExport(std::move(outcome), exportFileNamePrefix(type, false));
            }
        });
    } catch (const std::exception&) {
        finishExport({.data = std::nullopt, .failure = std::current_exception()}, {});
    }
}

void SettingsWindowModel::finishExport(SettingsExportOutcome outcome, std::string fileNamePrefix) {
    if (outcome.data) {
        exportRequest_ = ExportRequest{std::move(*outcome.data), std::move(fileNamePrefix)};
    } else {
        try {
            if (outcome.failure) {
                std::rethrow_exception(outcome.failure);
            }
            throw std::runtime_error("The export gave no document");
        } catch (const std::exception&) {
            report("Export Failed", shownFailure(exportUntyped, "An export"));
        }
    }
    processing_ = false;
    changed();
}

std::optional<SettingsWindowModel::ExportRequest> SettingsWindowModel::takeExportRequest() {
    auto request = std::move(exportRequest_);
    exportRequest_.reset();
    return request;
}

std::function<platform::SecretBytes(std::span<const std::uint8_t>, std::string_view)>
SettingsWindowModel::exportEncryption() const {
    auto* data = services_.data;
    if (data == nullptr) {
        return {};
    }
    return [data](std::span<const std::uint8_t> payload, std::string_view password) {
        return data->encryptExport(payload, password);
    };
}

void SettingsWindowModel::requestDeleteAllData() {
    show(PromptKind::deleteAll, "Delete All Data?",
         "This will permanently delete all your 2FA accounts and vault items (passwords, API keys, "
         "certificates, "
         "SSH keys, and secure notes). This action cannot be undone.");
    changed();
}

void SettingsWindowModel::continueDeleteAllData() {
    show(PromptKind::deleteAllFinal, "Are you absolutely sure?",
         "All data will be permanently erased from this device. Make sure you have a backup if needed.");
    changed();
}

void SettingsWindowModel::deleteAllData() {
    prompt_.reset();
    if (processing_ || services_.data == nullptr) {
        return;
    }
    processing_ = true;
    try {
        services_.data->deleteAllAccounts();
        services_.data->deleteAllVaultItems();
        report("All Data Deleted", "All accounts and vault items have been permanently removed.");
    } catch (const std::exception&) {
        report("Delete Failed", shownFailure(deleteUntyped, "Deleting data"));
    }
    processing_ = false;
    changed();
}

std::string SettingsWindowModel::vaultItemNoun(VaultItemType type, std::int64_t count) {
    const std::string noun(vaultItemKind(type).recordName);
    return count == 1 ? noun : noun + "s";
}

std::string SettingsWindowModel::vaultImportSummary(std::optional<SettingsVaultKind> kind,
                                                    std::int64_t count) {
    if (kind && *kind) {
        return "Imported " + std::to_string(count) + " " + vaultItemNoun(**kind, count) + ".";
    }
    return "Imported " + std::to_string(count) + " vault item" + (count == 1 ? "" : "s") + ".";
}

std::string SettingsWindowModel::accountImportSummary(std::int64_t count, std::int64_t total) {
    std::string summary = "Imported " + std::to_string(count) + " account" + (count == 1 ? "" : "s") + ".";
    if (const auto skipped = total - count; skipped > 0) {
        summary += " Skipped " + std::to_string(skipped) + (skipped == 1 ? " account" : " accounts") +
                   " already in Quorvel or unreadable.";
    }
    return summary;
}

std::string SettingsWindowModel::exportFileNamePrefix(std::optional<VaultItemType> type, bool accounts) {
    if (accounts) {
        return "keystead-backup";
    }
    if (!type) {
        return "quorvel-vault-all-backup";
    }
    auto words = lowercasePlural(*type);
    std::ranges::replace(words, ' ', '-');
    return "quorvel-vault-" + words + "-backup";
}

} // namespace quorvel
