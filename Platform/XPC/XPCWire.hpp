#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/XPC/XPCError.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::platform {

// The messages of an XPC connection as bytes on its stream socket.
//
// A frame is a 4-byte big-endian body length followed by the body. The body
// starts with its kind:
//   hello  1, version (1), flags (bit 0: an interface is exported, bit 1: an
//          identifier is stated, bit 2: a token is carried), [name length
//          (1), interface name], [identifier length (1), identifier],
//          [token length (1), token]
//   call   2, id (8), method length (1), method, data flag (1), [data…]
//   reply  3, id (8), flags (bit 0: data, bit 1: error), [error], [data…]
//   refusal 4, error: sent by a service in place of its greeting to a peer
//          it turns away, before it closes the connection
//   error  domain length (2), domain, code (8, two's complement),
//          entry count (2), { key length (2), key, value length (4), value }
// Integers are big-endian; data runs to the end of the body, so absent data
// and empty data stay apart. Each end sends one hello first.
namespace XPCWire {

inline constexpr std::size_t frameHeaderSize = 4;
// The largest body accepted or sent: 64 MiB of data (the largest bridge
// document) and room for the method name or the error.
inline constexpr std::size_t maximumFrameSize = 65 * 1024 * 1024;
inline constexpr std::size_t maximumNameLength = 255;
inline constexpr std::size_t maximumTokenLength = 255;
inline constexpr std::size_t maximumErrorDomainLength = 1024;
inline constexpr std::size_t maximumUserInfoEntries = 64;
inline constexpr std::size_t maximumUserInfoKeyLength = 1024;
inline constexpr std::uint8_t protocolVersion = 1;
// A call body's kind and id: enough to answer a call too large to read.
inline constexpr std::size_t callPrefixSize = 9;
// The largest greeting body: kind, version, flags, two names and a token.
inline constexpr std::size_t maximumHelloSize = 3 + 2 * (1 + maximumNameLength) + 1 + maximumTokenLength;
// The body of a call of `method` carrying `dataSize` bytes.
constexpr std::size_t callBodySize(std::size_t methodLength, std::size_t dataSize) noexcept {
    return 1 + 8 + 1 + methodLength + 1 + dataSize;
}

struct Hello {
    std::optional<std::string> exportedInterface;
    // Who the sender says it is. Only a peer the kernel vouches for in
    // another way (its group) is taken at its word; see XPCConnection.
    std::optional<std::string> statedIdentifier;
    // 1 to maximumTokenLength bytes of the sender's choosing, for a service
    // that admits only peers who know a secret it handed out.
    std::optional<SecretBytes> token = std::nullopt;
    friend bool operator==(const Hello&, const Hello&) = default;
};

struct Call {
    std::uint64_t id = 0;
    std::string method;
    std::optional<SecretBytes> data;
    friend bool operator==(const Call&, const Call&) = default;
};

struct Reply {
    std::uint64_t id = 0;
    std::optional<SecretBytes> data;
    std::optional<XPCError> error;
    friend bool operator==(const Reply&, const Reply&) = default;
};

struct Refusal {
    XPCError error;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

using Message = std::variant<Hello, Call, Reply, Refusal>;

// 1 to maximumNameLength printable ASCII characters, no space.
bool isValidName(std::string_view name) noexcept;

// Why `message` cannot be sent: messageTooLarge when its frame would exceed
// the cap, invalidCall when a name or the error breaks a limit above.
std::optional<XPCErrorCode> encodingProblem(const Message& message) noexcept;
// The whole frame, header included. Throws std::invalid_argument when
// encodingProblem reports one.
SecretBytes encodeFrame(const Message& message);
// The same frame without the call's or reply's data at its end: the head
// followed by those bytes is the whole frame, so a large message can be
// sent from where its data already is.
SecretBytes encodeFrameHead(const Message& message);

// The body length a frame header announces.
std::uint32_t bodyLength(std::span<const std::uint8_t, frameHeaderSize> header) noexcept;
// One body, read whole; no value when it is malformed. Invalid UTF-8 in the
// error's texts is replaced.
std::optional<Message> decodeBody(std::span<const std::uint8_t> body);
// The same of the `length` bytes at `offset` in `buffer`, where a call's or
// reply's data stays: a large message is neither copied nor wiped twice.
// Whatever of `buffer` the message does not keep is wiped.
std::optional<Message> decodeBody(SecretBytes buffer, std::size_t offset, std::size_t length);
// The id of a call from the first callPrefixSize bytes of its body; no value
// for any other kind.
std::optional<std::uint64_t> callIdentifier(std::span<const std::uint8_t> prefix) noexcept;

// One frame from the start of `buffer`: incomplete means wait for more bytes;
// tooLarge and invalid mean drop the connection.
struct FrameDecoding {
    enum class Status { incomplete, complete, tooLarge, invalid };
    Status status = Status::incomplete;
    std::optional<Message> message;
    std::size_t consumed = 0;
};
FrameDecoding decodeFrame(std::span<const std::uint8_t> buffer);

} // namespace XPCWire

} // namespace quorvel::platform
