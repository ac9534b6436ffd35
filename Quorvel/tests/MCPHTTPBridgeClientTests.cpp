#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"

#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::XPCConnection;

// A bridge that answers the proxy's activity records, counts the
// connections it was given and, when told, holds a record's reply.
class MCPHTTPBridgeClientConnections : public ::testing::Test {
protected:
    void SetUp() override { serve(); }

    void serve() {
        listener_ = std::make_unique<platform::XPCListener>(
            runtime_, std::string(bridgeServiceName),
            [this](const std::shared_ptr<XPCConnection>& connection) {
                connection->setExportedInterface(
                    BridgeXPCProtocol::interface(), [this](platform::XPCCall call, platform::XPCReply reply) {
                        const std::string text = call.data ? std::string(call.data->view()) : std::string();
                        if (call.method ==
                            BridgeXPCProtocol::describe(BridgeXPCMethod::mcpHTTPAuthority).selector) {
                            answerAuthority(text, std::move(reply));
                            return;
                        }
                        if (const auto pause = recordPause_.load(); pause > 0ms) {
                            // The bridge's own work on a record: its append and sync.
                            std::this_thread::sleep_for(pause);
                        }
                        std::unique_lock lock(mutex_);
                        stored_.push_back(text);
                        if (text == "hold") {
                            held_.push_back(std::move(reply));
                            changed_.notify_all();
                        } else if (text == "refuse") {
                            lock.unlock();
                            reply(std::nullopt, platform::XPCError{"app.quorvel.bridge", 6, {}});
                        } else {
                            lock.unlock();
                            reply(std::nullopt);
                        }
                    });
                const std::lock_guard lock(mutex_);
                accepted_.push_back(connection);
                return true;
            });
        ASSERT_FALSE(listener_->start());
    }

    // Holds the first `holdAuthority_` commands, then answers them last
    // first, each with a principal named by the token it was given.
    void answerAuthority(const std::string& text, platform::XPCReply reply) {
        const auto command = parseMCPHTTPAuthorityCommand(text);
        MCPHTTPAuthorityReply answer;
        if (const auto* authenticate =
                command ? std::get_if<MCPHTTPAuthorityCommand::Authenticate>(&command->value) : nullptr) {
            MCPHTTPPrincipal principal;
            principal.id = platform::Uuid::parse(authenticate->token).value_or(platform::Uuid());
            answer.principal = principal;
        }
        std::vector<std::pair<platform::XPCReply, std::string>> due;
        {
            const std::lock_guard lock(mutex_);
            heldAuthority_.emplace_back(std::move(reply), serializeMCPHTTPAuthorityReply(answer));
            if (heldAuthority_.size() < holdAuthority_) {
                return;
            }
            due.swap(heldAuthority_);
        }
        for (auto held = due.rbegin(); held != due.rend(); ++held) {
            held->first(platform::SecretBytes(held->second));
        }
    }

    std::size_t stored() {
        const std::lock_guard lock(mutex_);
        return stored_.size();
    }

    std::size_t accepted() {
        const std::lock_guard lock(mutex_);
        return accepted_.size();
    }

    void record(std::string_view text) { client_.recordActivity(platform::SecretBytes(text)); }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<XPCConnection>> accepted_;
    std::vector<platform::XPCReply> held_;
    std::vector<std::string> stored_;
    std::size_t holdAuthority_ = 1;
    std::vector<std::pair<platform::XPCReply, std::string>> heldAuthority_;
    std::atomic<std::chrono::milliseconds> recordPause_{0ms};
    std::unique_ptr<platform::XPCListener> listener_;
    platform::XPCRuntime runtime_{2};
    MCPHTTPBridgeClient client_;
};

TEST_F(MCPHTTPBridgeClientConnections, CallsShareOneKeptConnectionAndACallInFlightHoldsUpNoOther) {
    record("one");
    record("two");
    // A refusal is the bridge's answer, not a broken connection.
    EXPECT_THROW(record("refuse"), MCPManagementError);
    record("three");
    EXPECT_EQ(accepted(), 1u);

    // While one call waits for its reply (as one waits for an approval),
    // another goes out over the same connection and is answered at once.
    auto waiting = std::async(std::launch::async, [this] { record("hold"); });
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return !held_.empty(); }));
    }
    record("meanwhile");
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    {
        const std::lock_guard lock(mutex_);
        held_.front()(std::nullopt);
    }
    waiting.get();
    record("four");
    EXPECT_EQ(accepted(), 1u);
}

// Many callers at once, more than the kept connections, the bridge
// answering them in the reverse of the order they came in: each caller
// gets the answer to its own command, and the connections stay kept.
TEST_F(MCPHTTPBridgeClientConnections, ConcurrentRequestsEachGetTheirOwnReply) {
    constexpr std::size_t callers = 16;
    holdAuthority_ = callers;
    std::vector<std::future<bool>> answers;
    for (std::size_t index = 0; index < callers; ++index) {
        answers.push_back(std::async(std::launch::async, [this] {
            const platform::Uuid asked = platform::Uuid::random();
            const auto reply =
                client_.request({MCPHTTPAuthorityCommand::Authenticate{"server", asked.uppercaseString()}});
            return reply.principal && reply.principal->id == asked;
        }));
    }
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(answer.get());
    }
    const std::size_t kept = accepted();
    EXPECT_LE(kept, MCPHTTPBridgeClient::authorityConnections);
    {
        const std::lock_guard lock(mutex_);
        holdAuthority_ = 1;
    }
    EXPECT_TRUE(client_.request({MCPHTTPAuthorityCommand::Authenticate{"server", "again"}}).principal);
    EXPECT_EQ(accepted(), kept);
}

TEST_F(MCPHTTPBridgeClientConnections, AConnectionTheBridgeEndedIsReplacedWithoutFailingTheCall) {
    record("one");
    ASSERT_EQ(accepted(), 1u);
    {
        const std::lock_guard lock(mutex_);
        accepted_.front()->invalidate();
    }
    record("after the bridge closed it");
    EXPECT_EQ(accepted(), 2u);

    // A bridge that went away and came back.
    listener_.reset();
    {
        const std::lock_guard lock(mutex_);
        for (const auto& connection : accepted_) {
            connection->invalidate();
        }
    }
    serve();
    record("after a restart");
    EXPECT_EQ(accepted(), 3u);
}

// Records leave the caller's path: queued, they are all stored by the time
// a flush returns, and by the time the client is gone.
TEST_F(MCPHTTPBridgeClientConnections, QueuedRecordsAreAllStoredByAFlushAndByTheClientsEnd) {
    recordPause_ = 1ms;
    std::atomic<std::size_t> confirmed{0};
    const auto queue = [&](MCPHTTPBridgeClient& client, std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
            client.queueActivity(platform::SecretBytes("record " + std::to_string(index)),
                                 [&](bool stored) { confirmed += stored ? 1 : 0; });
        }
    };
    queue(client_, 200);
    client_.flushActivity();
    EXPECT_EQ(stored(), 200u);
    EXPECT_EQ(confirmed.load(), 200u);
    {
        MCPHTTPBridgeClient ending;
        queue(ending, 100);
    }
    EXPECT_EQ(stored(), 300u);
    EXPECT_EQ(confirmed.load(), 300u);
    EXPECT_FALSE(client_.activityRefused());
}

// A refused record is answered as such and marks the records refused until
// one written through is stored again.
TEST_F(MCPHTTPBridgeClientConnections, ARefusedQueuedRecordIsReportedUntilOneIsStoredAgain) {
    std::promise<bool> answered;
    client_.queueActivity(platform::SecretBytes("refuse"), [&](bool stored) { answered.set_value(stored); });
    auto refused = answered.get_future();
    ASSERT_EQ(refused.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(refused.get());
    EXPECT_TRUE(client_.activityRefused());
    EXPECT_THROW(record("refuse"), MCPManagementError);
    EXPECT_TRUE(client_.activityRefused());
    record("stored again");
    EXPECT_FALSE(client_.activityRefused());
}

// The count of records the child below has queued, in a file both
// processes map.
std::atomic<std::uint64_t>* mapCounter(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    void* mapped =
        ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(mapped);
}

// Runs in a child process the test below starts afresh (a child only
// forked from the test's threads may find the allocator's lock held for
// good): records as fast as the queue takes them, until killed. Disabled
// so that only that test runs it.
TEST(MCPHTTPBridgeClientChild, DISABLED_QueuesRecordsUntilKilled) {
    const char* path = std::getenv("QUORVEL_RECORDS_COUNTER");
    if (path == nullptr) {
        GTEST_SKIP() << "runs only as the child of AKilledProcessLosesAtMostTheQueuesBudgetOfRecords";
    }
    auto* queued = mapCounter(path);
    ASSERT_NE(queued, nullptr);
    MCPHTTPBridgeClient client;
    for (std::uint64_t index = 0;; ++index) {
        client.queueActivity(platform::SecretBytes("record " + std::to_string(index)), {});
        queued->store(index + 1);
    }
}

// A proxy killed outright loses what its queue held: no more than the
// bridge takes in the queue's budget at the pace it was answering, and
// the batch it was sending.
TEST_F(MCPHTTPBridgeClientConnections, AKilledProcessLosesAtMostTheQueuesBudgetOfRecords) {
    recordPause_ = 2ms;
    const auto counter = std::filesystem::temp_directory_path() / ("records-" + std::to_string(::getpid()));
    {
        const int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, sizeof(std::atomic<std::uint64_t>)), 0);
        ::close(fd);
    }
    auto* queued = mapCounter(counter.c_str());
    ASSERT_NE(queued, nullptr);
    std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    environment.push_back("QUORVEL_RECORDS_COUNTER=" + counter.string());
    std::vector<char*> envp;
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=MCPHTTPBridgeClientChild.DISABLED_QueuesRecordsUntilKilled";
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv = {executable.data(), filter.data(), alsoDisabled.data(), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The pace is taken over the second half of the run: the queue's room
    // follows the pace of its latest batches, and the program's start is
    // slower than its run on a loaded machine.
    while (stored() < 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const std::size_t storedAtHalf = stored();
    const auto half = std::chrono::steady_clock::now();
    while (stored() < 400 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const std::size_t storedAtKill = stored();
    const std::uint64_t queuedAtKill = queued->load();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - half;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::munmap(queued, sizeof(std::atomic<std::uint64_t>));
    std::filesystem::remove(counter);
    ASSERT_GE(storedAtKill, 400u);
    const double perSecond = static_cast<double>(storedAtKill - storedAtHalf) / took.count();
    const double budget =
        perSecond * std::chrono::duration<double>(BridgeReportQueue<int>::kTailBudget).count();
    const double lost = static_cast<double>(queuedAtKill) - static_cast<double>(storedAtKill);
    // The queue's room follows the pace of its last batch, which differs a
    // little from the pace over the whole run.
    EXPECT_LE(lost, 1.5 * budget + static_cast<double>(BridgeReportQueue<int>::kQueueFloor))
        << "queued " << queuedAtKill << ", stored " << storedAtKill << ", " << perSecond << " a second";
}

} // namespace
} // namespace quorvel
