// libFuzzer entry point for the SSH agent codec and the key type detector:
// any bytes must decode or fail cleanly, and a decoded frame never claims
// more bytes than it was given.
#include "KeysteadCore/SSHAgent/SSHAgentMessage.hpp"
#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto result = quorvel::SSHAgentMessage::parse(bytes);
    if (result.frameLength() > size) {
        std::abort();
    }
    if (result.hasMessage()) {
        // Replying to whatever was decoded must also hold up.
        if (const auto* sign = std::get_if<quorvel::SSHAgentMessage::SignRequest>(&result.message().value)) {
            (void)quorvel::SSHAgentResponse{quorvel::SSHAgentResponse::SignResponse{sign->data}}.serialized();
        }
    }
    (void)quorvel::SSHKeyTypeDetector::detect(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
