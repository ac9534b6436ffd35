/*
 * Provides the Access Center page and connects its screen to the app's services. A factory
 * registered with the section pages creates the process's AccessCenterServices at the first
 * opening and a new screen with its own models at each one. The grant model loads and changes
 * grants and reports through hooks to the screen's view model, which in turn acts through a table
 * of callbacks. Because those callbacks hold plain references, the grant model has to outlive the
 * view model, and the navigation, defaults and executor have to outlive both. Changes to MCP
 * entries run on a pool thread, while vault items are read on the main thread.
 */
#include "Quorvel/App/AppAccessCenterSection.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"
#include "Quorvel/AccessCenter/AccessCenterServices.hpp"
#include "Quorvel/AccessCenter/MCPClientConfigScanCache.hpp"
#include "Quorvel/MCPManager/MCPManagerService.hpp"

#include "KeysteadUI/AccessCenter/Models/AccessCenterGrantModel.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterViewModel.hpp"
#include "KeysteadUI/AccessCenter/Widgets/AccessCenterScreen.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientUnwrap.hpp"
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPLocalMCPWorkspaceDeclaration.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <QApplication>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>

namespace quorvel {

namespace {

// The changes one after another, each confirmed in MCP Manager's window,
// until one does not apply; whether all did, and what became of them in
// MCP Manager's words.
std::pair<bool, std::string> applyInTurn(MCPManagerService& service,
                                         const std::vector<MCPManagementOperationRequest>& requests) {
    using State = MCPManagementOperationView::State;
    // Collects the outcome of each change, joined by single spaces. For three requests where the
    // first succeeds and the second expires, both without a message, the result is false with
    // "Applied. Not applied: the confirmation expired.", and the third is never tried. Changes
    // already applied stay applied; nothing here takes them back.
    std::string said;
    const auto add = [&](std::string_view text) { said += (said.empty() ? "" : " ") + std::string(text); };
    for (const auto& request : requests) {
        MCPManagementOperationView view;
        // The typed failures are caught ahead of std::exception because they carry words meant for
        // the person. The last handler drops the exception's own text and gives the service's
        // description instead.
        try {
            view = service.applyFromApp(request);
        } catch (const MCPManagementError& failure) {
            // Unavailable for a cause the person can act on: another
            // program holding the manager's port says whose and what to do.
            add(failure.kind() == MCPManagementError::Case::unavailable ? service.unavailableDescription()
                                                                        : std::string(failure.description()));
            return {false, said};
        } catch (const MCPUpstreamValidationError& failure) {
            // A launch the checks refuse: what is wrong, what to write.
            add(failure.description());
            return {false, said};
        } catch (const MCPLocalMCPWorkspaceDeclarationError& failure) {
            add(failure.describe());
            return {false, said};
        } catch (const std::exception&) {
            add(service.unavailableDescription());
            return {false, said};
        }
        if (view.state == State::succeeded) {
            add(view.message.value_or("Applied."));
            continue;
        }
        // The service's own message comes first; the two fixed texts are used only when it sent
        // none, and tell an expired confirmation from every other state that is not success.
        if (view.message) {
            add(*view.message);
        } else if (view.state == State::expired) {
            add("Not applied: the confirmation expired.");
        } else {
            add("Not applied: the change was cancelled or is no longer allowed.");
        }
        return {false, said};
    }
    // Reached when every request succeeded, and also for an empty list, which counts as applied
    // with an empty text.
    return {true, said};
}

// The vault's items as grants name them; main thread only.
std::vector<AgentJITGrantItemReference> vaultItemReferences(const VaultRepository& vault) {
    std::vector<AgentJITGrantItemReference> items;
    // One loop serves all record types. The name is passed in as a function because notes keep
    // theirs in `title` where the others have `name`.
    const auto add = [&](std::string_view type, const auto& records, auto name) {
        for (const auto& record : records) {
            items.push_back(
                {std::string(type), record.id().uppercaseString(), name(record), record.common.folderPath});
        }
    };
    const auto named = [](const auto& record) { return record.name; };
    add(vaultItemKind(VaultItemType::password).typeWord, vault.passwords(), named);
    add(vaultItemKind(VaultItemType::apiKey).typeWord, vault.apiKeys(), named);
    add(vaultItemKind(VaultItemType::certificate).typeWord, vault.certificates(), named);
    add(vaultItemKind(VaultItemType::secureNote).typeWord, vault.notes(),
        [](const auto& record) { return record.title; });
    add(vaultItemKind(VaultItemType::sshKey).typeWord, vault.sshKeys(), named);
    return items;
}

// The loader's pass runs off the main thread and the vault lives on it:
// the items are read there, waited for a short while.
std::vector<AgentJITGrantItemReference> readVaultItemsOnMain(platform::MainExecutor& executor,
                                                             VaultRepository& vault) {
    // On the main thread the items are read directly. Posting and then waiting there would block
    // the very thread that has to run the posted work, and the wait would always time out.
    if (executor.isMainThread()) {
        return vaultItemReferences(vault);
    }
    // The promise is shared with the posted work because that work may still run after the wait
    // below has given up; a promise on this stack would be gone by then. The vault is held only by
    // reference, so it must outlive any work still queued.
    auto promise = std::make_shared<std::promise<std::vector<AgentJITGrantItemReference>>>();
    auto future = promise->get_future();
    executor.post([promise, &vault] {
        try {
            promise->set_value(vaultItemReferences(vault));
        } catch (...) {
            // Carries a failure over to the waiting thread, where future.get() throws it again.
            promise->set_exception(std::current_exception());
        }
    });
    // Bounds the wait, so a main thread that is busy for longer than three seconds fails this read
    // and does not hold the loader's thread indefinitely.
    if (future.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        throw std::runtime_error("The vault's items could not be read in time.");
    }
    return future.get();
}

// The grant model of one shown screen, and the screen's model pointing
// into it; the screen releases the model before this.
struct AccessCenterPageModels {
    // Owned here, whereas `view` below only points at a model that the screen owns. `view` stays
    // null until that model exists, and the hooks do nothing while it is null.
    std::unique_ptr<AccessCenterGrantModel> grants;
    AccessCenterViewModel* view = nullptr;
};

const platform::Log& sectionLog() {
    static const platform::Log log("AccessCenter");
    return log;
}

// The grant model's hooks, each passed on to the screen's model while the
// screen shows.
AccessCenterGrantModel::Hooks grantModelHooks(std::function<AccessCenterViewModel*()> view) {
    // Wraps a call so that the screen's model is looked up each time the hook fires, not when the
    // hook is made. A hook that fires before the model is set, or after the page's models are
    // gone, finds null and is ignored.
    const auto toView = [view](auto call) {
        return [view, call](auto&&... arguments) {
            if (auto* model = view()) {
                call(*model, arguments...);
            }
        };
    };
    return {
        .changed = toView([](AccessCenterViewModel& model) { model.grantStateChanged(); }),
        .snapshotApplied =
            toView([](AccessCenterViewModel& model, const AccessCenterRefreshSnapshot& snapshot) {
                model.snapshotApplied(snapshot);
            }),
        .grantsChanged = toView([](AccessCenterViewModel& model) { model.grantsChanged(); }),
        .refreshSucceeded = toView([](AccessCenterViewModel& model) { model.refreshSucceeded(); }),
        .refreshFailed = toView([](AccessCenterViewModel& model) { model.refreshFailed(); }),
    };
}

// The screen's MCP entries: the MCP Integrations switch, MCP Manager, and
// the client entries' sheets, which change through the app's manager.
void addMCPDependencies(AccessCenterViewDependencies& dependencies,
                        const AccessCenterSectionServices& services) {
    // Reads the setting at each call, so the answer follows a switch that was changed elsewhere.
    dependencies.mcpAccessEnabled = [] {
        return MCPAccessSettings::isEnabled(MCPAccessSettings::defaults());
    };
    dependencies.enableMCPAccess = [] {
        // setEnabled hands back an error when it fails. This callback has no result, so the
        // failure goes to the log.
        if (const auto error = MCPAccessSettings::setEnabled(true, MCPAccessSettings::defaults())) {
            sectionLog().error("Cannot turn MCP Integrations on: " + error.message());
        }
    };
    dependencies.openMCPManager = [open = services.openMCPManager]() -> std::optional<std::string> {
        // Without an opener the answer is an empty text and not nullopt, which keeps the two apart
        // for the caller.
        return open ? open() : std::optional<std::string>(std::string());
    };
    // The recipe names the tool a wrap would write into the entry.
    if (!services.commandLineTool.empty()) {
        // Set only when the tool's path is known. The path and the home directory are copied into
        // the callback, so it does not depend on `services` staying alive.
        dependencies.mcpManualSetup =
            [tool = services.commandLineTool.string(),
             home = platform::paths::homeDirectory()](const MCPClientServerFinding& finding) {
                return MCPLocalMCPWrapRecipe::recipeText(finding, tool, std::nullopt, home);
            };
        dependencies.copyText = [](const std::string& text, bool sensitive) {
            ClipboardManager().copy(text, sensitive);
        };
    }
    dependencies.mcpDeclareCandidates = [](const std::vector<std::string>& known,
                                           const std::vector<std::string>& preferred) {
        auto candidates = MCPLocalMCPWorkspaceDeclaration::candidateWorkspaces(known, preferred);
        // The preselection is worked out from the candidates before they are moved into the
        // result; the other way round it would read a list already emptied.
        auto chosen = MCPLocalMCPWorkspaceDeclaration::preselectedRoots(candidates);
        return std::pair{std::move(candidates), std::move(chosen)};
    };
    dependencies.prepareMCPUnprotect =
        [manager = services.mcpManager](
            const MCPClientServerFinding& finding) -> std::variant<PendingMCPUnprotect, std::string> {
        // The manager is asked for at each use and may be absent, either because no getter was
        // supplied or because the getter returned null. Both cases tell the person to open MCP
        // Manager.
        MCPManagerService* service = manager ? manager() : nullptr;
        if (service == nullptr) {
            return std::string(AccessCenterViewModel::openMCPManagerFailure);
        }
        try {
            auto [plan, preview] = service->planUnprotect(finding);
            // Success carries the plan and its preview, and each handler below gives a text
            // instead; the variant's type is how the caller tells them apart.
            return PendingMCPUnprotect{std::move(plan), std::move(preview), 0};
        } catch (const MCPLocalMCPClientUnwrapError& failure) {
            return std::string(failure.description());
        } catch (const MCPManagementError& failure) {
            return std::string(failure.description());
        } catch (...) {
            // Failures without wording of their own get a general sentence for the person, and the
            // log is passed along with the name of the step. This has to stay inside the handler,
            // since std::current_exception() is null outside one.
            return failureTextForPerson(
                std::current_exception(),
                "The client's configuration could not be read. Check that its file can be "
                "read, then try again.",
                sectionLog(), "Planning an MCP entry's protection removal");
        }
    };
    dependencies.applyMCPChanges = [manager = services.mcpManager, use = services.useMCPManager,
                                    &executor = services.executor](
                                       std::vector<MCPManagementOperationRequest> requests,
                                       std::function<void(bool, std::string)> done) {
        // Checked before any work is queued, so a missing manager is reported through `done` at
        // once, within this call. The pointer itself is not passed to the pool.
        MCPManagerService* service = manager ? manager() : nullptr;
        if (service == nullptr || !use) {
            done(false, std::string(AccessCenterViewModel::openMCPManagerFailure));
            return;
        }
        // Each change waits for its confirmation window, which the main
        // thread shows; the work holds the manager through `use`, since the
        // app may be quitting meanwhile.
        executor.runOnPool(
            [use, requests = std::move(requests)] {
                // Starts out as the failure: if `use` returns without running its callback, as it
                // may when the manager is no longer there, this value is what the person is told.
                // Otherwise applyInTurn's result replaces it.
                std::pair<bool, std::string> ended{false,
                                                   std::string(AccessCenterViewModel::openMCPManagerFailure)};
                (void)use([&](MCPManagerService& held) { ended = applyInTurn(held, requests); });
                return ended;
            },
            [done = std::move(done)](std::future<std::pair<bool, std::string>> ended) {
                // get() hands over the pair from the pool, or throws again whatever the work threw
                // and applyInTurn did not catch.
                auto [applied, message] = ended.get();
                done(applied, std::move(message));
            });
    };
}

// What the screen's model reads and does: the grant model's state and
// actions, the navigation's pending requests, the workspaces an MCP scan
// looks in.
AccessCenterViewDependencies accessCenterViewDependencies(const AccessCenterSectionServices& services,
                                                          AccessCenterServices& process,
                                                          AccessCenterGrantModel& grants) {
    auto& navigation = services.navigation;
    // The callbacks capture the grant model, the navigation and the process's services by
    // reference and read them when called. They are valid only as long as those objects, which is
    // why the page's models are released in a fixed order.
    AccessCenterViewDependencies dependencies{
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
        .postToMain = [&executor =
                           services.executor](std::function<void()> work) { executor.post(std::move(work)); },
        .scheduler = services.scheduler,
        .now = [] { return std::chrono::system_clock::now(); },
        .calendar = InsightCalendar::current(),
        .workspaceCandidateRoots =
            [&defaults = services.standardDefaults](const std::vector<AgentJITGrant>& grants) {
                // A missing setting is read as "[]", an empty list. Pinned and known roots are
                // read anew at each call, so a later scan sees later changes. The `grants` in this
                // callback is the list passed in, not the grant model outside.
                const auto pinned = decodeWorkspacePathList(
                    defaults.value<std::string>("workspacePinnedRoots").value_or("[]"));
                return mcpScanCandidateRoots(grants, pinned, loadKnownWorkspaceRoots(defaults),
                                             std::chrono::system_clock::now());
            },
        .homeDirectory = platform::paths::homeDirectory().string(),
        .isExistingDirectory =
            [](const std::string& path) {
                // The overload with an error code does not throw on a path that cannot be
                // examined; such a path simply counts as no directory.
                std::error_code error;
                return std::filesystem::is_directory(path, error);
            },
        .pendingMCPProxyCoverage = [&navigation] { return navigation.pendingMCPProxyCoverage; },
        .clearPendingMCPProxyCoverage = [&navigation] { navigation.pendingMCPProxyCoverage = false; },
        .revokeHTTPGrant = [&grants](const MCPHTTPGrantSummary& grant) { grants.revokeHTTPGrant(grant); },
        .revokeDirectCLISession =
            [&grants](const BridgeActiveSession& session) { grants.revokeDirectCLISession(session); },
        .showInVault =
            [&navigation](const std::optional<platform::Uuid>& item) {
                // With an item the request goes to that item; without one it only opens the Vault
                // section.
                if (item) {
                    navigation.requestVaultItem(*item);
                } else {
                    navigation.requestSection(AppSection::vault);
                }
            },
    };
    addMCPDependencies(dependencies, services);
    return dependencies;
}

// A fresh screen over the process's loader and its last snapshot.
AccessCenterScreen* makeAccessCenterScreen(const AccessCenterSectionServices& services,
                                           AccessCenterServices& process, QWidget* parent) {
    auto models = std::make_shared<AccessCenterPageModels>();
    // The hooks hold the page's models weakly because the grant model that stores them is itself
    // owned by those models. A strong pointer would close a circle, and neither would ever be
    // freed.
    const std::weak_ptr<AccessCenterPageModels> weakModels = models;
    const auto view = [weakModels]() -> AccessCenterViewModel* {
        const auto held = weakModels.lock();
        return held ? held->view : nullptr;
    };
    // The grant model comes first, since the view model's callbacks need a reference to it. A hook
    // that fires between the two steps still finds no view model and is dropped.
    models->grants =
        std::make_unique<AccessCenterGrantModel>(process.grantModelSources(), grantModelHooks(view));
    auto& grants = *models->grants;
    auto model =
        std::make_unique<AccessCenterViewModel>(accessCenterViewDependencies(services, process, grants));
    // Set before the snapshot is applied, so that the hooks can reach the view model, and before
    // the unique_ptr is moved into the screen. The object stays where it is in that move, so the
    // pointer remains good.
    models->view = model.get();
    // A reopened section shows the last data at once, before its own
    // refresh ends.
    if (const auto last = process.lastSnapshot().get()) {
        grants.applySnapshot(*last);
    }
    // The screen takes the view model over and shares the page's models, which keeps the grant
    // model alive after this function's own pointer is gone.
    auto* screen = new AccessCenterScreen(std::move(model), models, parent);
    // Both requests use one opener and differ in its flag: false for the activity, true for the
    // flags. Without an opener the two callbacks are left as the screen made them.
    if (const auto open = services.openGrantActivity) {
        screen->activityRequested = [open](const QString& grant) { open(grant, false); };
        screen->flagsRequested = [open](const QString& grant) { open(grant, true); };
    }
    // The screen is the connection's context object, so Qt cuts the connection when the screen is
    // destroyed and the captured pointer is not used after that.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, screen,
                     [screen](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             screen->model().applicationBecameActive();
                         }
                     });
    // Another window's request to focus an item is honoured at once.
    auto& navigation = services.navigation;
    // The navigation's observers are not Qt connections and do not end with the screen, so the
    // token is used to remove this one on destruction. Otherwise the next change would call into a
    // deleted screen. The removing callback captures only the navigation and the token, because
    // the screen's own part is already gone when `destroyed` is sent.
    const auto token = navigation.observe([screen] { screen->model().navigationChanged(); });
    QObject::connect(screen, &QObject::destroyed, [&navigation, token] { navigation.removeObserver(token); });
    return screen;
}

} // namespace

// Registers the page and returns a function that forgets the last snapshot. The services are
// copied into the factory, which may run long after this call has returned.
std::function<void()> provideAccessCenterSection(SectionPages& pages, AccessCenterSectionServices services) {
    // A shared slot for a pointer that is still empty: the page factory fills it later, and the
    // returned function sees what was filled in because both hold the same slot.
    auto shared = std::make_shared<std::unique_ptr<AccessCenterServices>>();
    pages.provide(
        AppSection::accessCenter,
        [services, shared](const SectionPageContext&, QWidget* parent) {
            // Created at the first opening and kept for later ones. The last snapshot lives in it,
            // so it survives the closing of a screen and can fill the next one at once.
            if (!*shared) {
                *shared = std::make_unique<AccessCenterServices>(AccessCenterServices::Collaborators{
                    .xpcRuntime = services.xpcRuntime,
                    .mainExecutor = services.executor,
                    .knownVaultItems = [&executor = services.executor,
                                        &vault =
                                            services.vault] { return readVaultItemsOnMain(executor, vault); },
                    .standardDefaults = &services.standardDefaults,
                    .revokeHTTPGrantThroughProxy = services.revokeHTTPGrantThroughProxy,
                    .besideTheApp = services.commandLineTool,
                });
            }
            return SectionPage{makeAccessCenterScreen(services, **shared, parent), nullptr};
        },
        SectionPageLife::whileShown);
    return [shared] {
        // Before the first opening there is nothing to forget. Afterwards only the snapshot is
        // cleared and the services stay, so the next screen starts without old data.
        if (*shared) {
            (*shared)->lastSnapshot().clear();
        }
    };
}

} // namespace quorvel
