/*
 * Builds and reads the text form of an access credential token. make joins the prefix, the
 * identifier and the encoded random bytes; parse takes them apart in the same order and reports
 * faults as a result instead of throwing.
 */
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include "Platform/Files/Base64.hpp"

#include <algorithm>

namespace quorvel {

std::string_view AutomationCredentialTokenError::description() const noexcept {
    // what() passes this text on as a C string, so each case must return a whole, null-terminated
    // literal.
    switch (kind_) {
    case Case::invalidFormat:
        return "The access credential token is not well formed.";
    case Case::invalidRandomLength:
        return "An access credential token needs exactly 32 random bytes.";
    }
    return "";
}

namespace AutomationCredentialToken {

platform::SecretBytes make(const platform::Uuid& id, std::span<const std::uint8_t> randomBytes) {
    if (randomBytes.size() != randomByteCount) {
        throw AutomationCredentialTokenError(AutomationCredentialTokenError::Case::invalidRandomLength);
    }
    platform::SecretBytes token(prefix);
    token.append(id.lowercaseString() + "_");
    std::string random = platform::base64::encodeURLSafe(randomBytes, platform::base64::Padding::omitted);
    token.append(random);
    platform::secureWipe(random);
    return token;
}

platform::DecodeResult<Parsed, AutomationCredentialTokenError> parse(std::string_view text) {
    const AutomationCredentialTokenError invalid(AutomationCredentialTokenError::Case::invalidFormat);
    if (!text.starts_with(prefix)) {
        return invalid;
    }
    const std::string_view rest = text.substr(prefix.size());
    // The search starts after the prefix, which itself holds "_".
    const auto separator = rest.find('_');
    if (separator == std::string_view::npos) {
        return invalid;
    }
    const auto id = platform::Uuid::parse(rest.substr(0, separator));
    if (!id) {
        return invalid;
    }
    // The random part is the secret: its working copies are wiped.
    const std::string_view randomText = rest.substr(separator + 1);
    std::string random;
    // Room for up to three "=" keeps the later append from reallocating and leaving an unwiped
    // copy behind.
    random.reserve(randomText.size() + 3);
    random.append(randomText);
    std::replace(random.begin(), random.end(), '-', '+');
    std::replace(random.begin(), random.end(), '_', '/');
    // The usual 43 characters get one "="; 44 characters, already padded, get none.
    random.append((4 - random.size() % 4) % 4, '=');
    auto bytes = platform::base64::decode(random);
    // Wiped before the result is tested, so a rejected text is cleared too.
    platform::secureWipe(random);
    if (!bytes) {
        return invalid;
    }
    platform::SecretBytes randomBytes(*bytes);
    platform::secureWipe(*bytes);
    if (randomBytes.size() != randomByteCount) {
        return invalid;
    }
    return Parsed{*id, std::move(randomBytes)};
}

} // namespace AutomationCredentialToken

} // namespace quorvel
