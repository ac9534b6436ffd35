/*
 * Reads single lines and values of TOML text, and writes strings and keys back in quoted form.
 * Headers and inline tables share one quote-aware splitter and one key reader, so the keys a and
 * "a" compare equal. Double-quoted strings and arrays go to the JSON parser and therefore follow
 * JSON's rules, not TOML's own. The duplicate check combines these pieces line by line, carrying
 * the current table from each header to the lines below it.
 */
#include "KeysteadBridge/MCP/Common/MCPCodexToml.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/Text.hpp"

#include <set>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

// Whether the scalar at `offset` joins the character before it, so that a
// quote or separator followed by it is part of a larger character and has
// no meaning of its own.
bool extendsCharacter(std::string_view value, std::size_t offset) {
    if (offset >= value.size()) {
        return false;
    }
    const char32_t scalar = text::decodeScalar(value, offset).scalar;
    // Besides combining marks, this covers the zero-width joiner and the variation selectors. A
    // quote followed by U+0301, for example, is ordinary text to the splitter.
    return text::generalCategory(scalar) == text::GeneralCategory::mark || scalar == 0x200D ||
           (scalar >= 0xFE00 && scalar <= 0xFE0F);
}

// One JSON string literal decoded; none unless `quoted` is exactly one.
std::optional<std::string> decodeJSONString(std::string_view quoted) {
    // The brackets let the text be parsed as the contents of an array. The checks below then
    // reject "a", "b", which gives two elements, and 12, which gives one that is not a string.
    std::string wrapped;
    wrapped.reserve(quoted.size() + 2);
    wrapped.push_back('[');
    wrapped.append(quoted);
    wrapped.push_back(']');
    const std::optional<json::Json> parsed = json::tryParse(wrapped);
    if (!parsed || !parsed->is_array() || parsed->size() != 1 || !(*parsed)[0].is_string()) {
        return std::nullopt;
    }
    const auto& value = (*parsed)[0].get_ref<const json::JsonString&>();
    return std::string(value.data(), value.size());
}

const text::Regex& headerPattern() {
    // The group takes either characters other than ] and quotes, or whole quoted runs, so the ] in
    // ["a]b"] does not end the header. A comment may follow the closing bracket. An
    // array-of-tables line such as [[a]] does not match, because its second ] is left over.
    static const text::Regex pattern(R"(^\[\s*((?:[^\]"']|"(?:\\.|[^"\\])*"|'[^']*')+)\s*\]\s*(?:#.*)?$)");
    return pattern;
}

bool isServerPath(const std::vector<std::string>& path) {
    // The bare [mcp_servers] table is not a server, while [mcp_servers.a] and deeper tables such
    // as [mcp_servers.a.env] both count.
    return path.size() >= 2 && path[0] == "mcp_servers";
}

} // namespace

std::string_view trimSpacesAndTabs(std::string_view value) noexcept {
    const std::size_t first = value.find_first_not_of(" \t");
    // Empty or all-blank text must leave here: substr would throw for npos, and an exception in a
    // noexcept function ends the program.
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = value.find_last_not_of(" \t");
    return value.substr(first, last - first + 1);
}

// The returned views point into the caller's text and are valid only as long as it is.
std::vector<std::string_view> splitTOMLLines(std::string_view value, bool keepEmpty) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t index = 0;
    const auto emit = [&](std::size_t end) {
        if (keepEmpty || end > start) {
            lines.push_back(value.substr(start, end - start));
        }
    };
    while (index < value.size()) {
        // Where char is signed, bytes such as 0xC2 would be negative and never equal the constants
        // below.
        const unsigned char c = static_cast<unsigned char>(value[index]);
        std::size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f') {
            breakLength = 1;
        } else if (c == '\r') {
            // CR LF is taken as one break; as two it would add an empty line whenever empty lines
            // are kept.
            breakLength = index + 1 < value.size() && value[index + 1] == '\n' ? 2 : 1;
        } else if (c == 0xC2 && index + 1 < value.size() &&
                   static_cast<unsigned char>(value[index + 1]) == 0x85) {
            breakLength = 2;
        } else if (c == 0xE2 && index + 2 < value.size() &&
                   static_cast<unsigned char>(value[index + 1]) == 0x80 &&
                   (static_cast<unsigned char>(value[index + 2]) == 0xA8 ||
                    static_cast<unsigned char>(value[index + 2]) == 0xA9)) {
            // LS and PS are the three-byte UTF-8 sequences E2 80 A8 and E2 80 A9.
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++index;
            continue;
        }
        emit(index);
        index += breakLength;
        start = index;
    }
    // Text after the last break is a line too. "a\n" gives "a" and, with keepEmpty, a final empty
    // line; empty text gives no lines in either mode.
    if (start < value.size() || (keepEmpty && start == value.size() && !value.empty())) {
        emit(value.size());
    }
    return lines;
}

std::optional<std::vector<std::string>> splitOutsideQuotes(std::string_view value, char separator) {
    std::vector<std::string> parts;
    std::string part;
    // The quote that opened the run being read; none outside quotes.
    char quote = 0;
    bool escaped = false;
    std::size_t index = 0;
    while (index < value.size()) {
        // Whole scalars, so a multi-byte character is never taken apart.
        const std::size_t length = text::decodeScalar(value, index).length;
        const std::string_view character = value.substr(index, length);
        // Only a single-byte character with nothing joined to it can act as a quote, a backslash
        // or the separator.
        const bool plain = length != 1 || extendsCharacter(value, index + length);
        index += length;
        // The character after a backslash is copied whatever it is, so \" does not close the
        // string.
        if (escaped) {
            part.append(character);
            escaped = false;
            continue;
        }
        const char c = character[0];
        if (quote != 0) {
            // Backslashes escape only inside double quotes. In a single-quoted run they are
            // ordinary, so 'a\' closes at its last quote.
            if (!plain && quote == '"' && c == '\\') {
                escaped = true;
            } else if (!plain && c == quote) {
                quote = 0;
            }
            part.append(character);
            continue;
        }
        if (!plain && (c == '"' || c == '\'')) {
            quote = c;
            part.append(character);
        } else if (!plain && c == separator) {
            parts.push_back(std::move(part));
            // A moved-from string has unspecified contents, so it is cleared before the next part
            // is collected.
            part.clear();
        } else {
            part.append(character);
        }
    }
    if (quote != 0 || escaped) {
        return std::nullopt;
    }
    // The last part is added even when empty: "a," gives "a" and "", and empty text gives one
    // empty part, so a successful result has at least one element.
    parts.push_back(std::move(part));
    return parts;
}

std::string unquotedTOMLKey(std::string_view value) {
    const std::string_view trimmed = trimSpacesAndTabs(value);
    if (!trimmed.empty() && trimmed.front() == '\'' && trimmed.back() == '\'') {
        // A lone ' is both front and back. It gives an empty key, since size() - 2 would wrap
        // around.
        return trimmed.size() >= 2 ? std::string(trimmed.substr(1, trimmed.size() - 2)) : std::string();
    }
    if (!trimmed.empty() && trimmed.front() == '"') {
        if (std::optional<std::string> decoded = decodeJSONString(trimmed)) {
            return *decoded;
        }
    }
    // Bare keys end here, and so does a key whose double quotes do not decode; that one keeps its
    // quotes.
    return std::string(trimmed);
}

std::optional<std::vector<std::string>> tomlTableHeaderPath(std::string_view line) {
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    const std::optional<text::Regex::Match> match = headerPattern().find(line);
    if (!match || match->begin != 0 || match->groups.empty() || !match->groups[0]) {
        return std::nullopt;
    }
    const auto [begin, end] = *match->groups[0];
    // Splitting outside quotes keeps dots in quoted names: [mcp_servers."a.b"] gives the two keys
    // mcp_servers and a.b.
    const std::optional<std::vector<std::string>> parts =
        splitOutsideQuotes(line.substr(begin, end - begin), '.');
    if (!parts) {
        return std::nullopt;
    }
    std::vector<std::string> keys;
    keys.reserve(parts->size());
    for (const std::string& part : *parts) {
        keys.push_back(unquotedTOMLKey(part));
    }
    return keys;
}

std::optional<std::map<std::string, std::string>> tomlInlineTableEntries(std::string_view value) {
    const std::string_view trimmed = trimSpacesAndTabs(value);
    if (trimmed.size() < 2 || trimmed.front() != '{' || trimmed.back() != '}') {
        return std::nullopt;
    }
    const std::optional<std::vector<std::string>> parts =
        splitOutsideQuotes(trimmed.substr(1, trimmed.size() - 2), ',');
    if (!parts) {
        return std::nullopt;
    }
    std::map<std::string, std::string> entries;
    for (const std::string& part : *parts) {
        // Skipping blank parts accepts a trailing comma, and turns {} into an empty map rather
        // than none.
        if (trimSpacesAndTabs(part).empty()) {
            continue;
        }
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos) {
            return std::nullopt;
        }
        std::string key = unquotedTOMLKey(std::string_view(part).substr(0, equals));
        // Keys are compared after unquoting, so { a = 1, "a" = 2 } is refused as a whole.
        if (entries.contains(key)) {
            return std::nullopt;
        }
        entries.emplace(std::move(key),
                        std::string(trimSpacesAndTabs(std::string_view(part).substr(equals + 1))));
    }
    return entries;
}

bool hasDuplicateCodexServerDefinitions(std::string_view value) {
    // Both sets hold full key paths, which lets a table and a key of the same name be recognised
    // as one definition.
    std::set<std::vector<std::string>> tables;
    std::set<std::vector<std::string>> keys;
    std::optional<std::vector<std::string>> current;
    for (const std::string_view rawLine : splitTOMLLines(value, false)) {
        const std::string_view line = trimSpacesAndTabs(rawLine);
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            // A header that cannot be read leaves no current table, so the lines below it are
            // ignored until the next header.
            current = tomlTableHeaderPath(line);
            if (current && isServerPath(*current)) {
                if (tables.contains(*current) || keys.contains(*current)) {
                    return true;
                }
                tables.insert(*current);
            }
            continue;
        }
        if (!current || !isServerPath(*current) || line.front() == '#') {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::vector<std::string> key = *current;
        key.push_back(unquotedTOMLKey(line.substr(0, equals)));
        if (keys.contains(key) || tables.contains(key)) {
            return true;
        }
        keys.insert(std::move(key));
    }
    return false;
}

std::optional<std::string> tomlStringValue(std::string_view value) {
    const std::string_view trimmed = trimSpacesAndTabs(value);
    if (trimmed.size() >= 2 && trimmed.front() == '\'' && trimmed.back() == '\'') {
        // Literal strings have no escapes, so the contents are returned as they stand, backslashes
        // included.
        return std::string(trimmed.substr(1, trimmed.size() - 2));
    }
    return decodeJSONString(trimmed);
}

std::optional<std::vector<std::string>> tomlStringArrayValue(std::string_view value) {
    static const text::Regex trailingComma(R"(,\s*\]$)");
    std::string trimmed(trimSpacesAndTabs(value));
    // TOML allows a comma before the closing bracket but JSON does not, so ["a",] is rewritten to
    // ["a"] before parsing.
    if (const std::optional<text::Regex::Match> match = trailingComma.find(trimmed)) {
        trimmed.replace(match->begin, match->end - match->begin, "]");
    }
    const std::optional<json::Json> parsed = json::tryParse(trimmed);
    if (!parsed || !parsed->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const json::Json& element : *parsed) {
        if (!element.is_string()) {
            // One element of another type voids the whole array. An empty array is still a success
            // and gives an empty list, not none.
            return std::nullopt;
        }
        const auto& item = element.get_ref<const json::JsonString&>();
        out.emplace_back(item.data(), item.size());
    }
    return out;
}

std::string tomlQuoted(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += "\\\\";
            continue;
        case '"':
            out += "\\\"";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string tomlKey(std::string_view key) {
    // An empty key has no bare form and is written as "". A key such as a.b must be quoted too, or
    // its dot would separate two keys.
    const bool bare =
        !key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789_-") == std::string_view::npos;
    return bare ? std::string(key) : tomlQuoted(key);
}

} // namespace quorvel
