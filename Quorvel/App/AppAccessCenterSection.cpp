#include "Quorvel/App/AppAccessCenterSection.hpp"

#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"
#include "Quorvel/AccessCenter/AccessCenterServices.hpp"
#include "Quorvel/AccessCenter/MCPClientConfigScanCache.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterGrantModel.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"
#include "KeysteadUI/AccessCenter/Widgets/AccessCenterScreen.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <QApplication>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>

namespace quorvel {

namespace {

// The vault's items as grants name them; main thread only.
std::vector<AgentJITGrantItemReference> vaultItemReferences(const VaultRepository& vault) {
    std::vector<AgentJITGrantItemReference> items;
    const auto add = [&](std::string_view type, const auto& records, auto name) {
        for (const auto& record : records) {
            items.push_back(
                {std::string(type), record.id().uppercaseString(), name(record), record.common.folderPath});
        }
    };
    const auto named = [](const auto& record) { return record.name; };
    add("password", vault.passwords(), named);
    add("api-key", vault.apiKeys(), named);
    add("certificate", vault.certificates(), named);
    add("note", vault.notes(), [](const auto& record) { return record.title; });
    add("ssh", vault.sshKeys(), named);
    return items;
}

// The loader's pass runs off the main thread and the vault lives on it:
// the items are read there, waited for a short while.
std::vector<AgentJITGrantItemReference> readVaultItemsOnMain(platform::MainExecutor& executor,
                                                             VaultRepository& vault) {
    if (executor.isMainThread()) {
        return vaultItemReferences(vault);
    }
    auto promise = std::make_shared<std::promise<std::vector<AgentJITGrantItemReference>>>();
    auto future = promise->get_future();
    executor.post([promise, &vault] {
        try {
            promise->set_value(vaultItemReferences(vault));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (future.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        throw std::runtime_error("The vault's items could not be read in time.");
    }
    return future.get();
}

// The grant model of one shown screen, and the screen's model pointing
// into it; the screen releases the model before this.
struct AccessCenterPageModels {
    std::unique_ptr<AccessCenterGrantModel> grants;
    AccessCenterViewModel* view = nullptr;
};

} // namespace

std::function<void()> provideAccessCenterSection(SectionPages& pages, AccessCenterSectionServices services) {
    auto shared = std::make_shared<std::unique_ptr<AccessCenterServices>>();
    pages.provide(AppSection::accessCenter, [services, shared](const SectionPageContext&, QWidget* parent) {
        if (!*shared) {
            *shared = std::make_unique<AccessCenterServices>(AccessCenterServices::Collaborators{
                .xpcRuntime = services.xpcRuntime,
                .mainExecutor = services.executor,
                .knownVaultItems = [&executor = services.executor,
                                    &vault =
                                        services.vault] { return readVaultItemsOnMain(executor, vault); },
                .standardDefaults = &services.standardDefaults,
                .revokeHTTPGrantThroughProxy = services.revokeHTTPGrantThroughProxy,
            });
        }
        auto& process = **shared;
        auto models = std::make_shared<AccessCenterPageModels>();
        const std::weak_ptr<AccessCenterPageModels> weakModels = models;
        const auto view = [weakModels]() -> AccessCenterViewModel* {
            const auto held = weakModels.lock();
            return held ? held->view : nullptr;
        };
        auto now = [] { return std::chrono::system_clock::now(); };
        models->grants = std::make_unique<AccessCenterGrantModel>(
            process.grantModelSources(), AccessCenterGrantModel::Hooks{
                                             .changed =
                                                 [view] {
                                                     if (auto* model = view()) {
                                                         model->grantStateChanged();
                                                     }
                                                 },
                                             .snapshotApplied =
                                                 [view](const AccessCenterRefreshSnapshot& snapshot) {
                                                     if (auto* model = view()) {
                                                         model->snapshotApplied(snapshot);
                                                     }
                                                 },
                                             .grantsChanged =
                                                 [view] {
                                                     if (auto* model = view()) {
                                                         model->grantsChanged();
                                                     }
                                                 },
                                             .refreshSucceeded =
                                                 [view] {
                                                     if (auto* model = view()) {
                                                         model->refreshSucceeded();
                                                     }
                                                 },
                                             .refreshFailed =
                                                 [view] {
                                                     if (auto* model = view()) {
                                                         model->refreshFailed();
                                                     }
                                                 },
                                         });
        auto& grants = *models->grants;
        auto& navigation = services.navigation;
        auto model = std::make_unique<AccessCenterViewModel>(AccessCenterViewDependencies{
            .grantState = [&grants]() -> const AccessCenterGrantState& { return grants.state(); },
            .hasLastSnapshot = [&process] { return process.lastSnapshot().get().has_value(); },
            .refresh = [&grants](bool metadata) { grants.refresh(metadata); },
            .refreshIfIdle = [&grants] { grants.refreshIfIdle(); },
            .agentLeakIncidentRecorded = [&grants] { grants.agentLeakIncidentRecorded(); },
            .revokeAgentGrant = [&grants](const AgentJITGrant& grant) { grants.revokeAgentGrant(grant); },
            .renewAgentGrant = [&grants](const AgentJITGrant& grant) { grants.renewAgentGrant(grant); },
            .revokeSSHGrant = [&grants](const SSHJITGrant& grant) { grants.revokeSSHGrant(grant); },
            .cancelPendingSSHRequest =
                [&grants](const SSHJITPendingRequest& request) { grants.cancelPendingSSHRequest(request); },
            .revokeAllAccess = [&grants] { grants.revokeAllAccess(); },
            .pendingAccessItemID = [&navigation] { return navigation.pendingAccessItemID; },
            .clearPendingAccessItemID = [&navigation] { navigation.pendingAccessItemID.reset(); },
            .standardDefaults = services.standardDefaults,
            .notifications = services.notifications,
            .distributedNotifications = services.distributedNotifications,
            .postToMain = [&executor = services.executor](
                              std::function<void()> work) { executor.post(std::move(work)); },
            .scheduler = services.scheduler,
            .now = now,
            .calendar = InsightCalendar::current(),
            .workspaceCandidateRoots =
                [&defaults = services.standardDefaults](const std::vector<AgentJITGrant>& grants) {
                    const auto pinned = decodeWorkspacePathList(
                        defaults.value<std::string>("workspacePinnedRoots").value_or("[]"));
                    return mcpScanCandidateRoots(grants, pinned, loadKnownWorkspaceRoots(defaults),
                                                 std::chrono::system_clock::now());
                },
            .homeDirectory = platform::paths::homeDirectory().string(),
            .isExistingDirectory =
                [](const std::string& path) {
                    std::error_code error;
                    return std::filesystem::is_directory(path, error);
                },
            .pendingMCPProxyCoverage = [&navigation] { return navigation.pendingMCPProxyCoverage; },
            .clearPendingMCPProxyCoverage = [&navigation] { navigation.pendingMCPProxyCoverage = false; },
            .revokeHTTPGrant = [&grants](const MCPHTTPGrantSummary& grant) { grants.revokeHTTPGrant(grant); },
            .revokeDirectCLISession =
                [&grants](const BridgeActiveSession& session) { grants.revokeDirectCLISession(session); },
            .mcpAccessEnabled = [] { return MCPAccessSettings::isEnabled(MCPAccessSettings::defaults()); },
            .enableMCPAccess =
                [] {
                    if (const auto error =
                            MCPAccessSettings::setEnabled(true, MCPAccessSettings::defaults())) {
                        static const platform::Log log("AccessCenter");
                        log.error("Cannot turn MCP Integrations on: " + error.message());
                    }
                },
            .openMCPManager = [open = services.openMCPManager] { return open && open(); },
            .showInVault =
                [&navigation](const std::optional<platform::Uuid>& item) {
                    if (item) {
                        navigation.requestVaultItem(*item);
                    } else {
                        navigation.requestSection(AppSection::vault);
                    }
                },
        });
        models->view = model.get();
        // A reopened section shows the last data at once, before its own
        // refresh ends.
        if (const auto last = process.lastSnapshot().get()) {
            grants.applySnapshot(*last);
        }
        auto* screen = new AccessCenterScreen(std::move(model), models, parent);
        if (const auto open = services.openGrantActivity) {
            screen->activityRequested = [open](const QString& grant) { open(grant, false); };
            screen->flagsRequested = [open](const QString& grant) { open(grant, true); };
        }
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, screen,
                         [screen](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) {
                                 screen->model().applicationBecameActive();
                             }
                         });
        // Another window's request to focus an item is honoured at once.
        const auto token = navigation.observe([screen] { screen->model().navigationChanged(); });
        QObject::connect(screen, &QObject::destroyed,
                         [&navigation, token] { navigation.removeObserver(token); });
        return SectionPage{screen, nullptr};
    });
    return [shared] {
        if (*shared) {
            (*shared)->lastSnapshot().clear();
        }
    };
}

} // namespace quorvel
