#pragma once

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Net/HTTPClient.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// The client side of one conversation with an HTTP upstream (a proxy
// session's, or one catalog capture's): nothing cached, no cookies, no
// stored credentials, no proxy, redirects never followed, and no transfer
// longer than 120 seconds. The owner invalidates it when the conversation
// ends, which cancels whatever still runs.
class MCPHTTPUpstreamConnection {
public:
    static constexpr std::size_t kMaximumReplyBytes = 4 * 1024 * 1024;
    static constexpr std::string_view kMask = "<concealed by quorvel>";

    MCPHTTPUpstreamConnection();
    explicit MCPHTTPUpstreamConnection(platform::net::HTTPClientConfiguration configuration);

    platform::net::HTTPClientSession& session() noexcept { return *session_; }
    void invalidate() { session_->invalidate(); }

    // The one JSON-RPC reply in an upstream's answer: a plain body (at most
    // kMaximumReplyBytes), or the first event of an event stream whose
    // object has "result" or "error". Stops reading, and cancels the
    // transfer, as soon as it has that or fails. Does not look at the
    // status. Throws MCPManagementError (busy, invalidRequest, unsupported),
    // the JSON reader's error, or std::system_error for the transfer.
    static std::vector<std::uint8_t> readUpstreamReply(platform::net::HTTPClientExchange& exchange);

    // The reply with every occurrence of each non-empty secret, longest
    // first, replaced by kMask in every text and member name, re-encoded
    // as compact JSON. Throws MCPManagementError busy over
    // kMaximumReplyBytes, and the JSON reader's error for anything but an
    // object or an array.
    static std::vector<std::uint8_t> concealSecrets(const std::vector<std::uint8_t>& reply,
                                                    const std::vector<std::string>& secrets);
    static platform::json::Json concealValue(const platform::json::Json& value,
                                             const std::vector<std::string>& secrets);
    // A reply already read as `value` from `readBytes` bytes, concealed and
    // re-encoded as concealSecrets does, under the same size limit.
    static std::string concealedText(const platform::json::Json& value, std::size_t readBytes,
                                     const std::vector<std::string>& secrets);

private:
    std::unique_ptr<platform::net::HTTPClientSession> session_;
};

} // namespace quorvel
