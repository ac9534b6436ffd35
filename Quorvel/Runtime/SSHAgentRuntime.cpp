#include "Quorvel/Runtime/SSHAgentRuntime.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <exception>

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

SSHAgentRuntime& SSHAgentRuntime::shared() {
    return installed.get();
}

platform::ProcessWideInstallation SSHAgentRuntime::install(SSHAgentRuntime& runtime) {
    return installed.install(runtime);
}

SSHAgentRuntime::SSHAgentRuntime(Collaborators collaborators)
    : lifecycle_(collaborators.lifecycle), runtimeGeneration_(startGeneration(collaborators)),
      listener_(withLifecycleGrants(std::move(collaborators.listener), lifecycle_)) {}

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
