/*
 * Converts a request and its options to and from JSON, and decodes the bytes a client sent.
 * decodeReceived tries readPlainRequest first and turns to the general, bounded BridgeCoder decode
 * when that yields nothing. fromJson fills a request member by member and throws a JsonError for a
 * type the contract does not list.
 */
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "KeysteadWire/Envelope/PlainRequestReader.hpp"

namespace quorvel {

namespace json = platform::json;

Json BridgeOptions::toJson() const {
    Json out = Json::object();
    json::putOptional(out, "field", field);
    out["copy"] = copy;
    return out;
}

BridgeOptions BridgeOptions::fromJson(const Json& value) {
    json::requireObject(value, "options");
    return {json::optionalString(value, "field"), json::requireBool(value, "copy")};
}

Json BridgeRequest::toJson() const {
    Json out = Json::object();
    out["id"] = json::uuidValue(id);
    out["type"] = rawValue(type);
    out["query"] = query;
    out["options"] = options.toJson();
    out["context"] = context.toJson();
    // The key depends on whether a body is present, not on its length: an empty body is still
    // written, so it stays distinct from none.
    if (body) {
        out["body"] = json::base64Value(body->span());
    }
    if (sessionToken) {
        out["sessionToken"] = sessionToken->view();
    }
    return out;
}

BridgeRequest BridgeRequest::fromJson(const Json& value) {
    json::requireObject(value, "request");
    BridgeRequest request;
    request.id = json::requireUuid(value, "id");
    const auto type = bridgeRequestTypeFromRawValue(json::requireString(value, "type"));
    if (!type) {
        throw JsonError("type", "unknown request type");
    }
    request.type = *type;
    // Many requests are about no item: their senders may leave it out.
    request.query = json::optionalString(value, "query").value_or("");
    request.options = json::readObjectMember(value, "options", BridgeOptions::fromJson);
    request.context = json::readObjectMember(value, "context", BridgeContext::fromJson);
    request.body = json::optionalSecretBase64(value, "body");
    request.sessionToken = json::optionalSecretString(value, "sessionToken");
    return request;
}

std::optional<BridgeRequest> BridgeRequest::decodeReceived(std::span<const std::uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (auto plain = readPlainRequest(text)) {
        return plain;
    }
    // The limit comes to 44,804,780 bytes: (33,554,432 + 2) / 3 is 11,184,811 groups, times 4 is
    // 44,739,244 Base64 characters, plus 65,536 for the envelope.
    return BridgeCoder::tryDecode<BridgeRequest>(data, nullptr,
                                                 BridgeCoder::boundedBy(bridgeRequestDocumentLimit));
}

} // namespace quorvel
