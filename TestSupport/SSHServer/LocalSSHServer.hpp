#pragma once

#include "TestSupport/SSHServer/SSHServerProcess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::testing {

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
