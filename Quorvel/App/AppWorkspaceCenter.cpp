/*
 * Supplies the Workspace Center section with its services: a struct of callbacks is filled over
 * one shared set of dependencies, and a page is built around it. The vault repository is used on
 * the main thread, while bridge calls, terminal launches and the loading of summaries go to the
 * executor's pool and answer on the main thread. Vault inputs, summaries and card wording sit in a
 * kept state that outlives a single page. A refresh takes its vault inputs first, computes a
 * snapshot on the pool, gives it to the page, and then tells an open setup wizard of a newly read
 * index.
 */
#include "Quorvel/App/AppWorkspaceCenter.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"
#include "Quorvel/App/AppWorkspaceBindingSheet.hpp"
#include "Quorvel/App/AppWorkspaceResetWizard.hpp"
#include "Quorvel/App/AppWorkspaceSetupWizard.hpp"
#include "Quorvel/App/AppWorkspaceSyncWizard.hpp"

#include "KeysteadWorkspace/Bindings/WorkspaceEnvBindingApply.hpp"
#include "KeysteadWorkspace/Center/WorkspaceCenterRefresh.hpp"
#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"
#include "KeysteadWorkspace/KnownRoots/WorkspaceKnownRoots.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceAgentToolLaunch.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceCommandFailures.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceGuidanceAction.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceSummaryCache.hpp"

#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceTeardown.hpp"

#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"
#include "KeysteadUI/AppShell/Widgets/SectionPages.hpp"
#include "KeysteadUI/Kit/Models/ClipboardWriting.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterWords.hpp"
#include "KeysteadUI/WorkspaceCenter/Widgets/WorkspaceCenterPage.hpp"

#include "KeysteadData/ImportExport/ExportEncryptor.hpp"
#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"
#include "KeysteadData/Vault/VaultRepository.hpp"
#include "KeysteadData/Vault/VaultWorkspaceConversionError.hpp"
#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"
#include "KeysteadData/Workspaces/WorkspaceKnownRootsStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UTF8/UTF8.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <QFileDialog>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Joins with a comma and a space: {"a", "b"} gives "a, b", and an empty list gives an empty text.
std::string joinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

// Built on first use, which the language makes safe between threads. That matters because the
// section logs from the pool as well as from the main thread.
const platform::Log& centerLog() {
    static const platform::Log log("WorkspaceCenter");
    return log;
}

// What a refresh found, told once each time it differs from the last: the
// workspaces by name, whether the bridge answered, and whether the selected
// folder has a project file.
void logListing(const WorkspaceCenterSnapshot& snapshot, std::mutex& lock, std::string& last) {
    std::vector<std::string> names;
    for (const auto& workspace : snapshot.workspaces) {
        names.push_back(workspace->name);
    }
    std::string line =
        "The Workspace Center lists " + std::to_string(names.size()) + " workspaces: " + joinedNames(names);
    if (snapshot.grantError) {
        line += "; " + *snapshot.grantError;
    }
    // Their section comes up by itself with the first of them.
    if (!snapshot.temporaryWorkspaces.empty()) {
        line += "; " + std::to_string(snapshot.temporaryWorkspaces.size()) + " temporary workspaces";
    }
    // Such a folder shows in the selected-folder panel, not among the cards.
    if (snapshot.selectedRootPath && !snapshot.selectedWorkspace) {
        line += "; the selected folder has no project file";
    }
    // And what each card's status says, on a line of its own.
    std::vector<std::string> statuses;
    for (const auto& workspace : snapshot.workspaces) {
        statuses.push_back(workspace->name + " " + workspace->statusTitle);
    }
    const std::string said = "The Workspace Center's cards say: " + joinedNames(statuses);
    // Two refreshes may be on the pool at once, so comparing with the last listing and replacing
    // it happen under one lock. Both lines are compared as one text: when a single card's status
    // changes, both are logged again.
    std::lock_guard held(lock);
    if (line + "\n" + said != last) {
        last = line + "\n" + said;
        centerLog().info(line);
        centerLog().info(said);
    }
}

// Pairs the raw value, which is what the preferences store, with the name shown and an icon.
// Automatic and copy-only have icons of their own; the remaining terminals share one.
WorkspaceLaunchChoice terminalChoice(WorkspaceTerminalPreference terminal) {
    const auto raw = WorkspaceTerminalPreferences::rawValue(terminal);
    return {std::string(raw), std::string(WorkspaceTerminalPreferences::displayName(terminal)),
            terminal == WorkspaceTerminalPreference::automatic         ? "sparkles"
            : terminal == WorkspaceTerminalPreference::copyCommandOnly ? "doc.on.clipboard"
                                                                       : "terminal"};
}

// The icon tells tools that run inside a terminal from those that open as an app of their own.
WorkspaceLaunchChoice toolChoice(WorkspaceAgenticToolPreference tool) {
    return {std::string(WorkspaceAgenticTools::rawValue(tool)),
            std::string(WorkspaceAgenticTools::displayName(tool)),
            WorkspaceAgenticTools::isTerminalTool(tool) ? "sparkles" : "app"};
}

} // namespace

// Builds the vault's side of a refresh: the set of known folders and a reference index over the
// five kinds of records. It reads and may reload the repository, so it must run on the main
// thread; the refresh then passes the result to the pool.
WorkspaceCenterVaultInputs loadVaultInputs(VaultRepository& vault) {
    // The bridge and the tool write the vault too: what they wrote since is
    // read first.
    try {
        // A vault that has nothing loaded yet takes the full reload, as there is no earlier state
        // for reloadIfChanged to build on.
        if (vault.hasLoadedVaultState()) {
            vault.reloadIfChanged();
        } else {
            vault.reload();
        }
    } catch (const std::exception&) {
        // The held records stay; the index is built from them.
    }
    WorkspaceCenterVaultInputs inputs;
    std::set<std::string> folders;
    for (const auto& [type, paths] : vault.folders()) {
        (void)type;
        // Folders are gathered from the lists kept per item type and, below, from the records' own
        // paths. As a set, a folder listed for passwords and for notes counts once, and a path
        // found on a record but in no list is still known.
        folders.insert(paths.begin(), paths.end());
    }
    std::vector<WorkspaceVaultReferenceIndex::Item> items;
    using Type = WorkspaceVaultReferenceIndex::ItemType;
    // Shared by the five loops below. A record outside folders still enters the index and merely
    // adds no folder. The name is a parameter because a note carries a title where the other kinds
    // carry a name.
    const auto add = [&](Type type, const auto& record, const std::string& name) {
        if (record.common.folderPath) {
            folders.insert(*record.common.folderPath);
        }
        items.push_back({type, record.id(), name, record.common.folderPath, record.common.environments,
                         record.common.isCliEnabled, true});
    };
    for (const auto& item : vault.passwords()) {
        add(Type::password, item, item.name);
    }
    for (const auto& item : vault.apiKeys()) {
        add(Type::apiKey, item, item.name);
    }
    for (const auto& item : vault.certificates()) {
        add(Type::certificate, item, item.name);
    }
    for (const auto& item : vault.notes()) {
        add(Type::note, item, item.title);
    }
    for (const auto& item : vault.sshKeys()) {
        add(Type::ssh, item, item.name);
    }
    inputs.knownVaultFolders = std::move(folders);
    // Shared and constant, so a pool run or an open sheet can go on reading this index after a
    // later refresh has replaced it in the kept state.
    inputs.index = std::make_shared<const WorkspaceVaultReferenceIndex>(items);
    return inputs;
}

namespace {

// Carries the name, the reference and the missing count from the card's content back into the
// workspace model's type, which the removal calls take. The other fields keep their defaults.
WorkspaceCenterSummary::EnvBinding removableBinding(const WorkspaceEnvBindingContent& content) {
    WorkspaceCenterSummary::EnvBinding binding;
    binding.name = content.name;
    binding.reference = content.reference;
    binding.missingQuorvelReferenceCount = content.missingReferenceCount;
    return binding;
}

} // namespace

void removeWorkspaceEnvBinding(const std::string& root, const WorkspaceEnvBindingContent& content,
                               platform::MainExecutor& executor,
                               std::function<void(WorkspaceCardStatusContent, bool)> completion) {
    // Captured by value below, because the tool's answer arrives after this function has returned,
    // when the caller's `content` may be gone.
    const auto binding = removableBinding(content);
    WorkspaceCommandRunner::run(
        std::filesystem::path(root), WorkspaceEnvBindingApply::removeArguments(binding),
        [binding, completion = std::move(completion)](const WorkspaceCommandOutcome& outcome) {
            // Turns the tool's outcome into the card's status. The same result also decides
            // whether the workspaces are refreshed, which the completion gets as its second
            // argument.
            auto result = WorkspaceEnvBindingApply::finishRemoval(outcome, binding);
            completion({std::move(result.message), result.isFailure, std::nullopt}, result.refreshWorkspaces);
        },
        executor);
}

// The last vault inputs, the refresh with its summaries, the words of the
// last cards and the known-roots store outlive each page of the section:
// the section owns them, not the page.
struct WorkspaceCenterKeptState {
    // Guards `inputs`. It is held just long enough to copy them in or out, never while the vault
    // is read or the summaries are loaded.
    std::mutex lock;
    // Empty until a refresh first reads the vault; from then on it is replaced but not cleared.
    // Readers must cope with none.
    std::optional<WorkspaceCenterVaultInputs> inputs;
    // Told on the main thread of each index a refresh read anew, so an open
    // setup wizard weighs its plan against it. Set by the wizards.
    std::function<void(std::shared_ptr<const WorkspaceVaultReferenceIndex>)> vaultIndexRead;
    WorkspaceCenterRefresh refresh;
    WorkspaceCenterWords words;
    WorkspaceKnownRootsStore knownRoots;
    // Guards `lastListing` with a lock of its own, so writing the log does not hold up those who
    // read the vault inputs.
    std::mutex listingLock;
    std::string lastListing;

    // A separate suite never touches the store.
    WorkspaceKnownRootsStore* knownRootsFor(platform::UserDefaults& defaults) {
        // The choice goes by address: the kept store is handed out for the standard defaults
        // object and null for another one. If standard() throws a logic_error, there is no
        // standard object to match, and the answer is null as well.
        try {
            return &defaults == &platform::UserDefaults::standard() ? &knownRoots : nullptr;
        } catch (const std::logic_error&) {
            return nullptr;
        }
    }
};

namespace {

std::vector<TemporaryWorkspaceContent> temporaryContents(std::vector<TemporaryWorkspaceRecord> records) {
    // Newest first. The stable sort leaves records created at the same moment in the order the
    // store gave them.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    std::vector<TemporaryWorkspaceContent> out;
    // Read once before the loop, so the records are measured against the same moment and their
    // remaining times agree with each other.
    const auto now = std::chrono::system_clock::now();
    for (const auto& record : records) {
        out.push_back(temporaryWorkspaceContent(record, now));
    }
    return out;
}

// The bridge's grants, active and past; a bridge that does not answer
// leaves them empty, and why goes to the screen.
std::vector<AgentJITGrant> readGrants(AppWorkspaceCenterDependencies& dependencies,
                                      std::optional<std::string>& error) {
    std::vector<AgentJITGrant> grants;
    // A bridge known not to answer is not asked for its grants, so the refresh does not wait on
    // that call. With no grant control at all, the list stays empty and no error is set.
    if (dependencies.bridgeAnswers && !dependencies.bridgeAnswers()) {
        error = "The bridge is not reachable.";
    } else if (dependencies.grantControl) {
        try {
            auto taken = dependencies.grantControl->snapshot();
            grants = std::move(taken.active);
            // Past grants follow the active ones in the same list, so whoever reads it has to tell
            // them apart by their status and not by position.
            grants.insert(grants.end(), taken.history.begin(), taken.history.end());
        } catch (...) {
            error = failureTextForPerson(std::current_exception(),
                                         "The bridge's grants could not be read. Refresh to try again.",
                                         centerLog(), "Reading the bridge's grants");
        }
    }
    return grants;
}

// The workspace model makes the cards' data, the screen's words word it;
// the bridge's parts are added here.
WorkspaceCenterSnapshot computeSnapshot(const WorkspaceCenterServices::RefreshRequest& request,
                                        WorkspaceCenterVaultInputs inputs,
                                        AppWorkspaceCenterDependencies& dependencies,
                                        WorkspaceCenterKeptState& state) {
    std::optional<std::string> grantError;
    // Read before the workspaces, because the load below takes the grants in. A failure here does
    // not stop the refresh: the cards are made without grants and the error travels in the
    // snapshot.
    auto grants = readGrants(dependencies, grantError);
    // Runs on the pool, so it works from the vault inputs it was given and leaves the repository
    // alone. The inputs are this call's own copy, which is why they can be moved from.
    const auto listing =
        state.refresh.load({.reloadVaultInputs = request.reloadVaultInputs,
                            .pinnedRoots = request.pinnedRoots,
                            .selectedRoot = request.selectedRoot,
                            .knownVaultFolders = std::move(inputs.knownVaultFolders),
                            .index = std::move(inputs.index),
                            .grants = std::move(grants),
                            .now = std::chrono::system_clock::now(),
                            .homeDirectory = platform::paths::homeDirectory()},
                           dependencies.defaults, state.knownRootsFor(dependencies.defaults));
    auto snapshot = state.words.snapshot(listing);
    snapshot.grantError = std::move(grantError);
    // The source of temporary workspaces is optional; without one the snapshot's list stays as the
    // wording left it.
    if (dependencies.temporaryWorkspaces) {
        snapshot.temporaryWorkspaces = temporaryContents(dependencies.temporaryWorkspaces());
    }
    return snapshot;
}

using TemporaryOutcome = WorkspaceCenterServices::TemporaryOutcome;

// Ends the agent's access to the workspace through the bridge, blocking
// on it: every grant that holds the workspace open (active, or expired
// while its session still runs) is revoked, the first failure ending it.
// The record as it stands.
TemporaryWorkspaceRecord revokeTemporaryWorkspaceGrants(AgentJITGrantControlling& control,
                                                        TemporaryWorkspaceStore& store,
                                                        const platform::Uuid& id) {
    const auto records = store.records();
    const auto found =
        std::find_if(records.begin(), records.end(), [&](const auto& record) { return record.id == id; });
    // Settled before the bridge is asked: an identifier with no record ends here, and no grant is
    // touched.
    if (found == records.end()) {
        throw TemporaryWorkspaceTeardownError(TemporaryWorkspaceTeardownError::Case::notFound);
    }
    auto taken = control.snapshot();
    std::vector<AgentJITGrant> live;
    const auto now = std::chrono::system_clock::now();
    // The history joins the active grants so that expired ones listed there are weighed too. The
    // bridge's own division into active and past does not decide what is revoked; the status
    // worked out at `now` does.
    taken.active.insert(taken.active.end(), taken.history.begin(), taken.history.end());
    for (const auto& grant : taken.active) {
        const auto status = grant.status(now);
        const auto& scope = grant.callerFingerprint.sessionScope;
        // Expiry alone does not end access while the session runs. A grant that ran out five
        // minutes ago in a terminal that is still open is taken; the same grant with its terminal
        // closed is left out, and so is a grant of another status.
        if (status == AgentJITGrantStatus::active ||
            (status == AgentJITGrantStatus::expired &&
             TerminalSessionScope::liveness(scope ? std::optional<std::string_view>(*scope) : std::nullopt) ==
                 TerminalSessionLiveness::active)) {
            live.push_back(grant);
        }
    }
    // The live grants of other workspaces are filtered out here. If a revoke throws, the ones
    // before it stay revoked, the ones after it are not reached, and the exception keeps the vault
    // work from starting.
    for (const auto& grant : TemporaryWorkspaceTeardown::grantsOf(*found, live)) {
        control.revoke(grant.id);
    }
    return *found;
}

std::string describeTemporaryFailure(const std::exception_ptr& failure) {
    // Rethrown to sort it by type. The teardown's own errors get fixed sentences: notFound has
    // one, and its other kinds are worded as a bad folder name. Everything else goes to the
    // general failure text, together with the log.
    try {
        std::rethrow_exception(failure);
    } catch (const TemporaryWorkspaceTeardownError& error) {
        return error.kind() == TemporaryWorkspaceTeardownError::Case::notFound
                   ? "This temporary workspace no longer exists."
                   : "The folder name is not valid.";
    } catch (...) {
        return failureTextForPerson(
            failure,
            "The temporary workspace was not changed. Refresh Workspace Center and try "
            "again.",
            centerLog(), "A temporary workspace's action");
    }
}

using TemporaryWork =
    std::function<TemporaryOutcome(TemporaryWorkspaceTeardown&, const TemporaryWorkspaceRecord&)>;

// One of both actions on the temporary workspace `id`: the bridge calls on
// the executor's pool, then the teardown's vault work on the main thread,
// where the repository lives. The teardown finds the grants already revoked.
void runTemporaryWorkspaceAction(const std::shared_ptr<AppWorkspaceCenterDependencies>& shared,
                                 const std::string& id, TemporaryWork work,
                                 std::function<void(TemporaryOutcome)> told) {
    // Each outcome is logged: names and folders only, never a value.
    const auto completion = [told = std::move(told)](TemporaryOutcome outcome) {
        centerLog().info(std::string("A temporary workspace's action ended: ") +
                         (outcome.kind == TemporaryOutcome::Kind::done ? "done " : "failed ") + outcome.text +
                         (outcome.setUp ? "; its project is set up next" : ""));
        told(std::move(outcome));
    };
    const auto uuid = platform::Uuid::parse(id);
    // An identifier that does not parse cannot match a record, so it gets the same answer as a
    // missing workspace. The callback is then called before this function returns, unlike on the
    // other paths.
    if (!uuid) {
        completion({TemporaryOutcome::Kind::failed, "This temporary workspace no longer exists.", {}});
        return;
    }
    shared->executor.runOnPool(
        [shared, uuid = *uuid] {
            return revokeTemporaryWorkspaceGrants(*shared->grantControl, *shared->temporaryStore, uuid);
        },
        [shared, work = std::move(work), completion](std::future<TemporaryWorkspaceRecord> revoking) {
            std::optional<TemporaryWorkspaceRecord> record;
            try {
                // Rethrows what the pool's part threw. The action ends there without touching the
                // vault, though some of the grants may already have been revoked.
                record = revoking.get();
            } catch (...) {
                completion(
                    {TemporaryOutcome::Kind::failed, describeTemporaryFailure(std::current_exception()), {}});
                return;
            }
            // Given to the teardown in place of the bridge's grant control, so that its work here
            // makes no blocking bridge call on the main thread.
            NoAgentJITGrants revoked;
            TemporaryWorkspaceTeardown teardown({.store = *shared->temporaryStore,
                                                 .vault = shared->vault,
                                                 .grants = revoked,
                                                 .mainExecutor = shared->executor,
                                                 .clock = platform::systemClock(),
                                                 .liveness = {},
                                                 .grantsChanged = {},
                                                 .audit = {},
                                                 .onDeleted = {}});
            try {
                completion(work(teardown, *record));
            } catch (...) {
                completion(
                    {TemporaryOutcome::Kind::failed, describeTemporaryFailure(std::current_exception()), {}});
            }
        });
}

// Deleting or keeping a temporary workspace, each run as above.
void addTemporaryWorkspaceActions(WorkspaceCenterServices& services,
                                  const std::shared_ptr<AppWorkspaceCenterDependencies>& shared) {
    // Without a store or a grant control the three callbacks below stay unset. Whoever uses the
    // services must test them before a call.
    if (!shared->temporaryStore || !shared->grantControl) {
        return;
    }
    const auto run = [shared](const std::string& id, TemporaryWork work,
                              std::function<void(TemporaryOutcome)> told) {
        runTemporaryWorkspaceAction(shared, id, std::move(work), std::move(told));
    };
    services.deleteTemporaryWorkspace = [run](const std::string& id,
                                              std::function<void(TemporaryOutcome)> completion) {
        run(
            id,
            [](TemporaryWorkspaceTeardown& teardown, const TemporaryWorkspaceRecord& record) {
                teardown.deleteTemporaryWorkspace(record.id);
                return TemporaryOutcome{TemporaryOutcome::Kind::done, {}, {}};
            },
            std::move(completion));
    };
    services.keepTemporaryWorkspace = [run, shared](const std::string& id, const std::string& folderName,
                                                    std::function<void(TemporaryOutcome)> completion) {
        const auto folder = keptWorkspaceVaultFolder(folderName);
        // Refused before the agent's access or any item changes.
        if (folder.empty() || TemporaryWorkspacePolicy::isTemporaryWorkspaceFolder(folder)) {
            // Told as a kind of its own, so the screen can tell an unusable name from an action
            // that failed. No text comes with it, and the grants are as they were.
            completion({TemporaryOutcome::Kind::invalidDestination, {}, {}});
            return;
        }
        run(
            id,
            [folder, shared](TemporaryWorkspaceTeardown& teardown, const TemporaryWorkspaceRecord& record) {
                (void)teardown.keepTemporaryWorkspace(record.id, folder);
                TemporaryOutcome outcome{TemporaryOutcome::Kind::done, folder, {}};
                // A record whose project needs no setup is finished here, and the empty `setUp`
                // tells the caller that nothing follows.
                if (!needsKeptWorkspaceSetup(record)) {
                    return outcome;
                }
                // Handed back to be started by the caller, so the keeping is reported before its
                // project setup begins. Root, folder and bindings are copied out of the record
                // because it is not at hand when the callback runs. The root is tidied as text,
                // without reading the disk: /home/a/x/../app becomes /home/a/app.
                outcome.setUp = [shared, folder, root = fs::path(record.repoRoot).lexically_normal(),
                                 bindings = restoredEnvBindings(record.bindings)](
                                    std::function<void(WorkspaceCenterServices::KeptSetupOutcome)> told) {
                    setUpKeptWorkspace(*shared, root, folder, bindings, std::move(told));
                };
                return outcome;
            },
            std::move(completion));
    };
    services.loadTemporaryWorkspaces = [shared] {
        try {
            // Reads the records afresh without a refresh of the workspaces; a store that throws
            // gives an empty list.
            return temporaryContents(shared->temporaryStore->records());
        } catch (const std::exception&) {
            return std::vector<TemporaryWorkspaceContent>{};
        }
    };
}

} // namespace

void setUpKeptWorkspace(AppWorkspaceCenterDependencies& dependencies, const fs::path& root,
                        const std::string& folder, std::vector<WorkspaceRestoredEnvBinding> bindings,
                        std::function<void(WorkspaceCenterServices::KeptSetupOutcome)> told) {
    // The callbacks below hold the executor, the vault and the defaults by reference and can run
    // after this function has returned, so these must outlive the setup.
    auto& executor = dependencies.executor;
    KeptWorkspaceSetup::start(
        root, folder, std::move(bindings),
        {.run =
             [root, &executor](std::vector<std::string> arguments,
                               std::function<void(const WorkspaceCommandOutcome&)> completion) {
                 // Each of the setup's commands runs in the kept project's root and reports
                 // through the same executor, so the setup can go from one to the next without
                 // blocking the main thread.
                 WorkspaceCommandRunner::run(root, std::move(arguments), std::move(completion), executor);
             },
         .index = [&vault = dependencies.vault] { return loadVaultInputs(vault).index; }},
        [&defaults = dependencies.defaults, told = std::move(told)](KeptWorkspaceSetup::Result result) {
            (result.cardStatus ? centerLog().info(result.statusMessage)
                               : centerLog().error(result.statusMessage));
            // Remembering the project depends on `setUpRoot` alone, separately from whether the
            // result has a status for a card.
            if (result.setUpRoot) {
                rememberKnownWorkspaceRoot(result.setUpRoot->string(), defaults, nullptr);
            }
            WorkspaceCenterServices::KeptSetupOutcome outcome{result.statusMessage, std::nullopt};
            // Translates the workspace model's status into the screen's type. Without a card
            // status the outcome still carries the message, which was logged as an error above.
            if (result.cardStatus) {
                const auto& [path, status] = *result.cardStatus;
                outcome.cardStatus = std::pair{
                    path, WorkspaceCardStatusContent{status.message, status.isFailure, status.nextCommand}};
            }
            told(std::move(outcome));
        });
}

namespace {

using Shared = std::shared_ptr<AppWorkspaceCenterDependencies>;
using Kept = std::shared_ptr<WorkspaceCenterKeptState>;
using Window = std::function<QWidget*()>;
using Shown = std::function<void(std::optional<std::string>, bool)>;

// Asked for when a dialog opens, not when the services are built: at that time the page does not
// exist yet. Null is a valid answer and gives a dialog without a parent.
QWidget* parentOf(const Window& window) {
    return window ? window() : nullptr;
}

// The vault inputs the last refresh kept: the folders the vault knows and
// its reference index.
std::pair<std::optional<std::set<std::string>>, WorkspaceSummaryCache::SharedIndex>
keptVaultInputs(WorkspaceCenterKeptState& state) {
    // Both values are copied under the lock, so the caller can use them freely while a refresh
    // stores new ones. The index is copied as a shared pointer and stays alive as long as the
    // caller keeps it. Before the first refresh both are empty.
    const std::lock_guard lock(state.lock);
    if (!state.inputs) {
        return {};
    }
    return {state.inputs->knownVaultFolders, state.inputs->index};
}

void addRefresh(WorkspaceCenterServices& services, const Shared& shared, const Kept& kept) {
    services.refresh = [shared, kept](const WorkspaceCenterServices::RefreshRequest& request,
                                      std::function<void(WorkspaceCenterSnapshot)> completion) {
        auto& state = *kept;
        std::optional<WorkspaceCenterVaultInputs> inputs;
        {
            // Copied so that the lock is released before the vault is read, which can take a
            // while.
            std::lock_guard lock(state.lock);
            inputs = state.inputs;
        }
        // The repository is the main thread's: its inputs are taken here.
        std::shared_ptr<const WorkspaceVaultReferenceIndex> readIndex;
        // The vault is read when the request asks for it or nothing is kept yet. `readIndex` is
        // set in this branch alone, so a refresh from the kept inputs later tells the setup wizard
        // nothing.
        if (request.reloadVaultInputs || !inputs) {
            inputs = loadVaultInputs(shared->vault);
            readIndex = inputs->index;
            std::lock_guard lock(state.lock);
            state.inputs = inputs;
        }
        shared->executor.runOnPool(
            [shared, kept, request, inputs = *inputs] {
                std::optional<std::shared_lock<std::shared_mutex>> entered;
                // The gate's lock stays in `entered` until the lambda returns, so closing the gate
                // waits for the whole computation and its logging. If the gate closed first, an
                // empty snapshot goes back and neither the defaults nor the bridge is read.
                // Without a gate the work goes straight on.
                if (shared->workGate && !(entered = shared->workGate->enter())) {
                    return WorkspaceCenterSnapshot{};
                }
                auto snapshot = computeSnapshot(request, inputs, *shared, *kept);
                logListing(snapshot, kept->listingLock, kept->lastListing);
                return snapshot;
            },
            [completion = std::move(completion), kept,
             readIndex = std::move(readIndex)](std::future<WorkspaceCenterSnapshot> snapshot) {
                // The page takes its new snapshot before the wizard gets the index, so by the time
                // the wizard weighs its plan again the cards already show the same state.
                completion(snapshot.get());
                if (readIndex && kept->vaultIndexRead) {
                    kept->vaultIndexRead(readIndex);
                }
            });
    };
    // A card of one project goes the refresh's way: its cache, then its
    // words.
    services.loadSummary = [kept](const std::string& root) -> std::optional<WorkspaceCardContent> {
        // Works from the last refresh's vault inputs and does not read the vault, which keeps a
        // single card cheap. Before the first refresh the project is loaded with no known folders
        // and no index.
        const auto [folders, index] = keptVaultInputs(*kept);
        const auto loaded = kept->refresh.loadOne(root, folders, index, platform::paths::homeDirectory());
        return loaded ? std::optional<WorkspaceCardContent>(*kept->words.card(loaded)) : std::nullopt;
    };
}

// The launchers block on the terminal or the tool they start: on the
// executor's pool, their answer on the main thread.
void addLaunchers(WorkspaceCenterServices& services, const Shared& shared) {
    // Launchers copy from their own threads; the clipboard is the main
    // thread's.
    const auto copyOnMain = [shared](const std::string& text) {
        // Posted and not waited for, so a launcher's thread does not block on the main thread. The
        // posted task holds `shared`, which keeps the dependencies alive until the copy is made.
        shared->executor.post([shared, text] { shared->clipboard.copy(text, false); });
    };
    // Turns a callback that takes a text into one that takes the pool's future, for the two
    // launches below that go through runOnPool.
    const auto answered = [](std::function<void(std::string)> completion) {
        return [completion = std::move(completion)](std::future<std::string> message) {
            completion(message.get());
        };
    };
    services.openTerminal = [shared, copyOnMain, answered](const std::string& root, const std::string& raw,
                                                           bool guarded,
                                                           const std::optional<std::string>& environment,
                                                           std::function<void(std::string)> completion) {
        // An unknown raw value, such as one for a terminal no longer offered, falls back to
        // automatic and does not refuse the launch.
        const auto terminal =
            WorkspaceTerminalPreferences::fromRawValue(raw).value_or(WorkspaceTerminalPreference::automatic);
        // Captured on the calling thread before the work moves off it, together with the clipboard
        // callback, which is made to be called from other threads.
        auto context = WorkspaceLaunchContext::current(copyOnMain);
        centerLog().info(std::string("The Workspace Center opens ") + (guarded ? "a guarded " : "a plain ") +
                         std::string(WorkspaceTerminalPreferences::displayName(terminal)) + " in " + root);
        // The guarded launch gets the executor and arranges its own work and answer, so this
        // branch returns at once. The plain launch below blocks and is put on the pool here.
        if (guarded) {
            openGuardedWorkspaceTerminal(
                root, terminal, std::move(context),
                [completion, environment](const WorkspaceGuardedTerminalLaunchResult& result) {
                    // The chosen environment is worked into the text first, so the log and the
                    // person get the same message.
                    const auto message =
                        messageWithSelectedEnvironment(guardedTerminalLaunchResultText(result), environment);
                    centerLog().info("The Workspace Center's launch ended: " + message);
                    completion(message);
                },
                shared->executor);
            return;
        }
        shared->executor.runOnPool(
            [root, terminal, context = std::move(context), environment] {
                const auto result = launchPlainTerminal(root, terminal, context);
                auto message = messageWithSelectedEnvironment(terminalLaunchResultText(result), environment);
                centerLog().info("The Workspace Center's launch ended: " + message);
                return message;
            },
            answered(std::move(completion)));
    };
    services.openAgentTool = [shared, copyOnMain, answered](const std::string& root, const std::string& raw,
                                                            const std::optional<std::string>& environment,
                                                            std::function<void(std::string)> completion) {
        // An unknown tool falls back to a fixed choice, the same one that copyLaunchCommand uses,
        // so launching and copying agree on what a raw value means.
        const auto tool =
            WorkspaceAgenticTools::fromRawValue(raw).value_or(WorkspaceAgenticToolPreference::claudeCode);
        // The preference is read here and not on the pool: the defaults are the app's, and the
        // work below does not enter the gate that guards reading them there. With nothing stored,
        // "auto" is used.
        const auto terminal = WorkspaceTerminalPreferences::launchTerminal(
            shared->defaults.value<std::string>(WorkspaceTerminalPreferences::defaultsKey).value_or("auto"));
        auto context = WorkspaceLaunchContext::current(copyOnMain);
        shared->executor.runOnPool(
            [root, tool, terminal, context = std::move(context), environment] {
                const auto result = launchAgentTool(root, tool, terminal, context);
                return messageWithSelectedEnvironment(result.statusMessage(), environment);
            },
            answered(std::move(completion)));
    };
}

// What the person copies: an agent tool's guarded launch, or any text.
void addCopyActions(WorkspaceCenterServices& services, const Shared& shared) {
    services.copyLaunchCommand = [shared](const std::string& root, const std::string& raw) {
        const auto tool =
            WorkspaceAgenticTools::fromRawValue(raw).value_or(WorkspaceAgenticToolPreference::claudeCode);
        const auto command = WorkspaceAgenticTools::guardedLaunchCommand(root, tool);
        shared->clipboard.copy(command, false);
        // Nothing has been launched. The result is filled in by hand as a copied command, so that
        // statusMessage words it the way it words a launch's result.
        WorkspaceAgenticToolLaunchResult result;
        result.kind = WorkspaceAgenticToolLaunchResult::Kind::copiedCommand;
        result.tool = tool;
        result.command = command;
        return result.statusMessage();
    };
    services.copyText = [shared](const std::string& text) { shared->clipboard.copy(text, false); };
}

// One wizard of each kind at a time; each lives until its sheet has closed.
struct WorkspaceWizards {
    // The slots are overwritten when a new wizard opens, not emptied when one closes, so a pointer
    // here may belong to a wizard whose sheet is gone.
    std::shared_ptr<AppWorkspaceSetupWizard> setup;
    std::shared_ptr<AppWorkspaceResetWizard> reset;
    std::shared_ptr<AppWorkspaceSyncWizard> sync;
    std::shared_ptr<AppWorkspaceEnvBindings> bindings;

    // A wizard counts as open while it has a sheet, which is why a filled slot alone is not
    // enough. The binding sheet, for one, is held in a QPointer that turns null when Qt deletes
    // it.
    template <class Wizard>
    static bool isOpen(const std::shared_ptr<Wizard>& wizard) {
        return wizard && wizard->sheet() != nullptr;
    }
};

// What a wizard tells the screen goes to the log as well: our own texts,
// counts and folder names, never a value.
Shown logged(Shown shown) {
    return [shown = std::move(shown)](std::optional<std::string> status, bool refresh) {
        // A report without a status is a bare refresh: it is passed on but leaves no line in the
        // log.
        if (status) {
            centerLog().info("A workspace wizard says: " + *status);
        }
        shown(std::move(status), refresh);
    };
}

AppWorkspaceSetupWizard::Dependencies
setupDependencies(const Shared& shared, const Kept& kept, const Window& window, Shown report,
                  std::function<void(const WorkspaceConversionRevert&)> offerRevert,
                  WorkspaceCenterServices::WizardApplied applied) {
    // The values are matched to the fields by position, so a change to the order of the struct's
    // fields must be followed here.
    return AppWorkspaceSetupWizard::Dependencies{
        shared->executor,
        [kept]() -> std::shared_ptr<const WorkspaceVaultReferenceIndex> {
            // Looked up at the time of asking, so the wizard gets the index of the latest refresh
            // and not the one from when it was opened. Null means that no refresh has read the
            // vault yet.
            const std::lock_guard lock(kept->lock);
            return kept->inputs ? kept->inputs->index : nullptr;
        },
        [shared]() -> std::optional<std::string> {
            return shared->defaults.value<std::string>(std::string(WorkspaceAgenticTools::defaultsKey));
        },
        std::move(report),
        parentOf(window),
        std::move(offerRevert),
        [applied = std::move(applied)](const fs::path& root, std::optional<WorkspaceCardStatus> status) {
            // An empty callback is allowed: the setup then ends without telling a card.
            if (!applied) {
                return;
            }
            std::optional<WorkspaceCardStatusContent> shown;
            // The status is rewritten field by field into the screen's type. With none, the
            // callback is still told the root, so it learns that the setup was applied there.
            if (status) {
                shown = WorkspaceCardStatusContent{status->message, status->isFailure, status->nextCommand};
            }
            applied(root.string(), std::move(shown));
        },
        shared->storeClipboardPlace};
}

bool openBindingSheet(WorkspaceWizards& wizards, const Shared& shared, const Kept& kept, const Window& window,
                      const std::string& root, const Shown& report) {
    // Answers true for a sheet that is already up: false would tell the caller that the step could
    // not be opened.
    if (WorkspaceWizards::isOpen(wizards.bindings)) {
        return true;
    }
    const auto [folders, index] = keptVaultInputs(*kept);
    // Loaded directly and not through the refresh's cache, so the sheet starts from the project as
    // it is on disk. `index` keeps the object alive behind the raw pointer passed here.
    const auto loaded =
        WorkspaceCenterSummary::load(root, folders, index.get(), platform::paths::homeDirectory());
    if (!loaded) {
        return false;
    }
    // The init-capture gives the structured binding a variable that the lambda can hold, and makes
    // the sheet use the same index as the summary above. A project that cannot take bindings gives
    // null, which leaves the slot empty and the answer false.
    wizards.bindings = AppWorkspaceEnvBindings::open(
        loaded->first,
        {shared->executor, shared->vault, [index = index] { return index; },
         [report](const std::string& status, bool refresh) { report(status, refresh); }, parentOf(window)});
    return wizards.bindings != nullptr;
}

void openSyncWizard(WorkspaceWizards& wizards, const Shared& shared, const Window& window,
                    const std::string& root, const std::optional<std::string>& vaultFolder,
                    const Shown& report) {
    // One sync wizard at a time: while its sheet is up, another request changes nothing.
    if (WorkspaceWizards::isOpen(wizards.sync)) {
        return;
    }
    wizards.sync =
        AppWorkspaceSyncWizard::open(root, vaultFolder,
                                     {shared->executor, shared->vault,
                                      [report](const WorkspaceSyncFlow::Effects& effects) {
                                          report(effects.statusMessage, effects.refreshWithVaultInputs);
                                      },
                                      parentOf(window), nullptr, shared->storeClipboardPlace});
}

void openResetWizard(WorkspaceWizards& wizards, const Shared& shared, const Window& window,
                     const std::string& root, const std::optional<std::string>& deletingRootPath,
                     std::function<void(const WorkspaceResetFlow::Effects&)> effects) {
    if (WorkspaceWizards::isOpen(wizards.reset)) {
        return;
    }
    wizards.reset = AppWorkspaceResetWizard::open(root, deletingRootPath,
                                                  {shared->executor, std::move(effects), parentOf(window)});
}

// Opens the wizard a guidance step names; false when the step names none
// or its project cannot be read.
bool openWizardStep(WorkspaceWizards& wizards, const Shared& shared, const Kept& kept, const Window& window,
                    const std::string& root, const std::string& step, Shown shown,
                    WorkspaceCenterServices::WizardApplied applied) {
    // Wrapped once, before the step is looked at, so whichever wizard opens below has its texts
    // logged.
    auto report = logged(std::move(shown));
    if (step == WorkspaceGuidanceActions::rawValue(WorkspaceGuidanceAction::addBindings)) {
        return openBindingSheet(wizards, shared, kept, window, root, report);
    }
    if (step == "sync") {
        // A guidance step knows the project but no vault folder, so none is passed; the
        // openSyncWizard service is the way to name one.
        openSyncWizard(wizards, shared, window, root, std::nullopt, report);
        return true;
    }
    if (step == "reset") {
        // Reached from a step, a reset reports its status and refresh and nothing more. Deleting
        // the workspace afterwards belongs to the openResetWizard service, which passes its own
        // handler.
        openResetWizard(wizards, shared, window, root, std::nullopt,
                        [report](const WorkspaceResetFlow::Effects& effects) {
                            report(effects.statusMessage, effects.refreshWithVaultInputs);
                        });
        return true;
    }
    if (step != "setup" && step != "update") {
        return false;
    }
    if (WorkspaceWizards::isOpen(wizards.setup)) {
        return true;
    }
    // Update mode needs a project file to update. The step "update" in a folder without one opens
    // the same mode as "setup", which starts the project anew whether or not a file exists.
    const bool configured = std::filesystem::exists(workspaceConfigPath(root));
    wizards.setup = AppWorkspaceSetupWizard::open(
        root,
        step == "update" && configured ? WorkspaceSetupWizardMode::update
                                       : WorkspaceSetupWizardMode::initWorkspace,
        setupDependencies(shared, kept, window, std::move(report), {}, std::move(applied)));
    return true;
}

void addWizards(WorkspaceCenterServices& services, const Shared& shared, const Kept& kept,
                const Window& window) {
    // Shared by the callbacks below, so the wizards live as long as the services that can open
    // them.
    auto wizards = std::make_shared<WorkspaceWizards>();
    // The kept state outlives a page, so it refers to the wizards weakly and does not keep a
    // closed page's wizards alive. Building services again replaces this callback: a new index
    // goes to the wizards of the services made last.
    kept->vaultIndexRead = [held = std::weak_ptr<WorkspaceWizards>(wizards)](
                               std::shared_ptr<const WorkspaceVaultReferenceIndex> index) {
        if (const auto open = held.lock(); open && WorkspaceWizards::isOpen(open->setup)) {
            open->setup->takeVaultIndex(std::move(index));
        }
    };
    services.openConvertedSetup = [wizards, shared, kept,
                                   window](const std::string& root,
                                           const WorkspaceConversionRevert& converted, Shown shown,
                                           std::function<void(const WorkspaceConversionRevert&)> offerRevert,
                                           WorkspaceCenterServices::WizardApplied applied) {
        // False here tells the caller that its conversion was not taken up, neither the converted
        // folder nor the offer to revert it. The openWizard service answers true in the same
        // situation, as it has nothing that could be lost.
        if (WorkspaceWizards::isOpen(wizards->setup)) {
            return false;
        }
        wizards->setup = AppWorkspaceSetupWizard::openAfterConversion(
            root, converted,
            setupDependencies(shared, kept, window, logged(std::move(shown)), std::move(offerRevert),
                              std::move(applied)));
        return true;
    };
    services.openSyncWizard = [wizards, shared, window](const std::string& root,
                                                        const std::optional<std::string>& vaultFolder,
                                                        Shown shown) {
        openSyncWizard(*wizards, shared, window, root, vaultFolder, logged(std::move(shown)));
        return true;
    };
    services.openWizard = [wizards, shared, kept, window](const std::string& root, const std::string& step,
                                                          Shown shown,
                                                          WorkspaceCenterServices::WizardApplied applied) {
        return openWizardStep(*wizards, shared, kept, window, root, step, std::move(shown),
                              std::move(applied));
    };
    services.openResetWizard =
        [wizards, shared, window](const std::string& root, const std::optional<std::string>& deletingRootPath,
                                  Shown shown, std::function<void(const std::string&)> finished) {
            auto report = logged(std::move(shown));
            openResetWizard(*wizards, shared, window, root, deletingRootPath,
                            [report, finished](const WorkspaceResetFlow::Effects& effects) {
                                // `finished` serves two ends. For a deletion it gets the root to
                                // delete, and nothing is reported here. Otherwise it gets the
                                // newly selected root, if there is one, and the status with its
                                // refresh follows.
                                if (effects.deleteWorkspace) {
                                    // The removal says so itself and refreshes the list.
                                    finished(*effects.deleteWorkspace);
                                    return;
                                }
                                if (effects.selectedRoot) {
                                    finished(effects.selectedRoot->string());
                                }
                                report(effects.statusMessage, effects.refreshWithVaultInputs);
                            });
            return true;
        };
}

// What the person changes of a project: its environment, its bindings, its
// project file, whether the section remembers it.
void addProjectActions(WorkspaceCenterServices& services, const Shared& shared, const Kept& kept,
                       const Window& window) {
    services.activateEnvironment =
        [](const std::string& root,
           const std::optional<std::string>& environment) -> std::optional<std::string> {
        // Success is told as none and failure as a text for the person. Nothing thrown leaves the
        // callback, so the screen needs no handling of its own; setAutoGuard below keeps to the
        // same rule.
        try {
            WorkspaceEnvironmentSelectionSnapshot::setActiveEnvironment(environment, root);
        } catch (...) {
            return failureTextForPerson(
                std::current_exception(),
                "The choice was not saved. Check that the .quorvel folder in your home "
                "folder can be written, then choose again.",
                centerLog(), "Saving a workspace's environment");
        }
        return std::nullopt;
    };
    services.setAutoGuard = [](bool enabled, const std::string& root) -> std::optional<std::string> {
        try {
            setWorkspaceAutoGuard(enabled, root);
        } catch (...) {
            return failureTextForPerson(std::current_exception(), "The project file could not be written.",
                                        centerLog(), "Saving a workspace's Auto-guard new tabs");
        }
        return std::nullopt;
    };
    services.chooseFolder = [shared, window](const std::string& title,
                                             const std::string& message) -> std::optional<std::string> {
        // A chooser given with the dependencies takes the place of Qt's dialog, and its answer is
        // returned unchanged, none included.
        if (shared->chooseFolder) {
            return shared->chooseFolder(parentOf(window), title, message);
        }
        // Qt's folder dialog has a caption but no place for a message, so the two are joined into
        // one line.
        const auto chosen = QFileDialog::getExistingDirectory(
            parentOf(window), QString::fromStdString(title + " — " + message));
        // Qt answers a cancelled dialog with an empty string, which becomes none, so that an empty
        // path is not taken for a chosen folder.
        return chosen.isEmpty() ? std::nullopt : std::optional<std::string>(chosen.toStdString());
    };
    services.envBindingRemovalMessage = [kept](const WorkspaceEnvBindingContent& binding) {
        // Held in a local for the length of the call, because removalMessage gets a raw pointer.
        // Before the first refresh that pointer is null.
        const auto index = keptVaultInputs(*kept).second;
        return WorkspaceEnvBindingApply::removalMessage(removableBinding(binding), index.get());
    };
    services.removeEnvBinding = [shared](const std::string& root, const WorkspaceEnvBindingContent& binding,
                                         std::function<void(WorkspaceCardStatusContent, bool)> completion) {
        removeWorkspaceEnvBinding(root, binding, shared->executor, std::move(completion));
    };
    services.rememberRoot = [shared, kept](const std::string& root) {
        // Remembering and forgetting pick the store by the same rule, so a root is taken away from
        // the same places it was added to.
        rememberKnownWorkspaceRoot(root, shared->defaults, kept->knownRootsFor(shared->defaults));
    };
    services.forgetRoot = [shared, kept](const std::string& root) {
        removeWorkspaceRootOnDelete(root, shared->defaults, kept->knownRootsFor(shared->defaults));
    };
}

// A vault failure's text for a person: the vault's own, or what to do next.
constexpr std::string_view refreshTheVault = "Refresh the vault and try again.";

std::optional<std::string> shareBundle(AppWorkspaceCenterDependencies& dependencies, const Window& window,
                                       const std::string& name, const std::string& folder) {
    platform::SecretBytes data;
    try {
        // Exported before a sheet is made: a folder that cannot be exported ends with a guidance
        // text, and no window appears.
        data = dependencies.vault.exportFolderItemsData(folder, std::nullopt);
    } catch (...) {
        // What to do next follows; a failure of no known type adds nothing.
        const auto typed =
            typedFailureText(std::current_exception(), centerLog(), "Exporting a workspace's secrets");
        return workspaceBundleShareGuidance(name, folder, typed.value_or(std::string()));
    }
    // The sheet holds the plain export until it closes, and writes or
    // shares only the encrypted form.
    auto* sheet = new ExportSheet(
        SettingsLook{KitTheme::current().appearance(), KitTheme::current().textSize()}, std::move(data),
        {.fileNamePrefix = "quorvel-workspace-" + workspaceBundleSlug(name) + "-secrets",
         .requiresEncryption = true,
         .allowsSharing = true},
        [](std::span<const std::uint8_t> bytes, std::string_view password) {
            // The sheet gets the means to encrypt and not a finished file, because the password is
            // not known until the person has entered it there.
            return platform::SecretBytes(ExportEncryptor::encrypt(bytes, password));
        },
        SettingsFileChooser::dialogs().save, parentOf(window));
    sheet->setObjectName(QStringLiteral("workspaceBundleExport"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // Shown without waiting, so this function returns while the sheet is still open. Nobody here
    // keeps the pointer; the delete-on-close attribute set above frees the sheet.
    sheet->show();
    // None means that the sheet was opened, not that something has been written or shared.
    return std::nullopt;
}

// A vault folder becoming a workspace's and back, and its secrets shared.
void addVaultFolderActions(WorkspaceCenterServices& services, const Shared& shared, const Window& window) {
    services.convertFolder = [shared](const std::string& source, const std::string& name)
        -> std::pair<std::optional<std::string>, std::optional<std::string>> {
        try {
            // One side of the pair is none on either path: success fills the first with the new
            // folder, failure fills the second with the text to show.
            return {shared->vault.createWorkspaceFolder(source, name), std::nullopt};
        } catch (...) {
            return {std::nullopt,
                    failureTextForPerson(std::current_exception(),
                                         "The folder could not be moved. " + std::string(refreshTheVault),
                                         centerLog(), "Converting a vault folder to a workspace")};
        }
    };
    services.shareBundle = [shared, window](const std::string& name, const std::string& folder) {
        return shareBundle(*shared, window, name, folder);
    };
    services.revertFolder =
        [shared](const std::string& folder,
                 const std::string& source) -> std::optional<WorkspaceCenterServices::RevertFailure> {
        try {
            shared->vault.convertWorkspaceToFolder(folder, source);
            return std::nullopt;
        } catch (const VaultWorkspaceConversionError& error) {
            // The flag singles out a destination that already exists, so the screen can treat a
            // taken folder name apart from other failures. This handler has to come before the
            // general one, which would otherwise word the vault's own error in general terms.
            return WorkspaceCenterServices::RevertFailure{
                error.kind() == VaultWorkspaceConversionError::Kind::destinationExists, error.description()};
        } catch (...) {
            return WorkspaceCenterServices::RevertFailure{
                false, failureTextForPerson(std::current_exception(), refreshTheVault, centerLog(),
                                            "Moving a workspace folder back")};
        }
    };
}

void addPreferences(WorkspaceCenterServices& services, const Shared& shared) {
    // A key that was never written answers none; choosing a default is left to the caller.
    services.readDefault = [shared](const std::string& key) {
        return shared->defaults.value<std::string>(key);
    };
    services.writeDefault = [shared](const std::string& key, const std::string& value) {
        (void)shared->defaults.set(key, value);
    };
    services.launchTerminal = [](const std::string& raw) {
        // Answers in raw form, the same form in which terminalChoice lists the terminals below, so
        // the screen can match the answer against that list.
        return std::string(
            WorkspaceTerminalPreferences::rawValue(WorkspaceTerminalPreferences::launchTerminal(raw)));
    };
    // Path lists travel as JSON text. Neither this nor the two callbacks below touch the defaults,
    // so a changed list is not stored until the caller passes it to writeDefault.
    services.decodePathList = [](const std::string& json) { return decodeWorkspacePathList(json); };
    services.addingPath = [](const std::string& path, const std::string& json) {
        return addingWorkspacePath(path, json);
    };
    services.removingPath = [](const std::string& path, const std::string& json) {
        return removingWorkspacePath(path, json);
    };
    // The lists keep the order of allCases, which makes that order the one the screen is given.
    for (const auto terminal : WorkspaceTerminalPreferences::allCases()) {
        services.terminals.push_back(terminalChoice(terminal));
    }
    for (const auto tool : WorkspaceAgenticTools::allCases()) {
        services.agentTools.push_back(toolChoice(tool));
    }
}

} // namespace

WorkspaceCenterServices makeWorkspaceCenterServices(AppWorkspaceCenterDependencies dependencies,
                                                    std::shared_ptr<WorkspaceCenterKeptState> kept,
                                                    std::function<QWidget*()> window) {
    // One object shared by the callbacks, which can run on the pool and after this function has
    // returned. It lives until the last of them is gone.
    auto shared = std::make_shared<AppWorkspaceCenterDependencies>(std::move(dependencies));
    WorkspaceCenterServices services;
    // The order of these steps does not matter, as each fills callbacks of its own. Two have
    // further effects: addWizards also sets the kept state's index callback, and
    // addTemporaryWorkspaceActions may leave its callbacks unset.
    addRefresh(services, shared, kept);
    addLaunchers(services, shared);
    addCopyActions(services, shared);
    addWizards(services, shared, kept, window);
    addProjectActions(services, shared, kept, window);
    addVaultFolderActions(services, shared, window);
    addTemporaryWorkspaceActions(services, shared);
    addPreferences(services, shared);
    return services;
}

// The returned handle is opaque and has one purpose: the observers stay registered until its last
// copy is dropped. Either center may be null and is then left out, but a center that is given must
// outlive the handle.
std::shared_ptr<void> observeVaultChanges(platform::NotificationCenter* local,
                                          platform::DistributedNotificationCenter* distributed,
                                          platform::MainExecutor& executor, std::function<void()> changed) {
    struct Observation {
        platform::NotificationCenter* local = nullptr;
        platform::DistributedNotificationCenter* distributed = nullptr;
        std::vector<platform::ObserverToken> localTokens;
        std::optional<platform::ObserverToken> distributedToken;
        ~Observation() {
            // No null check is needed, since tokens are recorded only for centers that were given.
            for (const auto token : localTokens) {
                local->removeObserver(token);
            }
            if (distributedToken) {
                distributed->removeObserver(*distributedToken);
            }
        }
    };
    auto observation = std::make_shared<Observation>();
    observation->local = local;
    observation->distributed = distributed;
    // The observers share one callback object, so state held inside `changed` is common to them
    // and not copied for each name.
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    // A notification can be posted from another thread, so delivery goes through the executor. It
    // also means that a change arrives after the posting call, possibly when the observer's page
    // has gone.
    const auto onMain = [&executor](std::function<void()> call) { executor.post(std::move(call)); };
    if (local != nullptr) {
        // One name for each kind of vault item and one for the folders, so a folder change that
        // alters no item is noticed too.
        std::vector<std::string_view> names;
        for (const auto& kind : vaultItemKinds) {
            names.push_back(kind.changeName);
        }
        names.push_back(VaultExternalChangeNotifier::foldersDidChange);
        for (const auto name : names) {
            observation->localTokens.push_back(
                local->addObserver(std::string(name), std::nullopt, onMain,
                                   [shared](const platform::Notification&) { (*shared)(); }));
        }
    }
    if (distributed != nullptr) {
        observation->distributedToken = distributed->addObserver(
            std::string(VaultExternalChangeNotifier::externalDidChange), std::nullopt, onMain,
            [shared](const platform::Notification& notification) {
                // A notification this process sent itself is skipped, as the local names above
                // already tell of its changes. Otherwise one save would refresh the page twice.
                if (!VaultExternalChangeNotifier::isOwnNotification(notification)) {
                    (*shared)();
                }
            });
    }
    return observation;
}

std::shared_ptr<WorkspaceCenterKeptState> makeWorkspaceCenterKeptState() {
    return std::make_shared<WorkspaceCenterKeptState>();
}

void provideWorkspaceSection(SectionPages& pages, AppWorkspaceCenterDependencies dependencies) {
    // Made once and captured by the page factory, so a page built later starts with the vault
    // inputs and summaries of the one before it.
    auto kept = makeWorkspaceCenterKeptState();
    pages.provide(AppSection::workspace, [dependencies, kept](const SectionPageContext& context,
                                                              QWidget* parent) {
        // The services need a way to reach the page before the page exists, so they go through
        // this holder, which is filled once the page is made. The QPointer turns null when the
        // page is destroyed, and a dialog opened after that has no parent.
        auto holder = std::make_shared<QPointer<QWidget>>();
        auto services = makeWorkspaceCenterServices(dependencies, kept, [holder] { return holder->data(); });
        services.showVaultItem = [&window = context.window](const std::string& itemID) {
            // An identifier that does not parse is ignored and the section stays as it is.
            if (const auto id = platform::Uuid::parse(itemID)) {
                window.navigation().requestVaultItem(*id);
            }
        };
        services.showVaultFolder = [&window = context.window](const std::string& folder) {
            window.navigation().requestVaultFolder(folder);
        };
        auto model = std::make_unique<WorkspaceCenterModel>(std::move(services));
        auto* page = new WorkspaceCenterPage(std::move(model), parent);
        *holder = page;
        page->onShowAccessCenter = [&window = context.window] {
            window.navigation().requestSection(AppSection::accessCenter);
        };
        // A conversion asked for from the vault's folder menu opens here.
        auto& navigation = context.window.navigation();
        const auto consume = [page, &navigation] {
            if (navigation.pendingWorkspaceConversionFolder) {
                // Copied out and cleared before it is acted on. The request can cause another
                // navigation change, which runs this function again and would start the same
                // conversion twice; the project setup below is cleared first for the same reason.
                const auto folder = *navigation.pendingWorkspaceConversionFolder;
                navigation.pendingWorkspaceConversionFolder.reset();
                page->requestFolderConversion(folder);
            }
            if (navigation.pendingProjectSetup) {
                navigation.pendingProjectSetup = false;
                page->model().chooseWorkspaceFolder(std::nullopt, true);
            }
            // A folder's workspace waits for the list it lies in.
            if (navigation.pendingWorkspaceFolder &&
                page->model().revealWorkspaceFolder(*navigation.pendingWorkspaceFolder)) {
                // Cleared once the folder has been revealed. If its workspace is not listed yet,
                // the request stays pending and is tried again after the next refresh.
                navigation.pendingWorkspaceFolder.reset();
            }
        };
        // The same function serves three moments: after a refresh, when the navigation changes,
        // and once at the end of this setup.
        page->model().onRefreshed = consume;
        // A change of the vault can end or start a card's missing items.
        auto vaultObservation =
            observeVaultChanges(dependencies.notifications, dependencies.distributedNotifications,
                                dependencies.executor, [shown = QPointer<WorkspaceCenterPage>(page)] {
                                    // The change was posted to the main thread and may arrive
                                    // after the page is gone, which the QPointer shows.
                                    if (shown) {
                                        shown->model().refreshWorkspaces(true);
                                    }
                                });
        // The empty lambda exists for its capture: the connection holds the observation until the
        // page is destroyed. Without it the handle would go at the end of this function and the
        // page would miss the vault's changes.
        QObject::connect(page, &QObject::destroyed, [vaultObservation] {});
        const auto token = navigation.observe(consume);
        // `consume` holds the page as a plain pointer, so the observer must be removed together
        // with the page; the navigation lives on in the window and would otherwise call into a
        // deleted page.
        QObject::connect(page, &QObject::destroyed,
                         [&navigation, token] { navigation.removeObserver(token); });
        // Picks up a request made before this page was built, such as the one that led to the
        // section being opened, for which no navigation change will come any more.
        consume();
        return SectionPage{page, nullptr};
    });
}

} // namespace quorvel
