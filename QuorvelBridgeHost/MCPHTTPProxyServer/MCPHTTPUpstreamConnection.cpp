#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPEventStreamParser.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace quorvel {

using platform::json::Json;

namespace {

// Ends an exchange that stops being read early.
struct CancelOnExit {
    platform::net::HTTPClientExchange& exchange;
    bool armed = true;
    ~CancelOnExit() {
        if (armed) {
            exchange.cancel();
        }
    }
};

// The secrets to conceal, the longest first, and the values of those that
// spell a number.
struct Concealed {
    std::vector<std::string> ordered;
    std::vector<double> numbers;
};

Concealed orderedSecrets(const std::vector<std::string>& secrets) {
    Concealed concealed;
    for (const std::string& secret : secrets) {
        if (!secret.empty()) {
            concealed.ordered.push_back(secret);
            if (const std::optional<Json> spelled = platform::json::tryParse(secret);
                spelled && spelled->is_number()) {
                concealed.numbers.push_back(spelled->get<double>());
            }
        }
    }
    std::stable_sort(concealed.ordered.begin(), concealed.ordered.end(),
                     [](const std::string& a, const std::string& b) {
                         return platform::text::graphemeCount(a) > platform::text::graphemeCount(b);
                     });
    return concealed;
}

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// A secret that is not whole UTF-8 can be found inside a character of a
// reply's text; taking out its bytes alone would leave the rest of that
// character, which the writer then spells as a replacement character, whose
// bytes may be the secret's again. The whole characters it touches go.
template <class Text>
Text concealText(const Text& text, const std::vector<std::string>& ordered) {
    Text result = text;
    for (const std::string& secret : ordered) {
        std::size_t at = result.find(secret.data(), 0, secret.size());
        if (at == Text::npos) {
            continue;
        }
        Text replaced;
        std::size_t from = 0;
        while (at != Text::npos) {
            std::size_t start = at;
            while (start > from && isContinuationByte(result[start])) {
                --start;
            }
            std::size_t end = at + secret.size();
            while (end < result.size() && isContinuationByte(result[end])) {
                ++end;
            }
            replaced.append(result, from, start - from);
            replaced.append(MCPHTTPUpstreamConnection::kMask.data(), MCPHTTPUpstreamConnection::kMask.size());
            from = end;
            at = result.find(secret.data(), from, secret.size());
        }
        replaced.append(result, from, Text::npos);
        result = std::move(replaced);
    }
    return result;
}

// A secret of digits comes back as a number as readily as as a text: a
// number whose written form holds a secret, or whose value a secret spells
// (however the upstream wrote it), becomes the concealed text of that form.
Json concealedNumber(const Json& value, const Concealed& secrets) {
    const std::string written = platform::json::dump(value);
    std::string shown = concealText(written, secrets.ordered);
    if (shown != written) {
        return Json(shown);
    }
    const double number = value.get<double>();
    if (std::find(secrets.numbers.begin(), secrets.numbers.end(), number) != secrets.numbers.end()) {
        return Json(std::string(MCPHTTPUpstreamConnection::kMask));
    }
    return value;
}

Json concealOrdered(const Json& value, const Concealed& secrets) {
    if (value.is_number()) {
        return concealedNumber(value, secrets);
    }
    if (value.is_string()) {
        return Json(concealText(value.get_ref<const platform::json::JsonString&>(), secrets.ordered));
    }
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& element : value) {
            array.push_back(concealOrdered(element, secrets));
        }
        return array;
    }
    if (value.is_object()) {
        Json object = Json::object();
        for (const auto& [name, member] : value.items()) {
            object[concealText(platform::json::JsonString(name), secrets.ordered)] =
                concealOrdered(member, secrets);
        }
        return object;
    }
    return value;
}

} // namespace

namespace {

// A conversation's requests are sent and read by the thread that asks for
// them: each one waits for its reply anyway, and a thread of the
// session's own cost every exchange two hand-offs and every session a new
// thread.
platform::net::HTTPClientConfiguration onCallers() {
    platform::net::HTTPClientConfiguration configuration;
    configuration.runsOnCallers = true;
    return configuration;
}

} // namespace

MCPHTTPUpstreamConnection::MCPHTTPUpstreamConnection() : MCPHTTPUpstreamConnection(onCallers()) {}

MCPHTTPUpstreamConnection::MCPHTTPUpstreamConnection(platform::net::HTTPClientConfiguration configuration)
    : session_(std::make_unique<platform::net::HTTPClientSession>(configuration)) {}

std::vector<std::uint8_t>
MCPHTTPUpstreamConnection::readUpstreamReply(platform::net::HTTPClientExchange& exchange) {
    CancelOnExit guard{exchange};
    const auto contentType = platform::net::headerValue(exchange.head().headers, "Content-Type");
    const bool eventStream = contentType && contentType->starts_with("text/event-stream");
    std::vector<std::uint8_t> collected;
    MCPEventStreamParser parser;
    std::vector<std::uint8_t> chunk;
    for (;;) {
        if (const std::error_code error = exchange.read(chunk)) {
            throw std::system_error(error, "the upstream reply could not be read");
        }
        if (chunk.empty()) {
            break;
        }
        for (const std::uint8_t byte : chunk) {
            if (!eventStream) {
                if (collected.size() >= kMaximumReplyBytes) {
                    throw MCPManagementError(MCPManagementError::Case::busy);
                }
                collected.push_back(byte);
                continue;
            }
            auto event = parser.consume(byte);
            if (!event || event->empty()) {
                continue;
            }
            const Json message = platform::json::parse(platform::text::bytesAsText(*event));
            if (!message.is_object()) {
                continue;
            }
            if (message.contains("result") || message.contains("error")) {
                return std::move(*event);
            }
            if (message.contains("id")) {
                throw MCPManagementError(MCPManagementError::Case::unsupported);
            }
        }
    }
    guard.armed = false;
    return eventStream ? std::vector<std::uint8_t>{} : collected;
}

std::vector<std::uint8_t> MCPHTTPUpstreamConnection::concealSecrets(const std::vector<std::uint8_t>& reply,
                                                                    const std::vector<std::string>& secrets) {
    if (reply.size() > kMaximumReplyBytes) {
        throw MCPManagementError(MCPManagementError::Case::busy);
    }
    const Json value = platform::json::parse(platform::text::bytesAsText(reply));
    if (!value.is_object() && !value.is_array()) {
        throw platform::json::JsonError::ofValue("reply", "expected an object or an array");
    }
    const std::string text = concealedText(value, reply.size(), secrets);
    return {text.begin(), text.end()};
}

std::string MCPHTTPUpstreamConnection::concealedText(const Json& value, std::size_t readBytes,
                                                     const std::vector<std::string>& secrets) {
    if (readBytes > kMaximumReplyBytes) {
        throw MCPManagementError(MCPManagementError::Case::busy);
    }
    return platform::json::dump(concealOrdered(value, orderedSecrets(secrets)));
}

Json MCPHTTPUpstreamConnection::concealValue(const Json& value, const std::vector<std::string>& secrets) {
    return concealOrdered(value, orderedSecrets(secrets));
}

} // namespace quorvel
