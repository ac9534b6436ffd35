/*
 * Admits a management event from the app, checks its fields, and writes it first to the audit log
 * and then to the journal. The member record decides who may send and turns exceptions into a
 * refusal, while the free functions do the checking and writing and throw on failure. What gets
 * written is an event rebuilt from the checked values, not the one received. No write happens
 * until all checks have passed.
 */
#include "QuorvelBridgeHost/MCP/MCPManagementAuditRequest.hpp"

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/MCP/MCPRequestChecks.hpp"

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Log/Log.hpp"

#include <exception>

namespace quorvel {

namespace json = platform::json;
using Error = MCPManagementError;

std::optional<MCPManagementAuditRequest::Refusal>
MCPManagementAuditRequest::record(const std::optional<platform::SecretBytes>& data,
                                  const std::optional<CallerIdentity>& caller) const {
    // The caller is judged before the data is parsed, so nothing from another program is decoded.
    // Unreadable data gets the same answer as a wrong caller.
    if (!dependencies_.isApp(caller)) {
        return Refusal{BridgeErrorCode::policyDenied, restrictedMessage};
    }
    const std::optional<MCPManagementAuditEvent> event = MCPRequestChecks::managementAuditEvent(data);
    if (!event) {
        return Refusal{BridgeErrorCode::policyDenied, restrictedMessage};
    }
    // Opening the journal is inside the block, so a failure there is also answered with
    // appUnavailable. So is an event that breaks the rules: its invalidRequest reaches only the
    // log.
    try {
        MCPManagementAuditStore journal = MCPManagementAuditStore::standard();
        recordMCPManagementAudit(*event, caller, dependencies_.auditLogger, journal);
    } catch (const std::exception& error) {
        // The app does not apply a change whose intent went unrecorded, so
        // the reason only needs to reach the bridge's own log.
        static const platform::Log log("MCPManagementAuditRequest");
        log.error(std::string("Management audit failed: ") + error.what());
        return Refusal{BridgeErrorCode::appUnavailable, unavailableMessage};
    }
    return std::nullopt;
}

void recordMCPManagementAudit(const MCPManagementAuditEvent& event,
                              const std::optional<CallerIdentity>& caller, BridgeAuditLogger& auditLogger,
                              MCPManagementAuditStore& journal) {
    // The wrapper's type selects the overload below, so both entry points share one set of checks;
    // it only has to live for this call.
    BridgeAuditLoggerRecording recording(auditLogger);
    recordMCPManagementAudit(event, caller, recording, journal);
}

void recordMCPManagementAudit(const MCPManagementAuditEvent& event,
                              const std::optional<CallerIdentity>& caller, BridgeAuditRecording& auditLogger,
                              MCPManagementAuditStore& journal) {
    const json::Json& fields = event.fields();
    // A missing key and a value that is not a string both give no value, which compares unequal to
    // any text, so the checks below refuse either.
    const auto text = [&](std::string_view key) -> std::optional<std::string> {
        return fields.contains(key) && fields.at(key).is_string()
                   ? std::optional<std::string>(std::string(fields.at(key).get<json::JsonString>()))
                   : std::nullopt;
    };
    const std::optional<std::string> kind = text("kind");
    const std::optional<std::string> phase = text("phase");
    const std::optional<std::string> result = text("result");
    // The integer test comes first so that 1.0 is refused, although it equals 1 as a number.
    const bool versionOne = fields.at("schemaVersion").is_number_integer() && fields.at("schemaVersion") == 1;
    // Phase and result are valid only as pairs: "intent" with "pending" passes, "intent" with
    // "applied" does not.
    const bool phaseMatches = (phase == "intent" && result == "pending") ||
                              (phase == "outcome" && (result == "applied" || result == "notApplied"));
    // Past this point kind, phase and result are known to hold values, which the dereferences
    // further down rely on.
    if (!versionOne || !kind || !parseMCPManagementOperationKind(*kind) || text("actorClass") != "native" ||
        !phaseMatches) {
        throw Error(Error::Case::invalidRequest);
    }
    platform::Uuid id;
    platform::Uuid operationID;
    platform::Date recordedAt;
    std::optional<std::string> summary;
    std::optional<MCPManagementActivityContext> context;
    // Wrongly shaped fields surface as the same invalidRequest as the checks above, so callers
    // need not know about JsonError.
    try {
        id = json::requireUuid(fields, "id");
        operationID = json::requireUuid(fields, "operationID");
        recordedAt = json::requireReferenceDate(fields, "recordedAt");
        summary = json::requireString(fields, "summary");
        // The context may be absent, but one that is present must carry an identity.
        if (const json::Json* carried = json::optionalObjectMember(fields, "context")) {
            context = MCPManagementActivityContext{
                json::readObjectMember(*carried, "identity", decodeMCPServerIdentity),
                json::optionalString(*carried, "client"),
                json::optionalRawValue(*carried, "transport", parseMCPUpstreamTransport)};
        }
    } catch (const json::JsonError&) {
        throw Error(Error::Case::invalidRequest);
    }
    // Built from the checked values alone, so extra keys in the received event reach neither the
    // log nor the journal. The fixed 1 and "native" are the only values the checks let through.
    const MCPManagementAuditEvent rebuilt = makeMCPManagementAuditEvent(
        1, id, operationID, *kind, *phase, "native", recordedAt, *summary, *result, context);

    BridgeAuditRecord record;
    record.mcpManagementEvent = rebuilt;
    record.command = BridgeRequestType::mcpManagementActivity;
    // Events with the same operationID share this item id, so an intent and its outcome can be
    // matched in the log.
    record.itemId = "mcp-operation:" + operationID.uppercaseString();
    record.itemName = *kind;
    // Holds the phase and result, for example "outcome:applied".
    record.approvedBy = *phase + ":" + *result;
    record.timestamp = recordedAt;
    record.caller = caller;
    record.requestedCommand = "mcp-manager";
    // Measured as the log writes it: "/" as "\/", whole numbers without a
    // fraction.
    if (json::canonicalJson(record.toJson()).size() >= maximumMCPManagementAuditRecordBytes) {
        // The limit itself is already too large: 49,151 bytes pass and 49,152 are refused. Testing
        // before either write means a refused event leaves no trace in either place.
        throw Error(Error::Case::invalidRequest);
    }
    // If this throws, the journal stays untouched. If the journal write fails afterwards, the
    // audit record remains, so the log can hold an event the journal lacks.
    auditLogger.append(record, true);
    journal.append(rebuilt);
}

} // namespace quorvel
