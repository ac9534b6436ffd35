/*
 * Compares what ProcessInfo says about live processes with other sources, such as system calls, ps
 * and the user database, and then points it at a small /proc folder written by the test. Children
 * are started with testing::startWaiting, looked at while they run, and ended with
 * testing::finish, after which their facts are gone. The last tests cover RecordedProcessTable,
 * which answers much the same questions from JSON instead of from the system, so its answers are
 * fixed by the text in the test.
 */
#include "Platform/Files/Json.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"

#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using testing::requireTool;
using testing::TemporaryFolder;

TEST(ProcessInfoTests, FactsOfThisProcess) {
    const ProcessInfo info;
    const ProcessID self = ::getpid();
    EXPECT_EQ(info.executablePath(self), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(info.parentProcessID(self), ::getppid());
    EXPECT_EQ(info.sessionID(self), ::getsid(0));
    EXPECT_EQ(info.workingDirectory(self), std::filesystem::current_path().string());
    EXPECT_FALSE(info.arguments(self).arguments.empty());
    // A live process has no recorded path here; the JSON table further down is where one is filled
    // in.
    EXPECT_FALSE(info.arguments(self).recordedExecutablePath);
    const auto environment = info.environment(self);
    ASSERT_TRUE(environment);
    // Nothing in this test sets the variable, so the test program needs it in its environment
    // beforehand; at() throws when the name is missing.
    EXPECT_EQ(environment->at("QUORVEL_TEST_HOST"), "1");
    // Zero means not traced, so this check fails when the tests run under a debugger.
    EXPECT_EQ(info.tracer(self), 0);
    EXPECT_TRUE(info.exists(self));
}

// What the process reads of itself comes from its memory, so it holds even
// when /proc shows the process's files to root alone.
TEST(ProcessInfoTests, ItsOwnEnvironmentComesFromMemory) {
    // /proc/self/environ shows the environment the program was started with, so a variable added
    // now is found only by reading memory. The "=" inside the value checks that the entry is split
    // at the first one.
    ASSERT_EQ(::setenv("QUORVEL_OWN_ENVIRONMENT", "a=b", 1), 0);
    const auto environment = ProcessInfo::currentEnvironment();
    ::unsetenv("QUORVEL_OWN_ENVIRONMENT");
    EXPECT_EQ(environment.at("QUORVEL_OWN_ENVIRONMENT"), "a=b");
    EXPECT_EQ(environment.at("QUORVEL_TEST_HOST"), "1");
    // The earlier result is a copy and still holds the variable, while a new call reflects its
    // removal.
    EXPECT_FALSE(ProcessInfo::currentEnvironment().contains("QUORVEL_OWN_ENVIRONMENT"));
}

TEST(ProcessInfoTests, AGoneProcessHasNoFacts) {
    const ProcessInfo info;
    // The identifier of a process that has ended and been reaped; nothing
    // else can have taken it this quickly in a test run.
    auto probe = testing::startWaiting({.executable = requireTool("cat")});
    // Taken while the child is alive, because the checks after finish() ask about this number.
    const ProcessID pid = probe->processIdentifier();
    testing::finish(*probe);
    EXPECT_FALSE(info.executablePath(pid));
    EXPECT_FALSE(info.startTime(pid));
    EXPECT_FALSE(info.parentProcessID(pid));
    EXPECT_FALSE(info.environment(pid));
    EXPECT_TRUE(info.arguments(pid).arguments.empty());
    EXPECT_FALSE(info.exists(pid));
    // For kill(), 0 means the caller's own process group and -1 means all processes it may signal.
    // Passed on as they are, they could look like existing processes.
    for (const ProcessID group : {0, -1}) {
        EXPECT_FALSE(info.exists(group));
        EXPECT_FALSE(info.stat(group));
    }
}

TEST(ProcessInfoTests, StartTimeEqualsWhatPsShows) {
    const std::filesystem::path ps = requireTool("ps");
    const ProcessInfo info;
    auto sleeper = testing::startWaiting({.executable = requireTool("sleep"), .arguments = {"30"}});
    const ProcessID pid = sleeper->processIdentifier();

    std::error_code error;
    // The C locale fixes the English day and month names that strptime reads, and UTC matches
    // timegm, which takes its fields as UTC. With local time the result could be hours off.
    const auto shown = runProcess({.executable = ps,
                                   .arguments = {"-o", "lstart=", "-p", std::to_string(pid)},
                                   .environment = std::vector<std::string>{"LC_ALL=C", "TZ=UTC"}},
                                  {}, error);
    ASSERT_TRUE(shown) << error.message();
    std::tm parsed{};
    ASSERT_NE(::strptime(shown->standardOutput.c_str(), " %a %b %e %H:%M:%S %Y", &parsed), nullptr)
        << shown->standardOutput;
    const auto started = info.startTime(pid);
    ASSERT_TRUE(started);
    // ps prints whole seconds, so the start time must be rounded to the same second that ps shows.
    EXPECT_EQ(*started, static_cast<std::uint64_t>(::timegm(&parsed)));
    // Asked again, the same process gives the same start time, and so do
    // the image read of it and the one look at its start and parent.
    EXPECT_EQ(info.startTime(pid), started);
    const auto image = info.image(pid);
    ASSERT_TRUE(image);
    EXPECT_EQ(info.imageStartTime(*image), started);
    const auto startAndParent = info.startAndParent(pid);
    ASSERT_TRUE(startAndParent);
    EXPECT_EQ(startAndParent->startTime, *started);
    EXPECT_EQ(startAndParent->parent, ::getpid());
    testing::finish(*sleeper);
}

TEST(ProcessInfoTests, ProcessesArePinnedByTheirStartTime) {
    const ProcessInfo info;
    const auto self = info.pin(::getpid());
    ASSERT_TRUE(self);
    EXPECT_TRUE(info.isRunning(*self));
    // The number is right but the start is one second off, as it would be if another process had
    // taken over the number. Both parts have to match.
    EXPECT_FALSE(info.isRunning({self->pid, self->startTime - 1}));
}

TEST(ProcessInfoTests, ArgumentsAndEnvironmentOfAChild) {
    const ProcessInfo info;
    auto child =
        testing::startWaiting({.executable = requireTool("cat"),
                               .arguments = {"-", "two words", ""},
                               .argumentZero = "renamed",
                               .environment = std::vector<std::string>{"QUORVEL_ROLE=ssh-agent", "X=1=2"}});
    const ProcessID pid = child->processIdentifier();
    // argumentZero takes the place of the program's name as first argument, and the empty last
    // argument must not be lost.
    EXPECT_EQ(info.arguments(pid).arguments, (std::vector<std::string>{"renamed", "-", "two words", ""}));
    // The maps are compared whole, so the given list replaces the environment and the child
    // inherits nothing from the test.
    EXPECT_EQ(info.environment(pid), (ProcessEnvironment{{"QUORVEL_ROLE", "ssh-agent"}, {"X", "1=2"}}));
    EXPECT_EQ(info.parentProcessID(pid), ::getpid());
    // A program started by us shares our session and has no terminal of
    // its own unless we have one.
    EXPECT_EQ(info.sessionID(pid), ::getsid(0));
    testing::finish(*child);
}

TEST(ProcessInfoTests, ReplacedExecutablesKeepTheirPath) {
    TemporaryFolder folder;
    const auto copy = folder.path() / "sleep-copy";
    std::filesystem::copy_file(requireTool("sleep"), copy);
    auto child = testing::startWaiting({.executable = copy, .arguments = {"30"}});
    // The program keeps running from the removed file, and the kernel then adds " (deleted)" to
    // the link in /proc. The expected path is the one without it.
    std::filesystem::remove(copy);
    EXPECT_EQ(ProcessInfo().executablePath(child->processIdentifier()), copy.string());
    testing::finish(*child);
}

TEST(ProcessInfoTests, BootTimeIsTheKernels) {
    std::ifstream systemStat("/proc/stat");
    // Reads to the end of the stream instead of asking for a size, since files in /proc report a
    // size of zero.
    const std::string text((std::istreambuf_iterator<char>(systemStat)), {});
    // Both sides use the same parser, so this checks where the text comes from and not how it is
    // read.
    EXPECT_EQ(ProcessInfo().bootTime(), procfs::parseBootTime(text));
}

TEST(ProcessInfoTests, ProcRootsAreReadAsGiven) {
    // A recorded /proc: a name with ") (" in it and a start five seconds
    // after a boot at 1000.
    TemporaryFolder folder;
    std::filesystem::create_directories(folder.path() / "sys/kernel/random");
    std::filesystem::create_directories(folder.path() / "812");
    std::ofstream(folder.path() / "sys/kernel/random/boot_id") << "b4d1c9d8-0000-4000-8000-000000000001\n";
    // These streams are temporaries that close at the end of their statement, so the files are
    // complete before ProcessInfo reads them.
    std::ofstream(folder.path() / "stat") << "cpu 1 2 3\nbtime 1000\n";
    // The start is written in clock ticks since boot. With 100 ticks a second it is 500, which
    // makes 5 seconds and, added to the boot at 1000, the expected 1005. The terminal 34816 is 136
    // * 256, major 136 and minor 0, hence pts/0.
    std::ofstream(folder.path() / "812/stat")
        << "812 (x) (y) S 640 812 640 34816 0 0 0 0 0 0 0 0 0 0 20 0 1 0 " << 5 * ::sysconf(_SC_CLK_TCK)
        << " 0\n";
    const ProcessInfo info(folder.path());
    EXPECT_EQ(info.parentProcessID(812), 640);
    EXPECT_EQ(info.sessionID(812), 640);
    EXPECT_EQ(info.startTime(812), 1005u);
    EXPECT_EQ(info.controllingTerminal(812), "pts/0");
    // A stat file of another process never describes this one.
    std::filesystem::create_directories(folder.path() / "813");
    std::filesystem::copy_file(folder.path() / "812/stat", folder.path() / "813/stat");
    // The copied line still begins with 812, which does not match the folder it lies in.
    EXPECT_FALSE(info.stat(813));
}

TEST(ProcessInfoTests, TerminalNamesOfOtherDevices) {
    struct ::stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    // Packs the numbers as the terminal field of a stat line does for minor numbers below 256.
    // /dev/null is major 1 and minor 3 on Linux, which gives 0x103.
    const std::uint64_t device = (::minor(null.st_rdev) & 0xff) | (::major(null.st_rdev) << 8);
    EXPECT_EQ(ProcessInfo().terminalName(device), "null");
}

TEST(ProcessInfoTests, HomeComesFromTheUserDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // The test's own HOME is a temporary folder; the database is not.
    EXPECT_EQ(ProcessInfo::homeDirectory(::getuid()), std::filesystem::path(entry->pw_dir));
    // As an unsigned number this is 4294967294, which the test takes to have no account.
    EXPECT_FALSE(ProcessInfo::homeDirectory(static_cast<uid_t>(-2)));
    EXPECT_EQ(ProcessInfo::userName(::getuid()), std::string(entry->pw_name));
    EXPECT_FALSE(ProcessInfo::userName(static_cast<uid_t>(-2)));
}

TEST(RecordedProcessTableTests, PlaysBackARecording) {
    const auto table = RecordedProcessTable::fromJson(json::parse(R"({
        "processes": [{"pid": 812, "parent": 640, "session": 640, "executable": "/usr/bin/python3.11",
                       "recordedExecutable": "/usr/bin/python3", "arguments": ["python3", "agent.py"],
                       "environment": {"QUORVEL_ROLE": "bridge"}, "startTime": 1797518421,
                       "terminal": "pts/3", "workingDirectory": "/home/ada", "signing": {}},
                      {"pid": 640}],
        "files": [{"path": "/usr/bin/python3.11", "device": 2049, "inode": 131, "links": 2}],
        "resolvedPaths": {"/usr/bin/python3": "/usr/bin/python3.11"}})"));
    EXPECT_EQ(table.executablePath(812), "/usr/bin/python3.11");
    // The recorded executable travels with the arguments and may differ from the executable path:
    // here python3 against python3.11.
    EXPECT_EQ(table.arguments(812), (ProcessArguments{"/usr/bin/python3", {"python3", "agent.py"}}));
    EXPECT_EQ(table.environment(812), (ProcessEnvironment{{"QUORVEL_ROLE", "bridge"}}));
    EXPECT_EQ(table.parentProcessID(812), 640);
    EXPECT_EQ(table.sessionID(812), 640);
    EXPECT_EQ(table.startTime(812), 1797518421u);
    EXPECT_EQ(table.controllingTerminal(812), "pts/3");
    EXPECT_EQ(table.workingDirectory(812), "/home/ada");
    EXPECT_EQ(table.regularFileIdentity("/usr/bin/python3.11"), (RegularFileIdentity{2049, 131, 2}));
    EXPECT_EQ(table.resolvedPath("/usr/bin/python3"), "/usr/bin/python3.11");
    // This path is not a key of resolvedPaths, but it is listed among the files and resolves to
    // itself. A path found in neither place has no answer.
    EXPECT_EQ(table.resolvedPath("/usr/bin/python3.11"), "/usr/bin/python3.11");
    EXPECT_FALSE(table.resolvedPath("/nowhere"));
    EXPECT_TRUE(table.exists(640));
    // An entry with nothing but a number exists but has no facts, while a number that is not
    // listed does not exist.
    EXPECT_FALSE(table.executablePath(640));
    EXPECT_FALSE(table.exists(1));
}

TEST(RecordedProcessTableTests, RefusesRecordingsThatDoNotRead) {
    // All of these are valid JSON, so the refusal comes from fromJson: a process without a number,
    // one of 2^32, which would become 0 in 32 bits, arguments that are not a list, a file without
    // its link count, and a list where an object is expected.
    for (const char* text : {R"({"processes": [{}]})", R"({"processes": [{"pid": 4294967296}]})",
                             R"({"processes": [{"pid": 1, "arguments": "x"}]})",
                             R"({"files": [{"path": "/x", "device": 1, "inode": 2}]})", R"([])"}) {
        EXPECT_THROW(RecordedProcessTable::fromJson(json::parse(text)), json::JsonError) << text;
    }
}

} // namespace
} // namespace quorvel::platform
