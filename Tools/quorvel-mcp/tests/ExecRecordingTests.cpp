/*
 * Runs real child processes through runAndRecord and checks both the status it returns and the
 * journals it leaves on disk. The fixture gives each test an empty folder and an ExecRun pointing
 * into it; the first test reads the journals back through the two store classes once the run has
 * returned. The second runs the call on another thread, because the test itself has to signal the
 * process while the command is still alive.
 */
#include "QuorvelMCPCLI/ExecRecording.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentCommandProcessMonitor.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentInjectedValueMask.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace quorvel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ExecRecording : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time out of each other's folders.
    fs::path folder = fs::path(::testing::TempDir()) / ("exec-recording-" + std::to_string(::getpid()));
    ExecRun run{platform::Uuid::random(), std::string("tty:/dev/pts/3"), std::nullopt, {}};
    void SetUp() override {
        fs::remove_all(folder);
        // Only the work folder is made here; the journals folder does not exist yet when a run
        // starts.
        fs::create_directories(folder / "work");
        run.workingDirectory = (folder / "work").string();
        run.journalFolder = folder / "journals";
    }
    void TearDown() override { fs::remove_all(folder); }
    static std::string text(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(ExecRecording, TheTreeTheFileAndTheExitAreRecordedWithTheValueMasked) {
    const std::string secret = "tok-5d1e9a7c";
    std::vector<std::pair<std::string, platform::SecretBytes>> variables;
    variables.emplace_back("TOKEN", platform::SecretBytes(secret));
    std::ostringstream err;
    // The sleeping Python, the secret among its arguments, outlives a look at
    // the tree; the file is written in the work folder.
    const int status = runAndRecord(
        {"sh", "-c",
         "cd " + *run.workingDirectory +
             " && echo \"$TOKEN\" > out.txt && python3 -c 'import time; time.sleep(0.3)' \"$TOKEN\"; exit 3"},
        variables, run, err);
    EXPECT_EQ(status, 3) << err.str();
    const std::vector<AgentCommandEvent> events =
        AgentCommandHistoryStore(run.journalFolder / std::string(AgentCommandHistoryStore::fileName))
            .loadEvents();
    // Stops the test on a short list, since events.front() below needs at least one element.
    ASSERT_GE(events.size(), 2u);
    bool sawSleep = false;
    for (const AgentCommandEvent& event : events) {
        EXPECT_EQ(event.agentJITGrantID, run.grantID);
        EXPECT_EQ(event.captureSource, AgentCommandCaptureSource::injectedTree);
        // Python's own path depends on how it was installed.
        sawSleep = sawSleep ||
                   (event.command && event.command->ends_with("-c import time; time.sleep(0.3) [REDACTED]"));
    }
    EXPECT_TRUE(sawSleep) << events.size() << " " << events.front().command.value_or("");
    // The command's event from its start gave way to the one with its exit.
    const auto root = std::count_if(events.begin(), events.end(), [](const AgentCommandEvent& event) {
        return event.command && event.command->starts_with("sh -c cd ");
    });
    EXPECT_EQ(root, 1);
    const auto ended = std::find_if(events.begin(), events.end(), [](const AgentCommandEvent& event) {
        return event.command && event.command->starts_with("sh -c cd ");
    });
    ASSERT_NE(ended, events.end());
    EXPECT_EQ(ended->exitStatus, 3);
    const std::vector<AgentFileActivityEvent> files =
        AgentFileActivityStore(run.journalFolder / std::string(AgentFileActivityStore::fileName))
            .loadEvents();
    // One write to out.txt must give exactly one event, and files[0] is read only after this
    // holds.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0].path.str()), folder / "work" / "out.txt");
    EXPECT_EQ(files[0].detail, std::optional<std::string>("secret-detected"));
    // Searches the raw bytes of each journal, so the value is caught in any field, including ones
    // the checks above do not read.
    for (const fs::path& journal : fs::directory_iterator(run.journalFolder)) {
        EXPECT_EQ(text(journal).find(secret), std::string::npos) << journal;
    }

    // 127 is the status a shell gives for a command it cannot find.
    EXPECT_EQ(runAndRecord({"/nonexistent/program"}, variables, run, err), 127);
}

TEST_F(ExecRecording, ARunnerToldToEndPassesItOn) {
    std::ostringstream err;
    // The future is declared after err, so its destructor, which waits for the task, runs before
    // err is destroyed.
    auto running = std::async(std::launch::async, [&] {
        return runAndRecord({"sleep", "30"}, {}, run, err);
    });
    // Once the command runs, the runner has its handler in place.
    const platform::ProcessInfo table;
    bool started = false;
    // Polls for at least 10 seconds, 1000 rounds of 10 ms, before giving up.
    for (int attempt = 0; attempt < 1000 && !started; ++attempt) {
        for (const std::int32_t pid : listAllProcessIdentifiers()) {
            // A forked child shows the test's own arguments until it executes the program, so an
            // exact match proves that sleep has really started.
            started = started || (table.parentProcessID(pid) == ::getpid() &&
                                  table.arguments(pid).arguments == std::vector<std::string>{"sleep", "30"});
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(started);
    ::kill(::getpid(), SIGTERM);
    // The command would sleep for 30 seconds, so being ready within 10 means the signal cut it
    // short.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    // A command ended by a signal is reported as 128 plus its number, so SIGTERM, 15, gives 143.
    EXPECT_EQ(running.get(), 128 + SIGTERM);
}

} // namespace
} // namespace quorvel::cli
