#pragma once

#include "Platform/SecretBytes/WipingAllocator.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The assignments of `.env`-style text, read the one way every reader of
// such files in the system reads them: one assignment per line, `export`
// allowed before the name, a value in double or single quotes taken up to
// the next quote of its kind, an unquoted value cut at a blank followed by
// `#`. No escape sequence and no variable is interpreted.
namespace quorvel::EnvFileParser {

struct Entry {
    std::string name;
    // Values are often secrets.
    platform::WipingString value;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// An entry with where it lies in the text, for callers that rewrite a
// value in place or judge how it was written.
struct Assignment {
    enum class Quoting { none, single, doubled };

    std::string name;
    platform::WipingString value;
    // The name was written after `export`.
    bool exported = false;
    Quoting quoting = Quoting::none;
    // A quoted value found its closing quote on its line.
    bool closed = true;
    // Byte offsets in the text of the value as written, its quotes
    // included (an unquoted value without the comment after it).
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
    // Byte offsets of the line, its line break excluded.
    std::size_t lineBegin = 0;
    std::size_t lineEnd = 0;
    // What follows the closing quote on the line, trimmed: empty, a
    // comment, or text the value leaves out.
    std::string_view trailing;
};

// The assignments in line order; duplicate names are kept. A leading byte
// order mark is not part of the first name.
std::vector<Assignment> assignments(std::string_view text);
std::vector<Entry> parse(std::string_view text);

} // namespace quorvel::EnvFileParser
