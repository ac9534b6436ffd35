/*
 * Checks two small JSON files in the user's home: the snapshot in which an SSH agent publishes its
 * approved sessions, and the list of automation grants. The session tests cover how live records
 * are counted, when an agent is taken to be gone, and how records are written, withdrawn and
 * refused. The grant tests cover replacement, pruning and matching, and then use forked processes
 * to check the lock file that guards the list. Most tests pass a fixed time as an argument, so
 * expiry is tested to the second without waiting.
 */
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHAutomationGrantStore.hpp"

#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvel::ssh_jit_status_file_tests {
namespace {

using namespace testing;
using platform::Date;
using platform::Uuid;
using std::chrono::seconds;
namespace Sessions = SSHAgentSessionStatusStore;
namespace Grants = SSHAutomationGrantStore;

// Reads the raw bytes, so tests can tell an untouched file from one rewritten with equal content.
// A file that cannot be opened gives an empty string.
std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts arbitrary text where a store expects its file, replacing what was there. The temporary
// stream is closed at the end of the statement, so the text can be read as soon as this returns.
void plant(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A whole second on purpose: the session file refuses dates with fractions, and snapshots are
// compared for equality after a round trip.
const Date now = date("2026-03-01T09:00:00Z");

TEST(SSHAgentSessionStatusFile, StatusCountsLiveRecordsOfALiveAgent) {
    // Of the four records three are live. The one for pts/4 expires exactly now and no longer
    // counts, and the latest expiry among the rest is now + 90 seconds.
    const SSHAgentSessionSnapshot snapshot{4242,
                                           {{"tty:/dev/pts/3", now + seconds(60)},
                                            {"tty:/dev/pts/3", now + seconds(90)},
                                            {"tty:/dev/pts/4", now},
                                            {"agent:codex", now + seconds(30)}},
                                           now};
    // Liveness is passed in as a function, so no process 4242 has to exist.
    const auto alive = [](std::int32_t pid) { return pid == 4242; };
    const auto dead = [](std::int32_t) { return false; };
    struct Case {
        std::string name;
        std::optional<std::string> scope; // none with `all`: over all scopes
        bool all;
        Sessions::Liveness liveness;
        SSHAgentSessionStatus expected;
    };
    // Scopes are compared exactly here, without folding case or trimming spaces. A missing scope
    // matches nothing and must not be read as all scopes. If the agent is gone, its records count
    // for nothing even before they expire.
    const Case cases[] = {
        {"all scopes", std::nullopt, true, alive, {true, 3, now + seconds(90), false}},
        {"two records of one scope", "tty:/dev/pts/3", false, alive, {true, 2, now + seconds(90), true}},
        {"expiring now does not count", "tty:/dev/pts/4", false, alive, SSHAgentSessionStatus::inactive()},
        {"another letter case", "TTY:/dev/pts/3", false, alive, SSHAgentSessionStatus::inactive()},
        {"surrounding spaces", " tty:/dev/pts/3", false, alive, SSHAgentSessionStatus::inactive()},
        {"no scope", std::nullopt, false, alive, SSHAgentSessionStatus::inactive()},
        {"agent gone", std::nullopt, true, dead, SSHAgentSessionStatus::inactive()},
        {"agent gone, one scope", "tty:/dev/pts/3", false, dead, SSHAgentSessionStatus::inactive()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.all ? Sessions::status(snapshot, now, c.liveness)
                        : Sessions::snapshot(snapshot, c.scope, now, c.liveness),
                  c.expected);
    }
    EXPECT_TRUE(Sessions::processIsAlive(::getpid()));
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so probing
    // these with signal 0 could succeed. They name no single agent and must count as dead.
    EXPECT_FALSE(Sessions::processIsAlive(0));
    EXPECT_FALSE(Sessions::processIsAlive(-1));
}

TEST(SSHAgentSessionStatusFile, AnAgentThatExitedIsGoneBeforeItsParentCollectsIt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Leaves through _exit so that the child does not run the test program's exit handlers or
    // flush its copied output buffers.
    if (child == 0) {
        ::_exit(0);
    }
    // Signal 0 still reaches the zombie, which holds no approval any more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Zeroed because waitid returns 0 with si_pid at 0 while the child is still running, and that
    // is how the loop tells waiting from done. WNOWAIT leaves the child uncollected, and so a
    // zombie, for the checks below.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(info.si_pid, child);
    // Shows that the plain signal probe still succeeds for the zombie, so processIsAlive cannot
    // rely on it alone.
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_FALSE(Sessions::processIsAlive(child));
    const SSHAgentSessionSnapshot snapshot{child, {{"tty:/dev/pts/3", now + seconds(60)}}, now};
    EXPECT_EQ(Sessions::status(snapshot, now, Sessions::processIsAlive), SSHAgentSessionStatus::inactive());
    ::waitpid(child, nullptr, 0);
}

TEST(SSHAgentSessionStatusFile, WritesReadsAndWithdrawsRecords) {
    const auto file = platform::paths::homeDirectory() / ".quorvel" / "ssh-agent-session.json";
    EXPECT_EQ(Sessions::defaultFileURL(), file);
    EXPECT_EQ(Sessions::readSnapshot(file), std::nullopt);

    const SSHAgentSessionSnapshot snapshot{
        4242, {{"tty:/dev/pts/3", now + seconds(60)}, {"agent:codex", now + seconds(30)}}, now};
    // write returns an error value, and a false one means success.
    ASSERT_FALSE(Sessions::write(snapshot, file));
    EXPECT_EQ(platform::files::permissions(file.parent_path()), 0700U);
    EXPECT_EQ(Sessions::readSnapshot(file), snapshot);
    EXPECT_EQ(contentsOf(file).find('\n'), std::string::npos);

    const std::string before = contentsOf(file);
    // With no matching record nothing is written, so even updatedAt keeps its old value and the
    // bytes stay the same.
    EXPECT_FALSE(Sessions::removeSessions("tty:/dev/pts/9", file, now + seconds(1)));
    EXPECT_EQ(contentsOf(file), before);
    EXPECT_TRUE(Sessions::removeSessions("tty:/dev/pts/3", file, now + seconds(1)));
    const auto left = Sessions::readSnapshot(file);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->sessions, (std::vector<SSHAgentSessionRecord>{{"agent:codex", now + seconds(30)}}));
    // A removal that does change the file also stamps it with the time passed in.
    EXPECT_EQ(left->updatedAt, now + seconds(1));
    // Taking out the last record deletes the file instead of leaving an empty list behind.
    EXPECT_TRUE(Sessions::removeSessions("agent:codex", file, now + seconds(2)));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The file is already gone at this point, and clearing it again must not throw.
    Sessions::clear(file);

    struct Case {
        std::string name;
        std::string text;
    };
    // Any one of these defects makes the whole file count as absent. The entry with fractional
    // seconds has the scope "a", the one that the loop tries to remove, so a lenient reader would
    // find a match there.
    const Case unreadable[] = {
        {"empty", ""},
        {"fractional seconds",
         R"({"agentPID":1,"sessions":[{"scope":"a","expiresAt":"2026-03-01T09:00:00.5Z"}],"updatedAt":"2026-03-01T09:00:00Z"})"},
        {"missing key", R"({"agentPID":1,"sessions":[]})"},
        {"wrong type", R"({"agentPID":"1","sessions":[],"updatedAt":"2026-03-01T09:00:00Z"})"},
        {"not JSON", "{"},
    };
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.name);
        plant(file, c.text);
        EXPECT_EQ(Sessions::readSnapshot(file), std::nullopt);
        EXPECT_FALSE(Sessions::removeSessions("a", file));
    }
    // What is tolerated: a member that is not known, an empty session list and a time with an
    // offset. 10:00 at +01:00 is 09:00 UTC, which equals now.
    plant(file, R"({"agentPID":7,"sessions":[],"updatedAt":"2026-03-01T10:00:00+01:00","extra":true})");
    EXPECT_EQ(Sessions::readSnapshot(file), (SSHAgentSessionSnapshot{7, {}, now}));
}

// Supplies the default path and three distinct leases. The listing, replacing and pruning tests
// count on finding no grants file there when they start.
class SSHAutomationGrantFile : public ::testing::Test {
protected:
    const std::filesystem::path file_ = Grants::defaultFileURL();
    const Uuid lease1_ = uuid("11111111-1111-4111-8111-111111111111");
    const Uuid lease2_ = uuid("22222222-2222-4222-8222-222222222222");
    const Uuid lease3_ = uuid("33333333-3333-4333-8333-333333333333");
};

TEST_F(SSHAutomationGrantFile, ListingAnEmptyHomeCreatesOnlyTheFolderAndLock) {
    EXPECT_EQ(file_, platform::paths::homeDirectory() / ".quorvel" / "ssh-automation-grants.json");
    // Even a read takes the lock, which is why the folder and the lock file appear while the
    // grants file itself does not.
    EXPECT_TRUE(Grants::records(file_).empty());
    EXPECT_EQ(platform::files::permissions(file_.parent_path()), 0700U);
    EXPECT_EQ(platform::files::permissions(Grants::lockFileURL(file_)), 0600U);
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(SSHAutomationGrantFile, NewGrantsReplaceThoseOfTheirScopeOrRootProcess) {
    Grants::recordGrant(lease1_, std::string("tty:/dev/pts/3"), 100, now + seconds(60), file_, now);
    Grants::recordGrant(lease2_, std::string("tty:/dev/pts/4"), 200, now + seconds(60), file_, now);
    // Same scope as the first, same root process as the second.
    const auto third = Grants::recordGrant(lease3_, std::string(" tty:/dev/pts/3\n"), 200, now + seconds(60),
                                           file_, now + seconds(1));
    // Unlike session scopes, grant scopes are trimmed before they are stored and compared. Without
    // that the padded scope would not replace the first grant.
    EXPECT_EQ(third.sessionScope, "tty:/dev/pts/3");
    // One new grant displaced two: the first by its scope, the second by root process 200.
    EXPECT_EQ(Grants::records(file_), std::vector{third});
    EXPECT_EQ(platform::files::permissions(file_), 0600U);

    // A scope of spaces alone is stored as no scope at all. The new grant goes to the end of the
    // list although its time is a second earlier than that of the grant before it.
    const auto blank =
        Grants::recordGrant(lease1_, std::string("  "), std::nullopt, now + seconds(60), file_, now);
    EXPECT_EQ(blank.sessionScope, std::nullopt);
    EXPECT_EQ(Grants::records(file_).back(), blank);
}

TEST_F(SSHAutomationGrantFile, ActiveLeasesPruneAndMatchByScopeOrProcess) {
    Grants::recordGrant(lease1_, std::string("tty:/dev/pts/3"), std::nullopt, now + seconds(60), file_, now);
    Grants::recordGrant(lease2_, std::nullopt, 300, now + seconds(60), file_, now);
    // Ends at now + 10 seconds, the very moment at which the cases below ask.
    Grants::recordGrant(lease3_, std::string("agent:codex"), std::nullopt, now + seconds(10), file_, now);
    struct Case {
        std::string name;
        std::optional<std::string> scope;
        std::vector<std::int32_t> pids;
        std::vector<Uuid> leases;
    };
    // A grant matches by its scope or by having its root process among the given IDs, and either
    // is enough. With {1, 300} the second grant matches through 300. The leases come back in the
    // order in which they were recorded.
    const Case cases[] = {
        {"scope", std::string("tty:/dev/pts/3"), {}, {lease1_}},
        {"padded scope", std::string(" tty:/dev/pts/3 "), {}, {lease1_}},
        {"ancestry", std::nullopt, {1, 300}, {lease2_}},
        {"both", std::string("tty:/dev/pts/3"), {300}, {lease1_, lease2_}},
        {"neither", std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Grants::activeLeaseIDs(c.scope, c.pids, now + seconds(10), file_), c.leases);
    }
    // The grant that ended at that moment was pruned.
    EXPECT_EQ(Grants::records(file_).size(), 2U);
    // At now + 60 seconds the remaining two have ended as well, and pruning the last grant deletes
    // the file.
    EXPECT_TRUE(Grants::activeLeaseIDs(std::nullopt, {}, now + seconds(60), file_).empty());
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(SSHAutomationGrantFile, RemovingAllDeletesTheFileAndKeepsTheLock) {
    Grants::recordGrant(lease1_, std::nullopt, 1, now + seconds(60), file_, now);
    Grants::removeAll(file_);
    EXPECT_FALSE(std::filesystem::exists(file_));
    // The lock file has to outlive the list. If it were removed, one process could hold a lock on
    // the deleted file while another locks a newly created one, and both would go ahead.
    EXPECT_TRUE(std::filesystem::exists(Grants::lockFileURL(file_)));
}

// The fraction in the expiry makes the file unreadable as a whole. The store then answers with no
// grants but leaves the file as it stands, neither pruning nor deleting it.
TEST_F(SSHAutomationGrantFile, AFileInAnotherFormHoldsNoGrants) {
    const std::string stored =
        R"([{"createdAt":"2026-03-01T09:00:00Z","expiresAt":"2026-03-01T10:00:00.5Z","id":"11111111-1111-4111-8111-111111111111","leaseID":"22222222-2222-4222-8222-222222222222"}])";
    plant(file_, stored);
    EXPECT_TRUE(Grants::records(file_).empty());
    EXPECT_TRUE(Grants::activeLeaseIDs(std::nullopt, {1}, now, file_).empty());
    EXPECT_EQ(contentsOf(file_), stored);
}

// A program of the user holding the lock delays an operation by the bound
// at most, after which it answers as on any other failure.
TEST(SSHAutomationGrantProcesses, AHeldLockIsWaitedForAtMostTheBound) {
    const auto file = Grants::defaultFileURL();
    std::filesystem::create_directories(file.parent_path());
    // The pipe tells the parent when the lock is held. Without it the parent could get to the lock
    // first and would have nothing to wait for.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = forkRunning([&] {
        std::error_code error;
        // The lock is a local object and stays held until the lambda returns, which covers the
        // sleep below.
        auto lock = platform::FileLock::acquire(Grants::lockFileURL(file),
                                                platform::FileLock::Mode::exclusive, error);
        const char byte = error ? 'e' : 'l';
        if (::write(ready[1], &byte, 1) != 1) {
            return 1;
        }
        // Long enough for both operations below to give up.
        std::this_thread::sleep_for(2 * Grants::lockTimeout + seconds(1));
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'l');
    // A steady clock, so that a change of the system time cannot distort the measured wait.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(Grants::activeLeaseIDs(std::string("tty:/dev/pts/3"), {1}, now, file).empty());
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower limit allows 100 milliseconds for inexact timing, and the upper one shows that the
    // call gives up soon after the bound.
    EXPECT_GE(waited, Grants::lockTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(waited, Grants::lockTimeout + seconds(1));
    // A lookup can answer that there are no leases, but a failed recording has to throw, or the
    // caller would believe that the grant was stored.
    EXPECT_THROW(Grants::recordGrant(Uuid::random(), std::nullopt, 1, now + seconds(60), file, now),
                 std::system_error);
    EXPECT_EQ(exitStatusOf(holder), 0);
}

TEST(SSHAutomationGrantProcesses, TwoProcessesRecordingAtOnceLoseNothing) {
    const auto file = Grants::defaultFileURL();
    // Uses the real clock, unlike the tests above, and an expiry one hour ahead, so that no grant
    // is pruned while the two processes run.
    const Date expiry = platform::systemClock().now() + std::chrono::hours(1);
    const auto recorder = [&](int base) {
        return forkRunning([&, base] {
            for (int n = 0; n < 100; ++n) {
                // Each grant gets a scope and root process of its own, 10000 to 10099 in one
                // process and 20000 to 20099 in the other. Any overlap would replace a grant and
                // lower the count.
                Grants::recordGrant(Uuid::random(), "tty:/dev/pts/" + std::to_string(base + n), base + n,
                                    expiry, file, platform::systemClock().now());
                // A waiter polls the lock, so a recorder that took it again at
                // once would hold the other off for its whole loop (past the
                // bound on a busy disk) instead of letting the two interleave.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return 0;
        });
    };
    // Both are started before either is waited for, otherwise they would run one after the other
    // and never compete.
    const pid_t first = recorder(10000);
    const pid_t second = recorder(20000);
    EXPECT_EQ(exitStatusOf(first), 0);
    EXPECT_EQ(exitStatusOf(second), 0);
    // Recording reads the list, adds to it and writes it back. If two processes did this at once,
    // one would overwrite the other's grant and fewer than 200 would remain.
    EXPECT_EQ(Grants::records(file).size(), 200U);
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    // The mask drops the file type and keeps the special bits, so the mode must be exactly 0700
    // with none of them set.
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat(Grants::lockFileURL(file).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
}

} // namespace
} // namespace quorvel::ssh_jit_status_file_tests
