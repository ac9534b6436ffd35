#pragma once

#include "KeysteadUI/AccessCenter/Models/SSHJITTerminalAttempt.hpp"
#include "KeysteadUI/AccessCenter/Models/SharedList.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Findings/AgentCommandFinding.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

// Everything one pass of the Access Center's loader read: who holds access
// now and what they did. A value, handed from the loader's thread to the
// main thread; its journal lists are shared with the loader's caches.
struct AccessCenterRefreshSnapshot {
    // The bridge's active grants, then its history.
    SharedList<AgentJITGrant> grants;
    // The SSH lists are empty, and the count 0, when the SSH snapshot
    // failed; `sshGrantLoadError` then says why.
    std::vector<SSHJITPendingRequest> sshPendingRequests;
    std::vector<SSHJITGrant> sshGrants;
    std::int64_t activeSSHExecutionLeaseCount = 0;
    std::int64_t activeLegacySSHSessionCount = 0;
    std::optional<std::string> sshGrantLoadError;
    std::vector<SSHJITTerminalAttempt> sshTerminalHistory;
    // Each SSH grant's audit records, earliest first.
    std::map<platform::Uuid, std::vector<BridgeAuditRecord>> sshAuditRecordsByGrantID;
    std::vector<MCPClientServerFinding> mcpAdmissionFindings;
    std::vector<BridgeActiveSession> humanSessions;
    SharedList<BridgeAuditRecord> auditRecords;
    SharedList<AgentCommandEvent> commandEvents;
    // Recorded and inferred file activity together.
    SharedList<AgentFileActivityEvent> fileActivityEvents;
    SharedList<InjectedProcessTreeRun> processTreeRuns;
    SharedList<AgentNetworkActivityRunSnapshot> networkSnapshots;
    SharedList<AgentJITGrantItemReference> knownVaultItems;
    SharedList<AgentCommandFinding> findings;
    // The findings that name an agent grant, in the order of `findings`.
    std::map<platform::Uuid, std::vector<AgentCommandFinding>> findingsByGrantID;
    SharedList<AgentLineageRecord> lineageRecords;
    // Why the last insight source that failed (journals, audit log, vault
    // items) could not be read; its list is empty.
    std::optional<std::string> insightLoadError;
    // Audit records passed over because they did not decode; the others
    // are read.
    std::size_t unreadableAuditRecords = 0;

    friend bool operator==(const AccessCenterRefreshSnapshot&, const AccessCenterRefreshSnapshot&) = default;
};

// What one refresh came to: a snapshot, or the message of why the agent
// grants could not be read.
struct AccessCenterRefreshOutcome {
    struct Failure {
        std::string message;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    std::variant<AccessCenterRefreshSnapshot, Failure> value;

    static AccessCenterRefreshOutcome success(AccessCenterRefreshSnapshot snapshot) {
        return {std::move(snapshot)};
    }
    static AccessCenterRefreshOutcome failure(std::string message) { return {Failure{std::move(message)}}; }

    const AccessCenterRefreshSnapshot* snapshot() const noexcept {
        return std::get_if<AccessCenterRefreshSnapshot>(&value);
    }
    const std::string* failureMessage() const noexcept {
        const auto* failed = std::get_if<Failure>(&value);
        return failed ? &failed->message : nullptr;
    }
};

} // namespace quorvel
