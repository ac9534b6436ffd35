/*
 * Wraps the audit sink and the request's context so that neither a failed append nor an unreadable
 * agent context reaches the caller as an exception of those steps, and builds the record for a
 * change to a grant.
 */
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"

#include <exception>
#include <ostream>

namespace quorvel {

bool appendAuditRecord(const BridgeAuditSink& sink, const BridgeAuditRecord& record, bool forceToDisk,
                       std::ostream& out) {
    try {
        sink(record, forceToDisk);
        return true;
    } catch (...) {
        // The catch takes exceptions of every type, and the text has to be made here because
        // current_exception only refers to the failure while it is being handled.
        out << auditFailurePrefix << describeAuditFailure(std::current_exception()) << std::endl;
        return false;
    }
}

std::optional<AgentRuntimeContext> agentRuntimeContextOf(const BridgeContext& context) {
    if (!context.agentRuntimeContext) {
        return std::nullopt;
    }
    try {
        return AgentRuntimeContext::fromJson(*context.agentRuntimeContext);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

BridgeAuditRecord agentJITGrantEventRecord(const AgentJITGrant& grant, const BridgeContext& context,
                                           std::string approvedBy, platform::Date timestamp) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::agentJITPreflight;
    record.itemId = grant.id.uppercaseString();
    record.itemName = grant.folderScope.displayPath();
    record.approvedBy = std::move(approvedBy);
    record.timestamp = timestamp;
    record.requestedCommand = context.requestedCommand;
    record.fullCommand = context.fullCommand;
    record.agentJITGrantID = grant.id;
    record.workspaceContext = context.workspaceContext;
    record.environmentScope = grant.environmentScope;
    // Folder, environment scope and working directory come from the grant as it was issued; the
    // command texts and workspace come from the request in `context`.
    record.callerWorkingDirectory = grant.callerFingerprint.workingDirectory;
    return record;
}

} // namespace quorvel
