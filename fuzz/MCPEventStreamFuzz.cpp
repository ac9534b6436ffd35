// libFuzzer entry point for what the MCP proxy reads from upstream servers:
// event streams, byte by byte, and replies whose secrets are concealed. The
// first line of the input is the secret. Any input yields events or fails
// with the parser's own error, and a concealed reply never holds the secret.
#include "KeysteadBridge/MCP/MCPManagementError.hpp"
#include "Platform/Files/Json.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPEventStreamParser.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    MCPEventStreamParser parser;
    try {
        for (std::size_t i = 0; i < size; ++i) {
            (void)parser.consume(data[i]);
        }
    } catch (const MCPManagementError&) {
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        return 0;
    }
    const std::string secret(text.substr(0, end));
    const std::vector<std::uint8_t> reply(data + end + 1, data + size);
    try {
        const std::vector<std::uint8_t> shown = MCPHTTPUpstreamConnection::concealSecrets(reply, {secret});
        const std::string_view shownText(reinterpret_cast<const char*>(shown.data()), shown.size());
        // JSON escapes may spell a secret differently; only a plain-ASCII
        // secret without JSON's special characters must be gone verbatim.
        const bool plain =
            !secret.empty() && secret.find_first_of("\"\\/<>") == std::string::npos &&
            std::all_of(secret.begin(), secret.end(), [](char c) { return c > 0x20 && c < 0x7F; });
        if (plain && shownText.find(secret) != std::string_view::npos &&
            std::string_view(MCPHTTPUpstreamConnection::kMask).find(secret) == std::string_view::npos) {
            std::abort();
        }
    } catch (const MCPManagementError&) {
    } catch (const platform::json::JsonError&) {
    }
    return 0;
}
