#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"

#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace quorvel {

using MCPHTTPAuthoritySender = std::function<MCPHTTPAuthorityReply(const MCPHTTPAuthorityCommand&)>;

// Enrolling an AI client with the loopback MCP HTTP endpoint: its own file
// gets an entry pointing at the protected endpoint with a new scoped token,
// and the HTTP authority records the client. Planned against the file as it
// is now; the file is written only after two checks that nothing changed
// and a ticket from the authority, and restored only where the authority
// reports the enrolment not valid.
class MCPHTTPEnrollmentChange {
public:
    static constexpr std::string_view previewToken = "preview";
    static constexpr std::string_view enrolledMessage =
        "Client enrolled. Reconnect the client to request admission.";
    static constexpr std::string_view enrolledAfterRetryMessage = "Client enrolled.";

    // Throws MCPManagementError (notFound for an undeclared server) or the
    // planner's errors.
    static MCPPreparedManagementChange prepare(const MCPHTTPAssociationBinding& binding,
                                               const std::filesystem::path& home,
                                               MCPHTTPAuthoritySender sender);
};

} // namespace quorvel
