#pragma once

#include "KeysteadUI/Kit/Models/CardList.hpp"

#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientUnwrap.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementOperation.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPLocalMCPWorkspaceDeclaration.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The MCP client entries of the Access Center and the two sheets their
// actions open: declaring an entry's server in workspaces (and routing the
// entry through the stdio proxy) and removing that protection again. A
// sheet only chooses: the change is prepared and applied by MCP Manager as
// the portal's are, after its confirmation window.
namespace quorvel {

struct PendingMCPWorkspaceDeclare {
    // Which writes the confirmation asks for.
    enum class Mode { declareAndWrite, writeOnly, declareOnly };

    MCPClientServerFinding finding;
    std::vector<MCPLocalMCPWorkspaceDeclaration::CandidateWorkspace> candidates;
    Mode mode = Mode::declareAndWrite;
    // Tells one pending request from the next, so each opens its sheet.
    std::uint64_t serial = 0;
    friend bool operator==(const PendingMCPWorkspaceDeclare&, const PendingMCPWorkspaceDeclare&) = default;
};

struct PendingMCPUnprotect {
    MCPLocalMCPClientUnwrap::Plan plan;
    // What removing the protection does, as MCP Manager words it.
    std::string preview;
    std::uint64_t serial = 0;
    friend bool operator==(const PendingMCPUnprotect&, const PendingMCPUnprotect&) = default;
};

// The actions of an entry's card.
inline constexpr std::string_view mcpEntryCardPrefix = "mcp-entry:";
inline constexpr std::string_view mcpEntryProtectAction = "protect";
inline constexpr std::string_view mcpEntryDeclareAction = "declare";
inline constexpr std::string_view mcpEntryUnprotectAction = "unprotect";
inline constexpr std::string_view mcpEntryCopySetupAction = "copy-setup";

// One entry as its card: the client and server, where it starts from, and
// what can be done with it. `hasManualSetup`: the entry has a recipe to
// change it by hand, which its card offers to copy.
CardDescription mcpClientEntryCard(const MCPClientServerFinding& finding, bool hasManualSetup = false);

// The sheets' titles and confirm buttons.
std::string mcpDeclareSheetTitle(const PendingMCPWorkspaceDeclare& pending);
std::string mcpDeclareConfirmTitle(PendingMCPWorkspaceDeclare::Mode mode);

// The workspace an entry belongs to, its label with "~" taken from `home`;
// none for an entry of no workspace.
std::optional<std::string> mcpEntryWorkspacePath(const MCPClientServerFinding& finding,
                                                 const std::string& home);

// The management changes the declare sheet asks for, in order: a
// declaration in each chosen workspace (from the entry itself while its
// launch is unchanged and the workspace is its own, else the launch typed
// in), then the protection of the entry in its workspace. The arguments are
// one a line. Empty when nothing was chosen that could be declared.
std::vector<MCPManagementOperationRequest>
mcpDeclareRequests(const PendingMCPWorkspaceDeclare& pending, const std::set<std::string>& workspaces,
                   const std::string& command, const std::string& arguments, const std::string& home);
// The one change the remove-protection sheet asks for.
MCPManagementOperationRequest mcpUnprotectRequest(const PendingMCPUnprotect& pending);

} // namespace quorvel
