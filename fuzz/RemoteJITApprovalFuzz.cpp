// libFuzzer entry point for what the paired phone sends and this computer
// keeps: the canonical descriptor, request and decision codings decode or
// fail cleanly, and what decodes is exactly the bytes it encodes to; the
// stored pairing and identity records decode or fail cleanly.
#include "KeysteadBridge/RemoteApproval/RemoteApprovalIdentityStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalCanonicalCoding.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

template <class Decode, class Encode>
void roundTrip(std::span<const std::uint8_t> bytes, Decode&& decode, Encode&& encode) {
    try {
        const auto value = decode(bytes);
        const auto again = encode(value);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
            std::abort();
        }
    } catch (const quorvel::RemoteJITApprovalValidationError&) {
    }
}

template <class Decode>
void decodesOrFails(std::string_view text, Decode&& decode) {
    try {
        (void)decode(text);
    } catch (const quorvel::platform::json::JsonError&) {
    } catch (const quorvel::platform::crypto::CryptoError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    using Coding = RemoteJITApprovalCanonicalCoding;
    const std::span<const std::uint8_t> bytes(data, size);
    roundTrip(bytes, Coding::decodeDescriptor, Coding::descriptorBytes);
    roundTrip(bytes, Coding::decodeRequest, Coding::requestEnvelope);
    roundTrip(bytes, Coding::decodeDecision, Coding::decisionEnvelope);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    decodesOrFails(text, RemoteApprovalStoredPairing::decode);
    decodesOrFails(text, decodeMacIdentityRecord);
    return 0;
}
