// libFuzzer entry point for the `.env` parser: any bytes parse, and every
// assignment lies inside its line with the value where it says.
#include "KeysteadCore/EnvFile/EnvFileParser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto found = EnvFileParser::assignments(text);
    if (found.size() != EnvFileParser::parse(text).size()) {
        std::abort();
    }
    for (const auto& each : found) {
        if (each.name.empty() || each.lineBegin > each.valueBegin || each.valueBegin > each.valueEnd ||
            each.valueEnd > each.lineEnd || each.lineEnd > text.size()) {
            std::abort();
        }
        const auto written = text.substr(each.valueBegin, each.valueEnd - each.valueBegin);
        if (written.find(std::string_view(each.value)) == std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
