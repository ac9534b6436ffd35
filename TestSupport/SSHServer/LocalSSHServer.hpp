#pragma once

#include "TestSupport/SSHServer/SSHServerProcess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

// OpenSSH's client logging in to the local server on `port` as this
// process's user and running `true`: the key of `publicKey` offered through
// the agent at `agentSocket` alone, the server known from `knownHosts`
// alone, nothing asked of a person.
inline std::vector<std::string> sshLoginArguments(const std::filesystem::path& agentSocket,
                                                  const std::filesystem::path& publicKey,
                                                  const std::filesystem::path& knownHosts, int port) {
    const std::string user = ::getpwuid(::getuid())->pw_name;
    return {"-F",
            "/dev/null",
            "-o",
            "IdentityAgent=" + agentSocket.string(),
            "-o",
            "IdentitiesOnly=yes",
            "-o",
            "IdentityFile=" + publicKey.string(),
            "-o",
            "UserKnownHostsFile=" + knownHosts.string(),
            "-o",
            "GlobalKnownHostsFile=/dev/null",
            "-o",
            "StrictHostKeyChecking=yes",
            "-o",
            "BatchMode=yes",
            "-o",
            "PasswordAuthentication=no",
            "-p",
            std::to_string(port),
            user + "@127.0.0.1",
            "true"};
}

// sshd with `settings` on a free loopback port, kept in `server` once it
// says it listens there; a server that does not come up fails the test
// with sshd's own log.
inline void startSSHServer(const std::filesystem::path& sshd, const std::filesystem::path& folder,
                           const std::string& settings, int& port,
                           std::unique_ptr<platform::Process>& server) {
    auto start = startSSHServer(sshd, folder, settings);
    ASSERT_TRUE(start.server) << start.failure;
    port = start.port;
    server = std::move(start.server);
}

} // namespace quorvel::testing
