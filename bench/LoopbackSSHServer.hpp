#pragma once

#include "SSHAgentTools.hpp"

#include "Platform/Process/Process.hpp"
#include "TestSupport/SSHServer/SSHServerProcess.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::bench {

// Debian's sshd on 127.0.0.1 at a free port with an Ed25519 host key,
// accepting the public keys listed in `authorizedKeys`, for logins through
// an agent. Its files live in the folder given, which must outlive it.
class LoopbackSSHServer {
public:
    static constexpr const char* sshd = "/usr/sbin/sshd";

    LoopbackSSHServer(const std::filesystem::path& folder, const std::filesystem::path& keygen,
                      const std::string& authorizedKeys)
        : folder_(folder) {
        const auto hostKey = folder / "host";
        const auto generated = run(keygen, {"-q", "-t", "ed25519", "-N", "", "-f", hostKey.string()});
        if (!generated || !generated->termination.succeeded()) {
            return;
        }
        hostKeyLine_ = text(hostKey.string() + ".pub");
        std::ofstream(folder / "authorized_keys") << authorizedKeys;
        auto start = testing::startSSHServer(
            sshd, folder,
            "HostKey " + hostKey.string() + "\nAuthorizedKeysFile " + (folder / "authorized_keys").string() +
                "\nStrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n");
        if (!start.server) {
            failure_ = start.failure;
            return;
        }
        server_ = std::move(start.server);
        port_ = start.port;
        std::ofstream(knownHostsFile()) << knownHostsLine();
        std::ofstream(configurationFile()) << "Host 127.0.0.1\n  Port " << port_ << "\n";
    }
    ~LoopbackSSHServer() {
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(std::chrono::seconds(10));
        }
    }
    LoopbackSSHServer(const LoopbackSSHServer&) = delete;
    LoopbackSSHServer& operator=(const LoopbackSSHServer&) = delete;

    bool accepting() const { return server_ && testing::acceptsOnLoopback(port_); }
    // Why the server is not accepting, with sshd's own log.
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }
    const std::string& hostKeyLine() const { return hostKeyLine_; }
    std::string knownHostsLine() const { return "[127.0.0.1]:" + std::to_string(port_) + " " + hostKeyLine_; }
    // The client's own known_hosts, naming the server's key.
    std::filesystem::path knownHostsFile() const { return folder_ / "known_hosts"; }
    // A client configuration that names the server's port, for the agent's
    // known-host check.
    std::filesystem::path configurationFile() const { return folder_ / "ssh_config"; }

    // The arguments of `ssh … true` to the server as `user` through the
    // agent at `agent`, offering only the key whose public half is
    // `publicKey`.
    std::vector<std::string> loginArguments(const std::filesystem::path& agent,
                                            const std::filesystem::path& publicKey,
                                            const std::string& user) const {
        return {"-F",
                "/dev/null",
                "-o",
                "IdentityAgent=" + agent.string(),
                "-o",
                "IdentitiesOnly=yes",
                "-o",
                "IdentityFile=" + publicKey.string(),
                "-o",
                "UserKnownHostsFile=" + knownHostsFile().string(),
                "-o",
                "GlobalKnownHostsFile=/dev/null",
                "-o",
                "StrictHostKeyChecking=yes",
                "-o",
                "BatchMode=yes",
                "-p",
                std::to_string(port_),
                user + "@127.0.0.1",
                "true"};
    }

private:
    std::filesystem::path folder_;
    std::string hostKeyLine_;
    std::string failure_;
    int port_ = 0;
    std::unique_ptr<platform::Process> server_;
};

} // namespace quorvel::bench
