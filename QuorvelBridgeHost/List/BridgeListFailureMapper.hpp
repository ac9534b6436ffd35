#pragma once

#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"

#include <exception>

namespace quorvel {

// The error a list or autofill-match request answers when its list data
// cannot be loaded: always appUnavailable, with a message by the kind of
// failure.
class BridgeListFailureMapper {
public:
    static constexpr std::string_view keychainRefusedMessage =
        "Quorvel helper is not authorized to read the keychain on this computer. Open the Quorvel app once "
        "and "
        "grant keychain access when prompted, or ask your administrator to allow team identifier Q7RV4TEAM2 "
        "under managed keychain access.";

    static BridgeErrorPayload map(const std::exception_ptr& error);

    BridgeListFailureMapper() = delete;
};

} // namespace quorvel
