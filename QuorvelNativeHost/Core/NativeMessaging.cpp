#include "QuorvelNativeHostCore/NativeMessaging.hpp"

#include "QuorvelNativeHostCore/HostJson.hpp"

#include <array>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace quorvel::NativeMessaging {

namespace {

// Reads up to `count` bytes into `into`; how many arrived before the input
// ended or failed.
std::size_t readFully(int descriptor, char* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(descriptor, into + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Reads and drops `count` bytes; whether they all arrived.
bool drain(int descriptor, std::size_t count) {
    std::array<char, 64 * 1024> buffer{};
    while (count > 0) {
        const std::size_t chunk = std::min(count, buffer.size());
        const std::size_t got = readFully(descriptor, buffer.data(), chunk);
        if (got < chunk) {
            return false;
        }
        count -= got;
    }
    return true;
}

std::uint32_t littleEndian(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

} // namespace

std::string encodeFrame(std::string_view payload) {
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("A native-messaging payload cannot exceed 4294967295 bytes");
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    for (int shift = 0; shift < 32; shift += 8) {
        frame += static_cast<char>((length >> shift) & 0xFFu);
    }
    frame.append(payload);
    return frame;
}

std::variant<DecodedFrame, NativeMessagingError> decodeFrame(std::span<const std::uint8_t> buffer) {
    if (buffer.size() < 4) {
        return NativeMessagingError::insufficientData;
    }
    const std::uint64_t total = 4 + static_cast<std::uint64_t>(littleEndian(buffer.data()));
    if (buffer.size() < total) {
        return NativeMessagingError::insufficientData;
    }
    const auto* begin = reinterpret_cast<const char*>(buffer.data()) + 4;
    return DecodedFrame{std::string(begin, static_cast<std::size_t>(total - 4)),
                        static_cast<std::size_t>(total)};
}

std::variant<DecodedFrame, NativeMessagingError> decodeFrame(std::string_view buffer) {
    return decodeFrame(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
}

std::optional<IncomingMessage> readMessage(int descriptor, std::size_t maximumPayload) {
    std::array<unsigned char, 4> prefix{};
    if (readFully(descriptor, reinterpret_cast<char*>(prefix.data()), prefix.size()) < prefix.size()) {
        return std::nullopt;
    }
    const std::uint32_t length = littleEndian(prefix.data());
    if (length > maximumPayload) {
        if (!drain(descriptor, length)) {
            return std::nullopt;
        }
        return IncomingMessage{std::nullopt, length};
    }
    std::string payload(length, '\0');
    if (readFully(descriptor, payload.data(), length) < length) {
        wipeText(payload);
        return std::nullopt;
    }
    return IncomingMessage{std::move(payload), length};
}

bool writeMessage(std::string_view payload, int descriptor) {
    std::string frame = encodeFrame(payload);
    std::size_t written = 0;
    bool ok = true;
    while (written < frame.size()) {
        const ssize_t count = ::write(descriptor, frame.data() + written, frame.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    wipeText(frame);
    return ok;
}

} // namespace quorvel::NativeMessaging
