/*
 * Runs AppInstanceChannel through its text form and over a real Unix socket, with several channels
 * in one process standing in for copies of the app. A claim ends in one of three ways: the channel
 * listens, its request is forwarded to whoever listens already, or it is unavailable. The socket
 * tests share one path under XDG_RUNTIME_DIR, so what a test leaves there decides how the next
 * claim on it ends. A listening channel hears requests through Qt's event loop, which the test has
 * to run itself.
 */
#include "Quorvel/App/AppInstanceChannel.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Message = AppInstanceChannel::Message;

// Qt allows one application object per process, so one that exists already is kept.
// QCoreApplication holds on to argc and argv by reference, which is why they are static, and the
// object is left alive for the tests that follow.
void ensureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "QuorvelAppTests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

TEST(AppInstanceChannel, RequestsReadAsTheyWereWritten) {
    // A line that maps to nullopt has to be refused: "open" needs at least one link after it, with
    // or without the trailing space, and the verbs are case sensitive.
    const std::pair<std::string, std::optional<Message>> lines[] = {
        {"activate", Message{Message::Kind::activate, {}}},
        {"open file:///a%20b.env file:///c.env",
         Message{Message::Kind::open, {"file:///a%20b.env", "file:///c.env"}}},
        {"open", std::nullopt},
        {"open ", std::nullopt},
        {"Activate", std::nullopt},
        {"quit", std::nullopt},
    };
    for (const auto& [line, message] : lines) {
        EXPECT_EQ(AppInstanceChannel::decode(line), message) << line;
        // Refused lines have no message to write back, so only the good ones are checked in both
        // directions.
        if (message) {
            EXPECT_EQ(AppInstanceChannel::encode(*message), line);
        }
    }
    EXPECT_EQ(AppInstanceChannel::messageFor({}, "/home/p"), (Message{Message::Kind::activate, {}}));
    // The option is dropped, the relative name is joined to /home/p with its space written as %20,
    // and /etc/../tmp/x.env is folded to /tmp/x.env before it becomes a link.
    EXPECT_EQ(
        AppInstanceChannel::messageFor({"--verbose", "secrets one.env", "/etc/../tmp/x.env"}, "/home/p"),
        (Message{Message::Kind::open, {"file:///home/p/secrets%20one.env", "file:///tmp/x.env"}}));
}

class AppInstanceChannelSocket : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    fs::path socket = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "Quorvel.App.sock";
    AppInstanceChannel::Place place{socket};
};

TEST_F(AppInstanceChannelSocket, TheFirstCopyListensAndHearsWhatLaterOnesHandOver) {
    AppInstanceChannel first;
    std::string problem;
    ASSERT_EQ(first.claim(Message{}, problem, place), AppInstanceChannel::Claim::listening) << problem;
    struct ::stat info {};
    // lstat does not follow links, so a symbolic link at this path would fail the S_ISSOCK check.
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    first.serve();
    std::vector<Message> heard;
    first.setHandler([&](const Message& message) { heard.push_back(message); });

    const Message open{Message::Kind::open, {"file:///tmp/project/.env"}};
    AppInstanceChannel second;
    ASSERT_EQ(second.claim(open, problem, place), AppInstanceChannel::Claim::forwarded) << problem;
    AppInstanceChannel third;
    ASSERT_EQ(third.claim(Message{}, problem, place), AppInstanceChannel::Claim::forwarded) << problem;
    QElapsedTimer waited;
    waited.start();
    // The handler runs from these events, on this same thread. Five seconds bound the wait, and a
    // request that never arrives then shows up as a mismatch in the comparison below.
    while (heard.size() < 2 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(heard, (std::vector<Message>{open, Message{}}));
    EXPECT_TRUE(fs::exists(socket)) << "a copy that handed over leaves the socket alone";
}

TEST_F(AppInstanceChannelSocket, ASocketLeftByACopyThatEndedIsTakenOver) {
    {
        // Closing a bound Unix socket leaves its file behind, which is the state a copy that ended
        // without cleaning up would leave.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and the copy stops one byte short of the array, so the path stays
        // null-terminated.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::exists(socket));
    std::string problem;
    {
        // The inner scope ends the channel before the path is looked at again, as the socket file
        // goes with it.
        AppInstanceChannel channel;
        EXPECT_EQ(channel.claim(Message{}, problem, place), AppInstanceChannel::Claim::listening) << problem;
    }
    EXPECT_FALSE(fs::exists(socket)) << "the first copy removes its socket when it ends";

    // Something else that is not a socket of ours is never removed.
    std::ofstream(socket) << "not a socket";
    AppInstanceChannel channel;
    EXPECT_EQ(channel.claim(Message{}, problem, place), AppInstanceChannel::Claim::unavailable);
    EXPECT_TRUE(fs::exists(socket));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// Behind the boundary a later copy hands its request only to a listener
// that runs with the boundary's group: a program of the user that bound
// the socket first gets not a byte, and the copy says so.
TEST_F(AppInstanceChannelSocket, ALaterCopyHandsNothingToAListenerWithoutTheGroup) {
    // Non-blocking, so that accept below fails at once instead of hanging the test when nobody has
    // connected.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    const Message open{Message::Kind::open, {"file:///tmp/project/.env"}};
    std::string problem;
    AppInstanceChannel later;
    // The listener belongs to this very process, so asking for its effective group plus one asks
    // for a group it does not run with.
    EXPECT_EQ(later.claim(open, problem, AppInstanceChannel::Place{socket, ::getegid() + 1}),
              AppInstanceChannel::Claim::unavailable);
    EXPECT_EQ(problem,
              "the program listening at " + socket.string() + " is not Quorvel's app, and is handed nothing");
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0) << "the copy never connected";
    char byte = 0;
    // A result of 0 means the other end closed without sending; a single byte sent would give 1.
    EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0) << "the listener was sent something";
    ::close(accepted);

    // A listener with the group is handed the request.
    AppInstanceChannel sameGroup;
    EXPECT_EQ(sameGroup.claim(open, problem, AppInstanceChannel::Place{socket, ::getegid()}),
              AppInstanceChannel::Claim::forwarded)
        << problem;
    const int second = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(second, 0);
    std::string received(256, '\0');
    // The claim has returned by now, so the request already waits in the socket. The newline
    // expected at its end is not part of what encode gives; it marks the end of the request on the
    // wire.
    const auto count = ::recv(second, received.data(), received.size(), 0);
    ASSERT_GT(count, 0);
    received.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(received, "open file:///tmp/project/.env\n");
    ::close(second);
    ::close(listener);
    // The test bound this path itself, and closing the listener does not remove it.
    fs::remove(socket);
}

} // namespace
} // namespace quorvel
