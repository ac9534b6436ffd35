#include "QuorvelNativeHostCore/CLIErrors.hpp"
#include "QuorvelNativeHostCore/ToolProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string writtenText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stand-in tool, open as the host opens a trusted one, with what it
// does set in the environment it inherits.
class ToolProcess : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(std::getenv("HOME"));
        tool_ = TrustedTool{FileDescriptor(::open(QUORVEL_STAND_IN_TOOL, O_RDONLY | O_CLOEXEC)),
                            QUORVEL_STAND_IN_TOOL};
        ASSERT_TRUE(tool_.descriptor.isOpen());
        // Variables set by one test stay in this process's environment, so each test starts by
        // clearing them. Otherwise a leftover STAND_IN_SIGNAL would end the tools of later tests.
        for (const char* name : {"STAND_IN_OUTPUT", "STAND_IN_BYTES", "STAND_IN_ERROR",
                                 "STAND_IN_ERROR_BYTES", "STAND_IN_STATUS", "STAND_IN_SIGNAL"}) {
            ::unsetenv(name);
        }
        ::setenv("STAND_IN_RECORD", (folder_ / "record").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("STAND_IN_RECORD"); }

    fs::path folder_;
    TrustedTool tool_;
};

TEST_F(ToolProcess, TheToolGetsItsArgumentsAndNoInputAndItsOutputsAreReadApart) {
    std::ofstream(folder_ / "answer") << R"([{"kind":"password"}])";
    ::setenv("STAND_IN_OUTPUT", (folder_ / "answer").c_str(), 1);
    ::setenv("STAND_IN_ERROR", "a note\n", 1);
    const auto run = runTool(tool_, {"chrome-autofill", "matches", "--host", "a b", ""});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardOutput.text(), R"([{"kind":"password"}])");
    EXPECT_EQ(run.standardError, "a note\n");
    // Each argument is followed by a tab, so the empty last one shows as two tabs in a row. "a b"
    // stays in one piece, which means no shell has split it.
    EXPECT_EQ(writtenText(folder_ / "record"), "chrome-autofill\tmatches\t--host\ta b\t\t\nstdin=null\n");
}

TEST_F(ToolProcess, AnExitStatusOrASignalIsTheRunsStatus) {
    ::setenv("STAND_IN_STATUS", "2", 1);
    ::setenv("STAND_IN_ERROR", "quorvel: no such item\n", 1);
    const auto failed = runTool(tool_, {});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.standardError, "quorvel: no such item\n");
    ::setenv("STAND_IN_SIGNAL", std::to_string(SIGTERM).c_str(), 1);
    EXPECT_EQ(runTool(tool_, {}).status, SIGTERM);
}

TEST_F(ToolProcess, LargeOutputsAreReadWholeWhileTheToolRunsAndTooLargeOnesEndIt) {
    // More than both pipes hold, on both at once.
    ::setenv("STAND_IN_BYTES", "700000", 1);
    ::setenv("STAND_IN_ERROR_BYTES", "200000", 1);
    const auto run = runTool(tool_, {}, {.standardOutput = 1000000, .standardError = 1000});
    EXPECT_EQ(run.standardOutput.text().size(), 700000U);
    EXPECT_EQ(run.standardError, std::string(1000, 'e'));

    ::setenv("STAND_IN_BYTES", "2000000", 1);
    const auto started = std::chrono::steady_clock::now();
    try {
        (void)runTool(tool_, {}, {.standardOutput = 1000000});
        ADD_FAILURE() << "an output over the limit was taken";
    } catch (const CLIToolFailure& failure) {
        EXPECT_EQ(failure.description(), "The command-line tool wrote more than 1000000 bytes.");
    }
    // The bound is generous; it is there to catch a run that goes on waiting for the tool after
    // the limit is passed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(ToolProcess, AFileThatCannotRunIsAStartFailure) {
    std::ofstream(folder_ / "not-a-program") << "plain text\n";
    // With the execute permission granted, the start can fail only because of the content, which
    // is neither a binary nor a script with an interpreter line.
    fs::permissions(folder_ / "not-a-program", fs::perms::owner_all);
    const TrustedTool text{FileDescriptor(::open((folder_ / "not-a-program").c_str(), O_RDONLY | O_CLOEXEC)),
                           folder_ / "not-a-program"};
    try {
        (void)runTool(text, {});
        ADD_FAILURE() << "a text file ran";
    } catch (const CLIToolFailure& failure) {
        EXPECT_TRUE(failure.description().starts_with("The command-line tool could not be started: "))
            << failure.description();
    }
}

TEST_F(ToolProcess, ADetachedProgramOutlivesItsStarterInASessionOfItsOwn) {
    const auto script = folder_ / "detached.sh";
    const auto report = folder_ / "detached";
    // Its descriptors are read before the report's redirection adds one.
    std::ofstream(script)
        << "#!/bin/sh\n"
           "links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2; for f in /proc/$$/fd/*; do "
           "readlink $f; done)\n"
           "{ ps -o sid= -p $$; ps -o ppid= -p $$; echo \"$links\"; } > '"
        << report.string() << ".tmp'\nmv '" << report.string() << ".tmp' '" << report.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // A descriptor that an exec would pass on, as the browser's pipes are.
    int ends[2];
    // The pipe is made without the close-on-exec flag, so the script would inherit it unless
    // startDetached prevents that.
    ASSERT_EQ(::pipe(ends), 0);
    startDetached(script);
    // Waits at most 400 times 25 ms, ten seconds. The script writes to a .tmp name and renames it,
    // so once the report exists it is complete.
    for (int attempt = 0; attempt < 400 && !fs::exists(report); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    struct ::stat pipeInfo {};
    // The inode number has to be taken while the pipe is open, as it identifies the pipe in the
    // links under /proc.
    ASSERT_EQ(::fstat(ends[0], &pipeInfo), 0);
    ::close(ends[0]);
    ::close(ends[1]);
    std::istringstream lines(writtenText(report));
    long session = 0;
    long parent = 0;
    lines >> session >> parent;
    // With no report the extraction fails and the session is not above 0, so the test stops here
    // with what text there was.
    ASSERT_GT(session, 0) << writtenText(report);
    EXPECT_NE(session, ::getsid(0));
    EXPECT_NE(parent, ::getpid());
    std::vector<std::string> opened;
    for (std::string line; lines >> line;) {
        opened.push_back(line);
    }
    // The script lists descriptors 0, 1 and 2 first and then everything it has open, so the first
    // three entries are the standard streams.
    ASSERT_GE(opened.size(), 3U);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(opened[index], "/dev/null");
    }
    // This is how Linux shows a pipe in /proc: for inode 4711 the link reads "pipe:[4711]".
    const auto inherited = "pipe:[" + std::to_string(pipeInfo.st_ino) + "]";
    EXPECT_EQ(std::count(opened.begin(), opened.end(), inherited), 0) << writtenText(report);
}

} // namespace
} // namespace quorvel
