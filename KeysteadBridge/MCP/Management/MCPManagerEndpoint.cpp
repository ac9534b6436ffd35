/*
 * Packs a socket path and a nonce into one byte string without a length field, which works because
 * the nonce has a fixed size and the path takes the rest.
 */
#include "KeysteadBridge/MCP/Management/MCPManagerEndpoint.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <string_view>

namespace quorvel {

namespace {

bool isUsablePath(std::string_view path) {
    if (path.size() < 2 || path.size() > MCPManagerEndpoint::maximumPathLength || path.front() != '/' ||
        path.back() == '/' || !platform::text::isValidUTF8(path)) {
        return false;
    }
    // The cast keeps bytes of multi-byte UTF-8 characters, negative where char is signed, from
    // counting as control characters.
    if (std::any_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return false;
    }
    // Walks the components after the leading slash. "/run/a.sock" yields "run" (1 to 4) and
    // "a.sock" (5 to 11), then start is 12 and the loop ends. "/a//b" fails on the empty component
    // at 3.
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

platform::SecretBytes MCPManagerEndpoint::newNonce() {
    platform::SecretBytes nonce(nonceSize);
    platform::crypto::systemRandom().fill(nonce.mutableSpan());
    return nonce;
}

platform::SecretBytes MCPManagerEndpoint::encoded() const {
    platform::SecretBytes data(nonce.span());
    data.append(std::string_view(socketPath));
    return data;
}

std::optional<MCPManagerEndpoint>
MCPManagerEndpoint::decode(const std::optional<platform::SecretBytes>& data) {
    // A bare nonce of 32 bytes is refused, so the path below has at least one byte.
    if (!data || data->size() <= nonceSize) {
        return std::nullopt;
    }
    std::string path(reinterpret_cast<const char*>(data->data()) + nonceSize, data->size() - nonceSize);
    if (!isUsablePath(path)) {
        return std::nullopt;
    }
    return MCPManagerEndpoint{std::move(path), platform::SecretBytes(data->span().first(nonceSize))};
}

} // namespace quorvel
