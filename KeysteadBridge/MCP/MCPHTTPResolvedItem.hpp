#pragma once

#include "KeysteadBridge/MCP/MCPUpstreamModel.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <string>

// One vault item bound to one upstream credential header, as a grant keeps
// it. A grant holds only while the header still resolves to the same item
// at the same revision, so every field takes part in equality.
namespace quorvel {

struct MCPHTTPResolvedItem {
    MCPUpstreamCredentialHeader header;
    platform::Uuid id;
    std::string type;
    std::string field;
    std::string label;
    std::string revision;

    friend bool operator==(const MCPHTTPResolvedItem&, const MCPHTTPResolvedItem&) = default;
};

// All six keys are required; unknown keys are ignored. Throws
// platform::json::JsonError.
MCPHTTPResolvedItem decodeMCPHTTPResolvedItem(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPResolvedItem(const MCPHTTPResolvedItem& item);

} // namespace quorvel
