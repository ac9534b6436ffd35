#include "Quorvel/Runtime/BridgeHostRuntime.hpp"

#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"
#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialDigestKeyStore.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialLookup.hpp"

#include "Platform/Files/Paths.hpp"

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

std::optional<std::string> currentMachineID() {
    try {
        return AutomationCredentialLookup::readMachineID(
            AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
      keychain_(collaborators.keychain), activityNotifier_(collaborators.distributedNotifications),
      auditLog_(BridgeAuditLogger::withSharedKey(
          BridgeAuditLogger::defaultFileURL(collaborators.auditLogFolder), collaborators.keychain,
          platform::crypto::systemRandom(), collaborators.sharedDefaults, activityNotifier_)),
      auditLogger_(auditLog_), authorityStore_(purgedMainStore(keychain_, collaborators.authorityLockFolder)),
      accessRequests_({
          .callerIdentityProvider = [this] { return currentCallerIdentity(callerIdentities_); },
          .authorityProvider = [this] { return makeAutomationCredentialAuthority(); },
          .machineIDProvider = currentMachineID,
          .clock = platform::systemClock(),
          .sharedDefaults = collaborators.sharedDefaults,
          .approver = collaborators.approver,
          .isInteractiveCaller =
              [this](const std::optional<CallerIdentity>& caller) {
                  return AgentJITCallerContext::isHumanTerminalCaller(caller) || clients_.isApp(caller);
              },
          .hasValidCLISession = {},
          .agentCommandDenial = {},
          .audit = [this](const BridgeAuditRecord& record,
                          bool forceToDisk) { auditLogger_.append(record, forceToDisk); },
          .auditFailureOutput = std::cout,
      }),
      sessionStatus_(activityNotifier_, platform::systemClock()),
      sessions_({sessionStatus_, collaborators.sharedDefaults, platform::systemClock(),
                 platform::crypto::systemRandom()},
                BridgeSessionStatusStore::defaultFileURL(), ::getpid()),
      sessionRequests_({
          .callerIdentityProvider = [this] { return currentCallerIdentity(callerIdentities_); },
          .sessions = sessions_,
          .clock = platform::systemClock(),
          .sharedDefaults = collaborators.sharedDefaults,
          .approver = collaborators.approver,
          .isHumanTerminalCaller = AgentJITCallerContext::isHumanTerminalCaller,
          .isPairedTerminalCaller = {},
          .agentCommandDenial = {},
          .pairingsOfCaller = {},
          .pairingStore = nullptr,
          .audit = [this](const BridgeAuditRecord& record,
                          bool forceToDisk) { auditLogger_.append(record, forceToDisk); },
          .auditFailureOutput = std::cout,
      }),
      handler_({[this] { return currentCallerIdentity(callerIdentities_); },
                sessions_,
                {},
                collaborators.sharedDefaults,
                auditLogger_,
                layout_.prefix.string(),
                collaborators.appVersion,
                &accessRequests_,
                makeAutomationCredentialValidationProvider(
                    currentMachineID, [this] { return makeAutomationCredentialAuthority(); },
                    platform::systemClock()),
                &sessionRequests_}),
      listener_(collaborators.xpcRuntime, handler_, codeSigning_, processes_,
                {layout_.commandLineTool().string(), layout_.appExecutable().string(), {}}) {}

std::unique_ptr<AutomationCredentialAuthority> BridgeHostRuntime::makeAutomationCredentialAuthority() {
    AutomationCredentialDigestKeyStore keys(keychain_, platform::crypto::systemRandom());
    return std::make_unique<AutomationCredentialAuthority>(
        *authorityStore_, keys.loadOrCreateKey(), AutomationCredentialInvalidAttemptLimiter::shared(),
        AutomationCredentialDeniedUseLimiter::shared(), platform::crypto::systemRandom());
}

} // namespace quorvel
