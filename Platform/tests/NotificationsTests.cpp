/*
 * Exercises notification delivery at three levels: observers inside one process, the datagram
 * coding, and delivery between centres that share a folder of Unix sockets. The in-process tests
 * call post and look at a list of calls directly, while the distributed ones receive on another
 * thread and so collect through an Inbox that waits. Centres built on the same folder reach each
 * other through the sockets there, so some tests place their own sockets in it or write raw
 * datagrams to a centre's socket. Two tests fork, to check delivery from another process and from
 * another user.
 */
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using json::Json;
namespace fs = std::filesystem;

// Collects what a distributed observer receives on the centre's thread.
class Inbox {
public:
    NotificationCallback callback() {
        return [this](const Notification& notification) {
            const std::lock_guard lock(mutex_);
            received_.push_back(notification);
            changed_.notify_all();
        };
    }

    // Waits for `count` notifications, then a moment longer to catch any
    // that should not come, and returns everything received.
    std::vector<Notification> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The wait ends as soon as enough have arrived and gives up after five seconds. A timeout
        // isn't reported here: the caller sees it as a list that is too short. With a count of 0
        // the condition holds at once, so only the pause below remains.
        changed_.wait_for(lock, 5s, [&] { return received_.size() >= count; });
        // The callback needs this mutex to append, so sleeping with it held would keep out the
        // very extras the pause is there to catch.
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        lock.lock();
        return received_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notification> received_;
};

std::vector<std::string> names(const std::vector<Notification>& notifications) {
    std::vector<std::string> result;
    for (const auto& notification : notifications) {
        result.push_back(notification.name);
    }
    return result;
}

TEST(NotificationCenterTests, DeliversByNameAndObjectInRegistrationOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    const auto record = [&](std::string label) {
        // The label is copied into the callback because the parameter is gone once record returns;
        // the list is shared by reference so that the order across observers shows.
        return [&calls, label](const Notification& n) { calls.push_back(label + ":" + n.name); };
    };
    center.addObserver("a", std::nullopt, {}, record("anyObjectOfA"));
    center.addObserver(std::nullopt, "x", {}, record("anyNameOfX"));
    center.addObserver("a", "x", {}, record("aOfX"));
    center.addObserver(std::nullopt, std::nullopt, {}, record("all"));

    // A post without an object doesn't match observers that ask for "x", so the first post makes
    // two calls. The second matches all four observers and the third only the one without filters,
    // seven calls in total.
    center.post("a");
    center.post("a", "x");
    center.post("b", "y");
    EXPECT_EQ(calls, (std::vector<std::string>{"anyObjectOfA:a", "all:a", "anyObjectOfA:a", "anyNameOfX:a",
                                               "aOfX:a", "all:a", "all:b"}));
}

TEST(NotificationCenterTests, ObserversChangedDuringDeliveryAndExecutors) {
    NotificationCenter center;
    std::vector<std::string> calls;
    std::vector<std::function<void()>> queued;
    // Declared before the first observer because that callback refers to it, and filled in before
    // the first post, when the callback reads it.
    ObserverToken second;
    center.addObserver("n", std::nullopt, {}, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(second);
        center.addObserver("n", std::nullopt, {}, [&](const Notification&) { calls.push_back("late"); });
    });
    second =
        center.addObserver("n", std::nullopt, {}, [&](const Notification&) { calls.push_back("second"); });
    // This executor only stores the work. The observer's call therefore shows up when the test
    // runs the stored function, not during post.
    const ObserverToken queuedToken = center.addObserver(
        "n", std::nullopt, [&](std::function<void()> work) { queued.push_back(std::move(work)); },
        [&](const Notification&) { calls.push_back("queued"); });

    center.post("n");
    // Removed during the delivery: not called; added during it: not yet.
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    ASSERT_EQ(queued.size(), 1U);
    queued.front()();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "queued"}));

    // A queued call of an observer removed in the meantime does nothing.
    center.post("n");
    // The second post has already queued a call by now, so the removal comes between queueing and
    // running.
    center.removeObserver(queuedToken);
    queued.back()();
    // The one "queued" is from the first post; running the second stored call added nothing.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "queued"), 1);
    // The first post registered one late observer, which the second post calls. The second post
    // registers another, which isn't called yet, so the count is 1 and not 2.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "late"), 1);
}

TEST(NotificationCenterTests, ReadsIntegerUserInfo) {
    // Fractions are cut off, so 4242.9 reads as 4242. Strings and booleans aren't converted, and
    // numbers outside the signed 64-bit range, such as 1e300 or the largest unsigned value, give
    // nothing instead of a wrapped result.
    const struct {
        std::optional<Json> userInfo;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {Json{{"pid", 4242}}, 4242},
        {Json{{"pid", -7}}, -7},
        {Json{{"pid", 4242.9}}, 4242},
        {Json{{"pid", "4242"}}, std::nullopt},
        {Json{{"pid", true}}, std::nullopt},
        {Json{{"pid", 1e300}}, std::nullopt},
        {Json{{"pid", 18446744073709551615ULL}}, std::nullopt},
        {Json{{"other", 1}}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Notification notification{"n", std::nullopt, c.userInfo};
        EXPECT_EQ(notification.integerUserInfo("pid"), c.expected)
            << (c.userInfo ? c.userInfo->dump() : "none");
    }
}

TEST(DistributedNotificationCodingTests, RoundTripsAndRefusesMalformedDatagrams) {
    const Notification full{"com.example.changed", "app.example",
                            Json{{"pid", 12}, {"ratio", 0.5}, {"label", "x"}, {"list", {1, "two"}}}};
    const Notification bare{"com.example.bare", std::nullopt, std::nullopt};
    for (const auto& notification : {full, bare}) {
        const auto datagram = DistributedNotificationCoding::encode(notification);
        ASSERT_TRUE(datagram);
        EXPECT_EQ(DistributedNotificationCoding::decode(*datagram), notification);
    }
    // An unknown key is ignored, and an explicit null means the same as a missing object or
    // userInfo.
    EXPECT_EQ(
        DistributedNotificationCoding::decode(R"({"name":"n","object":null,"userInfo":null,"extra":1})"),
        (Notification{"n", std::nullopt, std::nullopt}));

    // The name alone fills the maximum size, so the JSON around it pushes the datagram over the
    // limit. The same text serves below to show that decode refuses oversized input too.
    const std::string oversized(DistributedNotificationCoding::maximumDatagramSize, 'x');
    EXPECT_FALSE(DistributedNotificationCoding::encode(Notification{oversized, std::nullopt, std::nullopt}));
    const std::vector<std::string> malformed = {R"({"name":"n")",
                                                "[]",
                                                R"({"object":"o"})",
                                                R"({"name":""})",
                                                R"({"name":7})",
                                                R"({"name":"n","object":1})",
                                                R"({"name":"n","userInfo":[1]})",
                                                "\xff",
                                                R"({"name":")" + oversized + R"("})"};
    for (const std::string& datagram : malformed) {
        // Only the first 40 characters are printed, which keeps the oversized case from flooding
        // the test output.
        EXPECT_FALSE(DistributedNotificationCoding::decode(datagram)) << datagram.substr(0, 40);
    }
}

TEST(DistributedNotificationCodingTests, SurvivesTruncatedAndCorruptedDatagrams) {
    const auto good = DistributedNotificationCoding::encode(Notification{
        "com.example.changed", "app.example", Json{{"pid", 12}, {"nested", {{"a", {1, 2.5, nullptr}}}}}});
    ASSERT_TRUE(good);
    // Any shorter prefix lacks the closing brace of the outer object, so each one has to be
    // refused, including the empty one.
    for (std::size_t length = 0; length < good->size(); ++length) {
        EXPECT_FALSE(DistributedNotificationCoding::decode(std::string_view(*good).substr(0, length)));
    }
    for (std::size_t i = 0; i < good->size(); ++i) {
        // The masks change the lowest bit, switch the case of ASCII letters, and turn an ASCII
        // byte into a non-ASCII one. Some results are still valid datagrams, so the outcome is
        // ignored: the loop only requires that decode returns without throwing or crashing.
        for (const unsigned char mask : {0x01, 0x20, 0x80}) {
            std::string corrupted = *good;
            corrupted[i] = static_cast<char>(static_cast<unsigned char>(corrupted[i]) ^ mask);
            (void)DistributedNotificationCoding::decode(corrupted);
        }
    }
}

class DistributedNotificationCenterTests : public ::testing::Test {
protected:
    fs::path folder_ = paths::runtimeDirectory() / "notify";
};

TEST_F(DistributedNotificationCenterTests, ReachesEveryObserverOnceIncludingTheSender) {
    DistributedNotificationCenter sender(folder_);
    DistributedNotificationCenter other(folder_);
    Inbox own;
    Inbox foreign;
    Inbox filtered;
    sender.addObserver(std::nullopt, std::nullopt, {}, own.callback());
    other.addObserver("wanted", "obj", {}, foreign.callback());
    other.addObserver("other", std::nullopt, {}, filtered.callback());
    // Only the owner may list or enter the folder; group and others get no access at all.
    EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);

    // Sent first, so that if the name filter let it through, the other centre's inbox would hold
    // two entries instead of one.
    sender.post("skipped", "obj");
    sender.post("wanted", "obj", Json{{"pid", 5}});

    const auto ownReceived = own.waitFor(2);
    EXPECT_EQ(names(ownReceived), (std::vector<std::string>{"skipped", "wanted"}));
    const auto foreignReceived = foreign.waitFor(1);
    ASSERT_EQ(foreignReceived.size(), 1U);
    EXPECT_EQ(foreignReceived[0], (Notification{"wanted", "obj", Json{{"pid", 5}}}));
    // Waiting for zero still allows the short pause, which gives a wrongly delivered notification
    // time to arrive.
    EXPECT_TRUE(filtered.waitFor(0).empty());
}

TEST_F(DistributedNotificationCenterTests, UnlinksDeadSocketsAndNeverBlocksOnFullOnes) {
    DistributedNotificationCenter center(folder_);
    Inbox inbox;
    center.addObserver(std::nullopt, std::nullopt, {}, inbox.callback());

    // A socket left by a process that is gone, one that never reads, and a
    // file that is no socket at all.
    const auto bindAt = [](const fs::path& path) {
        // bind creates an entry in the file system that outlives the descriptor. The caller owns
        // the returned descriptor and decides whether the socket stays open.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    };
    // Closing the descriptor leaves the path behind with nobody listening, as after a crash.
    const fs::path dead = folder_ / "1-1.sock";
    ::close(bindAt(dead));
    const fs::path stuck = folder_ / "2-2.sock";
    // Kept open but never read, so its queue fills up during the flood. A post that waited for
    // room would hang the loop below.
    const int stuckFD = bindAt(stuck);
    const fs::path plain = folder_ / "3-3.sock";
    std::ofstream(plain) << "not a socket";

    for (int i = 0; i < 2000; ++i) {
        center.post("flood");
    }
    // The three entries are treated differently: a dead socket is cleaned up, while a full one
    // still has an owner and a plain file isn't the centre's to delete.
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_TRUE(fs::exists(plain));
    // One arrival is enough here; the test doesn't say how many of the 2000 posts get through.
    EXPECT_FALSE(inbox.waitFor(1).empty());
    ::close(stuckFD);
}

TEST_F(DistributedNotificationCenterTests, AnotherProcessReceivesEachPostOnce) {
    // One pipe tells the parent that the child is observing, the other carries back how many
    // notifications the child saw.
    int ready[2];
    int result[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::size_t count = 0;
        {
            // The inner scope destroys the centre before the child replies. _exit runs no
            // destructors, so without the scope the child's socket would stay in the folder and
            // the parent's check for an empty folder would fail.
            DistributedNotificationCenter center(folder_);
            Inbox inbox;
            center.addObserver("ping", std::nullopt, {}, inbox.callback());
            // Written only after addObserver returns, so the parent can't post before there is an
            // observer to reach.
            const char byte = 'r';
            (void)::write(ready[1], &byte, 1);
            count = inbox.waitFor(1).size();
        }
        // The count travels as one digit: '1' for a single delivery, '0' for none and '2' for a
        // duplicate.
        const char reply = static_cast<char>('0' + count);
        (void)::write(result[1], &reply, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    DistributedNotificationCenter(folder_).post("ping", std::nullopt, Json{{"pid", ::getpid()}});
    ASSERT_EQ(::read(result[0], &byte, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(byte, '1');
    // The child's socket went with its centre.
    EXPECT_TRUE(fs::is_empty(folder_));
    for (int fd : {ready[0], ready[1], result[0], result[1]}) {
        ::close(fd);
    }
}

// Sends one raw datagram to `socketPath`; true when the kernel took it.
bool sendRawDatagram(const fs::path& socketPath, const std::string& datagram) {
    // Going around encode and the centre lets the tests choose the exact bytes and the user they
    // come from.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    const auto sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    // sendto returns -1 on failure, so the size is cast to the signed type for the comparison.
    return sent == static_cast<ssize_t>(datagram.size());
}

TEST_F(DistributedNotificationCenterTests, DropsPostsFromAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to send as another user";
    }
    DistributedNotificationCenter center(folder_);
    Inbox inbox;
    center.addObserver(std::nullopt, std::nullopt, {}, inbox.callback());
    ASSERT_FALSE(fs::is_empty(folder_));
    // Adding the observer created the centre's socket, the single entry in this folder.
    const fs::path socketPath = fs::directory_iterator(folder_)->path();
    // Open the way in through this test's own folders, so that only the
    // sender check stands between another user and the observer.
    fs::permissions(socketPath, fs::perms::all, fs::perm_options::add);
    // Climbs from the folder towards the root, letting others pass through each level, and stops
    // at the first one that already allows it. Otherwise folder permissions would stop the other
    // user before the sender check came into play.
    for (fs::path path = folder_; path != path.root_path(); path = path.parent_path()) {
        if ((fs::status(path).permissions() & fs::perms::others_exec) != fs::perms::none) {
            break;
        }
        fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group ids change first, because a process that has given up root as its user may no
        // longer change them.
        const bool dropped = ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
        const bool sent = dropped && sendRawDatagram(socketPath, R"({"name":"intruder"})");
        ::_exit(sent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without this, a datagram that never left the child would look the same as one the centre
    // dropped.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's datagram was not sent";

    // The same bytes from this user arrive, so the drop above was the check.
    ASSERT_TRUE(sendRawDatagram(socketPath, R"({"name":"neighbour"})"));
    // The intruder's datagram was sent first, so a list holding just the neighbour also shows that
    // the earlier one was dropped.
    EXPECT_EQ(names(inbox.waitFor(1)), (std::vector<std::string>{"neighbour"}));
}

} // namespace
} // namespace quorvel::platform
