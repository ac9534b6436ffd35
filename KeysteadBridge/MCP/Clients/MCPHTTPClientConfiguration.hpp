#pragma once

#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/JsonFwd.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// Plans pointing an AI client's user-global entry for one declared upstream
// at the loopback MCP proxy over HTTP, and taking that entry out again.
// Nothing here writes: the management plane checks and writes the result.
class MCPHTTPClientConfiguration {
public:
    static constexpr std::string_view proxyEndpointPrefix = "http://127.0.0.1:8788/mcp/";

    // Throws MCPManagementError, or passes on a file or JSON error.
    static MCPPreparedFileChange prepareEnrollment(const MCPHTTPAssociationBinding& binding,
                                                   std::string_view token, const std::filesystem::path& home,
                                                   const std::optional<std::string>& upstreamURL);
    static MCPPreparedFileChange prepareMCPClientConfigChanges(const MCPHTTPAssociationBinding& binding,
                                                               const std::filesystem::path& home);

    using Range = std::pair<std::size_t, std::size_t>;
    static bool containsServerTable(std::string_view text, std::string_view name);
    static std::optional<std::vector<Range>> tableHeaderLines(std::string_view text);
    static std::vector<Range> serverTableRanges(std::string_view text, std::string_view name,
                                                bool withSubTables);
    static std::string serverTablesText(std::string_view text, std::string_view name);
    // Throws MCPManagementError(stale) for an entry an enrolment may not take
    // over: one that reaches the upstream directly and sends no headers of
    // its own is taken over, and so is the proxy entry an earlier enrolment
    // wrote (its token is then replaced).
    static void checkExistingEntry(const platform::json::Json* existing,
                                   const std::optional<std::string>& upstreamURL, bool serverUrlAllowed,
                                   std::string_view proxyURL);
};

} // namespace quorvel
