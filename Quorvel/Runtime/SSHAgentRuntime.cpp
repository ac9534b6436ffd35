#include "Quorvel/Runtime/SSHAgentRuntime.hpp"

#include "Quorvel/Approval/SSHRemoteApprovalClient.hpp"

#include "QuorvelBridgeHost/Automation/AutomationCredentialValidationProvider.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHLifecycleAuditLog.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialDigestKeyStore.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"
#include "KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalEnablement.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteApprovalMacServices.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uptime.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <chrono>
#include <exception>
#include <set>

namespace quorvel {

namespace {

platform::ProcessWide<SSHAgentRuntime> installed("SSHAgentRuntime::shared()");

// A fresh generation, marked for other processes; the grants earlier
// generations left are ended under it and audited.
platform::Uuid startGeneration(const SSHAgentRuntime::Collaborators& collaborators) {
    const auto generation = platform::Uuid::random();
    BridgeSettings::sshRuntimeMarker(generation, collaborators.processID, std::nullopt,
                                     collaborators.sharedDefaults, collaborators.startTime);
    std::vector<SSHJITGrantEnd> ended;
    try {
        ended = collaborators.grants.invalidateStaleGrantsAtStartup(collaborators.clock.now(), generation);
    } catch (const std::exception&) {
        // An unreadable store ends nothing.
    }
    for (auto& end : ended) {
        end.reason = SSHJITAuditReasonCode::runtimeInvalidated;
    }
    if (!ended.empty()) {
        collaborators.auditLogger.recordSSHLifecycleAudit(ended, generation);
    }
    return generation;
}

// The keys whose approval policy allows session grants.
std::set<platform::Uuid> sessionBasedKeys(DataServices& data) {
    std::set<platform::Uuid> keys;
    for (const auto& key : data.vaultMetadataStore().loadSSHKeys()) {
        if (key.approvalPolicy == SSHKeyApprovalPolicy::sessionBased) {
            keys.insert(key.id());
        }
    }
    return keys;
}

// The bridge's main authority store holds the automation credentials and
// leases the agent reads. SSH grants live in their own store only; a purge
// that fails is left for the next start.
std::unique_ptr<KeychainAuthorityStore> mainAuthorityStore(platform::Keychain& keychain,
                                                           const std::filesystem::path& dataFolder) {
    auto store = KeychainAuthorityStore::makeDefault(keychain, dataFolder);
    try {
        purgeSSHJITRecordsFromAuthorityStore(*store);
    } catch (...) {
    }
    return store;
}

// The signing path uses the grants of this runtime's generation, which the
// lifecycle's authority holds once the start-up invalidation has made it.
SSHAgentService::Collaborators withLifecycleGrants(SSHAgentService::Collaborators listener,
                                                   SSHJITLifecycleDriver* lifecycle) {
    if (!listener.sshJITGrantAuthority && lifecycle) {
        listener.sshJITGrantAuthority = lifecycle->authority();
    }
    return listener;
}

} // namespace

// What the runtime makes for its role, in the order each needs the ones
// before it.
struct SSHAgentRuntime::Owned {
    explicit Owned(const Role& role)
        : remoteApproval(RemoteApprovalMacServices::open(role.keychain, role.sharedDefaults,
                                                         role.distributedNotifications)),
          activityNotifier(role.distributedNotifications),
          auditLog(BridgeAuditLogger::withSharedKey(BridgeAuditLogger::defaultFileURL(role.dataFolder),
                                                    role.keychain, platform::crypto::systemRandom(),
                                                    role.sharedDefaults, activityNotifier)),
          lifecycleAudit(auditLog, platform::systemClock(), platform::crypto::systemRandom()),
          authorityStore(mainAuthorityStore(role.keychain, role.dataFolder)),
          sshJITStore(KeychainAuthorityStore::makeSSHJIT(role.keychain, role.dataFolder)),
          grants({
              .store = *sshJITStore,
              .clock = platform::systemClock(),
              .uptime = platform::systemUptime,
              .postChange = sshJITGrantChangePoster(role.distributedNotifications),
              .sharedDefaults = role.sharedDefaults,
              .processStartTime = [&processes =
                                       role.processes](std::int32_t pid) { return processes.startTime(pid); },
              .sessionKeys = [&data = role.data]() -> std::optional<std::set<platform::Uuid>> {
                  return sessionBasedKeys(data);
              },
              .pairingGeneration = [this]() -> std::optional<platform::Uuid> {
                  return activePairingGeneration();
              },
              .lifecycleAudit = lifecycleAudit,
              .policyAudit = [this](const BridgeAuditRecord& record,
                                    bool forceToDisk) { auditLog.append(record, forceToDisk); },
          }),
          // Leases are issued by the bridge; the agent looks them up and
          // counts their uses in the same store.
          leases(*authorityStore,
                 [&processes = role.processes](std::int32_t pid) { return processes.startTime(pid); }) {
        if (remoteApproval.service) {
            remoteRequests = std::make_unique<SSHRemoteApprovalRequestBuilder>(
                SSHRemoteApprovalRequestBuilder::Collaborators{.identityStore =
                                                                   remoteApproval.identityStore});
            remoteClient = std::make_unique<SSHRemoteApprovalClient>(
                SSHRemoteApprovalClient::Collaborators{.service = *remoteApproval.service,
                                                       .builder = *remoteRequests,
                                                       .identityStore = remoteApproval.identityStore,
                                                       .sharedDefaults = role.sharedDefaults});
            // The agent runs from the background helper, never as the app,
            // so it neither moves legacy items nor records that no pairing
            // exists; the answer changes nothing here.
            (void)reconcileRemoteApprovalLegacyUpgrade(
                false, role.sharedDefaults, RemoteApprovalPairingKeychain::of(*remoteApproval.identityStore),
                role.distributedNotifications);
        }
    }

    // Collaborators of the runtime, its listener among them.
    Collaborators collaborators(const Role& role) {
        return {
            role.sharedDefaults,
            grants,
            lifecycleAudit,
            platform::systemClock(),
            platform::ProcessInfo::currentProcessID(),
            [&processes = role.processes](platform::ProcessID pid) { return processes.startTime(pid); },
            {.socketPath = role.socketPath,
             .metadata = role.data.vaultMetadataStore(),
             .secrets = role.data.vaultKeychainStore(),
             .mutationGuard = role.data.legacyReconciliation(),
             .processes = role.processes,
             .homeDirectory = platform::paths::homeDirectory(),
             .approvalProvider = role.approvals,
             .passphraseProvider = role.passphrases,
             // Automation credentials are the bridge's, in the same store;
             // the agent keeps throttles of its own, as the bridge does.
             .automationCredentialValidationProvider = makeAutomationCredentialValidationProvider(
                 [] {
                     return AutomationCredentialLookup::readMachineID(
                         AutomationCredentialLookup::machineIdentityFile(platform::paths::homeDirectory()));
                 },
                 [this, &keychain = role.keychain] {
                     AutomationCredentialDigestKeyStore keys(keychain, platform::crypto::systemRandom());
                     return std::make_unique<AutomationCredentialAuthority>(
                         *authorityStore, keys.loadOrCreateKey(), invalidCredentialAttempts,
                         deniedCredentialUses, platform::crypto::systemRandom());
                 },
                 platform::systemClock()),
             .executionLeaseLookupProvider =
                 [this](const platform::Uuid& id, const std::optional<std::string>& scope,
                        const std::vector<std::int32_t>& ancestry,
                        platform::Date now) { return leases.lookUp(id, scope, ancestry, now); },
             .executionLeaseConsumptionProvider =
                 [this](const platform::Uuid& id, platform::Date now) { return leases.consume(id, now); },
             .auditLogger = [this](const BridgeAuditRecord& record) { auditLog.append(record, false); },
             // A session the paired phone approved holds only while that
             // pairing does; without its generation no such grant is valid.
             .remotePairingGenerationProvider = [this] { return activePairingGeneration(); },
             .settings = &role.sharedDefaults,
             .protectedSocket = role.protectedSocket},
            &grants,
        };
    }

    // The active pairing's generation; none when there is none or it cannot
    // be read.
    std::optional<platform::Uuid> activePairingGeneration() const {
        if (!remoteApproval.identityStore) {
            return std::nullopt;
        }
        try {
            const auto pairing = remoteApproval.identityStore->loadActivePairing();
            return pairing ? std::optional<platform::Uuid>(pairing->generationID) : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    }

    // The agent's own service for the paired phone.
    RemoteApprovalMacServices remoteApproval;
    const AccessCenterActivityNotifier activityNotifier;
    BridgeAuditLogger auditLog;
    SSHLifecycleAuditLog lifecycleAudit;
    std::unique_ptr<KeychainAuthorityStore> authorityStore;
    std::unique_ptr<KeychainAuthorityStore> sshJITStore;
    SSHJITLifecycleDriver grants;
    // 8 tokens that name a credential without matching it, and 3 commands a
    // credential does not allow, per minute.
    AutomationCredentialInvalidAttemptLimiter invalidCredentialAttempts{8, std::chrono::seconds(60)};
    AutomationCredentialDeniedUseLimiter deniedCredentialUses{3, std::chrono::seconds(60)};
    SSHAutomationExecutionLeaseAuthority leases;
    // The phone's side of the panel's race; after the listener has gone
    // (the runtime's members go first), and before the service it uses.
    std::unique_ptr<SSHRemoteApprovalRequestBuilder> remoteRequests;
    std::unique_ptr<SSHRemoteApprovalClient> remoteClient;
};

SSHAgentRuntime& SSHAgentRuntime::shared() {
    return installed.get();
}

platform::ProcessWideInstallation SSHAgentRuntime::install(SSHAgentRuntime& runtime) {
    return installed.install(runtime);
}

SSHAgentRuntime::SSHAgentRuntime(Collaborators collaborators)
    : lifecycle_(collaborators.lifecycle), runtimeGeneration_(startGeneration(collaborators)),
      listener_(withLifecycleGrants(std::move(collaborators.listener), lifecycle_)) {}

SSHAgentRuntime::SSHAgentRuntime(const Role& role) : SSHAgentRuntime(std::make_unique<Owned>(role), role) {}

SSHAgentRuntime::SSHAgentRuntime(std::unique_ptr<Owned> owned, const Role& role)
    : SSHAgentRuntime(owned->collaborators(role)) {
    owned_ = std::move(owned);
    owned_->grants.observe(role.distributedNotifications);
    if (role.remoteApprovalPanel && owned_->remoteClient) {
        owned_->remoteClient->install(*role.remoteApprovalPanel);
    }
}

SSHAgentRuntime::~SSHAgentRuntime() = default;

void SSHAgentRuntime::start() {
    if (lifecycle_ && !started_) {
        lifecycle_->start();
    }
    started_ = true;
}

std::filesystem::path SSHAgentRuntime::defaultSocketPath() {
    return platform::paths::dotQuorvelDirectory() / "agent.sock";
}

std::optional<std::filesystem::path>
SSHAgentRuntime::socketPath(const std::optional<platform::ProtectionBoundary>& boundary,
                            std::error_code& error) {
    if (boundary && boundary->socketFolder()) {
        return platform::XPCServiceSocket::protectedPath(serviceName, *boundary->socketFolder(), error);
    }
    return defaultSocketPath();
}

} // namespace quorvel
