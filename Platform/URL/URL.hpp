#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

struct URLQueryItem {
    std::string name;                 // percent-decoded
    std::optional<std::string> value; // percent-decoded; absent when there is no "="
};

// A parsed absolute or relative URL (RFC 3986 shapes). Components are kept as
// written (percent-encoded) except where a decoded accessor says otherwise.
class URL {
public:
    // No value when the text is not a URL (bad characters, bad port, bad
    // percent escapes in the authority).
    static std::optional<URL> parse(std::string_view text);

    const std::string& text() const noexcept { return text_; }
    // Lower-cased scheme, no value for a relative reference.
    const std::optional<std::string>& scheme() const noexcept { return scheme_; }
    // Host as written (decoded), no value without an authority.
    const std::optional<std::string>& host() const noexcept { return host_; }
    const std::optional<int>& port() const noexcept { return port_; }
    const std::optional<std::string>& user() const noexcept { return user_; }
    // The path as written (percent-encoded).
    const std::string& rawPath() const noexcept { return path_; }
    // The path percent-decoded; no value when decoding fails.
    std::optional<std::string> path() const;
    const std::optional<std::string>& rawQuery() const noexcept { return query_; }
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }
    // Query items split on "&" and "=", each part percent-decoded ("+" stays
    // "+"); no value when there is no query or an escape is malformed.
    std::optional<std::vector<URLQueryItem>> queryItems() const;

private:
    std::string text_;
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// A letter, then letters, digits, "+", "-" or ".": what may come before a
// URL's first ":" as its scheme.
bool isValidScheme(std::string_view text) noexcept;

// "%41" becomes "A"; a malformed escape or decoded bytes that are not UTF-8
// yield no value.
std::optional<std::string> percentDecode(std::string_view text);
// Escapes everything outside the unreserved set and `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = "");

} // namespace quorvel::platform
