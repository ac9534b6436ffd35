#pragma once

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// How a failure of a request's work reaches its caller: every request
// family turns what its work threw into the text of its reply here, so that
// a caller reads the same text for the same error whichever request met it,
// and never the message of an error that was not written for a person.
class BridgeFailureMapping {
public:
    // What a reply says of a failure that has no typed error.
    static constexpr std::string_view unknownErrorMessage = "Unknown error";
    // What a list answers when the keychain refuses this process rather
    // than failing.
    static constexpr std::string_view keychainRefusedMessage =
        "Quorvel helper is not authorized to read the keychain on this computer. Open the Quorvel app once "
        "and "
        "grant keychain access when prompted, or ask your administrator to allow team identifier Q7RV4TEAM2 "
        "under managed keychain access.";

    // The text a caller is shown for `error`: a typed error's own
    // description; `unknown` for anything else (the standard library's
    // errors, those of the libraries below ours, our own faults), whose
    // message may name files, keys or internals and is only logged.
    static std::string localizedDescription(const std::exception_ptr& error,
                                            std::string_view unknown = unknownErrorMessage);
    // `code`, with `prefix` (the words naming what failed, as "Failed to
    // add password: ") followed by the error's text.
    static BridgeErrorPayload payload(const std::exception_ptr& error, BridgeErrorCode code,
                                      std::string_view prefix,
                                      std::string_view unknown = unknownErrorMessage);
    // The failure of loading a list's data: always appUnavailable, with the
    // keychain's refusals and undecodable metadata in words of their own.
    static BridgeErrorPayload listLoadFailure(const std::exception_ptr& error);

    BridgeFailureMapping() = delete;
};

} // namespace quorvel
