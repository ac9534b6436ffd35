#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace quorvel {
namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using Store = AgentCommandHistoryStore;

const platform::Date now = platform::dateFromSecondsSince1970(1'740'821'400); // 2025-03-01T09:30:00Z
constexpr auto day = std::chrono::hours(24);

AgentCommandEvent event(platform::Date recordedAt = now, std::string command = "git status") {
    AgentCommandEvent out;
    out.id = platform::Uuid::random();
    out.recordedAt = recordedAt;
    out.captureSource = AgentCommandCaptureSource::hook;
    out.arguments = {"git", "status"};
    out.command = std::move(command);
    return out;
}

AgentCommandEvent proxyEvent() {
    AgentCommandEvent out = event();
    out.agentPlatform = "claude";
    out.sessionID = "s-1";
    out.turnID = "t-1";
    out.agentID = "a-1";
    out.agentType = "main";
    out.toolUseID = "tool-1";
    out.agentJITGrantID = platform::Uuid::random();
    out.hookEventName = "PreToolUse";
    out.captureSource = AgentCommandCaptureSource::mcpProxy;
    out.contextExpiresAt = now + day;
    out.workingDirectory = "/home/dev/project";
    out.terminalSessionScope = "tty-7";
    out.processIdentifier = "4242:1740821000";
    out.executable = "/usr/bin/npx";
    out.exitStatus = 0;
    out.mcpProxyOutcome = MCPProxyCallOutcome::upstreamUnavailable;
    out.mcpProxyErrorCode = "-32000";
    out.mcpProxyStage = MCPProxyCallStage::forward;
    out.mcpProxyGrantIDs = std::vector<platform::Uuid>{platform::Uuid::random(), platform::Uuid::random()};
    out.mcpProxyChildExitReason = MCPProxyChildExitReason::exit;
    out.responseOutcome = AgentLeakResponseOutcome::deny;
    out.responseEvidence = AgentLeakEvidence::environmentFileRead;
    out.responsePreventedAction = true;
    return out;
}

std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

class AgentCommandHistory : public ::testing::Test {
protected:
    fs::path folder =
        fs::path(::testing::TempDir()) / ("history-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path file = folder / "Quorvel" / std::string(Store::fileName);
    void SetUp() override { fs::remove_all(folder); }
    void TearDown() override { fs::remove_all(folder); }
    Store store(std::size_t events = Store::standardMaximumEvents) { return Store(file, events); }
};

TEST_F(AgentCommandHistory, NoFileIsAnEmptyHistoryAndAppendsRoundTripEveryField) {
    Store history = store();
    EXPECT_TRUE(history.loadEvents().empty());
    const AgentCommandEvent plain = event();
    const AgentCommandEvent full = proxyEvent();
    history.append(plain);
    history.append(full);
    EXPECT_EQ(history.loadEvents(), (std::vector<AgentCommandEvent>{plain, full}));
    EXPECT_EQ(lines(file).size(), 2u);
    // Absent optionals stay out of the line rather than being written as null.
    const json::Json first = json::parse(lines(file).front());
    EXPECT_FALSE(first.contains("mcpProxyOutcome"));
    EXPECT_EQ(first.at("captureSource"), "hook");
}

TEST_F(AgentCommandHistory, FilesAreOwnerOnly) {
    store().append(event());
    for (const auto& [path, mode] : {std::pair{file.parent_path(), 0700u}, std::pair{file, 0600u},
                                     std::pair{store().lockFileURL(), 0600u}}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777u, mode) << path;
    }
    // A history loosened since is tightened again by the next append.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    store().append(event());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777u, 0600u);
}

AgentCommandEvent proxyCall(platform::Date recordedAt, std::string call, MCPProxyCallOutcome outcome) {
    AgentCommandEvent out = event(recordedAt, "MCP HTTP tool");
    out.captureSource = AgentCommandCaptureSource::mcpProxy;
    out.toolUseID = std::move(call);
    out.mcpProxyOutcome = outcome;
    return out;
}

std::vector<std::string> commandsOf(const std::vector<AgentCommandEvent>& events) {
    std::vector<std::string> out;
    for (const AgentCommandEvent& kept : events) {
        out.push_back(kept.command.value_or("") +
                      (kept.mcpProxyOutcome ? ":" + std::string(rawValue(*kept.mcpProxyOutcome)) : ""));
    }
    return out;
}

TEST_F(AgentCommandHistory, ReadsGiveTheNewestEventsWithoutRepeatsWhileTheFileKeepsEveryLine) {
    using Outcome = MCPProxyCallOutcome;
    struct Case {
        const char* name;
        std::vector<AgentCommandEvent> appended;
        std::size_t maximum;
        std::vector<std::string> expected; // oldest first
    };
    const std::vector<Case> cases{
        {"under both bounds", {event(now - day, "0"), event(now, "1")}, 5, {"0", "1"}},
        {"sorted by time, equal times in file order",
         {event(now, "late"), event(now - day, "early"), event(now, "late too")},
         5,
         {"early", "late", "late too"}},
        {"past the retention before the newest event",
         {event(now - 31 * day, "0"), event(now - 29 * day, "1"), event(now, "2")},
         5,
         {"1", "2"}},
        // Measured from the newest event rather than the clock: an old
        // history keeps its last month.
        {"an old history keeps its last month",
         {event(now - 400 * day, "0"), event(now - 380 * day, "1")},
         5,
         {"0", "1"}},
        {"oldest beyond the maximum",
         {event(now - 2 * day, "0"), event(now - day, "1"), event(now, "2")},
         2,
         {"1", "2"}},
        {"a maximum of zero keeps one", {event(now - day, "0"), event(now, "1")}, 0, {"1"}},
        // A call's final outcome replaces its start, in the start's place.
        {"the same call twice",
         {proxyCall(now - day, "call-1", Outcome::started), event(now - day, "between"),
          proxyCall(now - day, "call-1", Outcome::succeeded), proxyCall(now, "call-2", Outcome::started)},
         5,
         {"MCP HTTP tool:succeeded", "between", "MCP HTTP tool:started"}},
        {"commands without a key are all kept",
         {event(now, "same"), event(now, "same")},
         5,
         {"same", "same"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        Store history = store(c.maximum);
        for (const AgentCommandEvent& appended : c.appended) {
            history.append(appended);
        }
        EXPECT_EQ(commandsOf(history.loadEvents()), c.expected);
        EXPECT_EQ(commandsOf(store(c.maximum).loadEvents()), c.expected);
        EXPECT_EQ(lines(file).size(), c.appended.size());
    }
}

TEST_F(AgentCommandHistory, AHookEventsKeyNamesItsPlatformSessionToolUseAndCommand) {
    AgentCommandEvent first = event(now, "npm test");
    first.agentPlatform = "claude";
    first.toolUseID = "tool-1";
    AgentCommandEvent again = first;
    again.id = platform::Uuid::random();
    again.exitStatus = 1;
    AgentCommandEvent otherSession = first;
    otherSession.sessionID = "s-2";
    AgentCommandEvent noToolUse = first;
    noToolUse.toolUseID.reset();
    Store history = store();
    for (const AgentCommandEvent& appended : {first, again, otherSession, noToolUse}) {
        history.append(appended);
    }
    EXPECT_EQ(history.loadEvents(), (std::vector<AgentCommandEvent>{again, otherSession, noToolUse}));
}

TEST_F(AgentCommandHistory, AReaderReadsOnlyWhatWasAppendedToTheSameFileAndAllOfANewOne) {
    Store reader = store();
    Store writer = store();
    writer.append(event(now - day, "first"));
    ASSERT_EQ(commandsOf(reader.loadEvents()), (std::vector<std::string>{"first"}));
    // Spoil the line the reader already has, keeping the file's size: only
    // a reader that reads the whole file again notices.
    std::string text = lines(file).front();
    std::fill(text.begin(), text.end(), 'x');
    {
        std::fstream out(file, std::ios::in | std::ios::out);
        out << text;
    }
    writer.append(event(now, "second"));
    EXPECT_EQ(commandsOf(reader.loadEvents()), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(commandsOf(store().loadEvents()), (std::vector<std::string>{"second"}));
    // A file put in its place is read whole.
    {
        std::ofstream replacement(folder / "replacement");
        replacement << json::dump(event(now, "replaced").toJson()) << '\n';
    }
    fs::rename(folder / "replacement", file);
    EXPECT_EQ(commandsOf(reader.loadEvents()), (std::vector<std::string>{"replaced"}));
}

TEST_F(AgentCommandHistory, AFileGrownPastItsBoundIsRewrittenWithWhatReadersSee) {
    const std::size_t bound = 2048;
    Store history(file, 3, Store::standardRetentionSeconds, bound);
    // Each call's start and end share a key, so what readers see is the
    // last three calls' ends, whatever the file held before.
    std::size_t appended = 0;
    while (appended < 100 && lines(file).size() == appended) {
        history.append(
            proxyCall(now + std::chrono::seconds(appended), "call-" + std::to_string(appended / 2),
                      appended % 2 == 0 ? MCPProxyCallOutcome::started : MCPProxyCallOutcome::succeeded));
        ++appended;
    }
    ASSERT_LT(appended, 100u);
    const std::vector<AgentCommandEvent> seen = history.loadEvents();
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(lines(file).size(), 3u);
    EXPECT_EQ(Store(file, 3).loadEvents(), seen);
    EXPECT_GT(fs::file_size(file), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777u, 0600u);
}

TEST_F(AgentCommandHistory, DecodingEdgeCases) {
    struct Case {
        const char* name;
        std::function<void(json::Json&)> change;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"a known outcome", [](json::Json& j) { j.erase("mcpProxyOutcome"); }, true},
        {"unknown outcome", [](json::Json& j) { j["mcpProxyOutcome"] = "exploded"; }, false},
        {"unknown stage", [](json::Json& j) { j["mcpProxyStage"] = "call"; }, false},
        {"unknown response outcome", [](json::Json& j) { j["responseOutcome"] = "allowed"; }, false},
        {"prevented action as text", [](json::Json& j) { j["responsePreventedAction"] = "true"; }, false},
        {"exit status past 32 bits", [](json::Json& j) { j["exitStatus"] = 4'294'967'296LL; }, false},
        {"unknown capture source", [](json::Json& j) { j["captureSource"] = "keyboard"; }, false},
        {"missing id", [](json::Json& j) { j.erase("id"); }, false},
        {"missing arguments", [](json::Json& j) { j.erase("arguments"); }, false},
        {"grant id not a UUID", [](json::Json& j) { j["mcpProxyGrantIDs"] = json::Json::array({"nope"}); },
         false},
        {"recordedAt as a number", [](json::Json& j) { j["recordedAt"] = 762'514'200; }, false},
        {"recordedAt with a fraction", [](json::Json& j) { j["recordedAt"] = "2025-03-01T09:30:00.5Z"; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Json fields = proxyEvent().toJson();
        c.change(fields);
        if (c.decodes) {
            EXPECT_EQ(AgentCommandEvent::fromJson(fields).mcpProxyOutcome, std::nullopt);
        } else {
            EXPECT_THROW((void)AgentCommandEvent::fromJson(fields), json::JsonError);
        }
    }
}

TEST_F(AgentCommandHistory, AnUndecodableLineIsSetAsideAndEveryOtherLineStillLoads) {
    Store history = store();
    history.append(event(now - day, "before"));
    { std::ofstream(file, std::ios::app) << "{not json\n"; }
    history.append(event(now, "after"));
    EXPECT_EQ(commandsOf(history.loadEvents()), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(commandsOf(store().loadEvents()), (std::vector<std::string>{"before", "after"}));
    // The line stays in the journal, and once in the rejected sibling
    // however often it is read.
    EXPECT_EQ(lines(file).size(), 3u);
    fs::path rejected = file;
    rejected += ".rejected";
    EXPECT_EQ(lines(rejected), (std::vector<std::string>{"{not json"}));
    struct stat info {};
    ASSERT_EQ(::stat(rejected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777u, 0600u);
}

// The date text keeps whole seconds, as its readers expect; the rest of
// the second is kept beside it.
TEST_F(AgentCommandHistory, AFractionOfASecondIsKeptBesideTheWholeSecondsText) {
    AgentCommandEvent fractional = event(now + std::chrono::milliseconds(700));
    store().append(fractional);
    EXPECT_EQ(store().loadEvents().front().recordedAt, now + std::chrono::milliseconds(700));
    const json::Json line = json::parse(lines(file).front());
    EXPECT_EQ(line.at("recordedAt"), "2025-03-01T09:30:00Z");
    EXPECT_EQ(line.at("recordedAtNanoseconds"), 700'000'000);
}

TEST_F(AgentCommandHistory, ASymbolicLinkInTheJournalsPlaceIsNeverFollowed) {
    fs::create_directories(file.parent_path());
    const fs::path target = folder / "elsewhere";
    { std::ofstream(target) << "kept\n"; }
    fs::create_symlink(target, file);
    EXPECT_THROW(store().append(event()), std::system_error);
    EXPECT_THROW((void)store().loadEvents(), std::system_error);
    EXPECT_EQ(lines(target), (std::vector<std::string>{"kept"}));
}

TEST_F(AgentCommandHistory, AnAppendAfterATornLineStartsALineOfItsOwn) {
    fs::create_directories(file.parent_path());
    { std::ofstream(file) << "{\"id\""; }
    const AgentCommandEvent appended = event();
    store().append(appended);
    const std::vector<std::string> written = lines(file);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "{\"id\"");
    EXPECT_EQ(AgentCommandEvent::fromJson(json::parse(written[1])), appended);
}

TEST_F(AgentCommandHistory, AnAppendWaitsForALockHeldElsewhere) {
    Store history = store();
    history.append(event());
    std::error_code error;
    platform::FileLock held =
        platform::FileLock::acquire(history.lockFileURL(), platform::FileLock::Mode::exclusive, error);
    ASSERT_FALSE(error);
    // The lock belongs to this process, so a second descriptor's flock blocks
    // until it is let go.
    std::thread writer([&] { store().append(event()); });
    EXPECT_EQ(lines(file).size(), 1u);
    held.release();
    writer.join();
    EXPECT_EQ(lines(file).size(), 2u);
}

} // namespace
} // namespace quorvel
