// libFuzzer entry point for the platform's parsers of outside text: strict
// JSON, ISO-8601 dates, Base64 and URLs must each accept or refuse any input
// cleanly, and what they accept must survive being written again.
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/URL/URL.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace platform = quorvel::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto value = platform::json::tryParse(text)) {
        if (!platform::json::tryParse(platform::json::dump(*value))) {
            std::abort();
        }
    }
    if (const auto date = platform::parseISO8601(text, platform::FractionalSeconds::accepted)) {
        if (!platform::parseISO8601(platform::formatISO8601(*date))) {
            std::abort();
        }
    }
    if (const auto bytes = platform::base64::decode(text)) {
        if (platform::base64::encode(*bytes) != text) {
            std::abort();
        }
    }
    (void)platform::base64::decodeURLSafe(text);
    if (const auto url = platform::URL::parse(text)) {
        (void)url->path();
        (void)url->queryItems();
    }
    return 0;
}
