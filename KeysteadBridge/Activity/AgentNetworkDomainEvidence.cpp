/*
 * Guesses host names from the arguments of sampled processes, and turns network records into JSON
 * and back. AgentNetworkDomainObservation::extract redacts each argument list, drops the values of
 * sensitive options and hands the remaining tokens to hostnames. That splits a token into pieces
 * and tries each as a URL, as a user@host:path address and, where allowed, as a bare name. Each
 * candidate must pass normalizedHostname, so results share one lower-case form that can be
 * compared and sorted. The JSON half works from constant tables of stored names, and the functions
 * share no mutable state.
 */
#include "KeysteadBridge/Activity/AgentNetworkDomainEvidence.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/Activity/AgentNetworkProcessCoding.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <tuple>

namespace quorvel {

namespace json = platform::json;

namespace {

// Compared with the lowered file name of the executable. For these commands a plain argument such
// as example.com may count as a host; for others a URL or a user@host:path form is needed.
constexpr std::array<std::string_view, 6> networkCommands{"curl", "wget", "ping", "nc", "netcat", "ssh"};
// Entries are lower case and without dashes because optionName returns names that way, so -H and
// -h both match "h". An entry must equal the whole name, not just its beginning.
constexpr std::array<std::string_view, 17> sensitiveOptions{
    "authorization",  "cookie", "data",        "data-ascii", "data-binary", "data-raw",
    "data-urlencode", "form",   "form-string", "h",          "header",      "pass",
    "password",       "secret", "token",       "u",          "user"};
// urlHostname tries these in table order, not in the order they occur in the text. Entries must be
// lower case, since they are searched for in lowered text.
constexpr std::array<std::string_view, 7> schemes{"https://", "http://", "wss://", "ws://",
                                                  "ftp://",   "ssh://",  "git://"};
constexpr std::string_view pieceSeparators = " \t\n\r\v\f'\"()[]{};,";
constexpr std::string_view trimmedCharacters = "'\"()[]{};,<>";

bool contains(const auto& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

// Works byte by byte and keeps the length, so an offset found in the lowered copy is valid in the
// original text; urlHostname relies on this.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Sets length to the size of the scalar at offset whatever the answer, because piecesOf advances
// by it and must step over a multi-byte separator whole.
bool isSeparator(std::string_view text, std::size_t offset, std::size_t& length) {
    const platform::text::DecodedScalar scalar = platform::text::decodeScalar(text, offset);
    length = scalar.length;
    if (scalar.scalar < 0x80) {
        return pieceSeparators.find(static_cast<char>(scalar.scalar)) != std::string_view::npos;
    }
    // Line and paragraph separators and other Unicode white space.
    return platform::text::isWhitespace(scalar.scalar) || scalar.scalar == 0x85 || scalar.scalar == 0x2028 ||
           scalar.scalar == 0x2029;
}

// The pieces are views into token, so the token's text must outlive them. Empty pieces, as between
// the commas of "a,,b", are dropped after trimming.
std::vector<std::string_view> piecesOf(std::string_view token) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t offset = 0;
    while (offset < token.size()) {
        std::size_t length = 1;
        if (isSeparator(token, offset, length)) {
            pieces.push_back(token.substr(start, offset - start));
            start = offset + length;
        }
        offset += length;
    }
    // The last piece has no separator after it to push it in the loop.
    pieces.push_back(token.substr(start));
    std::vector<std::string_view> kept;
    for (std::string_view piece : pieces) {
        while (!piece.empty() && trimmedCharacters.find(piece.front()) != std::string_view::npos) {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && trimmedCharacters.find(piece.back()) != std::string_view::npos) {
            piece.remove_suffix(1);
        }
        if (!piece.empty()) {
            kept.push_back(piece);
        }
    }
    return kept;
}

template <class Enum, std::size_t N>
using Names = std::array<std::pair<Enum, std::string_view>, N>;
// Serves both directions, rawValue and parse. A new enumerator needs a row here, or it would be
// written as "inferred" and its own name would not parse.
constexpr Names<AgentNetworkEvidenceConfidence, 2> confidences{{
    {AgentNetworkEvidenceConfidence::observed, "observed"},
    {AgentNetworkEvidenceConfidence::inferred, "inferred"},
}};

} // namespace

// Returns the bare array, in the given order with duplicates kept. The reader below takes the
// enclosing object, so the array has to be stored there under "grantIDs".
json::Json agentNetworkGrantIDsJson(const std::vector<platform::Uuid>& grants) {
    json::Json array = json::Json::array();
    for (const platform::Uuid& grant : grants) {
        array.push_back(json::uuidValue(grant));
    }
    return array;
}

// One entry that is not a UUID throws and so rejects the whole list instead of being skipped.
std::vector<platform::Uuid> readAgentNetworkGrantIDs(const json::Json& in) {
    return json::readArrayMember(in, "grantIDs", [](const json::Json& value) {
        const std::optional<platform::Uuid> id = platform::Uuid::parse(json::asString(value, "grantIDs"));
        if (!id) {
            throw json::JsonError("grantIDs", "not a UUID");
        }
        return *id;
    });
}

std::int32_t readAgentNetworkPID(const json::Json& in) {
    const std::int64_t pid = json::requireInt64(in, "pid");
    // Checked at 64 bits before narrowing: 2147483648 throws here, where the cast alone would
    // yield a different pid.
    if (pid < INT32_MIN || pid > INT32_MAX) {
        throw json::JsonError("pid", "out of range");
    }
    return static_cast<std::int32_t>(pid);
}

// The argument is ignored because the enumeration has one value; a second would need changes here
// and in the parser.
std::string_view rawValue(AgentNetworkDomainEvidenceSource) noexcept {
    return "commandArgument";
}

std::string_view rawValue(AgentNetworkEvidenceConfidence value) noexcept {
    for (const auto& [known, name] : confidences) {
        if (known == value) {
            return name;
        }
    }
    return "inferred";
}

std::optional<AgentNetworkDomainEvidenceSource>
parseAgentNetworkDomainEvidenceSource(std::string_view text) noexcept {
    if (text == "commandArgument") {
        return AgentNetworkDomainEvidenceSource::commandArgument;
    }
    return std::nullopt;
}

std::optional<AgentNetworkEvidenceConfidence>
parseAgentNetworkEvidenceConfidence(std::string_view text) noexcept {
    for (const auto& [known, name] : confidences) {
        if (name == text) {
            return known;
        }
    }
    return std::nullopt;
}

// Skips leading equals signs, stops at the next one, then strips dashes: "--Header=X" gives
// "header", "-H" gives "h" and "==" gives an empty name. A word without dashes comes back as
// itself, lowered.
std::string AgentNetworkDomainObservation::optionName(std::string_view token) {
    const std::size_t start = token.find_first_not_of('=');
    if (start == std::string_view::npos) {
        return {};
    }
    // With no further equals sign, find returns npos; the huge count is clamped by substr, which
    // takes the rest of the token.
    std::string_view name = token.substr(start, token.find('=', start) - start);
    while (!name.empty() && name.front() == '-') {
        name.remove_prefix(1);
    }
    return lowered(name);
}

bool AgentNetworkDomainObservation::isEnvironmentAssignment(std::string_view token) {
    const std::size_t equals = token.find('=');
    if (equals == std::string_view::npos || equals == 0 || token.front() == '-') {
        return false;
    }
    const std::string_view name = token.substr(0, equals);
    for (std::size_t offset = 0; offset < name.size();) {
        const platform::text::DecodedScalar scalar = platform::text::decodeScalar(name, offset);
        offset += scalar.length;
        if (scalar.scalar == '_') {
            continue;
        }
        const platform::text::GeneralCategory category = platform::text::generalCategory(scalar.scalar);
        if (category != platform::text::GeneralCategory::letter &&
            category != platform::text::GeneralCategory::mark &&
            category != platform::text::GeneralCategory::number) {
            return false;
        }
    }
    return true;
}

// Returns the lowered name without port or outer dots, or nothing if it cannot be a dotted host
// name. "API.Example.com.:8080" becomes "api.example.com", while "localhost" is rejected for
// having no dot.
std::optional<std::string> AgentNetworkDomainObservation::normalizedHostname(std::string_view candidate) {
    candidate = candidate.substr(0, candidate.find(':'));
    while (!candidate.empty() && candidate.front() == '.') {
        candidate.remove_prefix(1);
    }
    while (!candidate.empty() && candidate.back() == '.') {
        candidate.remove_suffix(1);
    }
    const std::string name = lowered(candidate);
    // The length is measured after the port and outer dots are gone, so they do not count towards
    // 253.
    if (name.size() > 253 || name.find('.') == std::string::npos) {
        return std::nullopt;
    }
    const std::vector<std::string_view> labels = platform::text::components(name, '.');
    if (labels.size() < 2) {
        return std::nullopt;
    }
    for (const std::string_view label : labels) {
        // An empty label comes from two dots in a row, as in "a..com".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return std::nullopt;
        }
        for (const char c : label) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || !(std::isalnum(byte) || c == '-')) {
                return std::nullopt;
            }
        }
    }
    const std::string_view last = labels.back();
    if (std::none_of(last.begin(), last.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> AgentNetworkDomainObservation::urlHostname(std::string_view piece) {
    const std::string lower = lowered(piece);
    for (const std::string_view scheme : schemes) {
        const std::size_t at = lower.find(scheme);
        if (at == std::string::npos) {
            continue;
        }
        const std::optional<platform::URL> url = platform::URL::parse(piece.substr(at));
        // Text that does not parse, or has no host, lets the next scheme be tried; a parsed host
        // that normalizedHostname rejects ends the search with nothing.
        if (!url || !url->host() || url->host()->empty()) {
            continue;
        }
        return normalizedHostname(*url->host());
    }
    return std::nullopt;
}

// Returns a set, so a host that occurs several times in a token is reported once.
std::set<std::string> AgentNetworkDomainObservation::hostnames(std::string_view token, bool allowBareNames) {
    std::set<std::string> names;
    if (isEnvironmentAssignment(token)) {
        return names;
    }
    for (const std::string_view piece : piecesOf(token)) {
        if (auto host = urlHostname(piece)) {
            names.insert(std::move(*host));
        }
        if (piece.find("://") == std::string_view::npos) {
            if (const std::size_t at = piece.find('@'); at != std::string_view::npos) {
                const std::string_view after = piece.substr(at + 1);
                if (const std::size_t colon = after.find(':'); colon != std::string_view::npos) {
                    if (auto host = normalizedHostname(after.substr(0, colon))) {
                        names.insert(std::move(*host));
                    }
                }
            }
        }
        // An option is not read as a bare name. A URL adds nothing here either: cut at its first
        // colon, it leaves "https", which has no dot.
        if (allowBareNames && !piece.starts_with('-')) {
            if (auto host = normalizedHostname(piece)) {
                names.insert(std::move(*host));
            }
        }
    }
    return names;
}

// Tokens are considered one by one, but the token before each decides whether it is the value of a
// sensitive option.
std::vector<AgentNetworkDomainObservation>
AgentNetworkDomainObservation::extract(const std::vector<InjectedProcessTreeSample>& samples,
                                       platform::Date observedAt) {
    std::map<std::string, AgentNetworkDomainObservation> byKey;
    for (const InjectedProcessTreeSample& sample : samples) {
        const std::string command = lowered(std::filesystem::path(sample.executable).filename().string());
        // Redaction comes first, so the host search sees the redacted text and not the raw
        // arguments.
        const std::vector<std::string> tokens = AgentCommandRedactor::redactedArguments(sample.arguments);
        for (std::size_t index = 0; index < tokens.size(); ++index) {
            const std::string& token = tokens[index];
            // Covers a value in its own token: after "--header", the next token is skipped
            // whatever it contains.
            if (index > 0 && contains(sensitiveOptions, optionName(tokens[index - 1]))) {
                continue;
            }
            // Covers the joined form, "--token=abc", where option and value share a token.
            if (token.starts_with('-') && token.find('=') != std::string::npos &&
                contains(sensitiveOptions, optionName(token))) {
                continue;
            }
            // The first token is not read as a bare name, though a URL in it still counts.
            const bool bare = index > 0 && contains(networkCommands, command);
            for (const std::string& host : hostnames(token, bare)) {
                AgentNetworkDomainObservation observation{observedAt,
                                                          sample.pid,
                                                          sample.startTime,
                                                          boundedText(sample.executable, 1024),
                                                          host,
                                                          AgentNetworkDomainEvidenceSource::commandArgument,
                                                          AgentNetworkEvidenceConfidence::inferred};
                // The start time keeps two processes that had the same pid apart. A later sighting
                // of the same host in the same process replaces the earlier one.
                byKey.insert_or_assign(std::to_string(sample.pid) + ":" + std::to_string(sample.startTime) +
                                           ":" + host + ":commandArgument",
                                       std::move(observation));
            }
        }
    }
    std::vector<AgentNetworkDomainObservation> observations;
    for (auto& [key, observation] : byKey) {
        observations.push_back(std::move(observation));
    }
    // The map orders its keys as text, which puts pid 10 before pid 9, so the pids are sorted
    // again as numbers. Entries equal in pid and host name, but from processes with different
    // start times, keep the map's order.
    std::stable_sort(observations.begin(), observations.end(), [](const auto& left, const auto& right) {
        return left.pid != right.pid ? left.pid < right.pid : left.hostname < right.hostname;
    });
    return observations;
}

namespace {

using Evidence = AgentNetworkDomainEvidence;
using record_fields::codedBy;
using record_fields::field;
using record_fields::StoredRawValue;

// One table drives both toJson and fromJson, so a field added here is written and read alike. The
// quoted names are the keys of stored records; renaming one would stop it matching records already
// written. Source and confidence go through their parse functions, since they are stored as text.
const auto evidenceFields = std::tuple_cat(
    agentNetworkProcess::fields<Evidence>,
    std::make_tuple(
        field("hostname", &Evidence::hostname),
        codedBy<StoredRawValue<AgentNetworkDomainEvidenceSource, parseAgentNetworkDomainEvidenceSource>>(
            field("source", &Evidence::source)),
        codedBy<StoredRawValue<AgentNetworkEvidenceConfidence, parseAgentNetworkEvidenceConfidence>>(
            field("confidence", &Evidence::confidence)),
        field("firstSeenAt", &Evidence::firstSeenAt), field("lastSeenAt", &Evidence::lastSeenAt),
        field("observationCount", &Evidence::observationCount)));

} // namespace

json::Json AgentNetworkDomainEvidence::toJson() const {
    return record_fields::encode(*this, evidenceFields);
}

AgentNetworkDomainEvidence AgentNetworkDomainEvidence::fromJson(const json::Json& in) {
    return record_fields::decode<AgentNetworkDomainEvidence>(in, "network domain evidence", evidenceFields);
}

} // namespace quorvel
