#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reads text a developer pasted (environment-file lines, "key: value" lines,
// a JSON credentials object or one bare secret) and proposes one vault item
// per secret found. Nothing is stored here; the panel lets the user adjust
// the proposals and saves them.
namespace quorvel {

enum class SecretTextImportKind { apiKey, password, secureNote };

// One proposed item. `redactedSecret` is what the panel shows in place of
// the secret; it always follows from the secret, so build candidates through
// the constructor.
struct SecretTextImportCandidate {
    SecretTextImportCandidate(SecretTextImportKind kind, std::string name,
                              std::optional<std::string> username, std::string_view secret,
                              bool requiresName);

    SecretTextImportKind kind;
    std::string name;
    std::optional<std::string> username;
    platform::SecretBytes secret;
    std::string redactedSecret;
    bool requiresName;

    friend bool operator==(const SecretTextImportCandidate&, const SecretTextImportCandidate&) = default;
};

struct SecretTextImportResult {
    std::vector<SecretTextImportCandidate> candidates; // never empty
};

// The panel words these.
enum class SecretTextImportError { empty, tooLarge };

using SecretTextImportOutcome = std::variant<SecretTextImportResult, SecretTextImportError>;

namespace SecretTextImportParser {

// Largest accepted size of the trimmed text; bounds all splitting, matching
// and JSON parsing.
inline constexpr std::size_t maximumInputBytes = 131072;
// Deeper JSON is not read as JSON, which bounds the recursion of its preview.
inline constexpr std::size_t maximumJsonDepth = 512;
// Four U+2022 BULLET characters.
inline constexpr std::string_view redactionMask = "\u2022\u2022\u2022\u2022";

// Tries environment lines, then colon lines, then a JSON object; anything
// else becomes one password that needs a name. Invalid UTF-8 is replaced.
SecretTextImportOutcome parse(std::string_view text);

// "NAME=value" lines ("export" allowed, "#" comments and blank lines
// skipped). Empty when any line does not fit: a format is used whole or not
// at all.
std::vector<SecretTextImportCandidate> parseEnvLines(std::string_view text);
// "name: value" lines; names may hold dots and dashes after the first letter.
std::vector<SecretTextImportCandidate> parseColonLines(std::string_view text);

// Strips one pair of matching quotes, or else a trailing " # comment".
std::string_view cleanValue(std::string_view value);
SecretTextImportKind kindForKeyName(std::string_view key);
SecretTextImportCandidate makeCandidate(std::string_view key, std::string_view value);

// The preview of a secret: a JSON object keeps its shape with every value
// masked; other text shows at most its first eight characters, and nothing
// of four characters or fewer.
std::string redactedSecret(std::string_view secret);

} // namespace SecretTextImportParser
} // namespace quorvel
