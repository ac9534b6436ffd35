#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small reader of the parts of an X.509 certificate that the certificate
// pane shows. Every step treats its input as hostile and answers nothing on
// the first fault; the pane decides what to say.
namespace quorvel {

using DERBytes = std::vector<std::uint8_t>;

struct DecodedCertificate {
    std::string subject;
    std::string issuer;
    std::string serialNumber;
    std::string validFrom;
    std::string validUntil;
    std::string signatureAlgorithm;

    // The certificate item's stored bytes: UTF-8 PEM text.
    static std::optional<DecodedCertificate> decode(std::span<const std::uint8_t> stored);
    static std::optional<DecodedCertificate> parse(std::span<const std::uint8_t> der);

    friend bool operator==(const DecodedCertificate&, const DecodedCertificate&) = default;
};

struct DERElement {
    std::uint8_t tag;
    DERBytes value;
};

// A cursor over one buffer that only moves forward; a value it gives is a
// copy of its own.
class DERReader {
public:
    explicit DERReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<DERElement> readElement(std::optional<std::uint8_t> tag = std::nullopt);

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// The text split at every line break, each a separator of its own
// (U+000A to U+000D, U+0085, U+2028, U+2029); nothing trimmed or dropped.
std::vector<std::string_view> certificateTextLines(std::string_view text);

// The DER bytes of the text's first PEM certificate block.
std::optional<DERBytes> pemCertificateDER(std::string_view text);
std::optional<std::string> distinguishedNameString(std::span<const std::uint8_t> name);
std::optional<std::string> objectIdentifierString(std::span<const std::uint8_t> value);
std::optional<std::string> asn1TimeString(std::uint8_t tag, std::span<const std::uint8_t> value);
std::optional<std::pair<std::string, std::string>> validityStrings(std::span<const std::uint8_t> validity);
std::optional<std::string> signatureAlgorithmName(std::span<const std::uint8_t> algorithmIdentifier);
std::string serialNumberHex(std::span<const std::uint8_t> value);
std::vector<std::string> hexByteStrings(std::span<const std::uint8_t> bytes);

} // namespace quorvel
