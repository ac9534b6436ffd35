#pragma once

#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// How much of a server's tool catalog is known, and its wording. The
// client and server evaluations themselves are MCPClientReadiness::evaluate
// and MCPServerReadiness::checklist.
class MCPServerReadinessProjection {
public:
    static MCPCatalogQuality catalogQuality(const std::vector<MCPUpstreamToolDescriptor>& catalog,
                                            const MCPUpstreamToolPolicy& policy);
    static std::string catalogDetail(const MCPServerSnapshot& server, MCPCatalogQuality quality,
                                     bool hasTools);
    // The lower-case client labels of activity records that count as calls
    // from `source`.
    static const std::vector<std::string_view>& activityClientLabels(MCPClientConfigSource source);
};

} // namespace quorvel
