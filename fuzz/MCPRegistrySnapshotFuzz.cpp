// libFuzzer entry point for the MCP registry snapshot and the tool-call
// event: any JSON decodes or fails with a JSON error, and what decodes
// encodes and reads back equal.
#include "KeysteadBridge/MCP/Management/MCPRegistrySnapshot.hpp"
#include "Platform/Files/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Record>
void roundTrip(const quorvel::platform::json::Json& value, quorvel::MCPDateCoding coding) {
    try {
        const Record record = Record::fromJson(value, coding);
        if (!(Record::fromJson(record.toJson(coding), coding) == record)) {
            std::abort();
        }
    } catch (const quorvel::platform::json::JsonError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::optional<platform::json::Json> value = platform::json::tryParse(
        std::string_view(reinterpret_cast<const char*>(data), size), 64 * size + 4096);
    if (!value) {
        return 0;
    }
    for (const MCPDateCoding coding : {MCPDateCoding::iso8601, MCPDateCoding::secondsSinceReferenceDate}) {
        roundTrip<MCPRegistrySnapshot>(*value, coding);
        roundTrip<MCPHTTPActivityEvent>(*value, coding);
    }
    return 0;
}
