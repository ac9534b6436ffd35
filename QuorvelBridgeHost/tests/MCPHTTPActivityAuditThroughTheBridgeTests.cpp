/*
 * Sends tool-call reports to the bridge and checks three results: the answer, the audit log and
 * the agent command history. toolCall and sent build an event and its wire bytes, record()
 * delivers them and waits for the answer, and records(), history() and verification() read back
 * what was stored. The batch test instead calls MCPHTTPActivityAuditRequest directly with a log
 * that fails on request. The history lies at its default path, so the fixture removes it before
 * and after each test.
 */
#include "AppRecordsTestSupport.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPActivityAuditRequest.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuditRecords.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/MCP/Activity/MCPActivityEvidenceBuffer.hpp"
#include "KeysteadBridge/MCP/Activity/MCPHTTPActivityRecording.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using Request = MCPHTTPActivityAuditRequest;
using platform::json::Json;

// The random identifier keeps two events apart even when they name the same tool.
MCPHTTPActivityEvent toolCall(std::string toolName = "search_issues") {
    return {platform::Uuid::random(),
            // Whole seconds: the log keeps no fraction of its dates.
            platform::floorToWholeSeconds(platform::systemClock().now()),
            "server-id-1",
            "github",
            "/home/dev/project",
            std::move(toolName),
            MCPHTTPActivityOutcome::succeeded,
            "codex",
            {platform::Uuid::random()},
            std::nullopt,
            std::nullopt};
}

// As the app sends it: plain JSON, dates in seconds since 2001.
platform::SecretBytes sent(const Json& event) {
    // Takes raw JSON so that a test can send a report no MCPHTTPActivityEvent could express, such
    // as one without its server. The overload for events ends here too.
    return platform::SecretBytes(platform::json::dump(event));
}
platform::SecretBytes sent(const MCPHTTPActivityEvent& event) {
    return sent(event.toJson(platform::json::DateCoding::secondsSinceReferenceDate));
}

// A file that cannot be opened gives an empty string, not an error.
std::string fileText(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Root writes past a file's mode but not past its immutable flag.
bool setImmutable(const fs::path& path, bool immutable) {
    // Opening for reading is enough for the ioctl calls, and it still works while the file is
    // immutable, when an open for writing would fail.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The present flags are read first so that only the immutable bit changes. The result is false
    // when the file system has no such flags or the process may not set them.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// The app's tool-call reports through the real listener and handler, into a
// real audit log and the agent command history of this test's home.
class MCPHTTPActivityAuditThroughTheBridge : public AppRecordsFixture {
protected:
    MCPHTTPActivityAuditThroughTheBridge() : AppRecordsFixture("http-activity-audit") {}

    void SetUp() override {
        AppRecordsFixture::SetUp();
        // Entries left from before would upset the counts, which start from an empty history.
        // Removing a file that does not exist is no error.
        fs::remove(history_);
    }

    void TearDown() override {
        // Not even root can delete an immutable file, and a test that stops early may leave the
        // flag set, so it is cleared before the base class tears down.
        if (fs::exists(logFile())) {
            setImmutable(logFile(), false);
        }
        AppRecordsFixture::TearDown();
        // One test puts a folder at this path; fs::remove takes that away as well, as long as it
        // is empty.
        fs::remove(history_);
        // The store keeps its lock in a file of its own, which removing the history leaves behind.
        fs::remove(AgentCommandHistoryStore(history_).lockFileURL());
    }

    platform::XPCResult record(std::optional<std::string> identifier, platform::SecretBytes data) {
        return send("mcpHTTPRecordActivity::", std::move(identifier), std::move(data));
    }

    std::vector<AgentCommandEvent> history() { return AgentCommandHistoryStore(history_).loadEvents(); }

    // Members are initialised after the base class, so the path is worked out in whatever
    // environment the AppRecordsFixture constructor leaves.
    fs::path history_ = AgentCommandHistoryStore::defaultFileURL();
};

TEST_F(MCPHTTPActivityAuditThroughTheBridge, OneCallIsOneVerifiedRecordAndOneHistoryEntry) {
    const MCPHTTPActivityEvent event = toolCall();
    const auto result = record("app.quorvel", sent(event));
    // Success is an answer with neither error nor data.
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(result.data);

    const auto written = records();
    ASSERT_EQ(written.size(), 1u);
    // The record has been to disk and back, so equality also shows that the log loses no field of
    // the event.
    EXPECT_EQ(written[0], recordMCPHTTPActivityAudit(event));
    EXPECT_FALSE(written[0].caller);
    EXPECT_EQ(history(), std::vector<AgentCommandEvent>{AgentCommandEvent::fromMCPHTTPActivity(event)});

    // A second call is chained to the first.
    ASSERT_FALSE(record("app.quorvel", sent(toolCall("list_issues"))).error);
    EXPECT_EQ(records().size(), 2u);
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(verification(), "The audit log is intact.\n");
}

// Reports sent one after another without waiting, as the app's queue sends
// them, share the log's syncs: each is answered once on disk, and the log
// and the history hold them all in the order sent.
TEST_F(MCPHTTPActivityAuditThroughTheBridge, ABurstOfReportsIsWrittenInOrderAndEachAnswered) {
    // record() waits for each answer, so it could not produce a burst. This test sets the caller
    // itself and uses the connection directly, which lets many reports be under way at once.
    CallerIdentity app;
    app.pid = 4321;
    app.processName = "caller";
    app.bundleIdentifier = "app.quorvel";
    setCaller(app);
    std::vector<MCPHTTPActivityEvent> events;
    for (int n = 0; n < 64; ++n) {
        events.push_back(toolCall("tool_" + std::to_string(n)));
    }
    auto connection = connect();
    std::vector<std::future<platform::XPCResult>> answers;
    for (const MCPHTTPActivityEvent& event : events) {
        // A promise cannot be copied, so the callback shares ownership of it, which also keeps it
        // alive until the answer arrives.
        auto promise = std::make_shared<std::promise<platform::XPCResult>>();
        answers.push_back(promise->get_future());
        connection->call("mcpHTTPRecordActivity::", sent(event),
                         [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
    }
    // Every answer is awaited before the log is read, since a report is only known to be stored
    // once it is answered.
    for (auto& answer : answers) {
        EXPECT_FALSE(await(answer).error);
    }
    const auto written = records();
    ASSERT_EQ(written.size(), events.size());
    std::vector<AgentCommandEvent> expected;
    // Comparing position by position proves the order; the size alone would also fit a shuffled
    // log.
    for (std::size_t n = 0; n < events.size(); ++n) {
        EXPECT_EQ(written[n].mcpHTTPEvent, events[n]);
        expected.push_back(AgentCommandEvent::fromMCPHTTPActivity(events[n]));
    }
    EXPECT_EQ(history(), expected);
    EXPECT_EQ(verification(), "The audit log is intact.\n");
}

// A log whose writes fail as asked: the batch's sync comes with its last
// write, so when that one fails no record of the batch is known to be on
// disk, and every one is refused; a failed write before it refuses only
// its own record.
class FailingAppendRecording final : public BridgeAuditRecording {
public:
    void append(const BridgeAuditRecord& record, bool forceToDisk) override {
        // The throw comes before the flag is noted, so forced lists successful writes only.
        if (record.mcpHTTPEvent && record.mcpHTTPEvent->toolName == failing) {
            throw std::runtime_error("the disk is full");
        }
        forced.push_back(forceToDisk);
    }
    bool verifyChain() override { return true; }

    // The tool name whose record append refuses with an exception.
    std::string failing;
    // The forceToDisk value of each successful append, in the order of the calls.
    std::vector<bool> forced;
};

TEST_F(MCPHTTPActivityAuditThroughTheBridge, ABatchIsSyncedOnceAndAFailedLastWriteRefusesItAll) {
    FailingAppendRecording log;
    // The second member decides who counts as the app; a missing caller and one with another
    // bundle identifier are both turned away.
    const Request request({log, [](const std::optional<CallerIdentity>& caller) {
                               return caller && caller->bundleIdentifier == "app.quorvel";
                           }});
    CallerIdentity app;
    app.bundleIdentifier = "app.quorvel";
    const auto batch = [&](std::vector<std::string> tools) {
        std::vector<Request::Submitted> submitted;
        for (const auto& tool : tools) {
            submitted.push_back({sent(toolCall(tool)), app});
        }
        // Not the app: refused alone, and no part of the batch's writes.
        submitted.push_back({sent(toolCall("stranger")), CallerIdentity{}});
        // There is one answer for each submitted report, in the same order, so the stranger's is
        // the last.
        return request.recordAll(submitted);
    };
    const auto refused = [](const std::vector<std::optional<Request::Refusal>>& answers) {
        std::vector<std::string> out;
        for (const auto& answer : answers) {
            // An empty answer means the report was stored; otherwise it carries the refusal.
            out.push_back(!answer ? "stored" : std::string(answer->message));
        }
        return out;
    };
    const std::string unavailable(Request::unavailableMessage);
    const std::string restricted(Request::restrictedMessage);

    EXPECT_EQ(refused(batch({"a", "b", "c"})),
              (std::vector<std::string>{"stored", "stored", "stored", restricted}));
    // Three writes and one sync, on "c". The stranger stands last in the batch but is never
    // written, so the sync must go with the last accepted report, not the last submitted one.
    EXPECT_EQ(log.forced, (std::vector<bool>{false, false, true}));
    log.forced.clear();

    // "b" fails in the middle, and the sync that comes with "c" still covers "a", so only "b" is
    // refused.
    log.failing = "b";
    EXPECT_EQ(refused(batch({"a", "b", "c"})),
              (std::vector<std::string>{"stored", unavailable, "stored", restricted}));
    // Now the write that carries the sync fails. "a" and "b" were appended but never forced to
    // disk, so they are refused along with "c".
    log.failing = "c";
    EXPECT_EQ(refused(batch({"a", "b", "c"})),
              (std::vector<std::string>{unavailable, unavailable, unavailable, restricted}));
    // The three batches add 3, 2 and 0 entries.
    EXPECT_EQ(history().size(), 5u) << "only the stored records reach the history";
}

TEST_F(MCPHTTPActivityAuditThroughTheBridge, RefusedCallsWriteNothing) {
    const Json good = toolCall().toJson(platform::json::DateCoding::secondsSinceReferenceDate);
    // Each change is made to a fresh copy of an accepted report, so a case differs from a good one
    // in a single point.
    const auto changed = [&](const std::function<void(Json&)>& change) {
        Json event = good;
        change(event);
        return sent(event);
    };
    struct Case {
        std::string name;
        std::optional<std::string> caller;
        platform::SecretBytes data;
    };
    // The first two cases send an unchanged report, so only the caller can be the reason for
    // refusal. In the last, the padding alone is 65,536 bytes, exactly 64 KiB, and the rest of the
    // JSON takes it over.
    const std::vector<Case> cases = {
        {"the command-line tool", "quorvel", sent(good)},
        {"an unnamed caller", std::nullopt, sent(good)},
        {"not JSON", "app.quorvel", platform::SecretBytes(std::string_view("{\"toolName\""))},
        {"no server", "app.quorvel", changed([](Json& e) { e.erase("serverID"); })},
        {"an unknown outcome", "app.quorvel", changed([](Json& e) { e["outcome"] = "exploded"; })},
        {"a date as text", "app.quorvel", changed([](Json& e) { e["recordedAt"] = "2026-03-04T05:06:07Z"; })},
        {"a tool name with a leading space", "app.quorvel",
         changed([](Json& e) { e["toolName"] = " search"; })},
        {"a tool name with a control character", "app.quorvel",
         changed([](Json& e) { e["toolName"] = "sea\x07rch"; })},
        {"a tool name of 129 characters", "app.quorvel",
         changed([](Json& e) { e["toolName"] = std::string(129, 't'); })},
        {"over 64 KiB", "app.quorvel", changed([](Json& e) { e["padding"] = std::string(65'536, 'p'); })},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        // The code and message are the same for all cases, so the answer does not tell a caller
        // which check failed.
        expectBridgeRefusal(record(refused.caller, refused.data), BridgeErrorCode::policyDenied,
                            Request::restrictedMessage);
    }
    // Neither file exists, so a refusal comes before the log or the history is even created.
    EXPECT_FALSE(fs::exists(logFile()));
    EXPECT_FALSE(fs::exists(history_));
}

TEST_F(MCPHTTPActivityAuditThroughTheBridge, AHistoryThatCannotBeWrittenIsUnavailableButTheRecordStays) {
    // A folder where the file belongs: no open for writing can succeed.
    fs::create_directories(history_);
    const MCPHTTPActivityEvent event = toolCall();
    // The audit record is written before the history, so a failure in the second step refuses the
    // report although its record is already in the log.
    expectBridgeRefusal(record("app.quorvel", sent(event)), BridgeErrorCode::appUnavailable,
                        Request::unavailableMessage);
    EXPECT_TRUE(fs::is_empty(history_));
    const auto written = records();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].mcpHTTPEvent, event);
    EXPECT_EQ(verification(), "The audit log is intact.\n");
}

TEST_F(MCPHTTPActivityAuditThroughTheBridge, WithTheLogReadOnlyTheAppHoldsTheCallUntilItIsRecorded) {
    // The app's delivery, over its own connection as the app.
    MCPActivityEvidenceBuffer buffer(MCPActivityEvidenceBuffer::appLimit);
    // recordHTTPActivity gets the buffer, the event and a function that sends the bytes. An
    // exception from that function is how it learns that the delivery failed, so a refusal has to
    // be turned into a throw.
    const auto deliver = [&](const MCPHTTPActivityEvent& event) {
        MCPHTTPActivityRecording::recordHTTPActivity(buffer, event, [&](platform::SecretBytes data) {
            const auto result = record("app.quorvel", std::move(data));
            if (result.error) {
                expectBridgeRefusal(result, BridgeErrorCode::appUnavailable, Request::unavailableMessage);
                throw std::runtime_error("refused");
            }
        });
    };

    // Another process's entry, so the log exists before it turns read-only.
    BridgeAuditLogger other(logFile(), key, nullptr, nullptr);
    // This goes straight to the log and past the request handler, so it leaves no history entry.
    // That is why the log ends with two records and the history with one.
    other.append(recordMCPHTTPActivityAudit(toolCall("earlier")));
    fs::permissions(logFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // For an ordinary user the file mode is enough, so only root needs the flag, and the test is
    // skipped where root cannot set it.
    if (::geteuid() == 0 && !setImmutable(logFile(), true)) {
        GTEST_SKIP() << "running as root on a file system without the immutable flag";
    }
    const std::string before = fileText(logFile());
    const MCPHTTPActivityEvent event = toolCall();
    EXPECT_THROW(deliver(event), std::runtime_error);
    // The failed event stays in the buffer, and the exception still reaches whoever delivered it.
    EXPECT_EQ(buffer.snapshot().events, std::vector<MCPHTTPActivityEvent>{event});
    EXPECT_EQ(fileText(logFile()), before);
    EXPECT_FALSE(fs::exists(history_)) << "the history only follows a written record";

    // The flag has to go first, because the mode of an immutable file cannot be changed and
    // fs::permissions would throw.
    setImmutable(logFile(), false);
    fs::permissions(logFile(), fs::perms::owner_read | fs::perms::owner_write);
    // The same event is delivered again while the buffer still holds it from the first try. It
    // must reach the log once and leave the buffer empty.
    deliver(event);
    EXPECT_TRUE(buffer.snapshot().events.empty());
    EXPECT_FALSE(buffer.snapshot().overflow);
    const auto written = records();
    // These are "earlier" and the delivered event; a third record would mean that the held copy
    // was written as well as the new one.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].mcpHTTPEvent, event);
    EXPECT_EQ(history(), std::vector<AgentCommandEvent>{AgentCommandEvent::fromMCPHTTPActivity(event)});
    EXPECT_EQ(verification(), "The audit log is intact.\n");
}

} // namespace
} // namespace quorvel::testing
