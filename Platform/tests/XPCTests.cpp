/*
 * Exercises a request and reply layer over Unix sockets, with service and clients mostly in one
 * process. The fixture starts a listener whose handlers answer by method name, or park the reply
 * so that a test chooses when it is given; clients connect through the same socket path. Where the
 * bytes themselves matter, raw sockets stand in for one end and frames are encoded and decoded by
 * hand. Handlers run on runtime threads, so the fixture's lists are shared under one mutex and
 * waited for through one condition variable. Settings for the service are made before serve, and
 * those for a client before resume.
 */
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCListener.hpp"
#include "Platform/XPC/XPCRuntime.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"
#include "Platform/XPC/XPCWire.hpp"
#include "Platform/XPC/detail/XPCRuntimeCore.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: a loaded two-core machine under the sanitizers can take seconds to
// move and wipe a frame near the cap.
constexpr auto patience = 60s;

// The flag says whether a method takes an argument: "ping" with data and "echo" without it both
// fail as invalid calls. A third value, used by a later test, limits the argument's size in bytes.
const XPCInterface serviceInterface("Test.Service.Protocol", {
                                                                 {"echo", true},
                                                                 {"ping", false},
                                                                 {"nothing", false},
                                                                 {"fail", false},
                                                                 {"hold", true},
                                                                 {"whoami", false},
                                                                 {"quit", false},
                                                             });
const XPCInterface callbackInterface("Test.Callback.Protocol", {{"ask", true}});

SecretBytes text(std::string_view value) {
    return SecretBytes(value);
}

// The marker keeps absent data apart from empty data when results are compared as strings.
std::string textOf(const std::optional<SecretBytes>& data) {
    return data ? std::string(data->view()) : "<absent>";
}

XPCError bridgeError() {
    return XPCError{"com.quorvel.bridge.xpc",
                    -1,
                    {{std::string(XPCError::localizedDescriptionKey), "SSH access not allowed"},
                     {"BridgeErrorCode", "policyDenied"}}};
}

// Calls and waits for the one reply; a second reply would throw inside the
// layer's catch-all and show up as a missing or wrong count elsewhere.
std::future<XPCResult> callAsync(XPCConnection& connection, std::string method,
                                 std::optional<SecretBytes> data = std::nullopt) {
    // The callback shares ownership of the promise, so a reply that comes after the test stopped
    // waiting still has a promise to fill.
    auto promise = std::make_shared<std::promise<XPCResult>>();
    auto future = promise->get_future();
    connection.call(std::move(method), std::move(data),
                    [promise](XPCResult result) { promise->set_value(std::move(result)); });
    return future;
}

// On a timeout the test is marked failed and gets an error in the domain "test", so it goes on to
// its own checks instead of hanging. The future is consumed by get, so it can be awaited once.
XPCResult await(std::future<XPCResult>& future) {
    if (future.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "no reply";
        return XPCResult{std::nullopt, XPCError{"test", -1, {}}};
    }
    return future.get();
}

// This blocks without driving the runtime, so it suits runtimes that have threads of their own.
// The caller-driven runtimes below are waited on through their own wait.
XPCResult callAndWait(XPCConnection& connection, std::string method,
                      std::optional<SecretBytes> data = std::nullopt) {
    auto future = callAsync(connection, std::move(method), std::move(data));
    return await(future);
}

bool isError(const XPCResult& result, XPCErrorCode code) {
    return result.error && isXPCError(*result.error, code);
}

// Waits until `predicate` holds, checking now and then.
template <class Predicate>
bool eventually(Predicate predicate) {
    // The steady clock keeps a change of the system time from cutting the wait short or stretching
    // it.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The start time of a process as /proc shows it, read independently of the
// layer.
std::uint64_t startTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the cut is made at the last one. Skipping it and the space makes field 3 the first token
    // read, and the loop stops with field 22, the start time in clock ticks since boot.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        fields >> field;
    }
    return std::stoull(field);
}

// Raw socket helpers for peers that do not use the layer.
int rawConnect(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array into a zeroed address leaves the path
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Binds without listening. Closing the descriptor leaves the socket file behind, which is how a
// test below makes a stale one. The caller owns the descriptor.
int rawBind(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

void writeBytes(int fd, std::span<const std::uint8_t> bytes) {
    // One send has to take the whole span, which holds for the short frames written here.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a signal that would end the test
    // program.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything the other end sends until it closes the connection.
std::vector<std::uint8_t> readUntilClosed(int fd) {
    std::vector<std::uint8_t> received;
    // The ten seconds limit one recv that gets no byte. End of stream, an error and this timeout
    // leave the loop alike, with what had arrived until then.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::uint8_t buffer[4096];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            return received;
        }
        received.insert(received.end(), buffer, buffer + got);
    }
}

// Decoding stops at the first thing that is not a complete frame, and the remaining bytes are
// dropped without a word. Callers therefore check the number of messages.
std::vector<XPCWire::Message> framesIn(std::vector<std::uint8_t> bytes) {
    std::vector<XPCWire::Message> messages;
    std::span<const std::uint8_t> rest(bytes);
    while (true) {
        auto decoded = XPCWire::decodeFrame(rest);
        if (decoded.status != XPCWire::FrameDecoding::Status::complete) {
            return messages;
        }
        messages.push_back(std::move(*decoded.message));
        rest = rest.subspan(decoded.consumed);
    }
}

// A test fills in custom_, exported_, limits_ or refusal_ as needed, then calls serve and connect.
// The mutex guards accepted_ and held_, which handlers on runtime threads append to while the
// test's thread waits on changed_.
class XPCTests : public ::testing::Test {
protected:
    // The handler of every accepted connection; tests replace parts of it.
    void handle(XPCCall call, XPCReply reply) {
        // A method without a branch, such as "quit", lets go of its reply unanswered, which the
        // caller sees as an invalid reply.
        if (call.method == "echo") {
            reply(std::move(call.data));
        } else if (call.method == "ping") {
            reply(text("pong"));
        } else if (call.method == "nothing") {
            reply(std::nullopt);
        } else if (call.method == "fail") {
            // Data and error travel together in one reply, so that a test can see that neither
            // replaces the other.
            reply(text("partial"), bridgeError());
        } else if (call.method == "whoami") {
            reply(text(std::to_string(::getpid())));
        } else if (call.method == "hold") {
            const std::lock_guard lock(mutex_);
            // Keeping the reply object keeps the call open. A test answers it later, from a thread
            // of its choosing.
            held_.emplace_back(std::move(call.data), std::move(reply));
            changed_.notify_all();
        }
    }

    // Starts the service. The callback runs once for a new connection and decides by its result
    // whether to keep it; configure can add settings before the connection is handed to the test.
    void serve(std::function<void(XPCConnection&)> configure = {}) {
        listener_ =
            std::make_unique<XPCListener>(runtime_, service_, [this, configure](const auto& connection) {
                // A refusing service gives its reason first and then returns false, so such a
                // connection does not reach accepted_.
                if (refusal_) {
                    connection->refuse(*refusal_);
                    return false;
                }
                connection->setExportedInterface(exported_, [this](XPCCall call, XPCReply reply) {
                    // custom_ is looked at when a call arrives and replaces the whole table of
                    // methods, not single entries.
                    if (custom_) {
                        custom_(std::move(call), std::move(reply));
                    } else {
                        handle(std::move(call), std::move(reply));
                    }
                });
                connection->setInvalidationHandler([this] { ++serverInvalidations_; });
                if (configure) {
                    configure(*connection);
                }
                const std::lock_guard lock(mutex_);
                // Appended after the handlers are set and configure has run, so a test that gets
                // the connection from acceptedConnection finds it fully set up.
                accepted_.push_back(connection);
                changed_.notify_all();
                return true;
            });
        // The limits are given before start, so they hold from the first connection.
        if (limits_) {
            listener_->setConnectionLimits(*limits_);
        }
        ASSERT_FALSE(listener_->start());
        ASSERT_EQ(listener_->state(), XPCListenerState::listening);
    }

    // The interface and the handlers are set before resume, because setting an interface
    // afterwards throws. The function returns without waiting for the socket: calls can be made at
    // once, and a service that is not there shows up in their results.
    std::shared_ptr<XPCConnection> connect(std::function<void(XPCConnection&)> configure = {}) {
        auto connection = XPCConnection::toService(runtime_, service_);
        connection->setRemoteInterface(serviceInterface);
        if (configure) {
            configure(*connection);
        }
        connection->resume();
        return connection;
    }

    // The index counts connections in the order they were accepted. A test that relies on an index
    // makes a call on one client before it connects the next, since otherwise two clients could be
    // accepted in either order.
    std::shared_ptr<XPCConnection> acceptedConnection(std::size_t index) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, patience, [&] { return accepted_.size() > index; })) {
            ADD_FAILURE() << "connection " << index << " never accepted";
            return nullptr;
        }
        return accepted_[index];
    }

    // Returns the number held even after a timeout, so the caller's comparison fails with the real
    // count. Replies left over from earlier count too, and tests that repeat a round empty held_
    // in between.
    std::size_t waitForHeld(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, patience, [&] { return held_.size() >= count; });
        return held_.size();
    }

    fs::path socketPath() {
        std::error_code error;
        auto path = XPCServiceSocket::path(service_, error);
        EXPECT_FALSE(error);
        return path.value_or(fs::path());
    }

    std::string service_ = "Test.Service";
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<XPCConnection>> accepted_;
    // An argument and the reply that answers it, in order of arrival. Dropping an entry unanswered
    // fails its call.
    std::vector<std::pair<std::optional<SecretBytes>, XPCReply>> held_;
    XPCCallHandler custom_;
    XPCInterface exported_ = serviceInterface;
    std::optional<XPCConnectionLimits> limits_;
    std::optional<XPCError> refusal_;
    std::atomic<int> serverInvalidations_ = 0;
    // Declared before the runtime, so it is destroyed after it.
    std::unique_ptr<XPCListener> listener_;
    // Last, so it goes first and its handlers still find the members above.
    XPCRuntime runtime_;
};

TEST_F(XPCTests, RoundTripsDataAndTellsAbsentDataFromEmpty) {
    serve();
    auto client = connect();
    // The 256 byte values include zero, so a layer that treated data as a terminated string would
    // cut it short.
    std::string binary;
    for (int i = 0; i < 256; ++i) {
        binary.push_back(static_cast<char>(i));
    }
    const struct {
        std::string method;
        std::optional<std::string> argument;
        std::optional<std::string> expected;
    } cases[] = {
        {"echo", "hello", "hello"},
        {"echo", "", ""},
        {"echo", binary, binary},
        {"ping", std::nullopt, "pong"},
        {"nothing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result =
            callAndWait(*client, c.method, c.argument ? std::optional(text(*c.argument)) : std::nullopt);
        EXPECT_FALSE(result.error) << c.method;
        // An ASSERT, because the next check reads through both optionals and needs them to agree
        // first.
        ASSERT_EQ(result.data.has_value(), c.expected.has_value()) << c.method;
        if (c.expected) {
            // The rows for an empty "echo" and for "nothing" differ in has_value alone: the first
            // comes back as present data of length zero.
            EXPECT_EQ(result.data->view(), *c.expected) << c.method;
        }
    }
}

TEST_F(XPCTests, ErrorsArriveWithDomainCodeAndUserInfo) {
    serve();
    auto client = connect();
    const auto result = callAndWait(*client, "fail");
    ASSERT_TRUE(result.error);
    // Comparing the whole error covers the domain, the negative code and both user info entries at
    // once.
    EXPECT_EQ(*result.error, bridgeError());
    EXPECT_EQ(result.error->localizedDescription(), "SSH access not allowed");
    EXPECT_EQ(textOf(result.data), "partial");
}

TEST_F(XPCTests, ManyOutstandingCallsGetTheirOwnRepliesInAnyOrder) {
    serve();
    auto client = connect();
    constexpr int count = 200;
    std::vector<std::future<XPCResult>> futures;
    for (int i = 0; i < count; ++i) {
        futures.push_back(callAsync(*client, "hold", text(std::to_string(i))));
    }
    ASSERT_EQ(waitForHeld(count), static_cast<std::size_t>(count));
    {
        // Answered from another thread, last first.
        const std::lock_guard lock(mutex_);
        // The helper thread reads held_ without locking. This thread holds the mutex for it and
        // stays in join until it has finished; the 200 calls are already parked, so no handler
        // needs the mutex meanwhile.
        std::thread([&] {
            for (auto entry = held_.rbegin(); entry != held_.rend(); ++entry) {
                entry->second(text("reply to " + textOf(entry->first)));
            }
        }).join();
    }
    for (int i = 0; i < count; ++i) {
        // The futures are read in call order although the reply to call 199 was sent first, so a
        // match shows that replies are paired with calls by something other than arrival order.
        EXPECT_EQ(textOf(await(futures[static_cast<std::size_t>(i)]).data), "reply to " + std::to_string(i));
    }
}

// Larger than a Unix socket's buffer, so a reply written by the answering
// thread meets a full socket and the rest waits for the reader.
constexpr std::size_t largeReplySize = 512 * 1024;

// The first `count` replies a raw client gets, read only now that their
// writers have long met a full socket.
std::vector<XPCWire::Reply> repliesReadLate(int fd, std::size_t count) {
    std::vector<XPCWire::Reply> replies;
    std::vector<std::uint8_t> received;
    // Counts the decoded bytes from the start of received. The span is built anew for each frame
    // because appending can move the vector's storage.
    std::size_t taken = 0;
    timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (replies.size() < count) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            break;
        }
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
        while (true) {
            auto decoded = XPCWire::decodeFrame(std::span<const std::uint8_t>(received).subspan(taken));
            if (decoded.status != XPCWire::FrameDecoding::Status::complete) {
                // Running out of bytes in the middle of a frame is normal here. A status other
                // than incomplete means the stream is damaged, for instance by two replies written
                // into each other.
                EXPECT_EQ(decoded.status, XPCWire::FrameDecoding::Status::incomplete);
                break;
            }
            taken += decoded.consumed;
            // Other messages, such as the service's greeting, are passed over and do not count
            // towards the wanted number.
            if (auto* reply = std::get_if<XPCWire::Reply>(&*decoded.message)) {
                replies.push_back(std::move(*reply));
            }
        }
    }
    return replies;
}

// Fills a block with the low byte of value. Its callers use values from 1 to 16, so different
// messages get different content and a mixed one shows.
SecretBytes filled(std::size_t size, std::uint64_t value) {
    SecretBytes bytes(size);
    std::fill(bytes.data(), bytes.data() + size, static_cast<std::uint8_t>(value));
    return bytes;
}

TEST_F(XPCTests, RepliesThatMeetAFullSocketArriveWholeAndInOrder) {
    // Answered on the connection's executor as each call comes, and from
    // several threads at once: either way every reply arrives whole, and
    // those of one thread in the order it sent them.
    for (const bool fromOtherThreads : {false, true}) {
        custom_ = [&](XPCCall call, XPCReply reply) {
            if (!fromOtherThreads) {
                // The reply is filled with the call's single byte, which the test sets to the
                // call's id. A reply can then be checked against its own id, without a table.
                reply(filled(largeReplySize, call.data->data()[0]));
                return;
            }
            const std::lock_guard lock(mutex_);
            held_.emplace_back(std::move(call.data), std::move(reply));
            changed_.notify_all();
        };
        serve();
        const int fd = rawConnect(socketPath());
        ASSERT_GE(fd, 0);
        // The greeting has to come first on a raw connection; calls follow it without waiting for
        // the service's own greeting.
        writeBytes(fd, XPCWire::encodeFrame(XPCWire::Hello{}).span());
        constexpr std::uint64_t count = 8;
        for (std::uint64_t id = 1; id <= count; ++id) {
            writeBytes(fd, XPCWire::encodeFrame(XPCWire::Call{id, "echo", filled(1, id)}).span());
        }
        if (fromOtherThreads) {
            ASSERT_EQ(waitForHeld(count), count);
            std::vector<std::thread> answering;
            // Four threads answer two calls each: 0 and 1, 2 and 3, and so on. They read held_
            // without the mutex, since the eight calls have arrived and nothing appends to it any
            // more.
            for (std::size_t first = 0; first < count; first += 2) {
                answering.emplace_back([this, first] {
                    for (std::size_t index = first; index < first + 2; ++index) {
                        held_[index].second(filled(largeReplySize, held_[index].first->data()[0]));
                    }
                });
            }
            for (auto& thread : answering) {
                thread.join();
            }
        } else {
            // Gives the handler time to fill the socket before the first read. Eight replies of
            // 512 KiB are 4 MiB, far more than it takes at once.
            std::this_thread::sleep_for(100ms);
        }
        const auto received = repliesReadLate(fd, count);
        ::close(fd);
        ASSERT_EQ(received.size(), count) << fromOtherThreads;
        std::set<std::uint64_t> ids;
        for (std::size_t index = 0; index < received.size(); ++index) {
            const auto& reply = received[index];
            ids.insert(reply.id);
            if (!fromOtherThreads) {
                // Calls answered as they come are answered on one executor, so ids run from 1 to 8
                // in order. Between several threads no order is given, and there the set of ids
                // and the content are checked.
                EXPECT_EQ(reply.id, index + 1);
            }
            ASSERT_TRUE(reply.data) << reply.id;
            EXPECT_EQ(*reply.data, filled(largeReplySize, reply.id)) << reply.id;
        }
        EXPECT_EQ(ids.size(), count);
        const std::lock_guard lock(mutex_);
        held_.clear();
        // The old listener goes before the next round, which serves again at the same path.
        listener_.reset();
    }
}

TEST_F(XPCTests, CallsArriveInTheOrderTheyWereMadeAlsoWhileConnecting) {
    std::mutex orderMutex;
    std::vector<std::string> order;
    custom_ = [&](XPCCall call, XPCReply reply) {
        {
            const std::lock_guard lock(orderMutex);
            // The argument is recorded before the reply is given, so once the 100 replies are in,
            // order is complete.
            order.emplace_back(call.data->view());
        }
        reply(std::nullopt);
    };
    serve();
    // The first calls go out before the connection is made, later ones
    // while the first are still queued or once it is up.
    auto client = connect();
    constexpr int count = 100;
    std::vector<std::future<XPCResult>> futures;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        expected.push_back(std::to_string(i));
        futures.push_back(callAsync(*client, "echo", text(expected.back())));
    }
    for (auto& future : futures) {
        EXPECT_FALSE(await(future).error);
    }
    // The handler wrote the list on a runtime thread, so the test takes the same mutex to read it.
    const std::lock_guard lock(orderMutex);
    EXPECT_EQ(order, expected);
}

TEST_F(XPCTests, LargeCallsFromManyThreadsArriveWhole) {
    serve();
    auto client = connect();
    std::vector<std::thread> callers;
    std::atomic<int> intact = 0;
    constexpr int threads = 4;
    constexpr int callsEach = 4;
    for (int thread = 0; thread < threads; ++thread) {
        callers.emplace_back([&, thread] {
            std::vector<std::future<XPCResult>> futures;
            for (int call = 0; call < callsEach; ++call) {
                // The value is different for each message: thread 2 with call 3 sends 2 * 4 + 3 +
                // 1, which is 12. Writes from two threads mixed within one frame would break the
                // comparison.
                futures.push_back(
                    callAsync(*client, "echo", filled(largeReplySize, thread * callsEach + call + 1)));
            }
            for (int call = 0; call < callsEach; ++call) {
                const auto result = await(futures[static_cast<std::size_t>(call)]);
                // The comparison runs on the calling threads, so it adds to an atomic counter and
                // the test's thread checks the sum after joining.
                if (result.data && *result.data == filled(largeReplySize, thread * callsEach + call + 1)) {
                    ++intact;
                }
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(intact, threads * callsEach);
}

TEST_F(XPCTests, EachCallIsAnsweredExactlyOnce) {
    std::atomic<int> repliesGiven = 0;
    custom_ = [&](XPCCall call, XPCReply reply) {
        if (call.method == "echo") {
            // Answered twice: only the first counts.
            reply(text("first"));
            // The second answer has to vanish without an exception or a second message, and
            // hasReplied stays true.
            reply(text("second"));
            repliesGiven = reply.hasReplied() ? 1 : 0;
        } else if (call.method == "ping") {
            // A handler that throws leaves its call unanswered, and the caller is told so by
            // replyInvalid instead of waiting forever.
            throw std::runtime_error("the handler broke");
        }
        // "nothing" lets go of its reply without answering.
    };
    serve();
    auto client = connect();

    std::atomic<int> calls = 0;
    std::vector<std::string> outcomes;
    std::mutex outcomesMutex;
    for (const auto& [method, data] : {std::pair<std::string, std::optional<SecretBytes>>{"echo", text("x")},
                                       {"ping", std::nullopt},
                                       {"nothing", std::nullopt}}) {
        client->call(method, data, [&, method = method](XPCResult result) {
            ++calls;
            const std::lock_guard lock(outcomesMutex);
            outcomes.push_back(method + ":" + textOf(result.data) + ":" +
                               (isError(result, XPCErrorCode::replyInvalid) ? "replyInvalid" : "ok"));
        });
    }
    ASSERT_TRUE(eventually([&] { return calls == 3; }));
    // Any late duplicate would arrive after a round trip behind it.
    callAndWait(*client, "whoami");
    // This handler has no branch for "whoami", so that call ends in an invalid reply as well. Its
    // result is ignored, since the round trip is what matters.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(repliesGiven, 1);
    // Sorted because the test makes no claim about the order in which the three outcomes arrive.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"echo:first:ok", "nothing:<absent>:replyInvalid",
                                                  "ping:<absent>:replyInvalid"}));
}

TEST_F(XPCTests, TheServiceCallsTheInterfaceItsClientExports) {
    // While handling "echo", the service asks the caller back before it
    // answers, as the bridge asks the command-line tool for approval.
    custom_ = [](XPCCall call, XPCReply reply) {
        auto caller = XPCConnection::current();
        // The client's greeting names the interface it exports. A client that exports none takes
        // this branch, which the last check of the test reaches.
        if (caller->peerExportedInterface() != callbackInterface.name()) {
            reply(std::nullopt, XPCError{"test", 1, {}});
            return;
        }
        // The handler returns at once and the reply is given later, from the callback of "ask".
        // Handlers of one connection do not overlap, so waiting here for the answer would hold up
        // the connection that has to deliver it.
        caller->call("ask", std::move(call.data),
                     [reply](XPCResult answer) { reply(text("approved: " + textOf(answer.data))); });
    };
    // An accepted connection needs a remote interface before the service can call its client.
    serve([](XPCConnection& connection) { connection.setRemoteInterface(callbackInterface); });
    auto client = connect([](XPCConnection& connection) {
        connection.setExportedInterface(
            callbackInterface, [](XPCCall call, XPCReply reply) { reply(text(textOf(call.data) + "?")); });
    });

    // The text passes through both ends: "read the key" goes out as the question, comes back with
    // a question mark, and gets its prefix in the service.
    EXPECT_EQ(textOf(callAndWait(*client, "echo", text("read the key")).data), "approved: read the key?");
    auto server = acceptedConnection(0);
    // The service can also call outside a handler, directly on the accepted connection.
    EXPECT_EQ(textOf(callAndWait(*server, "ask", text("direct")).data), "direct?");
    EXPECT_EQ(client->peerExportedInterface(), serviceInterface.name());

    // A client that exports nothing is not asked.
    auto plain = connect();
    EXPECT_TRUE(callAndWait(*plain, "echo", text("x")).error);
}

TEST_F(XPCTests, AnInterruptedServiceFailsPendingCallsAndIsReachedAgain) {
    serve();
    // The client's teardown, after this body, tells its handlers too.
    const auto interruptions = std::make_shared<std::atomic<int>>(0);
    const auto invalidations = std::make_shared<std::atomic<int>>(0);
    auto client = connect([&](XPCConnection& connection) {
        connection.setInterruptionHandler([interruptions] { ++*interruptions; });
        connection.setInvalidationHandler([invalidations] { ++*invalidations; });
    });
    auto pending = callAsync(*client, "hold", text("a"));
    ASSERT_EQ(waitForHeld(1), 1U);

    // Ending the service's end of the connection is an interruption for the client and not its
    // end: the pending call fails, while the client object stays usable.
    acceptedConnection(0)->invalidate();
    const auto result = await(pending);
    EXPECT_TRUE(isError(result, XPCErrorCode::connectionInterrupted));
    EXPECT_TRUE(eventually([&] { return *interruptions == 1 && serverInvalidations_ == 1; }));

    // The held reply now has nowhere to go; the next call connects anew.
    {
        const std::lock_guard lock(mutex_);
        // Answering a call whose connection is gone must do nothing that disturbs the connection
        // made next.
        held_.front().second(text("too late"));
    }
    EXPECT_EQ(textOf(callAndWait(*client, "ping").data), "pong");
    // A second accepted connection shows that the "ping" travelled over a new socket.
    EXPECT_NE(acceptedConnection(1), nullptr);
    EXPECT_EQ(*invalidations, 0);
    EXPECT_FALSE(client->isInvalidated());
}

TEST_F(XPCTests, AnInvalidatedConnectionFailsPendingCallsOnBothSides) {
    serve([](XPCConnection& connection) { connection.setRemoteInterface(callbackInterface); });
    std::atomic<int> invalidations = 0;
    // The promise keeps the client's reply object, so the service's call stays open instead of
    // failing for want of a reply.
    std::promise<XPCReply> askedReply;
    auto client = connect([&](XPCConnection& connection) {
        connection.setInvalidationHandler([&] { ++invalidations; });
        // Never answers: the service's call is left waiting.
        connection.setExportedInterface(callbackInterface,
                                        [&](XPCCall, XPCReply reply) { askedReply.set_value(reply); });
    });
    auto clientPending = callAsync(*client, "hold", text("a"));
    ASSERT_EQ(waitForHeld(1), 1U);
    auto server = acceptedConnection(0);
    auto serverPending = callAsync(*server, "ask", text("approve?"));
    auto keptReply = askedReply.get_future();
    ASSERT_EQ(keptReply.wait_for(patience), std::future_status::ready);

    // Invalidating from the client's side is final for both ends, so both pending calls report
    // connectionInvalidated. When the service ends a connection, the client's call reports
    // connectionInterrupted instead.
    client->invalidate();
    EXPECT_TRUE(isError(await(clientPending), XPCErrorCode::connectionInvalidated));
    EXPECT_TRUE(isError(await(serverPending), XPCErrorCode::connectionInvalidated));
    EXPECT_TRUE(eventually([&] { return invalidations == 1 && serverInvalidations_ == 1; }));
    EXPECT_TRUE(client->isInvalidated());
    EXPECT_TRUE(server->isInvalidated());
    // A later call on the dead connection still gets a reply through its callback, with the error
    // in it.
    EXPECT_TRUE(isError(callAndWait(*client, "ping"), XPCErrorCode::connectionInvalidated));
    client->invalidate();
    // The second invalidate must not run the invalidation handler again.
    EXPECT_EQ(invalidations, 1);
}

// A service that ends a connection while a call's work still runs (the
// bridge stopping under a waiting approval) must not let that work's late
// answer out before the connection is torn down.
TEST_F(XPCTests, AReplyAfterTheServiceInvalidatedTheConnectionIsNotSent) {
    serve();
    // The order of teardown and late answer is a matter of timing, so the test repeats it. A round
    // has its own connection, at the index of that round.
    for (int round = 0; round < 20; ++round) {
        auto client = connect();
        auto pending = callAsync(*client, "hold", text("a"));
        ASSERT_EQ(waitForHeld(1), 1U);
        auto server = acceptedConnection(static_cast<std::size_t>(round));
        std::optional<XPCReply> reply;
        {
            const std::lock_guard lock(mutex_);
            // The reply is moved out and the list emptied, so the next round's wait for one held
            // call does not count this one.
            reply.emplace(std::move(held_.back().second));
            held_.clear();
        }
        server->invalidate();
        (*reply)(text("late"));
        const auto result = await(pending);
        // An error alone is not enough: "late" must not have slipped through as data either.
        EXPECT_FALSE(result.data) << "round " << round;
        EXPECT_TRUE(result.error) << "round " << round;
    }
}

TEST_F(XPCTests, AServiceNobodyServesInvalidatesTheConnection) {
    std::atomic<int> invalidations = 0;
    auto client = connect(
        [&](XPCConnection& connection) { connection.setInvalidationHandler([&] { ++invalidations; }); });
    EXPECT_TRUE(isError(callAndWait(*client, "ping"), XPCErrorCode::connectionInvalidated));
    // Checked without waiting, so the invalidation handler has to have run by the time the failed
    // call's result is handed over.
    EXPECT_EQ(invalidations, 1);
}

TEST_F(XPCTests, CallsOutsideTheRemoteInterfaceAreNotSent) {
    serve();
    auto client = connect();
    auto unresumed = XPCConnection::toService(runtime_, service_);
    unresumed->setRemoteInterface(serviceInterface);
    // A connection that was not resumed rejects calls at once rather than queueing them.
    EXPECT_TRUE(isError(callAndWait(*unresumed, "ping"), XPCErrorCode::invalidCall));
    for (const auto& [method, data] :
         {std::pair<std::string, std::optional<SecretBytes>>{"missing", std::nullopt},
          {"ping", text("unexpected")},
          {"echo", std::nullopt}}) {
        // The client checks name and argument against its own table. An unknown method, unexpected
        // data and missing data fail there, and the connection goes on, as the "ping" below shows.
        EXPECT_TRUE(isError(callAndWait(*client, method, data), XPCErrorCode::invalidCall)) << method;
    }
    EXPECT_EQ(textOf(callAndWait(*client, "ping").data), "pong");
    EXPECT_EQ(serverInvalidations_, 0);
    // After resume the interface is fixed.
    EXPECT_THROW(client->setRemoteInterface(callbackInterface), std::logic_error);
}

TEST_F(XPCTests, AnUnknownMethodOrWronglyTypedArgumentInvalidatesTheConnection) {
    serve();
    // The client believes in a different table than the service exports.
    const XPCInterface mistaken("Test.Service.Protocol",
                                {{"missing", false}, {"ping", true}, {"echo", false}});
    int index = 0;
    for (const auto& [method, data] :
         {std::pair<std::string, std::optional<SecretBytes>>{"missing", std::nullopt},
          {"ping", text("unexpected")},
          {"echo", std::nullopt}}) {
        auto client = XPCConnection::toService(runtime_, service_);
        client->setRemoteInterface(mistaken);
        client->resume();
        const auto result = callAndWait(*client, method, data);
        // The service ended the connection, so the client is interrupted and not invalidated.
        EXPECT_TRUE(isError(result, XPCErrorCode::connectionInterrupted)) << method;
        // The clients come one after the other and the index moves on by one, which pairs each
        // with its own accepted connection.
        auto server = acceptedConnection(static_cast<std::size_t>(index++));
        EXPECT_TRUE(eventually([&] { return server->isInvalidated(); })) << method;
        client->invalidate();
    }
    EXPECT_TRUE(eventually([&] { return serverInvalidations_ == 3; }));
}

TEST_F(XPCTests, AFrameOverTheCapIsAnsweredWithAnErrorAndEndsTheConnection) {
    serve();
    // The first value is one byte past the cap, the second the largest a 32-bit length can hold.
    // The service must refuse both before it sets memory aside for the body.
    for (const std::uint32_t announced :
         {static_cast<std::uint32_t>(XPCWire::maximumFrameSize + 1), std::uint32_t{0xffffffff}}) {
        const int fd = rawConnect(socketPath());
        ASSERT_GE(fd, 0);
        writeBytes(fd, XPCWire::encodeFrame(XPCWire::Hello{}).span());
        // The header of a call with id 7, and only the start of its body.
        const std::vector<std::uint8_t> start = {static_cast<std::uint8_t>(announced >> 24),
                                                 static_cast<std::uint8_t>(announced >> 16),
                                                 static_cast<std::uint8_t>(announced >> 8),
                                                 static_cast<std::uint8_t>(announced),
                                                 2,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 0,
                                                 7,
                                                 4,
                                                 'e',
                                                 'c',
                                                 'h',
                                                 'o',
                                                 1};
        // The announced body does not follow. The answer therefore has to come from these few
        // bytes, and waiting for the rest would run into the timeout.
        writeBytes(fd, start);
        const auto messages = framesIn(readUntilClosed(fd));
        ::close(fd);
        // The service's own greeting and one reply, after which it closes the connection. The
        // reply carries id 7, so a client can tell which call was too large.
        ASSERT_EQ(messages.size(), 2U) << announced;
        EXPECT_TRUE(std::holds_alternative<XPCWire::Hello>(messages[0]));
        const auto& reply = std::get<XPCWire::Reply>(messages[1]);
        EXPECT_EQ(reply.id, 7U);
        ASSERT_TRUE(reply.error);
        EXPECT_TRUE(isXPCError(*reply.error, XPCErrorCode::messageTooLarge));
    }
    EXPECT_TRUE(eventually([&] { return serverInvalidations_ == 2; }));
}

TEST_F(XPCTests, AFrameLargerThanAnyCallOfTheInterfaceIsRefusedAtItsHeader) {
    // The third value limits the argument of "echo" to 1000 bytes, and the service derives from
    // its table how large a frame can be at all.
    exported_ = XPCInterface("Test.Small.Protocol", {{"echo", true, 1000}, {"ping", false}});
    serve();
    // The largest call the interface takes goes through.
    auto client = connect([](XPCConnection& connection) {
        connection.setRemoteInterface(XPCInterface("Test.Small.Protocol", {{"echo", true, 1000}}));
    });
    // Exactly at the limit: 1000 bytes pass, and the check below fails with 1001.
    EXPECT_EQ(callAndWait(*client, "echo", SecretBytes(1000)).data, SecretBytes(1000));
    // A larger one is not even sent.
    EXPECT_TRUE(isError(callAndWait(*client, "echo", SecretBytes(1001)), XPCErrorCode::messageTooLarge));
    EXPECT_FALSE(client->isInvalidated());

    // One byte more is answered from the header and the call's id alone.
    const int fd = rawConnect(socketPath());
    ASSERT_GE(fd, 0);
    writeBytes(fd, XPCWire::encodeFrame(XPCWire::Hello{}).span());
    auto frame = XPCWire::encodeFrame(XPCWire::Call{9, "echo", SecretBytes(1001)});
    // Only the header and the fixed start of the call are sent, which is enough to read the length
    // and the id 9.
    writeBytes(fd, frame.span().first(XPCWire::frameHeaderSize + XPCWire::callPrefixSize));
    const auto messages = framesIn(readUntilClosed(fd));
    ::close(fd);
    ASSERT_EQ(messages.size(), 2U);
    const auto& reply = std::get<XPCWire::Reply>(messages[1]);
    EXPECT_EQ(reply.id, 9U);
    ASSERT_TRUE(reply.error);
    EXPECT_TRUE(isXPCError(*reply.error, XPCErrorCode::messageTooLarge));

    // A first message larger than any greeting is not waited for at all.
    const int greeter = rawConnect(socketPath());
    ASSERT_GE(greeter, 0);
    // The four length bytes, high byte first, announce 1024 bytes. The service still sends its own
    // greeting, then closes without a reply, since there is no call to answer.
    writeBytes(greeter, std::vector<std::uint8_t>{0, 0, 4, 0});
    const auto greeting = framesIn(readUntilClosed(greeter));
    ::close(greeter);
    ASSERT_EQ(greeting.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<XPCWire::Hello>(greeting[0]));
}

TEST_F(XPCTests, LargeFramesWaitForTheirShareOfTheBudgetAndAllArrive) {
    // Room for one of these frames at a time.
    runtime_.setFrameBudget(1024 * 1024);
    serve();
    // A frame carries 700 KiB and the budget is 1024 KiB. One fits and two would need 1400, so the
    // others have to wait until memory is given back.
    const auto frame = [](int index) {
        return SecretBytes(std::vector<std::uint8_t>(700 * 1024, static_cast<std::uint8_t>(index)));
    };
    std::vector<std::shared_ptr<XPCConnection>> clients;
    std::vector<std::future<XPCResult>> replies;
    for (int index = 0; index < 4; ++index) {
        clients.push_back(connect());
        replies.push_back(callAsync(*clients.back(), "echo", frame(index)));
    }
    // A small call on a fresh connection is answered although the large ones compete for the
    // budget.
    EXPECT_EQ(textOf(callAndWait(*connect(), "ping").data), "pong");
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(await(replies[index]).data, frame(index)) << index;
    }
}

TEST_F(XPCTests, APeerThatDoesNotFinishItsGreetingIsClosedAtTheLimit) {
    // The other limits keep their defaults, so the close can be laid to the greeting.
    limits_ = XPCConnectionLimits{.greeting = 300ms};
    serve();
    const auto hello = XPCWire::encodeFrame(XPCWire::Hello{});
    // The peer stops at three points: before any byte, after the header, and one byte short of a
    // full greeting. Having sent something does not extend the limit.
    for (const std::size_t sent : {std::size_t{0}, XPCWire::frameHeaderSize, hello.size() - 1}) {
        const int fd = rawConnect(socketPath());
        ASSERT_GE(fd, 0);
        const auto start = std::chrono::steady_clock::now();
        if (sent > 0) {
            writeBytes(fd, hello.span().first(sent));
        }
        const auto messages = framesIn(readUntilClosed(fd));
        const auto waited = std::chrono::steady_clock::now() - start;
        ::close(fd);
        // The one message is the service's greeting, which it sends without waiting for the
        // peer's.
        EXPECT_EQ(messages.size(), 1U) << sent;
        // The clock starts after the connection is made, so the lower bound stays somewhat under
        // 300 ms. The upper one lies below the reader's ten-second timeout, so a service that does
        // not close fails here.
        EXPECT_GE(waited, 250ms) << sent;
        EXPECT_LT(waited, 5s) << sent;
    }
}

TEST_F(XPCTests, IdleAndStalledPeersAreClosedButOnesAwaitingAReplyAreNot) {
    // The two limits cover different peers: one with nothing going on, and one that stopped in the
    // middle of a frame.
    limits_ = XPCConnectionLimits{.stall = 300ms, .idle = 300ms};
    serve();
    auto idle = connect();
    EXPECT_EQ(textOf(callAndWait(*idle, "ping").data), "pong");
    // This is connection 1, and idle is connection 0, since its call finished before. Its held
    // call keeps it from counting as idle.
    auto waiting = connect();
    auto held = callAsync(*waiting, "hold", text("approved"));
    ASSERT_EQ(waitForHeld(1), 1U);
    const int stalled = rawConnect(socketPath());
    ASSERT_GE(stalled, 0);
    writeBytes(stalled, XPCWire::encodeFrame(XPCWire::Hello{}).span());
    // Ten bytes of the call leave the service waiting for the rest of a frame that does not come.
    writeBytes(stalled, XPCWire::encodeFrame(XPCWire::Call{1, "echo", text("half")}).span().first(10));

    EXPECT_TRUE(eventually([&] { return acceptedConnection(0)->isInvalidated(); }));
    EXPECT_EQ(framesIn(readUntilClosed(stalled)).size(), 1U);
    ::close(stalled);
    // Twice the idle limit, so the waiting connection would be gone by now if the time spent on an
    // open call counted.
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(acceptedConnection(1)->isInvalidated());
    {
        const std::lock_guard lock(mutex_);
        held_[0].second(std::move(held_[0].first));
    }
    EXPECT_EQ(textOf(await(held).data), "approved");
    // The idle client's next call reaches the service again.
    EXPECT_EQ(textOf(callAndWait(*idle, "ping").data), "pong");
}

TEST_F(XPCTests, PastTheCapTheConnectionIdleLongestMakesRoom) {
    // The connections come from one user, so both caps are set to 2 and neither gets in the way of
    // the other.
    limits_ = XPCConnectionLimits{.connections = 2, .connectionsPerUser = 2};
    serve();
    auto busy = connect();
    // An unanswered call marks this connection as busy for the rest of the test.
    auto first = callAsync(*busy, "hold", text("one"));
    ASSERT_EQ(waitForHeld(1), 1U);
    auto idle = connect();
    EXPECT_EQ(textOf(callAndWait(*idle, "ping").data), "pong");

    // The idle one goes, although the busy one is older.
    auto newcomer = connect();
    EXPECT_EQ(textOf(callAndWait(*newcomer, "ping").data), "pong");
    // Connection 1 is the idle one and connection 0 the older, busy one. Choosing by age alone
    // would end the wrong one and lose its pending call.
    EXPECT_TRUE(eventually([&] { return acceptedConnection(1)->isInvalidated(); }));
    EXPECT_FALSE(acceptedConnection(0)->isInvalidated());
    EXPECT_EQ(listener_->connectionCount(), 2U);

    // With every connection busy, a new one is turned away.
    auto second = callAsync(*newcomer, "hold", text("two"));
    // Both remaining connections now have an open call, so there is nothing to close in favour of
    // a third.
    ASSERT_EQ(waitForHeld(2), 2U);
    auto late = connect();
    EXPECT_TRUE(isError(callAndWait(*late, "ping"), XPCErrorCode::connectionInvalidated));
    {
        const std::lock_guard lock(mutex_);
        // Answering both shows that the attempt by late cost neither of them its call.
        for (auto& [data, reply] : held_) {
            reply(std::move(data));
        }
    }
    EXPECT_EQ(textOf(await(first).data), "one");
    EXPECT_EQ(textOf(await(second).data), "two");
}

TEST_F(XPCTests, ARefusedPeerGetsTheReasonInItsOnlyMessage) {
    // Set before serve, because the accept callback reads it on a runtime thread.
    refusal_ = bridgeError();
    serve();
    auto client = connect();
    const auto result = callAndWait(*client, "ping");
    // The caller gets the service's own error in place of a general connection error.
    EXPECT_EQ(result.error, bridgeError());
    EXPECT_TRUE(eventually([&] { return client->isInvalidated(); }));
    // A call made after the refusal arrived is told the same reason.
    EXPECT_EQ(callAndWait(*client, "ping").error, bridgeError());

    const int fd = rawConnect(socketPath());
    ASSERT_GE(fd, 0);
    const auto messages = framesIn(readUntilClosed(fd));
    ::close(fd);
    // The raw client has written nothing, so the refusal does not wait for a greeting; it is also
    // sent in place of the service's own.
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(std::get<XPCWire::Refusal>(messages[0]).error, bridgeError());
}

TEST_F(XPCTests, MessagesOverTheCapAreRefusedBeforeSending) {
    custom_ = [](XPCCall call, XPCReply reply) {
        if (call.method == "ping") {
            // The data alone is as large as a whole frame may be, so with the fields around it the
            // frame is over the cap.
            reply(SecretBytes(XPCWire::maximumFrameSize));
        } else {
            reply(std::move(call.data));
        }
    };
    serve();
    auto client = connect();
    EXPECT_TRUE(isError(callAndWait(*client, "echo", SecretBytes(XPCWire::maximumFrameSize)),
                        XPCErrorCode::messageTooLarge));
    // The reply that is too large is replaced by an error, so the caller does not wait in vain.
    EXPECT_TRUE(isError(callAndWait(*client, "ping"), XPCErrorCode::messageTooLarge));
    // Both ends go on.
    EXPECT_EQ(textOf(callAndWait(*client, "echo", text("small")).data), "small");
    EXPECT_FALSE(client->isInvalidated());
    EXPECT_EQ(serverInvalidations_, 0);
}

TEST_F(XPCTests, HandlersOfOneConnectionNeverOverlapButConnectionsDo) {
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::mutex meetingMutex;
    std::condition_variable meeting;
    int arrived = 0;
    custom_ = [&](XPCCall call, XPCReply reply) {
        if (call.method == "ping") {
            // The value is 1 unless another handler is inside this branch. The sleep widens the
            // window in which an overlap would show.
            const int now = ++running;
            mostAtOnce = std::max(mostAtOnce.load(), now);
            std::this_thread::sleep_for(5ms);
            --running;
            reply(text("pong"));
            return;
        }
        // "nothing": two connections meet inside their handlers.
        std::unique_lock lock(meetingMutex);
        ++arrived;
        meeting.notify_all();
        // A handler waits here until the other connection's handler has come in too. If both
        // connections shared a thread, the second could not start and the first would answer
        // "alone" after its patience ran out.
        const bool met = meeting.wait_for(lock, patience, [&] { return arrived == 2; });
        reply(text(met ? "met" : "alone"));
    };
    serve();
    auto first = connect();
    std::vector<std::future<XPCResult>> futures;
    for (int i = 0; i < 20; ++i) {
        futures.push_back(callAsync(*first, "ping"));
    }
    for (auto& future : futures) {
        EXPECT_EQ(textOf(await(future).data), "pong");
    }
    // Twenty calls were queued on one connection, so a chance to overlap was there.
    EXPECT_EQ(mostAtOnce, 1);

    auto second = connect();
    auto one = callAsync(*first, "nothing");
    auto other = callAsync(*second, "nothing");
    EXPECT_EQ(textOf(await(one).data), "met");
    EXPECT_EQ(textOf(await(other).data), "met");
}

TEST_F(XPCTests, TheCurrentConnectionIsSetOnlyWhileACallIsHandled) {
    std::promise<std::shared_ptr<XPCConnection>> duringCall;
    custom_ = [&](XPCCall, XPCReply reply) {
        // The pointer is taken inside the handler and handed to the test, which compares it with
        // the connection the listener accepted.
        duringCall.set_value(XPCConnection::current());
        reply(std::nullopt);
    };
    serve();
    auto client = connect();
    // Starts as true, so the check below fails unless the reply handler ran and found no current
    // connection.
    std::atomic<bool> setInReplyHandler = true;
    std::promise<void> replied;
    client->call("ping", std::nullopt, [&](XPCResult) {
        setInReplyHandler = XPCConnection::current() != nullptr;
        replied.set_value();
    });
    ASSERT_EQ(replied.get_future().wait_for(patience), std::future_status::ready);
    // The handler had set this value before it answered, and the reply has arrived, so get does
    // not block.
    auto seen = duringCall.get_future().get();
    EXPECT_EQ(seen, acceptedConnection(0));
    EXPECT_TRUE(seen->isServiceEnd());
    EXPECT_FALSE(setInReplyHandler);
    EXPECT_EQ(XPCConnection::current(), nullptr);
}

TEST_F(XPCTests, PeersAreIdentifiedByTheKernel) {
    serve();
    auto client = connect();
    callAndWait(*client, "ping");
    // Both ends live in this process, so each sees the other as this very process, with its start
    // time.
    const XPCPeer self{::getpid(), ::getuid(), ::getgid(), startTimeOf(::getpid())};
    EXPECT_EQ(acceptedConnection(0)->peer(), self);
    EXPECT_EQ(client->peer(), self);
    EXPECT_NE(client->identifier(), acceptedConnection(0)->identifier());

    // A client in another process, which writes nothing but its greeting.
    const auto path = socketPath();
    const auto hello = XPCWire::encodeFrame(XPCWire::Hello{});
    // The pipe keeps the child alive: it blocks in read until the parent writes a byte. The parent
    // needs it running to look up its start time and to ask isRunning.
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Other threads are not carried over by fork and may have held locks, so path and greeting
    // were made beforehand and the child keeps to system calls before _exit.
    if (child == 0) {
        const int fd = rawConnect(path);
        if (fd >= 0) {
            (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        }
        char byte = 0;
        (void)::read(done[0], &byte, 1);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    auto remote = acceptedConnection(1);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->peer(), (XPCPeer{child, ::getuid(), ::getgid(), startTimeOf(child)}));
    EXPECT_TRUE(isRunning(*remote->peer()));
    // The same pid with another start time is another process.
    auto impostor = *remote->peer();
    // Pids are used again after a process ends, so isRunning has to compare the start time as
    // well.
    ++impostor.startTime;
    EXPECT_FALSE(isRunning(impostor));
    (void)::write(done[1], "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Asked after waitpid has collected the child, when its pid no longer names that process.
    EXPECT_FALSE(isRunning(*remote->peer()));
    ::close(done[0]);
    ::close(done[1]);
}

TEST_F(XPCTests, EachEndLearnsTheIdentifierTheOtherStates) {
    serve([](XPCConnection& connection) { connection.setStatedIdentifier("app.quorvel.headless"); });
    auto stating = connect([](XPCConnection& connection) { connection.setStatedIdentifier("app.quorvel"); });
    // One after the other, so that the listener accepts them in this order.
    callAndWait(*stating, "ping");
    auto silent = connect();
    callAndWait(*silent, "ping");
    EXPECT_EQ(acceptedConnection(0)->peerStatedIdentifier(), "app.quorvel");
    // A client that states no identifier shows as absent and not as an empty string.
    EXPECT_EQ(acceptedConnection(1)->peerStatedIdentifier(), std::nullopt);
    EXPECT_EQ(stating->peerStatedIdentifier(), "app.quorvel.headless");
    // The text holds a space, which makes it malformed. The check of the argument comes before the
    // check for resume, hence this exception and not the one below.
    EXPECT_THROW(silent->setStatedIdentifier("too late"), std::invalid_argument);
    // A well-formed value fails because the connection is already resumed. std::invalid_argument
    // is itself a std::logic_error, so the order of the two checks shows in the line above alone.
    EXPECT_THROW(silent->setStatedIdentifier("app.quorvel"), std::logic_error);
}

TEST_F(XPCTests, AClientReachesAServiceAtAGivenPathWithTheTokenItCarries) {
    serve();
    const SecretBytes token(std::string_view("a secret of the service's choosing"));
    // Nothing serves this name; the call arrives because the path set below takes its place.
    auto carrying = XPCConnection::toService(runtime_, "Other.Name");
    carrying->setRemoteInterface(serviceInterface);
    carrying->setSocketPath(socketPath());
    carrying->setToken(token);
    carrying->resume();
    callAndWait(*carrying, "ping");
    auto plain = connect();
    callAndWait(*plain, "ping");
    EXPECT_EQ(acceptedConnection(0)->peerToken(), token);
    EXPECT_EQ(acceptedConnection(1)->peerToken(), std::nullopt);
    // An empty token and one of 256 bytes are refused for their size, even on a connection already
    // resumed. The good token then fails for being late.
    EXPECT_THROW(plain->setToken(SecretBytes()), std::invalid_argument);
    EXPECT_THROW(plain->setToken(SecretBytes(std::size_t{256})), std::invalid_argument);
    EXPECT_THROW(plain->setToken(token), std::logic_error);
}

TEST_F(XPCTests, PeersOfAnotherUserAreRefusedAndLogged) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    serve();
    // Open the way in through this test's folders, so that only the peer
    // check stands between another user and the service.
    const auto path = socketPath();
    // Connecting to a Unix socket on Linux needs write permission on the socket file and search
    // permission on the folders above it.
    fs::permissions(path, fs::perms::all, fs::perm_options::add);
    // Climbs from the socket's folder and adds search permission for others, until it meets a
    // folder that has it already.
    for (fs::path folder = path.parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
        if ((fs::status(folder).permissions() & fs::perms::others_exec) != fs::perms::none) {
            break;
        }
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    }
    const auto hello = XPCWire::encodeFrame(XPCWire::Hello{});
    const auto call = XPCWire::encodeFrame(XPCWire::Call{1, "ping", std::nullopt});

    ::testing::internal::CaptureStderr();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because without the root user id the process could no longer
        // change it. All three ids are set, so nothing of root remains to switch back to. The exit
        // codes tell the stages apart: 2 for this step, 3 for the connect, 4 if the service sent
        // something.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(2);
        }
        const int fd = rawConnect(path);
        if (fd < 0) {
            ::_exit(3);
        }
        (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        (void)::send(fd, call.data(), call.size(), MSG_NOSIGNAL);
        char byte = 0;
        // Refused: the service closes without a byte.
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The log line is written before the socket closes.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The line names the service, the process and the user, which come from the kernel and not
    // from what the peer wrote.
    EXPECT_NE(log.find("Refused a connection to Test.Service from process " + std::to_string(child) +
                       " of user 65534"),
              std::string::npos)
        << log;
    const std::lock_guard lock(mutex_);
    // The refusal comes before the listener's callback, so the program's own accept code does not
    // see such a peer.
    EXPECT_TRUE(accepted_.empty());
}

TEST_F(XPCTests, ReplacesAStaleSocketAndLeavesALiveOneToItsOwner) {
    const auto path = socketPath();
    ASSERT_FALSE(XPCServiceSocket::prepareFolder(path.parent_path()));
    // A socket whose process is gone.
    ::close(rawBind(path));
    // Confirms that closing the descriptor left the file, so serve really meets a stale socket.
    ASSERT_TRUE(fs::is_socket(path));
    serve();
    auto client = connect();
    EXPECT_EQ(textOf(callAndWait(*client, "ping").data), "pong");

    bool secondAccepted = false;
    // The assignment is also the result, so an accepted connection would leave its mark in the
    // flag.
    XPCListener second(runtime_, service_, [&](const auto&) { return secondAccepted = true; });
    // Meeting a live owner is no error. The second listener reports success yet stays idle, and it
    // accepts nothing.
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.state(), XPCListenerState::idle);
    EXPECT_EQ(second.socketPath(), path);
    // Stopping a listener that does not own the socket must leave the file alone, or the owner
    // could no longer be reached.
    second.stop();
    EXPECT_TRUE(fs::is_socket(path));
    auto another = connect();
    EXPECT_EQ(textOf(callAndWait(*another, "ping").data), "pong");
    EXPECT_FALSE(secondAccepted);

    // The owner removes its socket when it stops, and then serves no one.
    listener_->stop();
    // The owner does remove its file, so new clients fail at once, while the connection accepted
    // earlier goes on working.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(listener_->state(), XPCListenerState::stopped);
    EXPECT_TRUE(isError(callAndWait(*connect(), "ping"), XPCErrorCode::connectionInvalidated));
    // Accepted connections go on; a new start serves again.
    EXPECT_EQ(textOf(callAndWait(*client, "ping").data), "pong");
    ASSERT_FALSE(listener_->start());
    EXPECT_EQ(textOf(callAndWait(*connect(), "ping").data), "pong");
}

TEST_F(XPCTests, AFileInTheSocketsPlaceIsLeftAlone) {
    const auto path = socketPath();
    ASSERT_FALSE(XPCServiceSocket::prepareFolder(path.parent_path()));
    std::ofstream(path) << "not a socket";
    XPCListener listener(runtime_, service_, [](const auto&) { return true; });
    // An ordinary file could belong to someone, so it is neither removed nor replaced. The
    // listener ends up stopped here, not idle as it does beside a live owner.
    EXPECT_EQ(listener.start(), std::make_error_code(std::errc::address_in_use));
    EXPECT_EQ(listener.state(), XPCListenerState::stopped);
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(XPCTests, TheSocketFolderAndSocketAreTheUsersAlone) {
    const auto path = socketPath();
    // An existing folder open to others is closed; the umask does not
    // loosen the socket.
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    // With a umask of zero the socket's mode depends on what the layer sets itself. The mask
    // belongs to the whole process, so it is put back right after the start.
    const mode_t savedMask = ::umask(0);
    serve();
    ::umask(savedMask);
    struct stat folder {};
    struct stat socket {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(path.c_str(), &socket), 0);
    // The folder existed with mode 0777, so this shows that serve tightens an existing folder too.
    EXPECT_EQ(folder.st_mode & 07777, 0700U);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0600U);
}

TEST_F(XPCTests, SocketPathsFollowTheRuntimeFolderAndFitASocketAddress) {
    std::error_code error;
    EXPECT_EQ(XPCServiceSocket::path("Quorvel.Bridge", error),
              paths::runtimeDirectory() / "Quorvel.Bridge.sock");
    // The name becomes a file name, so empty names, leading dots, slashes, spaces and a name of
    // 101 characters are refused as invalid arguments.
    for (const std::string& bad :
         std::vector<std::string>{"", ".hidden", "a/b", "..", "with space", std::string(101, 'a')}) {
        error.clear();
        EXPECT_FALSE(XPCServiceSocket::path(bad, error)) << bad;
        EXPECT_EQ(error, std::make_error_code(std::errc::invalid_argument)) << bad;
    }

    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    // Copied, because the pointer from getenv may no longer be good after the setenv below.
    const std::string saved = runtime;
    // The folder name of 100 characters and "/Test.Service.sock" with 18 make 118 before the rest
    // of the path is counted, more than the 108 bytes of a Linux socket address. The name itself
    // is fine, hence a different error from the one above.
    const fs::path deep = fs::path(saved) / std::string(100, 'x');
    ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    error.clear();
    EXPECT_FALSE(XPCServiceSocket::path(service_, error));
    EXPECT_EQ(error, std::make_error_code(std::errc::filename_too_long));
    XPCListener listener(runtime_, service_, [](const auto&) { return true; });
    // The listener hands on the error from building the path.
    EXPECT_EQ(listener.start(), std::make_error_code(std::errc::filename_too_long));
    // A client reports the same situation through its call's result and does not throw from
    // resume.
    EXPECT_TRUE(isError(callAndWait(*connect(), "ping"), XPCErrorCode::connectionInvalidated));
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST_F(XPCTests, EverySocketIsCloseOnExec) {
    serve();
    auto client = connect();
    callAndWait(*client, "ping");
    ASSERT_NE(acceptedConnection(0), nullptr);
    int sockets = 0;
    // Lists the open descriptors of this process, so sockets opened inside the layer are found
    // without asking it for them.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error).string();
        const int fd = std::stoi(entry.path().filename().string());
        // The link of a socket reads "socket:" and a number. Other descriptors are passed over, as
        // are entries whose link cannot be read.
        if (error || target.rfind("socket:", 0) != 0) {
            continue;
        }
        ++sockets;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
    // The listener and both ends of the connection.
    EXPECT_GE(sockets, 3);
}

TEST_F(XPCTests, WritingToAVanishedPeerRaisesNoSignal) {
    // The default action of SIGPIPE ends the process, so a write without protection would take the
    // whole test program down instead of failing a check.
    std::signal(SIGPIPE, SIG_DFL);
    const auto path = socketPath();
    ASSERT_FALSE(XPCServiceSocket::prepareFolder(path.parent_path()));
    const int listening = rawBind(path);
    ASSERT_EQ(::listen(listening, 4), 0);
    auto client = connect();
    // Waits for the client's connection, which the runtime makes in the background, and closes it
    // without sending a greeting.
    const int accepted = ::accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    // Large enough to hit the closed socket once the greeting has gone.
    const auto result = callAndWait(*client, "echo", SecretBytes(4 * 1024 * 1024));
    // The peer has not completed a greeting, and the call ends in connectionInvalidated, not in
    // the interruption reported for a service that had been serving.
    EXPECT_TRUE(isError(result, XPCErrorCode::connectionInvalidated));
    ::close(listening);
}

TEST_F(XPCTests, DestroyingTheRuntimeEndsItsConnections) {
    serve();
    // A runtime of its own with one thread, apart from the fixture's, which goes on running the
    // service.
    auto runtime = std::make_unique<XPCRuntime>(1);
    auto client = XPCConnection::toService(*runtime, service_);
    client->setRemoteInterface(serviceInterface);
    std::atomic<int> invalidations = 0;
    client->setInvalidationHandler([&] { ++invalidations; });
    client->resume();
    std::atomic<int> replies = 0;
    std::optional<XPCResult> outcome;
    client->call("hold", text("a"), [&](XPCResult result) {
        ++replies;
        outcome = std::move(result);
    });
    ASSERT_EQ(waitForHeld(1), 1U);
    // The reset has to deliver the pending reply and the invalidation before it returns. The
    // checks below do not wait, and the handlers refer to locals of this test.
    runtime.reset();
    EXPECT_EQ(replies, 1);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(isError(*outcome, XPCErrorCode::connectionInvalidated));
    EXPECT_EQ(invalidations, 1);
    EXPECT_TRUE(client->isInvalidated());
    // Inert afterwards: calls fail at once.
    client->call("ping", std::nullopt, [&](XPCResult result) {
        ++replies;
        EXPECT_TRUE(isError(result, XPCErrorCode::connectionInvalidated));
    });
    // The handler ran inside the call itself, since there is no thread left that could run it
    // later.
    EXPECT_EQ(replies, 2);
    // The service's end lives in the other runtime and learns of the close by way of the socket,
    // so this one has to be waited for.
    EXPECT_TRUE(eventually([&] { return serverInvalidations_ == 1; }));
}

// A handler that blocks holds every connection of its thread, so a new
// connection goes to the thread serving the fewest, counted as they end.
TEST(XPCRuntimeThreads, NewConnectionsGoToTheThreadServingTheFewest) {
    XPCRuntime runtime(3);
    auto& core = *runtime.core();
    // Four leases on three threads, so one thread serves two.
    std::array<std::size_t, 4> leased{};
    std::set<asio::io_context*> contexts;
    for (std::size_t& index : leased) {
        contexts.insert(core.leaseContext(index));
    }
    EXPECT_EQ(contexts.size(), 3U);
    EXPECT_EQ((std::set<std::size_t>{leased[0], leased[1], leased[2]}.size()), 3U);
    // If the fourth lease went to the first thread, the counts fall from 2, 1, 1 to 2, 0, 0 and
    // either released thread may come next. If it shared the second, they fall from 1, 2, 1 to 1,
    // 1, 0 and the third must come next.
    core.releaseContext(leased[1]);
    core.releaseContext(leased[2]);
    // Not an index of a thread, so the check fails if leaseContext leaves it unset.
    std::size_t next = 99;
    core.leaseContext(next);
    EXPECT_TRUE(next == leased[1] || next == leased[2]) << next;
    core.shutDown();
    // After the shutdown there is no context to give, and the caller gets a null pointer to test
    // for.
    EXPECT_EQ(core.leaseContext(next), nullptr);
}

TEST_F(XPCTests, ARuntimeWithoutThreadsRunsItsWorkOnTheWaitingThread) {
    serve();
    // Only the client's side has no threads. The service runs in the fixture's runtime and can
    // answer at any time.
    XPCRuntime runtime(XPCRuntime::callerDriven);
    auto client = XPCConnection::toService(runtime, service_);
    client->setRemoteInterface(serviceInterface);
    client->resume();
    const auto call = [&](std::string method, std::optional<SecretBytes> data) {
        auto promise = std::make_shared<std::promise<std::pair<XPCResult, std::thread::id>>>();
        client->call(std::move(method), std::move(data), [promise](XPCResult result) {
            // The thread id is taken inside the callback, to show which thread the runtime's work
            // ran on.
            promise->set_value({std::move(result), std::this_thread::get_id()});
        });
        return promise->get_future();
    };

    auto echoed = call("echo", text("hello"));
    // A plain wait on the future would not read the socket here; the runtime's wait runs the work
    // until the future is ready or the time is up.
    ASSERT_EQ(runtime.wait(echoed, patience), std::future_status::ready);
    auto [result, thread] = echoed.get();
    EXPECT_EQ(textOf(result.data), "hello");
    EXPECT_EQ(thread, std::this_thread::get_id());

    // Nothing runs between waits; a wait that ends before the reply leaves
    // it to the next.
    auto held = call("hold", text("later"));
    ASSERT_EQ(waitForHeld(1), 1U);
    // The wait ends with a timeout, but the call stays pending and is taken up again below.
    EXPECT_EQ(runtime.wait(held, 50ms), std::future_status::timeout);
    {
        const std::lock_guard lock(mutex_);
        held_.front().second(text("answered"));
    }
    std::this_thread::sleep_for(50ms);
    // The reply was sent 50 ms ago and is still not delivered, since no thread has driven the
    // runtime in between.
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
    ASSERT_EQ(runtime.wait(held, patience), std::future_status::ready);
    EXPECT_EQ(textOf(held.get().first.data), "answered");

    // Threads that wait at once take turns; each gets its own reply.
    std::vector<std::thread> waiting;
    std::atomic<int> answered = 0;
    for (int index = 0; index < 4; ++index) {
        waiting.emplace_back([&, index] {
            auto reply = call("echo", text(std::to_string(index)));
            // Whichever thread drives may run another's callback, so a thread checks that its own
            // future holds its own number.
            if (runtime.wait(reply, patience) == std::future_status::ready &&
                textOf(reply.get().first.data) == std::to_string(index)) {
                ++answered;
            }
        });
    }
    for (auto& thread : waiting) {
        thread.join();
    }
    EXPECT_EQ(answered, 4);
}

// Threads waiting at once in a runtime without threads: a reply that is
// held (as an approval is) keeps no other waiter from its own, whichever
// thread drives; and when the service goes, every waiter hears it.
class XPCCallerDrivenTests : public XPCTests {
protected:
    std::future<XPCResult> waitOnAThread(std::string method, std::string data) {
        // The policy async forces a real thread. A deferred task would not start until its future
        // was read, so no calls would wait at the same time.
        return std::async(std::launch::async, [this, method = std::move(method), data = std::move(data)] {
            auto reply = callAsync(*client_, method, text(data));
            if (driven_.wait(reply, patience) != std::future_status::ready) {
                return XPCResult{std::nullopt, XPCError{"test", -1, {}}};
            }
            return reply.get();
        });
    }

    // The client uses driven_, so its work is done by whichever threads wait on it, while the
    // service has the threads of runtime_.
    void SetUp() override {
        serve();
        client_ = XPCConnection::toService(driven_, service_);
        client_->setRemoteInterface(serviceInterface);
        client_->resume();
    }

    // Destroyed after client_, which is declared below it, and before the fixture's members in the
    // base class.
    XPCRuntime driven_{XPCRuntime::callerDriven};
    std::shared_ptr<XPCConnection> client_;
};

TEST_F(XPCCallerDrivenTests, AHeldReplyHoldsUpNoOtherWaiter) {
    // Each row: how many held calls wait beside the quick ones, and how many
    // quick ones wait at once.
    struct Row {
        std::size_t held;
        std::size_t quick;
    };
    // The rows go from one thread of each kind to three held and eight quick, so that the driving
    // role has to pass between threads as waiters come and go.
    for (const Row row : {Row{1, 1}, Row{1, 8}, Row{3, 8}}) {
        SCOPED_TRACE("held " + std::to_string(row.held) + ", quick " + std::to_string(row.quick));
        std::vector<std::future<XPCResult>> held;
        for (std::size_t index = 0; index < row.held; ++index) {
            held.push_back(waitOnAThread("hold", "held " + std::to_string(index)));
        }
        ASSERT_EQ(waitForHeld(row.held), row.held);
        // The held calls' threads wait, one of them driving; the quick ones
        // are answered while they do.
        std::vector<std::future<XPCResult>> quick;
        for (std::size_t index = 0; index < row.quick; ++index) {
            quick.push_back(waitOnAThread("echo", "quick " + std::to_string(index)));
        }
        for (std::size_t index = 0; index < row.quick; ++index) {
            EXPECT_EQ(textOf(await(quick[index]).data), "quick " + std::to_string(index));
        }
        // The held calls are still open after the quick ones finished, so the quick replies did
        // not depend on them.
        for (auto& future : held) {
            EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
        }
        std::vector<std::pair<std::optional<SecretBytes>, XPCReply>> answering;
        {
            const std::lock_guard lock(mutex_);
            // The list is taken over whole and the lock released before answering. It also leaves
            // held_ empty, so the next row's wait starts counting from zero.
            answering.swap(held_);
        }
        for (auto& [data, reply] : answering) {
            reply(text("answer to " + textOf(data)));
        }
        for (std::size_t index = 0; index < row.held; ++index) {
            EXPECT_EQ(textOf(await(held[index]).data), "answer to held " + std::to_string(index));
        }
    }
}

TEST_F(XPCCallerDrivenTests, AConnectionThatEndsFailsEveryWaitingCaller) {
    std::vector<std::future<XPCResult>> waiting;
    for (int index = 0; index < 4; ++index) {
        waiting.push_back(waitOnAThread("hold", std::to_string(index)));
    }
    ASSERT_EQ(waitForHeld(4), 4U);
    acceptedConnection(0)->invalidate();
    for (auto& future : waiting) {
        const XPCResult result = await(future);
        // The test asks for an error of either kind; what counts is that none of the four is left
        // waiting after one of them has read the close.
        EXPECT_TRUE(isError(result, XPCErrorCode::connectionInterrupted) ||
                    isError(result, XPCErrorCode::connectionInvalidated))
            << textOf(result.data);
    }
    // The next call connects again.
    auto again = callAsync(*client_, "echo", text("again"));
    ASSERT_EQ(driven_.wait(again, patience), std::future_status::ready);
    EXPECT_EQ(textOf(again.get().data), "again");
}

// Runs in a child process started by the test below, with the service
// manager's variables set: serves the passed socket until told to quit.
// Disabled so that only that test runs it.
TEST(XPCAdoptionChild, DISABLED_ServesThePassedSocket) {
    // Guards against a run that includes disabled tests without being the child, where there would
    // be no passed socket to serve.
    if (std::getenv("QUORVEL_XPC_ADOPTION_CHILD") == nullptr) {
        GTEST_SKIP() << "runs only as the child of XPCTests.AdoptsTheSocketPassedByTheServiceManager";
    }
    XPCRuntime runtime;
    std::promise<void> quit;
    XPCListener listener(runtime, "Test.Service", [&](const std::shared_ptr<XPCConnection>& connection) {
        connection->setExportedInterface(serviceInterface, [&](XPCCall call, XPCReply reply) {
            // The reply is given before quit is set, so the main thread does not start to leave
            // while "bye" is still unsaid.
            reply(text(call.method == "whoami" ? std::to_string(::getpid()) : "bye"));
            if (call.method == "quit") {
                quit.set_value();
            }
        });
        return true;
    });
    // Picks the descriptor by name from the list the parent passes, where it is the second.
    listener.setSocketActivationName("Listener");
    ASSERT_FALSE(listener.start());
    // A listener that had bound a socket of its own could also start, so adoption is checked
    // separately and given its own exit code.
    if (!listener.isSocketAdopted()) {
        ::_exit(2);
    }
    ASSERT_EQ(quit.get_future().wait_for(patience), std::future_status::ready);
    // Leaves time for "bye" to get out before the runtime is destroyed.
    std::this_thread::sleep_for(50ms);
}

TEST_F(XPCTests, AdoptsTheSocketPassedByTheServiceManager) {
    const auto path = socketPath();
    ASSERT_FALSE(XPCServiceSocket::prepareFolder(path.parent_path()));
    const int listening = rawBind(path);
    // The parent already listens, so a client can connect and queue before the child has come up.
    ASSERT_EQ(::listen(listening, 4), 0);
    // A second socket, passed first and under another name, so that taking the first descriptor
    // would be the wrong choice.
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Out of the way of descriptors 3 and 4, which the child gets them as.
    const int passedListener = ::fcntl(listening, F_DUPFD_CLOEXEC, 100);
    // Starting at 100 keeps the copies clear of the targets. Had a source itself been descriptor
    // 3, the first dup2 in the child would have closed it.
    const int passedOther = ::fcntl(other, F_DUPFD_CLOEXEC, 100);

    const std::string executable = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    environment.emplace_back("QUORVEL_XPC_ADOPTION_CHILD=1");
    // The service manager's convention puts passed descriptors from 3 upwards, with their names in
    // the same order: 3 is "Other" and 4 is "Listener".
    environment.emplace_back("LISTEN_FDS=2");
    environment.emplace_back("LISTEN_FDNAMES=Other:Listener");
    // Filled in by the child with its own pid, without allocating.
    std::string pidVariable = "LISTEN_PID=" + std::string(20, '\0');
    std::vector<char*> envp;
    // The pointers lead into the strings of environment, so nothing may be added to that vector
    // from here on.
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(pidVariable.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=XPCAdoptionChild.DISABLED_ServesThePassedSocket";
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    // execve needs the list to end in a null pointer, as the environment above does too.
    std::vector<char*> argv = {const_cast<char*>(executable.c_str()), filter.data(), alsoDisabled.data(),
                               nullptr};

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char digits[20];
        int count = 0;
        // The last digit comes out first: 4071 is stored as 1, 7, 0, 4 and copied back in reverse
        // below. It is done by hand because allocating after fork in a program with threads could
        // block on a lock nobody will release.
        for (pid_t pid = ::getpid(); pid > 0; pid /= 10) {
            digits[count++] = static_cast<char>('0' + pid % 10);
        }
        char* out = pidVariable.data() + std::strlen("LISTEN_PID=");
        while (count > 0) {
            *out++ = digits[--count];
        }
        *out = '\0';
        // dup2 gives the new descriptors without the close-on-exec flag, so 3 and 4 survive
        // execve, while the flagged originals are closed by it.
        if (::dup2(passedOther, 3) != 3 || ::dup2(passedListener, 4) != 4) {
            ::_exit(3);
        }
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(4);
    }
    // The parent lets go of its copies, so from here on the child alone can accept on the socket.
    for (int fd : {listening, other, passedListener, passedOther}) {
        ::close(fd);
    }

    auto client = connect();
    // execve keeps the pid, so this answer proves that the child served the call and not some
    // listener in this process.
    EXPECT_EQ(textOf(callAndWait(*client, "whoami").data), std::to_string(child));
    // The kernel names the process that set up the socket, as it would
    // name the service manager.
    EXPECT_EQ(client->peer()->pid, ::getpid());
    EXPECT_EQ(textOf(callAndWait(*client, "quit").data), "bye");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's own test result arrives as its exit status: zero when its checks passed, 2 to 4
    // for the stages that failed early.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace quorvel::platform
