/*
 * Drives an SSHAgentListener over a real Unix stream socket and compares its replies byte for
 * byte. The fixture builds a listener on one socket path, and a test has to start it before
 * connecting. Requests and replies are frames: a four-byte big-endian length, then that many
 * bytes, of which the first is the message type. Other tests cover the socket file itself: when a
 * second listener starts, when one stops and when a dead file is left behind.
 */
#include "QuorvelBridgeHost/SSHAgent/SSHAgentListener.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Gives back -1 when the connection fails, so callers must check the descriptor. A connected one
// gets a receive timeout of 30 seconds, which turns a silent agent into a failed test instead of a
// hung one.
int connectTo(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is not written, so sun_path stays terminated; a
    // longer path would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

// What the agent answers, up to `expected` bytes; with `thenCloses`, the
// connection must then end.
Bytes exchange(const fs::path& path, const Bytes& request, std::size_t expected, bool thenCloses = false) {
    const int fd = connectTo(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    Bytes answer;
    std::uint8_t buffer[256];
    while (answer.size() < expected) {
        // A read may bring more than is still expected. The surplus is kept, so a reply that is
        // too long can fail the caller's comparison too. With `expected` 0 the loop is skipped.
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        answer.insert(answer.end(), buffer, buffer + count);
    }
    if (thenCloses) {
        // Zero is an end of stream; a timeout gives -1 and further data a positive count, and both
        // fail here.
        EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0);
    }
    ::close(fd);
    return answer;
}

class SSHAgentListenerTests : public ::testing::Test {
protected:
    fs::path socket_ = platform::paths::dotQuorvelDirectory() / "agent.sock";
    SSHAgentListener listener_{socket_};
};

TEST_F(SSHAgentListenerTests, ListsNoIdentitiesAndRefusesEverythingElse) {
    ASSERT_FALSE(listener_.start("Listener"));
    ASSERT_EQ(listener_.state(), SSHAgentListener::State::listening);
    EXPECT_FALSE(listener_.isSocketAdopted());
    EXPECT_EQ(platform::files::permissions(socket_).value_or(0) & 0777, 0600u);
    EXPECT_EQ(platform::files::permissions(socket_.parent_path()).value_or(0) & 0777, 0700u);

    // Length 5, then type 12 and a four-byte key count of zero.
    const Bytes identitiesAnswer = {0, 0, 0, 5, 12, 0, 0, 0, 0};
    const Bytes failure = {0, 0, 0, 1, 5};
    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
        bool closes = false;
    };
    // Each entry gets its own connection from exchange(), so one that ends cannot disturb the
    // next. The oversized frame announces 0x00100001, that is 1,048,577 bytes.
    const std::vector<Case> cases = {
        {"identity list", {0, 0, 0, 1, 11}, identitiesAnswer},
        {"remove all identities", {0, 0, 0, 1, 19}, failure},
        {"unknown type", {0, 0, 0, 1, 200}, failure},
        {"truncated sign request", {0, 0, 0, 2, 13, 0}, failure},
        {"two frames at once", {0, 0, 0, 1, 11, 0, 0, 0, 1, 19}, {0, 0, 0, 5, 12, 0, 0, 0, 0, 0, 0, 0, 1, 5}},
        // Longer than any client may send: the connection ends unanswered.
        {"oversized frame", {0, 0x10, 0, 1, 11}, {}, true},
        {"empty frame", {0, 0, 0, 0}, {}, true},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(exchange(socket_, entry.request, entry.answer.size(), entry.closes), entry.answer)
            << entry.what;
    }
}

TEST_F(SSHAgentListenerTests, OpenSSHsOwnClientReachesIt) {
    const auto sshAdd = platform::findExecutable("ssh-add");
    if (!sshAdd) {
        GTEST_SKIP() << "ssh-add is not installed";
    }
    ASSERT_FALSE(listener_.start("Listener"));
    std::error_code error;
    const auto listed = platform::runProcess(
        {.executable = *sshAdd,
         .arguments = {"-l"},
         .environment = std::vector<std::string>{"SSH_AUTH_SOCK=" + socket_.string(), "PATH=/usr/bin:/bin"}},
        {.timeout = std::chrono::seconds(60)}, error);
    ASSERT_TRUE(listed) << error.message();
    // ssh-add exits with 1 when the agent answers but holds no keys, and with 2 when it cannot
    // reach an agent.
    EXPECT_EQ(listed->termination.status, 1);
    EXPECT_EQ(listed->standardOutput, "The agent has no identities.\n") << listed->standardError;
}

TEST_F(SSHAgentListenerTests, ASecondAgentStaysIdleAndAStaleSocketIsReplaced) {
    ASSERT_FALSE(listener_.start("Listener"));
    SSHAgentListener second(socket_);
    ASSERT_FALSE(second.start("Listener"));
    EXPECT_EQ(second.state(), SSHAgentListener::State::idle);
    second.stop();
    EXPECT_TRUE(fs::exists(socket_)) << "an idle agent leaves the other's socket";

    // A socket file nobody listens at any more.
    const int leftover = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The stop has to come before the bind below, which fails while a file exists at the path.
    listener_.stop();
    EXPECT_FALSE(fs::exists(socket_));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
    // Binding creates the file and closing the descriptor does not remove it, so what remains is a
    // path that refuses connections.
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(leftover);

    SSHAgentListener third(socket_);
    ASSERT_FALSE(third.start("Listener"));
    EXPECT_EQ(third.state(), SSHAgentListener::State::listening);
    EXPECT_EQ(exchange(socket_, {0, 0, 0, 1, 11}, 9), (Bytes{0, 0, 0, 5, 12, 0, 0, 0, 0}));
}

TEST_F(SSHAgentListenerTests, StoppingEndsOpenConnections) {
    ASSERT_FALSE(listener_.start("Listener"));
    const int idle = connectTo(socket_);
    ASSERT_GE(idle, 0);
    // The connection is served before the stop.
    const Bytes request = {0, 0, 0, 1, 11};
    ASSERT_EQ(::send(idle, request.data(), request.size(), MSG_NOSIGNAL), 5);
    std::uint8_t answer[9];
    // MSG_WAITALL gathers the whole reply of 4 + 5 bytes, so nothing is left to be mistaken for
    // data after the stop.
    ASSERT_EQ(::recv(idle, answer, sizeof answer, MSG_WAITALL), 9);
    listener_.stop();
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);
    ::close(idle);
    EXPECT_EQ(listener_.state(), SSHAgentListener::State::stopped);
}

} // namespace
} // namespace quorvel
