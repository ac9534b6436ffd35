/*
 * Compares, names and serialises the caller that a grant is bound to. Two tables of member
 * pointers drive the work: one lists the details that the strict and the loose comparison walk,
 * the other pairs optional fields with their JSON keys so that writing and reading stay in step.
 * The strict comparison turns to WorkspaceAuthority when two working directories differ in text.
 * Display names come from a chain of lookups, bundle first, then executable, with title-casing as
 * the last resort.
 */
#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"

#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"
#include "KeysteadBridge/Workspace/WorkspaceAuthority.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <array>
#include <utility>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;

namespace {

using Field = std::optional<std::string> AgentJITCallerFingerprint::*;

// The details a grant may know of its caller, in the order they are checked.
constexpr std::array<Field, 7> detailFields = {
    &AgentJITCallerFingerprint::bundleIdentifier,       &AgentJITCallerFingerprint::signingTeamId,
    &AgentJITCallerFingerprint::signingIdentity,        &AgentJITCallerFingerprint::parentProcessName,
    &AgentJITCallerFingerprint::parentBundleIdentifier, &AgentJITCallerFingerprint::hostProcessName,
    &AgentJITCallerFingerprint::hostBundleIdentifier,
};

// Holds the seven compared details plus the session scope and the working directory, which have
// comparison rules of their own and so stay out of detailFields. A new optional field needs an
// entry here to survive a round trip through JSON, and one in detailFields to count in matches and
// isConsistent.
constexpr std::array<std::pair<std::string_view, Field>, 9> optionalKeys = {{
    {"bundleIdentifier", &AgentJITCallerFingerprint::bundleIdentifier},
    {"signingTeamId", &AgentJITCallerFingerprint::signingTeamId},
    {"signingIdentity", &AgentJITCallerFingerprint::signingIdentity},
    {"parentProcessName", &AgentJITCallerFingerprint::parentProcessName},
    {"parentBundleIdentifier", &AgentJITCallerFingerprint::parentBundleIdentifier},
    {"hostProcessName", &AgentJITCallerFingerprint::hostProcessName},
    {"hostBundleIdentifier", &AgentJITCallerFingerprint::hostBundleIdentifier},
    {"sessionScope", &AgentJITCallerFingerprint::sessionScope},
    {"workingDirectory", &AgentJITCallerFingerprint::workingDirectory},
}};

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Empty pieces are skipped, so runs of separators shrink to one space and those at the ends
// vanish: "my__agent-" gives "My Agent". The rest of a piece is lowered, so "myTOOL" reads
// "Mytool".
std::string titleCased(std::string_view name) {
    std::string spaced(name);
    for (char& c : spaced) {
        if (c == '_' || c == '-') {
            c = ' ';
        }
    }
    std::string out;
    std::size_t start = 0;
    while (start < spaced.size()) {
        std::size_t end = spaced.find(' ', start);
        if (end == std::string::npos) {
            end = spaced.size();
        }
        if (end > start) {
            const std::string piece = text::lowercased(std::string_view(spaced).substr(start, end - start));
            // Measures the first letter as a grapheme, so a character of several bytes is not
            // split before it is uppercased.
            const std::size_t first = text::graphemePrefixLength(piece, 1);
            if (!out.empty()) {
                out += ' ';
            }
            out += text::uppercased(piece.substr(0, first)) + piece.substr(first);
        }
        start = end + 1;
    }
    return out;
}

// Expects lowercased input, as the search is case-sensitive. Substrings suffice, so an identifier
// with a suffix still matches; the first test that hits wins.
std::optional<std::string_view> displayNameOfBundle(std::string_view bundle) {
    if (contains(bundle, "com.microsoft.vscode")) {
        return "Visual Studio Code";
    }
    if (contains(bundle, "com.todesktop.230313mzl4w4u92") || contains(bundle, "com.cursor")) {
        return "Cursor";
    }
    if (contains(bundle, "windsurf") || contains(bundle, "com.cognition.devin")) {
        return "Devin Desktop";
    }
    if (contains(bundle, "dev.zed.zed")) {
        return "Zed";
    }
    if (contains(bundle, "com.anthropic.claude")) {
        return "Claude";
    }
    if (contains(bundle, "com.google.antigravity")) {
        return "Antigravity";
    }
    if (contains(bundle, "codex")) {
        return "Codex";
    }
    return std::nullopt;
}

// Expects a lowercased name. The short names must match whole or be followed by a separator, so
// "agy.bin" is recognised while "agyle" is not.
std::optional<std::string_view> displayNameOfProcess(std::string_view name) {
    if (name == "agy" || name.starts_with("agy.")) {
        return "Antigravity CLI";
    }
    if (name == "antigravity" || name.starts_with("antigravity-") || name.starts_with("antigravity ") ||
        name == "agy-desktop-helper") {
        return "Antigravity";
    }
    if (contains(name, "windsurf") || name == "devin" || name.starts_with("devin-")) {
        return "Devin Desktop";
    }
    return std::nullopt;
}

} // namespace

bool AgentJITCallerFingerprint::matches(const AgentJITCallerFingerprint& caller) const {
    if (processName != caller.processName) {
        return false;
    }
    for (const Field field : detailFields) {
        // One-sided: a detail the grant lacks is skipped, but one the grant has and the caller
        // lacks fails, since a filled optional never equals an empty one. Swapping grant and
        // caller can change the answer.
        if (this->*field && caller.*field != this->*field) {
            return false;
        }
    }
    if (sessionScope != caller.sessionScope) {
        return false;
    }
    // Two absent directories match and a single absent one does not. Past this test both can be
    // dereferenced.
    if (!workingDirectory || !caller.workingDirectory) {
        return !workingDirectory && !caller.workingDirectory;
    }
    if (*workingDirectory == *caller.workingDirectory) {
        return true;
    }
    // The grant's directory is passed as the root and the caller's as the path to place under it,
    // so the order matters. The git comparison runs only when that check yields nothing.
    return WorkspaceAuthority::validatedRoot(workingDirectory, caller.workingDirectory).has_value() ||
           WorkspaceAuthority::sharesGitRepository(*workingDirectory, *caller.workingDirectory);
}

bool AgentJITCallerFingerprint::isConsistent(const AgentJITCallerFingerprint& a,
                                             const AgentJITCallerFingerprint& b) {
    if (a.processName != b.processName) {
        return false;
    }
    for (const Field field : detailFields) {
        // Symmetric but not transitive: a caller without a team identifier agrees with team A and
        // with team B, though those two disagree with each other.
        if (a.*field && b.*field && a.*field != b.*field) {
            return false;
        }
    }
    return a.sessionScope == b.sessionScope && a.workingDirectory == b.workingDirectory;
}

std::string AgentJITCallerFingerprint::displayName() const {
    const std::string& name = parentProcessName ? *parentProcessName : processName;
    const auto& bundle = parentBundleIdentifier ? parentBundleIdentifier : bundleIdentifier;
    std::string primary = agentJITDisplayName(name, bundle);
    if (!hostProcessName) {
        return primary;
    }
    const std::string host = agentJITDisplayName(*hostProcessName, hostBundleIdentifier);
    // Compares the finished names, not the process names, so an agent and a host that resolve to
    // the same application are shown once.
    return host == primary ? primary : primary + " via " + host;
}

Json AgentJITCallerFingerprint::toJson() const {
    Json out = Json::object();
    out["processName"] = processName;
    for (const auto& [key, field] : optionalKeys) {
        json::putOptional(out, key, this->*field);
    }
    return out;
}

AgentJITCallerFingerprint AgentJITCallerFingerprint::fromJson(const Json& value) {
    json::requireObject(value, "callerFingerprint");
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = json::requireString(value, "processName");
    for (const auto& [key, field] : optionalKeys) {
        fingerprint.*field = json::optionalString(value, key);
    }
    return fingerprint;
}

std::string agentJITDisplayName(std::string_view processName,
                                const std::optional<std::string>& bundleIdentifier) {
    // The view that comes back points at a string literal, not into the lowercased temporary, so
    // it remains valid after this call's argument is gone.
    if (const auto name = displayNameOfBundle(text::lowercased(bundleIdentifier.value_or("")))) {
        return std::string(*name);
    }
    const std::string lowered = text::lowercased(processName);
    // Linux has no bundle identifiers: its editors are known by their
    // executables.
    if (const auto host = AgenticProcessDetector::linuxAgentHost(lowered)) {
        return std::string(host->displayName);
    }
    if (const auto name = displayNameOfProcess(lowered)) {
        return std::string(*name);
    }
    return titleCased(processName);
}

} // namespace quorvel
