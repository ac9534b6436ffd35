#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Codex keeps its MCP servers in TOML. The file is never parsed as a whole:
// these functions read the few line forms the client configuration code
// needs, and a text they cannot read gives none (or false).
namespace quorvel {

// Splits at `separator` where it stands outside quotes; quotes stay in the
// parts. None for an unclosed quote or a dangling backslash.
std::optional<std::vector<std::string>> splitOutsideQuotes(std::string_view text, char separator);
// The key without surrounding spaces, tabs and quotes.
std::string unquotedTOMLKey(std::string_view text);
// The keys of a table header line ("[a.b]"); none for any other line.
std::optional<std::vector<std::string>> tomlTableHeaderPath(std::string_view line);
// Key to raw value text of a one-line inline table.
std::optional<std::map<std::string, std::string>> tomlInlineTableEntries(std::string_view text);
// A server table, or a key inside one, defined twice.
bool hasDuplicateCodexServerDefinitions(std::string_view text);

// A single-quoted literal or a double-quoted TOML string; none otherwise.
std::optional<std::string> tomlStringValue(std::string_view value);
// A one-line array of double-quoted strings.
std::optional<std::vector<std::string>> tomlStringArrayValue(std::string_view value);

// The text split at every line break (LF, VT, FF, CR, CR LF, NEL, LS, PS),
// empty lines kept when `keepEmpty`.
std::vector<std::string_view> splitTOMLLines(std::string_view text, bool keepEmpty);
// Without spaces and tabs at both ends.
std::string_view trimSpacesAndTabs(std::string_view text) noexcept;

// A TOML basic string: backslashes and double quotes escaped, and every
// control character too, so a value can never end its line early.
std::string tomlQuoted(std::string_view text);
// A key bare when it may be written bare, else quoted.
std::string tomlKey(std::string_view key);

} // namespace quorvel
