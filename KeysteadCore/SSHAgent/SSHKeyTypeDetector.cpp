#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"

#include "Platform/Text/Text.hpp"

#include <string>

namespace quorvel::SSHKeyTypeDetector {

namespace {

// Lengths of the Base64 key blob between those OpenSSH writes for 2048-,
// 3072- and 4096-bit RSA keys (372, 544 and 716 characters).
constexpr std::size_t rsa3072MinBlobLength = 450;
constexpr std::size_t rsa4096MinBlobLength = 620;

// The second space-separated field, runs of spaces counting as one.
std::string_view secondField(std::string_view text) {
    auto start = text.find(' ');
    start = text.find_first_not_of(' ', start);
    if (start == std::string_view::npos) {
        return {};
    }
    const auto end = text.find(' ', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

} // namespace

SSHKeyType detect(std::string_view publicKeyText) {
    const std::string text = platform::text::trimWhitespace(publicKeyText);
    if (text.starts_with("ssh-ed25519 ")) {
        return SSHKeyType::ed25519;
    }
    if (!text.starts_with("ssh-rsa ")) {
        return SSHKeyType::ed25519;
    }
    const auto blob = secondField(text);
    if (blob.empty()) {
        return SSHKeyType::rsa4096;
    }
    const auto length = platform::text::graphemeCount(blob);
    if (length < rsa3072MinBlobLength) {
        return SSHKeyType::rsa2048;
    }
    if (length < rsa4096MinBlobLength) {
        return SSHKeyType::rsa3072;
    }
    return SSHKeyType::rsa4096;
}

} // namespace quorvel::SSHKeyTypeDetector
