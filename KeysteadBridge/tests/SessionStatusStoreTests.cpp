/*
 * Drives a session status file through its writer, its static readers and a long-lived reader, and
 * checks what each makes of the content on disk. The fixture binds one store to a notifier and to
 * a clock stopped at statusTime, so expiries are plain offsets from that moment. Tests fill the
 * file through the store or with raw text, act on it, then read it back. Where the outcome depends
 * on which process runs or writes, a forked child plays the other one, and pipes or waitpid keep
 * the two in step.
 */
#include "NotificationInbox.hpp"

#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/Status/BridgeSessionStatusStore.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::DistributedNotificationCenter;
using testing::date;
namespace fs = std::filesystem;

// Four digits long, so that swapping in 4101 leaves the JSON text at the same length. The sample
// with the fractional date spells the number out and has to change along with it.
constexpr std::int32_t bridgePID = 4100;
const platform::Date statusTime = date("2026-03-01T09:30:00Z");

std::vector<std::string> scopes(const std::vector<BridgeSessionStatusRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) {
        out.push_back(record.scope);
    }
    return out;
}

BridgeSessionStatusRecord record(std::string scope, platform::Date expiresAt) {
    BridgeSessionStatusRecord out;
    out.scope = std::move(scope);
    out.expiresAt = expiresAt;
    return out;
}

// A process identifier that was just in use and is no longer.
std::int32_t deadProcessIdentifier() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    // Reaping the child is what frees its identifier: until then it lingers as a zombie, and a
    // probe for the process would still find it.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Members are built in the order they are declared: the notifier takes the center, and the store
// takes the notifier and the clock. Moving store_ above them would hand it objects that do not
// exist yet.
class SessionStatusStoreTests : public ::testing::Test {
protected:
    void write(const BridgeSessionStatusSnapshot& snapshot) { store_.write(snapshot, file_); }

    void writeText(std::string_view text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }

    BridgeSessionStatusSnapshot snapshot() {
        auto read = BridgeSessionStatusStore::readSnapshot(file_);
        EXPECT_TRUE(read);
        return read.value_or(BridgeSessionStatusSnapshot{});
    }

    fs::path file_ = platform::paths::temporaryDirectory() / "status" / "nested" / "cli-session-status.json";
    DistributedNotificationCenter center_{DistributedNotificationCenter::defaultFolder()};
    AccessCenterActivityNotifier notifier_{center_};
    // removeSessions is given no time, so the updatedAt it writes comes from this clock.
    platform::FixedClock clock_{statusTime};
    BridgeSessionStatusStore store_{notifier_, clock_};
};

TEST_F(SessionStatusStoreTests, RecordingReplacesTheScopeAndDropsExpiredRecords) {
    // The recording at 09:30:00 drops old, which ended at 09:29:59, and takes a out to append it
    // anew with an end of 09:45. That leaves b before a.
    write({bridgePID,
           {record("old", statusTime - 1s), record("a", statusTime + 5min), record("b", statusTime + 10min)},
           statusTime - 1h});

    const BridgeSessionStatusStore::SessionDetails details{
        "/work/project",
        BridgeSessionOrigin{77, "quorvel", "app.quorvel.cli"},
        std::vector<AgentJITGrantItemReference>{{"password", "ID-1", "Stripe", "Work/Billing"}},
        std::vector<AgentJITCapability>{AgentJITCapability::exec, AgentJITCapability::mcpAdmission},
        EnvironmentAccessScope::named("staging"),
        "Touch-free approval"};
    store_.record("a", statusTime + 15min, bridgePID, file_, statusTime, details);

    const auto written = snapshot();
    EXPECT_EQ(written.bridgePID, bridgePID);
    EXPECT_EQ(written.updatedAt, statusTime);
    ASSERT_EQ(scopes(written.sessions), (std::vector<std::string>{"b", "a"}));
    const BridgeSessionStatusRecord expected{"a",
                                             statusTime,
                                             statusTime + 15min,
                                             details.workingDirectory,
                                             details.origin,
                                             details.requestedItems,
                                             details.capabilities,
                                             details.environmentScope,
                                             details.approvedBy};
    EXPECT_EQ(written.sessions[1], expected);
    EXPECT_EQ(platform::files::permissions(file_), 0600U);
    EXPECT_EQ(platform::files::permissions(file_.parent_path()), 0700U);
}

TEST_F(SessionStatusStoreTests, RecordingStartsAfreshOverAnotherBridgesOrAnUnusableFile) {
    const std::string otherBridge =
        R"({"bridgePID":9,"sessions":[{"scope":"x","expiresAt":"2026-03-01T10:00:00Z"}],)"
        R"("updatedAt":"2026-03-01T09:00:00Z"})";
    // The identifier matches and x is still live at 09:30, so the half second in expiresAt is the
    // one thing that makes this file unusable.
    const std::string fractionalDate =
        R"({"bridgePID":4100,"sessions":[{"scope":"x","expiresAt":"2026-03-01T10:00:00.5Z"}],)"
        R"("updatedAt":"2026-03-01T09:00:00Z"})";
    const std::optional<std::string> cases[] = {std::nullopt, "", "{not json", otherBridge, fractionalDate};
    for (const auto& content : cases) {
        // Takes away the whole status folder, so no round sees leftovers of the one before, and
        // the round without a file has to create both folder levels.
        fs::remove_all(file_.parent_path().parent_path());
        if (content) {
            writeText(*content);
        }
        store_.record("new", statusTime + 1min, bridgePID, file_, statusTime);
        const auto written = snapshot();
        EXPECT_EQ(written.bridgePID, bridgePID) << content.value_or("no file");
        EXPECT_EQ(scopes(written.sessions), std::vector<std::string>{"new"}) << content.value_or("no file");
    }
}

TEST_F(SessionStatusStoreTests, ARecordingThatCannotBeWrittenFailsAndChangesNothing) {
    testing::NotificationInbox inbox;
    center_.addObserver(std::nullopt, std::nullopt, {}, inbox.callback());
    // The file's folder is taken by a plain file.
    writeText("");
    const fs::path blocked = file_ / "cli-session-status.json";
    EXPECT_THROW(store_.record("a", statusTime + 1min, bridgePID, blocked, statusTime), fs::filesystem_error);
    EXPECT_TRUE(inbox.waitFor(0).empty());
}

TEST_F(SessionStatusStoreTests, AFileLeftReadableByOthersIsNarrowed) {
    writeText("");
    // The recording has to see to the mode itself: keeping the 0644 of the existing file would
    // leave it readable to others.
    fs::permissions(file_, static_cast<fs::perms>(0644));
    store_.record("a", statusTime + 1min, bridgePID, file_, statusTime);
    EXPECT_EQ(platform::files::permissions(file_), 0600U);
}

TEST_F(SessionStatusStoreTests, RemovingScopes) {
    // Listens from before the first write, so the count at the end is complete: the initial write,
    // the removals of a and expired, and the deletion that comes with removing b make four.
    testing::NotificationInbox inbox;
    center_.addObserver(std::nullopt, std::nullopt, {}, inbox.callback());
    // An hour behind the clock, so that a file rewritten by mistake would show 09:30 in place of
    // 08:30.
    const auto updated = statusTime - 1h;
    write(
        {bridgePID,
         {record("expired", statusTime - 1s), record("a", statusTime + 5min), record("b", statusTime + 5min)},
         updated});

    // Nothing of the scope: the file is not touched.
    EXPECT_FALSE(store_.removeSessions("missing", file_));
    EXPECT_EQ(snapshot().updatedAt, updated);

    // Expired records of other scopes stay; the owner is not checked.
    EXPECT_TRUE(store_.removeSessions("a", file_));
    EXPECT_EQ(scopes(snapshot().sessions), (std::vector<std::string>{"expired", "b"}));
    EXPECT_EQ(snapshot().updatedAt, statusTime);

    // An expired record can still be removed by name and counts as a change. Removing b then
    // empties the list, and the file is deleted instead of being left with no sessions.
    EXPECT_TRUE(store_.removeSessions("expired", file_));
    EXPECT_TRUE(store_.removeSessions("b", file_));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(store_.removeSessions("b", file_));
    // One announcement per write and one for the deletion; none when nothing
    // changed.
    EXPECT_EQ(inbox.waitFor(4).size(), 4U);
}

TEST_F(SessionStatusStoreTests, ListsAndConfirmsOnlyLiveRecordsOfALiveBridge) {
    // The order in the file differs from the one expected: later ends last and is listed first,
    // while a and b end together and go by scope.
    write({bridgePID,
           {record("ends-now", statusTime), record("b", statusTime + 5min),
            record("later", statusTime + 9min), record("a", statusTime + 5min)},
           statusTime});
    const auto alive = [](std::int32_t) { return true; };
    EXPECT_EQ(scopes(BridgeSessionStatusStore::sessions(file_, statusTime, alive)),
              (std::vector<std::string>{"later", "a", "b"}));

    EXPECT_TRUE(BridgeSessionStatusStore::liveSessions("a", file_, bridgePID, statusTime));
    // The end is exclusive: a record whose expiresAt equals the current time is over.
    EXPECT_FALSE(BridgeSessionStatusStore::liveSessions("ends-now", file_, bridgePID, statusTime));
    EXPECT_FALSE(BridgeSessionStatusStore::liveSessions("a", file_, bridgePID + 1, statusTime));
    EXPECT_FALSE(BridgeSessionStatusStore::liveSessions("a", file_ / "missing", bridgePID, statusTime));
}

// Runs `change` in a child process and waits for it.
template <class Change>
void inAnotherProcess(Change change) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The change acts on the child's copy of memory, so the reader in the parent can learn of
        // it from the file but not from shared objects.
        change();
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

TEST_F(SessionStatusStoreTests, TheReaderSeesEveryChangeOfTheFile) {
    write({bridgePID, {record("a", statusTime + 5min), record("b", statusTime + 5min)}, statusTime});
    // One reader lives through all the steps. The first call makes it read the file, so anything
    // it keeps from then is stale once a change lands.
    BridgeSessionStatusReader reader(file_);
    ASSERT_TRUE(reader.liveSessions("a", bridgePID, statusTime));
    std::error_code error;
    const std::string written = platform::files::readTextFile(file_, error).value();

    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"replaced without the scope", [&] { store_.removeSessions("a", file_); }},
        {"replaced with it again",
         [&] { store_.record("a", statusTime + 5min, bridgePID, file_, statusTime); }},
        {"rewritten in place, same size, another bridge",
         [&] {
             // 4100 becomes 4101 and the length stays that of the original text, so restoring the
             // original in the next step changes neither the size nor which file it is.
             std::string text = written;
             const auto pid = text.find(std::to_string(bridgePID));
             text.replace(pid, 4, std::to_string(bridgePID + 1));
             std::ofstream(file_, std::ios::trunc) << text;
         }},
        {"rewritten in place as it was", [&] { std::ofstream(file_, std::ios::trunc) << written; }},
        {"deleted", [&] { fs::remove(file_); }},
        {"written again where it was deleted", [&] { std::ofstream(file_, std::ios::trunc) << written; }},
    };
    const bool listed[] = {false, true, false, true, false, true};
    for (std::size_t index = 0; index < changes.size(); ++index) {
        SCOPED_TRACE(changes[index].first);
        inAnotherProcess(changes[index].second);
        EXPECT_EQ(reader.liveSessions("a", bridgePID, statusTime), listed[index]);
        EXPECT_EQ(reader.liveSessions("a", bridgePID, statusTime),
                  BridgeSessionStatusStore::liveSessions("a", file_, bridgePID, statusTime));
    }
}

TEST_F(SessionStatusStoreTests, AFileOfAProcessThatIsGoneListsNothing) {
    // Zero and negative numbers address process groups in kill(2), so they name no single process.
    // The calls below pass no liveness check, so the default one decides, and it has to count
    // identifier 1 as running even where this user may not signal it.
    const struct {
        std::int32_t pid;
        bool listed;
    } cases[] = {
        {0, false},
        {-5, false},
        {deadProcessIdentifier(), false},
        {::getpid(), true},
        // Another user's process (or ours, when the tests run as root).
        {1, true},
    };
    for (const auto& c : cases) {
        write({c.pid, {record("a", statusTime + 5min)}, statusTime});
        EXPECT_EQ(BridgeSessionStatusStore::sessions(file_, statusTime).size(), c.listed ? 1U : 0U) << c.pid;
    }
}

TEST_F(SessionStatusStoreTests, EachTestHostProcessHasAFileOfItsOwn) {
    const fs::path own = BridgeSessionStatusStore::defaultFileURL();
    EXPECT_EQ(own, platform::paths::temporaryDirectory() / "quorvel-tests" /
                       ("cli-session-status-" + std::to_string(::getpid()) + ".json"));
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The fork copies memory, so a path worked out once and kept would still be the parent's;
        // the child must get its own identifier in the name.
        const bool differs = BridgeSessionStatusStore::defaultFileURL() != own;
        const char answer = differs ? 'y' : 'n';
        (void)::write(channel[1], &answer, 1);
        ::_exit(0);
    }
    char answer = 0;
    EXPECT_EQ(::read(channel[0], &answer, 1), 1);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(answer, 'y');
    ::close(channel[0]);
    ::close(channel[1]);

    ::unsetenv("QUORVEL_TEST_HOST");
    // Without the variable the file moves to the home folder and carries no process identifier.
    // This comes last because the checks above rely on the variable.
    EXPECT_EQ(BridgeSessionStatusStore::defaultFileURL(),
              platform::paths::homeDirectory() / ".quorvel" / "cli-session-status.json");
}

TEST_F(SessionStatusStoreTests, AnotherProcessReceivesOneActivityNotificationPerWrite) {
    int ready[2];
    int result[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Declared outside the inner block, whose end destroys the inbox and the center. That has
        // to happen before _exit, which runs no destructors.
        std::size_t count = 0;
        {
            // The Access Center's subscription: activity of other processes.
            DistributedNotificationCenter center(DistributedNotificationCenter::defaultFolder());
            testing::NotificationInbox inbox([](const auto& notification) {
                return !AccessCenterActivityNotifier::isFromCurrentProcess(notification);
            });
            center.addObserver(std::string(AccessCenterActivityNotifier::activityDidChangeName),
                               std::string(AccessCenterActivityNotifier::notificationObject), {},
                               inbox.callback());
            // Sent after addObserver: if the parent recorded earlier, the announcement could pass
            // before anyone was subscribed.
            const char byte = 'r';
            (void)::write(ready[1], &byte, 1);
            count = inbox.waitFor(1).size();
        }
        const char reply = static_cast<char>('0' + count);
        (void)::write(result[1], &reply, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    store_.record("a", statusTime + 1min, bridgePID, file_, statusTime);
    ASSERT_EQ(::read(result[0], &byte, 1), 1);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(byte, '1');
    for (int fd : {ready[0], ready[1], result[0], result[1]}) {
        ::close(fd);
    }
}

TEST(SessionStatusSnapshotTests, DecodesStrictly) {
    // Left open at the end: each case adds one record and the closing brackets, so a refused
    // record costs the whole snapshot.
    const std::string base = R"({"bridgePID":7,"updatedAt":"2026-03-01T09:00:00Z","sessions":[)";
    const struct {
        std::string record;
        bool decodes;
    } cases[] = {
        {R"({"scope":"a","expiresAt":"2026-03-01T10:00:00Z","origin":null,"extra":1})", true},
        {R"({"scope":"a","expiresAt":"2026-03-01T10:00:00+02:00"})", true},
        {R"({"scope":"a","expiresAt":"2026-03-01T10:00:00"})", false},
        {R"({"scope":"a"})", false},
        {R"({"scope":"a","expiresAt":"2026-03-01T10:00:00Z","capabilities":["exec","read"]})", false},
        {R"({"scope":"a","expiresAt":"2026-03-01T10:00:00Z","origin":{"processIdentifier":4294967296,)"
         R"("processName":"x"}})",
         false},
    };
    for (const auto& c : cases) {
        // Unknown keys, a null origin and a zone offset pass; a date without a zone or a missing
        // expiresAt does not. The identifier 4294967296 is 2 to the power of 32 and would turn
        // into 0 if cut to 32 bits.
        EXPECT_EQ(BridgeCoder::tryDecode<BridgeSessionStatusSnapshot>(base + c.record + "]}").has_value(),
                  c.decodes)
            << c.record;
    }
}

} // namespace
} // namespace quorvel
