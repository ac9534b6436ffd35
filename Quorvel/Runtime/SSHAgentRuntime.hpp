#pragma once

#include "QuorvelBridgeHost/SSHAgent/SSHAgentService.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHJITGrantLifecycle.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHJITLifecycleDriver.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorvel {

class DataServices;
class SSHAgentApprovalPanel;

namespace platform {
class DistributedNotificationCenter;
class Keychain;
} // namespace platform

// The host of the SSH-agent role in a process. Building it gives the role a
// fresh runtime generation, records the marker by which other processes
// recognise this runtime, ends (and audits) the grants of earlier
// generations and makes the listener; it starts nothing. The role starts
// the listener on the socket named "Listener", then calls start.
//
// Nothing here fails: a grant store that cannot be read counts as no grants.
//
// The role's program builds it from its Role: the runtime then makes and
// owns the audit log, the authority stores, the grants' lifecycle, the
// credential throttles and the lease authority the agent works with, as the
// bridge host does its own.
class SSHAgentRuntime {
public:
    struct Role {
        // The suite the SSH agent shares with the app and the bridge; the
        // audit key, the authority stores and the vault's secrets are in the
        // keychain, the audit log and the stores' locks in the data folder.
        platform::UserDefaults& sharedDefaults;
        platform::Keychain& keychain;
        std::filesystem::path dataFolder;
        // How other processes hear of audit activity and grant changes, and
        // how this one hears of theirs.
        platform::DistributedNotificationCenter& distributedNotifications;
        // The vault the keys are read from.
        DataServices& data;
        const platform::ProcessInfo& processes;
        // Who approves a signature and types a key's passphrase.
        SSHAgentApprovalProviding& approvals;
        SSHKeyPassphraseProviding& passphrases;
        std::filesystem::path socketPath;
        // The socket path lies in the boundary's socket folder.
        bool protectedSocket = false;
        // The panel behind `approvals`, when it is one: the runtime installs
        // there the hooks by which the paired phone answers beside the
        // prompt. None: the phone is never asked.
        SSHAgentApprovalPanel* remoteApprovalPanel = nullptr;
    };

    struct Collaborators {
        // The suite the SSH agent shares with the app and the bridge.
        platform::UserDefaults& sharedDefaults;
        SSHJITGrantInvalidating& grants;
        SSHLifecycleAuditing& auditLogger;
        platform::Clock& clock;
        platform::ProcessID processID;
        BridgeSettings::StartTimeProbe startTime;
        // The listener's own; its socket path is where it binds when no
        // socket was passed.
        SSHAgentService::Collaborators listener;
        // Drives the grants after start. None: nothing to drive.
        SSHJITLifecycleDriver* lifecycle = nullptr;
    };

    static constexpr std::string_view activationSocketName = "Listener";

    // The runtime the program's main installed; std::logic_error when none
    // is. Composition roots only.
    static SSHAgentRuntime& shared();
    static platform::ProcessWideInstallation install(SSHAgentRuntime& runtime);

    explicit SSHAgentRuntime(Collaborators collaborators);
    explicit SSHAgentRuntime(const Role& role);
    ~SSHAgentRuntime();
    SSHAgentRuntime(const SSHAgentRuntime&) = delete;
    SSHAgentRuntime& operator=(const SSHAgentRuntime&) = delete;

    SSHAgentService& listener() noexcept { return listener_; }
    const platform::Uuid& runtimeGeneration() const noexcept { return runtimeGeneration_; }

    // Starts the grant lifecycle once; later calls do nothing.
    void start();
    bool isStarted() const noexcept { return started_; }

    // ~/.quorvel/agent.sock
    static std::filesystem::path defaultSocketPath();
    // Where the agent listens: behind a boundary whose install made a socket
    // folder, "Quorvel.SSHAgent.<uid>.sock" there, which no program of the
    // user can bind first or replace; else defaultSocketPath. None when that
    // path cannot be a socket's (too long).
    static std::optional<std::filesystem::path>
    socketPath(const std::optional<platform::ProtectionBoundary>& boundary, std::error_code& error);
    static constexpr std::string_view serviceName = "Quorvel.SSHAgent";

private:
    struct Owned;

    SSHAgentRuntime(std::unique_ptr<Owned> owned, const Role& role);

    std::unique_ptr<Owned> owned_;
    SSHJITLifecycleDriver* lifecycle_;
    platform::Uuid runtimeGeneration_;
    SSHAgentService listener_;
    bool started_ = false;
};

} // namespace quorvel
