// libFuzzer entry point for the documents of MCP management that arrive
// from another process: HTTP authority commands and replies, manager
// control requests, journal lines, activity pages and the vault items a
// grant's headers were resolved to. Any input decodes or
// fails with the decoder's own error, and what decodes encodes and reads
// back the same.
#include "KeysteadBridge/MCP/Activity/MCPActivityRecords.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPAuthorityCommand.hpp"
#include "KeysteadBridge/MCP/HTTPAuthority/MCPHTTPResolvedItem.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagementAuditStore.hpp"
#include "KeysteadBridge/MCP/Management/MCPManagerControlPayloads.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    namespace json = platform::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<MCPHTTPAuthorityCommand> command = parseMCPHTTPAuthorityCommand(text)) {
        const json::Json encoded = encodeMCPHTTPAuthorityCommand(*command);
        if (encodeMCPHTTPAuthorityCommand(decodeMCPHTTPAuthorityCommand(encoded)) != encoded) {
            std::abort();
        }
    }
    try {
        (void)parseMCPManagerControlRequest(text);
    } catch (const MCPManagementError&) {
    }
    try {
        const MCPManagementAuditEvent event = MCPManagementAuditStore::decodeLine(text);
        if (!(MCPManagementAuditStore::decodeLine(MCPManagementAuditStore::encodeLine(event)) == event)) {
            std::abort();
        }
    } catch (const json::JsonError&) {
    }
    const std::optional<json::Json> value = json::tryParse(text, 64 * size + 4096);
    if (!value) {
        return 0;
    }
    try {
        const MCPHTTPAuthorityReply reply = decodeMCPHTTPAuthorityReply(*value);
        const json::Json encoded = encodeMCPHTTPAuthorityReply(reply);
        if (encodeMCPHTTPAuthorityReply(decodeMCPHTTPAuthorityReply(encoded)) != encoded) {
            std::abort();
        }
    } catch (const json::JsonError&) {
    }
    try {
        const MCPHTTPResolvedItem item = decodeMCPHTTPResolvedItem(*value);
        if (!(decodeMCPHTTPResolvedItem(encodeMCPHTTPResolvedItem(item)) == item)) {
            std::abort();
        }
    } catch (const json::JsonError&) {
    }
    try {
        constexpr auto dates = json::DateCoding::secondsSinceReferenceDate;
        const MCPActivityPage page = decodeMCPActivityPage(*value, dates);
        if (!(decodeMCPActivityPage(encodeMCPActivityPage(page, dates), dates) == page)) {
            std::abort();
        }
    } catch (const json::JsonError&) {
    }
    return 0;
}
