#pragma once

#include "QuorvelBridgeHost/SSHAgent/SSHKnownHostTrust.hpp"

#include "KeysteadBridge/SSHAgent/SSHAgentApproval.hpp"

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A process on the other end of an agent connection, or one of its parents.
struct SSHRequesterProcessRef {
    platform::ProcessID pid = 0;
    // The executable's file name; "pid N" when its path cannot be read.
    std::string name;
    std::optional<std::string> path;

    friend bool operator==(const SSHRequesterProcessRef&, const SSHRequesterProcessRef&) = default;
};

// Who is on the other end of an agent connection.
struct SSHRequesterInfo {
    std::optional<SSHRequesterProcessRef> peer;
    // The nearest process of the ancestry that is no OpenSSH tool.
    std::optional<SSHRequesterProcessRef> instigator;
    // The peer and its parents, peer first, at most 8.
    std::vector<SSHRequesterProcessRef> ancestry;
    std::optional<std::string> targetHost;
    std::optional<std::string> sessionScope;
    std::optional<std::string> agentPlatform;
    std::optional<std::string> agentDisplayName;
    std::optional<std::string> sourceOperation;
    bool isAgentConnectivityProbe = false;

    SSHAgentAuditInfo auditInfo() const;
    // The requester of an approval request: everything but the probe flag.
    SSHAgentRequester requester() const;
};

// Works out from the system who asks through an agent connection: an agent
// socket carries no identity of its own. Every lookup degrades to unknown;
// none fails a request by itself. Keeps no state; safe on any thread.
class SSHRequesterInspector {
public:
    static constexpr int requesterAncestryDepth = 8;

    struct ProcessArgumentsAndEnvironment {
        std::vector<std::string> arguments;
        platform::ProcessEnvironment environment;
    };

    // `ssh` is the OpenSSH client that resolves a probe's configuration.
    SSHRequesterInspector(const platform::ProcessTable& processes,
                          std::filesystem::path ssh = "/usr/bin/ssh");

    // The connecting process, asked of the kernel every time.
    static std::optional<platform::ProcessID> peerProcessID(int fd) noexcept;

    SSHRequesterInfo requesterInfo(int fd) const;
    std::optional<std::string> targetHost(int fd) const;
    // How the connecting process was started, when it is OpenSSH's client.
    std::optional<SSHClientInvocation> sshClient(int fd) const;
    platform::ProcessEnvironment peerEnvironment(int fd) const;
    std::optional<ProcessArgumentsAndEnvironment> processArguments(platform::ProcessID pid) const;
    std::vector<SSHRequesterProcessRef> processAncestry(platform::ProcessID pid, int maximumDepth) const;
    std::optional<SSHJITAuditReasonCode>
    probeReasonCode(const SSHRequesterInfo& requester,
                    const std::optional<SSHJITAuthorizationContext>& context, bool allowsIDEGitProbe) const;
    // Re-runs the client's own arguments through `ssh -G` (at most about a
    // second) and tests the configuration it resolves.
    bool isConfirmedConnectivityProbe(std::optional<platform::ProcessID> pid) const;
    bool isRequestActive(int fd, const std::optional<SSHJITAuthorizationContext>& context) const;

    // Whether the arguments (program first) start OpenSSH's client.
    static bool isSSHClient(const std::vector<std::string>& arguments);
    // The destination of an SSH client's arguments (program first), read as
    // OpenSSH reads it: the host after the last "@", or the host of an
    // ssh:// destination. None for any other program.
    static std::optional<std::string> targetHost(const std::vector<std::string>& arguments);
    // Batch mode, no terminal, remote command, forwarding, local command or
    // proxy, and no fork into the background.
    static bool isConnectivityProbeConfiguration(std::string_view resolved);

private:
    const platform::ProcessTable& processes_;
    std::filesystem::path ssh_;
};

} // namespace quorvel
