/*
 * Guesses which files a recorded command line touched and blends those guesses with the file
 * events that were recorded directly. A command's first word picks one action, its remaining words
 * become absolute paths, and each path yields one candidate event. A candidate is dropped when its
 * key is already taken or when a recorded event on the same path lies close enough in time; the
 * rest are sorted by time, then identifier. Nothing is kept between calls and no file is opened:
 * paths are worked out as text, with the process's current directory or the home folder filled in
 * where a path needs one.
 */
#include "KeysteadBridge/Activity/AgentFileActivityInferrer.hpp"

#include "Platform/Files/PathComponent.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace fs = std::filesystem;
using Action = AgentFileActivityAction;

namespace {

// One action and the command names that stand for it. The array has seven places, so a shorter
// list is padded with empty names.
struct CommandSet {
    std::array<std::string_view, 7> names;
    Action action;
};
// In the order they are looked up; no name is in two.
constexpr std::array<CommandSet, 5> commandSets{{
    {{"bat", "cat", "head", "less", "more", "tail", "type"}, Action::read},
    {{"find", "ls", "tree"}, Action::list},
    {{"mkdir", "touch"}, Action::create},
    {{"cp", "install", "mv", "sed", "tee"}, Action::modify},
    {{"rm", "rmdir"}, Action::delete_},
}};

// Finds the action for a bare lower-case command name, which is the form commandName returns. The
// test for an empty name matters because an empty text would otherwise match the padding of the
// shorter sets.
std::optional<Action> actionOf(std::string_view name) {
    for (const CommandSet& set : commandSets) {
        if (std::find(set.names.begin(), set.names.end(), name) != set.names.end() && !name.empty()) {
            return set.action;
        }
    }
    return std::nullopt;
}

// White space, line breaks and both quote marks off both ends.
std::string trimmedToken(std::string_view text) {
    std::string trimmed(text);
    // White space and quotes can be nested, so both are stripped again until a pass leaves the
    // length unchanged. The nine characters ' "a b" ' shrink to seven, then to the three of a b,
    // and the next pass ends the loop. Blanks inside the text stay.
    for (std::size_t before = std::string::npos; before != trimmed.size();) {
        before = trimmed.size();
        trimmed = platform::text::trimWhitespace(trimmed);
        const std::size_t first = trimmed.find_first_not_of("\"'");
        // Nothing but quotes or white space was left, so there is no last character to look for.
        if (first == std::string::npos) {
            return {};
        }
        const std::size_t last = trimmed.find_last_not_of("\"'");
        trimmed = trimmed.substr(first, last - first + 1);
    }
    return trimmed;
}

// Reduces a program path to the form the command table uses: /usr/bin/CAT becomes cat. A text
// ending in a slash has no last component and is lower-cased whole.
std::string lowerLastComponent(std::string_view text) {
    std::string name = fs::path(std::string(text)).filename().string();
    if (name.empty()) {
        name = std::string(text);
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// Makes a path absolute and folds its dots and doubled slashes as text, without following symbolic
// links: /a/b/../c/ becomes /a/c. Trailing slashes go, but the root keeps its single one.
std::string standardized(const fs::path& path) {
    fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
    std::string out = absolute.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// Spares paths that already pass the plain absolute check the cost of being rebuilt.
std::string standardizedText(const std::string& path) {
    return platform::paths::isPlainAbsolutePath(path) ? path : standardized(fs::path(path));
}

// The limit itself counts as within, and it does not matter which of the two times is earlier.
bool withinSeconds(platform::Date left, platform::Date right, double seconds) {
    return std::abs(std::chrono::duration<double>(left - right).count()) <= seconds;
}

void sortInEventOrder(std::vector<AgentFileActivityEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const auto& left, const auto& right) {
        if (left.recordedAt != right.recordedAt) {
            return left.recordedAt < right.recordedAt;
        }
        // The identifiers' bytes, in the order of their upper-case texts.
        return left.id < right.id;
    });
}

// Must order events exactly as sortInEventOrder does. If the two differed, merged could skip a
// sort that is needed or repeat one that is not.
bool inEventOrder(const AgentFileActivityEvent& left, const AgentFileActivityEvent& right) {
    return left.recordedAt != right.recordedAt ? left.recordedAt < right.recordedAt : left.id < right.id;
}

} // namespace

// The argument list wins over the command text whenever it has an entry, even if all its entries
// trim to nothing. An argument with blanks stays one token, whereas the text is cut at blanks,
// tabs and line breaks: cat "a b" as text gives cat, a and b.
std::vector<std::string> AgentFileActivityInferrer::commandTokens(const AgentCommandEvent& command) {
    std::vector<std::string> tokens;
    const auto keep = [&](std::string_view piece) {
        std::string token = trimmedToken(piece);
        if (!token.empty()) {
            tokens.push_back(std::move(token));
        }
    };
    if (!command.arguments.empty()) {
        for (const std::string& argument : command.arguments) {
            keep(argument);
        }
        return tokens;
    }
    if (!command.command) {
        return tokens;
    }
    const std::string_view text = *command.command;
    std::size_t start = 0;
    while (start < text.size()) {
        // At the last word the search finds no separator, so the end is held to the text's length
        // and the next start lies past it, which ends the loop. Two separators in a row give an
        // empty piece, which is skipped.
        const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
        if (end > start) {
            keep(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return tokens;
}

// A missing or blank executable falls back to the first token; with no token either there is no
// name, and inferredEvents passes the command over.
std::optional<std::string> AgentFileActivityInferrer::commandName(const AgentCommandEvent& command) {
    std::string source =
        command.executable ? platform::text::trimWhitespace(*command.executable) : std::string();
    if (source.empty()) {
        const std::vector<std::string> tokens = commandTokens(command);
        if (tokens.empty()) {
            return std::nullopt;
        }
        source = tokens.front();
    }
    return lowerLastComponent(source);
}

// Tries the absolute form, then the home folder, then the command's own folder, and last the
// process's current directory. In /work/src the token ../b.txt resolves to /work/b.txt.
std::string AgentFileActivityInferrer::resolvePath(std::string_view token,
                                                   const std::optional<std::string>& workingDirectory) {
    if (token.starts_with('/')) {
        return standardized(fs::path(std::string(token)));
    }
    if (token.starts_with("~/")) {
        fs::path home;
        try {
            home = platform::paths::homeDirectory();
        } catch (const std::exception&) {
        }
        return standardized(home / std::string(token.substr(2)));
    }
    if (workingDirectory && !workingDirectory->empty()) {
        return standardized(fs::path(*workingDirectory) / std::string(token));
    }
    return standardized(fs::path(std::string(token)));
}

std::vector<std::string> AgentFileActivityInferrer::pathArguments(const AgentCommandEvent& command) {
    std::vector<std::string> tokens = commandTokens(command);
    const std::optional<std::string> name = commandName(command);
    // The first token is dropped only if it is the command itself. With executable /bin/cat and
    // the single argument notes.txt the lists differ, so notes.txt is kept; from the text cat
    // notes.txt the leading cat is removed.
    if (name && !tokens.empty() && lowerLastComponent(tokens.front()) == *name) {
        tokens.erase(tokens.begin());
    }
    std::vector<std::string> paths;
    for (const std::string& token : tokens) {
        // Options and bare dot folders name no path here, so ls . yields no event at all.
        if (token.starts_with('-') || token == "." || token == "..") {
            continue;
        }
        std::string path = resolvePath(token, command.workingDirectory);
        // Compared after resolving, so a.txt and ./a.txt count once, in the place of the first.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

// Two events with equal keys share grant, path, action and a half-minute slot. Slots are fixed,
// not sliding: seconds 61 and 89 both fall in slot 2, while 90 opens slot 3.
std::string AgentFileActivityInferrer::inferenceKey(const std::optional<platform::Uuid>& grant,
                                                    const std::string& path, AgentFileActivityAction action,
                                                    platform::Date at) {
    const double bucket = std::trunc(platform::secondsSince1970(at) / 30);
    // Far outside any journal's dates, the bucket is given as it reads.
    const bool fits = bucket > static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
                      bucket < static_cast<double>(std::numeric_limits<std::int64_t>::max());
    return (grant ? grant->uppercaseString() : std::string()) + "|" + path + "|" +
           std::string(rawValue(action)) + "|" +
           (fits ? std::to_string(static_cast<std::int64_t>(bucket)) : std::to_string(bucket));
}

// Folds the key's bytes into sixteen, so the same key gives the same identifier on each run. For a
// first byte of 65, byte 0 becomes 65 and then 65 + 65 + 0 = 130. A change to the mixing changes
// the identifiers of inferred events.
platform::Uuid AgentFileActivityInferrer::stableEventID(std::string_view key) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t index = 0; index < key.size(); ++index) {
        const auto value = static_cast<std::uint8_t>(key[index]);
        bytes[index % 16] ^= value;
        std::uint8_t& mixed = bytes[(3 * index) % 16];
        mixed = static_cast<std::uint8_t>((mixed + value + (index % 251)) % 256);
    }
    // Sets the version and variant bits of a version 4 UUID: the third group of the text starts
    // with 4, the fourth with 8, 9, A or B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t index = 0; index < 16; ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            text += '-';
        }
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0x0F];
    }
    // The text always has 32 hexadecimal digits with dashes after bytes 4, 6, 8 and 10, so the
    // result is read without a check.
    return *platform::Uuid::parse(text);
}

std::vector<AgentFileActivityEvent>
AgentFileActivityInferrer::inferredEvents(const std::vector<AgentCommandEvent>& commands,
                                          const std::vector<AgentFileActivityEvent>& recorded) {
    // The commands' guesses first: only the recorded events on the paths
    // they name can cover one, so only those are indexed.
    struct Candidate {
        // The finished guess, moved into the result if it survives.
        AgentFileActivityEvent event;
        // The path after sanitizing and standardizing, the form in which recorded paths are looked
        // up too.
        std::string standardPath;
        std::string key;
    };
    std::vector<Candidate> candidates;
    std::unordered_set<std::string> namedPaths;
    for (const AgentCommandEvent& command : commands) {
        const std::optional<std::string> name = commandName(command);
        const std::optional<Action> action = name ? actionOf(*name) : std::nullopt;
        if (!action) {
            continue;
        }
        const AgentFileActivityStatus status = !command.exitStatus        ? AgentFileActivityStatus::inferred
                                               : *command.exitStatus == 0 ? AgentFileActivityStatus::succeeded
                                                                          : AgentFileActivityStatus::failed;
        for (const std::string& path : pathArguments(command)) {
            AgentFileActivityEvent raw;
            // The identifier comes from the path as resolved, before sanitizing, while the key
            // used for comparison is built further down from the sanitized one.
            raw.id = stableEventID(inferenceKey(command.agentJITGrantID, path, *action, command.recordedAt));
            raw.recordedAt = command.recordedAt;
            raw.agentPlatform = command.agentPlatform;
            raw.sessionID = command.sessionID;
            raw.turnID = command.turnID;
            raw.agentID = command.agentID;
            raw.agentType = command.agentType;
            raw.toolUseID = command.toolUseID;
            raw.agentJITGrantID = command.agentJITGrantID;
            raw.captureSource = AgentFileActivitySource::command;
            raw.workingDirectory = command.workingDirectory;
            raw.terminalSessionScope = command.terminalSessionScope;
            // The command's folder serves as the workspace root, from which sanitized derives the
            // relative path.
            raw.workspaceRoot = command.workingDirectory;
            raw.path = path;
            // Trailing slashes were stripped when the path was resolved, so the second test holds
            // only for the root folder.
            raw.kind = *action == Action::list || path.ends_with('/') ? AgentFileActivityKind::directory
                                                                      : AgentFileActivityKind::file;
            raw.action = *action;
            raw.status = status;
            raw.confidence = AgentFileActivityConfidence::inferred;
            raw.detail = "Inferred from command " + *name;
            Candidate candidate{AgentFileActivityEvent::sanitized(std::move(raw)), {}, {}};
            candidate.standardPath = standardizedText(candidate.event.path);
            // Built again because sanitizing may alter the path, and recorded events are keyed by
            // their stored one.
            candidate.key = inferenceKey(candidate.event.agentJITGrantID, candidate.standardPath,
                                         candidate.event.action, candidate.event.recordedAt);
            namedPaths.insert(candidate.standardPath);
            candidates.push_back(std::move(candidate));
        }
    }
    if (candidates.empty()) {
        return {};
    }
    // Starts with the recorded events' keys and takes in each accepted guess, so two cat a.txt
    // five seconds apart in one slot give a single event.
    std::unordered_set<std::string> keys;
    std::unordered_map<std::string, std::vector<const AgentFileActivityEvent*>> byPath;
    for (const AgentFileActivityEvent& event : recorded) {
        std::string path = standardizedText(event.path);
        if (!namedPaths.contains(path)) {
            continue;
        }
        // Has to come before the path is moved into the map. The map's pointers refer to the
        // caller's vector, which outlives this call.
        keys.insert(inferenceKey(event.agentJITGrantID, path, event.action, event.recordedAt));
        byPath[std::move(path)].push_back(&event);
    }
    std::vector<AgentFileActivityEvent> inferred;
    for (Candidate& candidate : candidates) {
        const AgentFileActivityEvent& event = candidate.event;
        if (keys.contains(candidate.key)) {
            continue;
        }
        const auto found = byPath.find(candidate.standardPath);
        // Catches what the fixed slots miss: a recorded event at second 89 covers a guess at 91,
        // though their slots are 2 and 3. The action is not compared, and a missing grant on
        // either side fits any grant.
        const bool covered =
            found != byPath.end() &&
            std::any_of(found->second.begin(), found->second.end(), [&](const AgentFileActivityEvent* other) {
                return (!other->agentJITGrantID || !event.agentJITGrantID ||
                        other->agentJITGrantID == event.agentJITGrantID) &&
                       withinSeconds(other->recordedAt, event.recordedAt, 30);
            });
        if (covered) {
            continue;
        }
        // The key and event are moved out last, since the checks above still read them.
        keys.insert(std::move(candidate.key));
        inferred.push_back(std::move(candidate.event));
    }
    sortInEventOrder(inferred);
    return inferred;
}

std::vector<AgentFileActivityEvent>
AgentFileActivityInferrer::merge(const std::vector<AgentCommandEvent>& commands,
                                 const std::vector<AgentFileActivityEvent>& recorded) {
    return merged(recorded, inferredEvents(commands, recorded));
}

std::vector<AgentFileActivityEvent>
AgentFileActivityInferrer::merged(const std::vector<AgentFileActivityEvent>& recorded,
                                  std::vector<AgentFileActivityEvent> inferred) {
    std::vector<AgentFileActivityEvent> all;
    all.reserve(recorded.size() + inferred.size());
    all = recorded;
    std::move(inferred.begin(), inferred.end(), std::back_inserter(all));
    // Recorded events sorted by time alone can still have ties out of identifier order, so the
    // order is tested even when nothing was inferred.
    if (!isInEventOrder(all)) {
        sortInEventOrder(all);
    }
    return all;
}

bool AgentFileActivityInferrer::isInEventOrder(const std::vector<AgentFileActivityEvent>& events) {
    return std::is_sorted(events.begin(), events.end(), inEventOrder);
}

} // namespace quorvel
