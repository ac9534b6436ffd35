/*
 * Turns a requirement text into a list of clauses and tests signing information against them.
 * parse splits the text with tokens, then matches one clause at a time with "and" between them,
 * and gives nothing if any part does not fit. isSatisfiedBy needs every clause to hold, so the
 * order of clauses does not change the answer.
 */
#include "Platform/CodeSigning/CodeRequirement.hpp"

#include "Platform/CodeSigning/SigningInformation.hpp"

#include <cctype>

namespace quorvel::platform {

namespace {

// Words, quoted strings (no escapes), "=" and the one bracketed field name.
std::optional<std::vector<std::string>> tokens(std::string_view text) {
    // Quoted tokens keep their quotes, which is how parse tells the string "and" from the word. A
    // word also ends at a quote or "=", so spaces around those are optional.
    std::vector<std::string> result;
    std::size_t index = 0;
    while (index < text.size()) {
        const char current = text[index];
        // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte can
        // be.
        if (std::isspace(static_cast<unsigned char>(current)) != 0) {
            ++index;
        } else if (current == '"') {
            const std::size_t close = text.find('"', index + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            result.push_back(std::string(text.substr(index, close - index + 1)));
            index = close + 1;
        } else if (current == '=') {
            result.emplace_back("=");
            ++index;
        } else {
            std::size_t end = index;
            while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0 &&
                   text[end] != '"' && text[end] != '=') {
                ++end;
            }
            result.push_back(std::string(text.substr(index, end - index)));
            index = end;
        }
    }
    return result;
}

std::optional<std::string> quoted(const std::string& token) {
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
        return std::nullopt;
    }
    return token.substr(1, token.size() - 2);
}

} // namespace

std::optional<CodeRequirement> CodeRequirement::parse(std::string_view text) {
    const auto words = tokens(text);
    if (!words || words->empty()) {
        return std::nullopt;
    }
    CodeRequirement requirement;
    std::size_t index = 0;
    // Captures `index` by reference, so offsets count from the current clause, and gives null past
    // the end.
    const auto at = [&](std::size_t offset) -> const std::string* {
        return index + offset < words->size() ? &(*words)[index + offset] : nullptr;
    };
    // For `anchor apple generic and identifier "quorvel"` the index goes from 0 to 3, past "and"
    // to 4, then to 6, the end, with two clauses.
    while (true) {
        const std::string* word = at(0);
        if (word == nullptr) {
            return std::nullopt;
        }
        if (*word == "anchor" && at(1) != nullptr && *at(1) == "apple") {
            // The longer form is tried first; otherwise "generic" would be left where "and" must
            // stand.
            if (at(2) != nullptr && *at(2) == "generic") {
                requirement.clauses_.push_back({Clause::Kind::anyTeam, {}});
                index += 3;
            } else {
                requirement.clauses_.push_back({Clause::Kind::platform, {}});
                index += 2;
            }
        } else if (*word == "identifier" && at(1) != nullptr && quoted(*at(1))) {
            requirement.clauses_.push_back({Clause::Kind::identifier, *quoted(*at(1))});
            index += 2;
        } else if (*word == "certificate" && at(1) != nullptr && *at(1) == "leaf[subject.OU]" &&
                   at(2) != nullptr && *at(2) == "=" && at(3) != nullptr && quoted(*at(3))) {
            requirement.clauses_.push_back({Clause::Kind::team, *quoted(*at(3))});
            index += 4;
        } else {
            return std::nullopt;
        }
        if (at(0) == nullptr) {
            return requirement;
        }
        if (*at(0) != "and") {
            return std::nullopt;
        }
        // After a trailing "and" the next round finds no word and rejects the text.
        ++index;
    }
}

// No clauses at all would hold for anything, but parse succeeds only after adding at least one.
bool CodeRequirement::isSatisfiedBy(const SigningInformation& signing) const {
    for (const Clause& clause : clauses_) {
        bool holds = false;
        switch (clause.kind) {
        case Clause::Kind::platform:
            holds = signing.isPlatformBinary;
            break;
        case Clause::Kind::anyTeam:
            holds = signing.teamIdentifier.has_value() && !signing.teamIdentifier->empty();
            break;
        case Clause::Kind::identifier:
            holds = signing.identifier == clause.value;
            break;
        case Clause::Kind::team:
            // An absent team compares unequal to any value, so this clause fails for a program
            // without a team.
            holds = signing.teamIdentifier == clause.value;
            break;
        }
        if (!holds) {
            return false;
        }
    }
    return true;
}

} // namespace quorvel::platform
