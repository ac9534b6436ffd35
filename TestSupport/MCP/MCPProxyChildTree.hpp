#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::testing {

// A wrapped MCP server as the stdio proxy starts one: a shell leading its
// own process group, with a server process below it. Both are waited for on
// a thread of their own as soon as they end, so that a group that has gone
// is really gone; this process adopts the server once the shell is gone.
class MCPProxyChildTree {
public:
    enum class Manner {
        // Leaves with status 7 on SIGTERM.
        polite,
        // Ignores SIGTERM, and so does its server.
        stubborn,
    };

    explicit MCPProxyChildTree(Manner manner, const std::filesystem::path& folder) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const auto serverFile = folder / ("server-" + std::to_string(++count()));
        std::filesystem::remove(serverFile);
        const std::string trap = manner == Manner::polite ? "trap 'exit 7' TERM; " : "trap '' TERM; ";
        // The server starts from a subshell that leaves at once, so this
        // process adopts it and alone reaps it: were it the shell's own
        // child, the shell's wait could take its status first. The shell
        // waits on a keeper of its own instead, which this process reaps
        // too once the shell is gone, or the group would outlive the test's
        // wait as a zombie.
        const std::string ready = serverFile.string();
        const std::string script = trap + "(sleep 1000 & echo $! > '" + ready +
                                   ".tmp'); sleep 1000 & echo $! >> '" + ready + ".tmp' && mv '" + ready +
                                   ".tmp' '" + ready + "'; wait; wait";
        leader = ::fork();
        if (leader == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (leader < 2) {
            throw std::runtime_error("cannot start a child process");
        }
        ::setpgid(leader, leader);
        // Ready once the shell has written its server's identifier.
        while (!std::filesystem::exists(serverFile)) {
            std::this_thread::yield();
        }
        std::ifstream(serverFile) >> server >> keeper;
        statuses = std::async(std::launch::async, [leader = leader, server = server, keeper = keeper] {
            auto ended = std::pair{waitFor(leader), waitFor(server)};
            // The shell may have reaped it already; either way it is gone.
            (void)waitFor(keeper);
            return ended;
        });
    }
    MCPProxyChildTree(const MCPProxyChildTree&) = delete;
    MCPProxyChildTree& operator=(const MCPProxyChildTree&) = delete;
    ~MCPProxyChildTree() {
        if (!ended && leader > 1) {
            // The server is in the shell's group: a kill by its number once
            // it is gone could reach a process that took the number since.
            ::kill(-leader, SIGKILL);
            statuses.wait();
        }
    }

    bool isRunning() const { return ::kill(leader, 0) == 0 && ::kill(server, 0) == 0; }

    // The wait statuses of the shell and the server, once both have ended.
    std::pair<int, int> end() {
        ended = true;
        return statuses.get();
    }

    std::int32_t leader = 0;
    std::int32_t server = 0;

private:
    static int waitFor(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    static int& count() {
        static int made = 0;
        return made;
    }

    std::int32_t keeper = 0;
    std::future<std::pair<int, int>> statuses;
    bool ended = false;
};

} // namespace quorvel::testing
