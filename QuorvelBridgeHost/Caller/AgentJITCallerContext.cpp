/*
 * Decides whether a call comes from a person typing in a terminal, using only the identity facts
 * already gathered about the caller, its parent and its host. The tool's own identity is tested
 * first, then the terminal above it, with iTerm2's server process accepted in place of a shell.
 */
#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"

#include "Platform/CodeSigning/CodeSigningProviding.hpp"
#include "Platform/Text/Text.hpp"

namespace quorvel {

namespace {

bool isPresent(const std::optional<std::string>& text) {
    return text.has_value() && !text->empty();
}

bool hasSigningIdentity(const ParentProcessInfo& process) {
    return isPresent(process.signingIdentity);
}

} // namespace

const std::set<std::string, std::less<>>& AgentJITCallerContext::interactiveShellNames() {
    static const std::set<std::string, std::less<>> names = {"bash", "fish", "nu", "sh", "tcsh", "zsh"};
    return names;
}

const std::set<std::string, std::less<>>& AgentJITCallerContext::commandLineToolIdentifiers() {
    static const std::set<std::string, std::less<>> identifiers = {"quorvel", "com.quorvel.cli"};
    return identifiers;
}

bool AgentJITCallerContext::isRecognizedTerminalApplication(const ParentProcessInfo& process) {
    // An unknown platform-binary flag counts as false.
    return platform::isTerminalApplication({process.bundleIdentifier, process.signingTeamId,
                                            process.signingIdentity,
                                            process.isPlatformBinary.value_or(false)});
}

bool AgentJITCallerContext::isHumanTerminalCaller(const std::optional<CallerIdentity>& caller) {
    if (!caller || !caller->bundleIdentifier ||
        !commandLineToolIdentifiers().contains(*caller->bundleIdentifier) ||
        !isPresent(caller->signingTeamId) || !isPresent(caller->signingIdentity)) {
        return false;
    }
    const auto& parent = caller->parentProcess;
    // A known host settles the answer: when it is no recognised terminal, neither the wrapped
    // terminal nor the parent is considered.
    if (const auto& host = caller->hostProcess) {
        if (!isRecognizedTerminalApplication(*host) || !parent) {
            return false;
        }
        // The name is lower-cased to suit the set, so "ZSH" matches "zsh".
        return interactiveShellNames().contains(platform::text::lowercased(parent->processName)) ||
               isITermServerSession(*parent, *host);
    }
    if (caller->wrappedTerminal) {
        return isRecognizedTerminalApplication(*caller->wrappedTerminal);
    }
    // Reached only with neither host nor wrapped terminal, when the parent itself must be the
    // terminal.
    return parent && isRecognizedTerminalApplication(*parent);
}

bool AgentJITCallerContext::isITermServerSession(const ParentProcessInfo& parent,
                                                 const ParentProcessInfo& host) {
    // The team and identity are optionals, so a process lacking either fails the comparison.
    return parent.bundleIdentifier == "iTermServer" && parent.signingTeamId == iTermTeamIdentifier &&
           hasSigningIdentity(parent) && host.bundleIdentifier == "com.googlecode.iterm2" &&
           host.signingTeamId == iTermTeamIdentifier && hasSigningIdentity(host);
}

} // namespace quorvel
