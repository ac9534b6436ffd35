#pragma once

#include "KeysteadBridge/SSHAgent/SSHAgentApproval.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// Pure functions about the person or program behind an SSH signature
// request: the prompt's texts, which coding agent or IDE plugin stands
// behind a client, which Git remote operation runs, and whether a client is
// an agent's connectivity probe.
namespace SSHAgentApprovalCopy {

// One process of a client's chain: the client first, then its parents.
struct PromptProcess {
    std::string name;
    std::optional<std::string> path;
    // The program first.
    std::vector<std::string> arguments;
};

struct PromptAttribution {
    std::optional<std::string> agentPlatform;
    std::optional<std::string> displayName;

    friend bool operator==(const PromptAttribution&, const PromptAttribution&) = default;
};

std::string approvalMessage(std::string_view keyName, const SSHAgentRequester& requester,
                            std::optional<SSHJITLocalOnlyReason> reason);
std::string quotedRequesterName(const SSHAgentRequester& requester);
// The program that asks: the instigator unless it is a shell, else the
// client itself; none without either.
std::optional<std::string> requestingProcessName(const SSHAgentRequester& requester);
// The panel's rows that say where a signature goes: "Destination" (the
// verified user and host, else the host the client names; no row without
// either), and beside a verified one "Host key", the SHA-256 fingerprint of
// the key the server proved it holds, as ssh-keygen -l prints it. Verified
// means only that known_hosts lists that key under that name, and a program
// of the user can write known_hosts: the fingerprint lets the person see
// which server it is.
std::vector<std::pair<std::string, std::string>> destinationDetails(const SSHAgentApprovalRequest& request);
// "SHA256:" and the digest in Base64 without padding.
std::string hostKeyFingerprint(std::span<const std::uint8_t> digest);
std::string pluginDescription(std::string_view processName);
bool isIDEPluginHost(std::string_view processName, const std::vector<std::string>& arguments);
std::optional<PromptAttribution> agentAttribution(const PromptProcess& process);
std::optional<std::pair<std::string, std::string>> parseSSHOption(std::string_view option);
bool isBatchModeGitProbe(const std::vector<std::string>& arguments);
bool isAgentSSHProbe(const std::vector<PromptProcess>& processes);

} // namespace SSHAgentApprovalCopy

std::string agentToolDisplayName(std::string_view processName, std::optional<std::string_view> agentPlatform);
SSHAgentApprovalCopy::PromptAttribution
describeSSHAgentCaller(const std::vector<SSHAgentApprovalCopy::PromptProcess>& processes);
// "git push" and the like for a git process's arguments; none otherwise.
std::optional<std::string> sshClientGitRemoteKind(const std::vector<std::string>& arguments);

} // namespace quorvel
