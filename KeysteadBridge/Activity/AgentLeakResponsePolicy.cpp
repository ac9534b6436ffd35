/*
 * Turns a shell command line or an already known piece of evidence into an answer for an agent
 * hook. A command is split into segments and words, the first rule that matches gives the
 * evidence, and evidence, phase and mode together select outcome, permission and revocation. The
 * name tables at the top serve both directions, enum to text and text to enum, and so fix the
 * words used in the JSON form of a decision. Nothing is kept between calls.
 */
#include "KeysteadBridge/Activity/AgentLeakResponsePolicy.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/PathComponent.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

// A table of enum cases and their texts. N is spelled out at each table, so a new case needs its
// count raised as well as its row added.
template <class Enum, std::size_t N>
using Names = std::array<std::pair<Enum, std::string_view>, N>;

constexpr Names<AgentLeakResponseMode, 3> modes{{{AgentLeakResponseMode::observe, "observe"},
                                                 {AgentLeakResponseMode::confirm, "confirm"},
                                                 {AgentLeakResponseMode::block, "block"}}};
constexpr Names<AgentLeakResponseOutcome, 4> outcomes{
    {{AgentLeakResponseOutcome::allow, "allow"},
     {AgentLeakResponseOutcome::warn, "warn"},
     {AgentLeakResponseOutcome::deny, "deny"},
     {AgentLeakResponseOutcome::revokeAndDeny, "revokeAndDeny"}}};
constexpr Names<AgentLeakHookPhase, 2> phases{
    {{AgentLeakHookPhase::preTool, "preTool"}, {AgentLeakHookPhase::postTool, "postTool"}}};
constexpr Names<AgentLeakHookPermissionDecision, 3> permissions{
    {{AgentLeakHookPermissionDecision::allow, "allow"},
     {AgentLeakHookPermissionDecision::ask, "ask"},
     {AgentLeakHookPermissionDecision::deny, "deny"}}};
constexpr Names<AgentLeakEvidence, 5> evidences{{
    {AgentLeakEvidence::directEnvironmentDump, "directEnvironmentDump"},
    {AgentLeakEvidence::environmentFileRead, "environmentFileRead"},
    {AgentLeakEvidence::repeatedDeniedTokenUse, "repeatedDeniedTokenUse"},
    {AgentLeakEvidence::callerBindingMismatch, "callerBindingMismatch"},
    {AgentLeakEvidence::outsideApprovedItemScope, "outsideApprovedItemScope"},
}};

// The views returned point at string literals and so stay valid for the whole run. A value with no
// row gives an empty view, not an error.
template <class Enum, std::size_t N>
std::string_view nameIn(const Names<Enum, N>& table, Enum value) noexcept {
    for (const auto& [candidate, name] : table) {
        if (candidate == value) {
            return name;
        }
    }
    return {};
}

// Compares exactly, with no trimming or case folding: "deny" is found, "Deny" is not.
template <class Enum, std::size_t N>
std::optional<Enum> caseIn(const Names<Enum, N>& table, std::string_view text) noexcept {
    for (const auto& [candidate, name] : table) {
        if (name == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Evidence about the use of granted authority, as opposed to what a command line reads. Only these
// three can lead to revocation in decision(), and since evidence() does not return them, they get
// there through the overload that takes the evidence directly.
bool isAuthorityEvidence(AgentLeakEvidence evidence) {
    return evidence == AgentLeakEvidence::repeatedDeniedTokenUse ||
           evidence == AgentLeakEvidence::callerBindingMismatch ||
           evidence == AgentLeakEvidence::outsideApprovedItemScope;
}

// There is no default case, so a compiler that warns about unhandled enum values can point here
// when one is added. The empty string after the switch serves values outside the enum.
std::string reasonFor(AgentLeakEvidence evidence) {
    switch (evidence) {
    case AgentLeakEvidence::directEnvironmentDump:
        return "Quorvel detected a direct environment dump while agent access may be active.";
    case AgentLeakEvidence::environmentFileRead:
        return "Quorvel detected a direct read of a local environment file.";
    case AgentLeakEvidence::repeatedDeniedTokenUse:
        return "Quorvel detected repeated use of denied authority.";
    case AgentLeakEvidence::callerBindingMismatch:
        return "Quorvel detected use from a caller that does not match the approved identity.";
    case AgentLeakEvidence::outsideApprovedItemScope:
        return "Quorvel detected an item request outside the approved exact scope.";
    }
    return {};
}

// Begins with a space because it is appended straight to a finished sentence.
constexpr std::string_view postToolSuffix =
    " The tool had already completed, so this record does not claim prevention.";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again. `from` must not be empty, or the search would match at every position
// without end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Words at white space of any kind, each without surrounding quotes.
std::vector<std::string> wordsOf(std::string_view segment) {
    std::vector<std::string> words;
    std::string word;
    // A word made only of quotes is still a word (an empty one): dropping it
    // would make the word after it the command name, so `'' env` would read
    // as a dump although the shell runs a command with an empty name.
    const auto flush = [&] {
        if (word.empty()) {
            return;
        }
        // Quotes are stripped at the two ends only and do not hold words together: `"a b"` gives
        // the words a and b, while `x"y` keeps its inner quote.
        const std::size_t first = word.find_first_not_of("\"'");
        if (first == std::string::npos) {
            words.emplace_back();
        } else {
            const std::size_t last = word.find_last_not_of("\"'");
            words.push_back(word.substr(first, last - first + 1));
        }
        word.clear();
    };
    std::size_t offset = 0;
    while (offset < segment.size()) {
        // Steps by whole decoded characters so that white space outside ASCII separates words too;
        // the original bytes are what is copied.
        const auto decoded = text::decodeScalar(segment, offset);
        if (text::isWhitespace(decoded.scalar)) {
            flush();
        } else {
            word.append(segment.substr(offset, decoded.length));
        }
        offset += decoded.length;
    }
    // The last word has no white space behind it to end it.
    flush();
    return words;
}

// Reduces a command or file word to a comparable name: "/usr/bin/ENV" becomes "env".
std::string lowerName(std::string_view word) {
    return text::lowercased(platform::paths::lastPathComponent(word));
}

// The folder does not matter and the name is compared in lower case: "config/.env" and
// ".ENV.local" match, "prod.env" and ".environment" do not.
bool isEnvironmentFileWord(std::string_view word) {
    const std::string name = lowerName(word);
    return name == ".env" || name == ".envrc" || name.starts_with(".env.");
}

} // namespace

std::string_view rawValue(AgentLeakResponseMode value) noexcept {
    return nameIn(modes, value);
}
std::string_view rawValue(AgentLeakResponseOutcome value) noexcept {
    return nameIn(outcomes, value);
}
std::string_view rawValue(AgentLeakHookPhase value) noexcept {
    return nameIn(phases, value);
}
std::string_view rawValue(AgentLeakHookPermissionDecision value) noexcept {
    return nameIn(permissions, value);
}
std::string_view rawValue(AgentLeakEvidence value) noexcept {
    return nameIn(evidences, value);
}
std::optional<AgentLeakResponseOutcome> parseAgentLeakResponseOutcome(std::string_view text) noexcept {
    return caseIn(outcomes, text);
}
std::optional<AgentLeakHookPhase> parseAgentLeakHookPhase(std::string_view text) noexcept {
    return caseIn(phases, text);
}
std::optional<AgentLeakHookPermissionDecision>
parseAgentLeakHookPermissionDecision(std::string_view text) noexcept {
    return caseIn(permissions, text);
}
std::optional<AgentLeakEvidence> parseAgentLeakEvidence(std::string_view text) noexcept {
    return caseIn(evidences, text);
}

// The two optional fields are left out when unset, not written as null, and fromJson reads them as
// optional in turn.
json::Json AgentLeakResponseDecision::toJson() const {
    json::Json out = json::Json::object();
    out["outcome"] = std::string(rawValue(outcome));
    if (evidence) {
        out["evidence"] = std::string(rawValue(*evidence));
    }
    out["phase"] = std::string(rawValue(phase));
    if (hookPermissionDecision) {
        out["hookPermissionDecision"] = std::string(rawValue(*hookPermissionDecision));
    }
    out["preventedAction"] = preventedAction;
    out["shouldRevokeAuthority"] = shouldRevokeAuthority;
    out["reason"] = reason;
    return out;
}

// Reads the stored fields as they are; the outcome is not worked out again from evidence and
// phase.
AgentLeakResponseDecision AgentLeakResponseDecision::fromJson(const json::Json& in) {
    json::requireObject(in, "leak response decision");
    AgentLeakResponseDecision decision;
    decision.outcome = json::requireRawValue(in, "outcome", &parseAgentLeakResponseOutcome);
    decision.evidence = json::optionalRawValue(in, "evidence", &parseAgentLeakEvidence);
    decision.phase = json::requireRawValue(in, "phase", &parseAgentLeakHookPhase);
    decision.hookPermissionDecision =
        json::optionalRawValue(in, "hookPermissionDecision", &parseAgentLeakHookPermissionDecision);
    decision.preventedAction = json::requireBool(in, "preventedAction");
    decision.shouldRevokeAuthority = json::requireBool(in, "shouldRevokeAuthority");
    decision.reason = json::requireString(in, "reason");
    return decision;
}

namespace AgentLeakResponsePolicy {

// Matches the start of the name in any case, so " PostToolUse " counts as after the tool. A
// missing or unknown event name counts as before it, the phase in which a permission answer is
// given.
AgentLeakHookPhase phase(const std::optional<std::string>& hookEventName) {
    if (hookEventName && text::lowercased(text::trimWhitespace(*hookEventName)).starts_with("posttool")) {
        return AgentLeakHookPhase::postTool;
    }
    return AgentLeakHookPhase::preTool;
}

// Works through the segments from left to right and returns at the first match, so "cat .env; env"
// reports the file read and not the dump. For "cd app && cat .env" the text becomes "cd app | cat
// .env"; the segment "cd app" matches nothing, and "cat .env" gives environmentFileRead.
std::optional<AgentLeakEvidence> evidence(const std::optional<std::string>& command) {
    if (!command) {
        return std::nullopt;
    }
    std::string joined = *command;
    // A single & is no separator in the search below, so "&&" has to become one first.
    replaceAll(joined, "&&", "|");
    replaceAll(joined, "||", "|");
    std::size_t start = 0;
    // The last segment ends at the text's size, which sets start to size + 1 and ends the loop. A
    // separator at the very end leaves start equal to size: one more empty segment, still a valid
    // position for substr.
    while (start <= joined.size()) {
        const std::size_t end = std::min(joined.find_first_of(";|", start), joined.size());
        const std::vector<std::string> words = wordsOf(std::string_view(joined).substr(start, end - start));
        start = end + 1;
        if (words.empty()) {
            continue;
        }
        // Only the first word of a segment is taken as the command, so "echo env" is no dump.
        const std::string name = lowerName(words.front());
        if (name == "env" || name == "printenv") {
            return AgentLeakEvidence::directEnvironmentDump;
        }
        // Must be written in lower case, as the name compared with them has been lowered.
        static constexpr std::array<std::string_view, 11> readers = {
            ".", "awk", "cat", "grep", "head", "less", "more", "rg", "sed", "source", "tail"};
        if (std::find(readers.begin(), readers.end(), name) != readers.end()) {
            // Every argument is looked at, so options and patterns may come first, as in "grep -n
            // KEY .env.local".
            for (std::size_t index = 1; index < words.size(); ++index) {
                if (isEnvironmentFileWord(words[index])) {
                    return AgentLeakEvidence::environmentFileRead;
                }
            }
        }
    }
    return std::nullopt;
}

// Before the tool runs, the mode alone sets the permission: observe allows, confirm asks, block
// denies. The evidence matters only in block mode, where authority evidence also revokes. With
// callerBindingMismatch, block gives revokeAndDeny; with environmentFileRead it gives deny.
AgentLeakResponseDecision decision(AgentLeakEvidence evidence, AgentLeakHookPhase phase,
                                   AgentLeakResponseMode mode) {
    AgentLeakResponseDecision out;
    out.evidence = evidence;
    out.phase = phase;
    out.reason = reasonFor(evidence);
    const bool authority = isAuthorityEvidence(evidence);
    if (phase == AgentLeakHookPhase::preTool) {
        switch (mode) {
        case AgentLeakResponseMode::observe:
            out.outcome = AgentLeakResponseOutcome::warn;
            out.hookPermissionDecision = AgentLeakHookPermissionDecision::allow;
            break;
        case AgentLeakResponseMode::confirm:
            out.outcome = AgentLeakResponseOutcome::warn;
            out.hookPermissionDecision = AgentLeakHookPermissionDecision::ask;
            // Asking counts as prevented here, although the outcome stays at warn.
            out.preventedAction = true;
            break;
        case AgentLeakResponseMode::block:
            out.outcome =
                authority ? AgentLeakResponseOutcome::revokeAndDeny : AgentLeakResponseOutcome::deny;
            out.hookPermissionDecision = AgentLeakHookPermissionDecision::deny;
            out.preventedAction = true;
            out.shouldRevokeAuthority = authority;
            break;
        }
        return out;
    }
    // From here on the tool has run: preventedAction keeps its false and the permission stays
    // unset. A plain deny does not occur in this phase; block with environmentFileRead gives warn,
    // block with authority evidence still revokes.
    out.reason += postToolSuffix;
    const bool revoke = mode == AgentLeakResponseMode::block && authority;
    out.outcome = revoke ? AgentLeakResponseOutcome::revokeAndDeny : AgentLeakResponseOutcome::warn;
    out.shouldRevokeAuthority = revoke;
    return out;
}

AgentLeakResponseDecision decision(const std::optional<std::string>& command,
                                   const std::optional<std::string>& hookEventName,
                                   AgentLeakResponseMode mode) {
    const AgentLeakHookPhase derived = phase(hookEventName);
    if (const std::optional<AgentLeakEvidence> found = evidence(command)) {
        return decision(*found, derived, mode);
    }
    // No rule matched, so the mode plays no part: the outcome keeps its default, allow, and the
    // evidence stays empty.
    AgentLeakResponseDecision out;
    out.phase = derived;
    if (derived == AgentLeakHookPhase::preTool) {
        out.hookPermissionDecision = AgentLeakHookPermissionDecision::allow;
    }
    out.reason = "No mediated leak-risk rule matched.";
    return out;
}

} // namespace AgentLeakResponsePolicy

} // namespace quorvel
