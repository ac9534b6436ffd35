#pragma once

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The one request and the one answer of the HTTP authority, as the app and
// the bridge exchange them. A command is an object with exactly one key, the
// case name, whose value is the payload object (one unnamed value under
// "_0"). Decoders throw platform::json::JsonError.
namespace quorvel {

struct MCPHTTPAuthorityCommand {
    struct PrepareEnrollment {
        MCPHTTPAssociationBinding binding;
    };
    struct CommitEnrollment {
        platform::Uuid ticketID;
    };
    struct EnrollmentStatus {
        platform::Uuid ticketID;
    };
    struct DiscardEnrollment {
        platform::Uuid ticketID;
    };
    struct Authenticate {
        std::string serverID;
        std::string token;
    };
    // The program at the other end of the client's connection, as the
    // proxy found it from the kernel's view of the connection: what an
    // admission question names instead of the app that relays the call.
    struct Client {
        std::int32_t pid = 0;
        // Its executable and process, "/usr/bin/node (process 812)".
        std::string program;
        // The processes that started it, nearest first.
        std::vector<std::string> startedBy;
        // The coding agent among them.
        std::optional<std::string> agent;
        // Its command line, the client's bearer token masked.
        std::optional<std::string> command;

        friend bool operator==(const Client&, const Client&) = default;
    };
    struct ToolCall {
        MCPHTTPPrincipal principal;
        std::string sessionID;
        std::string revision;
        std::string tool;
        // Absent in the commands of an older proxy.
        std::optional<Client> client{};
        // Names the call for a later CancelAuthorization.
        std::optional<platform::Uuid> callID{};
    };
    // Creates the session's grant when there is none yet.
    struct Authorize : ToolCall {};
    // Only under a grant that already exists; nobody is asked.
    struct AuthorizeExisting : ToolCall {};
    struct Validate {
        platform::Uuid grantID;
        MCPHTTPPrincipal principal;
        std::string sessionID;
        std::string revision;
    };
    // Without an identifier every grant is revoked.
    struct Revoke {
        std::optional<platform::Uuid> grantID;
    };
    struct RevokeAssociation {
        platform::Uuid principalID;
    };
    struct RevokeBinding {
        MCPHTTPAssociationBinding binding;
    };
    struct CatalogCapture {
        MCPServerIdentity identity;
        std::string revision;
    };
    struct Snapshot {};
    // The client of the tool call `callID` gave up: its pending question
    // closes and its answer, however late, admits nothing.
    struct CancelAuthorization {
        platform::Uuid callID;
    };

    using Value =
        std::variant<PrepareEnrollment, CommitEnrollment, EnrollmentStatus, DiscardEnrollment, Authenticate,
                     Authorize, AuthorizeExisting, Validate, Revoke, RevokeAssociation, RevokeBinding,
                     CatalogCapture, Snapshot, CancelAuthorization>;
    Value value;

    // The case name, the command's only key.
    std::string_view caseName() const noexcept;
};

// The one answer; `failure` only in an error reply, which carries nothing
// else and has `valid` false.
struct MCPHTTPAuthorityReply {
    std::optional<MCPHTTPPrincipal> principal;
    std::optional<MCPHTTPEnrollmentTicket> enrollment;
    std::optional<MCPHTTPLease> lease;
    std::optional<std::vector<MCPHTTPGrantSummary>> grants;
    std::optional<std::vector<MCPHTTPGrantSummary>> history;
    bool valid = false;
    std::optional<MCPManagementError> failure;

    // A management error as it is, any other failure as `unavailable`.
    static MCPHTTPAuthorityReply error(const std::exception& failure) noexcept;
    // The answer to use: throws the reply's failure when it has one.
    const MCPHTTPAuthorityReply& orThrow() const;
};

// The bridge refuses longer command documents; exactly this many is taken.
inline constexpr std::size_t maximumMCPHTTPAuthorityCommandBytes = 1'048'576;

MCPHTTPAuthorityCommand decodeMCPHTTPAuthorityCommand(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPAuthorityCommand(const MCPHTTPAuthorityCommand& command);
MCPHTTPAuthorityReply decodeMCPHTTPAuthorityReply(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPAuthorityReply(const MCPHTTPAuthorityReply& reply);

// Whole documents: a command of more than the maximum, or one that does not
// parse or decode, yields no command.
std::optional<MCPHTTPAuthorityCommand> parseMCPHTTPAuthorityCommand(std::string_view document) noexcept;
std::string serializeMCPHTTPAuthorityReply(const MCPHTTPAuthorityReply& reply);

} // namespace quorvel
