/*
 * Turns pasted text into import candidates by trying formats in a fixed order: NAME=value lines,
 * name: value lines, one JSON object, and finally a single password. The line formats are all or
 * nothing, so one line that does not fit yields no candidates and the next format gets its turn.
 * The candidate constructor derives a redacted preview from the secret, masking JSON by its
 * structure and other text by a short prefix. The working copies of the text are wiped at scope
 * end, and the line and value views point into them until candidates are built.
 */
#include "KeysteadCore/Paste/SecretTextImportParser.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

namespace text = platform::text;
namespace json = platform::json;

namespace {

constexpr std::string_view jsonCredentialsName = "JSON credentials";
// The shown part of a masked secret never exceeds this many characters,
// nor a quarter of the secret: a preview must not give away most of it.
constexpr std::size_t maximumShownCharacters = 4;
// Secrets of up to this many characters show nothing but the mask.
constexpr std::size_t hiddenCharacters = 4;

// Length of the line break at `offset`, or 0. The same breaks as the
// platform's newline set: LF, CR, VT, FF, NEL, LINE and PARAGRAPH SEPARATOR.
std::size_t lineBreakLength(std::string_view utf8, std::size_t offset) {
    // The last three breaks take two or three bytes in UTF-8, so callers must advance by the
    // returned length.
    static constexpr std::array<std::string_view, 7> breaks{"\n",     "\r",     "\v",    "\f",
                                                            "\u0085", "\u2028", "\u2029"};
    for (std::string_view lineBreak : breaks) {
        if (utf8.substr(offset).starts_with(lineBreak)) {
            return lineBreak.size();
        }
    }
    return 0;
}

// A CR LF pair yields an empty line between, which callers skip.
std::vector<std::string_view> splitLines(std::string_view utf8) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t offset = 0; offset < utf8.size();) {
        if (const std::size_t length = lineBreakLength(utf8, offset)) {
            lines.push_back(utf8.substr(start, offset - start));
            offset += length;
            start = offset;
        } else {
            // Single bytes are enough, since in valid UTF-8 no break can begin inside another
            // character.
            ++offset;
        }
    }
    // The text after the last break always counts as a line, even when empty, so the result has at
    // least one entry.
    lines.push_back(utf8.substr(start));
    return lines;
}

std::string_view trimSpacesAndTabs(std::string_view value) {
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// ^[A-Za-z_][A-Za-z0-9_]*$, with dots and dashes after the first character
// when asked for.
bool isKeyName(std::string_view key, bool allowDotsAndDashes) {
    // The empty test comes first because front() and begin() + 1 below need a character.
    if (key.empty() || !(isAsciiLetter(key.front()) || key.front() == '_')) {
        return false;
    }
    return std::all_of(key.begin() + 1, key.end(), [&](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' ||
               (allowDotsAndDashes && (c == '.' || c == '-'));
    });
}

// Filled by position in parseEnvLines and parseColonLines, so the order of the fields matters.
struct LineFormat {
    char separator;
    bool allowDotsAndDashes;
    bool allowExport;
};

// Blank lines and "#" lines are skipped, as are names without a value. A line without separator or
// with a bad name discards everything found so far: "A=1" followed by "hello" returns nothing. If
// every value is missing the result is empty too, which parse treats as a format that does not
// match.
std::vector<SecretTextImportCandidate> parseLines(std::string_view utf8, const LineFormat& format) {
    std::vector<SecretTextImportCandidate> candidates;
    for (std::string_view rawLine : splitLines(utf8)) {
        const std::string_view line = trimSpacesAndTabs(rawLine);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Only the first separator splits, so "A=b=c" gives the value "b=c".
        const std::size_t separator = line.find(format.separator);
        if (separator == std::string_view::npos) {
            return {};
        }
        std::string_view key = trimSpacesAndTabs(line.substr(0, separator));
        if (format.allowExport && (key.starts_with("export ") || key.starts_with("export\t"))) {
            // Six is the length of "export"; the white space after it goes with the trim. A line
            // "export=1" has no such space and keeps "export" as its name.
            key = trimSpacesAndTabs(key.substr(6));
        }
        if (!isKeyName(key, format.allowDotsAndDashes)) {
            return {};
        }
        const std::string_view value = trimSpacesAndTabs(line.substr(separator + 1));
        if (value.empty()) {
            continue;
        }
        candidates.push_back(
            SecretTextImportParser::makeCandidate(key, SecretTextImportParser::cleanValue(value)));
    }
    return candidates;
}

// Wipes the parser's own copies of the pasted text when they go.
struct WipedText {
    // Views into this text must not be used after the holder goes.
    std::string content;
    ~WipedText() { platform::secureWipe(content); }
};

std::string masked(std::string_view value) {
    // Plain ASCII without CR (which pairs with LF) has one character per
    // byte, which spares most secrets the Unicode segmentation.
    const bool oneBytePerCharacter =
        std::all_of(value.begin(), value.end(), [](char c) { return c > 0 && c != '\r'; });
    // The view below refers to this copy on the Unicode path and to the input otherwise, so the
    // copy must last until the result is built.
    const WipedText copy{oneBytePerCharacter ? std::string() : text::sanitizeUTF8(value)};
    const std::string_view valid = oneBytePerCharacter ? value : std::string_view(copy.content);
    const std::size_t characters = oneBytePerCharacter ? valid.size() : text::graphemeCount(valid);
    // This matters for exactly four characters, where the quarter rule would show one.
    if (characters <= hiddenCharacters) {
        return std::string(SecretTextImportParser::redactionMask);
    }
    // Five characters show 1, twelve show 3, and sixteen or more show 4.
    const std::size_t shown = std::min(characters / 4, maximumShownCharacters);
    std::string result(
        valid.substr(0, oneBytePerCharacter ? shown : text::graphemePrefixLength(valid, shown)));
    result += SecretTextImportParser::redactionMask;
    return result;
}

// Deepest nesting of arrays and objects, counted without parsing so that
// absurdly deep input never reaches a recursive reader.
std::size_t jsonNestingDepth(std::string_view utf8) {
    // Brackets inside strings do not count, and an escaped quote does not end a string: {"a":[1]}
    // gives 2 and {"a":"[["} gives 1. Kinds of bracket are not matched up, which is left to the
    // JSON parser.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : utf8) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Surplus closing brackets are ignored below, because the unsigned depth would wrap
            // round under zero.
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Expects text without surrounding white space. The cheap tests and the depth limit come before
// tryParse, so the parser only sees input of bounded nesting.
std::optional<json::Json> jsonObject(std::string_view trimmed) {
    if (!trimmed.starts_with('{') || !trimmed.ends_with('}') ||
        jsonNestingDepth(trimmed) > SecretTextImportParser::maximumJsonDepth) {
        return std::nullopt;
    }
    std::optional<json::Json> value = json::tryParse(trimmed);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

// Keeps the keys and the structure readable and masks each value. With M for the mask,
// {"b":7,"a":"abc"} becomes {"a":"M","b":M}: non-string scalars get the bare mask, so the result
// is for display and need not be JSON. The recursion is bounded by the depth limit in jsonObject.
void appendRedacted(const json::Json& value, std::string& out) {
    if (value.is_object()) {
        using Member = json::Json::object_t::value_type;
        // Sorting pointers gives a fixed key order without copying members, whose values are
        // secret.
        std::vector<const Member*> members;
        for (const Member& member : value.get_ref<const json::Json::object_t&>()) {
            members.push_back(&member);
        }
        std::stable_sort(members.begin(), members.end(), [](const Member* a, const Member* b) {
            return text::compareScalars(a->first, b->first) < 0;
        });
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += '"';
            for (char c : members[i]->first) {
                if (c == '\\' || c == '"') {
                    out += '\\';
                }
                out += c;
            }
            out += "\":";
            appendRedacted(members[i]->second, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            appendRedacted(value[i], out);
        }
        out += ']';
    } else if (value.is_string()) {
        out += '"';
        out += masked(value.get_ref<const json::JsonString&>());
        out += '"';
    } else {
        out += SecretTextImportParser::redactionMask;
    }
}

} // namespace

// Inside the initialisers the bare names mean the parameters, so the preview is computed from the
// argument and does not depend on the order of the fields.
SecretTextImportCandidate::SecretTextImportCandidate(SecretTextImportKind kind, std::string name,
                                                     std::optional<std::string> username,
                                                     std::string_view secret, bool requiresName)
    : kind(kind), name(std::move(name)), username(std::move(username)), secret(secret),
      redactedSecret(SecretTextImportParser::redactedSecret(secret)), requiresName(requiresName) {}

namespace SecretTextImportParser {

SecretTextImportOutcome parse(std::string_view input) {
    WipedText trimmed{text::trimWhitespace(input)};
    if (trimmed.content.empty()) {
        return SecretTextImportError::empty;
    }
    // Measured after trimming, so surrounding white space does not count, and before the second
    // copy is made.
    if (trimmed.content.size() > maximumInputBytes) {
        return SecretTextImportError::tooLarge;
    }
    WipedText valid{text::sanitizeUTF8(trimmed.content)};

    // The order decides mixed text: "A=b:c" is taken by the first format, while "a:b=c" fails
    // there, as "a:b" is no key name, and gives "a" with the value "b=c".
    for (auto format : {parseEnvLines, parseColonLines}) {
        if (auto candidates = format(valid.content); !candidates.empty()) {
            return SecretTextImportResult{std::move(candidates)};
        }
    }
    // Parsed only as a test; the text itself is stored, so its layout is kept. The line formats
    // cannot claim an object, because no key name begins with "{".
    if (jsonObject(valid.content)) {
        return SecretTextImportResult{
            {SecretTextImportCandidate(SecretTextImportKind::secureNote, std::string(jsonCredentialsName),
                                       std::nullopt, valid.content, false)}};
    }
    // Whatever matches nothing else, several lines included, becomes one password, and the user
    // has to supply a name.
    return SecretTextImportResult{
        {SecretTextImportCandidate(SecretTextImportKind::password, "", std::nullopt, valid.content, true)}};
}

std::vector<SecretTextImportCandidate> parseEnvLines(std::string_view utf8) {
    // A lone Base64 value such as "c2VjcmV0==" would otherwise read as the
    // name "c2VjcmV0" with the value "=".
    if (utf8.find_first_of("\n\r") == std::string_view::npos && utf8.ends_with("==") &&
        isKeyName(utf8.substr(0, utf8.size() - 2), false)) {
        return {};
    }
    return parseLines(utf8, {'=', false, true});
}

// Names such as "db.password" are accepted here, but an "export" prefix is not.
std::vector<SecretTextImportCandidate> parseColonLines(std::string_view utf8) {
    return parseLines(utf8, {':', true, false});
}

std::string_view cleanValue(std::string_view value) {
    // The length test keeps a lone quote from serving as both ends. Quoted content is returned as
    // it stands, with escapes and "#" untouched.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    // A comment starts at white space followed by "#"; a "#" inside a value
    // (as in "a#b") stays.
    std::size_t runStart = std::string_view::npos;
    // For "abc  # x" the run of white space starts at 3 and the "#" at 5, so "abc" remains. A "#"
    // at the very start has no white space before it and stays.
    for (std::size_t offset = 0, length = 0; offset < value.size(); offset += length) {
        const auto [scalar, scalarLength] = text::decodeScalar(value, offset);
        length = scalarLength;
        if (scalar == U'#' && runStart != std::string_view::npos) {
            return trimSpacesAndTabs(value.substr(0, runStart));
        }
        if (text::isWhitespace(scalar)) {
            // npos is the largest value, so min records the first white space of a run and then
            // holds it.
            runStart = std::min(runStart, offset);
        } else {
            runStart = std::string_view::npos;
        }
    }
    return value;
}

SecretTextImportKind kindForKeyName(std::string_view key) {
    static constexpr std::array<std::string_view, 9> apiKeyMarks{"api_key",    "apikey",     "api-key",
                                                                 "api.secret", "api_secret", "token",
                                                                 "secret_key", "access_key", "accesskey"};
    const std::string lower = text::lowercased(key);
    // Marks match anywhere in the name, "_key" only at its end: "MY_TOKEN" and "signing_key" are
    // API keys, while "DB_PASSWORD" and a plain "key" are passwords.
    const bool isApiKey = lower.ends_with("_key") ||
                          std::any_of(apiKeyMarks.begin(), apiKeyMarks.end(),
                                      [&](auto mark) { return lower.find(mark) != std::string::npos; });
    return isApiKey ? SecretTextImportKind::apiKey : SecretTextImportKind::password;
}

SecretTextImportCandidate makeCandidate(std::string_view key, std::string_view value) {
    const SecretTextImportKind kind = kindForKeyName(key);
    std::optional<std::string> username;
    // For a password the key serves as both name and username; an API key gets no username.
    if (kind == SecretTextImportKind::password) {
        username = std::string(key);
    }
    return SecretTextImportCandidate(kind, std::string(key), std::move(username), value, false);
}

std::string redactedSecret(std::string_view secret) {
    const WipedText trimmed{text::trimWhitespace(secret)};
    // An object is masked value by value, since a plain prefix would show little more than its
    // opening brace.
    if (const auto object = jsonObject(trimmed.content)) {
        std::string out;
        appendRedacted(*object, out);
        return out;
    }
    return masked(secret);
}

} // namespace SecretTextImportParser
} // namespace quorvel
