#pragma once

#include "KeysteadWire/Coding/PlainScanner.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include <optional>
#include <string_view>

namespace quorvel::plain {

// A reply read from its text straight into its payload, which
// `readPayload(scanner, payload)` reads, throwing NotPlain for anything it
// cannot tell it reads as the generic decoder would. No value for anything
// not plain: a refusal (rare and small, so the generic decoder reads it), a
// null, a key given twice, a reply without its identifier, text that is not
// JSON. The caller then has the generic decoder read the document.
template <class Payload, class ReadPayload>
std::optional<BridgeResponse<Payload>> readReply(std::string_view document, ReadPayload&& readPayload) {
    if (document.size() > BridgeCoder::maximumDocumentSize) {
        return std::nullopt;
    }
    try {
        Scanner in(document);
        BridgeResponse<Payload> response;
        bool hasID = false;
        bool hasPayload = false;
        bool hasToken = false;
        bool hasExpiry = false;
        in.members([&](std::string_view key) {
            if (key == "id") {
                once(hasID);
                response.id = in.uuid();
            } else if (key == "payload") {
                once(hasPayload);
                readPayload(in, response.payload.emplace());
            } else if (key == "sessionToken") {
                once(hasToken);
                // Read in place or from the scanner's own text, which it
                // wipes; never through another copy.
                response.sessionToken.emplace(in.textValue());
            } else if (key == "sessionExpiresAt") {
                once(hasExpiry);
                response.sessionExpiresAt = in.date();
            } else if (key == "error") {
                throw NotPlain{};
            } else {
                in.skipValue(1);
            }
        });
        in.finish();
        if (!hasID) {
            return std::nullopt;
        }
        return response;
    } catch (const NotPlain&) {
        return std::nullopt;
    }
}

} // namespace quorvel::plain
