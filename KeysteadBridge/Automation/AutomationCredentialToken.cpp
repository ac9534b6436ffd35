/*
 * Builds and parses the token text, which is the prefix, the lowercase id, an underscore and 32
 * random bytes in URL-safe base64; parse reports each malformed text as the same invalidFormat.
 */
#include "KeysteadBridge/Automation/AutomationCredentialToken.hpp"

#include "Platform/Files/Base64.hpp"

#include <algorithm>

namespace quorvel {

std::string_view AutomationCredentialTokenError::description() const noexcept {
    switch (kind_) {
    case Case::invalidFormat:
        return "The access credential token is not well formed.";
    case Case::invalidRandomLength:
        return "An access credential token needs exactly 32 random bytes.";
    }
    return "";
}

namespace AutomationCredentialToken {

std::string make(const platform::Uuid& id, std::span<const std::uint8_t> randomBytes) {
    if (randomBytes.size() != randomByteCount) {
        throw AutomationCredentialTokenError(AutomationCredentialTokenError::Case::invalidRandomLength);
    }
    return std::string(prefix) + id.lowercaseString() + "_" +
           platform::base64::encodeURLSafe(randomBytes, platform::base64::Padding::omitted);
}

platform::DecodeResult<Parsed, AutomationCredentialTokenError> parse(std::string_view text) {
    const AutomationCredentialTokenError invalid(AutomationCredentialTokenError::Case::invalidFormat);
    if (!text.starts_with(prefix)) {
        return invalid;
    }
    const std::string_view rest = text.substr(prefix.size());
    // The first underscore ends the id, since a UUID's text has none. Later ones may belong to the
    // random part, where URL-safe base64 uses them as a digit.
    const auto separator = rest.find('_');
    if (separator == std::string_view::npos) {
        return invalid;
    }
    const auto id = platform::Uuid::parse(rest.substr(0, separator));
    if (!id) {
        return invalid;
    }
    std::string random(rest.substr(separator + 1));
    std::replace(random.begin(), random.end(), '-', '+');
    std::replace(random.begin(), random.end(), '_', '/');
    // Restores the padding that make leaves out: 32 bytes give 43 characters, so one '=' is added.
    // The outer remainder keeps a length already divisible by 4 from gaining four.
    random.append((4 - random.size() % 4) % 4, '=');
    auto bytes = platform::base64::decode(random);
    if (!bytes || bytes->size() != randomByteCount) {
        return invalid;
    }
    return Parsed{*id, std::move(*bytes)};
}

} // namespace AutomationCredentialToken

} // namespace quorvel
