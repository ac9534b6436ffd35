/*
 * Starts real shell commands through runAndRecord and checks the activity reports it hands to a
 * reporter callback. The fixture's reporter collects the reports under a lock, and helpers pull
 * events of one kind out of them. Scripts are built so that their processes, connections and
 * written files are known beforehand, and the reports are compared with that. Traced and sampled
 * recording are both covered, as are processes that outlive the command, a command that cannot
 * start, a refusing reporter and a forwarded SIGTERM. Because reports.back() is read freely,
 * expectOneRunReportedInOrder has to pass first.
 */
#include "QuorvelCLI/ExecRecording.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace quorvel::cli::exec_recording_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ReportKind = AgentActivityEvent::Kind;

// Gives each test a fresh folder, a run with two random grant IDs and a reporter that accepts
// whatever it is given. A test that needs other behaviour passes its own reporter or options to
// runAndRecord.
class ExecRecording : public ::testing::Test {
protected:
    // The process ID keeps test processes that run at the same time out of each other's folder.
    // Tests within one process share the path, which is why SetUp empties it.
    fs::path folder = fs::path(::testing::TempDir()) / ("exec-recording-" + std::to_string(::getpid()));
    ExecRun run{{platform::Uuid::random(), platform::Uuid::random()}, std::nullopt};
    std::vector<AgentActivityReport> reports;
    // Guards reports, which may be appended to on one thread while the test reads on another. It
    // is mutable so that the const helpers can lock it.
    mutable std::mutex reportsLock;
    ActivityReporter reporter = [this](const AgentActivityReport& report) {
        const std::lock_guard guard(reportsLock);
        reports.push_back(report);
        // True tells the recorder that the report was taken; after a false it sends no more.
        return true;
    };
    std::ostringstream err;

    void SetUp() override {
        // Clears what an earlier process with the same ID may have left behind by ending before
        // TearDown.
        fs::remove_all(folder);
        fs::create_directories(folder / "work");
        run.workingDirectory = (folder / "work").string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test starts its command.
        std::ofstream(folder / "work" / ".env") << "A=1\n";
    }
    void TearDown() override { fs::remove_all(folder); }

    // Returns copies made under the lock, so the result stays valid while further reports arrive.
    // Events keep the order of their reports.
    std::vector<AgentActivityEvent> events(ReportKind kind) const {
        const std::lock_guard guard(reportsLock);
        std::vector<AgentActivityEvent> found;
        for (const AgentActivityReport& report : reports) {
            for (const AgentActivityEvent& event : report.events) {
                if (event.kind == kind) {
                    found.push_back(event);
                }
            }
        }
        return found;
    }
    std::vector<std::vector<std::string>> programs() const {
        std::vector<std::vector<std::string>> started;
        // Takes no lock here, because events() takes it and a std::mutex must not be locked twice
        // by one thread.
        for (const AgentActivityEvent& event : events(ReportKind::executed)) {
            started.push_back(event.arguments);
        }
        return started;
    }
    // The reports in order, each named by its run, the last one ending it.
    void expectOneRunReportedInOrder() const {
        // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // before they touch reports.back().
        ASSERT_FALSE(reports.empty());
        for (std::size_t index = 0; index < reports.size(); ++index) {
            // Sequence numbers start at 0 and have no gaps, so a lost, doubled or reordered report
            // shows up here.
            EXPECT_EQ(reports[index].sequence, index);
            EXPECT_EQ(reports[index].runID, reports.front().runID);
            EXPECT_EQ(reports[index].grantIDs, run.grantIDs);
            EXPECT_TRUE(reports[index].isAcceptable()) << index;
            // With three reports, the first two must have no ending and the third must have one.
            EXPECT_EQ(reports[index].ending.has_value(), index + 1 == reports.size());
        }
    }
};

// A loopback port that takes connections until the test ends.
struct Listening {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stays 0 if any step of the constructor fails, so tests check it before using the listener.
    std::uint16_t port = 0;
    Listening() {
        // The zeroed address leaves the port at 0, which asks the kernel for any free one;
        // getsockname then tells which it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Nothing has to call accept for a client to connect: the kernel completes connections
        // into the backlog, here of 8.
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(descriptor, 8) == 0 &&
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~Listening() { ::close(descriptor); }
};

// The scripts read the value as $TOKEN, so the name here and in the scripts must change together.
std::vector<std::pair<std::string, platform::SecretBytes>> token(const std::string& value) {
    std::vector<std::pair<std::string, platform::SecretBytes>> variables;
    variables.emplace_back("TOKEN", platform::SecretBytes(value));
    return variables;
}

// Each part of the script has a countable trace: 100 runs of /bin/true, one cat, two runs of
// /bin/echo, one connection and two written files.
TEST_F(ExecRecording, EveryShortProcessItsConnectionAndTheFileItWroteAreReportedWithTheValueMasked) {
    const Listening listener;
    ASSERT_NE(listener.port, 0);
    const std::string secret = "tok-5d1e9a7c";
    // Full paths such as /bin/true force a separate process where the bare name would be a shell
    // builtin. The plain echo into out.txt is a builtin and so adds no program. The inner sh gets
    // $TOKEN in single quotes and expands it itself from its environment. bash is needed for
    // /dev/tcp.
    const std::string script =
        "cd \"$1\" && cat .env >/dev/null && i=0; while [ $i -lt 100 ]; do /bin/true; i=$((i+1)); done; "
        "exec 3<>/dev/tcp/127.0.0.1/" +
        std::to_string(listener.port) +
        " && echo \"$TOKEN\" > out.txt && sh -c 'exec /bin/echo \"$TOKEN\"' >/dev/null; "
        "/bin/echo \"$TOKEN\" > \"$2/leak.txt\"; exit 3";
    fs::create_directories(folder / "elsewhere");
    // Holding the value from before the run, it is not the run's.
    std::ofstream(folder / "work" / "old.txt") << secret << "\n";
    // Moves the file's time an hour back, since it was really written only a moment before the
    // run.
    fs::last_write_time(folder / "work" / "old.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The word after the script becomes $0, so the work folder is $1 and the other folder is $2.
    const int status =
        runAndRecord({"bash", "-c", script, "bash", *run.workingDirectory, (folder / "elsewhere").string()},
                     token(secret), run, reporter, {}, err);
    EXPECT_EQ(status, 3) << err.str();
    ASSERT_NO_FATAL_FAILURE(expectOneRunReportedInOrder());
    const AgentActivityReport& last = reports.back();
    ASSERT_EQ(last.processes, AgentActivityCapture::traced);
    EXPECT_EQ(last.ending->exitStatus, 3);
    EXPECT_TRUE(last.ending->survivors.empty());
    const auto started = programs();
    // The exact count shows that none of these very short processes slipped past the trace.
    EXPECT_EQ(std::count(started.begin(), started.end(), std::vector<std::string>{"/bin/true"}), 100);
    EXPECT_EQ(std::count(started.begin(), started.end(), std::vector<std::string>{"cat", ".env"}), 1);
    // One from the inner sh and one writing leak.txt, both with the value replaced in their
    // arguments.
    EXPECT_EQ(std::count(started.begin(), started.end(), std::vector<std::string>{"/bin/echo", "[REDACTED]"}),
              2);
    for (const AgentActivityEvent& event : events(ReportKind::executed)) {
        if (event.arguments.front() == "cat") {
            EXPECT_EQ(event.workingDirectory, run.workingDirectory);
        }
    }
    // Connections can be captured less fully than processes, so they are checked only when the
    // report says they were traced.
    if (last.connections == AgentActivityCapture::traced) {
        const auto connected = events(ReportKind::connected);
        ASSERT_EQ(connected.size(), 1u);
        EXPECT_EQ(connected[0].address, std::optional<std::string>("127.0.0.1"));
        EXPECT_EQ(connected[0].port, std::optional<std::uint16_t>(listener.port));
    }
    // Written in the folder it worked in, and through what a shell opened
    // for a program elsewhere.
    std::set<fs::path> written;
    for (const auto& file : last.files) {
        written.insert(file.path);
    }
    // The exact set also shows that old.txt, which holds the value too, is left out.
    EXPECT_EQ(written, (std::set<fs::path>{folder / "work" / "out.txt", folder / "elsewhere" / "leak.txt"}));
    // The value is in no report, however it went.
    for (const AgentActivityReport& report : reports) {
        EXPECT_EQ(report.toJson().dump().find(secret), std::string::npos);
    }
}

// The files looked at are those the tree wrote, where it wrote them: not
// another program's busy log in the same folder, nor the value a file held
// before the tree appended to it; a file renamed into place, or written
// outside the working folder, is; and one written past what is read at
// once is named as not looked at.
TEST_F(ExecRecording, TheFilesLookedAtAreThoseTheTreeWroteWhereItWroteThem) {
    const std::string secret = "tok-9b3f0c2e";
    const fs::path work = folder / "work";
    fs::create_directories(folder / "elsewhere");
    // Holds the value already; the script adds only the word "plain", so this file must not be
    // listed.
    std::ofstream(work / "appended.log") << "from before: " << secret << "\n";
    std::atomic<bool> done{false};
    // Writes the value from the test's own process, outside the tree of the command, for as long
    // as the command runs.
    std::thread busy([&] {
        while (!done) {
            std::ofstream(work / "busy.log", std::ios::app) << secret << "\n";
            std::this_thread::sleep_for(2ms);
        }
    });
    // Covers an append, a rename, a write of 9,000,000 bytes and a write by python3 outside the
    // working folder.
    const std::string script =
        "cd \"$1\" && echo plain >> appended.log && echo \"$TOKEN\" > .part && mv .part renamed.txt && "
        "head -c 9000000 /dev/zero >> big.log && "
        "python3 -c 'import os, sys; open(sys.argv[1], \"w\").write(os.environ[\"TOKEN\"])' \"$2/py.txt\"";
    const int status =
        runAndRecord({"sh", "-c", script, "sh", work.string(), (folder / "elsewhere").string()},
                     token(secret), run, reporter, {}, err);
    // The thread is joined before the first ASSERT, because returning while it is still joinable
    // would end the process through std::terminate.
    done = true;
    busy.join();
    EXPECT_EQ(status, 0) << err.str();
    ASSERT_NO_FATAL_FAILURE(expectOneRunReportedInOrder());
    const AgentActivityReport& last = reports.back();
    // The exact file list is expected only where calls are traced; elsewhere the test is skipped.
    if (last.connections != AgentActivityCapture::traced) {
        GTEST_SKIP() << "the kernel holds no call for this process to see";
    }
    std::map<fs::path, bool> files;
    for (const auto& file : last.files) {
        files.emplace(file.path, file.notLookedAt);
    }
    // The renamed file appears under its final name, not as .part. big.log is listed with true,
    // meaning it was not looked at, although it holds nothing but zero bytes.
    EXPECT_EQ(files, (std::map<fs::path, bool>{{work / "renamed.txt", false},
                                               {folder / "elsewhere" / "py.txt", false},
                                               {work / "big.log", true}}));
}

// A loopback HTTP server that answers every request with an empty page
// until the test ends.
class AnsweringServer {
public:
    AnsweringServer() : thread_([this] { serve(); }) {}
    ~AnsweringServer() {
        // The order matters: the flag is set first, the shutdown then wakes a blocked accept4, and
        // the join finishes before listening_ closes its descriptor.
        stopping_ = true;
        ::shutdown(listening_.descriptor, SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return listening_.port; }
    int answered() const { return answered_; }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listening_.descriptor, nullptr, nullptr, SOCK_CLOEXEC);
            // Reached when the destructor shuts the socket down, and on any other accept error as
            // well.
            if (client < 0) {
                return;
            }
            std::array<char, 4096> request{};
            std::string seen;
            // Searches all that has arrived so far, so a blank line split between two reads is
            // still found.
            while (seen.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::read(client, request.data(), request.size());
                // The client closed its side or the read failed; the answer is attempted all the
                // same.
                if (got <= 0) {
                    break;
                }
                seen.append(request.data(), static_cast<std::size_t>(got));
            }
            constexpr std::string_view answer = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
            (void)::write(client, answer.data(), answer.size());
            ::close(client);
            ++answered_;
        }
    }

    Listening listening_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answered_{0};
    // Declared last so that the socket, the flag and the counter exist before the thread starts
    // using them.
    std::thread thread_;
};

// A process that outlives its command is followed on to its end: its
// programs and its connection are reported, after the command's end, and
// the end names it as still running then.
TEST_F(ExecRecording, WhatOutlivesTheCommandIsReportedToItsEndAndNamedAtTheCommandsEnd) {
    const AnsweringServer server;
    ASSERT_NE(server.port(), 0);
    std::ofstream(folder / "work" / "f") << "kept\n";
    // The subshell goes to the background and the command exits at once, so the one-second sleep
    // puts cat and curl after its end. Without --noproxy, a proxy set in the environment could
    // take the connection to another port.
    const std::string script = "cd \"$1\" && (sleep 1; cat f >/dev/null; curl -s --noproxy '*' -o /dev/null "
                               "http://127.0.0.1:" +
                               std::to_string(server.port()) + "/) </dev/null >/dev/null 2>&1 & exit 0";
    const int status = runAndRecord({"sh", "-c", script, "sh", *run.workingDirectory}, token("tok-7f3c"), run,
                                    reporter, {}, err);
    EXPECT_EQ(status, 0) << err.str();
    // Checked right after the return: curl starts about a second after the command ended, so
    // runAndRecord must have waited for it.
    EXPECT_EQ(server.answered(), 1);
    ASSERT_NO_FATAL_FAILURE(expectOneRunReportedInOrder());
    const AgentActivityReport& last = reports.back();
    ASSERT_EQ(last.processes, AgentActivityCapture::traced);
    ASSERT_TRUE(last.ending);
    EXPECT_EQ(last.ending->exitStatus, 0);
    ASSERT_FALSE(last.ending->survivors.empty());

    const auto started = events(ReportKind::executed);
    // cat is matched by its whole argument list, curl only by its name, as its address holds a
    // port that changes with each run.
    const auto cat = std::find_if(started.begin(), started.end(), [](const AgentActivityEvent& event) {
        return event.arguments == std::vector<std::string>{"cat", "f"};
    });
    const auto curl = std::find_if(started.begin(), started.end(), [](const AgentActivityEvent& event) {
        return !event.arguments.empty() && event.arguments.front() == "curl";
    });
    ASSERT_NE(cat, started.end());
    ASSERT_NE(curl, started.end());
    // Run after the command's end, by what it left running.
    EXPECT_GT(cat->at, last.ending->at);
    EXPECT_GT(curl->at, last.ending->at);
    // Start times by process ID, kept to build the key of the subshell below.
    std::map<std::int32_t, std::uint64_t> exited;
    for (const AgentActivityEvent& event : events(ReportKind::exited)) {
        exited[event.pid] = event.startTime;
    }
    EXPECT_TRUE(exited.contains(cat->pid));
    EXPECT_TRUE(exited.contains(curl->pid));
    // The subshell that ran them is one the end names, and it ended too.
    const auto spawned = events(ReportKind::spawned);
    // Gives 0 when no parent was recorded. No exit is expected under that ID, so the assertion on
    // the subshell then fails.
    const auto parentOf = [&](std::int32_t pid) {
        for (const AgentActivityEvent& event : spawned) {
            if (event.pid == pid) {
                return event.parent.value_or(0);
            }
        }
        return 0;
    };
    const std::int32_t subshell = parentOf(cat->pid);
    ASSERT_TRUE(exited.contains(subshell));
    // Survivors are named as process ID, colon, start time: process 4211 started at 98 would be
    // "4211:98". The start time tells apart two processes that were given the same ID in turn.
    const std::string subshellKey = std::to_string(subshell) + ":" + std::to_string(exited[subshell]);
    EXPECT_NE(std::find(last.ending->survivors.begin(), last.ending->survivors.end(), subshellKey),
              last.ending->survivors.end())
        << ::testing::PrintToString(last.ending->survivors);
    if (last.connections == AgentActivityCapture::traced) {
        const auto connected = events(ReportKind::connected);
        ASSERT_EQ(connected.size(), 1u);
        EXPECT_EQ(connected[0].pid, curl->pid);
        EXPECT_EQ(connected[0].port, std::optional<std::uint16_t>(server.port()));
    }
}

TEST_F(ExecRecording, WhereTracingIsRefusedTheTreeIsSampledAndSaysSo) {
    ExecRecordingOptions options;
    // Turns tracing off to bring about the sampled mode on any machine.
    options.trace = false;
    // Sampling sees only what is alive when it looks, so the sleep has to last long enough to be
    // caught.
    const int status = runAndRecord({"sh", "-c", "sleep 0.4; exit 5"}, {}, run, reporter, options, err);
    EXPECT_EQ(status, 5) << err.str();
    ASSERT_NO_FATAL_FAILURE(expectOneRunReportedInOrder());
    EXPECT_EQ(reports.back().processes, AgentActivityCapture::sampled);
    EXPECT_EQ(reports.back().connections, AgentActivityCapture::sampled);
    const auto started = programs();
    EXPECT_NE(std::find(started.begin(), started.end(), std::vector<std::string>{"sleep", "0.4"}),
              started.end());
    EXPECT_EQ(reports.back().ending->exitStatus, 5);
    // The sleep the shell waited for ended before it: nothing outlived it.
    EXPECT_TRUE(reports.back().ending->survivors.empty())
        << ::testing::PrintToString(reports.back().ending->survivors);
}

// Where the tree is sampled, what outlives the command is looked at on until
// it has ended: what it starts after the end is seen too.
TEST_F(ExecRecording, WhereTheTreeIsSampledWhatOutlivesTheCommandIsLookedAtToItsEnd) {
    ExecRecordingOptions options;
    options.trace = false;
    // The command ends after about 0.2 s, while the first background sleep lasts until 0.5 s.
    // /bin/sleep thus starts some 0.3 s after the end and runs to about 1.1 s.
    const int status = runAndRecord(
        {"sh", "-c", "(sleep 0.5; /bin/sleep 0.6; exit 3) </dev/null >/dev/null 2>&1 & sleep 0.2; exit 0"},
        {}, run, reporter, options, err);
    // The command's own status, not the 3 with which the background subshell ends later.
    EXPECT_EQ(status, 0) << err.str();
    ASSERT_NO_FATAL_FAILURE(expectOneRunReportedInOrder());
    const AgentActivityReport& last = reports.back();
    EXPECT_EQ(last.processes, AgentActivityCapture::sampled);
    ASSERT_TRUE(last.ending);
    ASSERT_FALSE(last.ending->survivors.empty());
    const auto started = events(ReportKind::executed);
    const auto late = std::find_if(started.begin(), started.end(), [](const AgentActivityEvent& event) {
        return event.arguments == std::vector<std::string>{"/bin/sleep", "0.6"};
    });
    ASSERT_NE(late, started.end());
    EXPECT_GT(late->at, last.ending->at);
    // Every process seen is seen to end, the survivors with the rest.
    std::set<std::string> ended;
    for (const AgentActivityEvent& event : events(ReportKind::exited)) {
        // Built in the same form as the survivors' names, so the two can be compared as strings.
        ended.insert(std::to_string(event.pid) + ":" + std::to_string(event.startTime));
    }
    for (const std::string& survivor : last.ending->survivors) {
        EXPECT_TRUE(ended.contains(survivor)) << survivor;
    }
    EXPECT_TRUE(ended.contains(std::to_string(late->pid) + ":" + std::to_string(late->startTime)));
}

// The bridge holds the run from the read of its values: it is told the run
// ended, not left to find it cut short.
TEST_F(ExecRecording, ACommandThatCannotStartReportsItsRunEnded) {
    // The fixture is shared by both rounds, so the reports of the traced round are cleared before
    // the sampled one.
    for (const bool trace : {true, false}) {
        reports.clear();
        ExecRecordingOptions options;
        options.trace = trace;
        // 127 is the status shells use for a command that was not found.
        EXPECT_EQ(runAndRecord({"/nonexistent/program"}, {}, run, reporter, options, err), 127);
        // The single report is both the first and the one that carries the ending.
        ASSERT_EQ(reports.size(), 1u) << trace;
        EXPECT_TRUE(reports.front().isAcceptable()) << trace;
        ASSERT_TRUE(reports.front().ending) << trace;
        EXPECT_EQ(reports.front().ending->exitStatus, 127) << trace;
    }
}

TEST_F(ExecRecording, AReportTheBridgeDoesNotTakeIsSaidOnceAndEndsTheReports) {
    // Atomic because the reporter may be called from a thread other than the test's.
    std::atomic<int> attempts{0};
    const ActivityReporter refusing = [&](const AgentActivityReport&) {
        ++attempts;
        return false;
    };
    ExecRecordingOptions options;
    // The script sleeps five times 0.05 s, at least 0.25 s in all, which leaves time for many
    // reports 20 ms apart. One attempt therefore shows that the reporting stopped.
    options.reportInterval = 20ms;
    const int status = runAndRecord({"sh", "-c", "for i in 1 2 3 4 5; do sleep 0.05; done; exit 3"}, {}, run,
                                    refusing, options, err);
    // The command runs on as it would: only the record of it is lost.
    EXPECT_EQ(status, 3);
    EXPECT_EQ(attempts.load(), 1);
    const std::string said = err.str();
    const std::string expected = "quorvel: " + std::string(undeliveredReportMessage) + "\n";
    // Comparing the whole output, not a part of it, proves that the message appears just once.
    EXPECT_EQ(said, expected);
}

TEST_F(ExecRecording, ARunnerToldToEndPassesItOn) {
    // Runs the recorder on its own thread, leaving this one free to wait for the command and send
    // the signal.
    auto running = std::async(std::launch::async, [&] {
        // The shell runs its trap once the current sleep ends, so it answers TERM within about
        // 0.05 s with status 9.
        return runAndRecord({"sh", "-c", "trap 'exit 9' TERM; while :; do sleep 0.05; done"}, {}, run,
                            reporter, {}, err);
    });
    // Once the command runs, the runner has its handler in place.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The signal goes to this whole test process, and without the runner's handler SIGTERM would
    // end it. The deadline keeps a command that never shows up from hanging the test.
    while (events(ReportKind::executed).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // The shell also needs a moment to reach its trap line; a TERM before that would end it by the
    // default action, not with 9.
    std::this_thread::sleep_for(100ms);
    ::kill(::getpid(), SIGTERM);
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    // The trap's status coming back shows that the signal reached the command and that the runner
    // waited for its end.
    EXPECT_EQ(running.get(), 9);
}

} // namespace
} // namespace quorvel::cli::exec_recording_tests
