#pragma once

#include "QuorvelNativeHostCore/CredentialResolver.hpp"
#include "QuorvelNativeHostCore/NativeHostMessages.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Turns one request's payload into its reply's payload, and never fails:
// whatever arrives, a JSON reply goes back.
class NativeHostHandler {
public:
    // Brings the app up or to the front; nothing is waited for.
    using AppOpener = std::function<void()>;

    static constexpr std::string_view unknownTypePrefix = "Unknown message type: ";
    // Of an unknown type, at most this many bytes are sent back.
    static constexpr std::size_t shownTypeLength = 64;
    // The reply when every other writing failed.
    static constexpr std::string_view lastResortReply = R"({"ok":false,"error":"decodeFailure"})";

    // Without a resolver, one over the tool of this install; without an
    // opener, the app of this install started detached.
    explicit NativeHostHandler(std::optional<CredentialResolver> resolver = std::nullopt,
                               AppOpener openApp = {});

    std::string handleRequestData(std::string_view payload) const;
    // The reply to a request the reader dropped for its size.
    std::string oversizedRequestReply(std::size_t length) const;

    NativeHostResponse handle(const NativeHostRequest& request) const;

    // The reply as compact JSON; a reply that cannot be written, or is more
    // than the browser takes, becomes "decodeFailure".
    static std::string encode(const NativeHostResponse& response);

    // The default opener: the install's app, detached.
    static void openQuorvelApp();

private:
    // An unknown type as its failure's detail tells it.
    static std::string shownType(std::string_view type);

    CredentialResolver resolver_;
    AppOpener openApp_;
};

} // namespace quorvel
