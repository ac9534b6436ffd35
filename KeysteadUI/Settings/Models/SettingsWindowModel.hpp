#pragma once

#include "KeysteadUI/FirstRunSetup/Models/GlobalAgentRules.hpp"
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Settings/Models/SSHAgentSocketHandler.hpp"
#include "KeysteadUI/Settings/Models/SettingsKeys.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Result/LocalizedError.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

enum class SettingsTab { general, security, data, updates };
inline constexpr SettingsTab allSettingsTabs[] = {SettingsTab::general, SettingsTab::security,
                                                  SettingsTab::data, SettingsTab::updates};
std::string_view settingsTabTitle(SettingsTab tab) noexcept;
std::string_view settingsTabSymbol(SettingsTab tab) noexcept;

// The command-line tool's installation as the app's installer sees it; all
// false and absent until computed.
struct CLIToolStatus {
    bool isInstalled = false;
    std::optional<std::string> installedPath{};
    std::optional<std::string> installedTarget{};
    std::optional<std::string> installedVersion{};
    std::optional<std::string> bundledVersion{};
    std::optional<std::string> bundledHelperPath{};
    bool isBundled = false;

    // Installed, but pointing at another copy or reporting another version.
    bool isOutOfDate() const;
};

// The browser's native-messaging manifest.
struct BrowserAutofillStatus {
    bool isInstalled = false;
    bool isStale = false;
    std::string message{};
    bool switchShowsOn() const noexcept { return isInstalled && !isStale; }
};

// What an import of a document would meet.
struct SettingsImportPreview {
    std::int64_t totalItems = 0;
    // Items whose identifier is already stored.
    std::int64_t duplicateCount = 0;
};

// What a vault document holds: the items of one kind, or (none) every kind.
using SettingsVaultKind = std::optional<VaultItemType>;

// An encrypted export that the password does not open, or whose envelope is
// damaged or of another version.
class SettingsDecryptionError : public platform::LocalizedError {
public:
    explicit SettingsDecryptionError(std::string description)
        : platform::LocalizedError(0, std::move(description)) {}
};

// An export's document, or what stopped it (a platform::LocalizedError is
// told in its own words).
struct SettingsExportOutcome {
    std::optional<platform::SecretBytes> data;
    std::exception_ptr failure;
};
using SettingsExportDone = std::function<void(SettingsExportOutcome)>;

// What the window's data flows ask of the stored accounts and vault items,
// and of the encrypted export format. Failures a person is told of
// in their own words throw a platform::LocalizedError; any other failure
// shows a fixed text.
class SettingsDataStore {
public:
    virtual ~SettingsDataStore() = default;
    virtual SettingsImportPreview previewAccountImport(std::span<const std::uint8_t> data) = 0;
    virtual std::int64_t importAccounts(std::span<const std::uint8_t> data, bool overwrite) = 0;
    virtual SettingsVaultKind detectVaultPayloadKind(std::span<const std::uint8_t> data) = 0;
    virtual SettingsImportPreview previewVaultImport(std::span<const std::uint8_t> data) = 0;
    virtual std::int64_t importVault(std::span<const std::uint8_t> data, bool overwrite) = 0;
    // An export of a large vault takes a while: these return at once and
    // call `done` on the main thread when the document is made, so the
    // window keeps answering and shows that it is busy meanwhile.
    virtual void exportAccounts(SettingsExportDone done) = 0;
    virtual void exportVaultItems(std::optional<VaultItemType> type, SettingsExportDone done) = 0;
    virtual void deleteAllAccounts() = 0;
    virtual void deleteAllVaultItems() = 0;
    virtual std::size_t sshKeyCount() = 0;

    virtual bool isEncryptedExport(std::span<const std::uint8_t> data) = 0;
    // Throws SettingsDecryptionError for a wrong password or a damaged file.
    virtual platform::SecretBytes decryptExport(std::span<const std::uint8_t> envelope,
                                                std::string_view password) = 0;
    // A new envelope, with a fresh salt and nonce each call.
    virtual platform::SecretBytes encryptExport(std::span<const std::uint8_t> payload,
                                                std::string_view password) = 0;
};

// What the app gives the window beside the settings themselves. Operations
// that fail throw: a platform::LocalizedError's text is shown, any other
// failure as a fixed text.
struct SettingsServices {
    std::function<CLIToolStatus()> computeCLIStatus{};
    std::function<void()> installCLI{};
    std::function<void()> uninstallCLI{};
    std::function<void()> ensureShellIntegration{};
    // Flatpak or Snap: the tool can go only into ~/.local/bin and the shell
    // start-up files cannot be edited.
    bool isSandboxed = false;
    // The login shell's program name ("bash", "fish"...).
    std::string loginShell{};
    std::function<BrowserAutofillStatus()> browserAutofillStatus{};
    std::function<BrowserAutofillStatus(bool enabled)> setBrowserAutofill{};
    std::optional<SSHAgentSocketHandler> sshAgent{};
    SettingsDataStore* data = nullptr;
    platform::DistributedNotificationCenter* distributedNotifications = nullptr;
    platform::NotificationCenter* notifications = nullptr;
    // Kept by whoever registers the hot key and outliving the window; none
    // when nothing registers it.
    ClipboardImportShortcut* clipboardShortcut = nullptr;
    // Whether a status area shows the tray icon; none when nobody asks.
    std::function<bool()> statusAreaAvailable{};
    std::function<void()> onSetupRepair{};
    std::optional<std::string> shortVersion{};
    std::optional<std::string> buildVersion{};
    // Opens the audit log sheet over the window; none: the entry stays
    // unavailable.
    std::function<void()> openAuditLog{};
    // Runs the install's command-line tool for a global agent rules switch;
    // none: the rules are not offered. `home` holds the agents' rule files.
    GlobalAgentRulesRunner runGlobalAgentRules{};
    std::filesystem::path home{};
};

enum class CLIOperation { install, update, uninstall };
enum class ImportPickerType { accounts, vault };
enum class SSHRepairResult { success, failure };
enum class PasswordCharacterClass { uppercase, lowercase, numbers, symbols };

// The state of the settings window and every flow of its tabs, free of Qt:
// the widgets draw it and hand the person's actions to it, and redraw when
// it says it changed. Main thread only; a new window starts afresh.
class SettingsWindowModel {
public:
    // The one thing the window asks or tells now, in the order the flows
    // raise them.
    enum class PromptKind {
        result,
        cliError,
        decryption,
        accountOverwrite,
        vaultOverwrite,
        deleteAll,
        deleteAllFinal,
        confirmOpenedImport,
    };
    struct Prompt {
        PromptKind kind;
        std::string title;
        std::string message;
    };
    struct ExportRequest {
        platform::SecretBytes data;
        std::string fileNamePrefix;
    };

    SettingsWindowModel(SettingsStore& store, SettingsServices services,
                        std::optional<std::filesystem::path> initialImport = std::nullopt,
                        platform::crypto::RandomSource& random = platform::crypto::systemRandom());
    SettingsWindowModel(const SettingsWindowModel&) = delete;
    SettingsWindowModel& operator=(const SettingsWindowModel&) = delete;

    std::uint64_t observe(std::function<void()> observer);
    void removeObserver(std::uint64_t token);

    // The window came up: the tool's status, the shell integration when
    // command-line access is on, and the file it was opened with, once.
    void windowShown();
    // The Security tab came up: the tool, the browser and the SSH agent.
    void refreshSecurityStatus();

    SettingsTab selectedTab() const noexcept { return selectedTab_; }
    void selectTab(SettingsTab tab);

    // General.
    AppInterfaceTextSize::Size textSize() const;
    void setTextSize(AppInterfaceTextSize::Size size);
    // The stored length, within the slider's 8 to 64.
    std::int64_t passwordLength() const;
    void setPasswordLength(std::int64_t length);
    bool includes(PasswordCharacterClass characterClass) const;
    void setIncludes(PasswordCharacterClass characterClass, bool on);
    void generatePasswordPreview();
    const std::string& previewPassword() const noexcept { return previewPassword_; }
    std::string appVersionText() const;
    void openSetupRepair();

    // Security: the stored values (none where the stored value is no number)
    // and their writers.
    std::optional<double> autoLockTimeout() const;
    void setAutoLockTimeout(double seconds);
    bool cliAccessEnabled() const;
    void setCLIAccessEnabled(bool on);
    bool mcpAccessEnabled() const;
    void setMCPAccessEnabled(bool on);
    std::optional<double> cliSessionTTL() const;
    void setCLISessionTTL(double seconds);
    std::optional<double> sshSessionTTL() const;
    void setSSHSessionTTL(double seconds);
    std::optional<double> mcpAdmissionTTL() const;
    void setMCPAdmissionTTL(double seconds);
    std::vector<DurationChoice> sshApprovalChoices() const;
    std::vector<DurationChoice> mcpAdmissionChoices() const;
    bool durationPickersEnabled() const { return cliAccessEnabled(); }
    bool showDeveloperControlCenter() const;
    void setShowDeveloperControlCenter(bool on);
    std::string clipboardShortcutHint() const;
    // Said under the tray switch when no status area answers.
    std::optional<std::string> statusAreaHint() const;
    // Posts the request to show the MCP coverage in the Access Center.
    void reviewCoverage();

    const BrowserAutofillStatus& browserAutofillStatus() const noexcept { return browserAutofill_; }
    bool isUpdatingBrowserAutofill() const noexcept { return updatingBrowserAutofill_; }
    const std::optional<std::string>& browserAutofillError() const noexcept { return browserAutofillError_; }
    void setBrowserAutofill(bool enabled);

    // The command-line tool.
    const CLIToolStatus& cliStatus() const noexcept { return cliStatus_; }
    bool isInstallingCLI() const noexcept { return installingCLI_; }
    std::string cliInstallDescription() const;
    std::string shellIntegrationNotice() const;
    void runCLIOperation(CLIOperation operation);

    // The SSH agent.
    bool hasSSHAgent() const noexcept { return services_.sshAgent.has_value(); }
    ClipboardImportShortcut* clipboardShortcut() const noexcept { return services_.clipboardShortcut; }
    const std::function<void()>& openAuditLog() const noexcept { return services_.openAuditLog; }
    const GlobalAgentRulesRunner& globalAgentRulesRunner() const noexcept {
        return services_.runGlobalAgentRules;
    }
    const std::filesystem::path& home() const noexcept { return services_.home; }
    bool sshAgentEnabled() const noexcept { return sshAgentEnabled_; }
    bool sshSocketAlive() const noexcept { return sshSocketAlive_; }
    // Where the agent's socket is; empty when the app did not say.
    std::string sshSocketPath() const {
        return services_.sshAgent ? services_.sshAgent->socketPath : std::string();
    }
    std::size_t sshKeyCount() const noexcept { return sshKeyCount_; }
    bool isTogglingSSHAgent() const noexcept { return togglingSSHAgent_; }
    bool isRepairingSSHSocket() const noexcept { return repairingSSHSocket_; }
    const std::optional<SSHRepairResult>& sshRepairResult() const noexcept { return sshRepairResult_; }
    // What the switch does, and what the repair does before it ran or after
    // it failed: a user service where a manager answers, else the agent by
    // hand.
    std::string sshAgentSwitchDescription() const;
    std::string sshRepairDescription() const;
    std::string sshRepairFailureText() const;
    void setSSHAgentEnabled(bool on);
    void repairSSHSocket();

    // Data.
    bool isProcessing() const noexcept { return processing_; }
    void importFile(ImportPickerType type, const std::filesystem::path& file);
    void resolveAccountOverwrite(bool overwrite);
    void clearPendingAccountImport();
    void resolveVaultOverwrite(bool overwrite);
    void clearPendingVaultImport();
    void decryptPendingImport(const std::string& password);
    void cancelDecryption();
    void confirmOpenedImport(bool import);
    void exportAccounts();
    void exportVaultItems(std::optional<VaultItemType> type);
    // Takes the prepared data for the export sheet; none when there is none.
    std::optional<ExportRequest> takeExportRequest();
    // How the export sheet seals what it writes.
    std::function<platform::SecretBytes(std::span<const std::uint8_t>, std::string_view)>
    exportEncryption() const;
    void requestDeleteAllData();
    void continueDeleteAllData();
    void deleteAllData();

    // The prompt to show now; answering or closing it calls dismissPrompt
    // (or its flow's own operation, which dismisses it).
    const std::optional<Prompt>& prompt() const noexcept { return prompt_; }
    void dismissPrompt();

    static std::string vaultItemNoun(VaultItemType type, std::int64_t count);
    static std::string vaultImportSummary(std::optional<SettingsVaultKind> kind, std::int64_t count);
    // "Imported 3 accounts." and, when the file held more than were
    // imported (accounts already stored, or unreadable ones), how many of
    // them were skipped.
    static std::string accountImportSummary(std::int64_t count, std::int64_t total);
    static std::string accountImportSummary(std::int64_t count) { return accountImportSummary(count, count); }
    static std::string exportFileNamePrefix(std::optional<VaultItemType> type, bool accounts);

private:
    void changed();
    void report(std::string title, std::string message);
    void importFailure(const std::string& description);
    void show(PromptKind kind, std::string title, std::string message);
    void ensureShellIntegrationIfNeeded(bool enabled);
    void refreshSSHAgentState();
    void importAccountsData(const std::filesystem::path& file);
    void importVaultData(platform::SecretBytes data);
    void processVaultImportData(platform::SecretBytes data);
    // Asks the person whether to import `data`, the file handed to the app,
    // naming the file and its count.
    void askToImportOpened(platform::SecretBytes data);
    std::optional<platform::SecretBytes> readImportFile(const std::filesystem::path& file);
    void finishExport(SettingsExportOutcome outcome, std::string fileNamePrefix);

    SettingsStore& store_;
    SettingsServices services_;
    std::optional<std::filesystem::path> initialImport_;
    bool handledInitialImport_ = false;
    platform::crypto::RandomSource& random_;

    SettingsTab selectedTab_ = SettingsTab::general;
    std::string previewPassword_;
    BrowserAutofillStatus browserAutofill_;
    bool updatingBrowserAutofill_ = false;
    std::optional<std::string> browserAutofillError_;
    CLIToolStatus cliStatus_;
    bool installingCLI_ = false;
    bool sshAgentEnabled_ = false;
    bool sshSocketAlive_ = false;
    std::size_t sshKeyCount_ = 0;
    bool togglingSSHAgent_ = false;
    bool repairingSSHSocket_ = false;
    std::optional<SSHRepairResult> sshRepairResult_;

    bool processing_ = false;
    std::optional<std::filesystem::path> pendingAccountFile_;
    std::int64_t pendingAccountDuplicates_ = 0;
    std::int64_t pendingAccountTotal_ = 0;
    std::optional<platform::SecretBytes> pendingVaultData_;
    std::optional<SettingsVaultKind> pendingVaultKind_;
    std::int64_t pendingVaultDuplicates_ = 0;
    std::int64_t pendingVaultTotal_ = 0;
    std::optional<platform::SecretBytes> pendingEncrypted_;
    std::optional<ImportPickerType> pendingEncryptedType_;
    // Data of a file handed to the app, waiting for the person's yes.
    std::optional<platform::SecretBytes> pendingOpenedImport_;
    // The password asked for is that of the file handed to the app.
    bool decryptingOpenedImport_ = false;
    std::optional<ExportRequest> exportRequest_;

    std::optional<Prompt> prompt_;
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextObserver_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
