// The host program of this build, as the browser runs it. Built here, it is
// no program of an install: it has no team, so it never runs a tool.

#include "TestSupport/NativeMessaging/NativeMessagingClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

// POSIX leaves this declaration to the program. It has to stand outside the namespaces, since
// inside one it would name a different variable.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::exchange;
using testing::jsonFrame;
using testing::plan;
using testing::request;
using testing::write;
using Value = testing::HostJsonValue;

const fs::path host = QUORVEL_NATIVE_HOST;

// Builds the child's environment from this process's own: entries named in `removed` or assigned
// in `set` are left out, then `set` is appended. With QUORVEL_DEBUG=1 inherited, a `set` of
// "QUORVEL_DEBUG=" leaves just that one entry for the name, so the child cannot pick up the old
// value.
std::vector<std::string> environmentWith(const std::vector<std::string>& set,
                                         const std::vector<std::string>& removed = {}) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        bool replaced = std::find(removed.begin(), removed.end(), name) != removed.end();
        for (const auto& assignment : set) {
            replaced = replaced || assignment.substr(0, assignment.find('=')) == name;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    result.insert(result.end(), set.begin(), set.end());
    return result;
}

// A file that cannot be opened reads as empty text; nothing is thrown.
std::string fileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// XDG_STATE_HOME must be set, because a path cannot be made from a null pointer. It must also be a
// scratch folder, as the log test deletes everything below the path returned here.
fs::path stateFolder() {
    return fs::path(std::getenv("XDG_STATE_HOME")) / "quorvel";
}

// The trailing slash is part of the origin: the refusal test cuts it off to get its near miss.
const std::string allowed = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

fs::path manifestFolder() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "chromium/NativeMessagingHosts";
}

// The manifest the install's script writes, allowing `allowed` to start
// the host at `path`.
void writeManifest(const std::string& path) {
    fs::create_directories(manifestFolder());
    Value manifest = Value::object();
    manifest["name"] = "com.quorvel.nativehost";
    manifest["path"] = path;
    manifest["type"] = "stdio";
    manifest["allowed_origins"] = Value::array({allowed});
    // Opening the stream truncates, so each call replaces the manifest before it. The temporary
    // closes at the end of the statement, which puts the text on disk before a host is started.
    std::ofstream(manifestFolder() / "com.quorvel.nativehost.json") << manifest.dump();
}

// Five frames go in over three writes and five replies must come back in the same order. The empty
// and the oversized frame each get an error and do not end the loop. The last frame shares a write
// with the oversized one, so its own answer, invalidHost for a missing host, shows that the host
// found the next frame boundary.
TEST(NativeHostProcess, ABuiltHostAnswersInOrderAndFindsNoToolToRun) {
    writeManifest(host.string());
    const auto seen = exchange(
        plan({write({jsonFrame(request("nope")),
                     jsonFrame(request("listCredentials", {{"host", "example.com"}}))}),
              write({testing::textFrame("")}),
              write({testing::repeatedFrame("x", 1024 * 1024 + 1), jsonFrame(request("listCredentials"))})}),
        host, {allowed});
    EXPECT_EQ(seen.status, 0) << seen.standardError;
    // This has to be an assertion, as the lines below index the replies and would run past a
    // shorter vector.
    ASSERT_EQ(seen.replies.size(), 5U) << seen.standardError;
    EXPECT_EQ(seen.replies[0].at("detail"), "Unknown message type: nope");
    // No tool was started, so the -1 is not the exit status of any process.
    EXPECT_EQ(seen.replies[1],
              (Value{{"ok", false},
                     {"error", "cliFailure"},
                     {"detail",
                      R"(nonZeroExit(status: -1, stderr: "A signed Quorvel CLI could not be found."))"}}));
    EXPECT_EQ(seen.replies[2].at("error"), "invalidRequest");
    EXPECT_EQ(seen.replies[3].at("error"), "invalidRequest");
    EXPECT_EQ(seen.replies[4], (Value{{"ok", false}, {"error", "invalidHost"}}));
    EXPECT_EQ(seen.prefixes, seen.sizes);
    EXPECT_TRUE(seen.trailing.empty());
}

TEST(NativeHostProcess, TheDebugLogIsTheUsersAloneAndHoldsOnlyTheLoopsMessages) {
    writeManifest(host.string());
    const auto log = stateFolder() / "native-host.log";
    // Clearing the folder first means that whatever exists later, and the modes it has, come from
    // the runs below.
    fs::remove_all(stateFolder());
    const auto quiet = exchange(plan({write({jsonFrame(request("openApp"))})}), host, {allowed},
                                environmentWith({}, {"QUORVEL_DEBUG"}));
    EXPECT_EQ(quiet.replies.size(), 1U);
    EXPECT_FALSE(fs::exists(stateFolder())) << "no log was asked for";

    const auto secret = "hunter2-not-logged";
    // The first run has to create the log and the second has to add to it. The variable is
    // assigned no value here and logging is still expected, while the quiet run above had the
    // variable removed.
    for (int run = 0; run < 2; ++run) {
        const auto seen = exchange(plan({write({jsonFrame(request("listCredentials", {{"host", secret}}))})}),
                                   host, {allowed}, environmentWith({"QUORVEL_DEBUG="}));
        EXPECT_EQ(seen.replies.size(), 1U);
    }
    const auto text = fileText(log);
    std::istringstream lines(text);
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
        // A line is "[" at 0, a time of 19 characters at 1 to 19, "Z] " at 20 to 22, and the
        // message from 23. A shorter line must stop the test, because substr throws when its start
        // lies past the end.
        ASSERT_GE(line.size(), 23U) << line;
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line.substr(20, 3), "Z] ") << line;
        messages.push_back(line.substr(23));
    }
    const std::vector<std::string> one = {"Host process started", "Received request", "Sending response",
                                          "Stdin closed, exiting."};
    // Both runs' messages must be there, eight lines in all, so a log truncated at start would
    // fail here.
    std::vector<std::string> two = one;
    two.insert(two.end(), one.begin(), one.end());
    EXPECT_EQ(messages, two);
    EXPECT_EQ(text.find(secret), std::string::npos);
    struct ::stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits along with the permissions, so none of those may
    // be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat(stateFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);

    // A link in the log's place is never written through.
    fs::remove(log);
    // The target exists before the link does, so a host that followed the link could open it. The
    // run below sends no frames, yet the start message alone would leave text in the target.
    const auto elsewhere = fs::path(std::getenv("HOME")) / "elsewhere";
    std::ofstream(elsewhere) << "";
    fs::create_symlink(elsewhere, log);
    (void)exchange(plan({}), host, {allowed}, environmentWith({"QUORVEL_DEBUG=1"}));
    EXPECT_EQ(fileText(elsewhere), "");
}

TEST(NativeHostProcess, AnOriginTheManifestsDoNotAllowGetsNoFrameRead) {
    writeManifest(host.string());
    const auto opening = plan({write({jsonFrame(request("openApp"))})});
    // The same plan is served once with the allowed origin, so the refusals that follow come down
    // to the arguments and the manifest.
    const auto served = exchange(opening, host, {allowed});
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(served.replies.size(), 1U);

    // Another extension, a near miss, an empty origin, and none at all: a
    // browser always names one, so a start without is no browser's.
    const std::vector<std::vector<std::string>> refusedArguments = {
        {"chrome-extension://pppppppppppppppppppppppppppppppp/"},
        {allowed.substr(0, allowed.size() - 1)},
        {""},
        {}};
    for (const auto& arguments : refusedArguments) {
        // Calling front() on an empty vector is undefined, so the start without arguments gets a
        // label of its own for the failure messages.
        const auto named = arguments.empty() ? std::string("(none)") : arguments.front();
        const auto refused = exchange(opening, host, arguments);
        EXPECT_EQ(refused.status, 1) << named;
        EXPECT_TRUE(refused.replies.empty()) << named;
        EXPECT_NE(refused.standardError.find("origin"), std::string::npos) << named << refused.standardError;
    }
    // The manifest must name this host.
    writeManifest("/usr/bin/true");
    EXPECT_TRUE(exchange(opening, host, {allowed}).replies.empty());
    fs::remove(manifestFolder() / "com.quorvel.nativehost.json");
    EXPECT_TRUE(exchange(opening, host, {allowed}).replies.empty());
}

} // namespace
} // namespace quorvel
