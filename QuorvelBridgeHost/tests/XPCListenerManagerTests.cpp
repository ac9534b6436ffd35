/*
 * Checks which peers the bridge's listener lets in, and how it starts and stops. The test process
 * is mostly its own peer, so its pid and executable path are what the listener judges, while
 * signing_ supplies the signing facts set before serve(). When both sides have a team, the teams
 * decide; otherwise the peer's path is compared with the configured ones, links resolved. The last
 * test covers ResolvedPaths, which keeps a resolution and must notice when the path leads
 * elsewhere.
 */
#include "BridgeServiceTestSupport.hpp"

#include "TestSupport/RawBridgeClient.hpp"

#include "Platform/Process/Process.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quorvel {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const std::string ourTeam = "Q7RV4TEAM2";

// The last two fields stay empty and false, since nothing here varies them.
platform::SigningInformation signedBy(std::optional<std::string> team, std::string identifier = "quorvel") {
    return {std::move(identifier), std::move(team), std::nullopt, false};
}

class XPCListenerManagerTests : public BridgeServiceFixture {
protected:
    // Whether a connection from this process gets an answer.
    bool isAnswered() {
        // Connecting alone does not show whether the peer was let in: a refusal reaches the client
        // through the outcome of its first call, as a result without data.
        auto client = connect();
        const auto result = callAndWait(*client, "ping:");
        return result.data.has_value();
    }
};

TEST_F(XPCListenerManagerTests, PeersOfTheBridgesTeamAreTrustedWhereverTheyLie) {
    signing_.setOwn(signedBy(ourTeam, "app.quorvel.headless"));
    signing_.set(::getpid(), signedBy(ourTeam, "some.other.tool"));
    // Neither path is this process's, so only the equal teams can let it in. The two identifiers
    // differ, which shows that they are not what is compared.
    serve({"/opt/quorvel/bin/quorvel", "/opt/quorvel/bin/quorvel-app", {}});
    EXPECT_TRUE(isAnswered());
}

TEST_F(XPCListenerManagerTests, PeersOfAnotherTeamAreRefusedEvenAtTheToolsPath) {
    signing_.setOwn(signedBy(ourTeam, "app.quorvel.headless"));
    signing_.set(::getpid(), signedBy("OTHERTEAM1"));
    // Here both paths match and would let the peer in, yet the differing team outweighs them.
    serve({ownExecutable(), ownExecutable(), {}});
    EXPECT_FALSE(isAnswered());
}

TEST_F(XPCListenerManagerTests, WithoutTwoTeamsThePeersPathDecides) {
    // An absent own or peer leaves signing_ without an entry for that side, while an empty
    // SigningInformation is an entry without a team. Either way there are not two teams to
    // compare. In the third row, for example, the bridge has a team, the peer has no entry, and
    // the matching path gets it answered.
    const struct {
        const char* name;
        std::optional<platform::SigningInformation> own;
        std::optional<platform::SigningInformation> peer;
        bool peerIsTheTool;
        bool answered;
    } cases[] = {
        {"unsigned peer, the tool", signedBy(ourTeam), platform::SigningInformation{}, true, true},
        {"unsigned peer elsewhere", signedBy(ourTeam), platform::SigningInformation{}, false, false},
        {"unexaminable peer, the tool", signedBy(ourTeam), std::nullopt, true, true},
        {"unsigned bridge, signed peer elsewhere", std::nullopt, signedBy(ourTeam), false, false},
        {"unsigned bridge, signed peer, the tool", std::nullopt, signedBy(ourTeam), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the entries of the row before, so that a side meant to be absent really is.
        signing_ = {};
        if (c.own) {
            signing_.setOwn(*c.own);
        }
        if (c.peer) {
            signing_.set(::getpid(), *c.peer);
        }
        // No app path is given, so the tool's path is the only one that can match.
        serve({c.peerIsTheTool ? ownExecutable() : "/opt/quorvel/bin/quorvel", std::nullopt, {}});
        EXPECT_EQ(isAnswered(), c.answered);
        // Ends this row's listener so that the next row can serve with other paths. GoogleTest
        // calls TearDown once more after the test, so it has to bear being called again.
        TearDown();
    }
}

TEST_F(XPCListenerManagerTests, TheAppExecutableIsTrustedByItsPath) {
    // The tool's path points elsewhere and no signing facts are set, which leaves the second path,
    // the app's, to let this process in.
    serve({"/opt/quorvel/bin/quorvel", ownExecutable(), {}});
    EXPECT_TRUE(isAnswered());
}

TEST_F(XPCListenerManagerTests, ToolPathsCompareWithLinksResolvedAndOnlyUnderTrustedRoots) {
    const fs::path home = std::getenv("HOME");
    const fs::path install = home / "install";
    fs::create_directories(install / "bin");
    fs::create_directories(home / "links");
    std::ofstream(install / "bin/quorvel") << "tool";
    // The link lies in another folder than its target, so comparing the two paths as plain text
    // would fail.
    fs::create_symlink(install / "bin/quorvel", home / "links/quorvel");
    const std::string tool = (install / "bin/quorvel").string();

    EXPECT_TRUE(
        XPCListenerManager::isAllowedCommandLineToolPath((home / "links/quorvel").string(), tool, {}));
    EXPECT_TRUE(XPCListenerManager::isAllowedCommandLineToolPath((install / "bin/../bin/./quorvel").string(),
                                                                 tool, {}));
    EXPECT_TRUE(
        XPCListenerManager::isAllowedCommandLineToolPath((install / "bin//quorvel").string(), tool, {}));
    // A copy anywhere else is another file, and no root is trusted.
    EXPECT_FALSE(XPCListenerManager::isAllowedCommandLineToolPath((home / "quorvel").string(), tool, {}));
    // The program the tool hands its MCP commands to, in the install's
    // helper folder, and nothing else there.
    EXPECT_TRUE(XPCListenerManager::isAllowedCommandLineToolPath(
        (install / "libexec/quorvel/quorvel").string(), tool, {}));
    EXPECT_FALSE(XPCListenerManager::isAllowedCommandLineToolPath(
        (install / "libexec/quorvel/quorvel-headless").string(), tool, {}));
    // This folder's own name is quorvel too, so a matching last component is not enough: the whole
    // helper path has to fit.
    EXPECT_FALSE(
        XPCListenerManager::isAllowedCommandLineToolPath((install / "libexec/quorvel").string(), tool, {}));

    const std::vector<std::string> roots = {"/dev/build"};
    EXPECT_TRUE(XPCListenerManager::isAllowedCommandLineToolPath("/dev/build/x/quorvel", tool, roots));
    // A slash at the end of a root makes no difference, and the tool may lie directly in the root.
    EXPECT_TRUE(
        XPCListenerManager::isAllowedCommandLineToolPath("/dev/build/quorvel", tool, {"/dev/build/"}));
    // Roots are compared by whole components: "/dev/build" begins the text "/dev/build-other" but
    // is not a folder above it.
    EXPECT_FALSE(XPCListenerManager::isAllowedCommandLineToolPath("/dev/build-other/quorvel", tool, roots));
    EXPECT_FALSE(XPCListenerManager::isAllowedCommandLineToolPath("/dev/build/x/quorvel-old", tool, roots));
    // The dots are folded before the root is compared: this path becomes /dev/quorvel, which lies
    // outside /dev/build.
    EXPECT_FALSE(XPCListenerManager::isAllowedCommandLineToolPath("/dev/build/../quorvel", tool, roots));
}

TEST_F(XPCListenerManagerTests, ARefusedPeerIsClosedWithoutAByte) {
    serve({"/opt/quorvel/bin/quorvel", std::nullopt, {}});
    std::error_code error;
    const auto path = platform::XPCServiceSocket::path(bridgeServiceName, error);
    ASSERT_TRUE(path);
    EXPECT_EQ(manager_->socketPath(), path);

    // A raw socket is used because the XPC client reports just an error and could not show whether
    // bytes arrived before the close.
    EXPECT_TRUE(closesRawClientWithoutAByte(*path));

    // The layer's own client is told the connection went away.
    auto client = connect();
    const auto result = callAndWait(*client, "ping:");
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(platform::isXPCError(*result.error, platform::XPCErrorCode::connectionInvalidated));
}

TEST_F(XPCListenerManagerTests, ACopyOfTheToolIsToldWhichToolToUse) {
    serve({"/opt/quorvel/bin/quorvel", std::nullopt, {}});
    // The test build's tool lies outside that install: a copy.
    std::error_code error;
    // The advice is printed by the tool, so the real program has to run as a process of its own.
    // The timeout keeps a hanging tool from blocking the test.
    const auto copy =
        platform::runProcess({.executable = fs::path(QUORVEL_BINARY_DIR) / "Tools/quorvel/quorvel",
                              .arguments = {"ping"},
                              .environment = personsEnvironment()},
                             {.timeout = patience}, error);
    ASSERT_TRUE(copy) << error.message();
    EXPECT_EQ(copy->termination.status, 1) << copy->standardError;
    // The path in the text is the first one given to serve(), so the listener's setting has found
    // its way to the refused tool.
    EXPECT_EQ(copy->standardError,
              "quorvel: This copy of quorvel is not the installed one: use /opt/quorvel/bin/quorvel\n");
    EXPECT_TRUE(copy->standardOutput.empty());
}

TEST_F(XPCListenerManagerTests, StartsOnceStopsAndLetsGoOfTheHandler) {
    serve();
    EXPECT_TRUE(manager_->isRunning());
    // A second start while listening changes nothing; the connection made after it is answered as
    // usual.
    manager_->start();
    EXPECT_EQ(manager_->state(), platform::XPCListenerState::listening);
    auto client = connect();
    EXPECT_TRUE(callAndWait(*client, "ping:").data);

    manager_->stop();
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_EQ(manager_->socketPath(), std::nullopt);
    // An accepted connection goes on after the stop.
    EXPECT_TRUE(callAndWait(*client, "ping:").data);
    // Once the manager is gone, the handler is out of reach.
    manager_.reset();
    // The failure carries the bridge's own code, appUnavailable, and not the invalidated
    // connection a refused peer sees: the connection outlives the manager, but nothing behind it
    // can answer.
    const auto late = callAndWait(*client, "ping:");
    ASSERT_TRUE(late.error);
    EXPECT_EQ(BridgeTransportError::read(*late.error).value().code, BridgeErrorCode::appUnavailable);

    // A new manager serves again.
    serve();
    EXPECT_TRUE(isAnswered());
}

// Each step changes what the tool's path leads to after it was resolved
// once; the next resolution must be the one a fresh look gives.
TEST(ResolvedPathsTests, AKeptResolutionGivesWayWhenThePathLeadsToAnotherFile) {
    const auto write = [](const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    };
    // The pid keeps runs at the same time apart, and remove_all clears what an earlier run with
    // the same pid may have left.
    const fs::path root = fs::temp_directory_path() / ("quorvel-resolved-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    write(root / "a/quorvel", "first");
    write(root / "b/quorvel", "second");
    // Two links follow each other: tool leads to bin/quorvel, and bin leads to a. The targets are
    // relative to the folder holding the link. A change at either link, or to the file at the end,
    // alters what tool means.
    fs::create_directory_symlink("a", root / "bin");
    fs::create_symlink("bin/quorvel", root / "tool");
    const std::string tool = (root / "tool").string();
    // create_symlink fails if the name exists, so the new link is made beside the old one and
    // renamed over it, which leaves no moment without a link.
    const auto relink = [](const fs::path& link, const fs::path& target) {
        const fs::path moved = link.string() + ".new";
        fs::create_symlink(target, moved);
        fs::rename(moved, link);
    };

    // The order matters, since each step starts from the links and files the one before left
    // behind.
    const struct {
        const char* name;
        std::function<void()> change;
        fs::path expected;
    } steps[] = {
        {"as first resolved", [] {}, root / "a/quorvel"},
        {"the final link redirected", [&] { relink(root / "tool", "b/quorvel"); }, root / "b/quorvel"},
        {"back through the folder link", [&] { relink(root / "tool", "bin/quorvel"); }, root / "a/quorvel"},
        {"the folder link redirected", [&] { relink(root / "bin", "b"); }, root / "b/quorvel"},
        {"the file replaced in place",
         [&] {
             // The rename puts another file under the same name, so the resolved path has to stay
             // b/quorvel although the file behind it has changed.
             write(root / "b/quorvel.new", "third");
             fs::rename(root / "b/quorvel.new", root / "b/quorvel");
         },
         root / "b/quorvel"},
        // A link that leads nowhere stays as it is.
        {"the file gone", [&] { fs::remove(root / "b/quorvel"); }, root / "tool"},
        {"a file again, at the other folder",
         [&] {
             // The file returns in b, but bin now leads to a, so a resolution kept from before the
             // file went would be wrong.
             write(root / "b/quorvel", "fourth");
             relink(root / "bin", "a");
         },
         root / "a/quorvel"},
    };
    // One object serves all the steps, so each call meets what the earlier ones kept. A new object
    // for each step could not show a stale entry.
    ResolvedPaths paths;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const std::string resolved = paths.resolved(tool);
        EXPECT_EQ(resolved, XPCListenerManager::canonicalPath(tool));
        // The expected path is made canonical as well, because the temporary folder may itself be
        // reached through a link.
        EXPECT_EQ(resolved, XPCListenerManager::canonicalPath(step.expected.string()));
        // Asked again with nothing changed, it answers the same.
        EXPECT_EQ(paths.resolved(tool), resolved);
    }
    fs::remove_all(root);
}

} // namespace
} // namespace quorvel
