#pragma once

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <string>

namespace quorvel {

// The vault entry a grant's upstream header draws on, as it stood when the
// grant was admitted: which entry and field, and a fingerprint of its
// metadata, so that any later change to the entry ends the header's use.
// The JSON keys are the field names, all required; the header is the
// credential header's own object and `id` canonical UUID text. The decoder
// throws platform::json::JsonError.
struct MCPHTTPResolvedItem {
    MCPUpstreamCredentialHeader header;
    platform::Uuid id;
    // "api-key", "password" or "note".
    std::string type;
    std::string field;
    // The entry's name (title for a note) when it was resolved.
    std::string label;
    // SHA-256 of the entry's metadata, 64 lowercase hexadecimal digits.
    std::string revision;

    friend bool operator==(const MCPHTTPResolvedItem&, const MCPHTTPResolvedItem&) = default;
};

MCPHTTPResolvedItem decodeMCPHTTPResolvedItem(const platform::json::Json& value);
platform::json::Json encodeMCPHTTPResolvedItem(const MCPHTTPResolvedItem& item);

} // namespace quorvel
