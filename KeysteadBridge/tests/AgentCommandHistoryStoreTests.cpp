#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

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
    out.processIdentifier = 4242;
    out.executable = "/usr/bin/npx";
    out.exitStatus = 0;
    out.mcpProxyOutcome = MCPProxyCallOutcome::upstreamUnavailable;
    out.mcpProxyErrorCode = "-32000";
    out.mcpProxyStage = "call";
    out.mcpProxyGrantIDs = std::vector<platform::Uuid>{platform::Uuid::random(), platform::Uuid::random()};
    out.mcpProxyChildExitReason = "exited";
    out.responseOutcome = "allowed";
    out.responseEvidence = "none";
    out.responsePreventedAction = "none";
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
    Store store(std::size_t events = Store::standardMaximumEvents) {
        return Store(file, events, Store::standardRetentionSeconds, [] { return now; });
    }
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
}

TEST_F(AgentCommandHistory, AppendKeepsTheNewestEventsWithinRetention) {
    struct Case {
        const char* name;
        std::vector<platform::Date> existing;
        std::size_t maximum;
        std::vector<std::string> expected; // commands, oldest first
    };
    const std::vector<Case> cases{
        {"under both bounds", {now - day, now}, 5, {"0", "1", "new"}},
        {"past retention dropped", {now - 31 * day, now - 29 * day}, 5, {"1", "new"}},
        {"oldest beyond maximum dropped", {now - 3 * day, now - 2 * day, now - day}, 2, {"2", "new"}},
        {"maximum of zero keeps one", {now - day}, 0, {"new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        Store history = store(c.maximum);
        for (std::size_t index = 0; index < c.existing.size(); ++index) {
            // Seeded through a store whose clock keeps every event.
            Store(file, Store::standardMaximumEvents, Store::standardRetentionSeconds, [&] {
                return c.existing[index];
            }).append(event(c.existing[index], std::to_string(index)));
        }
        history.append(event(now, "new"));
        std::vector<std::string> commands;
        for (const AgentCommandEvent& kept : history.loadEvents()) {
            commands.push_back(kept.command.value_or(""));
        }
        EXPECT_EQ(commands, c.expected);
    }
}

TEST_F(AgentCommandHistory, DecodingEdgeCases) {
    struct Case {
        const char* name;
        std::function<void(json::Json&)> change;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"unknown outcome gives none", [](json::Json& j) { j["mcpProxyOutcome"] = "exploded"; }, true},
        {"unknown capture source", [](json::Json& j) { j["captureSource"] = "keyboard"; }, false},
        {"missing id", [](json::Json& j) { j.erase("id"); }, false},
        {"missing arguments", [](json::Json& j) { j.erase("arguments"); }, false},
        {"grant id not a UUID", [](json::Json& j) { j["mcpProxyGrantIDs"] = json::Json::array({"nope"}); },
         false},
        {"recordedAt as text", [](json::Json& j) { j["recordedAt"] = "2025-03-01T09:30:00Z"; }, false},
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

TEST_F(AgentCommandHistory, AnUndecodableLineFailsLoadsAndAppendsWithoutRewriting) {
    Store history = store();
    history.append(event());
    { std::ofstream(file, std::ios::app) << "{not json\n"; }
    std::stringstream before;
    before << std::ifstream(file).rdbuf();
    EXPECT_ANY_THROW((void)history.loadEvents());
    EXPECT_ANY_THROW(history.append(event()));
    std::stringstream after;
    after << std::ifstream(file).rdbuf();
    EXPECT_EQ(after.str(), before.str());
}

TEST_F(AgentCommandHistory, ALockHeldElsewhereFailsTheAppend) {
    Store history = store();
    history.append(event());
    std::error_code error;
    const platform::FileLock held =
        platform::FileLock::acquire(history.lockFileURL(), platform::FileLock::Mode::exclusive, error);
    ASSERT_FALSE(error);
    // The lock belongs to this process, so a second descriptor's flock blocks.
    EXPECT_THROW(history.append(event()), std::system_error);
    EXPECT_EQ(history.loadEvents().size(), 1u);
}

} // namespace
} // namespace quorvel
