#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"
#include "TestSupport/ChildProcesses.hpp"
#include "TestSupport/ForwardingProcessTable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <unistd.h>

namespace quorvel {
namespace {

using std::nullopt;

// A recorded process table with the code identities recorded beside it.
struct Recording {
    platform::RecordedProcessTable processes;
    platform::RecordedCodeSigning signing;

    static Recording load(const std::string& name) {
        std::error_code error;
        const auto text = platform::files::readTextFile(
            std::string(QUORVEL_TEST_DATA_DIR) + "/process-tables/" + name, error);
        if (!text) {
            throw std::system_error(error, name);
        }
        const auto value = platform::json::parse(*text);
        return {platform::RecordedProcessTable::fromJson(value),
                platform::RecordedCodeSigning::fromJson(value)};
    }

    CallerIdentityExtractor extractor() const { return {processes, signing}; }
};

std::vector<std::int32_t> pids(const std::vector<ParentProcessInfo>& processes) {
    std::vector<std::int32_t> result;
    for (const auto& process : processes) {
        result.push_back(process.pid);
    }
    return result;
}

// A recorded process as the table shows it, run from an image, so that
// what follows from it may be remembered.
platform::RecordedProcessTable::Process withImage(const Recording& recording, std::int32_t pid) {
    return {.pid = pid,
            .parent = recording.processes.parentProcessID(pid),
            .session = recording.processes.sessionID(pid),
            .executablePath = recording.processes.executablePath(pid),
            .arguments = recording.processes.arguments(pid),
            .startTime = recording.processes.startTime(pid),
            .controllingTerminal = recording.processes.controllingTerminal(pid),
            .image = 1};
}

TEST(CallerIdentityExtractorTests, APersonAtATerminal) {
    const Recording recording = Recording::load("terminal.json");
    const auto caller = recording.extractor().identity(5000);
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->pid, 5000);
    EXPECT_EQ(caller->processName, "quorvel");
    EXPECT_EQ(caller->bundleIdentifier, "quorvel");
    EXPECT_EQ(caller->signingTeamId, "Q7RV4TEAM2");
    EXPECT_EQ(caller->signingIdentity, "Quorvel (Q7RV4TEAM2)");
    EXPECT_EQ(caller->controllingTerminal, "pts/3");
    EXPECT_EQ(caller->hostCommand, "quorvel get 'my key' ''");
    // The shell directly above; login and the terminal end the run.
    ASSERT_TRUE(caller->shellAncestryPrefix);
    EXPECT_EQ(pids(*caller->shellAncestryPrefix), (std::vector<std::int32_t>{4900}));
    // The detector passes shells and login over: the terminal is the parent.
    ASSERT_TRUE(caller->parentProcess);
    EXPECT_EQ(caller->parentProcess->processName, "gnome-terminal-server");
    EXPECT_EQ(caller->parentProcess->bundleIdentifier, "gnome-terminal-server");
    EXPECT_EQ(caller->parentProcess->isPlatformBinary, true);
    EXPECT_EQ(caller->parentProcess->executablePath, "/usr/libexec/gnome-terminal-server");
    EXPECT_EQ(caller->parentProcess->startTimeSeconds, 1797518800u);
    EXPECT_FALSE(caller->hostProcess);

    const auto zsh = caller->shellAncestryPrefix->front();
    EXPECT_EQ(zsh.processName, "zsh");
    EXPECT_EQ(zsh.arguments, std::vector<std::string>{"-zsh"});
    EXPECT_EQ(zsh.startTimeSeconds, 1797518900u);
}

// The installed tool closes its executable to its own user once the bridge
// has taken its connection; a request's caller looked at again after its
// approval is still that process, and only that process.
TEST(CallerIdentityExtractorTests, AClosedPeerIsKnownByItsPinnedCodeWhileItIsTheSameProcess) {
    Recording recording = Recording::load("terminal.json");
    auto extractor = recording.extractor();
    const auto started = recording.processes.startTime(5000);
    ASSERT_TRUE(started);
    // The tool as it connects, and as it is once it has closed itself (or
    // as another process given its identifier is).
    const auto tool = [&](bool open, std::uint64_t startTime) {
        recording.processes.add(
            {.pid = 5000,
             .parent = recording.processes.parentProcessID(5000),
             .session = recording.processes.sessionID(5000),
             .executablePath = open ? std::optional<std::string>("/usr/local/bin/quorvel") : nullopt,
             .arguments = recording.processes.arguments(5000),
             .environment = recording.processes.environment(5000),
             .startTime = startTime,
             .controllingTerminal = recording.processes.controllingTerminal(5000),
             .workingDirectory = open ? std::optional<std::string>("/home/ada/shop") : nullopt});
    };
    tool(true, *started);
    const auto seen = extractor.identity(5000);
    ASSERT_TRUE(seen);
    extractor.pinPeerCode(7, 5000);

    tool(false, *started);
    EXPECT_EQ(extractor.identity(5000), seen);
    EXPECT_EQ(extractor.workingDirectory(5000), "/home/ada/shop");

    // Another process given the same identifier inherits nothing.
    tool(false, *started + 1);
    EXPECT_EQ(extractor.identity(5000), nullopt);
    EXPECT_EQ(extractor.workingDirectory(5000), nullopt);
    // Nor does the same process once its connection has gone.
    tool(false, *started);
    extractor.forgetPeerCode(7);
    EXPECT_EQ(extractor.identity(5000), nullopt);
    EXPECT_EQ(extractor.workingDirectory(5000), nullopt);
}

// Every request of an agent walks the same ancestors: what follows from an
// ancestor's image is remembered, and used only while the table shows that
// very image, under the same trust in code identities, of a process nothing
// traces.
TEST(CallerIdentityExtractorTests, AnAncestorIsKnownFromMemoryOnlyWhileItRunsTheSameImage) {
    using Process = platform::RecordedProcessTable::Process;
    struct Case {
        const char* change;
        std::function<void(Process&, platform::RecordedCodeSigning&)> apply;
        bool remembered;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Process&, platform::RecordedCodeSigning&) {}, true},
        {"another process given its identifier",
         [](Process& zsh, platform::RecordedCodeSigning&) { *zsh.startTime += 1; }, false},
        {"an exec() of another file",
         [](Process& zsh, platform::RecordedCodeSigning&) { zsh.executablePath = "/usr/bin/bash"; }, false},
        {"an exec() of the same file", [](Process& zsh, platform::RecordedCodeSigning&) { zsh.image = 2; },
         false},
        {"a tracer attached", [](Process& zsh, platform::RecordedCodeSigning&) { zsh.tracer = 4242; }, false},
        {"the code identities' trust moved",
         [](Process&, platform::RecordedCodeSigning& signing) { signing.setTrustGeneration(1); }, false},
    };
    for (const auto& [change, apply, remembered] : cases) {
        Recording recording = Recording::load("terminal.json");
        for (const std::int32_t pid : {5000, 4900, 4850, 4800, 1500}) {
            recording.processes.add(withImage(recording, pid));
        }
        const auto extractor = recording.extractor();
        const auto first = extractor.identity(5000);
        ASSERT_TRUE(first && first->shellAncestryPrefix) << change;
        EXPECT_EQ(first->shellAncestryPrefix->front().bundleIdentifier, "zsh") << change;

        // The shell's code is unsigned from now on, as far as the recording
        // tells; a look that trusts its memory still finds the shell's.
        recording.signing.set(4900, platform::SigningInformation{});
        Process zsh{.pid = 4900,
                    .parent = 4850,
                    .session = 4850,
                    .executablePath = "/usr/bin/zsh",
                    .arguments = {std::nullopt, {"-zsh", "--again"}},
                    .startTime = recording.processes.startTime(4900),
                    .controllingTerminal = "pts/3",
                    .image = 1};
        apply(zsh, recording.signing);
        recording.processes.add(zsh);

        const auto second = extractor.identity(5000);
        ASSERT_TRUE(second && second->shellAncestryPrefix && !second->shellAncestryPrefix->empty()) << change;
        const auto& shell = second->shellAncestryPrefix->front();
        EXPECT_EQ(shell.bundleIdentifier, remembered ? std::optional<std::string>("zsh") : nullopt) << change;
        EXPECT_EQ(shell.isPlatformBinary, remembered) << change;
        EXPECT_EQ(shell.startTimeSeconds, zsh.startTime) << change;
        EXPECT_EQ(shell.executablePath, zsh.executablePath) << change;
        // The arguments and the parent are read each time, whatever is
        // remembered.
        EXPECT_EQ(shell.arguments, (std::vector<std::string>{"-zsh", "--again"})) << change;
        EXPECT_EQ(second->parentProcess, first->parentProcess) << change;
    }
}

// A connection's peer is one process: its later requests find what its
// first one did, ancestors and all, until the peer runs another image or
// has another parent, a tracer attaches to it, or the trust in code
// identities moves; and never on another connection or past its own.
// The tool of a user the bridge has no more rights than closes itself once
// connected, and shows no image from then on: its first request is looked
// at in full all the same, and the later ones reuse that while the process
// shows the same start and parent, still hides its image and nothing
// traces it.
TEST(CallerIdentityExtractorTests, AConnectionsPeerIsLookedAtInFullOncePerImage) {
    using Process = platform::RecordedProcessTable::Process;
    using Change = std::function<void(Process&, CallerIdentityExtractor&, platform::RecordedCodeSigning&)>;
    struct Case {
        const char* change;
        Change apply;
        std::uint64_t connection;
        bool remembered;
    };
    const Change nothing = [](Process&, CallerIdentityExtractor&, platform::RecordedCodeSigning&) {};
    const std::vector<Case> cases = {
        {"nothing", nothing, 7, true},
        {"another connection", nothing, 8, false},
        {"the connection ended",
         [](Process&, CallerIdentityExtractor& extractor, platform::RecordedCodeSigning&) {
             extractor.forgetPeerCode(7);
         },
         7, false},
        // Of a closed peer, an exec() of any but a set-ID program opens it.
        {"an exec()",
         [](Process& tool, CallerIdentityExtractor&, platform::RecordedCodeSigning&) {
             tool.executablePath = "/usr/local/bin/quorvel";
             tool.image = 2;
         },
         7, false},
        {"another process under its identifier",
         [](Process& tool, CallerIdentityExtractor&, platform::RecordedCodeSigning&) { ++*tool.startTime; },
         7, false},
        {"a new parent",
         [](Process& tool, CallerIdentityExtractor&, platform::RecordedCodeSigning&) { tool.parent = 4850; },
         7, false},
        {"a tracer attached",
         [](Process& tool, CallerIdentityExtractor&, platform::RecordedCodeSigning&) { tool.tracer = 4242; },
         7, false},
        {"the code identities' trust moved",
         [](Process&, CallerIdentityExtractor&, platform::RecordedCodeSigning& signing) {
             signing.setTrustGeneration(1);
         },
         7, false},
    };
    for (const bool closed : {false, true}) {
        for (const auto& [change, apply, connection, remembered] : cases) {
            const std::string label = std::string(closed ? "closed, " : "open, ") + change;
            Recording recording = Recording::load("terminal.json");
            for (const std::int32_t pid : {5000, 4900, 4850, 4800, 1500}) {
                recording.processes.add(withImage(recording, pid));
            }
            recording.signing.set(5000, {"quorvel", "Q7RV4TEAM2", "Quorvel (Q7RV4TEAM2)", false});
            auto extractor = recording.extractor();
            Process peer = withImage(recording, 5000);
            if (closed) {
                extractor.pinPeerCode(7, 5000);
                peer.executablePath = nullopt;
                peer.image = nullopt;
                recording.processes.add(peer);
            }
            const auto first = extractor.context(CallerIdentityExtractor::Peer{5000, 1000, nullopt, 7});
            ASSERT_TRUE(first && first->shellAncestryPrefix && !first->shellAncestryPrefix->empty()) << label;
            EXPECT_EQ(first->bundleIdentifier, "quorvel") << label;
            EXPECT_EQ(first, extractor.identity(5000)) << label;

            // Only a look in full sees the shell above the peer take other
            // arguments.
            Process zsh = withImage(recording, 4900);
            zsh.arguments = {nullopt, {"-zsh", "--again"}};
            recording.processes.add(zsh);
            Process tool = peer;
            apply(tool, extractor, recording.signing);
            recording.processes.add(tool);

            // The transport knows the peer by the start it connected with.
            const auto connected = recording.processes.startTime(5000);
            bool seenRunning = true;
            const auto second = extractor.context(
                CallerIdentityExtractor::Peer{5000, 1000, nullopt, connection, connected}, seenRunning);
            const auto fresh = extractor.identity(5000);
            // Only the look at an open peer's image from memory shows that
            // process still running; any other answer leaves that to a look
            // of its own.
            EXPECT_EQ(seenRunning, remembered && !closed) << label;
            if (remembered) {
                EXPECT_EQ(second, first) << label;
                EXPECT_NE(second, fresh) << label;
                // Known by another start, the peer is not the process seen.
                extractor.context(
                    CallerIdentityExtractor::Peer{5000, 1000, nullopt, connection, *connected + 1},
                    seenRunning);
                EXPECT_FALSE(seenRunning) << label;
            } else if (fresh) {
                EXPECT_EQ(second, fresh) << label;
            } else {
                // A closed process its connection no longer vouches for.
                EXPECT_NE(second, first) << label;
            }
        }
    }
}

TEST(CallerIdentityExtractorTests, ITermSessionsRunUnderItsServer) {
    const Recording recording = Recording::load("iterm.json");
    const auto caller = recording.extractor().identity(812);
    ASSERT_TRUE(caller);
    EXPECT_EQ(pids(*caller->shellAncestryPrefix), (std::vector<std::int32_t>{811}));
    ASSERT_TRUE(caller->parentProcess);
    EXPECT_EQ(caller->parentProcess->bundleIdentifier, "iTermServer");
    ASSERT_TRUE(caller->hostProcess);
    EXPECT_EQ(caller->hostProcess->bundleIdentifier, "com.googlecode.iterm2");
    EXPECT_EQ(caller->controllingTerminal, "ttys004");
}

TEST(CallerIdentityExtractorTests, AnAgentInAnEditor) {
    const Recording recording = Recording::load("agent.json");
    const auto caller = recording.extractor().identity(9100);
    ASSERT_TRUE(caller);
    // Unsigned: the signing fields stay empty together.
    EXPECT_FALSE(caller->bundleIdentifier);
    EXPECT_FALSE(caller->signingTeamId);
    EXPECT_FALSE(caller->signingIdentity);
    EXPECT_FALSE(caller->controllingTerminal);
    EXPECT_EQ(pids(*caller->shellAncestryPrefix), (std::vector<std::int32_t>{9000}));
    EXPECT_EQ(caller->parentProcess->processName, "claude");
    EXPECT_EQ(caller->hostProcess->processName, "cursor");
    EXPECT_EQ(caller->hostProcess->pid, 8700);
    EXPECT_EQ(caller->hostCommand, "quorvel exec -- make");
    EXPECT_FALSE(recording.extractor().validatedCodeIdentity(9100));
    EXPECT_EQ(recording.extractor().validatedCodeIdentity(5000), nullopt);
}

// "time quorvel …", "env quorvel …" or a script's subprocess, typed in a
// terminal: the walk passes the system's wrappers and the shells that ran
// them, and finds the terminal; anything else on the way finds none.
TEST(CallerIdentityExtractorTests, WrappersStartedByATerminalsShellLeadToTheTerminal) {
    const auto process = [](std::int32_t pid, std::string path, bool system,
                            std::vector<std::string> arguments = {}) {
        ParentProcessInfo info;
        info.pid = pid;
        info.executablePath = path;
        info.processName = CallerIdentityExtractor::processName(path, arguments);
        info.bundleIdentifier = std::filesystem::path(path).filename().string();
        info.isPlatformBinary = system;
        info.arguments = std::move(arguments);
        return info;
    };
    const auto python = process(10, "/usr/bin/python3.11", true, {"python3", "run-tests.py"});
    const auto time = process(11, "/usr/bin/time", true, {"/usr/bin/time", "quorvel", "list"});
    const auto env = process(12, "/usr/bin/env", true, {"env", "FOO=1", "quorvel"});
    const auto bash = process(20, "/usr/bin/bash", true, {"bash"});
    const auto login = process(21, "/usr/bin/login", true, {"login"});
    const auto xterm = process(30, "/usr/bin/xterm", true, {"xterm"});
    const auto tmux = process(31, "/usr/bin/tmux", true, {"tmux"});
    const struct {
        const char* name;
        std::vector<ParentProcessInfo> ancestry;
        std::optional<std::int32_t> terminal;
        // The nearest program that only running the caller does not pass
        // over.
        std::int32_t parent;
    } cases[] = {
        {"a script's subprocess", {python, bash, xterm}, nullopt, 10},
        {"time", {time, bash, tmux}, 31, 31},
        {"env, then time, under a login shell", {env, time, bash, login, xterm}, 30, 30},
        {"typed directly: no wrapper", {bash, xterm}, nullopt, 30},
        {"a wrapper the terminal ran without a shell", {time, xterm}, nullopt, 30},
        {"a copy of Python of the user's",
         {process(10, "/home/dev/bin/python3", false), bash, xterm},
         nullopt,
         10},
        {"a program that is no wrapper",
         {process(10, "/usr/bin/node", true, {"node", "x.js"}), bash, xterm},
         nullopt,
         10},
        {"an agent run by Python",
         {process(10, "/usr/bin/python3.11", true, {"python3", "/usr/local/bin/claude"}), bash, xterm},
         nullopt,
         10},
        {"a script a shell of a script ran", {python, bash, python, bash, xterm}, nullopt, 10},
        {"shells above that lead to no terminal",
         {python, bash, process(40, "/usr/sbin/cron", true)},
         nullopt,
         10},
    };
    for (const auto& c : cases) {
        const auto context = CallerIdentityExtractor::parentProcessContext(c.ancestry);
        EXPECT_EQ(context.wrappedTerminal ? std::optional(context.wrappedTerminal->pid) : nullopt, c.terminal)
            << c.name;
        ASSERT_TRUE(context.parent) << c.name;
        EXPECT_EQ(context.parent->pid, c.parent) << c.name;
    }
}

// The agent a panel and the Access Center name is the first program above
// the tool that does more than run it: not a shell, not one of the
// system's command wrappers, not the tool itself (which runs the commands
// of `quorvel exec`). A program that only bears a wrapper's or the tool's
// name is the agent all the same.
TEST(CallerIdentityExtractorTests, TheAgentIsTheFirstProgramAboveTheToolThatDoesMoreThanRunIt) {
    const auto process = [](std::int32_t pid, std::string path, bool system, std::string bundle = {},
                            std::string team = {}) {
        ParentProcessInfo info;
        info.pid = pid;
        info.executablePath = path;
        info.processName = CallerIdentityExtractor::processName(path, {});
        info.bundleIdentifier = bundle.empty() ? std::filesystem::path(path).filename().string() : bundle;
        if (!team.empty()) {
            info.signingTeamId = team;
        }
        info.isPlatformBinary = system;
        return info;
    };
    const CallerProgram unsignedTool{"/opt/quorvel/bin/quorvel", std::nullopt, std::nullopt};
    const CallerProgram signedTool{"/usr/local/bin/quorvel", "quorvel", "Q7RV4TEAM2"};
    const auto claude = process(50, "/usr/bin/node", true);
    const auto bash = process(20, "/usr/bin/bash", true);
    const struct {
        const char* name;
        std::vector<ParentProcessInfo> ancestry;
        CallerProgram caller;
        std::int32_t agent;
    } cases[] = {
        {"timeout", {process(11, "/usr/bin/timeout", true), claude}, unsignedTool, 50},
        {"env and nice under a shell",
         {process(11, "/usr/bin/env", true), process(12, "/usr/bin/nice", true), bash, claude},
         unsignedTool,
         50},
        {"script", {process(11, "/usr/bin/script", true), bash, claude}, unsignedTool, 50},
        {"a timeout of the user's own",
         {process(11, "/home/dev/bin/timeout", false), claude},
         unsignedTool,
         11},
        {"the tool running the command of its exec",
         {process(11, "/opt/quorvel/bin/quorvel", false), bash, claude},
         unsignedTool,
         50},
        {"the installed tool's other program, signed like it",
         {process(11, "/usr/local/libexec/quorvel/quorvel", false, "quorvel", "Q7RV4TEAM2"), claude},
         signedTool,
         50},
        {"a program that only bears the tool's name",
         {process(11, "/tmp/quorvel", false), claude},
         unsignedTool,
         11},
        {"the same identifier without a team",
         {process(11, "/tmp/quorvel", false, "quorvel"), claude},
         signedTool,
         11},
    };
    for (const auto& c : cases) {
        const auto context = CallerIdentityExtractor::parentProcessContext(c.ancestry, c.caller);
        ASSERT_TRUE(context.parent) << c.name;
        EXPECT_EQ(context.parent->pid, c.agent) << c.name;
    }

    // Through the walk, as a request names its caller.
    platform::RecordedProcessTable table;
    const platform::RecordedCodeSigning signing;
    table.add({.pid = 400, .parent = 401, .executablePath = "/opt/quorvel/bin/quorvel"});
    table.add({.pid = 401, .parent = 402, .executablePath = "/opt/quorvel/bin/quorvel"});
    table.add({.pid = 402, .parent = 403, .executablePath = "/usr/bin/bash"});
    table.add({.pid = 403, .parent = 1, .executablePath = "/home/dev/.local/bin/claude"});
    const CallerIdentityExtractor extractor(table, signing);
    const auto caller = extractor.identity(400);
    ASSERT_TRUE(caller);
    ASSERT_TRUE(caller->parentProcess);
    EXPECT_EQ(caller->parentProcess->processName, "claude");
}

TEST(CallerIdentityExtractorTests, TheWalkStopsAtEightAncestorsAndNeverListsTheFirstProcess) {
    platform::RecordedProcessTable table;
    const platform::RecordedCodeSigning signing;
    for (std::int32_t pid = 100; pid < 120; ++pid) {
        table.add({.pid = pid, .parent = pid + 1, .executablePath = "/usr/bin/bash"});
    }
    table.add({.pid = 120, .parent = 1, .executablePath = "/usr/bin/bash"});
    const CallerIdentityExtractor extractor(table, signing);
    const auto deep = extractor.identity(100);
    ASSERT_TRUE(deep);
    EXPECT_EQ(pids(*deep->shellAncestryPrefix),
              (std::vector<std::int32_t>{101, 102, 103, 104, 105, 106, 107, 108}));

    // Four ancestors, then the first process: it is left out.
    const auto shallow = extractor.identity(116);
    EXPECT_EQ(pids(*shallow->shellAncestryPrefix), (std::vector<std::int32_t>{117, 118, 119, 120}));
    // A process that is its own parent, or has none, ends the walk.
    table.add({.pid = 200, .parent = 200, .executablePath = "/usr/bin/bash"});
    table.add({.pid = 201, .parent = 200, .executablePath = "/usr/bin/bash"});
    table.add({.pid = 300, .parent = 0, .executablePath = "/usr/bin/bash"});
    EXPECT_EQ(pids(*extractor.identity(201)->shellAncestryPrefix), (std::vector<std::int32_t>{200}));
    EXPECT_TRUE(extractor.identity(300)->shellAncestryPrefix->empty());
    EXPECT_FALSE(extractor.identity(300)->parentProcess);
}

// A table that counts the looks at each process that the walk can leave
// out: its image, its arguments and whether it is traced.
class CountingProcessTable final : public testing::ForwardingProcessTable {
public:
    using ForwardingProcessTable::ForwardingProcessTable;

    std::map<std::int32_t, int> imageReads, argumentReads, tracerReads;
    void reset() { imageReads.clear(), argumentReads.clear(), tracerReads.clear(); }

    platform::ProcessArguments arguments(platform::ProcessID pid) const override {
        ++mutableThis().argumentReads[pid];
        return wrapped().arguments(pid);
    }
    // Apart from the arguments: the running system's table reads nothing
    // for it.
    std::optional<std::string> recordedExecutablePath(platform::ProcessID pid) const override {
        return wrapped().recordedExecutablePath(pid);
    }
    std::optional<platform::ProcessImage> image(platform::ProcessID pid) const override {
        ++mutableThis().imageReads[pid];
        return wrapped().image(pid);
    }
    std::optional<std::uint64_t> imageStartTime(const platform::ProcessImage& image) const override {
        return wrapped().imageStartTime(image);
    }
    std::optional<platform::ProcessID> tracer(platform::ProcessID pid) const override {
        ++mutableThis().tracerReads[pid];
        return wrapped().tracer(pid);
    }

private:
    CountingProcessTable& mutableThis() const { return const_cast<CountingProcessTable&>(*this); }
};

// The walk reads of an ancestor only what the rules over the ancestry look
// at: a shell or login process above the parent and the one after it, past
// the shells directly above the caller, counts by its name alone, and
// nothing above the first host is looked at. The context is the one the
// rules give over every ancestor read in full.
TEST(CallerIdentityExtractorTests, TheWalkReadsOfEachAncestorWhatTheRulesLookAt) {
    struct Ancestor {
        std::string path;
        std::vector<std::string> arguments;
        std::optional<std::string> identifier = nullopt;
        bool system = false;
    };
    const Ancestor bash{"/usr/bin/bash", {"bash"}, "bash", true};
    const Ancestor zsh{"/usr/bin/zsh", {"-zsh"}, "zsh", true};
    const Ancestor login{"/usr/bin/login", {"login"}, "login", true};
    const Ancestor nu{"/usr/bin/nu", {"nu"}, "nu", true};
    const Ancestor python{"/home/dev/.pyenv/bin/python3", {"python3", "run.py"}};
    const Ancestor sshd{"/usr/sbin/sshd", {"sshd: dev"}, "sshd", true};
    const Ancestor xterm{"/usr/bin/xterm", {"xterm"}, "xterm", true};
    const Ancestor claude{"/usr/bin/node", {"node", "/usr/local/bin/claude"}};
    const Ancestor cursor{"/opt/cursor/cursor", {"cursor"}, "com.todesktop.cursor"};
    const Ancestor scriptNamedBash{"/usr/bin/python3", {"python3", "/opt/bash"}, "python3", true};
    const Ancestor upperCaseShell{"/opt/Bash.exe", {"Bash.exe"}};
    const Ancestor timeWrapper{"/usr/bin/time", {"time", "quorvel"}, "time", true};
    const struct {
        const char* name;
        std::vector<Ancestor> ancestry;
        // Indexes into the ancestry, nearest first.
        std::vector<std::size_t> nameOnly;
        std::size_t walked;
    } cases[] = {
        {"an agent's script above a terminal's shells", {python, bash, bash, zsh, login, sshd}, {2, 3, 4}, 6},
        {"an agent in an editor", {claude, bash, cursor, bash, bash, login}, {}, 3},
        {"a person's shells", {bash, zsh, login, xterm, bash, bash}, {5}, 6},
        {"shells directly above the caller", {nu, bash, bash, bash, bash}, {}, 5},
        {"a script named as a shell", {python, bash, scriptNamedBash, upperCaseShell, bash}, {4}, 5},
        // The wrappers only run the caller: the terminal is the parent, and
        // the shells below it are read in full.
        {"wrappers, then the shells of a terminal", {timeWrapper, timeWrapper, bash, login, xterm}, {}, 5},
        {"eight ancestors of shells above a parent",
         {python, bash, bash, bash, bash, bash, bash, bash, bash, bash},
         {2, 3, 4, 5, 6, 7},
         8},
    };
    for (const auto& c : cases) {
        platform::RecordedProcessTable recorded;
        platform::RecordedCodeSigning signing;
        const std::int32_t caller = 100;
        recorded.add({.pid = caller,
                      .parent = caller + 1,
                      .executablePath = "/usr/local/bin/quorvel",
                      .arguments = {nullopt, {"quorvel", "exec"}},
                      .startTime = 1'700'000'000,
                      .image = 1});
        std::vector<ParentProcessInfo> full;
        for (std::size_t index = 0; index < c.ancestry.size(); ++index) {
            const Ancestor& ancestor = c.ancestry[index];
            const std::int32_t pid = caller + 1 + static_cast<std::int32_t>(index);
            const std::uint64_t started = 1'700'000'000 - index;
            recorded.add({.pid = pid,
                          .parent = index + 1 < c.ancestry.size() ? pid + 1 : 1,
                          .executablePath = ancestor.path,
                          .arguments = {nullopt, ancestor.arguments},
                          .startTime = started,
                          .image = 1});
            platform::SigningInformation code{ancestor.identifier, nullopt, nullopt, ancestor.system};
            if (ancestor.identifier) {
                signing.set(pid, code);
            } else {
                signing.set(pid, platform::SigningInformation{});
            }
            ParentProcessInfo info;
            info.pid = pid;
            info.processName = CallerIdentityExtractor::processName(ancestor.path, ancestor.arguments);
            info.executablePath = ancestor.path;
            info.arguments = ancestor.arguments;
            if (ancestor.identifier) {
                info.bundleIdentifier = ancestor.identifier;
                info.isPlatformBinary = ancestor.system;
            } else {
                info.isPlatformBinary = false;
            }
            info.startTimeSeconds = started;
            if (full.size() < CallerIdentityExtractor::maximumAncestors) {
                full.push_back(std::move(info));
            }
        }
        const auto expected = CallerIdentityExtractor::parentProcessContext(full);
        CountingProcessTable table(recorded);
        const CallerIdentityExtractor extractor(table, signing);
        // The first look learns the images; the second is the one of every
        // later request.
        for (const bool again : {false, true}) {
            table.reset();
            const auto identity = extractor.identity(caller);
            ASSERT_TRUE(identity) << c.name;
            EXPECT_EQ(identity->parentProcess, expected.parent) << c.name;
            EXPECT_EQ(identity->hostProcess, expected.host) << c.name;
            EXPECT_EQ(identity->shellAncestryPrefix, expected.shellAncestryPrefix) << c.name;
            EXPECT_EQ(identity->wrappedTerminal, expected.wrappedTerminal) << c.name;
            for (std::size_t index = 0; index < c.ancestry.size(); ++index) {
                const std::int32_t pid = caller + 1 + static_cast<std::int32_t>(index);
                const bool nameOnly = std::ranges::find(c.nameOnly, index) != c.nameOnly.end();
                const bool walked = index < c.walked;
                EXPECT_EQ(table.imageReads[pid] > 0, walked) << c.name << ", ancestor " << index;
                EXPECT_EQ(table.argumentReads[pid] > 0, walked && !nameOnly)
                    << c.name << ", ancestor " << index;
                if (again && c.ancestry[index].identifier) {
                    // Signed code from memory is checked for a tracer where
                    // its signature counts.
                    EXPECT_EQ(table.tracerReads[pid] > 0, walked && !nameOnly)
                        << c.name << ", ancestor " << index;
                }
            }
        }
    }
}

TEST(CallerIdentityExtractorTests, NamesOfInterpretersAndHardLinks) {
    platform::RecordedProcessTable table;
    const platform::RecordedCodeSigning signing;
    table.add({.pid = 10,
               .executablePath = "/usr/bin/python3.11",
               .arguments = {nullopt, {"python3", "/opt/tools/agent.py"}}});
    table.add({.pid = 11, .executablePath = "/usr/bin/node", .arguments = {nullopt, {"node"}}});
    // A program installed under two hard-linked names, started by the second.
    table.add(
        {.pid = 20, .executablePath = "/usr/bin/tool-a", .arguments = {"/usr/local/bin/tool-b", {"tool-b"}}});
    table.addFile("/usr/bin/tool-a", {1, 77, 2});
    table.addFile("/opt/tool/tool-b", {1, 77, 2});
    table.addResolvedPath("/usr/local/bin/tool-b", "/opt/tool/tool-b");
    // The same with a single link keeps the kernel's name.
    table.add(
        {.pid = 21, .executablePath = "/usr/bin/solo", .arguments = {"/usr/local/bin/solo-alias", {"x"}}});
    table.addFile("/usr/bin/solo", {1, 78, 1});
    table.addFile("/usr/local/bin/solo-alias", {1, 78, 1});
    // No kernel path: the recorded one serves.
    table.add({.pid = 22, .arguments = {"/usr/bin/hidden", {"hidden"}}});
    table.add({.pid = 23});

    const CallerIdentityExtractor extractor(table, signing);
    EXPECT_EQ(extractor.identity(10)->processName, "agent.py");
    EXPECT_EQ(extractor.identity(11)->processName, "node");
    EXPECT_EQ(extractor.identity(20)->processName, "tool-b");
    EXPECT_EQ(extractor.chosenExecutablePath(20), "/opt/tool/tool-b");
    EXPECT_EQ(extractor.identity(21)->processName, "solo");
    EXPECT_EQ(extractor.identity(22)->processName, "hidden");
    EXPECT_FALSE(extractor.identity(23));
    EXPECT_FALSE(extractor.identity(0));
    EXPECT_FALSE(extractor.identity(-4));

    EXPECT_EQ(CallerIdentityExtractor::displayName({"node", "/usr/local/bin/tool.js"}), "tool.js");
    EXPECT_EQ(CallerIdentityExtractor::displayName({"/usr/bin/git", "status"}), "git");
    EXPECT_EQ(CallerIdentityExtractor::displayName({"python3.11"}), nullopt);
    EXPECT_EQ(CallerIdentityExtractor::displayName({"python3", "-c", "import sys"}), nullopt);
    EXPECT_EQ(CallerIdentityExtractor::displayName({"python3", "-m", "agent"}), nullopt);
    // An interpreter running inline code is known by its executable, and so
    // is the agent it stands for in an approval.
    EXPECT_EQ(CallerIdentityExtractor::processName("/usr/bin/python3.11", {"python3", "-c", "import sys"}),
              "python3.11");
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = "quorvel";
    fingerprint.parentProcessName =
        CallerIdentityExtractor::processName("/usr/bin/python3.11", {"python3", "-c", "import sys"});
    EXPECT_EQ(fingerprint.displayName(), "Python3.11");
    EXPECT_EQ(CallerIdentityExtractor::displayName({}), nullopt);
}

TEST(CallerIdentityExtractorTests, AncestorsWithoutAPathOrSignature) {
    platform::RecordedProcessTable table;
    platform::RecordedCodeSigning signing;
    table.add({.pid = 50, .parent = 40, .executablePath = "/usr/local/bin/quorvel"});
    table.add({.pid = 40, .parent = 30});
    const CallerIdentityExtractor extractor(table, signing);
    const auto caller = extractor.identity(50);
    ASSERT_TRUE(caller->parentProcess);
    EXPECT_EQ(caller->parentProcess->processName, "unknown");
    EXPECT_FALSE(caller->parentProcess->executablePath);
    EXPECT_FALSE(caller->parentProcess->isPlatformBinary);
    EXPECT_FALSE(caller->parentProcess->startTimeSeconds);
    EXPECT_EQ(caller->parentProcess->arguments, std::vector<std::string>{});
    EXPECT_FALSE(caller->hostCommand);
}

TEST(CallerIdentityExtractorTests, HostCommandQuoting) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> command;
    };
    const std::vector<Case> cases = {
        {{"quorvel", "get", "my key", ""}, "quorvel get 'my key' ''"},
        {{"it's"}, "'it'\\''s'"},
        {{"a=b,c/d:e"}, "a=b,c/d:e"},
        {{"x+y-z_1.2"}, "x+y-z_1.2"},
        {{"naïve", "日本", "e\u0301"}, "naïve 日本 e\u0301"},
        {{"$HOME", "*", "a;b", "~"}, "'$HOME' '*' 'a;b' '~'"},
        {{"bad\xff"}, "'bad\xff'"},
        {{}, nullopt},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(CallerIdentityExtractor::shellQuotedCommand(entry.arguments), entry.command);
        // Read back word for word.
        EXPECT_EQ(CallerIdentityExtractor::shellWords(entry.command.value_or("")), entry.arguments);
    }
    EXPECT_EQ(CallerIdentityExtractor::shellWords("sh -c 'test \"$T\" = x' ''"),
              (std::vector<std::string>{"sh", "-c", "test \"$T\" = x", ""}));
}

TEST(CallerIdentityExtractorTests, CodeChecksOfRecordedProcesses) {
    const Recording recording = Recording::load("terminal.json");
    const auto extractor = recording.extractor();
    EXPECT_TRUE(extractor.satisfiesRequirement(4800, "anchor apple"));
    EXPECT_FALSE(extractor.satisfiesRequirement(5000, "anchor apple"));
    EXPECT_FALSE(extractor.satisfiesRequirement(1, "anchor apple"));
    EXPECT_FALSE(extractor.satisfiesRequirement(0, "anchor apple"));
    EXPECT_EQ(extractor.currentSigningTeamIdentifier(), nullopt);
}

TEST(CallerIdentityExtractorTests, PeersAcrossTheProtectionBoundary) {
    const Recording recording = Recording::load("terminal.json");
    platform::RecordedCodeSigning signing = recording.signing;
    const platform::SigningInformation app{"app.quorvel", "Q7RV4TEAM2", "Quorvel (Q7RV4TEAM2)", false};
    signing.addBoundaryPeer(991, "app.quorvel", {"/usr/local/bin/quorvel-app", app});
    platform::RecordedProcessTable processes = recording.processes;
    // The kernel hides the executable of a set-group-ID peer.
    processes.add({.pid = 6000, .parent = 4800, .arguments = {nullopt, {"quorvel-app"}}});
    const CallerIdentityExtractor extractor(processes, signing);

    const auto stated = extractor.context(CallerIdentityExtractor::Peer{6000, 991, "app.quorvel"});
    ASSERT_TRUE(stated);
    EXPECT_EQ(stated->processName, "quorvel-app");
    EXPECT_EQ(stated->bundleIdentifier, "app.quorvel");
    EXPECT_EQ(stated->signingTeamId, "Q7RV4TEAM2");
    EXPECT_EQ(stated->parentProcess->processName, "gnome-terminal-server");
    // Another group, or another identifier: an ordinary peer, and this one
    // cannot be seen.
    EXPECT_FALSE(extractor.context(CallerIdentityExtractor::Peer{6000, 992, "app.quorvel"}));
    EXPECT_FALSE(extractor.context(CallerIdentityExtractor::Peer{6000, 991, "quorvel"}));
    EXPECT_FALSE(extractor.context(nullopt));
    EXPECT_EQ(extractor.context(CallerIdentityExtractor::Peer{5000, 1000, nullopt}),
              extractor.identity(5000));
}

// The app's import helper is judged by its parent, which is behind the
// boundary: the identity the app's connection stated is the one its
// process has while that connection lives, and no longer.
TEST(CallerIdentityExtractorTests, ABoundaryPeerIsKnownByItsProcessWhileItsConnectionLives) {
    const Recording recording = Recording::load("terminal.json");
    platform::RecordedCodeSigning signing = recording.signing;
    const platform::SigningInformation app{"app.quorvel", "Q7RV4TEAM2", "Quorvel (Q7RV4TEAM2)", false};
    signing.addBoundaryPeer(991, "app.quorvel", {"/usr/local/bin/quorvel-app", app});
    platform::RecordedProcessTable processes = recording.processes;
    const auto peer = [&](std::int32_t pid, std::uint64_t startTime) {
        processes.add(
            {.pid = pid, .parent = 4800, .arguments = {nullopt, {"quorvel-app"}}, .startTime = startTime});
    };
    peer(6000, 77);
    peer(6001, 78);
    CallerIdentityExtractor extractor(processes, signing);
    EXPECT_EQ(extractor.identity(6000), nullopt);

    ASSERT_TRUE(extractor.context(CallerIdentityExtractor::Peer{6000, 991, "app.quorvel", 9}));
    const auto known = extractor.identity(6000);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->bundleIdentifier, "app.quorvel");
    EXPECT_EQ(known->signingTeamId, "Q7RV4TEAM2");
    // A statement the group does not vouch for makes nothing known.
    EXPECT_FALSE(extractor.context(CallerIdentityExtractor::Peer{6001, 991, "quorvel", 10}));
    EXPECT_FALSE(extractor.context(CallerIdentityExtractor::Peer{6001, 992, "app.quorvel", 11}));
    EXPECT_EQ(extractor.identity(6001), nullopt);
    // Another process given the identifier inherits nothing.
    peer(6000, 79);
    EXPECT_EQ(extractor.identity(6000), nullopt);
    peer(6000, 77);
    EXPECT_TRUE(extractor.identity(6000));
    extractor.forgetPeerCode(9);
    EXPECT_EQ(extractor.identity(6000), nullopt);
}

TEST(CallerIdentityExtractorTests, ALiveChildOfThisProcess) {
    const auto sleep = platform::findExecutable("sleep");
    ASSERT_TRUE(sleep);
    std::error_code error;
    auto child = platform::Process::launch({.executable = *sleep, .arguments = {"30"}}, error);
    ASSERT_TRUE(child);
    quorvel::testing::waitForArguments(child->processIdentifier());
    const platform::ProcessInfo processes;
    const platform::CodeSigning signing("/nonexistent/code-identity.json");
    const auto caller = CallerIdentityExtractor(processes, signing).identity(child->processIdentifier());
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->processName, "sleep");
    EXPECT_EQ(caller->bundleIdentifier, "sleep");
    EXPECT_EQ(caller->hostCommand, sleep->string() + " 30");
    ASSERT_TRUE(caller->parentProcess);
    EXPECT_EQ(caller->parentProcess->pid, ::getpid());
    EXPECT_EQ(caller->parentProcess->startTimeSeconds, processes.startTime(::getpid()));
    child->kill();
    child->waitUntilExit();
}

// A process that exec()s keeps its identifier and start time; even an
// exec() of the same file, now with a loader variable that runs code of the
// caller's choosing in it, is looked at afresh.
TEST(CallerIdentityExtractorTests, AProcessThatExecsIsLookedAtAfresh) {
    const auto shell = platform::findExecutable("sh");
    const auto env = platform::findExecutable("env");
    ASSERT_TRUE(shell && env);
    const auto folder =
        std::filesystem::temp_directory_path() / ("quorvel-exec-image-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto go = folder / "go";
    const std::string second = "exec " + env->string() + " LD_PRELOAD=" + (folder / "absent.so").string() +
                               " " + shell->string() + " -c 'sleep 30; : second'";
    std::error_code error;
    auto child = platform::Process::launch(
        {.executable = *shell,
         .arguments = {"-c", "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; " + second},
         .standardError = platform::StandardStream::null,
         .ownProcessGroup = true},
        error);
    ASSERT_TRUE(child);
    const auto pid = child->processIdentifier();
    const platform::ProcessInfo processes;
    const platform::CodeSigning signing("/nonexistent/code-identity.json");
    const CallerIdentityExtractor extractor(processes, signing);
    const auto runs = [&](std::string_view ending) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto arguments = processes.arguments(pid).arguments;
            if (arguments.size() == 3 && arguments[1] == "-c" && arguments[2].ends_with(ending)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(runs(second));

    const auto before = extractor.identity(pid);
    ASSERT_TRUE(before);
    const auto shellName = std::filesystem::canonical(*shell).filename().string();
    EXPECT_EQ(before->bundleIdentifier, shellName);
    const auto started = processes.startTime(pid);

    std::ofstream(go.string()).put('\n');
    ASSERT_TRUE(runs(": second"));
    ASSERT_EQ(processes.startTime(pid), started);

    const auto after = extractor.identity(pid);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->processName, before->processName);
    EXPECT_EQ(after->bundleIdentifier, nullopt);
    EXPECT_EQ(after->signingTeamId, nullopt);
    child->kill();
    child->waitUntilExit();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace quorvel
