#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <functional>
#include <optional>

namespace quorvel {

// How a request is answered: a whole response document (a success or a
// refusal under the request's id), or, for data that is no request of the
// kind, a bridge error object without data. A large reply may come already
// encoded, in `document`, instead of as `response`.
struct AccessAnswer {
    std::optional<Json> response;
    std::optional<BridgeErrorPayload> transportError;
    std::optional<platform::SecretBytes> document{};
};

// A request begun where nothing may wait: its answer when it could be given
// there, otherwise the work left to give it, to run where waiting for a
// person is allowed. That work carries what the steps before it decided,
// so none of them runs twice.
struct BegunAnswer {
    std::optional<AccessAnswer> answer;
    std::function<AccessAnswer()> rest;
};

} // namespace quorvel
