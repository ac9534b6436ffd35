#pragma once

#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeRequestRoutes.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Result/DecodeResult.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One typed call per request a client sends: the request built from its
// type's body record, sent to the method that carries that type, and the
// reply read as the record its type promises. Every document on the way
// (the request, its body, the reply) lives only in wiping storage.
namespace quorvel {

// The method of the bridge's protocol a client sends requests of `type` to,
// as its contract row names it; none for the types that only name a kind of
// activity.
constexpr std::optional<BridgeXPCMethod> bridgeClientMethod(BridgeRequestType type) noexcept {
    return bridgeRequestMethod(type);
}

// Why a call brought no reply of its request's type.
struct BridgeCallError {
    enum class Kind {
        // No reply came within the time allowed: from a bridge that took
        // the connection and still works on the call (it waits for a
        // person, most likely), or from none that answered at all.
        timedOut,
        // The bridge refused the connection, or it closed before the reply.
        connectionLost,
        // The bridge refused the call before reading a request: `refusal`.
        refused,
        // The transport failed the call otherwise: `description`, when it
        // gave one.
        failed,
        // The bridge answered with no document.
        empty,
        // The document is not a reply of the request's type.
        unreadable,
    };

    Kind kind = Kind::failed;
    std::optional<BridgeErrorPayload> refusal;
    std::optional<std::string> description;
    // A timed-out call's bridge took the connection.
    bool bridgeTookConnection = false;

    friend bool operator==(const BridgeCallError&, const BridgeCallError&) = default;
};

// A reply of the bridge, read as the reply record of request type `Type`:
// its payload, or the bridge's error.
template <BridgeRequestType Type>
struct BridgeAnswer {
    using Reply = typename BridgeRequestContract<Type>::Reply;

    BridgeResponse<Reply> response;
    // The reply as it came, for callers that pass it on whole.
    platform::SecretBytes document;

    bool answers(const platform::Uuid& requestID) const noexcept { return response.id == requestID; }
};

template <BridgeRequestType Type>
using BridgeCallResult = platform::DecodeResult<BridgeAnswer<Type>, BridgeCallError>;

namespace bridge_client_call {

// Calls `method` with `data` and gives the reply document, or why none came.
platform::DecodeResult<platform::SecretBytes, BridgeCallError>
exchange(BridgeCaller& bridge, BridgeXPCMethod method, std::optional<platform::SecretBytes> data,
         std::chrono::milliseconds timeout);
// The reply document of one call's outcome, or why there is none.
platform::DecodeResult<platform::SecretBytes, BridgeCallError> document(BridgeCallOutcome outcome);

} // namespace bridge_client_call

template <BridgeRequestType Type>
requires(bridgeClientMethod(Type).has_value()) struct BridgeClientCall {
    using Contract = BridgeRequestContract<Type>;
    using Body = typename Contract::Body;
    using Reply = typename Contract::Reply;
    static constexpr BridgeRequestType type = Type;
    static constexpr BridgeXPCMethod method = *bridgeClientMethod(Type);
    static_assert(Contract::isAnswered, "a client call reads a reply");

    // `draft` (its identifier, query, options, context and session token)
    // as a request of this type carrying `body`.
    static BridgeRequest request(BridgeRequest draft, const Body& body) requires Contract::carriesBody {
        return Contract::withBody(std::move(draft), body);
    }
    static BridgeRequest request(BridgeRequest draft) requires(!Contract::carriesBody) {
        return Contract::withoutBody(std::move(draft));
    }

    // Sends `request`, made by `request` above, and reads the reply. A
    // method that carries no request (ping) is called with no data.
    static BridgeCallResult<Type> send(BridgeCaller& bridge, const BridgeRequest& request,
                                       std::chrono::milliseconds timeout) {
        std::optional<platform::SecretBytes> data;
        if (BridgeXPCProtocol::describe(method).argument == BridgeXPCArgument::request) {
            data = platform::SecretBytes(BridgeCoder::encodeData(request));
        }
        return read(bridge_client_call::exchange(bridge, method, std::move(data), timeout));
    }

    // Sends every request before waiting for any reply; the results in the
    // requests' order.
    static std::vector<BridgeCallResult<Type>> sendAll(BridgeCaller& bridge,
                                                       const std::vector<BridgeRequest>& requests,
                                                       std::chrono::milliseconds timeout) {
        std::vector<std::optional<platform::SecretBytes>> data;
        data.reserve(requests.size());
        for (const BridgeRequest& request : requests) {
            if (BridgeXPCProtocol::describe(method).argument == BridgeXPCArgument::request) {
                data.emplace_back(platform::SecretBytes(BridgeCoder::encodeData(request)));
            } else {
                data.emplace_back();
            }
        }
        std::vector<BridgeCallResult<Type>> results;
        for (BridgeCallOutcome& outcome : bridge.callAll(method, std::move(data), timeout)) {
            results.push_back(read(bridge_client_call::document(std::move(outcome))));
        }
        return results;
    }

    static BridgeCallResult<Type> call(BridgeCaller& bridge, BridgeRequest draft, const Body& body,
                                       std::chrono::milliseconds timeout) requires Contract::carriesBody {
        return send(bridge, request(std::move(draft), body), timeout);
    }
    static BridgeCallResult<Type> call(BridgeCaller& bridge, BridgeRequest draft,
                                       std::chrono::milliseconds timeout) requires(!Contract::carriesBody) {
        return send(bridge, request(std::move(draft)), timeout);
    }

private:
    static BridgeCallResult<Type>
    read(platform::DecodeResult<platform::SecretBytes, BridgeCallError> document) {
        if (!document) {
            return document.error();
        }
        auto reply = Contract::decodeReply(document.value().view());
        if (!reply) {
            return BridgeCallError{BridgeCallError::Kind::unreadable, std::nullopt, std::nullopt};
        }
        return BridgeAnswer<Type>{std::move(reply).value(), std::move(document).value()};
    }
};

} // namespace quorvel
