// A leak incident's desktop notification, posted to a notification service
// on the test's own session bus that records what it gets.

#include "Quorvel/AccessCenter/AgentLeakNotifications.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace agent_leak_notification_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks which journalled event counts as a fresh leak incident, and what reaches the desktop when
// one is posted. The first test writes events built by this helper through the history store and
// asks for the latest incident at a chosen moment. The second starts a private bus daemon, points
// the process at it through the environment, and later launches a recording service on it. What
// the service got comes back through a file that holds one JSON object a line.
AgentCommandEvent journalled(platform::Date at, bool leak) {
    AgentCommandEvent event;
    event.id = platform::Uuid::random();
    event.recordedAt = at;
    event.agentPlatform = "claude-code";
    event.command = leak ? "env" : "ls";
    if (leak) {
        event.responseEvidence = AgentLeakEvidence::directEnvironmentDump;
        event.responseOutcome = AgentLeakResponseOutcome::warn;
    }
    return event;
}

TEST(AgentLeakIncident, OnlyTheNewestEventCountsAndOnlyWithinThirtySeconds) {
    // The same instant dates the events and is passed to the lookup, so the ages are exactly 30 s
    // and 31 s however long the test itself takes.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto folder = platform::paths::temporaryDirectory() / "leak-journal";
    struct Case {
        const char* name;
        std::vector<std::pair<std::chrono::seconds, bool>> events;
        bool notified;
    };
    // The first two rows pin the limit: an age of 30 s still counts and 31 s does not. In the
    // third, the incident is 10 s old and well within the limit, but the ordinary command 5 s ago
    // is newer and hides it. The last row appends nothing, so the lookup has no event to find.
    const std::vector<Case> cases{
        {"an incident 30 s ago", {{30s, true}}, true},
        {"an incident 31 s ago", {{31s, true}}, false},
        {"a command after the incident", {{10s, true}, {5s, false}}, false},
        {"an ordinary command", {{1s, false}}, false},
        {"no journal", {}, false},
    };
    for (const auto& testCase : cases) {
        // Each row starts from an empty folder, since an event left by the row before could become
        // the newest one.
        fs::remove_all(folder);
        fs::create_directories(folder);
        const auto journal = folder / "agent-command-history.jsonl";
        AgentCommandHistoryStore store(journal);
        std::optional<platform::Uuid> last;
        for (const auto& [ago, leak] : testCase.events) {
            const auto event = journalled(now - ago, leak);
            store.append(event);
            // Ends up as the identifier of the event appended last. In the one row that expects a
            // notification, that is the incident itself.
            last = event.id;
        }
        const auto found = latestAgentLeakEventID(journal, now);
        EXPECT_EQ(found.has_value(), testCase.notified) << testCase.name;
        if (testCase.notified) {
            EXPECT_EQ(found, last) << testCase.name;
        }
    }
}

// A session bus of the test's own, and the recording service on it once
// `serve` is called.
class LeakNotificationBus : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a bus daemon there is nothing to test against, so the test is skipped rather
        // than failed. TearDown still runs after a skip, which is why it checks both process
        // pointers.
        const auto daemon = platform::findExecutable("dbus-daemon");
        if (!daemon) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // The recording service appends to its file, so records of an earlier run would be counted
        // along with the new ones if the folder stayed.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const auto socket = folder_ / "bus";
        std::error_code error;
        // With --nofork the daemon stays the very process launched here, so terminating bus_ in
        // TearDown reaches it.
        bus_ = platform::Process::launch(
            {.executable = *daemon,
             .arguments = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()},
             .standardOutput = platform::StandardStream::null},
            error);
        ASSERT_TRUE(bus_) << error.message();
        // The launch returns before the daemon listens. The socket file shows that it has come up;
        // 500 tries of 10 ms give it about 5 s.
        for (int attempt = 0; attempt < 500 && !fs::exists(socket); ++attempt) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(socket));
        address_ = "unix:path=" + socket.string();
        // Kept for TearDown, which puts the old value back. An empty optional stands for a
        // variable that was not set, which differs from one set to an empty text.
        const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (before != nullptr) {
            previous_ = before;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }

    void TearDown() override {
        // The service goes before the bus it is connected to. It is null in a test that did not
        // call serve.
        if (server_) {
            server_->terminate();
            server_->waitUntilExit(10s);
        }
        if (bus_) {
            bus_->terminate();
            bus_->waitUntilExit(10s);
        }
        if (previous_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    // Launches the recording service and returns once it has announced itself. Its assertions
    // leave just this function when they fail, so a caller has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void serve() {
        std::error_code error;
        server_ = platform::Process::launch({.executable = QUORVEL_NOTIFICATION_SERVER,
                                             .arguments = {records_.string()},
                                             .environment = environment(),
                                             .standardOutput = platform::StandardStream::pipe},
                                            error);
        ASSERT_TRUE(server_) << error.message();
        std::string said;
        char buffer[64];
        ssize_t got = 0;
        // A read may bring part of the word, so the pieces are gathered and the whole text is
        // searched each time. End of file or an error ends the loop too, and the check below then
        // fails with whatever was said.
        while (said.find("ready\n") == std::string::npos &&
               (got = ::read(server_->standardOutput(), buffer, sizeof(buffer))) > 0) {
            said.append(buffer, static_cast<std::size_t>(got));
        }
        ASSERT_NE(said.find("ready\n"), std::string::npos) << said;
    }

    // Copies the process environment as it is at the call. SetUp has put the private bus address
    // there by then, and that is how the service finds the right bus.
    std::vector<std::string> environment() const {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            entries.emplace_back(*entry);
        }
        return entries;
    }

    // Parses the record file line by line. A file that does not exist yet cannot be read from and
    // gives an empty list.
    std::vector<platform::json::Json> recorded() const {
        std::vector<platform::json::Json> lines;
        std::ifstream file(records_);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(platform::json::parse(line));
        }
        return lines;
    }

    fs::path folder_ = platform::paths::temporaryDirectory() / "leak-bus";
    // Built from folder_, so it has to stay declared after it: members are initialised in the
    // order of declaration.
    fs::path records_ = folder_ / "notifications.jsonl";
    std::string address_;
    std::optional<std::string> previous_;
    std::unique_ptr<platform::Process> bus_;
    std::unique_ptr<platform::Process> server_;
};

TEST_F(LeakNotificationBus, TheIncidentIsShownWhereAServiceAnswersEachWithAnIdentifierOfItsOwn) {
    const platform::DesktopNotifications notifications;
    // Nobody serves notifications on the bus yet: nothing is shown.
    EXPECT_FALSE(notifications.isAuthorized());
    EXPECT_FALSE(postAgentLeakNotification(notifications));

    ASSERT_NO_FATAL_FAILURE(serve());
    // The same object that answered false above must now answer true, so the answer may not be
    // remembered from before the service came up.
    EXPECT_TRUE(notifications.isAuthorized());
    EXPECT_TRUE(postAgentLeakNotification(notifications));
    EXPECT_TRUE(postAgentLeakNotification(notifications));
    const auto shown = recorded();
    ASSERT_EQ(shown.size(), 2u);
    std::set<std::string> identifiers;
    for (const auto& notification : shown) {
        EXPECT_EQ(notification.at("application"), "Quorvel");
        EXPECT_EQ(notification.at("summary"), "Quorvel blocked or observed agent activity");
        EXPECT_EQ(notification.at("body"), "Open Access Center to review the redacted incident.");
        // The service stores the hints as a nested object, and the identifier is one of them.
        const std::string identifier = notification.at("hints").at("x-quorvel-identifier");
        EXPECT_EQ(identifier.rfind("quorvel-agent-leak-", 0), 0u) << identifier;
        // The prefix "quorvel-agent-leak-" is 19 characters long, so what follows position 19 must
        // be a UUID and nothing else.
        EXPECT_TRUE(platform::Uuid::parse(identifier.substr(19))) << identifier;
        identifiers.insert(identifier);
    }
    // A set drops duplicates: two posts under one identifier would leave a size of 1.
    EXPECT_EQ(identifiers.size(), 2u);
}

} // namespace agent_leak_notification_tests
} // namespace quorvel
