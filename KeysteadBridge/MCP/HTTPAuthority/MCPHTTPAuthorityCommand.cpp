/*
 * Converts the HTTP authority's commands and replies between C++ values and JSON. A command's
 * variant index selects both its key in the name table and its payload's shape, so table, variant
 * and decoding switch have to agree on one order. An incoming document passes a size limit, the
 * parser, the search for its single case name and then that case's payload decoder; a failure on
 * that path yields no command. Replies go the other way, with unset parts left out, and a failure
 * travels inside the reply until the receiver asks for it to be thrown.
 */
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"

#include "Platform/Files/Json.hpp"

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using Command = MCPHTTPAuthorityCommand;

namespace {

// In the order of Command::Value's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<Command::Value>> caseNames = {
    "prepareEnrollment", "commitEnrollment",   "enrollmentStatus",
    "discardEnrollment", "authenticate",       "authorize",
    "authorizeExisting", "validate",           "revoke",
    "revokeAssociation", "revokeBinding",      "catalogCapture",
    "snapshot",          "cancelAuthorization"};

// Key for a payload that is one unlabelled value, such as a ticket identifier or a binding.
// Encoder and decoder share it, so changing it changes the exchanged format.
constexpr std::string_view unnamedKey = "_0";

Command::Client decodeClient(const json::Json& value) {
    json::requireObject(value, "client");
    const std::int64_t pid = json::requireInt64(value, "pid");
    // The number is read as 64 bits and checked before it is narrowed, so 4294967297 is refused
    // here instead of being cut down to process 1. Zero and negative numbers are refused too.
    if (pid <= 0 || pid > INT32_MAX) {
        throw json::JsonError::ofValue("pid", "Not a process identifier.");
    }
    // The values fill Client by position and must follow its field order. A missing "startedBy"
    // becomes an empty list, while a missing "agent" or "command" stays unset.
    return {static_cast<std::int32_t>(pid), json::requireString(value, "program"),
            json::optionalStringArray(value, "startedBy").value_or(std::vector<std::string>{}),
            json::optionalString(value, "agent"), json::optionalString(value, "command")};
}

// Writes "startedBy" even when it is empty but leaves out an unset agent or command, so decoding
// gives back an equal client.
json::Json encodeClient(const Command::Client& client) {
    json::Json out = json::Json::object();
    out["pid"] = client.pid;
    out["program"] = client.program;
    out["startedBy"] = client.startedBy;
    if (client.agent) {
        out["agent"] = *client.agent;
    }
    if (client.command) {
        out["command"] = *client.command;
    }
    return out;
}

// "client" and "callID" came later: a call without them is an older
// proxy's, and reads as one whose client is not known.
Command::ToolCall decodeToolCall(const json::Json& payload) {
    // Fills the four required fields by position, in the order ToolCall declares them. The two
    // optional ones are set by name afterwards.
    Command::ToolCall call{json::readObjectMember(payload, "principal", decodeMCPHTTPPrincipal),
                           json::requireString(payload, "sessionID"),
                           json::requireString(payload, "revision"), json::requireString(payload, "tool")};
    call.client = json::readOptionalObjectMember(payload, "client", decodeClient);
    call.callID = json::optionalUuid(payload, "callID");
    return call;
}

// Adds to the payload it is given, and serves Authorize and AuthorizeExisting alike; only the
// command's key tells those two apart.
void encodeToolCall(json::Json& payload, const Command::ToolCall& call) {
    payload["principal"] = encodeMCPHTTPPrincipal(call.principal);
    payload["sessionID"] = call.sessionID;
    payload["revision"] = call.revision;
    payload["tool"] = call.tool;
    if (call.client) {
        payload["client"] = encodeClient(*call.client);
    }
    if (call.callID) {
        payload["callID"] = json::uuidValue(*call.callID);
    }
}

// The index is a position in caseNames and therefore in Command::Value. Inserting or moving an
// alternative means renumbering these cases along with the table.
Command::Value decodePayload(std::size_t index, const json::Json& payload) {
    switch (index) {
    case 0:
        return Command::PrepareEnrollment{
            json::readObjectMember(payload, unnamedKey, decodeMCPHTTPAssociationBinding)};
    case 1:
        return Command::CommitEnrollment{json::requireUuid(payload, unnamedKey)};
    case 2:
        return Command::EnrollmentStatus{json::requireUuid(payload, unnamedKey)};
    case 3:
        return Command::DiscardEnrollment{json::requireUuid(payload, unnamedKey)};
    case 4:
        return Command::Authenticate{json::requireString(payload, "serverID"),
                                     json::requireString(payload, "token")};
    case 5:
        return Command::Authorize{decodeToolCall(payload)};
    case 6:
        return Command::AuthorizeExisting{decodeToolCall(payload)};
    case 7:
        return Command::Validate{json::requireUuid(payload, "grantID"),
                                 json::readObjectMember(payload, "principal", decodeMCPHTTPPrincipal),
                                 json::requireString(payload, "sessionID"),
                                 json::requireString(payload, "revision")};
    case 8:
        // The identifier is optional, and leaving it out widens the command: an empty payload
        // object asks for every grant to be revoked.
        return Command::Revoke{json::optionalUuid(payload, "grantID")};
    case 9:
        return Command::RevokeAssociation{json::requireUuid(payload, unnamedKey)};
    case 10:
        return Command::RevokeBinding{
            json::readObjectMember(payload, unnamedKey, decodeMCPHTTPAssociationBinding)};
    case 11:
        return Command::CatalogCapture{json::readObjectMember(payload, "identity", decodeMCPServerIdentity),
                                       json::requireString(payload, "revision")};
    case 13:
        return Command::CancelAuthorization{json::requireUuid(payload, "callID")};
    default:
        // Snapshot, index 12, takes nothing from its payload. The caller passes only positions
        // within caseNames, so no other index gets here as long as each other alternative has its
        // own case above; a new one without a case would be read as Snapshot.
        return Command::Snapshot{};
    }
}

json::Json encodePayload(const Command::Value& value) {
    json::Json payload = json::Json::object();
    // The branch is picked at compile time from the alternative's type. Snapshot matches none and
    // keeps the empty object, and a new alternative without a branch would also compile and send
    // an empty payload, so add one here together with its decoder case.
    std::visit(
        [&payload](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, Command::PrepareEnrollment> ||
                          std::is_same_v<T, Command::RevokeBinding>) {
                payload[unnamedKey] = encodeMCPHTTPAssociationBinding(command.binding);
            } else if constexpr (std::is_same_v<T, Command::CommitEnrollment> ||
                                 std::is_same_v<T, Command::EnrollmentStatus> ||
                                 std::is_same_v<T, Command::DiscardEnrollment>) {
                payload[unnamedKey] = json::uuidValue(command.ticketID);
            } else if constexpr (std::is_same_v<T, Command::RevokeAssociation>) {
                payload[unnamedKey] = json::uuidValue(command.principalID);
            } else if constexpr (std::is_same_v<T, Command::Authenticate>) {
                payload["serverID"] = command.serverID;
                // Matches by base class, so both Authorize and AuthorizeExisting take this branch,
                // as would a later command derived from ToolCall.
                payload["token"] = command.token;
            } else if constexpr (std::is_base_of_v<Command::ToolCall, T>) {
                encodeToolCall(payload, command);
            } else if constexpr (std::is_same_v<T, Command::Validate>) {
                payload["grantID"] = json::uuidValue(command.grantID);
                payload["principal"] = encodeMCPHTTPPrincipal(command.principal);
                payload["sessionID"] = command.sessionID;
                payload["revision"] = command.revision;
            } else if constexpr (std::is_same_v<T, Command::Revoke>) {
                // An unset identifier must leave the key out, since that is how the decoder
                // recognises a request to revoke all grants.
                if (command.grantID) {
                    payload["grantID"] = json::uuidValue(*command.grantID);
                }
            } else if constexpr (std::is_same_v<T, Command::CatalogCapture>) {
                payload["identity"] = encodeMCPServerIdentity(command.identity);
                payload["revision"] = command.revision;
            } else if constexpr (std::is_same_v<T, Command::CancelAuthorization>) {
                payload["callID"] = json::uuidValue(command.callID);
            }
        },
        value);
    return payload;
}

// Keeps the order of the grants. An empty list becomes an empty array, which the receiver can tell
// from a list that was not sent.
json::Json encodeGrants(const std::vector<MCPHTTPGrantSummary>& grants) {
    json::Json out = json::Json::array();
    for (const MCPHTTPGrantSummary& grant : grants) {
        out.push_back(encodeMCPHTTPGrantSummary(grant));
    }
    return out;
}

} // namespace

std::string_view MCPHTTPAuthorityCommand::caseName() const noexcept {
    return caseNames[value.index()];
}

MCPHTTPAuthorityCommand decodeMCPHTTPAuthorityCommand(const json::Json& value) {
    json::requireObject(value, "MCPHTTPAuthorityCommand");
    // Keys that name no case are not counted, so a command may carry more.
    std::optional<std::size_t> found;
    std::size_t named = 0;
    // Goes through all names without stopping at the first hit, so that a second one is noticed.
    // An object with "snapshot" and "revoke" counts two and an empty object counts none; both are
    // refused. One with "snapshot" and an unknown key counts one and is accepted.
    for (std::size_t index = 0; index < caseNames.size(); ++index) {
        if (value.contains(caseNames[index])) {
            found = index;
            ++named;
        }
    }
    if (named != 1) {
        throw json::JsonError::ofValue("MCPHTTPAuthorityCommand",
                                       "Invalid number of keys found, expected one.");
    }
    const std::string_view name = caseNames[*found];
    // The payload has to be an object for each case, so even a snapshot is sent as {"snapshot":
    // {}}.
    const json::Json& payload = json::requireObjectMember(value, name);
    // Decodes under the case name, which gives errors from inside the payload their place in the
    // command.
    return {json::within(name, [&] { return decodePayload(*found, payload); })};
}

json::Json encodeMCPHTTPAuthorityCommand(const MCPHTTPAuthorityCommand& command) {
    json::Json out = json::Json::object();
    out[command.caseName()] = encodePayload(command.value);
    return out;
}

MCPHTTPAuthorityReply MCPHTTPAuthorityReply::error(const std::exception& failure) noexcept {
    MCPHTTPAuthorityReply reply;
    // Only the failure is set: the other parts stay unset and valid keeps its default of false.
    reply.failure = mcpManagementErrorOf(failure);
    return reply;
}

const MCPHTTPAuthorityReply& MCPHTTPAuthorityReply::orThrow() const {
    if (failure) {
        // Throws a copy as MCPManagementError, so callers can catch that type and read its case.
        // Without a failure the result refers to this same reply, which must outlive the use of
        // it.
        throw *failure;
    }
    return *this;
}

MCPHTTPAuthorityReply decodeMCPHTTPAuthorityReply(const json::Json& value) {
    json::requireObject(value, "MCPHTTPAuthorityReply");
    MCPHTTPAuthorityReply reply;
    reply.principal = json::readOptionalObjectMember(value, "principal", decodeMCPHTTPPrincipal);
    reply.enrollment = json::readOptionalObjectMember(value, "enrollment", decodeMCPHTTPEnrollmentTicket);
    reply.lease = json::readOptionalObjectMember(value, "lease", decodeMCPHTTPLease);
    reply.grants = json::readOptionalArrayMember(value, "grants", decodeMCPHTTPGrantSummary);
    reply.history = json::readOptionalArrayMember(value, "history", decodeMCPHTTPGrantSummary);
    // The only member a reply must have. The others may be missing, and a missing list stays unset
    // instead of becoming empty.
    reply.valid = json::requireBool(value, "valid");
    if (!json::isAbsent(value, "failure")) {
        // A code string this side does not know throws, so the whole reply is rejected and not
        // taken for one without a failure.
        reply.failure = decodeMCPManagementError(value.at("failure"), "failure");
    }
    return reply;
}

json::Json encodeMCPHTTPAuthorityReply(const MCPHTTPAuthorityReply& reply) {
    json::Json out = json::Json::object();
    if (reply.principal) {
        out["principal"] = encodeMCPHTTPPrincipal(*reply.principal);
    }
    if (reply.enrollment) {
        out["enrollment"] = encodeMCPHTTPEnrollmentTicket(*reply.enrollment);
    }
    if (reply.lease) {
        out["lease"] = encodeMCPHTTPLease(*reply.lease);
    }
    if (reply.grants) {
        out["grants"] = encodeGrants(*reply.grants);
    }
    if (reply.history) {
        out["history"] = encodeGrants(*reply.history);
    }
    // Written in every reply, false included, because the decoder requires it.
    out["valid"] = reply.valid;
    if (reply.failure) {
        out["failure"] = encodeMCPManagementError(*reply.failure);
    }
    return out;
}

std::optional<MCPHTTPAuthorityCommand> parseMCPHTTPAuthorityCommand(std::string_view document) noexcept {
    // Checked before parsing, so an oversized document costs no parsing work. 1,048,576 bytes pass
    // and 1,048,577 do not.
    if (document.size() > maximumMCPHTTPAuthorityCommandBytes) {
        return std::nullopt;
    }
    try {
        const std::optional<json::Json> value = json::tryParse(document);
        if (!value) {
            return std::nullopt;
        }
        return decodeMCPHTTPAuthorityCommand(*value);
    } catch (const std::exception&) {
        // Decoding reports bad input by throwing, and an exception leaving this noexcept function
        // would end the process. The reason is dropped: the caller cannot tell a malformed
        // document from an unknown command.
        return std::nullopt;
    }
}

// Applies no size limit of its own; the maximum above concerns incoming commands only.
std::string serializeMCPHTTPAuthorityReply(const MCPHTTPAuthorityReply& reply) {
    return json::dump(encodeMCPHTTPAuthorityReply(reply));
}

} // namespace quorvel
