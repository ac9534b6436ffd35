// libFuzzer entry point for the SSH remote approval messages the phone sends
// and echoes: any bytes decode or fail cleanly, and what decodes is exactly
// the bytes it encodes to.
#include "KeysteadBridge/RemoteApproval/SSHJITRemoteApproval.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

template <class Decode, class Encode>
void roundTrip(std::span<const std::uint8_t> bytes, Decode&& decode, Encode&& encode) {
    try {
        const auto message = decode(bytes);
        const auto again = encode(message);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
            std::abort();
        }
    } catch (const quorvel::SSHJITValidationError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::span<const std::uint8_t> bytes(data, size);
    roundTrip(bytes, SSHJITRemoteApprovalCoding::decodeRequest, SSHJITRemoteApprovalCoding::encodeRequest);
    roundTrip(bytes, SSHJITRemoteApprovalCoding::decodeDecision, SSHJITRemoteApprovalCoding::encodeDecision);
    roundTrip(bytes, SSHJITRemoteApprovalCoding::decodeAcknowledgement,
              SSHJITRemoteApprovalCoding::encodeAcknowledgement);
    return 0;
}
