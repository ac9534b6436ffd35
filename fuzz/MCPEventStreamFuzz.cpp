// libFuzzer entry point for what the MCP proxy reads from upstream servers:
// event streams, byte by byte, and replies whose secrets are concealed. The
// first line of the input is the secret. Any input yields events or fails
// with the parser's own error, and nothing of a concealed reply that a client
// reads (texts, names, numbers) shows the secret.
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/Json.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPEventStreamParser.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorvel::platform::json::Json;

// Whether `text` holds the secret once every mask in it is taken out: masks
// side by side may spell a secret that no upstream sent.
bool holds(std::string_view text, const std::string& secret) {
    const std::string_view mask = quorvel::MCPHTTPUpstreamConnection::kMask;
    char stand = '\x01';
    while (secret.find(stand) != std::string::npos) {
        ++stand;
    }
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, mask.size()) == mask) {
            plain.push_back(stand);
            at += mask.size();
        } else {
            plain.push_back(text[at++]);
        }
    }
    return plain.find(secret) != std::string::npos;
}

// Whether a value the client would read still shows the secret: in a text,
// a name, or a number's written form or value.
bool shows(const Json& value, const std::string& secret, const std::optional<double>& number) {
    if (value.is_string()) {
        return holds(std::string_view(value.get_ref<const quorvel::platform::json::JsonString&>()), secret);
    }
    if (value.is_number()) {
        return holds(quorvel::platform::json::dump(value), secret) ||
               (number && value.get<double>() == *number);
    }
    if (value.is_array()) {
        return std::any_of(value.begin(), value.end(),
                           [&](const Json& element) { return shows(element, secret, number); });
    }
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (holds(std::string_view(name.data(), name.size()), secret) || shows(member, secret, number)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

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
        // A secret the mask itself holds is left in plain sight by design.
        if (secret.empty() || MCPHTTPUpstreamConnection::kMask.find(secret) != std::string_view::npos) {
            return 0;
        }
        const Json read = platform::json::parse(
            std::string_view(reinterpret_cast<const char*>(shown.data()), shown.size()));
        std::optional<double> number;
        if (const auto spelled = platform::json::tryParse(secret); spelled && spelled->is_number()) {
            number = spelled->get<double>();
        }
        if (shows(read, secret, number)) {
            std::abort();
        }
    } catch (const MCPManagementError&) {
    } catch (const platform::json::JsonError&) {
    }
    return 0;
}
