// libFuzzer entry point for the CLI session status file: any bytes decode or
// fail cleanly, and a decoded file survives being written and read again.
#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto snapshot = BridgeCoder::tryDecode<BridgeSessionStatusSnapshot>(text);
    if (snapshot && !BridgeCoder::tryDecode<BridgeSessionStatusSnapshot>(BridgeCoder::encode(*snapshot))) {
        std::abort();
    }
    return 0;
}
