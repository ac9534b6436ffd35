/*
 * Drives the child registry against a real JSON file and, where signals matter, real process
 * trees. The fixture gives a test an empty folder; the test registers process groups under grants,
 * ends or reaps them, then checks both sides: which records the file still holds and how the
 * processes ended. A child is signalled only while it still matches its record, so the time passed
 * at registration matters as much as the identifiers. Later tests cover a proxy identifier taken
 * by another process, an environment without a home, and two processes writing at once.
 */
#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"

#include "TestSupport/MCP/MCPProxyChildTree.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace registry = MCPProxyChildRegistry;
using testing::MCPProxyChildTree;
using Manner = MCPProxyChildTree::Manner;
using namespace std::chrono_literals;
using platform::json::Json;

// When the proxy records a child: after it has started it.
platform::Date justNow() {
    // The fixture's now_ is taken before a test starts its trees, so a test that expects its child
    // to be signalled records this later time instead.
    return std::chrono::system_clock::now();
}

// The last group of the text has ten digits and needs two more, so n must lie between 0 and 89:
// grant(1) appends 11. With n = 90 three digits are appended and the text is too long for a UUID.
platform::Uuid grant(int n) {
    return *platform::Uuid::parse("6B2E1D4F-3C5A-4F7B-9E0D-8C7B6A5F4E" + std::to_string(10 + n));
}

// A missing file gives the same empty string as an empty one, so a caller that expects "[]" also
// proves that the file exists.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MCPProxyChildRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder's name is fixed and nothing cleans up after a test, so whatever an earlier
        // one left is removed before the folder is made again.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }

    fs::path folder_ = platform::paths::temporaryDirectory() / "proxy-children";
    // Built from folder_, which must therefore stay declared above it. SetUp does not make the
    // Quorvel folder, so the registry has to make it on first use.
    fs::path file_ = folder_ / "Quorvel" / "mcp-proxy-children.json";
    // Whole seconds, which the file's seconds keep exactly.
    platform::Date now_ = platform::floorToWholeSeconds(std::chrono::system_clock::now());
};

TEST_F(MCPProxyChildRegistryTest, TheFileIsMadeOwnerOnlyAndHoldsCompactRecordsWithReferenceDates) {
    // Reading is enough to create the file: there is none yet, the result is empty, and an empty
    // array is left on disk.
    EXPECT_TRUE(registry::records(file_).empty());
    EXPECT_EQ(contentOf(file_), "[]");
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(registry::defaultFileURL(),
              platform::paths::applicationSupportDirectory() / registry::fileName);

    // The half second has an exact binary form, so the stored number and the date read back can be
    // compared for equality, and a registry that cut dates to whole seconds would fail.
    const auto at = platform::dateFromSecondsSinceReferenceDate(800'000'000.5);
    registry::registerChild({grant(1)}, 400, 401, 300, file_, at);
    const auto stored = platform::json::parse(contentOf(file_));
    EXPECT_EQ(stored, (Json::array({Json{{"grantID", grant(1).uppercaseString()},
                                         {"processGroupID", 400},
                                         {"childProcessID", 401},
                                         {"proxyProcessID", 300},
                                         {"recordedAt", 800'000'000.5}}})));
    // The comparison above works on parsed values and cannot see layout, so the raw text is
    // searched too: no space and no line break, not even at the end.
    EXPECT_EQ(contentOf(file_).find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(registry::records(file_), (std::vector<registry::Record>{{grant(1), 400, 401, 300, at}}));
}

// The bridge runs set-group-ID; the folders it makes for the file (a new
// user's ~/.local and ~/.local/share among them) get the user's own group
// and an owner-only mode. Root stands in by taking another effective group.
TEST_F(MCPProxyChildRegistryTest, TheFoldersMadeForTheFileHaveTheUsersGroupAndAreOwnerOnly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take another effective group";
    }
    const fs::path file = folder_ / ".local" / "share" / "Quorvel" / registry::fileName;
    // Only the effective group is changed. The real group stays the user's, which is what getgid()
    // returns in the checks below.
    const gid_t own = ::getegid();
    ASSERT_EQ(::setegid(4242), 0);
    registry::registerChild({grant(1)}, 400, 401, 300, file, now_);
    // Taken back before the folders are examined, because a failed ASSERT in the loop leaves the
    // test at once and later tests would run under the other group.
    ASSERT_EQ(::setegid(own), 0);
    // Every level the registry had to create is checked, not just the last one; folder_ itself
    // came from SetUp and is left out.
    for (const fs::path& made : {folder_ / ".local", folder_ / ".local" / "share", file.parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_gid, ::getgid()) << made;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    EXPECT_EQ(registry::records(file).size(), 1u);
}

TEST_F(MCPProxyChildRegistryTest, RegistrationsReplaceTheirGroupAndGrantsAndIgnoreReservedIdentifiers) {
    using Records = std::vector<registry::Record>;
    registry::registerChild({grant(1)}, 400, 401, 300, file_, now_);
    // Two grants served by one child give two records with the same group, which is why removing
    // group 450 further down takes both away.
    registry::registerChild({grant(2), grant(3)}, 450, 451, 300, file_, now_);
    // Group 500 for grant 1 replaces grant 1's group 400.
    registry::registerChild({grant(1)}, 500, 501, 300, file_, now_);
    // The kept records hold their order and the replacement goes to the end, so grant 1 moves from
    // first to last.
    EXPECT_EQ(registry::records(file_), (Records{{grant(2), 450, 451, 300, now_},
                                                 {grant(3), 450, 451, 300, now_},
                                                 {grant(1), 500, 501, 300, now_}}));
    const auto before = contentOf(file_);
    // Each row spoils one identifier of an otherwise acceptable {600, 601, 300}: group 1, child 0,
    // proxy 1 and a negative group. The raw text must stay the same, so a rejected call may not
    // even drop an older record.
    for (const auto& ids : std::vector<std::array<std::int32_t, 3>>{
             {1, 601, 300}, {600, 0, 300}, {600, 601, 1}, {-5, 601, 300}}) {
        registry::registerChild({grant(4)}, ids[0], ids[1], ids[2], file_, now_);
    }
    registry::removeRecords(1, file_);
    // The spelled-out type selects the overload that takes grants; a bare {} could also stand for
    // a group number of zero.
    registry::removeRecords(std::set<platform::Uuid>{}, file_);
    EXPECT_EQ(contentOf(file_), before);

    // Without a grant, each child is kept under an identifier of its own.
    registry::registerChild({}, 700, 701, 300, file_, now_);
    registry::registerChild({}, 800, 801, 300, file_, now_);
    auto records = registry::records(file_);
    ASSERT_EQ(records.size(), 5u);
    // With a shared identifier the second child would have replaced the first under the
    // one-record-per-grant rule, and group 700 would be lost.
    EXPECT_NE(records[3].grantID, records[4].grantID);

    registry::removeRecords(450, file_);
    // An identifier the registry made up works as a key for removal like a real grant. Of the five
    // records, group 450 took two and this call takes 700 and grant 1's 500, which leaves 800.
    registry::removeRecords({records[3].grantID, grant(1)}, file_);
    records = registry::records(file_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].processGroupID, 800);
}

TEST_F(MCPProxyChildRegistryTest, ContentThatDoesNotDecodeWholeReadsEmptyAndIsWrittenAnew) {
    // Decoding is all or nothing. The fourth text holds a complete record for grant 1, yet it
    // reads as empty because its neighbour lacks a date, and the next registration does not bring
    // grant 1 back.
    const std::vector<std::string> contents{
        "",
        "{not json",
        "{}",
        // One good record beside one without its date.
        R"([{"grantID":")" + grant(1).uppercaseString() +
            R"(","processGroupID":400,"childProcessID":401,"proxyProcessID":300,"recordedAt":5},)"
            R"({"grantID":")" +
            grant(2).uppercaseString() +
            R"(","processGroupID":402,"childProcessID":403,"proxyProcessID":300}])",
        R"([{"grantID":"not-a-uuid","processGroupID":400,"childProcessID":401,"proxyProcessID":300,"recordedAt":5}])",
    };
    for (const auto& content : contents) {
        SCOPED_TRACE(content);
        fs::create_directories(file_.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the registry opens the file.
        std::ofstream(file_, std::ios::trunc) << content;
        EXPECT_TRUE(registry::records(file_).empty());
        registry::registerChild({grant(3)}, 900, 901, 300, file_, now_);
        EXPECT_EQ(registry::records(file_), (std::vector<registry::Record>{{grant(3), 900, 901, 300, now_}}));
    }
}

TEST_F(MCPProxyChildRegistryTest, RevokingAGrantEndsItsProcessTreeAndNothingElse) {
    MCPProxyChildTree served(Manner::polite, folder_);
    MCPProxyChildTree other(Manner::polite, folder_);
    registry::registerChild({grant(1)}, served.leader, served.leader, ::getpid(), file_, justNow());
    registry::registerChild({grant(2)}, other.leader, other.leader, ::getpid(), file_, justNow());

    // A long grace period: a polite tree is gone long before it, and gets
    // no SIGKILL.
    registry::terminateChildren(grant(1), file_, 120);
    const auto [shell, server] = served.end();
    // A normal exit with the shell's own status 7 shows that SIGKILL played no part; a killed
    // shell would report a signal instead of a status.
    ASSERT_TRUE(WIFEXITED(shell)) << shell;
    EXPECT_EQ(WEXITSTATUS(shell), 7);
    // Signal 0 still succeeds for a process that has ended but was not collected, so a failure
    // here means the server is gone altogether.
    EXPECT_NE(::kill(served.server, 0), 0);
    EXPECT_TRUE(other.isRunning());
    const auto left = registry::records(file_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].grantID, grant(2));
}

TEST_F(MCPProxyChildRegistryTest, ATreeThatIgnoresSIGTERMIsKilledOnceTheGracePeriodHasPassed) {
    // Zero and negative periods must still end in SIGKILL rather than in no signal or an endless
    // wait. Each pass starts a new tree and reuses grant 1, whose old record the pass before has
    // removed.
    for (const double grace : {0.3, 0.0, -1.0}) {
        SCOPED_TRACE(grace);
        MCPProxyChildTree stubborn(Manner::stubborn, folder_);
        registry::registerChild({grant(1)}, stubborn.leader, stubborn.leader, ::getpid(), file_, justNow());
        registry::terminateChildren(grant(1), file_, grace);
        const auto [shell, server] = stubborn.end();
        ASSERT_TRUE(WIFSIGNALED(shell)) << shell;
        EXPECT_EQ(WTERMSIG(shell), SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(server)) << server;
        EXPECT_EQ(WTERMSIG(server), SIGKILL);
        EXPECT_TRUE(registry::records(file_).empty());
    }
}

TEST_F(MCPProxyChildRegistryTest, AChildWhoseIdentifierNoLongerMatchesItsRecordIsNeverSignalled) {
    MCPProxyChildTree first(Manner::polite, folder_);
    MCPProxyChildTree second(Manner::polite, folder_);
    // The first shell recorded as leading the second's group; the second
    // recorded an hour before that process started, so its identifier
    // belonged to another process then.
    registry::registerChild({grant(1)}, second.leader, first.leader, ::getpid(), file_, justNow());
    registry::terminateChildren(grant(1), file_, 0);
    registry::registerChild({grant(2)}, second.leader, second.leader, ::getpid(), file_, now_ - 1h);
    registry::terminateChildren(grant(2), file_, 0);
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(second.isRunning());
    // Both records are dropped although nothing was signalled; a record that no longer fits its
    // process is of no further use.
    EXPECT_TRUE(registry::records(file_).empty());
    // A child that is gone is not signalled either, and its record goes.
    registry::registerChild({grant(3)}, 999'999, 999'999, ::getpid(), file_, now_);
    registry::terminateChildren(grant(3), file_, 0);
    EXPECT_TRUE(registry::records(file_).empty());
}

TEST_F(MCPProxyChildRegistryTest, ReapingEndsOnlyTheChildrenWhoseProxyHasGone) {
    MCPProxyChildTree orphan(Manner::polite, folder_);
    MCPProxyChildTree served(Manner::polite, folder_);
    // Not taken on trust: the check below confirms that no process has this identifier before the
    // reaping relies on it.
    constexpr std::int32_t deadProxy = 999'998;
    registry::registerChild({grant(1)}, orphan.leader, orphan.leader, deadProxy, file_, justNow());
    registry::registerChild({grant(2)}, served.leader, served.leader, ::getpid(), file_, justNow());
    // A process of another user is alive although signal 0 is refused.
    EXPECT_TRUE(registry::isProcessAlive(1));
    EXPECT_TRUE(registry::isProcessAlive(::getpid()));
    EXPECT_FALSE(registry::isProcessAlive(deadProxy));

    // The rule for a living proxy is passed in. This one looks at the identifier alone; the next
    // test passes one that also weighs the time of the record.
    registry::reapOrphanedChildren(file_, registry::isProcessAlive, 120);
    const auto [shell, server] = orphan.end();
    ASSERT_TRUE(WIFEXITED(shell)) << shell;
    EXPECT_EQ(WEXITSTATUS(shell), 7);
    EXPECT_TRUE(served.isRunning());
    const auto left = registry::records(file_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].grantID, grant(2));
}

// A proxy identifier that a later process took counts as a proxy gone: the
// next proxy's start reaps what a killed one left, whoever runs under its
// old identifier now.
TEST_F(MCPProxyChildRegistryTest, AProxyIsAliveOnlyAsTheProcessThatWroteItsRecord) {
    struct Row {
        std::string name;
        std::int32_t proxy;
        platform::Date recordedAt;
        bool alive;
    };
    const auto started = platform::ProcessInfo().startTime(::getpid());
    ASSERT_TRUE(started);
    const platform::Date startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(*started));
    // A process that started after the record was made cannot have written it. One second of
    // difference is tolerated, since start times come in whole seconds, while an hour marks a
    // later process under the same number.
    const std::vector<Row> rows = {
        {"the proxy that wrote it", ::getpid(), justNow(), true},
        {"within the second of its start", ::getpid(), startedAt - 1s, true},
        {"a later process under its identifier", ::getpid(), startedAt - 1h, false},
        {"no process", 999'998, justNow(), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(registry::isRecordedProxyAlive({grant(1), 400, 400, row.proxy, row.recordedAt}), row.alive)
            << row.name;
    }
    // A proxy killed whose parent has not collected it yet has ended.
    const pid_t zombie = ::fork();
    // The child leaves through _exit, so it runs none of the test program's exit handlers and does
    // not flush output buffers copied by the fork.
    if (zombie == 0) {
        ::_exit(0);
    }
    ASSERT_GT(zombie, 0);
    // Waits for the exit without collecting it, because waitpid would remove the very entry under
    // test. The deadline keeps a child that never ends from hanging the run.
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         platform::ProcessInfo().stat(zombie) && !platform::ProcessInfo().stat(zombie)->hasExited() &&
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(1ms);
    }
    // The record is newer than the process, so the time rule alone would call this proxy alive;
    // its having exited has to decide.
    EXPECT_FALSE(registry::isRecordedProxyAlive({grant(1), 400, 400, zombie, justNow()}));
    ::waitpid(zombie, nullptr, 0);

    // The record of a child whose proxy's identifier a process started
    // since has taken.
    MCPProxyChildTree orphan(Manner::polite, folder_);
    // Rounding down can put this up to a second before the orphan's own start. The child must
    // still match its record, while the process started below must not pass for the proxy.
    const platform::Date recorded = platform::floorToWholeSeconds(justNow());
    // A process's start time is read in whole seconds from the boot time,
    // itself whole seconds, so it can read up to two seconds early: the
    // later process starts well past the record's second and its tolerance.
    std::this_thread::sleep_for(3100ms);
    std::error_code error;
    auto later = platform::Process::launch({.executable = "/bin/sleep", .arguments = {"60"}}, error);
    ASSERT_TRUE(later) << error.message();
    registry::registerChild({grant(3)}, orphan.leader, orphan.leader, later->processIdentifier(), file_,
                            recorded);
    // The sleeping process is alive under the recorded proxy identifier, so isProcessAlive would
    // have spared the orphan here.
    registry::reapOrphanedChildren(file_, registry::isRecordedProxyAlive, 120);
    // Ended before the checks, so that a failed ASSERT does not leave the sleep running.
    later->kill();
    (void)later->waitUntilExit(10s);
    const auto [shell, server] = orphan.end();
    ASSERT_TRUE(WIFEXITED(shell)) << shell;
    EXPECT_EQ(WEXITSTATUS(shell), 7);
    EXPECT_TRUE(registry::records(file_).empty());
}

TEST_F(MCPProxyChildRegistryTest, NoHomeGivesNoRegistryRatherThanAFallbackFolder) {
    // A fallback would land in the temporary folder, here this test's own.
    const std::vector<std::string> names = {"HOME", "XDG_DATA_HOME", "TMPDIR"};
    // An absent value is kept apart from an empty one, so a variable that was unset is unset
    // again. The text is copied because changing the environment can invalidate what getenv
    // returned.
    std::vector<std::optional<std::string>> saved;
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("TMPDIR", folder_.c_str(), 1);
    const fs::path file = registry::defaultFileURL();
    // The path is empty here, and registering under it must do nothing rather than write somewhere
    // else.
    registry::registerChild({grant(1)}, 4242, 4242, 4243, file, now_);
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (saved[index]) {
            ::setenv(names[index].c_str(), saved[index]->c_str(), 1);
        } else {
            ::unsetenv(names[index].c_str());
        }
    }
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(registry::records(file).empty());
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(MCPProxyChildRegistryTest, TwoProcessesRegisteringAtOnceLoseNothing) {
    constexpr int perProcess = 40;
    std::vector<pid_t> writers;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int n = 0; n < perProcess; ++n) {
                // Writer 0 uses groups 10000 to 10039 and writer 1 uses 11000 to 11039. As no
                // group or grant repeats, no registration may replace another.
                const std::int32_t group = 10'000 + writer * 1000 + n;
                registry::registerChild({platform::Uuid::random()}, group, group, 300, file_,
                                        std::chrono::system_clock::now());
            }
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    for (const auto pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::int32_t> groups;
    for (const auto& record : registry::records(file_)) {
        groups.insert(record.processGroupID);
    }
    // Registering reads the list and writes it back, so writers that overlapped unguarded would
    // overwrite each other's additions and leave fewer than 80 groups.
    EXPECT_EQ(groups.size(), 2u * perProcess);
}

} // namespace
} // namespace quorvel
