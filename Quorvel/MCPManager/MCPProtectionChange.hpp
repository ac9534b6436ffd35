#pragma once

#include "QuorvelBridgeHost/MCPManagement/MCPManagementOperationStore.hpp"

#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientUnwrap.hpp"
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The texts and the declaration step of protecting an AI client's stdio
// entry (its launch rewritten to go through the stdio proxy) and of taking
// that protection off again.
class MCPProtectionChange {
public:
    static constexpr std::string_view appliedMessage = "Client protection applied.";
    static constexpr std::string_view removedMessage = "Client protection removed.";

    static std::string protectPreviewText(const MCPLocalMCPClientWrap::Plan& plan);
    static std::string removeProtectionPreviewText(const MCPLocalMCPClientUnwrap::Plan& plan);
    // What taking the protection off means for the server, four lines.
    static std::vector<std::string> unprotectConsequenceLines(const MCPLocalMCPClientUnwrap::Plan& plan);

    // The protection of a filesystem server whose declaration does not yet
    // limit it to its workspace also rewrites that declaration, checked and
    // written in the same step as the client's file; any other protection
    // is returned as given. Throws MCPManagementError (stale: the
    // declaration changed since it was read) or the workspace store's and
    // the JSON reader's errors.
    static MCPPreparedManagementChange addingFilesystemRootDeclaration(MCPPreparedManagementChange change,
                                                                       const MCPServerDefinition& definition);

    // The manager's own launch, `quorvel mcp … serve …`, which is never
    // put behind the proxy.
    static bool isQuorvelManagerLaunch(const MCPUpstreamConfig& upstream);
};

} // namespace quorvel
