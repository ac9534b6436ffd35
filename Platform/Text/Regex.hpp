#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform::text {

// An ICU regular expression over UTF-8 text. Offsets are byte offsets into
// the searched text. A pattern is compiled once; searches on one Regex may
// run on several threads at once (each search clones the matcher).
class Regex {
public:
    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        // Capture groups 1..n; an unmatched group has no value.
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
    };

    // Throws std::invalid_argument for a pattern ICU refuses: patterns are
    // constants of the program, never outside input.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The first match at or after byte `from`.
    std::optional<Match> find(std::string_view text, std::size_t from = 0) const;
    // Whether the whole text matches.
    bool matchesWhole(std::string_view text) const;
    std::optional<Match> matchWhole(std::string_view text) const;
    bool contains(std::string_view text) const { return find(text).has_value(); }
    // Whether the pattern matches somewhere, the search bounded by ICU's
    // time limit (in steps of its match engine, each about a millisecond):
    // no value when the limit was reached first, so that a pattern run over
    // outside text of any size and shape answers in bounded time.
    std::optional<bool> containsWithin(std::string_view text, std::int32_t timeLimit) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

// Escapes every character that is special in an ICU pattern, so the text
// matches itself literally.
std::string regexLiteral(std::string_view text);

} // namespace quorvel::platform::text
