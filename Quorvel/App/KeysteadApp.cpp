/*
 * Runs the desktop app from its command line to its exit code. KeysteadApp::run answers help, does
 * the preflight, and either goes headless, hands its request to a running instance, or sets up Qt
 * and builds a DesktopApp in an inner scope. That object's constructor installs the process-wide
 * services, wires the sections and performs the start-up; its run opens the main window and enters
 * the event loop. Slow work goes to threads that post their results to the main executor, guarded
 * by a token that dies with the object. The lock state decides which windows may open or stay
 * open.
 */
#include "Quorvel/App/KeysteadApp.hpp"

#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"
#include "Quorvel/AccessCenter/JITGrantBridgeClients.hpp"
#include "Quorvel/AccessCenter/JITGrantBridgeTransport.hpp"
#include "Quorvel/App/AppAccessCenterSection.hpp"
#include "Quorvel/App/AppCodesSection.hpp"
#include "Quorvel/App/AppDelegate.hpp"
#include "Quorvel/App/AppDeveloperControlCenter.hpp"
#include "Quorvel/App/AppFirstRunActions.hpp"
#include "Quorvel/App/AppInstanceChannel.hpp"
#include "Quorvel/App/AppLockAdapters.hpp"
#include "Quorvel/App/AppMCPQuestions.hpp"
#include "Quorvel/App/AppMoveAlert.hpp"
#include "Quorvel/App/AppRemoteApproval.hpp"
#include "Quorvel/App/AppSettingsData.hpp"
#include "Quorvel/App/AppStartup.hpp"
#include "Quorvel/App/AppVaultBrowser.hpp"
#include "Quorvel/App/AppVaultItemSaving.hpp"
#include "Quorvel/App/AppWorkspaceCenter.hpp"
#include "Quorvel/App/CLIInstaller.hpp"
#include "Quorvel/App/ChromeNativeHostInstaller.hpp"
#include "Quorvel/App/UpdaterController.hpp"
#include "Quorvel/App/VaultDetailSourceAdapter.hpp"
#include "Quorvel/App/VaultListRepositoryAdapter.hpp"

#include "Quorvel/AccessCenter/JITGrantBridgeClients.hpp"
#include "Quorvel/Approval/RemoteApprovalRace.hpp"
#include "Quorvel/ApprovalHost/ApprovalHost.hpp"
#include "Quorvel/MCPManager/MCPManagerService.hpp"
#include "Quorvel/Registration/BridgePing.hpp"
#include "Quorvel/Runtime/BackgroundRegistrations.hpp"
#include "Quorvel/Runtime/BridgeHostRuntime.hpp"
#include "Quorvel/Runtime/ProgramRoles.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"

#include "KeysteadUI/AppShell/Models/AppLockService.hpp"
#include "KeysteadUI/AppShell/Models/DeveloperControlCenterNavigation.hpp"
#include "KeysteadUI/AppShell/Models/MainWindowModel.hpp"
#include "KeysteadUI/AppShell/Models/OpenedImportRouter.hpp"
#include "KeysteadUI/AppShell/Widgets/AppLockView.hpp"
#include "KeysteadUI/AppShell/Widgets/MainWindow.hpp"
#include "KeysteadUI/AppShell/Widgets/PlaceholderScreens.hpp"
#include "KeysteadUI/AppShell/Widgets/SectionPages.hpp"
#include "KeysteadUI/AppShell/Widgets/ShellStyle.hpp"
#include "KeysteadUI/AppShell/Widgets/WindowChrome.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/ApprovalPanels.hpp"
#include "KeysteadUI/AuditLog/Widgets/AuditLogView.hpp"
#include "KeysteadUI/FirstRunSetup/Widgets/FirstRunSetupView.hpp"
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Kit/Widgets/SessionBus.hpp"
#include "KeysteadUI/MCPManager/Widgets/MCPManagementDialogs.hpp"
#include "KeysteadUI/Settings/Models/SettingsWindowModel.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"
#include "KeysteadUI/VaultBrowser/Widgets/VaultBrowserSectionPage.hpp"
#include "KeysteadUI/VaultEditing/Widgets/AddVaultItemSheet.hpp"
#include "KeysteadUI/VaultEditing/Widgets/EditVaultItemSheet.hpp"
#include "Quorvel/App/AppRemoteApproval.hpp"

#include "KeysteadBridge/Autofill/ChromeNativeHostLocation.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"

#include "KeysteadData/Legacy/LegacyMetadataMigration.hpp"
#include "KeysteadData/Services/DataServices.hpp"
#include "KeysteadData/Vault/SecurityVaultMetadataKeychainStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/DesktopLaunch/DesktopLaunch.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Process/StopSignals.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/ServiceManagement/ListeningSocket.hpp"
#include "Platform/SoftwareUpdate/SoftwareUpdater.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <shared_mutex>
#include <sys/auxv.h>
#include <thread>
#include <unistd.h>

namespace quorvel {

namespace {

// The guide's MCP step turns the one switch the bridge and the tool read.
FirstRunMCPAccessSwitch firstRunMCPAccess() {
    return {.isEnabled = [] { return MCPAccessSettings::isEnabled(MCPAccessSettings::defaults()); },
            .setEnabled =
                [](bool enabled) {
                    (void)MCPAccessSettings::setEnabled(enabled, MCPAccessSettings::defaults());
                }};
}

// A function-local static, so the log is made on first use and can be used from KeysteadApp::run
// before a DesktopApp exists.
const platform::Log& appLog() {
    static const platform::Log log("App");
    return log;
}

// Copies field by field between two unrelated structs. The stale check is a method of CLIStatus
// and is not carried over, and a field added to either struct has to be added here as well.
CLIToolStatus cliToolStatus(const CLIStatus& status) {
    return {.isInstalled = status.isInstalled,
            .installedPath = status.installedPath,
            .installedTarget = status.installedTarget,
            .installedVersion = status.installedVersion,
            .bundledVersion = status.bundledVersion,
            .bundledHelperPath = status.bundledHelperPath,
            .isBundled = status.isBundled};
}

// Drops the paths and the flag for an installed browser; the message has already been worded with
// that flag taken into account.
BrowserAutofillStatus browserAutofillStatus(const ChromeNativeHostStatus& status) {
    return {.isInstalled = status.isInstalled, .isStale = status.isStale, .message = status.message};
}

// The settings draw with the kit's tokens in the shell's appearance and
// text size.
SettingsLook settingsLook(const ShellTheme& theme) {
    return {theme.appearance, theme.textSize};
}

// A Flatpak or a Snap.
bool isSandboxed() {
    // The error_code overload keeps a failed lookup from throwing and makes it count as absent.
    // SNAP counts as soon as it is set, even to an empty value.
    std::error_code error;
    return std::filesystem::exists("/.flatpak-info", error) || std::getenv("SNAP") != nullptr;
}

// Everything of the desktop app, built in the start-up's order and torn
// down in reverse.
class DesktopApp {
public:
    // The executor and the channel are kept by reference, so both must outlive this object.
    // KeysteadApp::run ensures that by building it in an inner scope.
    DesktopApp(platform::MainExecutor& executor, std::string_view appVersion, AppInstanceChannel& channel,
               AppInstanceChannel::Message launchRequest);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    int run();

private:
    // Start-up, in the order the app object performs it.
    void startUp();
    void provideVaultSection();
    // Where the status menu's Store Clipboard is in this run.
    StoreClipboardPlace storeClipboardPlace() const;
    // Starts the registration thread and returns at once; that thread later posts startInAppBridge
    // to the main executor.
    void startRuntimeServices();
    void startInAppBridge();
    void runLegacyMetadataMigration();
    // The app's one service for the paired phone, built on first use.
    void openRemoteApproval();

    void openMainWindow();
    // Returns false when no main window is both visible and unminimized. It neither restores nor
    // opens a window, unlike activateMainWindow.
    bool raiseVisibleMainWindow();
    void activateMainWindow();
    bool hasVisibleWindows() const;
    MainWindow* visibleMainWindow() const;
    void openSettings();
    SettingsServices settingsServices(std::function<void()> onSetupRepair);
    void openRepairGuide();
    // The audit log sheet over `window`, for the whole log or one item.
    void openAuditLog(std::optional<platform::Uuid> itemID, std::optional<std::string> itemName,
                      QWidget* window);
    std::vector<std::filesystem::path> auditLogFiles() const;
    void lockChanged();
    void startMCPManager();
    // The MCP manager's questions and outcomes, asked from its threads and
    // shown on this one.
    bool confirmMCP(const MCPManagementConfirmationModel& model, const std::string& armed,
                    const std::function<bool()>& moot = {});
    // May be called from the manager's threads: it only posts, and the lock is checked when the
    // posted work runs.
    void showMCPOutcome(const MCPManagementOutcomeModel& model);
    void stopMCPManager();
    void handle(const AppInstanceChannel::Message& message);

    platform::MainExecutor& executor_;
    std::string appVersion_;
    AppInstanceChannel& channel_;
    AppInstanceChannel::Message launchRequest_;
    platform::ProcessEnvironment environment_ = platform::ProcessInfo::currentEnvironment();
    // Left empty when the path of the running program cannot be read. The install layout, and
    // through it the tool and helper paths, is derived from this value, so it has to be declared
    // before layout_.
    std::filesystem::path executable_ =
        platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID()).value_or("");
    InstalledLayout layout_ = InstalledLayout::forExecutable(executable_);
    // Two separate switches. This one holds back the reconciliation, the metadata migration and
    // the remote approval at start-up; the next one holds back the service registration, the
    // in-app bridge and the menu's place.
    bool underTests_ = AppStartup::isUnderTests(environment_);
    bool runtimeServicesAllowed_ = AppStartup::runtimeServicesAllowed(environment_);

    // The data layer, behind the boundary when the app stands behind one.
    std::filesystem::path dataFolder_ = platform::protectedDataDirectory();
    // The data layer is built from members in declaration order: the keychain needs dataFolder_,
    // and services_ needs the keychain, both notification centers, the defaults and the logger.
    // Moving one of them below services_ would hand it a reference to an object not yet
    // constructed.
    platform::Keychain keychain_{std::make_shared<platform::EmbeddedKeychainBackend>(dataFolder_),
                                 platform::systemClock()};
    platform::NotificationCenter notifications_;
    platform::DistributedNotificationCenter distributedNotifications_{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::UserDefaults standardDefaults_{std::string(platform::UserDefaults::kSharedSuiteName),
                                             platform::protectedDefaultsFolder()};
    CoreLogger logger_{std::cout, platform::systemClock()};
    DataServices services_{
        keychain_,
        executor_,
        notifications_,
        distributedNotifications_,
        standardDefaults_,
        platform::systemClock(),
        logger_,
        platform::ProtectionBoundary::current() ? std::optional(dataFolder_) : std::nullopt};
    // Shared by the bridge, the grant clients and the MCP manager, which are declared further down
    // and are therefore destroyed before it.
    platform::XPCRuntime xpcRuntime_;
    // Filled by the constructor, and once more when the in-app bridge is made.
    std::vector<platform::ProcessWideInstallation> installations_;

    // Each call of the service manager at start-up gives up after 5 s.
    BackgroundRegistrations registrations_{appVersion_, std::chrono::seconds(5)};
    // Registers the services at start-up, away from the window.
    std::thread registrar_;

    // The in-app bridge and its panels, when the runtime services run.
    std::unique_ptr<ApprovalHost> approvals_;
    // The bridge takes both limiters by reference. Declared before bridge_, they are destroyed
    // after it.
    std::unique_ptr<AutomationCredentialInvalidAttemptLimiter> invalidCredentialAttempts_;
    std::unique_ptr<AutomationCredentialDeniedUseLimiter> deniedCredentialUses_;
    std::unique_ptr<BridgeHostRuntime> bridge_;
    // The paired phone races the in-app bridge's panels, as it races the
    // bridge role's.
    std::optional<RemoteApprovalRace> phoneRace_;

    // The app lock.
    ShellTheme theme_;
    // The authentication below borrows this field, and the authenticator borrows the
    // authentication, so the three have to keep this order. The constructor later tells the field
    // which widget owns its dialog.
    QtPasswordField passwordField_;
    platform::DeviceOwnerAuthentication authentication_{executor_, passwordField_,
                                                        platform::PamPasswordCheck()};
    LocalAppLockAuthenticator authenticator_{authentication_};
    // The settings' remote approval card, made when the settings first open
    // and kept for the app's life.
    std::unique_ptr<AppRemoteApproval> remoteApproval_;
    BootTimeClock clock_;
    DefaultsAutoLockSetting autoLock_{standardDefaults_};
    QtShellScheduler scheduler_;
    // Borrows the clock, the auto-lock setting, the authenticator and the scheduler above. It is
    // null until startUp makes it, after the runtime services have been started.
    std::unique_ptr<AppLockService> lock_;

    std::unique_ptr<UpdaterController> updater_;
    // A navigation request brings a main window forward, and opens one if none is left. The
    // callback does its work when called, so it may name members that are constructed later.
    DeveloperControlCenterNavigation navigation_{[this] { activateMainWindow(); }};
    OpenedImportRouter router_;
    SectionPages pages_;
    // What the vault section's list reads and writes the vault through.
    VaultListRepositoryAdapter vaultList_{services_.vaultRepository()};
    // The screens' text size, read again when the setting changes.
    InterfaceTextSizeSetting textSize_{standardDefaults_, &notifications_};
    ClipboardManager clipboard_;
    // The tray icon, its menu, the clipboard-import key and its panel.
    AppDeveloperControlCenter statusItem_{
        {.defaults = standardDefaults_,
         .vault = services_.vaultRepository(),
         .navigation = navigation_,
         .shortcut = clipboardShortcut_,
         .clipboard = clipboard_,
         .executor = executor_,
         .notifications = &notifications_,
         .auditFolder = dataFolder_,
         .grantControl = std::make_shared<AgentJITGrantBridgeClient>(JITGrantBridgeTransport(xpcRuntime_)),
         .sshGrantControl = std::make_shared<SSHJITGrantBridgeClient>(JITGrantBridgeTransport(xpcRuntime_)),
         .endAllCLISessions = [sessions = CLISessionBridgeClient(JITGrantBridgeTransport(xpcRuntime_))] {
             sessions.endAll();
         }}};
    CLIInstaller cli_{platform::paths::homeDirectory(), layout_.commandLineTool(),
                      ShellStartupFacts::current()};
    ChromeNativeHostInstaller chrome_;
    // The settings window writes where the bridge and the agent read: the
    // standard defaults, behind the boundary when the app stands behind one.
    SettingsStore settingsStore_{standardDefaults_, &notifications_};
    AppSettingsData settingsData_{services_.accountRepository(), services_.vaultRepository(), executor_};
    // Outlives the settings window, which the destructor ends first.
    ClipboardImportShortcut clipboardShortcut_;
    // Both this and the delegate are filled at the end of startUp with callbacks that capture this
    // object; openMainWindow and run use them without a null check and therefore have to come
    // after startUp.
    std::unique_ptr<AppFirstRunActions> firstRun_;
    std::unique_ptr<AppDelegate> delegate_;

    // Where the manager lists and revokes the stdio proxy's grants.
    AgentJITGrantBridgeClient mcpAgentGrants_{JITGrantBridgeTransport(xpcRuntime_)};
    // Made on the first startMCPManager call and kept from then on. Stopping does not free it, so
    // a later start uses the same object again.
    std::unique_ptr<MCPManagerService> mcp_;
    // The manager once made, for work off the main thread (the Access
    // Center's revokes and changes): each holds the lock while it uses the
    // manager, so the app going away waits for it rather than freeing the
    // manager under it.
    std::shared_mutex mcpForRevokesLock_;
    // Either null or the same object as mcp_. It is written under the exclusive lock and read
    // under the shared one; code off the main thread goes through it and not through mcp_.
    MCPManagerService* mcpForRevokes_ = nullptr;
    std::thread mcpStarter_;
    // True from the moment the starter thread is launched until its posted result has run on the
    // main executor, or until stopMCPManager clears it. It keeps a second start from launching
    // another thread.
    std::atomic<bool> mcpStarting_{false};
    // Set while the manager stops: a question still open is answered no.
    std::atomic<bool> mcpStopping_{false};
    bool mcpStarted_ = false;
    // An operation not confirmed within its window expires anyway, and a
    // manager that stops waits for no answer.
    AppMCPQuestions mcpQuestions_{executor_,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                      MCPManagementOperationStore::confirmationWindow),
                                  [this] { return mcpStopping_.load(); }};

    // What the add and edit sheets write the vault through.
    VaultItemSavingAdapter vaultItems_{services_.vaultRepository()};
    SSHPrivateKeyReader sshKeyReader_;
    VaultEditingDependencies vaultEditing();
    // What the vault section's detail pane reads and writes the vault
    // through, and what it waits on.
    VaultDetailSourceAdapter detailSource_{services_.vaultRepository(), notifications_};
    QtScheduler detailScheduler_;
    VaultItemDetailDependencies vaultDetail();

    // Entries are added and not taken out. A window that has been destroyed leaves a null QPointer
    // behind, which is why the loops over this vector test each entry before using it.
    std::vector<QPointer<MainWindow>> mainWindows_;
    QPointer<SettingsWindow> settings_;
    // The one portal notice shown; a newer one takes its place.
    QPointer<MCPManagementOutcomeDialog> mcpNotice_;
    QPointer<FirstRunSetupView> repairSheet_;
    bool showSettingsSetup_ = false;
    // The token that observe returned, needed to take the lock observer off again in the
    // destructor.
    std::uint64_t lockToken_ = 0;
    // A life token. Threads and timers keep a weak_ptr to it and, before they touch this object on
    // the main thread, check that it can still be locked. Declared near the end, it is among the
    // first members to go.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Shared with the workspace section, which may hold it longer than this object lives. The
    // destructor closes it before anything else.
    std::shared_ptr<AppWorkGate> workGate_ = std::make_shared<AppWorkGate>();
};

// An XDG_CONFIG_HOME that is not absolute is ignored, as the base directory specification asks. A
// value of "conf" or an empty one gives ~/.config, while "/data/conf" is used as it stands.
std::filesystem::path configHome() {
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && *value == '/') {
        return value;
    }
    return platform::paths::homeDirectory() / ".config";
}

// The members without initializers here are built first from their declarations, in order. The
// body then installs the services, provides the sections and ends in startUp, which needs all of
// that in place.
DesktopApp::DesktopApp(platform::MainExecutor& executor, std::string_view appVersion,
                       AppInstanceChannel& channel, AppInstanceChannel::Message launchRequest)
    : executor_(executor), appVersion_(appVersion), channel_(channel),
      launchRequest_(std::move(launchRequest)),
      chrome_(configHome(), ChromeNativeHostLocation::executableURL(layout_.prefix),
              ChromeNativeHostInstaller::isChromeOnPath) {
    // These come before the sections and before startUp, so that code which looks up a
    // process-wide instance finds the ones this object owns.
    installations_.push_back(platform::Keychain::install(keychain_));
    installations_.push_back(platform::NotificationCenter::install(notifications_));
    installations_.push_back(platform::DistributedNotificationCenter::install(distributedNotifications_));
    installations_.push_back(platform::UserDefaults::installStandard(standardDefaults_));
    installations_.push_back(CoreLogger::install(logger_));
    installations_.push_back(DataServices::install(services_));
    installations_.push_back(platform::XPCRuntime::install(xpcRuntime_));
    // Read once: the text size comes from the defaults at this moment, and theme_ keeps it. The
    // kit below gets a callback instead, so it picks up a later change of the setting.
    theme_ = ShellTheme{ShellTheme::systemAppearance(), AppInterfaceTextSize::current(standardDefaults_)};
    // The kit's screens draw in the shell's appearance and the setting's
    // text size.
    auto& kit = KitTheme::current();
    kit.setAppearance(theme_.appearance);
    // The kit is process-wide and the callback captures this object, so the destructor has to put
    // an empty source in its place before textSize_ goes.
    kit.setTextSizeSource([this] { return textSize_.current(); });
    provideCodesSection(pages_, services_.accountRepository(),
                        {.notifications = notifications_,
                         .mainExecutor = executor_,
                         .defaults = standardDefaults_,
                         .clock = platform::systemClock(),
                         .clipboard = clipboard_});
    provideVaultSection();
    // The settings window asks for the MCP proxy coverage view this way.
    navigation_.observeCoverageRequests(
        notifications_, [this](std::function<void()> work) { executor_.post(std::move(work)); });
    // Revoke All in the tray leaves no snapshot from before it for the
    // Access Center to show.
    statusItem_.setAccessCenterSnapshotDiscard(provideAccessCenterSection(
        pages_, {.xpcRuntime = xpcRuntime_,
                 .executor = executor_,
                 .notifications = notifications_,
                 .distributedNotifications = distributedNotifications_,
                 .standardDefaults = standardDefaults_,
                 .navigation = navigation_,
                 .scheduler = detailScheduler_,
                 .vault = services_.vaultRepository(),
                 .openMCPManager = [this]() -> std::optional<std::string> {
                     // startMCPManager makes the manager before it returns and leaves only the
                     // serving to its thread, so the manager can be used on the next line even
                     // while the start is still under way.
                     startMCPManager();
                     return mcp_ ? mcp_->openPortal() : std::optional<std::string>(std::string());
                 },
                 .mcpManager =
                     [this] {
                         startMCPManager();
                         return mcp_.get();
                     },
                 .revokeHTTPGrantThroughProxy =
                     [this](const platform::Uuid& grant) {
                         // Asked off the main thread, which makes
                         // the manager.
                         const std::shared_lock held(mcpForRevokesLock_);
                         // Null before the first startMCPManager call and again once the
                         // destructor has begun to take the manager away. The false tells the
                         // caller that the revoke did not go through the manager.
                         if (mcpForRevokes_ == nullptr) {
                             return false;
                         }
                         mcpForRevokes_->runtime().revokeGrant(grant);
                         return true;
                     },
                 .useMCPManager =
                     [this](const std::function<void(MCPManagerService&)>& work) {
                         // The shared lock is held for as long as the work runs, which may include
                         // waiting for a person's answer. The destructor therefore turns open
                         // questions down before it asks for the exclusive lock.
                         const std::shared_lock held(mcpForRevokesLock_);
                         if (mcpForRevokes_ == nullptr) {
                             return false;
                         }
                         work(*mcpForRevokes_);
                         return true;
                     },
                 .commandLineTool = layout_.commandLineTool()}));
    provideWorkspaceSection(
        pages_,
        {.vault = services_.vaultRepository(),
         .defaults = standardDefaults_,
         .executor = executor_,
         .clipboard = clipboard_,
         .bridgeAnswers = [this] { return BridgePing::pingBridge(xpcRuntime_, std::chrono::seconds(2)); },
         .temporaryWorkspaces =
             [] {
                 // A store that cannot be read shows as no temporary workspaces, and the error
                 // does not reach the section.
                 try {
                     return TemporaryWorkspaceStore().records();
                 } catch (const std::exception&) {
                     return std::vector<TemporaryWorkspaceRecord>{};
                 }
             },
         .chooseFolder = {},
         .temporaryStore = std::make_shared<TemporaryWorkspaceStore>(),
         .grantControl = std::make_shared<AgentJITGrantBridgeClient>(JITGrantBridgeTransport(xpcRuntime_)),
         .notifications = &notifications_,
         .distributedNotifications = &distributedNotifications_,
         .storeClipboardPlace = [this] { return storeClipboardPlace(); },
         .workGate = workGate_});
    // The lock screen's password dialog belongs to the main window, beside
    // its card. While a sheet is up it belongs to the sheet instead: a
    // window-modal sheet blocks the keyboard of every other window under
    // the main window, a dialog of the main window's own included.
    passwordField_.setOwner([this]() -> QWidget* {
        // Asked each time a dialog needs an owner, so the answer follows the windows that are up
        // at that moment and no pointer is kept to one that may have closed.
        if (QWidget* sheet = QApplication::activeModalWidget(); sheet != nullptr && sheet->isVisible()) {
            return sheet;
        }
        MainWindow* window = visibleMainWindow();
        if (window == nullptr) {
            return nullptr;
        }
        // The card is hidden when the lock screen is not shown; the whole window is the owner
        // then. With no visible main window the dialog has no owner.
        QWidget* card = window->lockView()->card();
        return card->isVisible() ? card : static_cast<QWidget*>(window);
    });
    startUp();
}

// The order matters throughout. Threads that use members are joined first, the borrowed callbacks
// are withdrawn, the manager is stopped, and the windows are deleted while the models, pages and
// services they refer to still exist. The remaining members then go in reverse order of
// declaration.
DesktopApp::~DesktopApp() {
    workGate_->close();
    // The thread uses registrations_ and the executor, so it must have ended before the members
    // go; it may take a while if the service manager is slow. The bridge start it posts does
    // nothing once alive_ is gone.
    if (registrar_.joinable()) {
        registrar_.join();
    }
    KitTheme::current().setTextSizeSource({});
    {
        // Work that holds the manager may be waiting for the person's
        // answer, which this thread would show: it is told the manager
        // stops, and answered no, before the app waits for it.
        mcpStopping_ = true;
        mcpQuestions_.turnDown();
        // Waits until each holder of the shared lock has let go. From then on the pointer is null,
        // and late calls from the Access Center return false instead of reaching a manager about
        // to be destroyed.
        const std::unique_lock held(mcpForRevokesLock_);
        mcpForRevokes_ = nullptr;
    }
    stopMCPManager();
    // The observer calls lockChanged, which touches the manager and the windows, so it is
    // withdrawn before the windows are deleted.
    if (lock_) {
        lock_->removeObserver(lockToken_);
    }
    // The windows have no parent and belong to this object. Deleting through the QPointer is
    // harmless for one that is gone already, since its pointer is null.
    for (auto& window : mainWindows_) {
        delete window.data();
    }
    delete settings_.data();
    // The race goes before the panels that know it.
    if (approvals_) {
        approvals_->raceWithPhone(nullptr);
    }
}

// Runs the one-off data work first, then launches the services, then makes the lock, the updater,
// the first-run actions and the delegate. The constructor calls it last, so no window exists yet
// and the work done directly here delays the first one.
void DesktopApp::startUp() {
    if (!underTests_) {
        // Comes before the metadata migration, whose vault side reads through the reconciler of
        // the same services.
        services_.legacyReconciliation().reconcileIfNeeded();
    }
    AppStartup::registerDeveloperControlCenterDefault(standardDefaults_);
    if (!underTests_) {
        runLegacyMetadataMigration();
        openRemoteApproval();
        // open may yield nothing, for instance when called again later with the same outcome, so
        // each use of remoteApproval_ tests it.
        if (remoteApproval_) {
            remoteApproval_->reconcileAtStartUp();
        }
    }
    if (runtimeServicesAllowed_) {
        // Only starts a thread here. The bridge itself is made by posted work on the main thread,
        // so the lock and the delegate below are set up without waiting for it.
        startRuntimeServices();
    }

    lock_ = std::make_unique<AppLockService>(
        AppLockService::Collaborators{clock_, autoLock_, authenticator_, &scheduler_}, true);
    // fields is a bit set of what has changed. Other changes of the lock service share this
    // callback and are skipped by the mask.
    lockToken_ = lock_->observe([this](unsigned fields) {
        if (fields & AppLockService::isLockedField) {
            lockChanged();
        }
    });
    appLog().notice(lock_->isLocked() ? "Quorvel starts locked" : "Quorvel starts unlocked");
    // The updater asks for its engine through this factory. The delegate it offers is not used;
    // the engine works from the executor and the standard defaults.
    updater_ = std::make_unique<UpdaterController>([this](platform::SoftwareUpdaterDelegate&) {
        return std::make_unique<platform::StandardSoftwareUpdater>(executor_, standardDefaults_);
    });

    // The collaborators are mostly callbacks, so the setup guide sees the state at the moment it
    // asks. The install location, the paths and the socket path are fixed here once, because they
    // do not change while the app runs.
    firstRun_ = std::make_unique<AppFirstRunActions>(AppFirstRunActions::Collaborators{
        .executor = executor_,
        .sharedDefaults = standardDefaults_,
        .bridgeServiceStatus = [this] { return registrations_.bridge().status(); },
        .ensureBridgeRegistered =
            [this] {
                reportBridgeRegistration(registrations_.bridge().ensureRegistered(), layout_,
                                         [this] { return registrations_.bridgeAnswers(); });
            },
        .isSSHAgentEnabled = [this] { return registrations_.sshAgent().isEnabled(); },
        .setSSHAgentEnabled =
            [this](bool enabled) { (void)standardDefaults_.set(SSHAgentRegistration::enabledKey, enabled); },
        .ensureSSHAgentRegistered = [this] { (void)registrations_.sshAgent().ensureRegistered(); },
        .sshAgentSocketExists =
            [this] { return platform::ListeningSocket::isServed(registrations_.sshAgent().socketPath()); },
        .sshAgentSocket = registrations_.sshAgent().socketPath(),
        .serviceManagerAnswers = [this] { return registrations_.serviceManager().isAvailable(); },
        .appServesBridge =
            [this] {
                // bridge_ is null until the registration thread has finished and its posted work
                // has run, and stays null when the runtime services are held back. Both cases
                // answer false, as does a listener that stays idle because another process serves
                // the name.
                return bridge_ && bridge_->listener().state() == platform::XPCListenerState::listening;
            },
        .cli = cli_,
        .chrome = chrome_,
        .navigation = navigation_,
        .isInInstalledLocation =
            std::filesystem::exists(layout_.codeIdentityManifest()) && executable_ == layout_.appExecutable(),
        .appBundlePath = layout_.prefix.string(),
        .commandCandidates = {platform::paths::homeDirectory() / ".local/bin/quorvel",
                              "/usr/local/bin/quorvel", "/opt/homebrew/bin/quorvel"},
        .installedTool = layout_.commandLineTool(),
        .pingBridge =
            [](std::chrono::milliseconds timeout) {
                // A runtime of its own for each ping, which ends with the call, so the ping does
                // not touch the xpcRuntime_ that the app's own bridge is built on.
                platform::XPCRuntime runtime;
                return BridgePing::pingBridge(runtime, timeout);
            },
        .hasSystemTray = [this] { return statusItem_.statusAreaAvailable(); },
    });

    // Gives the delegate its effects as hooks, so it decides what to do on launch, reopen and exit
    // while this object does it. Hooks such as isPresentingApproval test their member because it
    // may not have been made.
    delegate_ = std::make_unique<AppDelegate>(AppDelegate::Hooks{
        .runtimeServicesAllowed = runtimeServicesAllowed_,
        .startStatusItem = [this] { statusItem_.start(); },
        .startMCPManager = [this] { startMCPManager(); },
        .stopMCPManager = [this] { stopMCPManager(); },
        .reapOrphanedProxyChildren =
            [] {
                MCPProxyChildRegistry::reapOrphanedChildren(MCPProxyChildRegistry::defaultFileURL(),
                                                            MCPProxyChildRegistry::isProcessAlive, 2.0);
            },
        .post = [this](std::function<void()> work) { executor_.post(std::move(work)); },
        .routeOpenedURLs = [this](const std::vector<std::string>& urls) { router_.handle(urls); },
        .raiseVisibleMainWindow = [this] { return raiseVisibleMainWindow(); },
        .openMainWindow = [this] { openMainWindow(); },
        .activateApplication =
            [this] {
                // Activates the first window that is up and then stops. It does not restore a
                // minimized window or open a new one; other hooks do that.
                for (auto& window : mainWindows_) {
                    if (window && window->isVisible() && !window->isMinimized()) {
                        window->activateWindow();
                        return;
                    }
                }
            },
        .hasVisibleWindows = [this] { return hasVisibleWindows(); },
        .isPresentingApproval = [this] { return approvals_ && approvals_->isPresentingApproval(); },
    });
}

StoreClipboardPlace DesktopApp::storeClipboardPlace() const {
    // As the main window decides whether it carries the menu.
    if (!runtimeServicesAllowed_) {
        // Checked before the tray: without the runtime services there is neither a tray icon nor a
        // menu in the window, even on a desktop that has a status area.
        return StoreClipboardPlace::none;
    }
    return statusItem_.statusAreaAvailable() ? StoreClipboardPlace::trayIcon
                                             : StoreClipboardPlace::mainWindowMenu;
}

void DesktopApp::provideVaultSection() {
    // The section keeps this factory and makes a page with the context and parent it is given. The
    // two view callbacks build their dependencies anew when called, so an editor or a detail pane
    // starts from current values.
    pages_.provide(AppSection::vault, [this](const SectionPageContext& context, QWidget* parent) {
        auto* page = new VaultBrowserSectionPage(
            VaultBrowserDependencies{vaultList_, notifications_, distributedNotifications_, executor_,
                                     standardDefaults_, platform::systemClock(), clipboard_},
            context.window,
            appVaultBrowserViews([this] { return vaultEditing(); }, [this] { return vaultDetail(); },
                                 executor_, &clipboardShortcut_, [this] { return storeClipboardPlace(); }),
            parent);
        page->view()->setObjectName(QStringLiteral("vaultBrowser"));
        return SectionPage{page, page};
    });
}

void DesktopApp::runLegacyMetadataMigration() {
    // The vault side's adapter keeps the store it reads through alive.
    struct VaultSide final : LegacyMetadataMigrationKeychain {
        // The adapter holds a reference to the store, so the store has to be declared first to be
        // constructed before it and destroyed after it. Each job shares ownership of this object
        // and so keeps both alive.
        SecurityVaultMetadataKeychainStore store;
        VaultMetadataKeychainAdapter adapter{store};
        VaultSide(platform::Keychain& keychain, const LegacyICloudSyncReconciler& reconciler)
            : store(keychain, reconciler) {}
        std::optional<platform::SecretBytes> readValue(const std::string& key) override {
            return adapter.readValue(key);
        }
        void writeValue(std::span<const std::uint8_t> bytes, const std::string& key) override {
            adapter.writeValue(bytes, key);
        }
    };
    // The jobs are run right here on the calling thread, before the services start and before a
    // window can show the vault. The results go to the logger and do not stop the start-up.
    const auto jobs =
        LegacyMetadataMigration::jobs(std::make_shared<MetadataKeychainAdapter>(services_.keychainStore()),
                                      std::make_shared<VaultSide>(keychain_, services_.legacyReconciler()),
                                      platform::paths::documentsDirectory(), true);
    AppStartup::logLegacyMetadataMigration(LegacyMetadataMigration::run(jobs), logger_);
}

void DesktopApp::startRuntimeServices() {
    // A copy for the thread that does not keep the token alive; capturing alive_ itself would make
    // the check below succeed for ever.
    std::weak_ptr<bool> alive = alive_;
    // The service manager is asked on a thread of its own, so the window
    // never waits for it; the app's own bridge starts once it has answered,
    // and stays idle where the registered service serves the name.
    registrar_ = std::thread([this, alive] {
        reportBridgeRegistration(registrations_.bridge().ensureRegistered(), layout_,
                                 [this] { return registrations_.bridgeAnswers(); });
        auto& agent = registrations_.sshAgent();
        if (agent.isEnabled()) {
            (void)agent.ensureRegistered();
        } else {
            // A disabled agent is unregistered only if its socket or its unit file is still there,
            // which spares a call to the service manager in the usual case. A failed lookup counts
            // as not there.
            std::error_code error;
            if (std::filesystem::exists(agent.socketPath(), error) ||
                std::filesystem::exists(agent.unitPath(), error)) {
                agent.unregister();
            }
        }
        // The bridge and its panels are made on the main thread. The post is the last thing the
        // thread does, so the registration has been tried by then and a registered service has had
        // its chance to take the name.
        executor_.post([this, alive] {
            if (alive.lock()) {
                startInAppBridge();
            }
        });
    });
}

void DesktopApp::startInAppBridge() {
    // The app's own bridge: it answers only where no bridge service does
    // (the listener stays idle while another process serves the name).
    approvals_ = std::make_unique<ApprovalHost>(executor_, ApprovalConfirmation(), &standardDefaults_);
    // The limiters and the approval host have to exist before the bridge, which is given
    // references and pointers to them.
    invalidCredentialAttempts_ =
        std::make_unique<AutomationCredentialInvalidAttemptLimiter>(8, std::chrono::seconds(60));
    deniedCredentialUses_ =
        std::make_unique<AutomationCredentialDeniedUseLimiter>(3, std::chrono::seconds(60));
    // The two dataFolder_ arguments and the three approver pointers are positional and have equal
    // types, so the compiler would not notice a swap. The null between them is a collaborator this
    // role goes without.
    bridge_ = std::make_unique<BridgeHostRuntime>(
        BridgeHostRuntime::Collaborators{xpcRuntime_,
                                         standardDefaults_,
                                         services_.legacyReconciliation(),
                                         executable_,
                                         appVersion_,
                                         keychain_,
                                         distributedNotifications_,
                                         dataFolder_,
                                         dataFolder_,
                                         services_,
                                         executor_,
                                         *invalidCredentialAttempts_,
                                         *deniedCredentialUses_,
                                         &approvals_->approver(),
                                         nullptr,
                                         &approvals_->approver(),
                                         BridgeAuditSink(),
                                         &approvals_->temporarySecretPrompter(),
                                         &approvals_->approver(),
                                         /*isMainAppBundle=*/true});
    installations_.push_back(BridgeHostRuntime::install(*bridge_));
    // There is no coordinator in some runs, and the panels then work without a phone. The race is
    // connected before the listener starts, so the first request already finds it.
    if (bridge_->remoteCoordinator() != nullptr) {
        phoneRace_.emplace(executor_, *bridge_->remoteCoordinator());
        approvals_->raceWithPhone(&*phoneRace_);
    }
    bridge_->listener().start();
    // The listener reports right after start whether it got the name. Where another process holds
    // it, the listener stays idle and the teardown of temporary workspaces is not started here.
    if (bridge_->listener().state() == platform::XPCListenerState::listening) {
        appLog().notice("The app serves " + std::string(XPCListenerManager::serviceName) +
                        " itself: no bridge service answers");
        bridge_->temporaryWorkspaceTeardown().start();
    }
}

VaultItemDetailDependencies DesktopApp::vaultDetail() {
    return VaultItemDetailDependencies{
        .source = detailSource_,
        .clipboard = clipboard_,
        .scheduler = detailScheduler_,
        .now = [] { return platform::systemClock().now(); },
        .machine = QuorvelCommandMachineIdentity::current(),
        .usage =
            [logs = vaultAuditLogLocations(dataFolder_, platform::paths::applicationSupportDirectory(),
                                           platform::paths::homeDirectory())](
                const platform::Uuid& id, const std::atomic<bool>& cancelled) {
                // Runs on the usage reader's thread. It gets copies of the log locations and no
                // pointer to this object, and it is handed the cancel flag so that a pane which
                // closes can end a long read.
                return loadVaultItemUsage(logs, id, platform::systemClock().now(), currentUsageCalendar(),
                                          &cancelled);
            },
        // From the usage reader's thread: the application object outlives
        // every pane.
        .postToMain = [](std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); },
        .editing = vaultEditing(),
        // The vault screen of each window adds its own.
        .crossScreenActions = std::nullopt,
        .openAuditLog = [this](const platform::Uuid& itemID, const std::string& itemName,
                               QWidget* window) { openAuditLog(itemID, itemName, window); },
        // Every audit append of the bridge and the SSH agent posts this.
        .watchAudit = [this](std::function<void()> changed) -> std::function<void()> {
            // The observer's work is sent to the main thread through a zero timer on the
            // application object, so the pane's callback does not run on the thread that delivers
            // the notification.
            const auto token = distributedNotifications_.addObserver(
                std::string(AccessCenterActivityNotifier::activityDidChangeName),
                std::string(AccessCenterActivityNotifier::notificationObject), {},
                [changed](const platform::Notification&) { QTimer::singleShot(0, qApp, changed); });
            // The caller has to call the returned function when it stops watching; otherwise the
            // observer stays registered and goes on calling the pane.
            return [this, token] { distributedNotifications_.removeObserver(token); };
        },
    };
}

VaultEditingDependencies DesktopApp::vaultEditing() {
    return VaultEditingDependencies{
        .vault = vaultItems_,
        .now = [] { return platform::systemClock().now(); },
        .generatorSettings =
            [this] {
                // Read anew each time a sheet asks. Keys not set fall back to length 20 and all
                // four character kinds: with only passwordLength stored as 32, the result is 32
                // characters drawn from upper case, lower case, digits and symbols.
                AddPasswordFormModel::GeneratorSettings settings;
                settings.length = standardDefaults_.value<std::int64_t>("passwordLength").value_or(20);
                settings.uppercase = standardDefaults_.value<bool>("passwordIncludeUppercase").value_or(true);
                settings.lowercase = standardDefaults_.value<bool>("passwordIncludeLowercase").value_or(true);
                settings.digits = standardDefaults_.value<bool>("passwordIncludeNumbers").value_or(true);
                settings.symbols = standardDefaults_.value<bool>("passwordIncludeSymbols").value_or(true);
                return settings;
            },
        .keyReader = sshKeyReader_,
        .askPassphrase = askSSHKeyPassphrase,
    };
}

// Makes a new main window each time it is called, with a model of its own over the shared lock,
// pages and services. It needs lock_, updater_, firstRun_ and delegate-side wiring from startUp.
// Callers that only want a window in front use raiseVisibleMainWindow or activateMainWindow.
void DesktopApp::openMainWindow() {
    // "New Item" in the vault opens the add sheet on the kind the sidebar
    // shows, passwords when it shows every kind.
    pages_.provideCreateActions(AppSection::vault, [this](MainWindowModel& window, QWidget* windowWidget) {
        // Taken when the actions are asked for and captured by value, so a new item gets the kind
        // that was selected then. With no category selected, value_or gives password.
        const VaultItemType type = window.selectedVaultCategory().value_or(VaultItemType::password);
        return std::optional<QuorvelCreateActions>(QuorvelCreateActions{
            .newItemTitle = std::string(QuorvelCreationCommands::defaultNewItemTitle),
            .newItem =
                [this, type, windowWidget] {
                    presentAddVaultItemSheet(vaultEditing(), type, std::nullopt, windowWidget);
                },
            .newFolder = {},
        });
    });
    auto model = std::make_unique<MainWindowModel>(MainWindowModel::Collaborators{
        .lock = *lock_,
        .navigation = navigation_,
        .router = router_,
        .updater = updater_->viewModel(),
        .scheduler = scheduler_,
        .firstRunSetupCompleted = {[this] {
                                       // A key that was never set reads as false, so a new user is
                                       // treated as not having finished the setup. The setter
                                       // beside it writes the same key that the repair guide sets
                                       // when it completes.
                                       return standardDefaults_
                                           .value<bool>(MainWindowModel::firstRunSetupCompletedKey)
                                           .value_or(false);
                                   },
                                   [this](bool value) {
                                       (void)standardDefaults_.set(MainWindowModel::firstRunSetupCompletedKey,
                                                                   value);
                                   }},
        .readinessReport = [this] { return firstRun_->readinessReport(); },
        .migrateBackupManifests =
            [this] {
                // A failure is logged and goes no further, so it does not keep the window from
                // opening or the vault from being used.
                try {
                    (void)services_.vaultRepository().migrateBackupManifests(platform::systemClock().now());
                } catch (const std::exception& error) {
                    appLog().error(std::string("The backup manifests were not folded: ") + error.what());
                }
            },
        .openSettings = [this] { openSettings(); },
        .storeClipboard = [this] { statusItem_.storeClipboard(); },
    });
    // The window has no parent. mainWindows_ keeps a QPointer to it, and the destructor deletes it
    // if it still exists then.
    auto* window = new MainWindow(
        std::move(model), pages_, theme_,
        MainWindow::Commands{
            .checkForUpdates = [this] { updater_->checkForUpdatesCommand(); },
            .about =
                [this] {
                    QMessageBox about(QMessageBox::NoIcon, QStringLiteral("About Quorvel"),
                                      QStringLiteral("Quorvel %1").arg(QString::fromStdString(appVersion_)),
                                      QMessageBox::Ok);
                    // QMessageBox guesses the format by default; with this set, the version text
                    // is shown as it is and not read as markup.
                    about.setTextFormat(Qt::PlainText);
                    about.setIconPixmap(ShellSymbols::applicationIcon(64));
                    about.exec();
                },
            .quit = [] { QApplication::quit(); },
            .firstRunActions = firstRun_->actions(),
            .firstRunMCPAccess = firstRunMCPAccess(),
            .makeImportSheet = [this](const std::string& path, QWidget* parent) -> QDialog* {
                // The import sheet gets the services of the settings but an empty repair callback,
                // since the guide is a sheet over the settings window and that may not be open
                // here.
                return new SettingsImportSheet(
                    settingsLook(theme_), settingsStore_, settingsServices({}),
                    SettingsWindow::Options{.updater = &updater_->viewModel(), .initialImport = path},
                    parent);
            },
            // Only where the tray icon would show and no status area can:
            // runs without the runtime services have neither.
            .developerControlCenterMenu = !runtimeServicesAllowed_ || statusItem_.statusAreaAvailable()
                                              ? std::function<MenuContent(bool)>()
                                              : std::function<MenuContent(bool)>([this](bool refresh) {
                                                    // The window gets the same menu as the tray icon,
                                                    // built by the same object, so the two cannot
                                                    // differ. An empty function in the other branch
                                                    // means that the window carries no such menu.
                                                    return statusItem_.menu(refresh);
                                                }),
            .watchDeveloperControlCenterMenu =
                [this](std::function<void()> changed) { return statusItem_.watch(std::move(changed)); },
        });
    mainWindows_.emplace_back(window);
    window->show();
    window->raise();
    window->activateWindow();
}

bool DesktopApp::raiseVisibleMainWindow() {
    for (auto& window : mainWindows_) {
        // Minimized windows are passed over, so a caller that gets false knows it still has to
        // restore or open one.
        if (window && window->isVisible() && !window->isMinimized()) {
            window->bringForward();
            return true;
        }
    }
    return false;
}

void DesktopApp::activateMainWindow() {
    for (auto& window : mainWindows_) {
        // Takes the first window that still exists, even a hidden or minimized one, and restores
        // it in the second case. A new window is opened only when none is left, so repeated
        // requests do not pile up windows.
        if (window) {
            if (window->isMinimized()) {
                window->showNormal();
            }
            window->bringForward();
            return;
        }
    }
    openMainWindow();
}

MainWindow* DesktopApp::visibleMainWindow() const {
    for (const auto& window : mainWindows_) {
        if (window && window->isVisible() && !window->isMinimized()) {
            return window.data();
        }
    }
    // Callers treat null as having no window to attach to: the password dialog gets no owner, and
    // the settings are placed without an opener.
    return nullptr;
}

bool DesktopApp::hasVisibleWindows() const {
    for (const auto& window : mainWindows_) {
        if (window && window->isVisible() && !window->isMinimized()) {
            return true;
        }
    }
    // The settings window counts as well, so this can be true when visibleMainWindow returns null.
    return settings_ && settings_->isVisible() && !settings_->isMinimized();
}

SettingsServices DesktopApp::settingsServices(std::function<void()> onSetupRepair) {
    // A reference into registrations_, captured by the callbacks below. The settings window is
    // deleted in the destructor body, while registrations_ still exists.
    auto& agent = registrations_.sshAgent();
    return SettingsServices{
        .computeCLIStatus = [this] { return cliToolStatus(cli_.status()); },
        .installCLI = [this] { cli_.install(); },
        .uninstallCLI = [this] { cli_.uninstall(); },
        .ensureShellIntegration = [this] { cli_.installShellIntegration(); },
        .isSandboxed = isSandboxed(),
        .loginShell = ShellStartupFacts::current().loginShell,
        .browserAutofillStatus = [this] { return browserAutofillStatus(chrome_.currentStatus()); },
        .setBrowserAutofill =
            [this](bool enabled) {
                // Both calls return the status read back from the manifest. An exception from
                // install or uninstall passes through to the settings, which show the failure.
                return browserAutofillStatus(enabled ? chrome_.install() : chrome_.uninstall());
            },
        .sshAgent =
            SSHAgentSocketHandler{
                .socketExists = [&agent] { return platform::ListeningSocket::isServed(agent.socketPath()); },
                .repair = [&agent](std::function<void(bool)> done) { done(agent.repair()); },
                .isEnabled = [&agent] { return agent.isEnabled(); },
                .setEnabled =
                    [this, &agent](bool enabled, std::function<void(bool)> done) {
                        (void)standardDefaults_.set(SSHAgentRegistration::enabledKey, enabled);
                        // The choice is stored before the service is touched, because isEnabled
                        // and the next start-up go by the default. If registering fails, the wish
                        // is kept and is tried again at the next start.
                        if (enabled) {
                            (void)agent.ensureRegistered();
                        } else {
                            agent.unregister();
                        }
                        // Reports whether something serves the socket now, and not whether the
                        // registration call succeeded. After switching off, false is therefore the
                        // expected answer.
                        done(platform::ListeningSocket::isServed(agent.socketPath()));
                    },
                .socketPath = platform::paths::abbreviatingHome(agent.socketPath()),
                // Asked once as the window opens: the texts follow it.
                .serviceManagerAnswers = registrations_.serviceManager().isAvailable(),
                .startByHand = "QUORVEL_ROLE=ssh-agent " + layout_.foregroundRunner().string() + " " +
                               layout_.headlessHelper().string(),
            },
        .data = &settingsData_,
        .distributedNotifications = &distributedNotifications_,
        .notifications = &notifications_,
        .clipboardShortcut = &clipboardShortcut_,
        .statusAreaAvailable = [this] { return statusItem_.statusAreaAvailable(); },
        .onSetupRepair = std::move(onSetupRepair),
        .shortVersion = appVersion_,
        .buildVersion = std::nullopt,
        .openAuditLog = [this] { openAuditLog(std::nullopt, std::nullopt, settings_); },
        .runGlobalAgentRules =
            [this](std::vector<std::string> arguments, std::function<void(std::optional<std::string>)> done) {
                firstRun_->runGlobalAgentRules(std::move(arguments), std::move(done));
            },
        .home = platform::paths::homeDirectory(),
    };
}

void DesktopApp::openRemoteApproval() {
    // Makes it once and keeps it. If open yielded nothing, the next call tries again, which is why
    // openSettings calls this too and not only startUp.
    if (!remoteApproval_) {
        remoteApproval_ = AppRemoteApproval::open(keychain_, standardDefaults_, distributedNotifications_,
                                                  authentication_, executor_);
    }
}

std::vector<std::filesystem::path> DesktopApp::auditLogFiles() const {
    return vaultAuditLogLocations(dataFolder_, platform::paths::applicationSupportDirectory(),
                                  platform::paths::homeDirectory());
}

void DesktopApp::openAuditLog(std::optional<platform::Uuid> itemID, std::optional<std::string> itemName,
                              QWidget* window) {
    // The lock check keeps item names and history off the screen while locked. The window is null
    // when the settings call this without a settings window, for example from an import sheet, and
    // no sheet opens then.
    if (window == nullptr || lock_->isLocked()) {
        return;
    }
    auto* sheet = new AuditLogView(
        itemID, std::move(itemName),
        AuditLogViewDependencies{
            .load = [files = auditLogFiles()] { return loadAuditEntries(files); },
            .clear = [files = auditLogFiles()] { return clearAuditLogFiles(files); },
            // Deleting the log is as destructive as deleting a vault item.
            .confirmOwner =
                [this](const std::string& reason, std::function<void(bool)> done) {
                    // The sheet clears the log only after this answer. The second argument of the
                    // callback is dropped, so a cancelled and a failed check look the same to the
                    // sheet.
                    authentication_.evaluate(reason,
                                             [done = std::move(done)](bool success, auto) { done(success); });
                },
            .now = [] { return platform::systemClock().now(); },
            // The bridge's answer, the one `quorvel audit verify` prints.
            .verify = [runtime = &xpcRuntime_]() -> AuditChainCheck {
                // The verification is done by the bridge, so it works only where one answers. It
                // gets 120 seconds, far more than a ping, since a long log has to be gone through.
                try {
                    const JITGrantBridgeTransport bridge(*runtime, std::chrono::seconds(120));
                    const auto answer = bridge.send<AuditVerifyPayload>(BridgeRequestType::auditVerify);
                    // Altered is reported only when the bridge answered and said so. A missing
                    // bridge, a timeout or an unreadable reply is caught below and becomes
                    // unknown, so a failed check does not accuse the log.
                    return {answer.valid ? AuditChainCheck::State::intact : AuditChainCheck::State::altered};
                } catch (...) {
                    // The sheet says the check could not be made: the
                    // reply's own wording of that is left out.
                    return {AuditChainCheck::State::unknown,
                            AuditVerifyPayload::failureDescription(
                                describeGrantControlFailure(std::current_exception()))};
                }
            },
        },
        executor_, window);
    // The sheet frees itself on closing and nothing here keeps a pointer to it. open makes it
    // window-modal and returns at once.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void DesktopApp::openSettings() {
    // The settings hold the lock's own setting and the exports: closed while
    // locked.
    if (lock_->isLocked()) {
        appLog().notice("Settings stay closed while Quorvel is locked");
        return;
    }
    // One settings window at a time: a second request brings the open one forward. Closing deletes
    // it and clears the QPointer, so the next request builds a fresh one with freshly read
    // services.
    if (!settings_) {
        auto services = settingsServices([this] { openRepairGuide(); });
        openRemoteApproval();
        settings_ = new SettingsWindow(
            settingsLook(theme_), settingsStore_, std::move(services),
            SettingsWindow::Options{.remoteApproval = remoteApproval_ ? &remoteApproval_->model() : nullptr,
                                    .updater = &updater_->viewModel()});
        settings_->setAttribute(Qt::WA_DeleteOnClose);
        // It belongs to the window it was opened from, centred on it and
        // kept above it; it outlives that window, so it is no child of it.
        if (QWidget* opener = visibleMainWindow()) {
            // Asking for the id makes Qt create the native window; before that windowHandle
            // returns null and no transient parent could be set.
            settings_->winId();
            if (settings_->windowHandle() != nullptr && opener->windowHandle() != nullptr) {
                settings_->windowHandle()->setTransientParent(opener->windowHandle());
            }
            // Lines up the two centres. With the opener's centre at (800, 500) and a settings
            // rectangle of 600 by 400, whose centre is (299, 199), the window moves to (501, 301).
            settings_->move(opener->frameGeometry().center() - settings_->rect().center());
        }
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void DesktopApp::openRepairGuide() {
    // The guide is a sheet over the settings and needs them open. The lock is tested as well,
    // because the request may arrive while the lock is closing the window.
    if (!settings_ || lock_->isLocked()) {
        return;
    }
    showSettingsSetup_ = true;
    // A guide already open is brought forward, so the steps done in it are not lost to a second
    // one.
    if (repairSheet_) {
        repairSheet_->raise();
        return;
    }
    repairSheet_ = new FirstRunSetupView(
        FirstRunSetupMode::repair, firstRun_->actions(), firstRunMCPAccess(),
        [this] { showSettingsSetup_ = false; },
        [this] {
            (void)standardDefaults_.set(MainWindowModel::firstRunSetupCompletedKey, true);
            showSettingsSetup_ = false;
        },
        settings_);
    // Deleting on close clears repairSheet_, which lets the next request open a new guide. As a
    // child of the settings window it also goes when that window does.
    repairSheet_->setAttribute(Qt::WA_DeleteOnClose);
    repairSheet_->open();
}

// Runs on each change of the locked state. Locking tells the manager first, then answers open MCP
// questions with no, then closes what could show vault data or settings. Unlocking only tells the
// manager and reopens nothing.
void DesktopApp::lockChanged() {
    const bool locked = lock_->isLocked();
    appLog().notice(locked ? "Quorvel is locked" : "Quorvel is unlocked");
    if (mcp_) {
        mcp_->setUnlocked(!locked);
    }
    if (locked) {
        // A worker may be blocked in confirmMCP; this releases it with a refusal, so no change is
        // approved over the lock screen.
        mcpQuestions_.turnDown();
    }
    // A notice stays above other windows: over the lock screen it would
    // cover Unlock and tell of the portal while the vault is locked.
    if (locked && mcpNotice_) {
        mcpNotice_->close();
    }
    if (locked && settings_) {
        // The window deletes itself on closing, and sheets parented to it, such as the repair
        // guide, go with it.
        settings_->close();
    }
}

// Makes the manager if there is none and then starts serving it if that is neither done nor under
// way. Calling it again is cheap, and the Access Center relies on that by calling it before each
// use.
void DesktopApp::startMCPManager() {
    if (!mcp_) {
        mcp_ = std::make_unique<MCPManagerService>(MCPManagerService::Options{
            .runtime = xpcRuntime_,
            .executable = executable_,
            .workspaceDefaults = &standardDefaults_,
            .vault = &services_.vaultMetadataStore(),
            .confirm =
                [this](const MCPManagementOperationView& view) {
                    // Called on one of the manager's threads, which waits here until the person
                    // answers, the window for an answer passes, the app locks or the manager
                    // stops.
                    return confirmMCP(MCPManagementConfirmationModel(view.preview),
                                      "The MCP change confirmation takes input");
                },
            .confirmSignIn =
                [this](const MCPPortalCaller& caller) {
                    appLog().notice("A program asks to sign in to the MCP portal: " +
                                    caller.program.value_or(std::string(mcpPortalUnnamedProgram)));
                    // A sign-in is the portal's alone: once it stops (quorvel
                    // mcp stop), nobody is left to sign in.
                    const bool allowed = confirmMCP(
                        MCPManagementConfirmationModel::portalSignIn(caller.program, caller.startedBy),
                        "The MCP portal sign-in question takes input",
                        [this] { return mcp_->runtime().status().state != MCPManagerRunState::running; });
                    // Logged as denied for each outcome but a clear yes, including a question that
                    // ran out of time or became moot because the portal had stopped.
                    appLog().notice(std::string(allowed ? "The person allowed" : "The person denied") +
                                    " a sign-in to the MCP portal: " +
                                    caller.program.value_or(std::string(mcpPortalUnnamedProgram)));
                    return allowed;
                },
            .showSignInRefused =
                [this](const MCPPortalCaller& caller) {
                    // An absent refusal text becomes an empty string, so the log line and the
                    // notice are still made.
                    const std::string reason = caller.refusal.value_or(std::string());
                    appLog().notice("An MCP portal sign-in was refused without a question: " +
                                    caller.program.value_or(std::string(mcpPortalUnnamedProgram)) + ": " +
                                    reason);
                    showMCPOutcome(MCPManagementOutcomeModel::signInRefused(caller.program, caller.startedBy,
                                                                            reason, caller.openedByTheApp));
                },
            .showLinkUsed =
                [this](const std::string& first, const std::optional<std::string>& later) {
                    appLog().notice("The MCP portal's link was presented again after " + first +
                                    " had signed in with it");
                    showMCPOutcome(MCPManagementOutcomeModel::linkUsed(first, later));
                },
            .agentGrants = {.active = [this] { return mcpAgentGrants_.snapshot().active; },
                            .revoke =
                                [this](const platform::Uuid& grant) { mcpAgentGrants_.revoke(grant); }}});
        // The manager learns the lock state before the pointer is handed to other threads;
        // lockChanged keeps it up to date from then on.
        mcp_->setUnlocked(!lock_->isLocked());
        // Released at the end of this block, before the thread is launched. Held any longer, it
        // would make the revokes wait for no reason.
        const std::unique_lock held(mcpForRevokesLock_);
        mcpForRevokes_ = mcp_.get();
    }
    // After a failed start both flags are false again, so the next call makes a new attempt with
    // the same manager.
    if (mcpStarted_ || mcpStarting_) {
        return;
    }
    // Left true by an earlier stop. Were it not cleared, the questions of the restarted manager
    // would be answered no at once.
    mcpStopping_ = false;
    // A starter that has finished is still joinable, and assigning a new thread to a joinable
    // std::thread ends the process. The join is short here, because mcpStarting_ is false.
    if (mcpStarter_.joinable()) {
        mcpStarter_.join();
    }
    mcpStarting_ = true;
    std::weak_ptr<bool> alive = alive_;
    // Waiting for the bridge must not hold the windows up.
    mcpStarter_ = std::thread([this, alive] {
        // The manager is used without the shared lock here. That holds because stopMCPManager,
        // which the destructor calls, joins this thread before mcp_ can be destroyed.
        std::string reason;
        const bool started = mcp_->start(std::chrono::seconds(5), reason);
        // The result goes back to the main executor, so mcpStarted_, a plain bool, is not written
        // from this thread. alive is tested first because the app may have gone away in between.
        executor_.post([this, alive, started, reason] {
            if (!alive.lock()) {
                return;
            }
            mcpStarting_ = false;
            mcpStarted_ = started;
            if (started) {
                std::cerr
                    << "Quorvel: MCP Manager control is served; quorvel mcp start|stop|status|restart reach "
                       "it.\n";
            } else {
                std::cerr << "Quorvel: MCP Manager is not served yet: " << reason << ".\n";
            }
        });
    });
}

bool DesktopApp::confirmMCP(const MCPManagementConfirmationModel& model, const std::string& armed,
                            const std::function<bool()>& moot) {
    // The text for armed is captured by value, since the question outlives no caller but logs from
    // the thread that shows it. moot is asked while waiting and ends a question nobody needs
    // answered.
    return mcpQuestions_.ask(
        model, [armed] { appLog().notice(armed); }, moot);
}

void DesktopApp::showMCPOutcome(const MCPManagementOutcomeModel& model) {
    std::weak_ptr<bool> alive = alive_;
    // The model is copied into the posted work, because the caller's object may be gone by the
    // time it runs. The lock is tested then too, so an app that locked in the meantime shows
    // nothing.
    executor_.post([this, alive, model] {
        if (!alive.lock() || lock_->isLocked()) {
            return;
        }
        if (mcpNotice_) {
            mcpNotice_->close();
        }
        auto* dialog = new MCPManagementOutcomeDialog(model);
        mcpNotice_ = dialog;
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
}

void DesktopApp::stopMCPManager() {
    // The order prevents a deadlock: the starter or a worker may be waiting for an answer, so
    // questions are refused before the join. After the join no start runs, and stop can be called.
    mcpStopping_ = true;
    mcpQuestions_.turnDown();
    if (mcpStarter_.joinable()) {
        mcpStarter_.join();
    }
    // mcpStarting_ is tested as well, because the thread may have ended with a served manager
    // while its posted result has not run yet. Asking for mcpStarted_ alone would leave such a
    // manager running.
    if (mcp_ && (mcpStarted_ || mcpStarting_)) {
        mcp_->stop();
        std::cerr << "Quorvel: MCP Manager stopped.\n";
    }
    mcpStarted_ = false;
    mcpStarting_ = false;
}

// Handles a request from another start of the app. Files go through the same openURLs path as
// those of this start's own command line, and a plain start brings a window up.
void DesktopApp::handle(const AppInstanceChannel::Message& message) {
    if (message.kind == AppInstanceChannel::Message::Kind::open) {
        appLog().info("Another start of Quorvel asks to open a file");
        delegate_->openURLs(message.urls);
        return;
    }
    appLog().info("Another start of Quorvel asks for the window");
    // Nothing visible means the window was closed or minimized; the delegate then decides between
    // restoring and opening, with false telling it that no window is visible.
    if (hasVisibleWindows()) {
        // Already there: it comes forward.
        (void)raiseVisibleMainWindow();
        return;
    }
    (void)delegate_->applicationShouldHandleReopen(false);
}

int DesktopApp::run() {
    // The channel has been serving since before this object was built, and from here on its
    // messages reach handle.
    channel_.setHandler([this](const AppInstanceChannel::Message& message) { handle(message); });
    // The connections capture this object, and run does not return until the loop has ended, so it
    // is still there when aboutToQuit is emitted at the end of exec.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             delegate_->applicationDidBecomeActive();
                         }
                     });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                     [this] { delegate_->applicationWillTerminate(); });
    openMainWindow();
    appLog().notice("The main window Quorvel is open");
    std::weak_ptr<bool> alive = alive_;
    // A zero timer fires once the loop is running, so the launch work sees a window already on
    // show and may rely on events being delivered.
    QTimer::singleShot(0, qApp, [this, alive] {
        if (!alive.lock()) {
            return;
        }
        // Launching comes before the files, so an import asked for on the command line meets a
        // delegate that has finished its start.
        delegate_->applicationDidFinishLaunching();
        if (launchRequest_.kind == AppInstanceChannel::Message::Kind::open) {
            delegate_->openURLs(launchRequest_.urls);
        }
    });
    return QApplication::exec();
}

// Ends the loop on SIGTERM and SIGINT, taken from a descriptor rather than
// a handler.
class StopSignalWatch {
public:
    void watch() {
        const int fd = signals_.descriptor();
        // Without a descriptor there is nothing to watch; notifier_ stays null and unwatch still
        // works, since deleting null does nothing.
        if (fd < 0) {
            return;
        }
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, qApp, [this] {
            // The descriptor stays readable until it is emptied, and the notifier would fire again
            // on each turn of the loop.
            signals_.drain();
            QApplication::quit();
        });
    }
    // Before the Qt application ends.
    void unwatch() {
        // KeysteadApp::run declares this object before the QApplication, so its destructor would
        // run after Qt has ended. The notifier has no parent either, so it has to be deleted by
        // this call.
        delete notifier_;
        notifier_ = nullptr;
    }

private:
    platform::StopSignals signals_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace

std::string KeysteadApp::usage() {
    return "Usage: quorvel-app [FILE...]\n"
           "\n"
           "Opens the Quorvel window, and with FILE asks to import that export file into the vault\n"
           "(the window names the file and the number of items before anything is stored). When\n"
           "Quorvel already runs for this user, the request goes to it and this start ends.\n"
           "Without a display it starts no window.\n"
           "\n"
           "  -h, --help  print this and exit\n";
}

int KeysteadApp::run(platform::MainExecutor& executor, std::string_view appVersion,
                     const std::vector<std::string>& arguments) {
    // Starts at 1 to skip the program name. Help is answered before the preflight, the display and
    // the channel are touched, so it works without a desktop and does not disturb a running app.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        if (arguments[index] == "--help" || arguments[index] == "-h") {
            std::cout << usage() << std::flush;
            return 0;
        }
    }
    const bool display = ApprovalHost::displayAvailable();
    const auto showMoveAlert = [] {
        // Qt allows one QApplication at a time. This one lives only as long as the alert and is
        // gone before the real one is made below.
        int alertArgc = 1;
        char alertName[] = "quorvel-app";
        char* alertArgv[] = {alertName, nullptr};
        QApplication alertApplication(alertArgc, alertArgv);
        QApplication::setApplicationName(QStringLiteral("Quorvel"));
        AppMoveAlert::run(AppMoveAlert::installedFolder(), [](const std::filesystem::path& folder) {
            if (const auto error = platform::DesktopLaunch::openWithDesktop(folder.string())) {
                appLog().error("The installed location could not be opened: " + error.message());
            }
        });
    };
    // A returned value is the exit code and ends this start. Without a display the preflight gets
    // an empty function and so has no way to show the alert.
    if (const auto ended =
            ProgramRoles::appPreflight(display ? std::function<void()>(showMoveAlert) : nullptr)) {
        return *ended;
    }
    // Decided before the channel is claimed, so a start without a display neither forwards a
    // request nor takes the channel.
    if (!display) {
        return ProgramRoles::runHeadlessApp(appVersion);
    }
    StopSignalWatch stopSignals;
    AppInstanceChannel channel;
    std::error_code error;
    // The working directory goes along with the arguments, because a relative file name means
    // nothing to a running instance with another directory. The error_code overload gives an empty
    // path on failure instead of throwing.
    const auto workingDirectory = std::filesystem::current_path(error);
    // The test for empty matters because begin() + 1 would be out of range for an argument list
    // without even a program name.
    const auto request = AppInstanceChannel::messageFor(
        std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()),
        workingDirectory);
    std::string problem;
    // Forwarded is a success, so the exit code is 0. When the channel is unavailable the app still
    // runs; later starts just cannot reach it, and the log says why.
    switch (channel.claim(request, problem)) {
    case AppInstanceChannel::Claim::forwarded:
        std::cerr << "Quorvel: handed the request to the Quorvel that already runs.\n";
        return 0;
    case AppInstanceChannel::Claim::unavailable:
        appLog().error("Other starts of Quorvel cannot reach this one: " + problem);
        break;
    case AppInstanceChannel::Claim::listening:
        break;
    }

    // The application keeps these for as long as it lives.
    int applicationArgc = 1;
    char applicationName[] = "quorvel-app";
    char* applicationArgv[] = {applicationName, nullptr};
    QApplication application(applicationArgc, applicationArgv);
    // Screen readers reach the app over Qt's own session bus connection,
    // which libdbus never makes in a set-group-ID process: it ignores the
    // environment's address there. Made here from that address, sockets
    // only, under the name Qt looks its connection up by, before a window
    // offers them anything.
    if (::getauxval(AT_SECURE) != 0) {
        (void)connectSessionBus(QStringLiteral("qt_default_session_bus"));
    }
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel"));
    // Closing the window leaves the app with its services, as on the desktop
    // it was made for; starting it again brings the window back.
    QApplication::setQuitOnLastWindowClosed(false);
    keepQtSettingsInUsersGroup(application);
    closeWindowsDestroyedFromOutside(application);
    // Fusion under the kit's metrics.
    KitTheme::current().apply(application);
    installAccessibleValues();
    QApplication::setWindowIcon(QIcon(ShellSymbols::applicationIcon(256)));
    // A starting palette from the system appearance, in place before the first widget. The
    // DesktopApp reads the person's text size from the defaults later and makes its own theme.
    const ShellTheme initial{ShellTheme::systemAppearance(), shellkit::TextSize::small};
    QApplication::setPalette(initial.palette());
    // Work may be posted from any thread; the queued call moves it to the thread of qApp, where
    // the loop runs it. Without this handler, posted results would sit in the executor.
    executor.setWakeUpHandler([&executor] {
        QMetaObject::invokeMethod(
            qApp, [&executor] { executor.runPending(); }, Qt::QueuedConnection);
    });
    const auto installedExecutor = platform::MainExecutor::install(executor);
    stopSignals.watch();
    // From here on other starts can reach this one; they do so through the channel claimed above.
    channel.serve();
    int status = 0;
    {
        // The inner scope ends the DesktopApp, and with it its windows and threads, while the
        // QApplication, the channel and the installed executor still exist. Its destructor needs
        // them all.
        DesktopApp app(executor, appVersion, channel, request);
        status = app.run();
    }
    // Undone in this order once the app object is gone: no new requests, no signal notifier, and
    // no wake-ups aimed at a qApp that ends when this function returns.
    channel.stopServing();
    stopSignals.unwatch();
    executor.setWakeUpHandler({});
    return status;
}

} // namespace quorvel
