/*
 * Turns the stored PEM text of a certificate into the six display strings of a DecodedCertificate.
 * Decoding goes from UTF-8 text to PEM lines, to base64, to DER bytes, which a platform check must
 * accept as X.509 before parse walks them. Parsing nests DERReader cursors, one per level of the
 * structure, and hands the raw field values to the helpers that format names, times, object
 * identifiers and the serial number. A missing field or a failed helper makes the whole result
 * nullopt, so a caller never gets a half-filled certificate.
 */
#include "KeysteadUI/VaultDetail/Models/CertificateDecoder.hpp"

#include "Platform/Crypto/Certificates.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <map>

namespace quorvel {

namespace {

// Keyed by the dotted form that objectIdentifierString produces. An attribute type missing here is
// left out of the displayed name, so adding a row is enough to show another one.
const std::map<std::string, std::string, std::less<>>& distinguishedNameLabels() {
    static const std::map<std::string, std::string, std::less<>> labels{
        {"2.5.4.3", "CN"}, {"2.5.4.6", "C"},  {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"},
    };
    return labels;
}

// Also keyed by dotted identifiers, but a miss is not a failure here: signatureAlgorithmName then
// shows the dotted number itself.
const std::map<std::string, std::string, std::less<>>& signatureAlgorithmNames() {
    static const std::map<std::string, std::string, std::less<>> names{
        {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256"},
        {"1.2.840.113549.1.1.5", "sha1WithRSAEncryption"},
        {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"},
    };
    return names;
}

// The view borrows the bytes and checks nothing, so it must not outlive them, and callers test for
// UTF-8 or ASCII themselves.
std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Decodes two bytes at a time, high byte first, and refuses an odd byte count or an unpaired
// surrogate rather than substituting a character. Empty input gives empty text.
std::optional<std::string> utf16BigEndian(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t unit = static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]);
        // A low surrogate is consumed together with its high one below, so meeting one here means
        // it has no partner.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= bytes.size()) {
                return std::nullopt;
            }
            const char32_t low = static_cast<char32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Each half carries ten bits above 0x10000. For D8 3D DE 00 that is 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            platform::text::appendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            // Skips the low surrogate; the loop's own step then passes the high one.
            i += 2;
        } else {
            platform::text::appendUTF8(out, unit);
        }
    }
    return out;
}

// Picks the decoding by the ASN.1 string tag. The single-byte string types share the UTF-8 path,
// since ASCII content is already valid UTF-8; BMPString (0x1E) holds two-byte units. Other tags
// give nullopt, which drops the attribute and not the whole name.
std::optional<std::string> attributeText(const DERElement& value) {
    switch (value.tag) {
    case 0x0C:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x16: {
        const auto text = asText(value.value);
        if (!platform::text::isValidUTF8(text)) {
            return std::nullopt;
        }
        return std::string(text);
    }
    case 0x1E:
        return utf16BigEndian(value.value);
    default:
        return std::nullopt;
    }
}

} // namespace

// The line breaks of the text, each a separator of its own: U+000A to
// U+000D, U+0085, U+2028 and U+2029.
std::vector<std::string_view> certificateTextLines(std::string_view text) {
    // The pieces are views into the caller's text and are valid only as long as it is.
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (byte >= 0x0A && byte <= 0x0D) {
            breakLength = 1;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        // The multi-byte breaks are matched from their lead byte, so stepping one byte through
        // other characters cannot mistake a continuation byte for a break.
        if (breakLength == 0) {
            ++i;
            continue;
        }
        result.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    // The remainder is added even when empty, so the result has at least one line. "a\r\nb" gives
    // "a", "" and "b", because CR and LF each separate.
    result.push_back(text.substr(start));
    return result;
}

// Reads one tag, length and value at the cursor and moves past it. At the end of the buffer or on
// a tag other than the requested one the cursor stays put, so the caller may try again with
// another tag.
std::optional<DERElement> DERReader::readElement(std::optional<std::uint8_t> tag) {
    const std::size_t n = bytes_.size();
    std::size_t i = offset_;
    if (i >= n) {
        return std::nullopt;
    }
    const std::uint8_t found = bytes_[i];
    if (tag && *tag != found) {
        return std::nullopt;
    }
    if (i + 1 >= n) {
        return std::nullopt;
    }
    const std::uint8_t first = bytes_[i + 1];
    offset_ = i + 2;
    std::size_t length = first;
    // A first length byte of 0x80 or more gives the number of length bytes that follow: 82 01 00
    // means two bytes and a length of 256. Zero such bytes would be the indefinite form, which DER
    // does not allow, and the cap of four keeps the shifts within range.
    if (first >= 0x80) {
        const std::size_t count = first & 0x7F;
        if (count < 1 || count > 4 || count > n - offset_) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t k = 0; k < count; ++k) {
            length = length << 8 | bytes_[offset_ + k];
        }
        offset_ += count;
    }
    // Compared with the bytes left and not as offset_ + length, so a huge length cannot wrap
    // around and pass.
    if (length > n - offset_) {
        return std::nullopt;
    }
    DERElement element{found, DERBytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                       bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + length))};
    offset_ += length;
    return element;
}

// Takes the lines between the first BEGIN marker and the next END marker. Markers are searched for
// within a line, so text around them does not matter.
std::optional<DERBytes> pemCertificateDER(std::string_view text) {
    const auto all = certificateTextLines(text);
    std::size_t begin = 0;
    while (begin < all.size() && all[begin].find("BEGIN CERTIFICATE") == std::string_view::npos) {
        ++begin;
    }
    // Covers both a missing BEGIN marker, where begin equals the line count, and one on the last
    // line with nothing after it.
    if (begin + 1 >= all.size()) {
        return std::nullopt;
    }
    std::size_t end = begin + 1;
    while (end < all.size() && all[end].find("END CERTIFICATE") == std::string_view::npos) {
        ++end;
    }
    if (end == all.size()) {
        return std::nullopt;
    }
    std::string body;
    for (std::size_t line = begin + 1; line < end; ++line) {
        // Trimming removes indentation, and the empty lines that CR LF endings produce add
        // nothing.
        body += platform::text::trimWhitespace(all[line]);
    }
    if (body.empty()) {
        return DERBytes{};
    }
    return platform::base64::decode(body, platform::base64::UnusedBits::ignored);
}

// Each subidentifier is a run of base-128 digits whose last byte has the top bit clear: 86 48
// gives 6 * 128 + 72 = 840. An empty value or one that stops inside a run is refused.
std::optional<std::string> objectIdentifierString(std::span<const std::uint8_t> value) {
    if (value.empty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t largest = (std::uint64_t{1} << 56) - 1;
    std::vector<std::uint64_t> subidentifiers;
    std::uint64_t current = 0;
    bool inside = false;
    for (const auto byte : value) {
        // Tested before the shift: a value of at most 56 bits still fits in 64 after gaining seven
        // more.
        if (current > largest) {
            return std::nullopt;
        }
        current = current << 7 | (byte & 0x7F);
        inside = (byte & 0x80) != 0;
        if (!inside) {
            subidentifiers.push_back(current);
            current = 0;
        }
    }
    if (inside) {
        return std::nullopt;
    }
    // The first subidentifier packs two numbers as 40 * first + second. 42 gives 1.2 and 85 gives
    // 2.5; the cap at 2 matters for larger values, where 180 must read 2.100 and not 4.20.
    const std::uint64_t x = subidentifiers.front();
    const std::uint64_t first = std::min<std::uint64_t>(x / 40, 2);
    std::string text = std::to_string(first) + "." + std::to_string(x - 40 * first);
    for (std::size_t i = 1; i < subidentifiers.size(); ++i) {
        text += "." + std::to_string(subidentifiers[i]);
    }
    return text;
}

// Walks the sets of a name and the attributes in each, joining them in stored order as
// "CN=example, O=Org". An attribute that cannot be read or has no label is skipped, since the
// reader has already moved past it; a name left with no pairs gives nullopt, which makes parse
// fail.
std::optional<std::string> distinguishedNameString(std::span<const std::uint8_t> name) {
    std::vector<std::string> pairs;
    DERReader sets(name);
    while (const auto set = sets.readElement(0x31)) {
        DERReader attributes(set->value);
        while (const auto attribute = attributes.readElement(0x30)) {
            DERReader parts(attribute->value);
            const auto type = parts.readElement(0x06);
            if (!type) {
                continue;
            }
            const auto value = parts.readElement();
            if (!value) {
                continue;
            }
            const auto oid = objectIdentifierString(type->value);
            if (!oid) {
                continue;
            }
            const auto label = distinguishedNameLabels().find(*oid);
            if (label == distinguishedNameLabels().end()) {
                continue;
            }
            const auto text = attributeText(*value);
            if (!text) {
                continue;
            }
            pairs.push_back(label->second + "=" + *text);
        }
    }
    if (pairs.empty()) {
        return std::nullopt;
    }
    std::string joined = pairs.front();
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        joined += ", " + pairs[i];
    }
    return joined;
}

// Rearranges the digits of the two ASN.1 time types, accepting just the form with seconds and a
// final Z. "20300102030405Z" becomes "2030-01-02 03:04:05 UTC".
std::optional<std::string> asn1TimeString(std::uint8_t tag, std::span<const std::uint8_t> value) {
    const auto text = asText(value);
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    const auto at = [&](std::size_t from, std::size_t count) {
        return std::string(text.substr(from, count));
    };
    if (tag == 0x18) {
        if (text.size() != 15 || text.back() != 'Z') {
            return std::nullopt;
        }
        return at(0, 4) + "-" + at(4, 2) + "-" + at(6, 2) + " " + at(8, 2) + ":" + at(10, 2) + ":" +
               at(12, 2) + " UTC";
    }
    // UTCTime has a two-digit year, which X.509 splits at 50: "49" reads as 2049 and "50" as 1950.
    if (tag == 0x17) {
        if (text.size() != 13 || text.back() != 'Z') {
            return std::nullopt;
        }
        const bool digits = text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
        const int year = digits ? (text[0] - '0') * 10 + (text[1] - '0') : 0;
        const std::string century = digits && year >= 50 ? "19" : "20";
        return century + at(0, 2) + "-" + at(2, 2) + "-" + at(4, 2) + " " + at(6, 2) + ":" + at(8, 2) + ":" +
               at(10, 2) + " UTC";
    }
    return std::nullopt;
}

// Both times are read without a fixed tag because a certificate may mix the two types, for
// instance UTCTime for the start and GeneralizedTime for the end.
std::optional<std::pair<std::string, std::string>> validityStrings(std::span<const std::uint8_t> validity) {
    DERReader reader(validity);
    const auto notBefore = reader.readElement();
    if (!notBefore) {
        return std::nullopt;
    }
    const auto notAfter = reader.readElement();
    if (!notAfter) {
        return std::nullopt;
    }
    auto from = asn1TimeString(notBefore->tag, notBefore->value);
    auto until = asn1TimeString(notAfter->tag, notAfter->value);
    if (!from || !until) {
        return std::nullopt;
    }
    return std::pair{std::move(*from), std::move(*until)};
}

std::optional<std::string> signatureAlgorithmName(std::span<const std::uint8_t> algorithmIdentifier) {
    DERReader reader(algorithmIdentifier);
    const auto oid = reader.readElement(0x06);
    if (!oid) {
        return std::nullopt;
    }
    auto dotted = objectIdentifierString(oid->value);
    if (!dotted) {
        return std::nullopt;
    }
    const auto named = signatureAlgorithmNames().find(*dotted);
    return named == signatureAlgorithmNames().end() ? std::move(*dotted) : named->second;
}

std::vector<std::string> hexByteStrings(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::vector<std::string> result;
    result.reserve(bytes.size());
    for (const auto byte : bytes) {
        // The braces make a string of these two characters; parentheses would select the
        // constructor taking a count and a fill character.
        result.push_back({digits[byte >> 4], digits[byte & 0x0F]});
    }
    return result;
}

// DER puts a zero byte before a positive integer whose top bit is set, so leading zeros are
// dropped: 00 9F 01 shows as "9f:01". A value of nothing but zeros gives empty text.
std::string serialNumberHex(std::span<const std::uint8_t> value) {
    std::size_t first = 0;
    while (first < value.size() && value[first] == 0) {
        ++first;
    }
    std::string text;
    for (const auto& pair : hexByteStrings(value.subspan(first))) {
        if (!text.empty()) {
            text += ':';
        }
        text += pair;
    }
    return text;
}

// Follows the order X.509 fixes for the fields, so each read depends on the ones before it having
// moved the cursor.
std::optional<DecodedCertificate> DecodedCertificate::parse(std::span<const std::uint8_t> der) {
    DERReader outer(der);
    const auto certificate = outer.readElement(0x30);
    if (!certificate) {
        return std::nullopt;
    }
    DERReader parts(certificate->value);
    const auto tbs = parts.readElement(0x30);
    if (!tbs) {
        return std::nullopt;
    }
    const auto signature = parts.readElement(0x30);
    if (!signature) {
        return std::nullopt;
    }
    DERReader fields(tbs->value);
    auto serial = fields.readElement();
    // The version is an optional element tagged 0xA0 ahead of the serial number; version 1
    // certificates leave it out, so the first element may already be the serial.
    if (serial && serial->tag == 0xA0) {
        serial = fields.readElement();
    }
    if (!serial || serial->tag != 0x02) {
        return std::nullopt;
    }
    const auto innerAlgorithm = fields.readElement(0x30);
    // Each read happens only if the previous one succeeded, so testing subject alone proves that
    // issuer and validity are set too.
    const auto issuer = innerAlgorithm ? fields.readElement(0x30) : std::nullopt;
    const auto validity = issuer ? fields.readElement(0x30) : std::nullopt;
    const auto subject = validity ? fields.readElement(0x30) : std::nullopt;
    if (!subject) {
        return std::nullopt;
    }
    auto issuerText = distinguishedNameString(issuer->value);
    auto subjectText = distinguishedNameString(subject->value);
    auto times = validityStrings(validity->value);
    auto algorithm = signatureAlgorithmName(signature->value);
    if (!issuerText || !subjectText || !times || !algorithm) {
        return std::nullopt;
    }
    return DecodedCertificate{
        .subject = std::move(*subjectText),
        .issuer = std::move(*issuerText),
        .serialNumber = serialNumberHex(serial->value),
        .validFrom = std::move(times->first),
        .validUntil = std::move(times->second),
        .signatureAlgorithm = std::move(*algorithm),
    };
}

std::optional<DecodedCertificate> DecodedCertificate::decode(std::span<const std::uint8_t> stored) {
    const auto text = asText(stored);
    if (!platform::text::isValidUTF8(text)) {
        return std::nullopt;
    }
    // An empty PEM body comes back as empty bytes and not nullopt, so it is the X.509 check that
    // decides about it.
    const auto der = pemCertificateDER(text);
    if (!der || !platform::crypto::isX509Certificate(*der)) {
        return std::nullopt;
    }
    return parse(*der);
}

} // namespace quorvel
