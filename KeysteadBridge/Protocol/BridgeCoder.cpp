#include "KeysteadBridge/Protocol/BridgeCoder.hpp"

namespace quorvel {

std::string BridgeCoder::encodeValue(const Json& value) {
    // Peers written against the original coder expect "\/"; a "/" can only
    // occur inside a string, so escaping every one is safe.
    const std::string compact = platform::json::dump(value);
    std::string out;
    out.reserve(compact.size());
    for (const char c : compact) {
        if (c == '/') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

Json BridgeCoder::decodeValue(std::string_view bytes) {
    if (bytes.size() > maximumDocumentSize) {
        throw JsonError("document", "larger than the bridge accepts");
    }
    return platform::json::parse(bytes);
}

} // namespace quorvel
