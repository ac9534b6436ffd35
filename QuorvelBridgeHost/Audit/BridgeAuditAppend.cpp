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

} // namespace quorvel
