/*
 * Runs the full SSH agent service against raw socket clients and OpenSSH's own tools. Helpers
 * build frames and read replies, so most tests start the agent, send exact bytes and compare what
 * comes back or whether the connection ends. The frame tests cover limits on length, connections,
 * waiting time and the memory shared by unfinished frames. The tool tests cover key listing,
 * approval requests and peers of another user, and the last ones the socket file's life and stored
 * passphrases. The agent runs inside the test process, so its memory and descriptors count as the
 * test's own.
 */
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "TestSupport/PlainUser.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ServiceManagement/ConnectionBounds.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/sockios.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A failed connection gives -1. On success the descriptor blocks, but a read gives up after 30
// seconds, so an agent that neither answers nor closes cannot hang the run.
int connectTo(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

// Repeats until everything is out, because send() may take part of a large frame. MSG_NOSIGNAL
// makes a connection closed by the agent show up as false instead of killing the process with
// SIGPIPE. No bytes at all counts as success.
bool sendAll(int fd, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// The agent's answer to `request` on an open connection: `expected` bytes,
// or what came before the connection ended. An agent that ends the
// connection may do so before the whole request is sent.
Bytes exchange(int fd, const Bytes& request, std::size_t expected, bool mayClose = false) {
    // The send comes first in the condition, so it happens whatever `mayClose` says; the flag
    // merely forgives its failure.
    EXPECT_TRUE(sendAll(fd, request) || mayClose);
    Bytes answer(expected);
    std::size_t filled = 0;
    while (filled < expected) {
        // Asks for no more than is missing, so bytes of a later reply stay in the stream and
        // several exchanges can share one connection.
        const ssize_t count = ::recv(fd, answer.data() + filled, expected - filled, 0);
        if (count <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    // Cuts the zero-filled rest, so a short answer differs in size and cannot pass for one that
    // ends in zeros.
    answer.resize(filled);
    return answer;
}

// Ended by the agent: an end of stream, or a reset when the agent dropped
// bytes it had not read.
bool closedByPeer(int fd) {
    std::uint8_t byte = 0;
    // Takes one byte from the stream if there is one, and that means the connection was not ended.
    // A timeout leaves another errno and gives false as well.
    const ssize_t count = ::recv(fd, &byte, 1, 0);
    return count == 0 || (count < 0 && errno == ECONNRESET);
}

// A frame of `type` whose body holds `bodyLength` bytes in all.
Bytes frame(std::uint8_t type, std::size_t bodyLength, Bytes payload = {}) {
    // The type byte is part of the body, so the payload gets one byte less; `bodyLength` must be
    // at least 1 or the subtraction wraps. Missing payload is filled with zeros and surplus is
    // cut. For example, frame(17, 40) is the length 40, the type 17 and 39 zeros, 44 bytes in all.
    payload.resize(bodyLength - 1, 0);
    // The length goes out with its high byte first: 0x3FFFF becomes 0, 3, 255, 255.
    Bytes bytes = {static_cast<std::uint8_t>(bodyLength >> 24), static_cast<std::uint8_t>(bodyLength >> 16),
                   static_cast<std::uint8_t>(bodyLength >> 8), static_cast<std::uint8_t>(bodyLength), type};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Type 27 carries the extension's name as an SSH string, a four-byte length and the text, followed
// by its contents. For "query" that is 9 bytes, and with the type byte a body of 10.
Bytes extension(std::string_view name, Bytes contents = {}) {
    Bytes payload;
    appendSSHString(payload, name);
    payload.insert(payload.end(), contents.begin(), contents.end());
    return frame(27, payload.size() + 1, payload);
}

// The two one-byte replies differ in their type alone: 5 refuses, 6 accepts.
const Bytes failure = {0, 0, 0, 1, 5};
const Bytes success = {0, 0, 0, 1, 6};
const Bytes noIdentities = {0, 0, 0, 5, 12, 0, 0, 0, 0};

class SSHAgentServiceTests : public ::testing::Test {
protected:
    testing::AgentUnderTest agent_;
    // Initialised from agent_, so it has to stay declared after it.
    const fs::path& socket_ = agent_.listener.socketPath();
};

TEST_F(SSHAgentServiceTests, FramesAreReadWholeAndOnlyIdentitiesAndSessionBindsAreServed) {
    ASSERT_FALSE(agent_.listener.start("Listener"));
    ASSERT_EQ(agent_.listener.state(), SSHAgentService::State::listening);
    EXPECT_FALSE(agent_.listener.isSocketAdopted());
    // A mode that cannot be read becomes 0 and fails the comparison too.
    EXPECT_EQ(platform::files::permissions(socket_).value_or(0) & 0777, 0600u);
    EXPECT_EQ(platform::files::permissions(socket_.parent_path()).value_or(0) & 0777, 0700u);

    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
        bool closes = false;
    };
    // The rows run in order on a shared connection, so each also shows that the refusals before it
    // left the stream in step. The largest frame has a body of 0x3FFFF, 262,143 bytes, which makes
    // 256 KiB with its length field; one byte more ends the connection. The oversized binding
    // reaches the maximum with its contents alone, and its name comes on top.
    const std::vector<Case> cases = {
        {"identity list of an empty vault", {0, 0, 0, 1, 11}, noIdentities},
        {"add identity", frame(17, 40), failure},
        {"remove identity", frame(18, 40), failure},
        {"remove all identities", {0, 0, 0, 1, 19}, failure},
        {"unknown type", {0, 0, 0, 1, 200}, failure},
        {"truncated sign request", {0, 0, 0, 2, 13, 0}, failure},
        {"sign request for no vault key", frame(13, 9, {0, 0, 0, 0, 0, 0, 0, 0}), failure},
        {"query extension", extension("query"), failure},
        {"session binding", extension("session-bind@openssh.com", Bytes(64, 7)), success},
        {"second session binding", extension("session-bind@openssh.com", Bytes(64, 8)), success},
        // Real bindings are a few hundred bytes; a large one is not kept.
        {"oversized session binding",
         extension("session-bind@openssh.com", Bytes(SSHAgentService::maximumSessionBindLength, 9)), failure},
        {"two frames at once", {0, 0, 0, 1, 11, 0, 0, 0, 1, 19}, {0, 0, 0, 5, 12, 0, 0, 0, 0, 0, 0, 0, 1, 5}},
        {"largest frame", frame(200, 0x3FFFF), failure},
        // Longer than any client may send: the connection ends unanswered.
        {"one byte too long", frame(200, 0x40000), {}, true},
        {"empty frame", {0, 0, 0, 0}, {}, true},
    };
    // One connection for all: every refusal leaves it open.
    int fd = connectTo(socket_);
    ASSERT_GE(fd, 0);
    for (const auto& entry : cases) {
        // Closing rows expect no bytes, so exchange() reads nothing and leaves the end of the
        // stream for closedByPeer(). Their send may fail, because the agent can close after seeing
        // the length.
        EXPECT_EQ(exchange(fd, entry.request, entry.answer.size(), entry.closes), entry.answer) << entry.what;
        if (entry.closes) {
            EXPECT_TRUE(closedByPeer(fd)) << entry.what;
            ::close(fd);
            // The next row needs an open connection. As the last row closes too, the loop below
            // starts on a fresh connection with no bindings from the table counted against it.
            fd = connectTo(socket_);
            ASSERT_GE(fd, 0);
        }
    }
    // As OpenSSH's own agent, a connection keeps 16 bindings at most.
    for (std::size_t kept = 0; kept < SSHAgentService::maximumSessionBinds; ++kept) {
        ASSERT_EQ(exchange(fd, extension("session-bind@openssh.com", Bytes(64, 1)), success.size()), success);
    }
    // The first binding past the maximum is refused, yet the connection lives on, as the identity
    // request further down shows.
    EXPECT_EQ(exchange(fd, extension("session-bind@openssh.com", Bytes(64, 1)), failure.size()), failure);
    // A connection that goes away mid-frame ends only itself.
    const int partial = connectTo(socket_);
    // Announces a body of nine bytes and sends one of them.
    ASSERT_TRUE(sendAll(partial, {0, 0, 0, 9, 13}));
    ::close(partial);
    EXPECT_EQ(exchange(fd, {0, 0, 0, 1, 11}, noIdentities.size()), noIdentities);
    ::close(fd);
}

// An agent bounded as the bridge is, with small bounds to reach.
struct BoundedAgent {
    // The tests use `stall` for a frame that was begun and not finished and `idle` for a
    // connection that has begun none. Both are short enough to wait for.
    static constexpr auto stall = 800ms;
    static constexpr auto idle = 1500ms;

    // The callback changes the limits of the collaborators the agent is built with. The frame
    // budget of 300 KiB holds one frame of 256 KiB but not two, and four connections fill both
    // caps.
    BoundedAgent()
        : agent(platform::paths::temporaryDirectory() / "bounded" / "agent.sock", {}, std::nullopt,
                [](SSHAgentService::Collaborators& made) {
                    made.limits = {.stall = stall,
                                   .idle = idle,
                                   .caps = {.connections = 4, .connectionsPerUser = 4},
                                   .frameBudget = 300 * 1024};
                }) {}

    testing::AgentUnderTest agent;
};

bool answersIdentities(int fd) {
    return exchange(fd, {0, 0, 0, 1, 11}, noIdentities.size()) == noIdentities;
}

// Whether the agent ends the connection within `within`, without a byte.
bool endedUnansweredWithin(int fd, std::chrono::milliseconds within) {
    pollfd readable{fd, POLLIN, 0};
    // poll() sets the waiting time here, as the descriptor's own timeout of 30 seconds would be
    // far too long. It also wakes for an end of stream, so closedByPeer() has to tell that from a
    // byte of data.
    if (::poll(&readable, 1, static_cast<int>(within.count())) <= 0) {
        return false;
    }
    return closedByPeer(fd);
}

TEST_F(SSHAgentServiceTests, PastItsCapTheConnectionIdleLongestMakesRoom) {
    BoundedAgent bounded;
    ASSERT_FALSE(bounded.agent.listener.start("Listener"));
    const auto& socket = bounded.agent.listener.socketPath();
    std::vector<int> idle;
    for (int index = 0; index < 4; ++index) {
        idle.push_back(connectTo(socket));
        // A served request proves the agent has taken the connection in before the next one
        // arrives. The pause after it spaces out the times of last use, so which one is oldest is
        // not left to chance.
        ASSERT_TRUE(answersIdentities(idle.back())) << index;
        std::this_thread::sleep_for(20ms);
    }
    // The first one has been idle longest; the newcomer is served and the
    // others stay.
    const int newcomer = connectTo(socket);
    EXPECT_TRUE(answersIdentities(newcomer));
    EXPECT_TRUE(closedByPeer(idle[0]));
    // These checks also show that a single connection was given up, not all the idle ones.
    for (std::size_t index = 1; index < idle.size(); ++index) {
        EXPECT_TRUE(answersIdentities(idle[index])) << index;
    }
    // One went and one came, so the count is back at the cap.
    EXPECT_EQ(bounded.agent.listener.connectionCount(), 4u);
    for (const int fd : idle) {
        ::close(fd);
    }
    ::close(newcomer);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The agent notices closed clients in its own time. If old connections were still counted, one
    // of them might give way below in place of the first half-sent frame.
    while (bounded.agent.listener.connectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Half-sent frames keep nobody out either: the one that sent its last
    // byte longest ago gives way.
    std::vector<int> halfSent;
    for (int index = 0; index < 4; ++index) {
        halfSent.push_back(connectTo(socket));
        // Five of thirteen bytes: the length, which announces nine, and the type.
        ASSERT_TRUE(sendAll(halfSent.back(), {0, 0, 0, 9, 13}));
        std::this_thread::sleep_for(20ms);
    }
    const int another = connectTo(socket);
    // Answering the newcomer means that room was made at once or nearly so, and the next line
    // shows whose place it took.
    EXPECT_TRUE(answersIdentities(another));
    EXPECT_TRUE(closedByPeer(halfSent[0]));
    for (const int fd : halfSent) {
        ::close(fd);
    }
    ::close(another);
}

TEST_F(SSHAgentServiceTests, APeerThatIdlesOrStallsIsClosed) {
    BoundedAgent bounded;
    ASSERT_FALSE(bounded.agent.listener.start("Listener"));
    const auto& socket = bounded.agent.listener.socketPath();
    // The two seconds on top of each bound allow for a slow machine. A connection that sent
    // nothing falls under the idle bound, and one stuck within the length field already falls
    // under the stall bound.
    const struct {
        const char* what;
        Bytes sent;
        std::chrono::milliseconds endsWithin;
    } cases[] = {
        {"nothing at all", {}, BoundedAgent::idle + 2s},
        {"half a length", {0, 0}, BoundedAgent::stall + 2s},
        {"a length and part of its frame", {0, 0, 0, 9, 13, 0}, BoundedAgent::stall + 2s},
    };
    for (const auto& c : cases) {
        const int fd = connectTo(socket);
        ASSERT_TRUE(sendAll(fd, c.sent)) << c.what;
        EXPECT_TRUE(endedUnansweredWithin(fd, c.endsWithin)) << c.what;
        ::close(fd);
    }
    // A client that keeps asking is never idle for long.
    const int busy = connectTo(socket);
    // Six requests half a second apart last about three seconds, twice the idle bound. A bound
    // counted from the connection's start instead of its last use would end it midway.
    for (int request = 0; request < 6; ++request) {
        ASSERT_TRUE(answersIdentities(busy)) << request;
        std::this_thread::sleep_for(BoundedAgent::idle / 3);
    }
    ::close(busy);
}

TEST_F(SSHAgentServiceTests, LargeFramesHeldAtOnceStayWithinTheBudget) {
    BoundedAgent bounded;
    ASSERT_FALSE(bounded.agent.listener.start("Listener"));
    const auto& socket = bounded.agent.listener.socketPath();
    // 256 KiB each: the budget has room for one.
    const Bytes large = frame(200, 0x3FFFF);
    const int holder = connectTo(socket);
    // The length field at the front announces the whole frame, so these first 1000 bytes are
    // enough to claim its share of the budget.
    ASSERT_TRUE(sendAll(holder, Bytes(large.begin(), large.begin() + 1000)));
    // Gives the agent time to read the holder's length first. If the second connection got the
    // budget, the roles in the rest of the test would be swapped.
    std::this_thread::sleep_for(100ms);
    // Its frame is not read while the first holds the budget: it is closed
    // once it has stalled that long, however much it announced.
    const int waiting = connectTo(socket);
    ASSERT_TRUE(sendAll(waiting, Bytes(large.begin(), large.begin() + 1000)));
    // Index of the holder's next unsent byte. The loop moves it on, and the final exchange sends
    // the rest from there, so no byte is left out or sent twice.
    std::size_t sent = 1000;
    // The stall bound and one second to spare, 1.8 seconds in all.
    const auto until = std::chrono::steady_clock::now() + BoundedAgent::stall + 1s;
    bool waitingEnded = false;
    while (std::chrono::steady_clock::now() < until) {
        // The holder goes on sending, a byte at a time, so it never stalls.
        ASSERT_TRUE(sendAll(holder, {large[sent++]}));
        pollfd readable{waiting, POLLIN, 0};
        // Waits up to 100 ms and so paces the loop: the holder sends a byte well within the stall
        // bound of 800 ms each time round.
        if (::poll(&readable, 1, 100) > 0) {
            waitingEnded = closedByPeer(waiting);
            break;
        }
    }
    // Separates the two ways out of the loop: the waiting connection was closed, or time ran out.
    EXPECT_TRUE(waitingEnded);
    // Small frames go on meanwhile.
    const int small = connectTo(socket);
    EXPECT_TRUE(answersIdentities(small));
    // The holder's frame is answered, and its share given back.
    EXPECT_EQ(exchange(holder, Bytes(large.begin() + static_cast<std::ptrdiff_t>(sent), large.end()),
                       failure.size()),
              failure);
    const int next = connectTo(socket);
    // A second large frame could not be read if the first still held its share, so this answer
    // shows the budget was freed.
    EXPECT_EQ(exchange(next, large, failure.size()), failure);
    for (const int fd : {holder, waiting, small, next}) {
        ::close(fd);
    }
}

// This process's resident memory, in bytes.
std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            // The line reads like "VmRSS:   12345 kB". Six characters are skipped, stoull passes
            // over the blanks and stops at the unit, and the factor turns kB into bytes. Without
            // such a line the result is 0.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Bytes sent on a connection that its peer has not read yet.
std::size_t unread(int fd) {
    int queued = 0;
    // Callers compare this with zero. A failed query gives SIZE_MAX, so it cannot be taken for
    // "all read".
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? static_cast<std::size_t>(queued) : SIZE_MAX;
}

// Five hundred connections each half through a frame of 256 KiB: what the
// agent holds of them is what its budget allows, the bytes that arrived of
// the frames that got their share, and no copies of them.
TEST_F(SSHAgentServiceTests, FiveHundredHalfSentLargeFramesHoldNoMoreThanTheBudget) {
    constexpr std::size_t connections = 500;
    // Both ends of every connection are open in this process, which makes 1000 descriptors. Asking
    // for 1500 leaves room for the rest of the process.
    if (platform::ConnectionBounds::raiseDescriptorLimit() ||
        platform::ConnectionBounds::connectionCap(4 * connections) < 3 * connections) {
        GTEST_SKIP() << "needs room for " << 3 * connections << " open descriptors";
    }
    constexpr std::size_t budget = 32 * 1024 * 1024;
    testing::AgentUnderTest bounded(platform::paths::temporaryDirectory() / "half-sent" / "agent.sock", {},
                                    std::nullopt, [](SSHAgentService::Collaborators& made) {
                                        // The long times keep the agent from closing the waiting
                                        // connections during the test, and the caps lie just above
                                        // the 500 needed. That leaves the budget as the limit
                                        // under test.
                                        made.limits = {
                                            .stall = 10min,
                                            .idle = 10min,
                                            .caps = {.connections = 512, .connectionsPerUser = 512},
                                            .frameBudget = budget};
                                    });
    ASSERT_FALSE(bounded.listener.start("Listener"));
    const Bytes large = frame(200, SSHAgentService::maximumFrameBodyLength);
    // The frames that get their share of the budget; the others wait.
    const std::size_t served = budget / large.size();
    // Less than a whole frame, so none is completed and its share is not given back during the
    // measurement.
    constexpr std::size_t sentOfEach = 200 * 1000;
    std::vector<int> clients;
    for (std::size_t index = 0; index < connections; ++index) {
        clients.push_back(connectTo(bounded.listener.socketPath()));
        ASSERT_GE(clients.back(), 0) << index;
        // The length and the type go first, so every frame is announced before memory is measured.
        // The descriptor is then made non-blocking: the agent does not read the frames that have
        // to wait, and a blocking send to one would hang once its socket buffer is full.
        ASSERT_TRUE(sendAll(clients.back(), Bytes(large.begin(), large.begin() + 5))) << index;
        ::fcntl(clients.back(), F_SETFL, ::fcntl(clients.back(), F_GETFL) | O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    while (bounded.listener.connectionCount() < connections && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(bounded.listener.connectionCount(), connections);
    // Taken after all connections stand, so what the connections themselves cost is not charged to
    // the frames.
    const std::size_t before = residentBytes();

    // Counts the bytes sent on each connection, starting from the five already out.
    std::vector<std::size_t> sent(connections, 5);
    const std::size_t end = 5 + sentOfEach;
    std::size_t wholly = 0;
    while (wholly < served && std::chrono::steady_clock::now() < deadline) {
        // Counted anew on each pass; otherwise a finished connection would be added again every
        // time.
        wholly = 0;
        for (std::size_t index = 0; index < connections; ++index) {
            if (sent[index] < end) {
                const ssize_t count =
                    ::send(clients[index], large.data() + sent[index], end - sent[index], MSG_NOSIGNAL);
                // A full socket buffer makes send() return -1, which must not be added as a size.
                // The connection is tried again on the next pass.
                sent[index] += count > 0 ? static_cast<std::size_t>(count) : 0;
            }
            // Sent is not enough, because the bytes may still wait in the socket. A connection
            // counts once the agent has taken the last of them out.
            wholly += sent[index] == end && unread(clients[index]) == 0 ? 1 : 0;
        }
        std::this_thread::sleep_for(1ms);
    }
    // A higher number is wrong as well: it would mean frames were read beyond the budget.
    ASSERT_EQ(wholly, served) << "the agent did not read what it had room for";
    const std::size_t after = residentBytes();
    // The min() keeps the unsigned difference from wrapping if memory use went down. 128 frames
    // with 200,005 bytes each are about 25.6 MB, under the budget of some 33.5 MB; a second copy
    // of them would go over it.
    EXPECT_LE(after - std::min(after, before), budget)
        << "the agent holds " << (after - before) / 1024 << " KiB of " << served << " frames of which "
        << sentOfEach / 1000 << " kB arrived";
    for (const int fd : clients) {
        ::close(fd);
    }
}

TEST_F(SSHAgentServiceTests, OpenSSHListsTheVaultsKeysNewestFirstAndCannotChangeThem) {
    if (const auto why = testing::whyNoOpenSSH()) {
        GTEST_SKIP() << *why;
    }
    const fs::path keys = platform::paths::temporaryDirectory() / "keys";
    fs::create_directories(keys);
    // An hour back, so that the minutes added per key below stay in the past.
    const auto base = std::chrono::system_clock::now() - 1h;
    // Stored oldest first; each later one is newer.
    const std::vector<testing::GeneratedKey> generated = {
        testing::generateKey(keys, "rsa-3072", "rsa", 3072),
        testing::generateKey(keys, "ecdsa-521", "ecdsa", 521),
        testing::generateKey(keys, "ecdsa-384", "ecdsa", 384),
        testing::generateKey(keys, "ecdsa-256", "ecdsa", 256),
        testing::generateKey(keys, "ed25519", "ed25519")};
    for (std::size_t index = 0; index < generated.size(); ++index) {
        // One minute lies between neighbours, so the order stays clear after the times are cut to
        // whole seconds.
        agent_.vault.add(generated[index], platform::floorToWholeSeconds(base + std::chrono::minutes(index)));
    }
    // Neither a key whose CLI access is off nor one whose secrets are gone
    // is offered, however new.
    const auto disabled = testing::generateKey(keys, "disabled", "ed25519");
    agent_.vault.add(disabled, platform::floorToWholeSeconds(base + 2h), false);
    agent_.vault.add(testing::generateKey(keys, "no-secrets", "ed25519"),
                     platform::floorToWholeSeconds(base + 2h), true, false);

    ASSERT_FALSE(agent_.listener.start("Listener"));
    const std::vector<std::string> environment = {"SSH_AUTH_SOCK=" + socket_.string()};
    std::string fingerprints;
    std::string publicKeys;
    // Goes through the keys backwards to build the expected text newest first. ssh-keygen prints a
    // fingerprint line in the form ssh-add uses, so the two outputs can be compared as they are.
    for (auto key = generated.rbegin(); key != generated.rend(); ++key) {
        const auto printed = testing::runTool("ssh-keygen", {"-lf", key->publicKey.string()});
        fingerprints += printed.standardOutput;
        publicKeys += key->publicKeyText;
    }
    const auto listed = testing::runTool("ssh-add", {"-l"}, environment);
    EXPECT_EQ(listed.termination.status, 0) << listed.standardError;
    EXPECT_EQ(listed.standardOutput, fingerprints);
    const auto printed = testing::runTool("ssh-add", {"-L"}, environment);
    EXPECT_EQ(printed.termination.status, 0) << printed.standardError;
    EXPECT_EQ(printed.standardOutput, publicKeys);

    // Keys are changed only through Quorvel itself.
    for (const std::vector<std::string>& change : {std::vector<std::string>{disabled.privateKey.string()},
                                                   {"-d", generated[0].publicKey.string()},
                                                   {"-D"}}) {
        const auto refused = testing::runTool("ssh-add", change, environment);
        EXPECT_NE(refused.termination.status, 0) << change.front() << ": " << refused.standardOutput;
    }
    // The refusals alone do not prove that nothing changed, so the list is read once more.
    EXPECT_EQ(testing::runTool("ssh-add", {"-L"}, environment).standardOutput, publicKeys);
}

TEST_F(SSHAgentServiceTests, ASignRequestReachesTheDecisionWithItsKeyAndRequester) {
    if (const auto why = testing::whyNoOpenSSH()) {
        GTEST_SKIP() << *why;
    }
    const fs::path keys = platform::paths::temporaryDirectory() / "keys";
    fs::create_directories(keys);
    const auto key = testing::generateKey(keys, "deploy", "ed25519");
    const auto disabled = testing::generateKey(keys, "disabled", "ed25519");
    const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
    agent_.vault.add(key, now);
    agent_.vault.add(disabled, now, false);
    ASSERT_FALSE(agent_.listener.start("Listener"));
    const std::vector<std::string> environment = {"SSH_AUTH_SOCK=" + socket_.string()};

    // Refused: the decision said no.
    const auto tested = testing::runTool("ssh-add", {"-T", key.publicKey.string()}, environment);
    EXPECT_NE(tested.termination.status, 0);
    const auto requests = agent_.approvals.requests();
    // Asserted before front() is used, and exactly one, so the key was not asked about twice.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.keyID, agent_.vault.ids()[0]);
    EXPECT_EQ(request.keyName, "deploy");
    EXPECT_EQ(request.approvalPolicy, SSHKeyApprovalPolicy::alwaysPrompt);
    EXPECT_FALSE(request.jitContext);
    EXPECT_FALSE(request.offeredSessionDuration);
    ASSERT_TRUE(request.requester.peer);
    EXPECT_EQ(request.requester.peer->name, "ssh-add");
    EXPECT_EQ(request.requester.peer->path, "/usr/bin/ssh-add");
    ASSERT_GE(request.requester.ancestry.size(), 2u);
    EXPECT_EQ(request.requester.ancestry[1].pid, ::getpid()) << "ssh-add's parent is this test";
    ASSERT_TRUE(request.requester.instigator);
    // The instigator is the process that started the client, here the test itself.
    EXPECT_EQ(request.requester.instigator->pid, ::getpid());
    // ssh-add names the key's file, no host.
    EXPECT_EQ(request.requester.targetHost, std::nullopt);
    EXPECT_EQ(agent_.approvals.stillActive(), std::vector<bool>{true});

    // A key whose CLI access is off is never even asked about.
    EXPECT_NE(
        testing::runTool("ssh-add", {"-T", disabled.publicKey.string()}, environment).termination.status, 0);
    // The count has not moved, so the refusal came before the approval step and not out of it.
    EXPECT_EQ(agent_.approvals.requests().size(), 1u);
}

TEST_F(SSHAgentServiceTests, APeerOfAnotherUserIsClosedBeforeItsFirstFrame) {
    // Optional because the other user's folder is set up only after the checks below; a skipped
    // test must not try to make it.
    std::optional<testing::PlainUserRoot> root;
    if (::geteuid() != 0 || !platform::findExecutable("setpriv") || !platform::findExecutable("ssh-add")) {
        GTEST_SKIP() << "needs root, setpriv and ssh-add to connect as another user";
    }
    root.emplace("quorvel-agent-peer");
    ASSERT_FALSE(root->path().empty());
    // A socket the other user can reach, so only the agent's own check
    // stands in its way.
    testing::AgentUnderTest agent(root->path() / "agent.sock");
    ASSERT_FALSE(agent.listener.start("Listener"));
    // Has to follow the start, which creates the socket with mode 0600. With that mode the kernel
    // would turn the other user away and the agent's own check would go untested.
    ASSERT_EQ(::chmod(agent.listener.socketPath().c_str(), 0666), 0);

    std::error_code error;
    const auto listed = platform::runProcess(
        root->asUser("/usr/bin/ssh-add", {"-l"}, {"SSH_AUTH_SOCK=" + agent.listener.socketPath().string()}),
        {.timeout = std::chrono::seconds(60)}, error);
    ASSERT_TRUE(listed) << error.message();
    // Whether the process ran at all was asserted first, so this status is ssh-add's own failure
    // and not a failed launch.
    EXPECT_NE(listed->termination.status, 0);
    // Closed unanswered: however ssh-add words the broken connection, it
    // never learns what the agent holds. When the close comes before its
    // request is written, the write ends it with SIGPIPE and it says
    // nothing at all.
    EXPECT_EQ(listed->standardOutput.find("no identities"), std::string::npos) << listed->standardOutput;
    // For a process ended by a signal the status holds the signal's number, so the reason has to
    // be looked at first.
    const bool brokenPipe =
        listed->termination.reason == platform::ProcessTermination::Reason::uncaughtSignal &&
        listed->termination.status == SIGPIPE;
    EXPECT_TRUE(brokenPipe || listed->standardError.find("agent") != std::string::npos)
        << listed->standardError;
    // Its own user is still served.
    const auto own =
        testing::runTool("ssh-add", {"-l"}, {"SSH_AUTH_SOCK=" + agent.listener.socketPath().string()});
    EXPECT_EQ(own.standardOutput, "The agent has no identities.\n");
}

TEST_F(SSHAgentServiceTests, APathTooLongForASocketAddressIsRefusedNotCut) {
    // A directory name of 120 characters is more than the 108 bytes Linux gives sun_path, whatever
    // the temporary directory is called.
    testing::AgentUnderTest agent(platform::paths::temporaryDirectory() / std::string(120, 'a') /
                                  "agent.sock");
    EXPECT_EQ(agent.listener.start("Listener"), std::make_error_code(std::errc::filename_too_long));
    EXPECT_EQ(agent.listener.state(), SSHAgentService::State::stopped);
    // The path a silent cut would have bound: the leading bytes that fit, less one for the
    // terminator. Nothing may exist there.
    const std::string cut =
        agent.listener.socketPath().string().substr(0, sizeof(sockaddr_un{}.sun_path) - 1);
    EXPECT_FALSE(fs::exists(cut));
}

TEST_F(SSHAgentServiceTests, ASecondAgentStaysIdleAndAStaleSocketIsReplaced) {
    ASSERT_FALSE(agent_.listener.start("Listener"));
    // Takes the same path as the running agent. Finding it in use is no error, so start() succeeds
    // and the state tells the difference.
    testing::AgentUnderTest second(socket_);
    ASSERT_FALSE(second.listener.start("Listener"));
    EXPECT_EQ(second.listener.state(), SSHAgentService::State::idle);
    second.listener.stop();
    EXPECT_TRUE(fs::exists(socket_)) << "an idle agent leaves the other's socket";

    // A socket file nobody listens at any more.
    const int leftover = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    agent_.listener.stop();
    // The running agent removes its own file on stopping, which also frees the path for the bind
    // below.
    EXPECT_FALSE(fs::exists(socket_));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
    // Bound but not listening, then closed: the file stays behind and connections to it are
    // refused.
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(leftover);

    testing::AgentUnderTest third(socket_);
    ASSERT_FALSE(third.listener.start("Listener"));
    EXPECT_EQ(third.listener.state(), SSHAgentService::State::listening);
    const int fd = connectTo(socket_);
    // A reply proves that the third agent listens at the path itself and has not just left the old
    // file there.
    EXPECT_EQ(exchange(fd, {0, 0, 0, 1, 11}, 9), noIdentities);
    ::close(fd);
}

TEST_F(SSHAgentServiceTests, InTheBoundarysSocketFolderItBindsItsOwnAndRemovesOnlyThat) {
    // The install's folder, which the agent uses as it is: here one of the
    // test's, open to a group as the install's is.
    const fs::path folder = platform::paths::temporaryDirectory() / "sockets";
    fs::create_directories(folder);
    // 02771 is the set-group-ID bit, full rights for owner and group, and search alone for others.
    // chmod() is used because the umask does not touch its result.
    ASSERT_EQ(::chmod(folder.c_str(), 02771), 0);
    testing::AgentUnderTest agent(folder / "Quorvel.SSHAgent.1000.sock", {}, std::nullopt,
                                  [](SSHAgentService::Collaborators& made) { made.protectedSocket = true; });
    ASSERT_FALSE(agent.listener.start("Listener"));
    EXPECT_FALSE(agent.listener.isSocketAdopted());
    // The mask is 07777 here so that the set-group-ID bit is compared too. The folder must keep
    // its mode, where the default folder is expected to be 0700.
    EXPECT_EQ(platform::files::permissions(folder).value_or(0) & 07777, 02771u);
    EXPECT_EQ(platform::files::permissions(agent.listener.socketPath()).value_or(0) & 0777, 0600u);
    const int fd = connectTo(agent.listener.socketPath());
    EXPECT_TRUE(exchange(fd, {0, 0, 0, 1, 11}, noIdentities.size()) == noIdentities);
    ::close(fd);

    // Another socket now stands at the path: stopping leaves it.
    ASSERT_EQ(::unlink(agent.listener.socketPath().c_str()), 0);
    // The path now leads to a socket the agent did not make, so removing by name alone would
    // delete another process's file.
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, agent.listener.socketPath().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    agent.listener.stop();
    EXPECT_TRUE(fs::exists(agent.listener.socketPath()));
    ::close(other);
}

TEST_F(SSHAgentServiceTests, StoppingEndsOpenConnections) {
    ASSERT_FALSE(agent_.listener.start("Listener"));
    const int idle = connectTo(socket_);
    // Checked first, because sending on -1 would fail later and point at the wrong cause.
    ASSERT_GE(idle, 0);
    // The connection is served before the stop.
    ASSERT_EQ(exchange(idle, {0, 0, 0, 1, 11}, 9), noIdentities);
    agent_.listener.stop();
    // Without the stop ending it, this read would wait for the receive timeout and then report
    // false.
    EXPECT_TRUE(closedByPeer(idle));
    ::close(idle);
    EXPECT_EQ(agent_.listener.state(), SSHAgentService::State::stopped);
}

TEST_F(SSHAgentServiceTests, AWorkingPassphraseIsStoredAndReplaced) {
    const auto id = platform::Uuid::random();
    // Both calls use the same identifier, so the second has to overwrite the first and not be
    // refused as a duplicate.
    agent_.listener.storePassphrase("first", id);
    agent_.listener.storePassphrase("second", id);
    // Read back through the vault's own store and not the listener, which shows the passphrase
    // really arrived there.
    const auto stored = agent_.vault.services().vaultKeychainStore().readSSHPassphrase(id);
    EXPECT_EQ(std::string(stored.span().begin(), stored.span().end()), "second");
}

} // namespace
} // namespace quorvel
