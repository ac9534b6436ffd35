#include "KeysteadBridge/SSHAgent/SSHAgentApprovalCopy.hpp"

#include "KeysteadBridge/Agent/AgenticProcessDetector.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorvel {

namespace {

using SSHAgentApprovalCopy::PromptAttribution;
using SSHAgentApprovalCopy::PromptProcess;

constexpr std::array<std::string_view, 9> gitRemoteSubcommands = {
    "archive", "clone", "fetch", "lfs", "ls-remote", "pull", "push", "remote", "submodule"};
constexpr std::array<std::string_view, 10> gitValueOptions = {
    "-C",        "-c",          "--attr-source", "--config-env",   "--exec-path",
    "--git-dir", "--list-cmds", "--namespace",   "--super-prefix", "--work-tree"};
constexpr std::array<std::string_view, 3> probeOptions = {"batchmode", "connecttimeout",
                                                          "stricthostkeychecking"};
constexpr std::array<std::string_view, 4> gitHostingLogins = {"git@github.com", "git@gitlab.com",
                                                              "git@bitbucket.org", "git@ssh.dev.azure.com"};

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& set, std::string_view text) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Blanks and tabs only: an option's text never spans lines.
std::string_view trimBlanks(std::string_view text, std::string_view extra = {}) {
    const auto isTrimmed = [extra](char c) {
        return c == ' ' || c == '\t' || extra.find(c) != std::string_view::npos;
    };
    while (!text.empty() && isTrimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isTrimmed(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::vector<std::string> firstArgumentOnly(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        return arguments;
    }
    return {arguments.front()};
}

std::string firstLine(std::string_view keyName, const SSHAgentRequester& requester) {
    std::string line = SSHAgentApprovalCopy::quotedRequesterName(requester) + " wants to use SSH key \"" +
                       std::string(keyName) + "\"";
    if (requester.targetHost) {
        line += " for " + *requester.targetHost;
    }
    if (requester.sourceOperation) {
        line += " via " + *requester.sourceOperation;
    }
    return line;
}

} // namespace

std::optional<std::string> SSHAgentApprovalCopy::requestingProcessName(const SSHAgentRequester& requester) {
    // A shell only starts what the person or a program typed: naming it
    // would say "dash" wants the key when the client itself asked.
    static constexpr std::array<std::string_view, 9> shells = {"bash", "dash", "sh",  "zsh",  "fish",
                                                               "ksh",  "tcsh", "csh", "login"};
    if (requester.instigator && !isOneOf(shells, asciiLower(requester.instigator->name))) {
        return requester.instigator->name;
    }
    if (requester.peer) {
        return requester.peer->name;
    }
    if (requester.instigator) {
        return requester.instigator->name;
    }
    return std::nullopt;
}

std::string SSHAgentApprovalCopy::quotedRequesterName(const SSHAgentRequester& requester) {
    if (requester.agentDisplayName && !requester.agentDisplayName->empty()) {
        return *requester.agentDisplayName;
    }
    return "\"" + requestingProcessName(requester).value_or("An application") + "\"";
}

std::string SSHAgentApprovalCopy::hostKeyFingerprint(std::span<const std::uint8_t> digest) {
    std::string encoded = platform::base64::encode(digest);
    while (!encoded.empty() && encoded.back() == '=') {
        encoded.pop_back();
    }
    return "SHA256:" + encoded;
}

std::vector<std::pair<std::string, std::string>>
SSHAgentApprovalCopy::destinationDetails(const SSHAgentApprovalRequest& request) {
    if (request.jitContext) {
        const auto& destination = request.jitContext->destination;
        return {{"Destination", destination.username + "@" + destination.hostLabel},
                {"Host key", hostKeyFingerprint(destination.hostKeyFingerprint)}};
    }
    if (request.requester.targetHost) {
        return {{"Destination", *request.requester.targetHost}};
    }
    return {};
}

std::string SSHAgentApprovalCopy::approvalMessage(std::string_view keyName,
                                                  const SSHAgentRequester& requester,
                                                  std::optional<SSHJITLocalOnlyReason> reason) {
    std::vector<std::string> lines;
    lines.push_back(firstLine(keyName, requester) + ".");
    if (reason) {
        lines.emplace_back(promptSentence(*reason));
    }
    if (requester.peer) {
        const auto& peer = *requester.peer;
        lines.push_back("Requested by: " + peer.name + " (PID " + std::to_string(peer.pid) + ", " +
                        peer.path.value_or(peer.name) + ")");
    }
    if (requester.ancestry.size() >= 2) {
        std::string chain = "Parent chain: ";
        for (auto it = requester.ancestry.rbegin(); it != requester.ancestry.rend(); ++it) {
            if (it != requester.ancestry.rbegin()) {
                chain += " \u2192 ";
            }
            chain += it->name;
        }
        lines.push_back(std::move(chain));
    }
    if (requester.agentDisplayName) {
        if (platform::text::localizedCaseInsensitiveContains(*requester.agentDisplayName, "plugin")) {
            lines.emplace_back(
                "This request came from an IDE plugin or extension host, not an interactive agent "
                "command.");
        } else if (requester.targetHost && requester.sourceOperation) {
            // Only a Git remote operation is one; a plain ssh to a host is not.
            lines.emplace_back("SSH is required to authenticate this Git remote.");
        }
    }
    std::string message;
    for (const auto& line : lines) {
        if (!message.empty()) {
            message += '\n';
        }
        message += line;
    }
    return message;
}

std::string agentToolDisplayName(std::string_view processName,
                                 std::optional<std::string_view> agentPlatform) {
    const std::string name = AgenticProcessDetector::nameNormalForm(processName);
    if (contains(name, "claude")) {
        return "Claude Code";
    }
    if (contains(name, "codex")) {
        return "Codex";
    }
    if (contains(name, "cursor-agent") || (contains(name, "cursor") && contains(name, "agent"))) {
        return "Cursor Agent";
    }
    if (contains(name, "copilot")) {
        return "GitHub Copilot";
    }
    if (contains(name, "windsurf")) {
        return "Windsurf Agent";
    }
    if (name == "agy" || name.starts_with("agy.")) {
        return "Antigravity CLI";
    }
    if (contains(name, "antigravity")) {
        return "Antigravity";
    }
    const std::string_view platform = agentPlatform.value_or("");
    if (platform == "claude-code") {
        return "Claude Code";
    }
    if (platform == "codex") {
        return "Codex";
    }
    if (platform == "cursor") {
        return "Cursor Agent";
    }
    if (platform == "copilot") {
        return "GitHub Copilot";
    }
    if (platform == "devin") {
        return "Windsurf Agent";
    }
    if (platform == "antigravity") {
        return "Antigravity";
    }
    return std::string(processName);
}

std::string SSHAgentApprovalCopy::pluginDescription(std::string_view processName) {
    const std::string name = platform::text::lowercased(processName);
    if (contains(name, "claude")) {
        return "A Claude Code plugin";
    }
    if (contains(name, "cursor")) {
        return "A Cursor plugin";
    }
    if (contains(name, "windsurf")) {
        return "A Windsurf plugin";
    }
    if (contains(name, "antigravity")) {
        return "An Antigravity plugin";
    }
    if (contains(name, "code helper") || name.starts_with("code ")) {
        return "A VS Code plugin";
    }
    return "An IDE plugin";
}

bool SSHAgentApprovalCopy::isIDEPluginHost(std::string_view processName,
                                           const std::vector<std::string>& arguments) {
    const std::string name = platform::text::lowercased(processName);
    if (contains(name, "helper") && contains(name, "plugin")) {
        return true;
    }
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.starts_with("--type=extensionHost");
    });
}

std::optional<PromptAttribution> SSHAgentApprovalCopy::agentAttribution(const PromptProcess& process) {
    // Application bundles and their helpers are not agents.
    if (process.path && (contains(*process.path, ".app/Contents/MacOS/") ||
                         contains(*process.path, ".app/Contents/Helpers/"))) {
        return std::nullopt;
    }
    if (isIDEPluginHost(process.name, process.arguments)) {
        return std::nullopt;
    }
    const auto platform = AgenticProcessDetector::agentPlatform(process.name, std::nullopt,
                                                                firstArgumentOnly(process.arguments));
    if (!platform) {
        return std::nullopt;
    }
    return PromptAttribution{platform, agentToolDisplayName(process.name, *platform)};
}

PromptAttribution describeSSHAgentCaller(const std::vector<PromptProcess>& processes) {
    for (const auto& process : processes) {
        if (auto attribution = SSHAgentApprovalCopy::agentAttribution(process)) {
            return *attribution;
        }
    }
    for (const auto& process : processes) {
        if (SSHAgentApprovalCopy::isIDEPluginHost(process.name, process.arguments)) {
            return {std::nullopt, SSHAgentApprovalCopy::pluginDescription(process.name)};
        }
    }
    return {};
}

std::optional<std::string> sshClientGitRemoteKind(const std::vector<std::string>& arguments) {
    if (arguments.empty() ||
        platform::text::lowercased(AgenticProcessDetector::lastPathComponent(arguments.front())) != "git") {
        return std::nullopt;
    }
    std::size_t index = 1;
    while (index < arguments.size()) {
        const std::string& entry = arguments[index];
        if (entry == "--") {
            ++index;
            break;
        }
        if (!entry.starts_with("-")) {
            break;
        }
        if (contains(entry, "=")) {
            ++index;
            continue;
        }
        if (isOneOf(gitValueOptions, entry)) {
            const bool hasValue =
                index + 1 < arguments.size() &&
                !isOneOf(gitRemoteSubcommands, platform::text::lowercased(arguments[index + 1]));
            index += hasValue ? 2 : 1;
            continue;
        }
        ++index;
    }
    if (index < arguments.size()) {
        const std::string subcommand = platform::text::lowercased(arguments[index]);
        if (isOneOf(gitRemoteSubcommands, subcommand)) {
            return "git " + subcommand;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>>
SSHAgentApprovalCopy::parseSSHOption(std::string_view option) {
    const std::string_view text = trimBlanks(option);
    if (text.empty()) {
        return std::nullopt;
    }
    const auto separator = text.find_first_of("= \t");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    std::string key = asciiLower(trimBlanks(text.substr(0, separator)));
    std::string value = asciiLower(trimBlanks(text.substr(separator + 1), "="));
    if (key.empty() || value.empty()) {
        return std::nullopt;
    }
    return std::pair{std::move(key), std::move(value)};
}

bool SSHAgentApprovalCopy::isBatchModeGitProbe(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        return false;
    }
    bool sawT = false;
    std::optional<std::string> batchMode;
    std::optional<std::string> destination;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& entry = arguments[index];
        if (entry == "-T") {
            sawT = true;
            continue;
        }
        if (entry.starts_with("-o")) {
            std::string optionText;
            if (entry.size() > 2) {
                optionText = entry.substr(2);
            } else if (index + 1 < arguments.size()) {
                optionText = arguments[++index];
            } else {
                return false;
            }
            const auto parsed = parseSSHOption(optionText);
            if (!parsed || !isOneOf(probeOptions, parsed->first)) {
                return false;
            }
            if (parsed->first == "batchmode" && !batchMode) {
                batchMode = parsed->second;
            }
            continue;
        }
        if (entry.starts_with("-")) {
            return false;
        }
        if (destination) {
            return false;
        }
        destination = entry;
    }
    return sawT && batchMode == "yes" && destination &&
           isOneOf(gitHostingLogins, platform::text::lowercased(*destination));
}

bool SSHAgentApprovalCopy::isAgentSSHProbe(const std::vector<PromptProcess>& processes) {
    if (processes.size() < 2) {
        return false;
    }
    const auto& client = processes[0];
    const std::string program =
        client.path ? AgenticProcessDetector::lastPathComponent(*client.path) : client.name;
    if (program != "ssh" || !agentAttribution(processes[1])) {
        return false;
    }
    return isBatchModeGitProbe(client.arguments);
}

} // namespace quorvel
