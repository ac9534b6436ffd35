#pragma once

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include <exception>
#include <string_view>

namespace quorvel {

// The message of a failure the bridge has no typed error for. Such a failure
// says nothing the caller could act on, and its own text may name files,
// keys or internals, so the reply never carries it.
inline constexpr std::string_view bridgeInternalFailureMessage = "Quorvel could not complete the request.";

// The error of a failed reply for whatever a handler threw: each typed error
// of the system with its code and its own description, anything else as
// appUnavailable with bridgeInternalFailureMessage. Call with
// std::current_exception() inside a catch block; a null pointer counts as an
// unknown failure.
BridgeErrorPayload bridgeErrorPayload(const std::exception_ptr& failure);

} // namespace quorvel
