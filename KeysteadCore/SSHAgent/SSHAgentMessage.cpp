/*
 * Decodes length-prefixed SSH agent frames into typed requests and encodes typed replies back into
 * frames. Parsing settles the length header first, then cuts out exactly one frame body and lets a
 * reader consume its fields from the front. Errors found in the header carry a frame length of 0,
 * while errors inside a complete frame carry its full length, so the caller can tell whether there
 * is a frame to skip. Encoding builds the body first because its size has to precede it. Nothing
 * is kept between calls.
 */
#include "KeysteadCore/SSHAgent/SSHAgentMessage.hpp"

#include "Platform/Text/Text.hpp"

#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quorvel {

namespace {

// Message numbers of the agent protocol that this codec knows.
constexpr std::uint8_t agentFailure = 5;
constexpr std::uint8_t agentSuccess = 6;
constexpr std::uint8_t requestIdentitiesType = 11;
constexpr std::uint8_t identitiesAnswerType = 12;
constexpr std::uint8_t signRequestType = 13;
constexpr std::uint8_t signResponseType = 14;
constexpr std::uint8_t addIdentityType = 17;
constexpr std::uint8_t removeIdentityType = 18;
constexpr std::uint8_t extensionType = 27;

// Needs at least four bytes, which both callers check beforehand. Each byte is widened before
// shifting, since a byte of 0x80 or more promoted to int would reach the sign bit. Bytes 00 00 01
// 02 give 258.
std::uint32_t readUInt32(std::span<const std::uint8_t> bytes) noexcept {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Takes a size_t so that an oversized length throws instead of being cut to its low 32 bits.
void appendUInt32(std::vector<std::uint8_t>& buffer, std::size_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("SSH agent field does not fit a 32-bit length");
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        buffer.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Walks a payload front to back; every read checks what is left first.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

    std::size_t remaining() const noexcept { return rest_.size(); }
    std::span<const std::uint8_t> rest() const noexcept { return rest_; }

    // Fewer than four bytes left yields nullopt and consumes nothing.
    std::optional<std::uint32_t> uint32() noexcept {
        if (rest_.size() < 4) {
            return std::nullopt;
        }
        const auto value = readUInt32(rest_);
        rest_ = rest_.subspan(4);
        return value;
    }

    // Returns a view into the frame, not a copy. The length is compared with what remains after
    // the prefix, so a prefix of 5 followed by three bytes fails. The prefix stays consumed on
    // that failure, so callers give up rather than read on.
    std::optional<std::span<const std::uint8_t>> string() noexcept {
        const auto length = uint32();
        if (!length || *length > rest_.size()) {
            return std::nullopt;
        }
        const auto bytes = rest_.first(*length);
        rest_ = rest_.subspan(*length);
        return bytes;
    }

private:
    std::span<const std::uint8_t> rest_;
};

std::vector<std::uint8_t> copy(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// Fields are read in wire order: key blob, data, flags. A tail of one to three bytes also counts
// as absent flags and gives 0.
SSHAgentParseResult parseSignRequest(PayloadReader reader, std::size_t frameLength) {
    const auto keyBlob = reader.string();
    if (!keyBlob) {
        return {SSHAgentError::malformedMessage, frameLength};
    }
    const auto data = reader.string();
    if (!data) {
        return {SSHAgentError::malformedMessage, frameLength};
    }
    // Old clients leave the flags out; anything after them is ignored.
    const auto flags = reader.uint32().value_or(0);
    return {SSHAgentMessage{SSHAgentMessage::SignRequest{copy(*keyBlob), copy(*data), flags}}, frameLength};
}

// Only the name is checked; whatever follows it is copied uninterpreted and may be empty.
SSHAgentParseResult parseExtension(PayloadReader reader, std::size_t frameLength) {
    const auto name = reader.string();
    if (!name) {
        return {SSHAgentError::malformedMessage, frameLength};
    }
    std::string text(name->begin(), name->end());
    if (!platform::text::isValidUTF8(text)) {
        return {SSHAgentError::malformedMessage, frameLength};
    }
    return {SSHAgentMessage{SSHAgentMessage::ExtensionRequest{std::move(text), copy(reader.rest())}},
            frameLength};
}

} // namespace

std::string_view description(SSHAgentError error) noexcept {
    switch (error) {
    case SSHAgentError::messageTooShort:
        return "SSH agent message is too short to contain a valid header";
    case SSHAgentError::malformedMessage:
        return "SSH agent message payload is malformed";
    }
    return "SSH agent message payload is malformed";
}

SSHAgentParseResult SSHAgentMessage::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sshAgentFrameHeaderLength) {
        return SSHAgentError::messageTooShort;
    }
    // Counts the type byte and the payload but not the header itself, so a request with no payload
    // has length 1 and occupies five bytes.
    const std::size_t length = readUInt32(bytes);
    // A frame without a type byte, or one larger than any client sends, will
    // never become valid however long the caller waits for it.
    if (length == 0 || length > sshAgentMaxFrameLength) {
        return SSHAgentError::malformedMessage;
    }
    const std::size_t frameLength = sshAgentFrameHeaderLength + length;
    if (bytes.size() < frameLength) {
        return SSHAgentError::messageTooShort;
    }
    // Cutting the body to the stated length keeps field reads from running into a following frame
    // in the same buffer.
    const auto body = bytes.subspan(sshAgentFrameHeaderLength, length);
    const std::uint8_t type = body[0];
    const PayloadReader payload(body.subspan(1));
    switch (type) {
    case requestIdentitiesType:
        return {SSHAgentMessage{RequestIdentities{}}, frameLength};
    case addIdentityType:
        return {SSHAgentMessage{AddIdentity{}}, frameLength};
    case removeIdentityType:
        return {SSHAgentMessage{RemoveIdentity{}}, frameLength};
    case signRequestType:
        return parseSignRequest(payload, frameLength);
    case extensionType:
        return parseExtension(payload, frameLength);
    default:
        // An unknown type is still a successful parse, so the caller learns the number and how
        // many bytes to consume.
        return {SSHAgentMessage{Unsupported{type}}, frameLength};
    }
}

std::vector<std::uint8_t> SSHAgentResponse::serialized() const {
    std::vector<std::uint8_t> body;
    std::visit(
        [&body](const auto& reply) {
            using Reply = std::decay_t<decltype(reply)>;
            if constexpr (std::is_same_v<Reply, IdentitiesAnswer>) {
                body.push_back(identitiesAnswerType);
                appendUInt32(body, reply.keys.size());
                for (const auto& key : reply.keys) {
                    appendSSHString(body, key.blob);
                    appendSSHString(body, key.comment);
                }
            } else if constexpr (std::is_same_v<Reply, SignResponse>) {
                body.push_back(signResponseType);
                appendSSHString(body, reply.signature);
            } else if constexpr (std::is_same_v<Reply, Success>) {
                body.push_back(agentSuccess);
            } else {
                // Failure is the one alternative left here; an alternative added to the variant
                // without its own branch would also be sent as a failure.
                body.push_back(agentFailure);
            }
        },
        value);

    std::vector<std::uint8_t> frame;
    frame.reserve(sshAgentFrameHeaderLength + body.size());
    // The prefix covers the body alone: Success becomes 00 00 00 01 06.
    appendUInt32(frame, body.size());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

void appendSSHString(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes) {
    appendUInt32(buffer, bytes.size());
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

void appendSSHString(std::vector<std::uint8_t>& buffer, std::string_view text) {
    appendUInt32(buffer, text.size());
    buffer.insert(buffer.end(), text.begin(), text.end());
}

} // namespace quorvel
