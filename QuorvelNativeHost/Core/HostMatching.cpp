#include "QuorvelNativeHostCore/HostMatching.hpp"

#include <cstdint>

namespace quorvel {

namespace {

// One code point of well-formed UTF-8 at `index`, which moves past it.
char32_t nextScalar(std::string_view text, std::size_t& index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 1;
    char32_t scalar = lead;
    if (lead >= 0xF0) {
        length = 4;
        scalar = lead & 0x07u;
    } else if (lead >= 0xE0) {
        length = 3;
        scalar = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
        length = 2;
        scalar = lead & 0x1Fu;
    }
    for (std::size_t next = 1; next < length; ++next) {
        scalar = (scalar << 6) | (static_cast<unsigned char>(text[index + next]) & 0x3Fu);
    }
    index += length;
    return scalar;
}

// Unicode's white space and line ends: the separators (Zs, Zl, Zp), tab,
// the line feed to carriage return controls and the next-line control.
bool isWhitespaceOrNewline(char32_t scalar) {
    switch (scalar) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return scalar >= 0x2000 && scalar <= 0x200A;
    }
}

// The lower-case form of `scalar` when it is one of the allowed characters,
// or zero. Of all of Unicode, only the upper-case ASCII letters and the
// Kelvin sign (U+212A, whose lower case is "k") lower-case into allowed
// characters; everything else stays outside them, so nothing else needs a
// case table.
char allowedLowercase(char32_t scalar) {
    if (scalar >= 'A' && scalar <= 'Z') {
        return static_cast<char>(scalar - 'A' + 'a');
    }
    if (scalar == 0x212A) {
        return 'k';
    }
    if (scalar < 0x80 && allowedHostCharacters.find(static_cast<char>(scalar)) != std::string_view::npos) {
        return static_cast<char>(scalar);
    }
    return 0;
}

} // namespace

std::optional<std::string> sanitizeHost(const std::optional<std::string>& host) {
    if (!host || !isValidUTF8(*host)) {
        return std::nullopt;
    }
    std::vector<char32_t> scalars;
    for (std::size_t index = 0; index < host->size();) {
        scalars.push_back(nextScalar(*host, index));
    }
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isWhitespaceOrNewline(scalars[begin])) {
        ++begin;
    }
    while (end > begin && isWhitespaceOrNewline(scalars[end - 1])) {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    std::string sanitized;
    sanitized.reserve(end - begin);
    for (std::size_t index = begin; index < end; ++index) {
        const char lower = allowedLowercase(scalars[index]);
        if (lower == 0) {
            return std::nullopt;
        }
        sanitized += lower;
    }
    return sanitized;
}

std::optional<HostMatchSelection> selectBestMatch(const std::vector<HostMatchCandidate>& candidates) {
    if (candidates.empty()) {
        return std::nullopt;
    }
    const HostMatchCandidate* exact = nullptr;
    std::size_t exactCount = 0;
    for (const auto& candidate : candidates) {
        if (candidate.isExact) {
            exact = &candidate;
            ++exactCount;
        }
    }
    if (exactCount == 1) {
        return HostMatchSelection{*exact, HostMatchReason::singleExact};
    }
    if (exactCount == 0 && candidates.size() == 1) {
        return HostMatchSelection{candidates.front(), HostMatchReason::singleSubdomain};
    }
    return std::nullopt;
}

} // namespace quorvel
