#include "Quorvel/Runtime/BridgeHostRuntime.hpp"

#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"
#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"
#include "QuorvelBridgeHost/List/CallerWorkspace.hpp"
#include "QuorvelBridgeHost/MCP/MCPProxyActivityRequest.hpp"
#include "QuorvelBridgeHost/TemporarySecrets/TemporaryWorkspaceEndNotice.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialDigestKeyStore.hpp"
#include "KeysteadBridge/MCP/MCPProxyChildRegistry.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uptime.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <iostream>
#include <unistd.h>

namespace quorvel {

namespace {

platform::ProcessWide<BridgeHostRuntime> installed("BridgeHostRuntime::shared()");

// The one-time move of legacy items runs as the runtime is built; it logs
// its own failures and is retried on a later start.
InstalledLayout reconciledLayout(const BridgeHostRuntime::Collaborators& collaborators) {
    collaborators.legacyReconciliation.reconcileIfNeeded();
    return InstalledLayout::forExecutable(collaborators.executablePath);
}

// SSH just-in-time records belong to their own store only; a failure is
// left for the next start.
std::unique_ptr<KeychainAuthorityStore> purgedMainStore(platform::Keychain& keychain,
                                                        const std::filesystem::path& lockFolder) {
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
    const auto& boundary = platform::ProtectionBoundary::current();
    return boundary ? boundary->socketFolder() : std::nullopt;
}

std::optional<std::string> currentMachineID() {
    try {
        return AutomationCredentialLookup::readMachineID(
            AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AccessCredentialRequests::RequestCheck agentCommandDenial(BridgeRequestDecisions& decisions) {
    return [&decisions](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
        return decisions.agentJITCommandDenial(request, caller);
    };
}

SecretReadRequests::Decision readDecision(const SecretReadApprovalDecision& decision) {
    switch (decision.kind) {
    case SecretReadApprovalDecision::Case::allowed:
        return SecretReadRequests::Decision::allowed(decision.source, decision.requiresApproval,
                                                     decision.agentJITGrantID);
    case SecretReadApprovalDecision::Case::denied:
        return SecretReadRequests::Decision::denied(decision.code, decision.message);
    case SecretReadApprovalDecision::Case::needsPairing:
        break;
    }
    return SecretReadRequests::Decision::needsPairing();
}

// The check of a request and its caller that `owner`'s member `check` makes,
// for the request families' hooks.
template <auto check, class Owner>
auto asking(Owner& owner) {
    return [&owner](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
        return (owner.*check)(request, caller);
    };
}

BridgeRequestOutcome outcomeOf(const AccessAnswer& answer) {
    if (answer.transportError) {
        return {std::nullopt, answer.transportError};
    }
    if (answer.document) {
        return {answer.document, std::nullopt};
    }
    std::string document = platform::json::dump(answer.response.value_or(Json()));
    BridgeRequestOutcome outcome{platform::SecretBytes(document), std::nullopt};
    platform::secureWipe(document);
    return outcome;
}

} // namespace

BridgeHostRuntime& BridgeHostRuntime::shared() {
    return installed.get();
}

platform::ProcessWideInstallation BridgeHostRuntime::install(BridgeHostRuntime& runtime) {
    return installed.install(runtime);
}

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
      agentJITGrants_(*authorityStore_),
      decisions_({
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
                  return callerIdentities_.satisfiesRequirement(pid, requirement);
              },
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
      }),
      sshJITStore_(KeychainAuthorityStore::makeSSHJIT(keychain_, collaborators.authorityLockFolder)),
      sshLock_(*sshJITStore_, sshJITGrantChangePoster(collaborators.distributedNotifications),
               platform::systemUptime),
      accessRequests_({
          .authorityProvider = [this] { return makeAutomationCredentialAuthority(); },
          .machineIDProvider = currentMachineID,
          .clock = platform::systemClock(),
          .sharedDefaults = collaborators.sharedDefaults,
          .approver = collaborators.approver,
          .isInteractiveCaller =
              [this](const std::optional<CallerIdentity>& caller) {
                  return AgentJITCallerContext::isHumanTerminalCaller(caller) || clients_.isApp(caller);
              },
          .hasValidCLISession = asking<&BridgeRequestDecisions::hasValidCLISession>(decisions_),
          .agentCommandDenial = agentCommandDenial(decisions_),
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
          .leaseStore = authorityStore_.get(),
      }),
      sessionRequests_({
          .sessions = sessions_,
          .clock = platform::systemClock(),
          .sharedDefaults = collaborators.sharedDefaults,
          .approver = collaborators.approver,
          .isHumanTerminalCaller = AgentJITCallerContext::isHumanTerminalCaller,
          .isPairedTerminalCaller = asking<&BridgeRequestDecisions::isPairedTerminalCaller>(decisions_),
          .agentCommandDenial = agentCommandDenial(decisions_),
          .pairingsOfCaller =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                  return decisions_.terminalPairings(request, caller);
              },
          .pairingStore = &pairingStore_,
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
          .sshGrants = &sshLock_,
      }),
      pairingRequests_({
          .decisions = decisions_,
          .sessions = sessions_,
          .pairingStore = pairingStore_,
          .sharedDefaults = collaborators.sharedDefaults,
          .clock = platform::systemClock(),
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
      }),
      workspaceRequests_({
          .repository = collaborators.data.vaultRepository(),
          .mainExecutor = collaborators.mainExecutor,
          .clock = platform::systemClock(),
          .approver = collaborators.approver,
          .appImportCallerValidator =
              [this](const CallerIdentity& caller) { return isAppImportHelper(caller); },
          .isAgentCaller = asking<&BridgeRequestDecisions::isAgentCaller>(decisions_),
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
      }),
      temporarySecrets_({
          .repository = collaborators.data.vaultRepository(),
          .mainExecutor = collaborators.mainExecutor,
          .clock = platform::systemClock(),
          .workspaces = temporaryWorkspaces_,
          .grants = agentJITGrants_,
          .prompt = collaborators.temporarySecretPrompt,
          .isAgentCaller = asking<&BridgeRequestDecisions::isAgentCaller>(decisions_),
          .callerFingerprint =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                  return AgentJITCallerContext::callerFingerprint(
                      request, caller,
                      [this](std::int32_t pid, std::string_view requirement) {
                          return callerIdentities_.satisfiesRequirement(pid, requirement);
                      },
                      [this](std::int32_t pid) { return callerIdentities_.workingDirectory(pid); });
              },
          .callerWorkingDirectory =
              [this](std::int32_t pid) { return callerIdentities_.workingDirectory(pid); },
          .homeDirectory = platform::paths::homeDirectory(),
          .grantsChanged = [this] { activityNotifier_.postAgentJITGrantDidChange(); },
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
      }),
      temporaryTeardown_({
          .store = temporaryWorkspaces_,
          .vault = collaborators.data.vaultRepository(),
          .grants = agentJITGrants_,
          .mainExecutor = collaborators.mainExecutor,
          .clock = platform::systemClock(),
          .liveness =
              [](const std::optional<std::string>& scope) {
                  return TerminalSessionScope::liveness(scope ? std::optional<std::string_view>(*scope)
                                                              : std::nullopt);
              },
          .grantsChanged = [this] { activityNotifier_.postAgentJITGrantDidChange(); },
          .audit = auditSink(),
          .onDeleted =
              [](const TemporaryWorkspaceRecord& record, TemporaryWorkspaceTeardownReason reason) {
                  if (const auto text = temporaryWorkspaceEndedNotificationText(record, reason)) {
                      postTemporaryWorkspaceEndedNotification(text->first, text->second, record);
                  }
              },
      }),
      preflightRequests_({
          .mainExecutor = collaborators.mainExecutor,
          .clock = platform::systemClock(),
          .sharedDefaults = collaborators.sharedDefaults,
          .grantStore = agentJITGrants_,
          .notifier = activityNotifier_,
          .sessions = sessions_,
          // The preflight runs on the main thread, where the vault answers
          // at once.
          .resolveReferences =
              [this](const AgentJITPreflightPayload& payload) { return vault_.resolveReferences(payload); },
          .approver = collaborators.approver,
          .descriptorApprover = collaborators.descriptorApprover,
          .isAgentCaller = asking<&BridgeRequestDecisions::isAgentCaller>(decisions_),
          .isPairedTerminalCaller = asking<&BridgeRequestDecisions::isPairedTerminalCaller>(decisions_),
          .isHumanTerminalCaller = AgentJITCallerContext::isHumanTerminalCaller,
          .satisfiesRequirement =
              [this](std::int32_t pid, std::string_view requirement) {
                  return callerIdentities_.satisfiesRequirement(pid, requirement);
              },
          .callerWorkingDirectory =
              [this](std::int32_t pid) { return callerIdentities_.workingDirectory(pid); },
          .currentIdentity = [this](const CallerIdentity& caller) -> std::optional<CallerIdentity> {
              return isStillRunning(caller) ? callerIdentities_.identity(caller.pid) : std::nullopt;
          },
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
      }),
      grantControl_({
          .clock = platform::systemClock(),
          .grantStore = agentJITGrants_,
          .sharedDefaults = collaborators.sharedDefaults,
          .grantsChanged = [this] { activityNotifier_.postAgentJITGrantDidChange(); },
          .audit = auditSink(),
          .childRegistryFile = MCPProxyChildRegistry::defaultFileURL(),
          .sshJITStore = sshJITStore_.get(),
          .leaseStore = authorityStore_.get(),
          .sshGrantsChanged = sshJITGrantChangePoster(collaborators.distributedNotifications),
          .uptime = platform::systemUptime,
          .sshRuntimeProbes = BridgeSettings::systemProbes(processes_, codeSigning_),
          .isSSHCallerAlive =
              [this](const SSHJITCallerBinding& caller) {
                  const auto started = processes_.startTime(caller.processID);
                  return started && *started == caller.processStartTimeSeconds;
              },
          .processStartTime = [this](std::int32_t pid) { return processes_.startTime(pid); },
          .sshSessionStatusFile = SSHAgentSessionStatusStore::defaultFileURL(),
      }),
      writeRequests_({
          .repository = collaborators.data.vaultRepository(),
          .mainExecutor = collaborators.mainExecutor,
          .clock = platform::systemClock(),
          .sharedDefaults = collaborators.sharedDefaults,
          .agentCommandDenial = agentCommandDenial(decisions_),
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
                  keychain.saveSSHPassphrase(passphrase, keyID);
              },
          .createAccess = [this](const BridgeCall& call) { return accessRequests_.createAccess(call); },
          .agentJITPreflight =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                     ItemMethodRequests::Done done) {
                  preflightRequests_.handle(request, caller, std::move(done));
              },
          .workspaceRequests =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                     ItemMethodRequests::Done done) {
                  workspaceRequests_.handle(request, caller, std::move(done));
              },
          .temporarySecrets =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                     ItemMethodRequests::Done done) {
                  auto connection = platform::XPCConnection::current();
                  temporarySecrets_.handle(request, caller, std::move(done), [connection] {
                      return connection && connection->isInvalidated();
                  });
              },
          .mcpProxyActivity =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                     ItemMethodRequests::Done done) {
                  const MCPProxyActivityRequest activity(
                      {platform::systemClock(), proxyActivityAudit_ ? proxyActivityAudit_ : auditSink()});
                  done(activity.handle(request, caller));
              },
      }),
      vault_({collaborators.data.vaultRepository(), collaborators.data.metadataStore(),
              collaborators.data.vaultMetadataStore(), collaborators.data.vaultKeychainStore(),
              collaborators.data.cliMetadataSnapshotStore(), collaborators.data.keychainStore()},
             collaborators.mainExecutor),
      secretReads_({
          .vault = vault_,
          .sessions = sessions_,
          .sharedDefaults = collaborators.sharedDefaults,
          .clock = platform::systemClock(),
          .automationCredentialValidationProvider = makeAutomationCredentialValidationProvider(
              currentMachineID, [this] { return makeAutomationCredentialAuthority(); },
              platform::systemClock()),
          .machineID = currentMachineID,
          .kindDecision =
              [this](const BridgeRequest& request, std::string_view kind,
                     const std::optional<CallerIdentity>& caller) {
                  return readDecision(decisions_.secretReadApprovalDecision(request, kind, caller));
              },
          .itemDecision =
              [this](const SecretReadRequests::ItemReference& item, const BridgeRequest& request,
                     const AutomationAuthorizationDecision& automation,
                     const std::optional<CallerIdentity>& caller) {
                  const SecretReadItem read{AgentJITItemIdentity(item.type, item.id), item.folderPath,
                                            item.environments};
                  return readDecision(
                      decisions_.secretReadApprovalDecision(request, read, automation, caller));
              },
          .requireTerminalPairing =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                  return outcomeOf(decisions_.requireTerminalPairing(request, caller));
              },
          .terminalPairing =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                  const auto pairing = decisions_.terminalPairing(request, caller);
                  return pairing ? std::optional(pairing->id) : std::nullopt;
              },
          .isHumanTerminalCaller = AgentJITCallerContext::isHumanTerminalCaller,
          .isPairedTerminalCaller = asking<&BridgeRequestDecisions::isPairedTerminalCaller>(decisions_),
          .isNativeHostRequest = asking<&BridgeClientRecognition::isNativeHostRequest>(clients_),
          .environmentScopeOfGrant =
              [this](const platform::Uuid& grantID) { return preflightRequests_.environmentScope(grantID); },
          .approver = collaborators.approver,
          .appBundlePath = layout_.prefix.string(),
          .currentSigningTeamIdentifier = [this] { return callerIdentities_.currentSigningTeamIdentifier(); },
          .audit = auditSink(),
          .auditFailureOutput = std::cout,
      }),
      listRequests_(listDependencies(collaborators)),
      handler_({
          .callerIdentityProvider = [this] { return currentCallerIdentity(callerIdentities_); },
          .sessions = sessions_,
          .terminalPairingProvider =
              [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                  const auto pairing = decisions_.terminalPairing(request, caller);
                  return pairing ? std::optional(pairing->toJson()) : std::nullopt;
              },
          .sharedDefaults = collaborators.sharedDefaults,
          .auditLogger = auditLogger_,
          .appBundlePath = layout_.prefix.string(),
          .appVersion = collaborators.appVersion,
          .accessRequests = &accessRequests_,
          .automationCredentialValidationProvider = makeAutomationCredentialValidationProvider(
              currentMachineID, [this] { return makeAutomationCredentialAuthority(); },
              platform::systemClock()),
          .sessionRequests = &sessionRequests_,
          .pairingRequests = &pairingRequests_,
          .writeRequests = &writeRequests_,
          .secretReads = &secretReads_,
          .listRequests = &listRequests_,
          .grantControl = &grantControl_,
          .mcpHTTPAuthority = MCPHTTPAuthoritySources{.keychain = &keychain_,
                                                      .lockFolder = collaborators.authorityLockFolder,
                                                      .approver = collaborators.approver,
                                                      .repository = &collaborators.data.vaultRepository(),
                                                      .mainExecutor = &collaborators.mainExecutor},
      }),
      listener_(collaborators.xpcRuntime, handler_, codeSigning_, processes_,
                {layout_.commandLineTool().string(),
                 layout_.appExecutable().string(),
                 {},
                 protectedSocketFolder(),
                 &callerIdentities_}) {}

ListRequests::Dependencies BridgeHostRuntime::listDependencies(const Collaborators& collaborators) {
    return {
        .sessions = sessions_,
        .clock = platform::systemClock(),
        .sharedDefaults = collaborators.sharedDefaults,
        .approver = collaborators.approver,
        .isAgentCaller = asking<&BridgeRequestDecisions::isAgentCaller>(decisions_),
        .isHumanTerminalRequest = asking<&BridgeRequestDecisions::isHumanTerminalRequest>(decisions_),
        .isHumanTerminalCaller = AgentJITCallerContext::isHumanTerminalCaller,
        .isPairedTerminalCaller = asking<&BridgeRequestDecisions::isPairedTerminalCaller>(decisions_),
        .isNativeHostRequest = asking<&BridgeClientRecognition::isNativeHostRequest>(clients_),
        .terminalPairingChallenge =
            [this](const BridgeRequest& request,
                   const std::optional<CallerIdentity>& caller) -> std::optional<AccessAnswer> {
            if (!decisions_.isPairingEligible(request, caller)) {
                return std::nullopt;
            }
            return decisions_.requireTerminalPairing(request, caller);
        },
        .agentJITDenialMessage = BridgeRequestDecisions::agentJITDenialMessage,
        .listScopeGrants =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                return preflightRequests_.activeListScopes(request, caller);
            },
        .callerGrants =
            [this](const BridgeRequest& request, const std::optional<CallerIdentity>& caller) {
                return preflightRequests_.callerBoundListGrants(request, caller);
            },
        .automationTokenLookup = makeAutomationCredentialValidationProvider(
            currentMachineID, [this] { return makeAutomationCredentialAuthority(); },
            platform::systemClock()),
        .machineIDProvider = currentMachineID,
        .vault = &vault_,
        .callerWorkspaceFolder =
            [this](const std::optional<CallerIdentity>& caller) -> std::optional<std::string> {
            return caller ? CallerWorkspace::vaultFolderOfProcess(processes_, caller->pid) : std::nullopt;
        },
        .audit = auditSink(),
        .auditFailureOutput = std::cout,
    };
}

std::unique_ptr<AutomationCredentialAuthority> BridgeHostRuntime::makeAutomationCredentialAuthority() {
    AutomationCredentialDigestKeyStore keys(keychain_, platform::crypto::systemRandom());
    return std::make_unique<AutomationCredentialAuthority>(*authorityStore_, keys.loadOrCreateKey(),
                                                           invalidCredentialAttempts_, deniedCredentialUses_,
                                                           platform::crypto::systemRandom());
}

bool BridgeHostRuntime::isStillRunning(const CallerIdentity& caller) const {
    const auto now = callerIdentities_.identity(caller.pid);
    return now && now->processName == caller.processName && now->bundleIdentifier == caller.bundleIdentifier;
}

bool BridgeHostRuntime::isAppImportHelper(const CallerIdentity& caller) const {
    return clients_.isAppImportHelper(caller, callerIdentities_);
}

} // namespace quorvel
