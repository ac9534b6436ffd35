// libFuzzer entry point for the frames of XPC connections: any bytes decode
// or fail cleanly, and what decodes encodes back to the same message.
#include "Platform/XPC/XPCWire.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::platform;
    const auto decoded = XPCWire::decodeFrame(std::span(data, size));
    if (decoded.status != XPCWire::FrameDecoding::Status::complete) {
        return 0;
    }
    const auto frame = XPCWire::encodeFrame(*decoded.message);
    const auto again = XPCWire::decodeFrame(frame.span());
    if (again.status != XPCWire::FrameDecoding::Status::complete || again.message != decoded.message) {
        std::abort();
    }
    return 0;
}
