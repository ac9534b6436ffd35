/*
 * Answers derived questions about a process's code from the virtual queries an implementation
 * supplies. Two of them start from signingInformation for a pid, and currentTeamIdentifier starts
 * from ownSigningInformation. Nothing is remembered here, so every call asks again, and missing
 * information gives false or no value.
 */
#include "Platform/CodeSigning/CodeSigningProviding.hpp"

#include "Platform/CodeSigning/CodeRequirement.hpp"

#include <algorithm>
#include <array>

namespace quorvel::platform {

std::optional<CodeIdentity> CodeSigningProviding::validatedCodeIdentity(std::int32_t pid) const {
    const auto signing = signingInformation(pid);
    // Both names must be present and non-empty, so an identifier without a team yields nothing.
    if (!signing || !signing->identifier || signing->identifier->empty() || !signing->teamIdentifier ||
        signing->teamIdentifier->empty()) {
        return std::nullopt;
    }
    return CodeIdentity{*signing->identifier, *signing->teamIdentifier};
}

bool CodeSigningProviding::satisfiesRequirement(std::int32_t pid, std::string_view requirement) const {
    if (pid < 2) {
        return false;
    }
    const auto signing = signingInformation(pid);
    if (!signing) {
        return false;
    }
    // Information with no names in it still gets this far; the requirement decides about it.
    const auto compiled = CodeRequirement::parse(requirement);
    return compiled && compiled->isSatisfiedBy(*signing);
}

std::optional<std::string> CodeSigningProviding::currentTeamIdentifier() const {
    const auto signing = ownSigningInformation();
    if (!signing || !signing->teamIdentifier || signing->teamIdentifier->empty()) {
        return std::nullopt;
    }
    return signing->teamIdentifier;
}

bool isTerminalApplication(const SigningInformation& signing) {
    static constexpr std::array<std::string_view, 15> terminals = {
        "gnome-terminal-server", "kgx", "konsole", "xfce4-terminal", "xterm", "kitty", "alacritty", "foot",
        "wezterm-gui", "ghostty", "tilix", "terminator",
        // Multiplexers and remote logins own
        // the terminal their shells run in.
        "tmux", "screen", "sshd"};
    // The whole name must match, and only together with the platform flag: "kitty" without the
    // flag is no terminal.
    return signing.isPlatformBinary && signing.identifier &&
           std::find(terminals.begin(), terminals.end(), *signing.identifier) != terminals.end();
}

} // namespace quorvel::platform
