// libFuzzer entry point for the bridge envelope: any bytes a peer sends
// decode or fail cleanly, and a decoded request survives a round trip.
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto request = BridgeCoder::tryDecode<BridgeRequest>(text);
    if (request && !BridgeCoder::tryDecode<BridgeRequest>(BridgeCoder::encode(*request))) {
        std::abort();
    }
    return 0;
}
