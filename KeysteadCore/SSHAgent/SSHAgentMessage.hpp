#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// Frames from a client are untrusted; OpenSSH's own agent refuses anything
// longer than this, so no legitimate client sends more.
inline constexpr std::size_t sshAgentMaxFrameLength = 256 * 1024;
inline constexpr std::size_t sshAgentFrameHeaderLength = 4;

enum class SSHAgentError {
    // Not enough bytes yet: the caller keeps reading and tries again.
    messageTooShort,
    // The frame can never decode: the caller answers failure or drops it.
    malformedMessage,
};

std::string_view description(SSHAgentError error) noexcept;

class SSHAgentParseResult;

struct SSHAgentMessage {
    struct SignRequest {
        std::vector<std::uint8_t> keyBlob;
        std::vector<std::uint8_t> data;
        std::uint32_t flags = 0;
        friend bool operator==(const SignRequest&, const SignRequest&) = default;
    };
    struct ExtensionRequest {
        std::string name;
        std::vector<std::uint8_t> payload;
        friend bool operator==(const ExtensionRequest&, const ExtensionRequest&) = default;
    };
    struct Unsupported {
        std::uint8_t type = 0;
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct RequestIdentities {
        friend bool operator==(const RequestIdentities&, const RequestIdentities&) = default;
    };
    // The key material of these two is deliberately never read.
    struct AddIdentity {
        friend bool operator==(const AddIdentity&, const AddIdentity&) = default;
    };
    struct RemoveIdentity {
        friend bool operator==(const RemoveIdentity&, const RemoveIdentity&) = default;
    };

    using Case = std::variant<SignRequest, ExtensionRequest, Unsupported, RequestIdentities, AddIdentity,
                              RemoveIdentity>;

    Case value;

    // Decodes the first frame of `bytes` (length field included). Bytes after
    // that frame are left alone, so a stream reader may pass its whole buffer
    // and drop `frameLength()` bytes of it on success.
    static SSHAgentParseResult parse(std::span<const std::uint8_t> bytes);

    friend bool operator==(const SSHAgentMessage&, const SSHAgentMessage&) = default;
};

class SSHAgentParseResult {
public:
    SSHAgentParseResult(SSHAgentMessage message, std::size_t frameLength)
        : outcome_(std::move(message)), frameLength_(frameLength) {}
    SSHAgentParseResult(SSHAgentError error, std::size_t frameLength = 0)
        : outcome_(error), frameLength_(frameLength) {}

    bool hasMessage() const noexcept { return std::holds_alternative<SSHAgentMessage>(outcome_); }
    explicit operator bool() const noexcept { return hasMessage(); }
    // Test hook: a test sees a cut frame waits for more bytes.
    bool isIncomplete() const noexcept { return !hasMessage() && error() == SSHAgentError::messageTooShort; }

    // Only valid when hasMessage().
    const SSHAgentMessage& message() const& { return std::get<SSHAgentMessage>(outcome_); }
    SSHAgentMessage&& message() && { return std::get<SSHAgentMessage>(std::move(outcome_)); }
    // Bytes of the frame, length field included, for the caller to consume.
    // Also set when a whole frame holds a malformed payload, so the caller can
    // answer failure and go on; 0 when the framing itself cannot be trusted
    // and the connection is best dropped.
    std::size_t frameLength() const noexcept { return frameLength_; }
    // Only valid when !hasMessage().
    SSHAgentError error() const { return std::get<SSHAgentError>(outcome_); }

private:
    std::variant<SSHAgentMessage, SSHAgentError> outcome_;
    std::size_t frameLength_ = 0;
};

struct SSHAgentResponse {
    struct Identity {
        std::vector<std::uint8_t> blob;
        std::string comment;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct IdentitiesAnswer {
        std::vector<Identity> keys;
        friend bool operator==(const IdentitiesAnswer&, const IdentitiesAnswer&) = default;
    };
    struct SignResponse {
        std::vector<std::uint8_t> signature;
        friend bool operator==(const SignResponse&, const SignResponse&) = default;
    };
    struct Success {
        friend bool operator==(const Success&, const Success&) = default;
    };
    struct Failure {
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    using Case = std::variant<IdentitiesAnswer, SignResponse, Success, Failure>;

    Case value;

    // One frame, length field included. Throws std::length_error only for a
    // field of 4 GiB or more, which no key or signature comes near.
    std::vector<std::uint8_t> serialized() const;

    friend bool operator==(const SSHAgentResponse&, const SSHAgentResponse&) = default;
};

// A uint32 length, most significant byte first, then the bytes.
void appendSSHString(std::vector<std::uint8_t>& buffer, std::span<const std::uint8_t> bytes);
void appendSSHString(std::vector<std::uint8_t>& buffer, std::string_view text);

} // namespace quorvel
