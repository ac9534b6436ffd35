#include "TestSupport/SSHServer/SSHServerProcess.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

const fs::path sshd = "/usr/sbin/sshd";

// A server that does not come up says why with what sshd itself wrote,
// kept in the test's folder: its log, and its standard error for what it
// says before it can log (here: that its log cannot be opened).
TEST(SSHServerProcess, AServerThatDoesNotComeUpFailsWithWhatSshdSaid) {
    if (!fs::exists(sshd)) {
        GTEST_SKIP() << "needs Debian's sshd";
    }
    const fs::path home = std::getenv("HOME");
    const struct {
        const char* name;
        fs::path folder;
        std::string settings;
        std::string said;
        const char* keptIn;
    } cases[] = {
        {"a setting sshd does not know", home / "sshd-setting", "NoSuchKeyword yes\n",
         "Bad configuration option: NoSuchKeyword", "sshd.log"},
        {"a log sshd cannot open", home / "sshd-log", "", "Couldn't open logfile", "sshd.stderr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.folder);
        if (c.said.starts_with("Couldn't")) {
            fs::create_directories(c.folder / "sshd.log" / "in the way");
        }
        const auto start = startSSHServer(sshd, c.folder, c.settings, std::chrono::seconds(5));
        EXPECT_FALSE(start.server);
        EXPECT_NE(start.failure.find(c.said), std::string::npos) << start.failure;
        EXPECT_NE(logText(c.folder / c.keptIn).find(c.said), std::string::npos);
    }
}

} // namespace
} // namespace quorvel::testing
