// libFuzzer entry point for the AI clients' MCP files: any bytes, read as
// every client's file, classify or fail cleanly, and the text edits of the
// wrap and the HTTP enrolment never break on them.
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Clients/MCPHTTPClientConfiguration.hpp"
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "KeysteadBridge/MCP/Common/MCPCodexToml.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    MCPClientConfigLocation location;
    for (const MCPClientConfigSource source : allMCPClientConfigSources) {
        location.source = source;
        location.projectKey.reset();
        (void)MCPClientConfigScanner::jsonServers(text, location);
        location.projectKey = "/nonexistent/work";
        (void)MCPClientConfigScanner::jsonServers(text, location);
    }
    (void)MCPClientConfigScanner::codexServers(text, location);
    (void)hasDuplicateCodexServerDefinitions(text);
    (void)MCPLocalMCPClientWrap::keptCodexLines(text, "docs");
    (void)MCPLocalMCPClientWrap::maskedCodexTable(text);
    (void)MCPLocalMCPClientWrap::replacingCodexTable(text, "docs", "[mcp_servers.docs]\ncommand = \"x\"");
    (void)MCPHTTPClientConfiguration::serverTableRanges(text, "docs", true);
    (void)MCPHTTPClientConfiguration::containsServerTable(text, "docs");
    try {
        (void)MCPLocalMCPClientWrap::wrappedDocument(text, MCPClientConfigSource::claude, "docs",
                                                     "/bin/quorvel", std::nullopt, "/nonexistent/work",
                                                     std::nullopt);
    } catch (const MCPLocalMCPClientWrapError&) {
    }
    return 0;
}
