#include "Quorvel/Runtime/SSHAgentRuntime.hpp"

#include "Platform/Files/Paths.hpp"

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

} // namespace

SSHAgentRuntime& SSHAgentRuntime::shared() {
    return installed.get();
}

platform::ProcessWideInstallation SSHAgentRuntime::install(SSHAgentRuntime& runtime) {
    return installed.install(runtime);
}

SSHAgentRuntime::SSHAgentRuntime(Collaborators collaborators)
    : lifecycle_(collaborators.lifecycle), runtimeGeneration_(startGeneration(collaborators)),
      listener_(std::move(collaborators.listener)) {}

void SSHAgentRuntime::start() {
    if (lifecycle_ && !started_) {
        lifecycle_->start();
    }
    started_ = true;
}

std::filesystem::path SSHAgentRuntime::defaultSocketPath() {
    return platform::paths::dotQuorvelDirectory() / "agent.sock";
}

} // namespace quorvel
