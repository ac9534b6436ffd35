#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Where the bridge's requests record what they did: the process's audit
// log (BridgeAuditLogger::append). Throws when the record cannot be written.
using BridgeAuditSink = std::function<void(const BridgeAuditRecord& record, bool forceToDisk)>;

inline constexpr std::string_view auditFailurePrefix = "[Audit] Failed to record audit entry: ";

// Appends `record`. A failed append never fails the request that caused
// it: it is printed to `out` with auditFailurePrefix and the request goes
// on. Returns whether the record was written.
// The handler's audit seam over the process's audit log.
class BridgeAuditLoggerRecording final : public BridgeAuditRecording {
public:
    explicit BridgeAuditLoggerRecording(BridgeAuditLogger& logger) : logger_(logger) {}

    void append(const BridgeAuditRecord& record, bool forceToDisk) override {
        logger_.append(record, forceToDisk);
    }
    bool verifyChain() override { return logger_.verifyChain(); }
    AuditVerifyPayload verification() override {
        auto result = logger_.verify();
        return {result.valid,
                result.setAside ? std::optional<std::string>(result.setAside->string()) : std::nullopt};
    }

private:
    BridgeAuditLogger& logger_;
};

bool appendAuditRecord(const BridgeAuditSink& sink, const BridgeAuditRecord& record, bool forceToDisk,
                       std::ostream& out);

// The agent context a request reported, for its audit record; none when
// it reported none or one that does not read as one.
std::optional<AgentRuntimeContext> agentRuntimeContextOf(const BridgeContext& context);

// A grant's lifecycle event ("revoked", "renewed"), recorded under the
// command that made the grant, with what `context` (the request that
// changed it, or none) reported. The agent context is left to the caller.
BridgeAuditRecord agentJITGrantEventRecord(const AgentJITGrant& grant, const BridgeContext& context,
                                           std::string approvedBy, platform::Date timestamp);

} // namespace quorvel
