/*
 * Compiles a pattern once and runs searches on clones of it, each bound to its own view of the
 * text. The search methods go through the same binding step, and clone and view are closed when
 * the call returns. Except in construction, which throws, an ICU failure comes back as no value.
 */
#include "Platform/Text/Regex.hpp"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <stdexcept>

namespace quorvel::platform::text {

struct Regex::Compiled {
    URegularExpression* pattern = nullptr;
};

namespace {

struct MatcherDeleter {
    void operator()(URegularExpression* matcher) const noexcept { uregex_close(matcher); }
};
struct TextDeleter {
    void operator()(UText* text) const noexcept { utext_close(text); }
};
using Matcher = std::unique_ptr<URegularExpression, MatcherDeleter>;
using Text = std::unique_ptr<UText, TextDeleter>;

// A matcher of its own over `text`; none when ICU fails (out of memory).
std::pair<Matcher, Text> bind(URegularExpression* pattern, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    Matcher matcher(uregex_clone(pattern, &status));
    if (U_FAILURE(status)) {
        return {};
    }
    // The UText reads the caller's UTF-8 bytes in place, so they must stay alive during the
    // search. Its native positions are bytes, which is why matches carry byte offsets.
    Text utext(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) {
        // Failures return both parts empty, so callers need to test only the matcher.
        return {};
    }
    uregex_setUText(matcher.get(), utext.get(), &status);
    if (U_FAILURE(status)) {
        return {};
    }
    return {std::move(matcher), std::move(utext)};
}

// Call only after a successful find or match on this matcher; group 0 is the whole match.
Regex::Match currentMatch(URegularExpression* matcher) {
    UErrorCode status = U_ZERO_ERROR;
    Regex::Match match;
    match.begin = static_cast<std::size_t>(uregex_start64(matcher, 0, &status));
    match.end = static_cast<std::size_t>(uregex_end64(matcher, 0, &status));
    const int32_t count = uregex_groupCount(matcher, &status);
    for (int32_t group = 1; group <= count; ++group) {
        const int64_t start = uregex_start64(matcher, group, &status);
        const int64_t end = uregex_end64(matcher, group, &status);
        // ICU gives -1 for a group that took no part. For "(a)|(b)" on "b", groups[0] is empty and
        // groups[1] is {0, 1}.
        if (U_FAILURE(status) || start < 0) {
            match.groups.emplace_back(std::nullopt);
        } else {
            match.groups.emplace_back(
                std::make_pair(static_cast<std::size_t>(start), static_cast<std::size_t>(end)));
        }
    }
    return match;
}

} // namespace

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    Text utext(utext_openUTF8(nullptr, pattern.data(), static_cast<int64_t>(pattern.size()), &status));
    if (U_SUCCESS(status)) {
        compiled_->pattern = uregex_openUText(utext.get(), 0, &parseError, &status);
    }
    if (U_FAILURE(status) || compiled_->pattern == nullptr) {
        throw std::invalid_argument("invalid regular expression: " + std::string(u_errorName(status)));
    }
}

Regex::~Regex() {
    if (compiled_ && compiled_->pattern != nullptr) {
        uregex_close(compiled_->pattern);
    }
}

std::optional<Regex::Match> Regex::find(std::string_view text, std::size_t from) const {
    auto [matcher, utext] = bind(compiled_->pattern, text);
    if (!matcher) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Text before `from` still belongs to the input, so "^" does not match there merely because
    // the search starts there. A start past the end is an ICU error and gives no match.
    if (!uregex_find64(matcher.get(), static_cast<int64_t>(from), &status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    return currentMatch(matcher.get());
}

std::optional<bool> Regex::containsWithin(std::string_view text, std::int32_t timeLimit) const {
    auto [matcher, utext] = bind(compiled_->pattern, text);
    if (!matcher) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The limit is set on the clone, so other searches with this Regex are not bound by it.
    uregex_setTimeLimit(matcher.get(), timeLimit, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const bool found = uregex_find64(matcher.get(), 0, &status);
    // Test the status before the result: a search stopped by the limit also returns false, which
    // would read as "no match".
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return found;
}

std::optional<Regex::Match> Regex::matchWhole(std::string_view text) const {
    auto [matcher, utext] = bind(compiled_->pattern, text);
    if (!matcher) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The match must reach the end of the text, and ICU backtracks to get there: "a|ab" matches
    // all of "ab".
    if (!uregex_matches64(matcher.get(), 0, &status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    return currentMatch(matcher.get());
}

bool Regex::matchesWhole(std::string_view text) const {
    return matchWhole(text).has_value();
}

std::string regexLiteral(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // "a.b" becomes "a\.b". Letters and digits stay bare, since a backslash can give them a
        // meaning; bytes of multi-byte characters pass unchanged.
        if (std::string_view("\\^$.|?*+()[]{}/-#&~!<>=:'\"` ").find(c) != std::string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

} // namespace quorvel::platform::text
