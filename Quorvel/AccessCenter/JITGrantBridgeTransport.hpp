#pragma once

#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"

#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Result/LocalizedError.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

// The bridge refused a call before reading it (its transport-level error);
// the text is the bridge's.
class JITGrantBridgeRefusal : public platform::LocalizedError {
public:
    explicit JITGrantBridgeRefusal(std::string description)
        : platform::LocalizedError(0, std::move(description)) {}
};

// One grant-control request to the app's bridge and its reply: a new
// connection per call, made where this install's bridge serves and, behind
// the protection boundary, only to a server running with the boundary's
// group (so a program of the user standing in for the bridge gets nothing
// and answers nothing); waits at most `timeout`.
class JITGrantBridgeTransport {
public:
    using Connector = std::function<std::shared_ptr<platform::XPCConnection>()>;
    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    // Connects as the app's other bridge clients do.
    explicit JITGrantBridgeTransport(platform::XPCRuntime& runtime,
                                     std::chrono::milliseconds timeout = defaultTimeout);
    JITGrantBridgeTransport(platform::XPCRuntime& runtime, Connector connector,
                            std::chrono::milliseconds timeout = defaultTimeout);

    // The reply's bytes; throws AgentJITGrantBridgeClientError, or
    // JITGrantBridgeRefusal when the bridge turned the call away.
    platform::SecretBytes exchange(BridgeRequestType type, const std::optional<platform::json::Json>& payload,
                                   const std::optional<std::string>& requestedCommand) const;

    template <class Reply, class Payload>
    Reply send(BridgeRequestType type, const Payload& payload,
               const std::optional<std::string>& requestedCommand = std::nullopt) const {
        return decoded<Reply>(exchange(type, payload.toJson(), requestedCommand));
    }
    template <class Reply>
    Reply send(BridgeRequestType type) const {
        return decoded<Reply>(exchange(type, std::nullopt, std::nullopt));
    }

    // A reply that `plain` reads straight from its text, leaving to the
    // generic decoder only what it gives none for.
    template <class Reply>
    using PlainReader = std::optional<BridgeResponse<Reply>> (*)(std::string_view);
    template <class Reply>
    Reply sendReadingPlainly(BridgeRequestType type, PlainReader<Reply> plain) const {
        return decoded<Reply>(exchange(type, std::nullopt, std::nullopt), plain);
    }

    std::chrono::milliseconds timeout() const noexcept { return timeout_; }

private:
    // The reply read straight as its payload's type: ten thousand grants
    // are not built as a document and copied out of it first.
    template <class Reply>
    static Reply decoded(const platform::SecretBytes& data, PlainReader<Reply> plain = nullptr) {
        using Case = AgentJITGrantBridgeClientError::Case;
        std::optional<BridgeResponse<Reply>> read;
        if (plain != nullptr) {
            read = plain(data.view());
        }
        if (!read) {
            try {
                read = BridgeCoder::decode<BridgeResponse<Reply>>(data.view());
            } catch (const std::exception&) {
                throw AgentJITGrantBridgeClientError(Case::invalidResponse);
            }
        }
        auto& response = *read;
        if (response.error) {
            throw AgentJITGrantBridgeClientError::bridge(response.error->message);
        }
        if (!response.payload) {
            throw AgentJITGrantBridgeClientError(Case::invalidResponse);
        }
        return std::move(*response.payload);
    }

    platform::XPCRuntime& runtime_;
    Connector connector_;
    std::chrono::milliseconds timeout_;
};

} // namespace quorvel
