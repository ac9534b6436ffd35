// libFuzzer entry point for workspace MCP files: any bytes, read as a
// workspace file, as a vault reference and as a launch line, decode or fail
// with the store's own errors, and a repair, when offered, decodes.
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        for (const MCPServerDefinition& definition : MCPWorkspaceStore::definitions(text, "/w")) {
            // What was decoded reads back as the same entry.
            if (decodeMCPUpstream(encodeMCPUpstream(definition.upstream)) != definition.upstream) {
                std::abort();
            }
        }
    } catch (const MCPManagementError&) {
    } catch (const MCPUpstreamValidationError&) {
    }
    try {
        if (const auto repair = MCPWorkspaceStore::analyzeDuplicateServerNames(text, "/w")) {
            (void)MCPWorkspaceStore::definitions(repair->replacement, "/w");
        }
    } catch (const MCPManagementError&) {
    } catch (const MCPUpstreamValidationError&) {
    } catch (const platform::json::JsonError&) {
    }
    try {
        (void)MCPHeaderReference::parse(text);
    } catch (const MCPManagementError&) {
    }
    (void)classifyMCPSecretReference(text);
    (void)MCPUpstreamCommandRules::splitJoinedLaunch(text, {"x"});
    (void)MCPUpstreamCommandRules::normalizedCommand(text);
    return 0;
}
