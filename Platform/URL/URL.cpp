/*
 * Splits a URL or relative reference into its parts, and converts text to and from percent
 * escapes. Parsing cuts the fragment and query off the end, then the scheme and authority off the
 * front, and takes what remains as the path, so each cut relies on the ones before it. User and
 * host are decoded during the parse, while path, query and fragment are kept as written. Path and
 * query items are decoded on request, and an escape that does not decode shows up only then, as an
 * empty optional. Character tests are plain ASCII comparisons, so the process locale has no
 * influence on them.
 */
#include "Platform/URL/URL.hpp"

#include <cstdint>

namespace quorvel::platform {

namespace {

bool isAlpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool isHex(char c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) noexcept {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) noexcept {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}
// Characters of a path segment, query or fragment other than "%" ("/" and
// "?" are added by the callers where they belong).
bool isPathCharacter(char c) noexcept {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@';
}

// The caller must have checked isHex first: any other character falls through to the last
// subtraction and yields a meaningless number.
int hexValue(char c) noexcept {
    if (isDigit(c)) {
        return c - '0';
    }
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// Every character allowed, and every "%" followed by two hexadecimal digits.
template <typename Allowed>
bool isWellFormed(std::string_view text, Allowed allowed, bool requireValidEscapes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Without requireValidEscapes a stray "%" passes, and the text after it is still held
            // to the allowed set. With it, "%4" fails because two characters must follow the sign.
            if (requireValidEscapes && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) {
                return false;
            }
            // Only the "%" is skipped. Its two digits go through allowed on the next turns, so a
            // set used with requireValidEscapes has to accept hexadecimal digits.
            continue;
        }
        if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

bool isValidScheme(std::string_view text) noexcept {
    // The first character must be a letter, so "1a" is refused although digits may follow later.
    if (text.empty() || !isAlpha(text.front())) {
        return false;
    }
    for (char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
            return std::nullopt;
        }
        // "%C3" gives 12 * 16 + 3 = 195, one byte and not one character. A character of several
        // bytes is complete only after its other escapes, which is why UTF-8 is checked after the
        // whole text is decoded.
        out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
        // Steps over the two digits; the loop's own increment steps over the "%".
        i += 2;
    }
    // Decoded text must be UTF-8: check scalar by scalar (no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    for (std::size_t i = 0; i < out.size();) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t scalar = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            scalar = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            scalar = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            scalar = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below reads
        // its continuation bytes.
        if (i + length > out.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return std::nullopt;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            scalar = (scalar << 6) | (bytes[i + k] & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 would be an overlong zero, ED A0 80
        // the surrogate D800, and F4 90 80 80 lies just above the last scalar.
        if ((length == 3 && (scalar < 0x800 || (scalar >= 0xD800 && scalar <= 0xDFFF))) ||
            (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF))) {
            return std::nullopt;
        }
        i += length;
    }
    return out;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // "%" is escaped even when keep lists it; otherwise literal text such as "%41" would come
        // back from percentDecode as "A".
        if (isUnreserved(c) || (c != '%' && keep.find(c) != std::string_view::npos)) {
            out.push_back(c);
        } else {
            // The byte must be unsigned before the shift, since a negative char would index
            // outside kHex. Text beyond ASCII is escaped byte by byte, so "é" becomes "%C3%A9".
            const auto byte = static_cast<std::uint8_t>(c);
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

namespace {

// An empty port ("host:") is allowed and means none.
bool readPort(std::string_view portText, std::optional<int>& into) {
    if (portText.empty()) {
        return true;
    }
    // Five digits bound the sum below at 99999, so it cannot overflow an int. The limit counts
    // leading zeros too: "00080" is port 80, "000080" is refused.
    if (portText.size() > 5) {
        return false;
    }
    int port = 0;
    for (char c : portText) {
        if (!isDigit(c)) {
            return false;
        }
        port = port * 10 + (c - '0');
    }
    if (port > 65535) {
        return false;
    }
    into = port;
    return true;
}

struct Authority {
    std::optional<std::string> user;
    std::string host;
    std::optional<int> port;
};

// What stands between "//" and the path: user information, a host or an
// IP literal in brackets, and a port.
std::optional<Authority> parseAuthority(std::string_view authority) {
    Authority parsed;
    // Splitting at the last "@" leaves any earlier one in the user information, where the
    // character check refuses it.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (!isWellFormed(
                userInfo, [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; }, true)) {
            return std::nullopt;
        }
        // Only the part before the first ":" is kept, so "me:pw" yields "me". The rest has its
        // characters and escapes checked but is not stored as a part.
        auto user = percentDecode(userInfo.substr(0, userInfo.find(':')));
        if (!user) {
            return std::nullopt;
        }
        parsed.user = std::move(*user);
        authority = authority.substr(at + 1);
    }

    std::string_view host;
    std::string_view portText;
    bool hasPort = false;
    // Brackets are handled before any search for a port, because the address itself holds colons:
    // "[::1]:8080" gives host "::1", without brackets, and port 8080.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view literal = authority.substr(1, close - 1);
        // isWellFormed lets "%" through whatever the allowed set says, hence the separate search
        // for it.
        if (literal.empty() ||
            !isWellFormed(
                literal, [](char c) { return isHex(c) || c == ':' || c == '.' || c == 'v' || c == 'V'; },
                false) ||
            literal.find('%') != std::string_view::npos) {
            return std::nullopt;
        }
        host = literal;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        // The first colon ends the host. In "h:80:90" the port text is "80:90", which readPort
        // refuses at the second colon.
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
        if (!isWellFormed(
                host, [](char c) { return isUnreserved(c) || isSubDelimiter(c); }, true)) {
            return std::nullopt;
        }
    }
    auto decodedHost = percentDecode(host);
    if (!decodedHost) {
        return std::nullopt;
    }
    parsed.host = std::move(*decodedHost);

    if (hasPort && !readPort(portText, parsed.port)) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    // An empty reference is formally valid but never what a caller handed
    // over as a link.
    if (text.empty()) {
        return std::nullopt;
    }
    URL url;
    // The spelling given is kept whole, while the parts below are copied out of views into the
    // caller's text.
    url.text_ = std::string(text);
    std::string_view rest = text;

    // Fragment and query first: neither may hold "#", and the query ends at it.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!isWellFormed(
                fragment, [](char c) { return isPathCharacter(c) || c == '/' || c == '?'; }, false)) {
            return std::nullopt;
        }
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isWellFormed(
                query, [](char c) { return isPathCharacter(c) || c == '/' || c == '?'; }, false)) {
            return std::nullopt;
        }
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }

    // A scheme is everything before the first ":" when no "/" comes earlier.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const auto slash = rest.find('/');
        // In "/a:b" the slash comes first, so the colon belongs to the path. "localhost:80/x" has
        // no earlier slash and reads as scheme "localhost" with path "80/x".
        if (slash == std::string_view::npos || colon < slash) {
            const std::string_view scheme = rest.substr(0, colon);
            if (!isValidScheme(scheme)) {
                // A relative reference's first segment may not hold ":".
                return std::nullopt;
            }
            url.scheme_ = lowercasedASCII(scheme);
            rest = rest.substr(colon + 1);
        }
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // Query and fragment are already gone, so only "/" can end the authority. That slash stays
        // with the path: "//h/a" gives "/a", and "//h" an empty path.
        const auto authorityEnd = rest.find('/');
        std::string_view authority = rest.substr(0, authorityEnd);
        rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

        auto parsed = parseAuthority(authority);
        if (!parsed) {
            return std::nullopt;
        }
        url.user_ = std::move(parsed->user);
        url.host_ = std::move(parsed->host);
        url.port_ = parsed->port;
    }

    if (!isWellFormed(
            rest, [](char c) { return isPathCharacter(c) || c == '/'; }, false)) {
        return std::nullopt;
    }
    url.path_ = std::string(rest);
    return url;
}

std::optional<std::string> URL::path() const {
    return percentDecode(path_);
}

std::optional<std::vector<URLQueryItem>> URL::queryItems() const {
    // An empty optional stands both for no query at all and for a name or value that does not
    // decode; a query that is present but empty gives an empty list.
    if (!query_) {
        return std::nullopt;
    }
    std::vector<URLQueryItem> items;
    if (query_->empty()) {
        return items;
    }
    std::string_view rest = *query_;
    while (true) {
        const auto ampersand = rest.find('&');
        const std::string_view pair = rest.substr(0, ampersand);
        URLQueryItem item;
        // Only the first "=" divides, so "a=b=c" has the value "b=c". "a=" has an empty value and
        // "a" has none.
        const auto equals = pair.find('=');
        // Splitting happens before decoding, so an escaped "%26" or "%3D" stays data instead of
        // acting as a separator. A "+" is left as it is.
        auto name = percentDecode(pair.substr(0, equals));
        if (!name) {
            return std::nullopt;
        }
        item.name = std::move(*name);
        if (equals != std::string_view::npos) {
            auto value = percentDecode(pair.substr(equals + 1));
            if (!value) {
                return std::nullopt;
            }
            item.value = std::move(*value);
        }
        // Empty pieces count as items: "a&&b" gives three, the middle one with an empty name and
        // no value.
        items.push_back(std::move(item));
        if (ampersand == std::string_view::npos) {
            break;
        }
        rest = rest.substr(ampersand + 1);
    }
    return items;
}

} // namespace quorvel::platform
