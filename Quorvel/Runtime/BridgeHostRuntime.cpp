/*
 * Assembles the bridge host as one object and joins its request families to the caller checks,
 * stores and audit that they share. A request comes in at the listener, the handler looks up who
 * is calling, and the handler table takes it to the family that answers. The families reach each
 * other through small hooks that look up runtime members when called, so a hook may use a member
 * that is built later; plain references and pointers need theirs in place already. Remote approval
 * is set up last, and only when its service is available.
 */
#include "Quorvel/Runtime/BridgeHostRuntime.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentJournalMove.hpp"
#include "KeysteadBridge/Activity/AgentLeakResponsePolicy.hpp"
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"
#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"
#include "QuorvelBridgeHost/List/CallerWorkspace.hpp"
#include "QuorvelBridgeHost/MCP/MCPProxyActivityRequest.hpp"
#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceEndNotice.hpp"
#include "QuorvelBridgeHost/Vault/BridgeSecretReplies.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialDigestKeyStore.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalEnablement.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"

#include "KeysteadData/ImportExport/ExportEncryptor.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uptime.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel {

namespace {

// The one slot behind install() and shared(). It is given a reference, so the runtime stays owned
// by whoever built it and has to outlive its use through shared().
platform::ProcessWide<BridgeHostRuntime> installed("BridgeHostRuntime::shared()");

// The one-time move of legacy items runs as the runtime is built; it logs
// its own failures and is retried on a later start.
InstalledLayout reconciledLayout(const BridgeHostRuntime::Collaborators& collaborators) {
    // Called from the initialiser that the constructor lists first, so the move has been tried
    // before the stores further down the list are opened.
    collaborators.legacyReconciliation.reconcileIfNeeded();
    return InstalledLayout::forExecutable(collaborators.executablePath);
}

// SSH just-in-time records belong to their own store only; a failure is
// left for the next start.
std::unique_ptr<KeychainAuthorityStore> purgedMainStore(platform::Keychain& keychain,
                                                        const std::filesystem::path& lockFolder) {
    // The store is returned whether or not the purge worked. This runs inside the constructor's
    // initialiser list, where an exception let through would stop the whole runtime from being
    // built; the catch-all turns a failed purge into a store that still holds the old records.
    auto store = KeychainAuthorityStore::makeDefault(keychain, lockFolder);
    try {
        purgeSSHJITRecordsFromAuthorityStore(*store);
    } catch (...) {
    }
    return store;
}

// Behind the boundary the bridge binds its socket where the user's other
// programs can neither remove nor replace it.
std::optional<std::filesystem::path> protectedSocketFolder() {
    // No boundary and a boundary without a socket folder give the same empty answer.
    // sshRuntimeProbes then keeps the ordinary probes, and the listener is handed no protected
    // folder.
    const auto& boundary = platform::ProtectionBoundary::current();
    return boundary ? boundary->socketFolder() : std::nullopt;
}

// Whether process `pid` serves the Unix socket at `path`, as this user in
// this process's effective group.
bool servesSocket(const std::filesystem::path& path, platform::ProcessID pid) {
    // The answer comes from connecting to the socket and asking the kernel who is at the other
    // end, so nothing has to be read from the process itself. A path that is too long, a socket
    // that cannot be opened, a refused connection and a failed query all count as "no".
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& name = path.native();
    // The path must fit together with its closing zero byte, hence `>=`. With the 108 bytes that
    // Linux gives sun_path, a path of 107 bytes passes and one of 108 is turned down.
    if (name.size() >= sizeof(address.sun_path)) {
        return false;
    }
    // The extra byte copies the closing zero of c_str(); the length test above guarantees the room
    // for it.
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    // The close-on-exec flag keeps this short-lived descriptor out of any program that another
    // thread starts meanwhile.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    // On the connecting side SO_PEERCRED names the process that called listen() on the socket,
    // which is the server to be identified. The query is skipped when the connection fails, and
    // the result is kept in `read` so that the descriptor can be closed on every outcome before
    // the answer is worked out.
    const bool read = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    ::close(fd);
    // `peer` is looked at only after both calls succeeded, so its zeroed start values cannot match
    // by accident. All three must agree: the right pid under another user or in another group is
    // still refused.
    return read && peer.pid == pid && peer.uid == ::getuid() && peer.gid == ::getegid();
}

// Behind the boundary the SSH agent runs in the boundary's group, and no
// other process of the user, this one included, may read its /proc entries:
// its code and role are then known by its socket instead, in the folder
// where only the install's helpers can bind.
BridgeSettings::RuntimeProbes sshRuntimeProbes(const platform::ProcessTable& processes,
                                               const platform::CodeSigningProviding& codeSigning) {
    // Starts from the system's probes and wraps two of them, so a process that can be read in the
    // ordinary way is still judged that way. Without a protected folder or a usable socket path
    // the probes go back unchanged; `error` is not looked at, since an empty path already says all
    // that is needed here.
    auto probes = BridgeSettings::systemProbes(processes, codeSigning);
    const auto folder = protectedSocketFolder();
    std::error_code error;
    const auto socket =
        folder ? platform::XPCServiceSocket::protectedPath("Quorvel.SSHAgent", *folder, error) : std::nullopt;
    if (!socket) {
        return probes;
    }
    // The old probe is copied into `read` before the assignment replaces it, so the new probe
    // calls the earlier one and not itself. Everything is captured by value because `probes` is a
    // local that is returned and the hooks live on after this function.
    probes.codeIdentity = [read = probes.codeIdentity, ownTeam = probes.ownTeam, socket = *socket](
                              platform::ProcessID pid) -> std::optional<platform::CodeIdentity> {
        // The direct reading wins. The socket is tried only when it gives nothing, which spares a
        // connection for each process that can be read.
        if (auto identity = read(pid)) {
            return identity;
        }
        // The team is asked for first: without one there is no complete identity to report, and
        // the socket need not be contacted. A process that passes is given the fixed SSH runtime
        // identifier together with the bridge's own team, as nothing could be read from the
        // process.
        const auto team = ownTeam();
        if (!team || !servesSocket(socket, pid)) {
            return std::nullopt;
        }
        return platform::CodeIdentity{std::string(BridgeSettings::sshRuntimeCodeIdentifier), *team};
    };
    // Works like the identity probe above but needs no team, so a process that serves the socket
    // gets the agent role even where the bridge has no team of its own.
    probes.role = [read = probes.role,
                   socket = *socket](platform::ProcessID pid) -> std::optional<std::string> {
        if (auto role = read(pid)) {
            return role;
        }
        if (!servesSocket(socket, pid)) {
            return std::nullopt;
        }
        return std::string(BridgeSettings::sshAgentRole);
    };
    return probes;
}

// Handed on as a function and not as a value, so the file is read again at each call. A file that
// cannot be read becomes an empty answer here, which spares the credential checks an exception.
std::optional<std::string> currentMachineID() {
    try {
        return AutomationCredentialLookup::readMachineID(
            AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Turns the decision made by decisions_ into the form that the secret reads work with. Both hooks
// of secretReadDependencies(), by kind and by item, pass through here, so a grant is treated alike
// in both.
SecretReadRequests::Decision readDecision(const SecretReadApprovalDecision& decision) {
    switch (decision.kind) {
    case SecretReadApprovalDecision::Case::allowed:
        // A read counts as made by the grant only when all three hold. A decision with grant G, a
        // known scope and no approval needed becomes allowedByGrant. The same decision with
        // requiresApproval set, or with a scope that is not known, becomes a plain allowed that
        // still carries G.
        if (decision.agentJITGrantID && decision.agentJITEnvironmentScopeKnown &&
            !decision.requiresApproval) {
            return SecretReadRequests::Decision::allowedByGrant(decision.source, *decision.agentJITGrantID,
                                                                decision.agentJITEnvironmentScope);
        }
        return SecretReadRequests::Decision::allowed(decision.source, decision.requiresApproval,
                                                     decision.agentJITGrantID);
    case SecretReadApprovalDecision::Case::denied:
        return SecretReadRequests::Decision::denied(decision.code, decision.message);
    case SecretReadApprovalDecision::Case::needsPairing:
        // Leaves the switch for the return at the end, which also catches a value outside the
        // listed cases: whatever is not plainly allowed or denied is asked to pair.
        break;
    }
    return SecretReadRequests::Decision::needsPairing();
}

// The check of a request and its caller that `owner`'s member `check` makes,
// for the request families' hooks.
template <auto check, class Owner>
auto asking(Owner& owner) {
    // The member function is fixed at compile time and only the owner is captured, by reference,
    // so the owner must live as long as the hook.
    // asking<&BridgeRequestDecisions::hasValidCLISession>(decisions_), for example, calls
    // decisions_.hasValidCLISession(request, caller).
    return [&owner](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
        return (owner.*check)(request, caller);
    };
}

// The order of the tests sets the priority: a transport error hides any document or response, and
// a ready document is passed on as it is. Only when both are missing is the response written out
// as text, with an empty Json standing in for a missing one.
BridgeRequestOutcome outcomeOf(const AccessAnswer& answer) {
    if (answer.transportError) {
        return {std::nullopt, answer.transportError};
    }
    if (answer.document) {
        return {answer.document, std::nullopt};
    }
    // The text may hold a secret, and an ordinary string would leave it in freed memory. It is
    // therefore wiped, but only after the SecretBytes in the outcome has been made from it; the
    // other order would send out blanks.
    std::string document = platform::json::dump(answer.response.value_or(Json()));
    BridgeRequestOutcome outcome{platform::SecretBytes(document), std::nullopt};
    platform::secureWipe(document);
    return outcome;
}

} // namespace

BridgeHostRuntime& BridgeHostRuntime::shared() {
    return installed.get();
}

// Kept apart from the constructor, so building a runtime does not by itself make it the shared
// one. It has to be installed before shared() is of use.
platform::ProcessWideInstallation BridgeHostRuntime::install(BridgeHostRuntime& runtime) {
    return installed.install(runtime);
}

// C++ builds members in the order the class declares them, and many initialisers here depend on
// earlier ones: installedCodeSigning_ reads layout_, agentJITGrants_ needs authorityStore_, and
// the request families need context_. Moving a declaration can make one of them use an object that
// does not exist yet. Many hooks capture `this`, so the runtime must stay at its address. Others
// keep references to things the collaborators supply, such as the account repository, which must
// outlive the runtime.
BridgeHostRuntime::BridgeHostRuntime(Collaborators collaborators)
    : layout_(reconciledLayout(collaborators)), installedCodeSigning_(layout_.codeIdentityManifest()),
      codeSigning_(collaborators.codeSigning ? *collaborators.codeSigning : installedCodeSigning_),
      callerIdentities_(processes_, codeSigning_),
      clients_(codeSigning_, processes_,
               {layout_.appExecutable().string(), layout_.commandLineTool().string(),
                layout_.nativeHost().string()}),
      keychain_(collaborators.keychain), invalidCredentialAttempts_(collaborators.invalidCredentialAttempts),
      deniedCredentialUses_(collaborators.deniedCredentialUses),
      activityNotifier_(collaborators.distributedNotifications),
      auditLog_(BridgeAuditLogger::withSharedKey(
          BridgeAuditLogger::defaultFileURL(collaborators.auditLogFolder), collaborators.keychain,
          platform::crypto::systemRandom(), collaborators.sharedDefaults, activityNotifier_)),
      auditLogger_(auditLog_), proxyActivityAudit_(collaborators.proxyActivityAudit),
      authorityStore_(purgedMainStore(keychain_, collaborators.authorityLockFolder)),
      pairingStore_(*authorityStore_, TerminalPairingStore::defaultLegacyFileURL(),
                    [this](std::int32_t pid) { return processes_.startTime(pid); }),
      pairingCoordinator_(
          [] { return TerminalPairingCoordinator::generateCode(platform::crypto::systemRandom()); },
          [this](std::int32_t pid) { return processes_.startTime(pid); }),
      sessionStatus_(activityNotifier_, platform::systemClock()),
      sessions_({sessionStatus_, collaborators.sharedDefaults, platform::systemClock(),
                 platform::crypto::systemRandom()},
                BridgeSessionStatusStore::defaultFileURL(), ::getpid()),
      agentJITGrantHistory_(keychain_),
      agentJITGrants_(*authorityStore_, AgentJITGrantStore::defaultLegacyFileURL(),
                      AgentJITGrantStore::defaultSessionLiveness(), &agentJITGrantHistory_),
      decisions_(decisionDependencies(collaborators)), callers_(decisions_, clients_),
      context_{
          .clock = platform::systemClock(),
          .sharedDefaults = collaborators.sharedDefaults,
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
          .callers = callers_,
          .sessions = sessions_,
          .repository = collaborators.data.vaultRepository(),
          .mainExecutor = collaborators.mainExecutor,
          .grants = agentJITGrants_,
          .machineID = currentMachineID,
          .approver = collaborators.approver,
      },
      sshJITStore_(KeychainAuthorityStore::makeSSHJIT(keychain_, collaborators.authorityLockFolder)),
      sshLock_(*sshJITStore_, sshJITGrantChangePoster(collaborators.distributedNotifications),
               platform::systemUptime),
      accessRequests_(context_, accessDependencies()), sessionRequests_(context_, sessionDependencies()),
      pairingRequests_(context_, {.decisions = decisions_, .pairingStore = pairingStore_}),
      workspaceRequests_(context_,
                         {.appImportCallerValidator =
                              [this](const CallerIdentity& caller) { return isAppImportHelper(caller); }}),
      temporarySecrets_(context_, temporarySecretDependencies(collaborators)),
      temporaryTeardown_(temporaryTeardownDependencies(collaborators)),
      preflightRequests_(context_, preflightDependencies(collaborators)),
      grantControl_(context_, grantControlDependencies(collaborators)),
      writeRequests_(context_, writeDependencies(collaborators)),
      vault_({collaborators.data.vaultRepository(), collaborators.data.metadataStore(),
              collaborators.data.vaultMetadataStore(), collaborators.data.vaultKeychainStore(),
              collaborators.data.cliMetadataSnapshotStore(), collaborators.data.keychainStore()},
             collaborators.mainExecutor),
      secretReads_(context_, secretReadDependencies()), listRequests_(context_, listDependencies()),
      proxyActivity_(
          {platform::systemClock(), proxyActivityAudit_ ? proxyActivityAudit_ : auditSink(),
           [](const AgentCommandEvent& event) { AgentCommandHistoryStore::standard().append(event); }}),
      agentActivity_(agentActivityDependencies(collaborators)),
      statusRequests_(statusDependencies(collaborators)),
      accountExport_(AccountExportRequest::dependenciesOf(
          context_,
          // The accounts as they are stored now, whatever another process
          // changed since.
          [&accounts = collaborators.data.accountRepository()] {
              // Loading and exporting happen in one hook, so each export begins with a fresh load
              // and no caller can forget it.
              accounts.load();
              return accounts.exportAccountsData();
          },
          [](const platform::SecretBytes& data, const platform::SecretBytes& password) {
              return ExportEncryptor::encrypt(data.span(), password.view());
          })),
      mcpMethods_(mcpMethodDependencies(collaborators)), requestHandlers_(registeredHandlers()),
      handler_(requestHandlers_, [this] { return currentCallerIdentity(callerIdentities_); }),
      listener_(collaborators.xpcRuntime, handler_, codeSigning_, processes_,
                {layout_.commandLineTool().string(),
                 layout_.appExecutable().string(),
                 {},
                 protectedSocketFolder(),
                 &callerIdentities_}),
      remoteApproval_(RemoteApprovalMacServices::open(keychain_, collaborators.sharedDefaults,
                                                      collaborators.distributedNotifications)),
      remoteApprovalSettings_(&collaborators.sharedDefaults) {
    // The move aims at the folder that agentActivity_ was given as its journal folder, so older
    // journals land beside the new ones.
    moveJournalsBehindBoundary();
    // Without the service the center, coordinator and request builder stay null. The preflight
    // hooks count on that: they report remote approval as off and answer a build request with "not
    // paired". Inside this block identityStore is used without a test, so it has to be present
    // whenever the service is.
    if (remoteApproval_.service) {
        // The center comes first because the coordinator is given a reference to it, and both
        // share remoteClock_.
        remoteCenter_ = std::make_unique<RemoteApprovalCenter>(remoteClock_);
        remoteCoordinator_ = std::make_unique<RemoteApprovalCoordinator>(
            RemoteApprovalCoordinator::Collaborators{*remoteCenter_, *remoteApproval_.service, remoteClock_});
        // Its events go to the bridge's log, "request-build-not-paired"
        // among them: the one line that tells why no phone was asked.
        remoteRequestBuilder_ =
            std::make_unique<RemoteApprovalRequestBuilder>(RemoteApprovalRequestBuilder::Collaborators{
                .identityStore = remoteApproval_.identityStore, .diagnostics = logRemoteApprovalDiagnostic});
        // Whatever it decides, the answer changes nothing here: a failure
        // leaves the decision to the next start.
        (void)reconcileRemoteApprovalLegacyUpgrade(
            collaborators.isMainAppBundle, collaborators.sharedDefaults,
            RemoteApprovalPairingKeychain::of(*remoteApproval_.identityStore),
            collaborators.distributedNotifications);
    }
}

// The hooks find their members when they are called, but authorityStore_.get() is evaluated right
// here, so the store has to exist before accessRequests_ is built. The pointer stays owned by the
// runtime.
AccessCredentialRequests::Dependencies BridgeHostRuntime::accessDependencies() {
    return {
        .authorityProvider = [this] { return makeAutomationCredentialAuthority(); },
        .isInteractiveCaller =
            [this](const std::optional<CallerIdentity>& caller) {
                // Either is enough: a person at a terminal, or the app, which has no terminal to
                // be recognised by.
                return AgentJITCallerContext::isHumanTerminalCaller(caller) || clients_.isApp(caller);
            },
        .hasValidCLISession = asking<&BridgeRequestDecisions::hasValidCLISession>(decisions_),
        .leaseStore = authorityStore_.get(),
    };
}

// Ending or listing sessions touches pairings and SSH grants as well, so this family gets pointers
// to the same pairing store and SSH lock that the rest of the runtime uses. Both must be built
// before it.
SessionRequests::Dependencies BridgeHostRuntime::sessionDependencies() {
    return {
        .pairingsOfCaller =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                return decisions_.terminalPairings(request, caller);
            },
        .pairingStore = &pairingStore_,
        .sshGrants = &sshLock_,
    };
}

BridgeStatusRequests::Dependencies BridgeHostRuntime::statusDependencies(const Collaborators& collaborators) {
    return {
        .sessions = sessions_,
        .terminalPairingProvider =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                // A caller without a pairing gives an empty answer and not an empty JSON object,
                // so the two can be told apart.
                const auto pairing = decisions_.terminalPairing(request, caller);
                return pairing ? std::optional(pairing->toJson()) : std::nullopt;
            },
        .sharedDefaults = collaborators.sharedDefaults,
        .auditLogger = auditLogger_,
        .appBundlePath = layout_.prefix.string(),
        .appVersion = collaborators.appVersion,
    };
}

// decisions_ is built ahead of context_, because the context holds callers_, which is built on
// decisions_. That is why the clock, defaults and audit are passed one by one here, while the
// later families take them from the context.
BridgeRequestDecisions::Dependencies
BridgeHostRuntime::decisionDependencies(const Collaborators& collaborators) {
    return {
        .sessions = sessions_,
        .sharedDefaults = collaborators.sharedDefaults,
        .clock = platform::systemClock(),
        .pairingStore = &pairingStore_,
        .pairingCoordinator = pairingCoordinator_,
        .processStartTime = [this](std::int32_t pid) { return processes_.startTime(pid); },
        .pairingApprover = collaborators.pairingApprover,
        .callerStillPresent = [this](const CallerIdentity& caller) { return isStillRunning(caller); },
        .callerWorkingDirectory =
            [this](std::int32_t pid) { return callerIdentities_.workingDirectory(pid); },
        .appImportCallerValidator =
            [this](const CallerIdentity& caller) { return isAppImportHelper(caller); },
        .nativeHostRecognition = asking<&BridgeClientRecognition::isNativeHostRequest>(clients_),
        .approver = collaborators.approver,
        .agentJITGrantStore = &agentJITGrants_,
        .satisfiesRequirement =
            [this](std::int32_t pid, std::string_view requirement) {
                // Asks about the live process behind the pid. The same call backs the preflight
                // and the caller fingerprint, so a requirement is judged alike in all three.
                return callerIdentities_.satisfiesRequirement(pid, requirement);
            },
        .audit = auditSink(),
        .auditFailureOutput = std::cout,
    };
}

// The workspace store passed here is the one that the teardown gets, so a workspace recorded by a
// request can be found again when its time is over.
TemporarySecretRequests::Dependencies
BridgeHostRuntime::temporarySecretDependencies(const Collaborators& collaborators) {
    return {
        .workspaces = temporaryWorkspaces_,
        .prompt = collaborators.temporarySecretPrompt,
        .callerFingerprint =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                return callerFingerprintOf(request, caller);
            },
        .callerWorkingDirectory =
            [this](std::int32_t pid) { return callerIdentities_.workingDirectory(pid); },
        .homeDirectory = platform::paths::homeDirectory(),
        .grantsChanged = [this] { activityNotifier_.postAgentJITGrantDidChange(); },
    };
}

// Deleting a temporary workspace reaches into the vault and the grants together, so both are
// passed along with the executor for the main thread. The change notice is the one used by the
// other grant hooks.
TemporaryWorkspaceTeardown::Dependencies
BridgeHostRuntime::temporaryTeardownDependencies(const Collaborators& collaborators) {
    return {
        .store = temporaryWorkspaces_,
        .vault = collaborators.data.vaultRepository(),
        .grants = agentJITGrants_,
        .mainExecutor = collaborators.mainExecutor,
        .clock = platform::systemClock(),
        .liveness =
            [](const std::optional<std::string>& scope) {
                // Changes an optional string into an optional view of it without losing the empty
                // case. The view points into `scope` and is good only for the length of this call.
                return TerminalSessionScope::liveness(scope ? std::optional<std::string_view>(*scope)
                                                            : std::nullopt);
            },
        .grantsChanged = [this] { activityNotifier_.postAgentJITGrantDidChange(); },
        .audit = auditSink(),
        .onDeleted =
            [this](const TemporaryWorkspaceRecord& record, TemporaryWorkspaceTeardownReason reason) {
                // Not every ending is announced: when there is no text for this record and reason,
                // no notification is posted. The pair holds the two texts in the order in which
                // the notification takes them.
                if (const auto text = temporaryWorkspaceEndedNotificationText(record, reason)) {
                    postTemporaryWorkspaceEndedNotification(temporaryWorkspaceNotices_, text->first,
                                                            text->second, record);
                }
            },
    };
}

AgentJITPreflightRequests::Dependencies
BridgeHostRuntime::preflightDependencies(const Collaborators& collaborators) {
    return {
        .notifier = activityNotifier_,
        // The preflight runs on the main thread, where the vault answers
        // at once.
        .resolveReferences =
            [this](const AgentJITPreflightPayload& payload) { return vault_.resolveReferences(payload); },
        .descriptorApprover = collaborators.descriptorApprover,
        .satisfiesRequirement =
            [this](std::int32_t pid, std::string_view requirement) {
                return callerIdentities_.satisfiesRequirement(pid, requirement);
            },
        .callerWorkingDirectory =
            [this](std::int32_t pid) { return callerIdentities_.workingDirectory(pid); },
        .currentIdentity = [this](const CallerIdentity& caller) -> std::optional<CallerIdentity> {
            // A caller that has gone, or whose pid now belongs to another program, gives no
            // identity. One that is still there is returned as it looks now and not as it looked
            // when the request came in.
            return isStillRunning(caller) ? callerIdentities_.identity(caller.pid) : std::nullopt;
        },
        // Built with the runtime's last members, before any request
        // arrives.
        .remoteRequestBuilder =
            [this](const std::vector<RemoteJITApprovalDescriptorInput>& inputs,
                   const std::optional<AgentRuntimeContext>& context) {
                // A null builder means that remote approval was not set up at start. It is
                // reported with the same error as a missing pairing, so the preflight has one case
                // to handle and no null to follow.
                if (!remoteRequestBuilder_) {
                    throw RemoteApprovalRequestBuilderError(
                        RemoteApprovalRequestBuilderError::Case::notPaired);
                }
                return remoteRequestBuilder_->makeRequests(inputs, context);
            },
        .remoteApprovalEnabled =
            [this] {
                // The builder is tested before the setting, so a setting that is switched on
                // counts for nothing where the service could not be opened. The setting itself is
                // read at each call, and a change takes effect without a restart.
                return remoteRequestBuilder_ &&
                       BridgeSettings::isRemoteApprovalEnabled(*remoteApprovalSettings_);
            },
        .remotePhonePaired =
            [this] {
                // No identity store and no active pairing both mean that no phone is paired. Only
                // a pairing that throws on being read counts as present.
                try {
                    return remoteApproval_.identityStore &&
                           remoteApproval_.identityStore->loadActivePairing().has_value();
                } catch (const std::exception&) {
                    // A pairing that does not read is worth the line.
                    return true;
                }
            },
        .keptResolution =
            [this](const AgentJITPreflightPayload& payload) { return vault_.keptResolution(payload); },
        .callerEnvironmentVariable = [this](std::int32_t pid,
                                            std::string_view name) -> std::optional<std::string> {
            // An environment that cannot be had and a name that is not in it both give an empty
            // answer. A variable that is set to empty text is returned as that text, which is a
            // different result.
            const auto environment = processes_.environment(pid);
            if (!environment) {
                return std::nullopt;
            }
            const auto found = environment->find(name);
            return found != environment->end() ? std::optional(found->second) : std::nullopt;
        },
        .handedOutValues =
            [this](const std::vector<AgentJITGrantItemReference>& items) {
                return handedOutValues(vault_, items);
            },
    };
}

// Grant control changes SSH grants as well as ordinary ones, so it gets both stores and a separate
// change notice for each kind. The raw pointers are taken now and need sshJITStore_ and
// authorityStore_ to be built.
AgentJITGrantControlRequests::Dependencies
BridgeHostRuntime::grantControlDependencies(const Collaborators& collaborators) {
    return {
        .grantsChanged = [this] { activityNotifier_.postAgentJITGrantDidChange(); },
        .childRegistryFile = MCPProxyChildRegistry::defaultFileURL(),
        .sshJITStore = sshJITStore_.get(),
        .leaseStore = authorityStore_.get(),
        .sshGrantsChanged = sshJITGrantChangePoster(collaborators.distributedNotifications),
        .uptime = platform::systemUptime,
        .sshRuntimeProbes = sshRuntimeProbes(processes_, codeSigning_),
        .isSSHCallerAlive =
            [this](const SSHJITCallerBinding& caller) {
                // Pids are reused, so the start time must match too. A binding for pid 4100
                // started at 1000 no longer holds once pid 4100 is a process started at 2000, and
                // it does not hold when no start time can be read.
                const auto started = processes_.startTime(caller.processID);
                return started && *started == caller.processStartTimeSeconds;
            },
        .processStartTime = [this](std::int32_t pid) { return processes_.startTime(pid); },
        .sshSessionStatusFile = SSHAgentSessionStatusStore::defaultFileURL(),
        .pairingStore = &pairingStore_,
        // By its signature of this bridge's team, or in a development build
        // by the executable this install placed.
        .isApp = [this](const std::optional<CallerIdentity>& caller) { return clients_.isApp(caller); },
    };
}

// Whether approval can be asked for is settled once, while the runtime is being built: the family
// gets either a working hook or an empty one, and keeps it.
ItemMethodRequests::Dependencies BridgeHostRuntime::writeDependencies(const Collaborators& collaborators) {
    return {
        // Without an approval panel nothing can ask, and writes are
        // refused.
        .approveWrite = decisions_.canAskForApproval()
                            ? ItemMethodRequests::ApproveWrite(
                                  [this](const BridgeRequest& request, const std::string& prompt,
                                         const std::optional<std::string>& itemName,
                                         const std::optional<CallerIdentity>& caller) {
                                      auto approval =
                                          decisions_.approveWrite(request, prompt, itemName, caller);
                                      ItemMethodRequests::WriteApproval answer;
                                      answer.approved = approval.approved;
                                      answer.refusal = std::move(approval.refusal);
                                      // The token and its expiry are set together or not at all,
                                      // so an approval that comes without a session leaves both at
                                      // their defaults and still carries its verdict and refusal.
                                      if (approval.session) {
                                          answer.sessionToken = approval.session->sessionToken();
                                          answer.sessionExpiresAt = approval.session->expiresAt();
                                      }
                                      return answer;
                                  })
                            : ItemMethodRequests::ApproveWrite(),
        .saveSSHPassphrase =
            [&keychain = collaborators.data.vaultKeychainStore()](std::span<const std::uint8_t> passphrase,
                                                                  const platform::Uuid& keyID) {
                // The key store is captured by reference from the collaborators' data services,
                // which must therefore outlive writeRequests_. The passphrase is a view of the
                // caller's bytes and is handled within this call.
                keychain.saveSSHPassphrase(passphrase, keyID);
            },
        .createAccess = [this](const BridgeCall& call) { return accessRequests_.createAccess(call); },
    };
}

// Several hooks here lead to families of their own: grants come from preflightRequests_, and
// served reads are reported to agentActivity_. The latter is listed after secretReads_ in the
// constructor, which works only because the hook looks it up when called.
SecretReadRequests::Dependencies BridgeHostRuntime::secretReadDependencies() {
    return {
        .vault = vault_,
        .automationCredentialValidationProvider = makeAutomationCredentialValidationProvider(
            currentMachineID, [this] { return makeAutomationCredentialAuthority(); },
            platform::systemClock()),
        .kindDecision =
            [this](const BridgeRequest& request, std::string_view kind,
                   const std::optional<CallerIdentity>& caller) {
                return readDecision(decisions_.secretReadApprovalDecision(request, kind, caller));
            },
        .itemDecision =
            [this](const SecretReadRequests::ItemReference& item, const BridgeRequest& request,
                   const AutomationAuthorizationDecision& automation,
                   const std::optional<CallerIdentity>& caller) {
                // Type, id, folder and environments are gathered into one item, so the decision is
                // about this item and not about its whole kind as in the hook above. The
                // automation decision goes along because a credential may already have settled the
                // matter for it.
                const SecretReadItem read{AgentJITItemIdentity(item.type, item.id), item.folderPath,
                                          item.environments};
                return readDecision(decisions_.secretReadApprovalDecision(request, read, automation, caller));
            },
        .requireTerminalPairing =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                return outcomeOf(decisions_.requireTerminalPairing(request, caller));
            },
        .terminalPairing =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                // Passes on only the pairing's id; the rest of the record stays with the
                // decisions.
                const auto pairing = decisions_.terminalPairing(request, caller);
                return pairing ? std::optional(pairing->id) : std::nullopt;
            },
        .environmentScopeOfGrant =
            [this](const platform::Uuid& grantID) { return preflightRequests_.environmentScope(grantID); },
        .grantedExecRead =
            [this](const BridgeCall& call, const platform::Uuid& grantID,
                   const std::vector<std::string>& command) {
                // Ties the read to the grant and command that it was made for, so the agent's
                // activity can later be matched with the values it was given.
                agentActivity_.readServed(call, grantID, command);
            },
        .callerGrants =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                return preflightRequests_.callerBoundListGrants(request, caller);
            },
        .appBundlePath = layout_.prefix.string(),
        .currentSigningTeamIdentifier = [this] { return callerIdentities_.currentSigningTeamIdentifier(); },
    };
}

// Grants are looked up by id at the time of the question, and callers are named by the same
// fingerprint as in the temporary secrets, so activity can be matched with what the other families
// know.
AgentActivityRequests::Dependencies
BridgeHostRuntime::agentActivityDependencies(const Collaborators& collaborators) {
    return {
        .clock = platform::systemClock(),
        .grants = [this](std::span<const platform::Uuid> ids) { return agentJITGrants_.grantsNamed(ids); },
        .callerFingerprint =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                return callerFingerprintOf(request, caller);
            },
        .callerWorkingDirectory =
            [this](std::int32_t pid) { return callerIdentities_.workingDirectory(pid); },
        .processIdentity = [this](std::int32_t pid) -> std::optional<std::string> {
            const auto started = processes_.startAndParent(pid);
            if (!started) {
                return std::nullopt;
            }
            // Pid and start time together name one run of a process, since a pid alone comes back
            // into use. Pid 4100 with start time 52 reads "4100:52", and a later process with the
            // same pid gets a different text.
            return std::to_string(pid) + ":" + std::to_string(started->startTime);
        },
        .journalFolder = agent_journal::journalFolder(),
        .activityWritten = [this] { activityNotifier_.post(); },
        .leakIncidentRecorded =
            [&center = collaborators.distributedNotifications] {
                // The notification center is captured by reference and must outlive
                // agentActivity_.
                center.post(std::string(agentLeakIncidentDidRecordName));
            },
    };
}

// Both client checks go through isMCPManagerClient and differ only in the program they name, so
// the rules for signed and unsigned installs stay in one place.
MCPMethodRequests::Dependencies BridgeHostRuntime::mcpMethodDependencies(const Collaborators& collaborators) {
    return {
        .auditLogger = auditLogger_,
        .sharedDefaults = collaborators.sharedDefaults,
        .mcpHTTPAuthority = MCPHTTPAuthoritySources{.keychain = &keychain_,
                                                    .lockFolder = collaborators.authorityLockFolder,
                                                    .approver = collaborators.approver,
                                                    .repository = &collaborators.data.vaultRepository(),
                                                    .mainExecutor = &collaborators.mainExecutor},
        .mcpManagerClients = {
            .isApp =
                [this](const std::optional<CallerIdentity>& caller) {
                    return isMCPManagerClient(BridgeClientRecognition::Program::app, caller);
                },
            .isCommandLineTool =
                [this](const std::optional<CallerIdentity>& caller) {
                    return isMCPManagerClient(BridgeClientRecognition::Program::commandLineTool, caller);
                }},
    };
}

// Used by the temporary secrets and by the agent activity. Both have to get the same fingerprint
// for the same caller, so a change here changes both. The two hooks let the fingerprint draw on
// the live process as well as on the request.
std::optional<AgentJITCallerFingerprint>
BridgeHostRuntime::callerFingerprintOf(const BridgeRequest& request,
                                       const std::optional<CallerIdentity>& caller) {
    return AgentJITCallerContext::callerFingerprint(
        request, caller,
        [this](std::int32_t pid, std::string_view requirement) {
            return callerIdentities_.satisfiesRequirement(pid, requirement);
        },
        [this](std::int32_t pid) { return callerIdentities_.workingDirectory(pid); });
}

// Called from the constructor, so it has to finish without throwing: failures are logged and the
// bridge starts with the journals where they were. Outside a boundary the journals stay in place
// and nothing is logged.
void BridgeHostRuntime::moveJournalsBehindBoundary() {
    if (!agent_journal::isBehindBoundary()) {
        return;
    }
    static const platform::Log log("AgentActivity");
    try {
        const auto moved = AgentJournalMove::run(platform::paths::applicationSupportDirectory(),
                                                 agent_journal::journalFolder());
        // A run can do both, moving some journals and leaving others, so the two lists are
        // reported one by one: a move as a notice, a journal left in place as an error.
        for (const auto& path : moved.moved) {
            log.notice("Moved the agent journal " + path.string() + " behind the protection boundary");
        }
        for (const auto& path : moved.leftBehind) {
            log.error("Left the agent journal " + path.string() +
                      " where it is: it is no regular file of this user's, or too large");
        }
    } catch (const std::exception& error) {
        log.error(std::string("The agent journals could not be moved behind the protection boundary: ") +
                  error.what());
    }
}

// Runs while requestHandlers_ is being initialised, so the families it names must all be built by
// then. handler_ knows only this table: a family that is built but not added here cannot be
// reached. Five of the calls take writeRequests_ beside their own family, which makes it a shared
// part and not just the item methods' own.
BridgeRequestHandlers BridgeHostRuntime::registeredHandlers() {
    BridgeRequestHandlers handlers;
    addStatusHandlers(handlers, statusRequests_);
    addAccountExportHandler(handlers, accountExport_);
    addSessionHandlers(handlers, sessionRequests_);
    addSecretReadHandlers(handlers, secretReads_);
    addListHandlers(handlers, listRequests_);
    addItemMethodHandlers(handlers, writeRequests_);
    addPreflightHandlers(handlers, writeRequests_, preflightRequests_);
    addWorkspaceHandlers(handlers, writeRequests_, workspaceRequests_);
    addTemporarySecretHandler(handlers, writeRequests_, temporarySecrets_);
    addProxyActivityHandler(handlers, writeRequests_, proxyActivity_);
    addAgentActivityHandler(handlers, writeRequests_, agentActivity_);
    addAccessCredentialHandlers(handlers, accessRequests_);
    addGrantControlHandlers(handlers, grantControl_);
    addTerminalPairingHandlers(handlers, pairingRequests_);
    addMCPMethodHandlers(handlers, mcpMethods_);
    return handlers;
}

// Listing uses the same vault, grants and credential check as the secret reads, so that what a
// caller sees listed is judged on the same basis as what it may read.
ListRequests::Dependencies BridgeHostRuntime::listDependencies() {
    return {
        .isHumanTerminalRequest = asking<&BridgeRequestDecisions::isHumanTerminalRequest>(decisions_),
        .terminalPairingChallenge =
            [this](const BridgeRequest& request,
                   const std::optional<CallerIdentity>& caller) -> std::optional<AccessAnswer> {
            // An empty answer means that there is no challenge to send, not that the caller is
            // paired. Only callers that could pair at all are asked to, since the others could not
            // act on the request.
            if (!decisions_.isPairingEligible(request, caller)) {
                return std::nullopt;
            }
            return decisions_.requireTerminalPairing(request, caller);
        },
        .isPairingEligible = asking<&BridgeRequestDecisions::isPairingEligible>(decisions_),
        .agentJITDenialMessage = BridgeRequestDecisions::agentJITDenialMessage,
        .listScopeGrants =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                return preflightRequests_.activeListScopes(request, caller);
            },
        .callerGrants =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                // The same call answers callerGrants for the secret reads, so a grant bound to the
                // caller counts in both places or in neither.
                return preflightRequests_.callerBoundListGrants(request, caller);
            },
        .automationTokenLookup = makeAutomationCredentialValidationProvider(
            currentMachineID, [this] { return makeAutomationCredentialAuthority(); },
            platform::systemClock()),
        .vault = &vault_,
        .callerWorkspaceFolder =
            [this](const std::optional<CallerIdentity>& caller) -> std::optional<std::string> {
            // A tool that closed itself to the user's other programs after
            // connecting (mcp serve, which holds values) is known by where it
            // worked when it connected: the kernel no longer shows its folder.
            const auto directory = caller ? callerIdentities_.workingDirectory(caller->pid) : std::nullopt;
            // No caller and a caller whose folder is unknown end the same way, without a
            // workspace. A known folder may still belong to none, so this too can come back empty.
            return directory ? CallerWorkspace::vaultFolderOfDirectory(*directory) : std::nullopt;
        },
    };
}

// A new authority is made at each call, with the digest key taken from the keychain each time and
// created if there is none. The records of invalid attempts and denied uses are passed in from the
// runtime, because an object this short-lived could not gather them itself.
std::unique_ptr<AutomationCredentialAuthority> BridgeHostRuntime::makeAutomationCredentialAuthority() {
    AutomationCredentialDigestKeyStore keys(keychain_, platform::crypto::systemRandom());
    return std::make_unique<AutomationCredentialAuthority>(*authorityStore_, keys.loadOrCreateKey(),
                                                           invalidCredentialAttempts_, deniedCredentialUses_,
                                                           platform::crypto::systemRandom());
}

// The same test as in isInteractiveCaller of accessDependencies(), so the two agree on what a
// person at a terminal is. It looks at the caller alone and needs no request.
bool BridgeHostRuntime::DecidedCallers::isHumanTerminalCaller(const Caller& caller) {
    return AgentJITCallerContext::isHumanTerminalCaller(caller);
}

// Tries the identifier first and falls back on the install's files only where the bridge has no
// team. In a signed install a caller without the right identifier is refused at once. In a
// development build the app is then recognised by clients_ and the tool by the path of its
// executable.
bool BridgeHostRuntime::isMCPManagerClient(BridgeClientRecognition::Program program,
                                           const std::optional<CallerIdentity>& caller) const {
    const bool byIdentifier = program == BridgeClientRecognition::Program::app
                                  ? MCPManagerEndpointRegistry::isApp(caller)
                                  : MCPManagerEndpointRegistry::isCommandLineTool(caller);
    if (byIdentifier) {
        return true;
    }
    // Only where this bridge has no code identity of its own: behind the
    // boundary the app and the tool carry theirs, and a program of the user
    // that merely runs their files, traced or preloaded, is neither.
    if (codeSigning_.currentTeamIdentifier() || !caller) {
        // The team test guards everything below it: without it, a signed bridge would also accept
        // callers by path. A missing caller ends here as well, so the lines below may use `caller`
        // without another test.
        return false;
    }
    if (program == BridgeClientRecognition::Program::app) {
        return clients_.isApp(caller);
    }
    // The tool's MCP commands run as the program it becomes in the
    // install's helper folder, which the listener takes for the tool too.
    const auto executable = processes_.executablePath(caller->pid);
    // A process whose executable path cannot be read is refused. Otherwise the listener's own path
    // rule decides, so a program that may connect as the tool is also taken for the tool here.
    return executable && XPCListenerManager::isAllowedCommandLineToolPath(
                             *executable, layout_.commandLineTool().string(), {});
}

// A pid may have passed to another program since the request arrived, so the name and bundle
// identifier are compared with those the pid has now. If pid 4100 was "git" and is now "vim", the
// caller counts as gone, as it does when the pid has no identity any more.
bool BridgeHostRuntime::isStillRunning(const CallerIdentity& caller) const {
    const auto now = callerIdentities_.identity(caller.pid);
    return now && now->processName == caller.processName && now->bundleIdentifier == caller.bundleIdentifier;
}

// The validator for both decisions_ and workspaceRequests_, so the two cannot disagree on who the
// import helper is. callerIdentities_ is passed along because the recognition needs more about the
// process than the caller record alone.
bool BridgeHostRuntime::isAppImportHelper(const CallerIdentity& caller) const {
    return clients_.isAppImportHelper(caller, callerIdentities_);
}

} // namespace quorvel
