/*
 * Drives an MCPManagerRuntime through start, stop, restart and revocation, and judges it by its
 * status, by which of two fixed loopback ports listen and by what the portal answers. The
 * runtime's dependencies are callbacks that read the fixture's fields, so a test can turn access
 * off, hold a start halfway or make the authority fail while the runtime is live. A start returns
 * a link whose capability is exchanged for a session, and the tests follow links and sessions
 * across later starts and stops. A test is skipped where it cannot have a loopback of its own.
 */
#include "MCPPortalTestSupport.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "QuorvelBridgeHost/MCPManager/MCPManagerRuntime.hpp"
#include "TestSupport/OwnLoopback.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPortal = 8787;
constexpr std::uint16_t kProxy = 8788;

// The tests compare whole payloads, so a change in a field they do not mention still fails them.
const MCPManagerStatusPayload kStopped{
    MCPManagerRunState::stopped, std::nullopt, false, true, false, std::nullopt};
const MCPManagerStatusPayload kRunning{
    MCPManagerRunState::running, "http://127.0.0.1:8787", true, true, true, std::nullopt};
// Differs from kStopped only in the run state and the error code: after a failed start no address
// is reported.
const MCPManagerStatusPayload kFailed{MCPManagerRunState::failed, std::nullopt, false, true, false,
                                      "portalUnavailable"};

// The marker is 11 characters long, so a link ending in "#bootstrap=abc" gives "abc". The link has
// to contain the marker.
std::string capabilityOf(const std::string& link) {
    return link.substr(link.find("#bootstrap=") + 11);
}

// The app's services as far as the runtime and the portal's session and
// status routes use them, in a network of the test's own, where the fixed
// ports are free whatever else on the machine holds them.
class MCPManagerRuntimeTest : public ::testing::Test {
protected:
    // The helper returns a reason when it cannot set up the network. Skipping in SetUp also keeps
    // the test body from running, so the fixed ports of the machine itself are not touched.
    void SetUp() override {
        if (const auto why = testing::useOwnLoopback()) {
            GTEST_SKIP() << *why;
        }
    }

    // The callbacks capture the fixture, which must therefore outlive the runtime. It does, as
    // each runtime is a local of a test body. Changes to the fields take effect at the next
    // callback, without a new runtime.
    MCPManagerRuntimeDependencies dependencies() {
        MCPManagerRuntimeDependencies made;
        made.portalDocument = [] { return std::string("<html></html>"); };
        made.confirmSignIn = [](const MCPPortalCaller&) { return true; };
        // The gate runs on the calling thread before the flag is read, so a test can block a start
        // right here. Without a gate this only reports the flag.
        made.mcpAccessEnabled = [this] {
            if (accessGate) {
                accessGate();
            }
            return accessEnabled.load();
        };
        made.httpAuthority = [this](const MCPHTTPAuthorityCommand& command) {
            std::lock_guard guard(lock);
            // Recorded before the failure is thrown, so commands that fail are in the list as
            // well.
            commands.push_back(command);
            if (authorityFailure) {
                throw MCPManagementError(*authorityFailure);
            }
            return MCPHTTPAuthorityReply{};
        };
        return made;
    }

    std::atomic<bool> accessEnabled = true;
    std::function<void()> accessGate;
    std::mutex lock;
    std::vector<MCPHTTPAuthorityCommand> commands;
    // While this is empty, the authority answers every command with a default reply.
    std::optional<MCPManagementError::Case> authorityFailure;
};

TEST_F(MCPManagerRuntimeTest, StartServesThePortalAndASecondStartOnlyIssuesANewLink) {
    MCPManagerRuntime runtime(dependencies());
    EXPECT_EQ(runtime.status(), kStopped);
    const std::string first = runtime.start();
    // regex_match has to cover the whole string, so nothing may follow the 43 characters of the
    // capability.
    const std::regex link(R"(http://127\.0\.0\.1:8787/#bootstrap=[A-Za-z0-9_-]{43})");
    EXPECT_TRUE(std::regex_match(first, link)) << first;
    EXPECT_EQ(runtime.status(), kRunning);
    EXPECT_TRUE(testing::listening(kProxy));

    const std::string second = runtime.start();
    EXPECT_TRUE(std::regex_match(second, link)) << second;
    EXPECT_NE(second, first);
    // Still the same portal: both links open it.
    for (const std::string& each : {second, first}) {
        // The newer link is exchanged first, which shows that using it does not spend the older
        // one.
        const testing::PortalSession session = testing::exchangeCapability(kPortal, capabilityOf(each));
        EXPECT_EQ(session.answer.status, 200) << session.answer.body;
        EXPECT_EQ(testing::portalStatus(kPortal, session).status, 200);
    }

    runtime.stop();
    EXPECT_EQ(runtime.status(), kStopped);
    EXPECT_FALSE(testing::listening(kPortal));
    EXPECT_FALSE(testing::listening(kProxy));
    // Stopping a stopped manager is allowed and changes nothing.
    EXPECT_NO_THROW(runtime.stop());
    EXPECT_EQ(runtime.status(), kStopped);
}

TEST_F(MCPManagerRuntimeTest, AHeldPortFailsTheStartAndLeavesTheOtherPortFree) {
    struct Row {
        std::uint16_t held;
        std::uint16_t free;
        // Held by another user of the computer, whose name the failure
        // gives with what to do.
        bool byAnotherUser = false;
    };
    constexpr uid_t nobody = 65534;
    const std::string retry = "then run quorvel mcp start, or open MCP Manager, again.";
    // The ports are held in turn because a start needs both: whichever one is taken, the other
    // must not stay open. The third row repeats the first with a holder running as another user.
    for (const Row& row : {Row{kPortal, kProxy}, Row{kProxy, kPortal}, Row{kPortal, kProxy, true}}) {
        SCOPED_TRACE(std::to_string(row.held) + (row.byAnotherUser ? " by another user" : ""));
        // Only root can start a holder as another user. The row is passed over with continue,
        // because GTEST_SKIP would mark the whole test as skipped after two rows had already run.
        if (row.byAnotherUser && ::geteuid() != 0) {
            std::cerr << "not root: no port is held as another user\n";
            continue;
        }
        testing::PortHolder holder(row.held, row.byAnotherUser
                                                 ? std::optional(std::pair<uid_t, gid_t>(nobody, nobody))
                                                 : std::nullopt);
        if (!holder.holding()) {
            GTEST_SKIP() << "python3 cannot hold the port";
        }
        MCPManagerRuntime runtime(dependencies());
        // The failure names the port and, as this user may look into the
        // holder, the program and its process.
        const auto holderProgram =
            std::filesystem::path(platform::ProcessInfo().executablePath(holder.processID()).value_or("?"))
                .filename()
                .string();
        const std::string user = platform::ProcessInfo::userName(nobody).value_or("?");
        const std::string expected =
            "127.0.0.1:" + std::to_string(row.held) + " is in use by " + holderProgram + " (process " +
            std::to_string(holder.processID()) +
            (row.byAnotherUser
                 ? ", user " + user + "). MCP Manager serves one user of this computer at a time, and " +
                       user + " has it now. Ask " + user + " to run quorvel mcp stop or to quit Quorvel, " +
                       retry
                 : "). Stop that program, " + retry);
        try {
            (void)runtime.start();
            ADD_FAILURE() << "started while another process holds " << row.held;
        } catch (const MCPManagerPortInUse& failure) {
            EXPECT_EQ(std::string(failure.what()), expected);
        }
        // The failure outlasts the exception: status reports it until a later start succeeds.
        EXPECT_EQ(runtime.status(), kFailed);
        // When the proxy's port is the one held, this shows that the portal is not left listening
        // on its own.
        EXPECT_FALSE(testing::listening(row.free));

        holder.release();
        // The next start would fail again if the port were still held, so the test waits until it
        // is really free.
        ASSERT_TRUE(testing::waitUntilFree(row.held));
        // The same runtime recovers directly from the failed state, with no stop in between.
        const std::string link = runtime.start();
        EXPECT_EQ(runtime.status(), kRunning);
        EXPECT_EQ(testing::exchangeCapability(kPortal, capabilityOf(link)).answer.status, 200);
        runtime.stop();
        EXPECT_EQ(runtime.status(), kStopped);
    }
}

TEST_F(MCPManagerRuntimeTest, WithAccessOffNothingStartsAndNothingRunningStops) {
    MCPManagerRuntime runtime(dependencies());
    // A call that returns normally is reported as a failure, so a missing refusal cannot pass
    // unnoticed.
    const auto refused = [&](auto call) {
        try {
            call();
            ADD_FAILURE() << "went ahead with MCP access off";
        } catch (const MCPManagementError& failure) {
            EXPECT_EQ(failure.kind(), MCPManagementError::Case::mcpAccessDisabled);
        }
    };
    accessEnabled = false;
    refused([&] { (void)runtime.start(); });
    EXPECT_EQ(runtime.status(), kStopped);
    EXPECT_FALSE(testing::listening(kPortal));

    accessEnabled = true;
    const std::string link = runtime.start();
    accessEnabled = false;
    // Access is checked even when the manager already runs and a start would only issue a link.
    // The refusal leaves the portal up, and the link issued earlier still opens it.
    refused([&] { (void)runtime.start(); });
    EXPECT_EQ(runtime.status(), kRunning);
    EXPECT_EQ(testing::exchangeCapability(kPortal, capabilityOf(link)).answer.status, 200);

    // Unlike a refused start, a refused restart does not leave things as they were: the running
    // manager is stopped, and both ports are closed.
    refused([&] { (void)runtime.restart(); });
    EXPECT_EQ(runtime.status(), kStopped);
    EXPECT_FALSE(testing::listening(kPortal));
    EXPECT_FALSE(testing::listening(kProxy));
}

TEST_F(MCPManagerRuntimeTest, StoppingEndsEveryEarlierLinkAndSession) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "stop, then start");
        MCPManagerRuntime runtime(dependencies());
        const testing::PortalSession session =
            testing::exchangeCapability(kPortal, capabilityOf(runtime.start()));
        ASSERT_EQ(testing::portalStatus(kPortal, session).status, 200);
        // This link is deliberately left unused, so that an unspent capability is tested across
        // the stop as well as an open session.
        const std::string unused = runtime.start();

        if (restart) {
            (void)runtime.restart();
        } else {
            runtime.stop();
            (void)runtime.start();
        }
        EXPECT_EQ(runtime.status(), kRunning);
        // A new portal listens on the same port by now, so the 401 is its own answer and not a
        // failed connection. The old session and the old link are refused with different codes.
        const testing::PortalAnswer old = testing::portalStatus(kPortal, session);
        EXPECT_EQ(old.status, 401);
        EXPECT_EQ(old.body, R"({"code":"authenticationRequired"})");
        const testing::PortalAnswer spent = testing::exchangeCapability(kPortal, capabilityOf(unused)).answer;
        EXPECT_EQ(spent.status, 401);
        EXPECT_EQ(spent.body, R"({"code":"invalidCapability"})");
        runtime.stop();
    }
}

TEST_F(MCPManagerRuntimeTest, StartStopAndStartFromThreeThreadsFinishInTheOrderTheyCame) {
    // "entered" tells the test that the first start has reached its access check, and "proceed"
    // lets that start go on.
    std::promise<void> entered;
    std::promise<void> proceed;
    std::shared_future<void> go = proceed.get_future().share();
    std::once_flag first;
    // Only the first access check waits. The second start passes straight through, since call_once
    // has already run its function by then.
    accessGate = [&] {
        std::call_once(first, [&] {
            entered.set_value();
            go.wait();
        });
    };
    MCPManagerRuntime runtime(dependencies());
    std::string firstLink;
    std::string lastLink;
    // Polls the runtime's own count of queued calls. A thread that has merely been created may not
    // have asked for its turn yet, so creation order alone would prove nothing.
    const auto waitForWaiters = [&](std::size_t count) {
        while (runtime.waitingForTurn() < count) {
            std::this_thread::sleep_for(1ms);
        }
    };

    std::thread starting([&] { firstLink = runtime.start(); });
    // Without this wait, the stop could take its turn before the first start.
    entered.get_future().wait();
    std::thread stopping([&] { runtime.stop(); });
    // The stop has to be in the queue before the next thread is created, or the second start could
    // get ahead of it.
    waitForWaiters(1);
    std::thread startingAgain([&] { lastLink = runtime.start(); });
    waitForWaiters(2);
    // Status never waits for the turn.
    EXPECT_EQ(runtime.status(), kStopped);
    proceed.set_value();
    starting.join();
    stopping.join();
    startingAgain.join();

    // The calls return on their own threads in any order; what they left
    // shows the order they ran in: the stop came between the starts (else
    // the second start would only have issued a link of the first, and the
    // stop would have left the manager stopped).
    EXPECT_EQ(runtime.waitingForTurn(), 0);
    EXPECT_EQ(runtime.status(), kRunning);
    // The first link was issued by a portal that the queued stop has since ended, so it is refused
    // although a manager is running.
    EXPECT_EQ(testing::exchangeCapability(kPortal, capabilityOf(firstLink)).answer.status, 401);
    EXPECT_EQ(testing::exchangeCapability(kPortal, capabilityOf(lastLink)).answer.status, 200);
    runtime.stop();
}

TEST_F(MCPManagerRuntimeTest, RevocationsReachTheAuthorityWhetherOrNotTheProxyRuns) {
    const platform::Uuid grant = platform::Uuid::random();
    MCPHTTPAssociationBinding binding;
    binding.serverID = "srv1";
    binding.identity = {"/work/app", "docs"};
    binding.client = MCPClientConfigSource::claude;
    MCPManagerRuntime runtime(dependencies());
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        if (running) {
            (void)runtime.start();
        }
        // The pass before also recorded its two failing calls, so the list is emptied to make the
        // count and the indexes below refer to this pass alone.
        commands.clear();
        // The first pass leaves the failure set, and the successful calls come first in each pass.
        authorityFailure.reset();
        runtime.revokeGrant(grant);
        runtime.revokeBinding(binding);
        ASSERT_EQ(commands.size(), 2u);
        // get_if returns null when the command holds another alternative, so the assertion has to
        // come before the pointer is used.
        const auto* revoke = std::get_if<MCPHTTPAuthorityCommand::Revoke>(&commands[0].value);
        ASSERT_NE(revoke, nullptr);
        EXPECT_EQ(revoke->grantID, grant);
        const auto* revokeBinding = std::get_if<MCPHTTPAuthorityCommand::RevokeBinding>(&commands[1].value);
        ASSERT_NE(revokeBinding, nullptr);
        EXPECT_EQ(revokeBinding->binding, binding);

        // From here on the authority refuses, and both revocations must pass its error on to the
        // caller with the case unchanged, whether or not the manager runs.
        authorityFailure = MCPManagementError::Case::unavailable;
        for (const auto& revocation : std::vector<std::function<void()>>{
                 [&] { runtime.revokeGrant(grant); }, [&] { runtime.revokeBinding(binding); }}) {
            try {
                revocation();
                ADD_FAILURE() << "the authority's failure went missing";
            } catch (const MCPManagementError& failure) {
                EXPECT_EQ(failure.kind(), MCPManagementError::Case::unavailable);
            }
        }
    }
    runtime.stop();
}

} // namespace
} // namespace quorvel
