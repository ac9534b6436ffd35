// The installed native host, talked to as the browser talks to it (a Python
// native-messaging client) and run by a plain user (setpriv), with the
// stand-in tool in the install's tool's place, recorded there as the tool.

#include "InstalledProgramSupport.hpp"
#include "TerminalSessionSupport.hpp"

#include "TestSupport/NativeMessaging/NativeMessagingClient.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::jsonFrame;
using testing::plan;
using testing::rawFrame;
using testing::request;
using testing::textFrame;
using testing::write;
using Value = testing::HostJsonValue;

std::string installedText(const fs::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("");
}

class InstalledNativeHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: only root's install gives the host the code identity it checks";
        }
        if (!platform::findExecutable("setpriv")) {
            GTEST_SKIP() << "needs setpriv";
        }
        // A folder the plain user can enter.
        user_.emplace("quorvel-native-host");
        ASSERT_FALSE(user_->path().empty());
        install_.emplace(user_->path());
        ASSERT_NO_FATAL_FAILURE(install_->install());
        prefix_ = install_->prefix();
        host_ = prefix_ / "libexec/quorvel/QuorvelNativeHost";
        work_ = user_->path() / "work";
        fs::create_directories(work_);
        fs::permissions(work_, fs::perms::all);
        // The stand-in in the tool's place, recorded there as the tool.
        ASSERT_NO_FATAL_FAILURE(testing::putInToolsPlace(*install_, QUORVEL_STAND_IN_TOOL));
        // The browsers' manifests for one extension, written by the install's
        // script as the user runs it.
        const auto written = testing::run(user_->asUser(
            prefix_ / "libexec/quorvel/quorvel-install-native-host-manifests", {"--origin", origin_}));
        ASSERT_EQ(written.termination.status, 0) << written.standardError;
    }

    // The client run by the plain user against the installed host, whose
    // tool answers the matches in `answer` and records how it was run.
    // The host is started as the browser starts it, naming the extension's
    // origin, unless `arguments` says otherwise.
    testing::HostExchange asUser(const Value& sent, std::vector<std::string> environment = {},
                                 std::optional<std::vector<std::string>> arguments = std::nullopt) {
        std::ofstream(work_ / "answer") << answer_;
        fs::permissions(work_ / "answer",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        environment.push_back("STAND_IN_RECORD=" + (work_ / "record").string());
        environment.push_back("STAND_IN_OUTPUT=" + (work_ / "answer").string());
        auto launch = user_->asUser(testing::python(), {}, environment);
        std::vector<std::string> launcher{launch.executable.string()};
        // setpriv's own options, up to the program it runs.
        launcher.insert(launcher.end(), launch.arguments.begin(), launch.arguments.end() - 1);
        return testing::exchange(sent, host_, arguments.value_or(std::vector<std::string>{origin_}),
                                 launch.environment, launcher);
    }

    bool toolRan() const { return fs::exists(work_ / "record"); }

    std::optional<testing::PlainUserRoot> user_;
    std::optional<testing::TemporaryInstall> install_;
    fs::path prefix_;
    fs::path host_;
    fs::path work_;
    std::string answer_ = "[]";
    const std::string origin_ = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
};

TEST_F(InstalledNativeHost, ItAnswersEachWholeFrameInOrderAndEndsQuietlyAtAnyCut) {
    // Nothing at all; two bytes of a length prefix; a prefix of 10 and 5
    // bytes of payload.
    for (const auto& cut : {plan({}), plan({write({testing::rawBytes("0a00")})}),
                            plan({write({rawFrame(10, "6162636465")})})}) {
        const auto seen = asUser(cut);
        EXPECT_EQ(seen.status, 0) << seen.standardError;
        EXPECT_TRUE(seen.replies.empty());
        EXPECT_TRUE(seen.trailing.empty()) << seen.trailing;
    }
    const auto seen = asUser(plan({
        write({jsonFrame(request("nope")),
               jsonFrame(request("listCredentials", {{"host", "example.com:8443"}}))}),
        write({textFrame(""), jsonFrame(request("openApp", {{"kind", "totp"}}))}),
        write({jsonFrame(request("ListCredentials", {{"host", "example.com"}})),
               jsonFrame(request("getCredentials", {{"host", "example.com"}, {"kind", "OTP"}}))}),
        write({jsonFrame(request("listCredentials", {{"host", "example.com"}, {"currentURL", ""}}))}),
    }));
    EXPECT_EQ(seen.status, 0) << seen.standardError;
    ASSERT_EQ(seen.replies.size(), 7U) << seen.standardError;
    EXPECT_EQ(seen.replies[0].at("detail"), "Unknown message type: nope");
    EXPECT_EQ(seen.replies[1], (Value{{"ok", false}, {"error", "invalidHost"}}));
    for (const std::size_t invalid : {2U, 3U, 4U, 5U}) {
        EXPECT_EQ(seen.replies[invalid].at("error"), "invalidRequest") << invalid;
        EXPECT_TRUE(seen.replies[invalid].contains("detail")) << invalid;
    }
    // Only the last request reached the tool, run once with the page's
    // host, its empty URL and nothing on its input.
    EXPECT_EQ(seen.replies[6], (Value{{"ok", true}, {"credentials", Value::array()}}));
    EXPECT_EQ(installedText(work_ / "record"),
              "chrome-autofill\tmatches\t--host\texample.com\t--url\t\t--chrome-native-host\t\nstdin=null\n");
    EXPECT_EQ(seen.prefixes, seen.sizes);
    EXPECT_TRUE(seen.trailing.empty());
}

TEST_F(InstalledNativeHost, OnlyTheInstallsOwnToolIsRunNeverOneEarlierOnTheSearchPath) {
    // Programs named quorvel that the install did not place: on the search
    // path, and where the host looks last.
    const auto marker = work_ / "impostor-ran";
    for (const auto& folder : {work_ / "bin", user_->home() / ".local/bin"}) {
        ASSERT_EQ(testing::run(user_->asUser("/bin/mkdir", {"-p", folder.string()})).termination.status, 0);
        std::ofstream(folder / "quorvel") << "#!/bin/sh\ntouch '" << marker.string() << "'\necho '[]'\n";
        fs::permissions(folder / "quorvel", fs::perms::all);
    }
    const std::vector<std::string> path = {"PATH=" + (work_ / "bin").string() + ":/usr/bin:/bin"};
    answer_ = R"([{"kind":"password","id":"6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f","name":"Example",)"
              R"("username":"ada","storedHost":"example.com","isExact":true}])";
    const auto listing = plan({write({jsonFrame(request("listCredentials", {{"host", "example.com"}}))})});
    const auto served = asUser(listing, path);
    ASSERT_EQ(served.replies.size(), 1U) << served.standardError;
    EXPECT_EQ(served.replies[0], (Value{{"ok", true},
                                        {"credentials",
                                         {{{"kind", "password"},
                                           {"id", "6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F"},
                                           {"name", "Example"},
                                           {"username", "ada"}}}}}));
    EXPECT_TRUE(toolRan());

    // Without the install's tool, nothing else is trusted in its place, not
    // even the very same bytes copied into the user's folder.
    fs::copy_file(fs::canonical(prefix_ / "bin/quorvel"), user_->home() / ".local/bin/quorvel",
                  fs::copy_options::overwrite_existing);
    fs::remove(fs::canonical(prefix_ / "bin/quorvel"));
    fs::remove(work_ / "record");
    const auto refused = asUser(listing, path);
    ASSERT_EQ(refused.replies.size(), 1U) << refused.standardError;
    EXPECT_EQ(refused.replies[0],
              (Value{{"ok", false},
                     {"error", "cliFailure"},
                     {"detail",
                      R"(nonZeroExit(status: -1, stderr: "A signed Quorvel CLI could not be found."))"}}));
    EXPECT_FALSE(toolRan());
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(InstalledNativeHost, AHostToldToLoadOtherCodeTrustsNoTool) {
    // The loader's variables ask for code the install did not place (each
    // names nothing that exists, so the host still starts): its bytes are no
    // longer the recorded ones, and the tool is not run.
    const auto listing = plan({write({jsonFrame(request("listCredentials", {{"host", "example.com"}}))})});
    for (const auto* variable : {"LD_PRELOAD=/nonexistent/preload.so", "LD_AUDIT=/nonexistent/audit.so",
                                 "LD_LIBRARY_PATH=/nonexistent"}) {
        const auto refused = asUser(listing, {variable});
        ASSERT_EQ(refused.replies.size(), 1U) << variable << refused.standardError;
        EXPECT_EQ(refused.replies[0].at("detail"),
                  R"(nonZeroExit(status: -1, stderr: "A signed Quorvel CLI could not be found."))")
            << variable;
        EXPECT_FALSE(toolRan()) << variable;
    }
    // The same host without them runs it.
    ASSERT_EQ(asUser(listing).replies.size(), 1U);
    EXPECT_TRUE(toolRan());
}

TEST_F(InstalledNativeHost, AStartNamingNoOriginOrAnotherReadsNoFrameAndRunsNoTool) {
    // The user's own program (no group of the install's) starts the host as
    // no browser would: without the origin a browser always names, or with
    // one the manifests do not allow.
    const auto listing = plan({write({jsonFrame(request("listCredentials", {{"host", "example.com"}}))})});
    const std::vector<std::vector<std::string>> starts = {
        {}, {"chrome-extension://pppppppppppppppppppppppppppppppp/"}};
    for (const auto& arguments : starts) {
        const auto named = arguments.empty() ? std::string("(none)") : arguments.front();
        const auto refused = asUser(listing, {}, arguments);
        EXPECT_EQ(refused.status, 1) << named;
        EXPECT_TRUE(refused.replies.empty()) << named;
        EXPECT_NE(refused.standardError.find("origin"), std::string::npos) << named << refused.standardError;
        EXPECT_FALSE(toolRan()) << named;
    }
    // The extension the manifests name is served.
    ASSERT_EQ(asUser(listing).replies.size(), 1U);
    EXPECT_TRUE(toolRan());
}

TEST_F(InstalledNativeHost, ThePlainUsersDebugLogIsTheirsAlone) {
    const auto seen =
        asUser(plan({write({jsonFrame(request("listCredentials", {{"host", "a_b"}}))})}), {"QUORVEL_DEBUG="});
    ASSERT_EQ(seen.replies.size(), 1U) << seen.standardError;
    const auto folder = user_->home() / ".local/state/quorvel";
    struct ::stat info {};
    ASSERT_EQ(::stat((folder / "native-host.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(info.st_uid, testing::plainUser);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    EXPECT_NE(installedText(folder / "native-host.log").find("] Stdin closed, exiting.\n"),
              std::string::npos);
}

} // namespace
} // namespace quorvel
