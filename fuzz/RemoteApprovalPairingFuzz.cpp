// libFuzzer entry point for the pairing messages the phone writes into the
// pairing record and the revocation notice it seals: each decodes or is
// refused with the service's own error, and what decodes is exactly the
// bytes it encodes to; a payload text gives its bootstrap bytes or none.
#include "KeysteadBridge/RemoteApproval/RemoteApprovalPairingMessages.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

using Failure = quorvel::RemoteApprovalServiceError::Case;

template <class Decode>
void roundTrip(std::span<const std::uint8_t> bytes, Decode&& decode) {
    try {
        const auto value = decode(bytes, Failure::invalidPairingPayload);
        const auto again = quorvel::RemoteApprovalPairingMessages::encode(value);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
            std::abort();
        }
    } catch (const quorvel::RemoteApprovalServiceError& error) {
        if (error.kind() != Failure::invalidPairingPayload) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace messages = quorvel::RemoteApprovalPairingMessages;
    const std::span<const std::uint8_t> bytes(data, size);
    roundTrip(bytes, messages::decodeCanonicalExchange);
    roundTrip(bytes, messages::decodeCanonicalAuthenticatedMessage);
    roundTrip(bytes, messages::decodeCanonicalRevocationNotice);
    const auto bootstrap =
        messages::bootstrapBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (bootstrap && messages::pairingPayloadText(*bootstrap) !=
                         std::string_view(reinterpret_cast<const char*>(data), size)) {
        std::abort();
    }
    return 0;
}
