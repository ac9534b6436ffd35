#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <string_view>

namespace quorvel {

std::string BridgeCoder::encodeValue(const Json& value) {
    // Peers written against the original coder expect "\/"; a "/" can only
    // occur inside a string, so escaping every one is safe. The compact text
    // is wiped when it goes: the document may carry secrets, and only the
    // caller's copy is left.
    // platform::json::dump's text, before it becomes a plain string.
    const platform::json::JsonString compact = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string_view rest(compact);
    std::string out;
    // Sized once, so no outgrown buffer is freed unwiped.
    out.reserve(rest.size() + static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')));
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        out.append(rest.substr(0, slash));
        out.append("\\/");
        rest.remove_prefix(slash + 1);
    }
    out.append(rest);
    return out;
}

Json BridgeCoder::decodeValue(std::string_view bytes, Bounds bounds) {
    if (bytes.size() > std::min(bounds.size, maximumDocumentSize)) {
        throw JsonError("document", "larger than the bridge accepts");
    }
    return platform::json::parse(bytes, bounds.memory);
}

void BridgeCoder::readValue(std::string_view bytes, Bounds bounds, const ValueReader& read) {
    read(decodeValue(bytes, bounds));
}

bool BridgeCoder::tryReadValue(std::string_view bytes, std::string* error, Bounds bounds,
                               const ValueReader& read) {
    try {
        readValue(bytes, bounds, read);
        return true;
    } catch (const JsonError& failure) {
        if (error != nullptr) {
            *error = failure.what();
        }
        return false;
    }
}

} // namespace quorvel
