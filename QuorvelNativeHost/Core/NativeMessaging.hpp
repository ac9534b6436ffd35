#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// The browser's native-messaging frames: a 4-byte little-endian length,
// then that many bytes of one JSON message, in both directions, with
// nothing between frames.
namespace quorvel {

enum class NativeMessagingError { insufficientData };

namespace NativeMessaging {

// A request larger than this is read off and answered as invalid rather
// than held: the length prefix alone could otherwise make the host allocate
// up to 4 GiB.
inline constexpr std::size_t maximumRequestSize = 1024 * 1024;
// The browser drops a reply from a host larger than this.
inline constexpr std::size_t maximumReplySize = 1024 * 1024;

struct DecodedFrame {
    std::string payload;
    // 4 plus the payload's length.
    std::size_t bytesConsumed = 0;

    friend bool operator==(const DecodedFrame&, const DecodedFrame&) = default;
};

// The next frame read from a stream.
struct IncomingMessage {
    // None when the payload was larger than the reader takes: its bytes
    // were read and dropped.
    std::optional<std::string> payload;
    std::uint32_t length = 0;
};

// The length prefix and the payload. Throws std::length_error for a payload
// the 32-bit length cannot describe.
std::string encodeFrame(std::string_view payload);

// The first frame in `buffer`; insufficientData while it is not whole.
std::variant<DecodedFrame, NativeMessagingError> decodeFrame(std::span<const std::uint8_t> buffer);
std::variant<DecodedFrame, NativeMessagingError> decodeFrame(std::string_view buffer);

// Reads the next frame from `descriptor`, blocking until it is whole. None
// when the input ends before a whole frame, anywhere in it: the partial
// frame is dropped. A payload longer than `maximumPayload` is read to its
// end and dropped.
std::optional<IncomingMessage> readMessage(int descriptor, std::size_t maximumPayload = maximumRequestSize);

// Writes the frame of `payload` whole; false when the descriptor fails.
bool writeMessage(std::string_view payload, int descriptor);

} // namespace NativeMessaging

} // namespace quorvel
