#include "KeysteadCore/Workspace/WorkspaceGuardEnvironment.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel::WorkspaceGuardEnvironment {

namespace {

std::string valueOf(const Environment& environment, std::string_view name) {
    const auto found = environment.find(std::string(name));
    return found == environment.end() ? std::string() : found->second;
}

// The three launch lines. The awk step drops trailing slashes before it
// takes an entry's last component, as isShimDirectory does, so that a
// shim folder written with a slash leaves the path too.
std::string launchLines(const std::optional<std::string>& agentPlatform, std::string_view command,
                        std::string_view separator) {
    std::string line3 = "exec /usr/bin/env ";
    for (std::size_t index = 0; index < guardVariables.size(); ++index) {
        line3 += (index == 0 ? "-u " : " -u ") + std::string(guardVariables[index]);
    }
    line3 += " PATH=\"$_quorvel_path\"";
    if (agentPlatform && isSafePlatformValue(*agentPlatform)) {
        line3 += " QUORVEL_AGENT_PLATFORM=" + *agentPlatform + " QUORVEL_AGENT_INVOKES_QUORVEL=1";
    }
    line3 += " ";
    line3 += command;
    return std::string("_quorvel_path=\"${QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH:-$PATH}\"") +
           std::string(separator) +
           "_quorvel_clean_path=\"$(printf '%s' \"$_quorvel_path\" | /usr/bin/awk 'BEGIN { RS = \":\"; ORS = "
           "\"\" } "
           "{ entry = $0; sub(/\\/+$/, \"\", entry); sub(/.*\\//, \"\", entry) } entry !~ /^quorvel-guard-/ "
           "{ printf \"%s%s\", sep, $0; sep = \":\" }')\" && _quorvel_path=\"$_quorvel_clean_path\"" +
           std::string(separator) + line3;
}

} // namespace

bool isShimDirectory(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.starts_with(shimDirectoryPrefix);
}

bool isGuarded(const Environment& environment) {
    if (std::ranges::any_of(guardVariables,
                            [&](std::string_view name) { return !valueOf(environment, name).empty(); })) {
        return true;
    }
    const auto path = valueOf(environment, "PATH");
    return std::ranges::any_of(platform::text::components(path, ':'), [](std::string_view entry) {
        return !entry.empty() && isShimDirectory(entry);
    });
}

std::optional<std::string> restoredPath(const Environment& environment) {
    if (environment.empty()) {
        return std::nullopt;
    }
    const auto pathEntry = environment.find("PATH");
    std::string base = valueOf(environment, originalPathVariable);
    if (base.empty()) {
        if (pathEntry == environment.end()) {
            return std::nullopt;
        }
        base = pathEntry->second;
    }
    const auto shim = environment.find(std::string(shimDirectoryVariable));
    std::string joined;
    bool first = true;
    for (const auto entry : platform::text::components(base, ':')) {
        if ((shim != environment.end() && entry == shim->second) || isShimDirectory(entry)) {
            continue;
        }
        if (!first) {
            joined += ':';
        }
        joined += entry;
        first = false;
    }
    if (pathEntry != environment.end() && pathEntry->second == joined) {
        return std::nullopt;
    }
    return joined;
}

Environment unguardedEnvironment(const Environment& environment) {
    if (!isGuarded(environment)) {
        return environment;
    }
    const auto restored = restoredPath(environment);
    Environment out = environment;
    for (const auto name : guardVariables) {
        out.erase(std::string(name));
    }
    if (restored) {
        out["PATH"] = *restored;
    }
    return out;
}

bool isSafePlatformValue(std::string_view platform) {
    return !platform.empty() && platform.size() <= 64 && std::ranges::all_of(platform, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

std::string unguardedLaunchCommand(const std::optional<std::string>& agentPlatform,
                                   std::string_view command) {
    return "(" + launchLines(agentPlatform, command, "; ") + ")";
}

} // namespace quorvel::WorkspaceGuardEnvironment
