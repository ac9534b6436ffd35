#include "KeysteadBridge/Protocol/BridgeCoder.hpp"

#include <algorithm>

namespace quorvel {

std::string BridgeCoder::encodeValue(const Json& value) {
    // Peers written against the original coder expect "\/"; a "/" can only
    // occur inside a string, so escaping every one is safe.
    std::string compact = platform::json::dump(value);
    std::string out;
    // Sized once, so no outgrown buffer is freed unwiped.
    out.reserve(compact.size() + static_cast<std::size_t>(std::count(compact.begin(), compact.end(), '/')));
    for (const char c : compact) {
        if (c == '/') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    // The document may carry secrets; only the caller's copy is left.
    platform::secureWipe(compact);
    return out;
}

Json BridgeCoder::decodeValue(std::string_view bytes) {
    if (bytes.size() > maximumDocumentSize) {
        throw JsonError("document", "larger than the bridge accepts");
    }
    return platform::json::parse(bytes);
}

} // namespace quorvel
