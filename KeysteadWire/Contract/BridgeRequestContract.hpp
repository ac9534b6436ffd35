#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"
#include "KeysteadWire/Records/AgentActivityReport.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"
#include "KeysteadWire/Records/AutomationCredentialPayloads.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/BridgePingPayload.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"
#include "KeysteadWire/Records/ListReplyReader.hpp"
#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"
#include "KeysteadWire/Records/VaultImportPayload.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"
#include "KeysteadWire/Records/WorkspaceMetadataRequestPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"
#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include "Platform/Result/DecodeResult.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// What travels with each request type, for the client that sends a request
// and reads its reply and for the service that reads the body and answers.
namespace quorvel {

// The body of a request whose handler reads none.
struct NoBody {};

// The reply of a type that only names a kind of activity and is never sent
// as a request.
struct NotAnswered {};

// A record this build does not model yet, carried as its JSON value so that
// both ends can already pass it on.
struct RawJSONRecord {
    Json value;

    Json toJson() const { return value; }
    static RawJSONRecord fromJson(const Json& json) { return {json}; }

    friend bool operator==(const RawJSONRecord&, const RawJSONRecord&) = default;
};

// Why the body of a request could not be read.
class BridgeBodyError : public std::exception {
public:
    enum class Kind { missing, invalid };

    static BridgeBodyError missing() { return BridgeBodyError(Kind::missing, std::nullopt); }
    static BridgeBodyError invalid(JsonError cause) {
        return BridgeBodyError(Kind::invalid, std::move(cause));
    }

    Kind kind() const noexcept { return kind_; }
    // What the body's decoder refused; only for invalid.
    const std::optional<JsonError>& cause() const noexcept { return cause_; }

    std::string_view description() const noexcept {
        return kind_ == Kind::missing ? "Missing request body" : "Invalid request body";
    }
    const char* what() const noexcept override { return description().data(); }

private:
    BridgeBodyError(Kind kind, std::optional<JsonError> cause) : kind_(kind), cause_(std::move(cause)) {}

    Kind kind_;
    std::optional<JsonError> cause_;
};

// The compile-time view of one row of QUORVEL_BRIDGE_REQUEST_TYPES (or of
// the test build's own rows).
template <BridgeRequestType Type>
struct BridgeRequestDescriptor;

#define QUORVEL_BRIDGE_REQUEST_DESCRIPTOR(name, body, reply, protocol, secret, method, executor)             \
    template <>                                                                                              \
    struct BridgeRequestDescriptor<BridgeRequestType::name> {                                                \
        using Body = body;                                                                                   \
        using Reply = reply;                                                                                 \
        static constexpr std::string_view rawValue = #name;                                                  \
        static constexpr bool requiresCurrentSecurityProtocol = bridge_request_columns::protocol;            \
        static constexpr bool usesSecretMaterial = bridge_request_columns::secret;                           \
        static constexpr std::size_t maximumBodySize = quorvel::maximumBodySize(BridgeRequestType::name);    \
        static_assert(std::is_same_v<Body, NoBody> || BridgeRecord<Body>, #name ": body is not a record");   \
        static_assert(std::is_same_v<Reply, NotAnswered> || BridgeRecord<Reply>,                             \
                      #name ": reply is not a record");                                                      \
    };
QUORVEL_BRIDGE_REQUEST_CASES(QUORVEL_BRIDGE_REQUEST_DESCRIPTOR)
#undef QUORVEL_BRIDGE_REQUEST_DESCRIPTOR

// Both ends of one request type, typed by its descriptor, so that a request
// carries the body its type calls for and a reply the payload its type
// promises.
template <BridgeRequestType Type>
struct BridgeRequestContract : BridgeRequestDescriptor<Type> {
    using Body = typename BridgeRequestDescriptor<Type>::Body;
    using Reply = typename BridgeRequestDescriptor<Type>::Reply;
    static constexpr BridgeRequestType type = Type;
    static constexpr bool carriesBody = !std::is_same_v<Body, NoBody>;
    static constexpr bool isAnswered = !std::is_same_v<Reply, NotAnswered>;

    // Client: `request` as a request of this type with `body` as its body
    // document.
    static BridgeRequest withBody(BridgeRequest request, const Body& body) requires carriesBody {
        request.type = Type;
        // The body may carry secrets, such as the password of a write.
        std::vector<std::uint8_t> data = BridgeCoder::encodeData(body);
        request.body = platform::SecretBytes(data);
        platform::secureWipe(data);
        return request;
    }

    // Client: `request` as a request of this type without a body.
    static BridgeRequest withoutBody(BridgeRequest request) {
        request.type = Type;
        request.body.reset();
        return request;
    }

    // Client: the reply to a request of this type. A list reads straight
    // into its summaries when it can, the same value at a fraction of the
    // cost.
    static platform::DecodeResult<BridgeResponse<Reply>, JsonError>
    decodeReply(std::string_view bytes) requires isAnswered {
        if constexpr (std::is_same_v<Reply, BridgeListPayload>) {
            if (auto plain = readPlainListReply(bytes)) {
                return std::move(*plain);
            }
        }
        try {
            return BridgeCoder::decode<BridgeResponse<Reply>>(bytes);
        } catch (const JsonError& error) {
            return error;
        }
    }

    // Service: the body of a received request of this type. Handing in a
    // request of another type is a fault of the caller, not of the peer, and
    // throws std::logic_error.
    static platform::DecodeResult<Body, BridgeBodyError>
    decodeBody(const BridgeRequest& request) requires carriesBody {
        if (request.type != Type) {
            throw std::logic_error("a " + std::string(quorvel::rawValue(request.type)) + " request read as " +
                                   std::string(BridgeRequestDescriptor<Type>::rawValue));
        }
        if (!request.body) {
            return BridgeBodyError::missing();
        }
        if (request.body->size() > BridgeRequestDescriptor<Type>::maximumBodySize) {
            return BridgeBodyError::invalid(JsonError("document", "larger than this request accepts"));
        }
        try {
            return BridgeCoder::decode<Body>(
                request.body->view(), BridgeCoder::boundedBy(BridgeRequestDescriptor<Type>::maximumBodySize));
        } catch (const JsonError& error) {
            return BridgeBodyError::invalid(error);
        }
    }

    // Service: the reply document, successful or failed.
    static std::string encodeReply(const BridgeResponse<Reply>& reply) requires isAnswered {
        return BridgeCoder::encode(reply);
    }
};

} // namespace quorvel
