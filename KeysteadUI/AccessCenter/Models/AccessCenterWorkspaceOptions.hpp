#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityRecords.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The selection values that mean no filter.
inline constexpr std::string_view allWorkspacesSelection = "all-workspaces";

// Where an agent grant came from, as the grant list's source picker offers
// it.
enum class MCPGrantSourceFilter { all, quorvelMCP, mcpProxy, directAgents };
// "All", "Quorvel MCP", "MCP proxy", "Direct agents".
std::string_view label(MCPGrantSourceFilter filter) noexcept;

// A workspace the grant list can be narrowed to: "~", "~/…" or an absolute
// path, and the label its chip shows.
struct MCPProxyWorkspaceChip {
    std::string id;
    std::string label;
    friend bool operator==(const MCPProxyWorkspaceChip&, const MCPProxyWorkspaceChip&) = default;
};

// The shortest run of trailing components no other id ends with; "~" for
// the home folder.
std::string workspaceChipLabel(const std::string& id, const std::vector<std::string>& knownIDs);
// The known id whose folder holds `directory` (the longest; "~" never
// matches), else the directory as shown from home; "~" when there is none.
std::string workspaceRootForDirectory(const std::optional<std::string>& directory,
                                      const std::vector<std::string>& knownIDs, const std::string& home);

struct AccessCenterWorkspaceOptions {
    std::vector<std::string> knownIDs;
    std::vector<MCPProxyWorkspaceChip> chips;
    std::map<platform::Uuid, std::string> grantWorkspaceIDs;

    struct Inputs {
        // The pinned, known and MCP proxy workspace folders, in that order.
        const std::vector<std::string>& candidateRoots;
        const std::vector<MCPHTTPGrantSummary>& httpGrants;
        const std::vector<AgentJITGrant>& grants;
        std::string homeDirectory;
        std::function<bool(const std::string&)> isExistingDirectory;
        platform::Date now;
    };
    static AccessCenterWorkspaceOptions make(const Inputs& inputs);

    // The first choice once chips exist: the newest active MCP proxy
    // grant's workspace, else the only chip other than "~", else none.
    std::string initialSelection(const std::vector<AgentJITGrant>& grants, const std::string& home,
                                 platform::Date now) const;
};

} // namespace quorvel
