#include "KeysteadBridge/Activity/AgentCommandProcessMonitor.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"
#include "KeysteadBridgeIPC/Caller/TerminalSessionScope.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>

namespace quorvel {

namespace {

constexpr int ancestryDepth = 8;

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

std::string standardized(const std::string& path) {
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

} // namespace

AgentCommandProcessMonitor AgentCommandProcessMonitor::standard() {
    return {[] {
        const platform::ProcessInfo table;
        return agentProcessAncestry(table);
    }};
}

std::vector<AgentCommandEvent>
AgentCommandProcessMonitor::commandEvents(const std::vector<AgentJITGrant>& grants,
                                          platform::Date now) const {
    std::vector<const AgentJITGrant*> active;
    for (const AgentJITGrant& grant : grants) {
        if (!grant.revokedAt && grant.expiresAt > now) {
            active.push_back(&grant);
        }
    }
    if (active.empty() || !snapshotProvider) {
        return {};
    }
    std::vector<AgentCommandEvent> events;
    for (const AgentCommandProcessSnapshot& snapshot : snapshotProvider()) {
        if (std::optional<AgentCommandEvent> event = commandEvent(snapshot, active, now)) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

std::optional<AgentCommandEvent>
AgentCommandProcessMonitor::commandEvent(const AgentCommandProcessSnapshot& snapshot,
                                         const std::vector<const AgentJITGrant*>& activeGrants,
                                         platform::Date now) {
    // The agent itself is no command of its own.
    if (AgenticProcessDetector::agentPlatform(std::string_view(snapshot.processName), std::nullopt,
                                              snapshot.arguments)) {
        return std::nullopt;
    }
    if (!AgenticProcessDetector::containsAgenticProcess(snapshot.ancestry)) {
        return std::nullopt;
    }
    const AgentJITGrant* grant = matchingGrant(snapshot, activeGrants);
    if (grant == nullptr) {
        return std::nullopt;
    }
    AgentCommandEvent event;
    event.id = platform::Uuid::random();
    event.recordedAt = now;
    event.agentPlatform = boundedText(ancestryAgentPlatform(snapshot.ancestry), 512);
    event.agentJITGrantID = grant->id;
    event.captureSource = AgentCommandCaptureSource::process;
    event.contextExpiresAt = grant->expiresAt;
    event.workingDirectory = boundedText(snapshot.workingDirectory, 2048);
    event.terminalSessionScope = boundedText(snapshot.terminalSessionScope, 1024);
    if (snapshot.processStartTime) {
        event.processIdentifier =
            boundedText(std::to_string(snapshot.pid) + ":" + std::to_string(*snapshot.processStartTime), 128);
    }
    event.executable = boundedText(snapshot.processName, 1024);
    event.arguments = AgentCommandRedactor::redact(snapshot.arguments).arguments;
    std::string line;
    for (const std::string& argument : snapshot.arguments) {
        line += (line.empty() ? "" : " ") + argument;
    }
    event.command =
        AgentCommandRedactor::redactedCommand(snapshot.arguments.empty() ? snapshot.processName : line);
    return event;
}

const AgentJITGrant*
AgentCommandProcessMonitor::matchingGrant(const AgentCommandProcessSnapshot& snapshot,
                                          const std::vector<const AgentJITGrant*>& activeGrants) {
    const std::optional<std::string> scope = nonEmptyTrimmed(snapshot.terminalSessionScope);
    if (!scope) {
        return nullptr;
    }
    const std::optional<std::string> directory = nonEmptyTrimmed(snapshot.workingDirectory);
    for (const AgentJITGrant* grant : activeGrants) {
        if (nonEmptyTrimmed(grant->callerFingerprint.sessionScope) != scope) {
            continue;
        }
        const std::optional<std::string> grantDirectory =
            nonEmptyTrimmed(grant->callerFingerprint.workingDirectory);
        if (!directory || !grantDirectory ||
            WorkspaceAuthority::isAuthorizedRoot(standardized(*directory), standardized(*grantDirectory))) {
            return grant;
        }
    }
    return nullptr;
}

std::optional<std::string>
AgentCommandProcessMonitor::ancestryAgentPlatform(const std::vector<AgenticProcessReference>& ancestry) {
    for (const AgenticProcessReference& reference : ancestry) {
        if (std::optional<std::string> platform = AgenticProcessDetector::agentPlatform(
                std::string_view(reference.processName), view(reference.bundleIdentifier),
                reference.arguments)) {
            return platform;
        }
    }
    return std::nullopt;
}

std::vector<std::int32_t> listAllProcessIdentifiers() {
    std::vector<std::int32_t> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) {
        return pids;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name(entry->d_name);
        std::int32_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error == std::errc() && end == name.data() + name.size() && pid >= 2) {
            pids.push_back(pid);
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<AgentCommandProcessSnapshot> agentProcessAncestry(const platform::ProcessTable& processes) {
    std::vector<AgentCommandProcessSnapshot> snapshots;
    for (const std::int32_t pid : listAllProcessIdentifiers()) {
        std::vector<AgenticProcessReference> ancestry =
            AgenticProcessDetector::processAncestry(pid, ancestryDepth, processes);
        if (ancestry.empty()) {
            continue;
        }
        AgentCommandProcessSnapshot snapshot;
        snapshot.pid = pid;
        snapshot.processName = ancestry.front().processName;
        snapshot.arguments = ancestry.front().arguments;
        snapshot.processStartTime = processes.startTime(pid);
        snapshot.terminalSessionScope = TerminalSessionScope::nearestScope(
            pid, TerminalSessionScope::ancestryScopeLimit,
            [&](platform::ProcessID id) { return TerminalSessionScope::scopeForProcess(id, processes); },
            [&](platform::ProcessID id) { return processes.parentProcessID(id); });
        snapshot.ancestry = std::move(ancestry);
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

} // namespace quorvel
