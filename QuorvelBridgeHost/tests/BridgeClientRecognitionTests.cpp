/*
 * Checks how a bridge caller is recognised as one of the installed programs, with recorded signing
 * answers and a recorded process table standing in for the system. A caller identity goes in with
 * the program asked about. Where both the bridge and the caller have a signing team, the signed
 * identifier decides; otherwise the caller's pid leads to a recorded executable path, which is
 * compared with the installed one. The helper scenarios first pass through
 * CallerIdentityExtractor, which has to pin the tool's executable while it can still be read.
 */
#include "QuorvelBridgeHost/Listener/BridgeClientRecognition.hpp"

#include "QuorvelBridgeHost/Caller/CallerIdentityExtractor.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Program = BridgeClientRecognition::Program;

// The order is app, command-line tool, native host. The tests below record processes at these same
// paths to get a match, so a path changed here has to change there too.
const BridgeClientRecognition::InstalledPaths installed{
    "/usr/local/bin/quorvel-app", "/usr/local/bin/quorvel", "/usr/local/libexec/quorvel/QuorvelNativeHost"};

// Fills in four fields and leaves the rest at their defaults, so a test that needs a parent or
// host process adds it to the result itself. An empty identifier or team stands for a caller whose
// signature gave none.
CallerIdentity caller(std::int32_t pid, std::string name, std::optional<std::string> identifier,
                      std::optional<std::string> team) {
    CallerIdentity identity;
    identity.pid = pid;
    identity.processName = std::move(name);
    identity.bundleIdentifier = std::move(identifier);
    identity.signingTeamId = std::move(team);
    return identity;
}

// The process table stays empty here, so a positive answer can come from the signature alone. The
// process name has no say: pid 10 is the app even when it is called "anything".
TEST(BridgeClientRecognitionTests, OurOwnProgramsAreKnownByTheirSignedIdentifiers) {
    platform::RecordedCodeSigning signing;
    signing.setOwn({"app.quorvel.headless", "Q7RV4TEAM2", std::nullopt, false});
    const platform::RecordedProcessTable processes;
    const BridgeClientRecognition recognition(signing, processes, installed);

    // The command-line tool is accepted under two identifiers, quorvel and com.quorvel.cli, and
    // both need the bridge's own team beside them.
    const struct {
        CallerIdentity caller;
        Program program;
        bool recognised;
    } cases[] = {
        {caller(10, "quorvel-app", "app.quorvel", "Q7RV4TEAM2"), Program::app, true},
        {caller(10, "anything", "app.quorvel", "Q7RV4TEAM2"), Program::app, true},
        {caller(11, "quorvel", "quorvel", "Q7RV4TEAM2"), Program::commandLineTool, true},
        {caller(11, "quorvel", "com.quorvel.cli", "Q7RV4TEAM2"), Program::commandLineTool, true},
        {caller(12, "QuorvelNativeHost", "QuorvelNativeHost", "Q7RV4TEAM2"), Program::nativeHost, true},
        // Another team's program, whatever it calls itself.
        {caller(13, "quorvel", "quorvel", "OTHERTEAM1"), Program::commandLineTool, false},
        {caller(13, "QuorvelNativeHost", "QuorvelNativeHost", "OTHERTEAM1"), Program::nativeHost, false},
        // Our team, another of our programs.
        {caller(14, "quorvel", "app.quorvel.headless", "Q7RV4TEAM2"), Program::commandLineTool, false},
        {caller(14, "quorvel-app", "quorvel", "Q7RV4TEAM2"), Program::app, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recognition.is(c.program, c.caller), c.recognised)
            << c.caller.processName << " " << c.caller.bundleIdentifier.value_or("-");
    }
    // With no caller at all the answer is a plain no, so code that asks need not test the optional
    // first.
    EXPECT_FALSE(recognition.isApp(std::nullopt));
}

TEST(BridgeClientRecognitionTests, WithoutTwoTeamsOnlyTheInstalledExecutableCountsNeverTheName) {
    platform::RecordedCodeSigning signing;
    platform::RecordedProcessTable processes;
    processes.add({.pid = 20, .executablePath = "/usr/local/bin/quorvel"});
    processes.add({.pid = 21, .executablePath = "/home/ada/bin/quorvel"});
    // This path only equals the installed one once the ".." is resolved: quorvel/../quorvel folds
    // to quorvel. A comparison of the raw text would turn pid 22 away.
    processes.add({.pid = 22, .executablePath = "/usr/local/libexec/quorvel/../quorvel/QuorvelNativeHost"});
    processes.add({.pid = 23, .executablePath = "/tmp/QuorvelNativeHost"});
    const BridgeClientRecognition recognition(signing, processes, installed);

    // An unsigned bridge: names and unvouched identifiers count for nothing.
    EXPECT_TRUE(recognition.isCommandLineTool(caller(20, "quorvel", std::nullopt, std::nullopt)));
    // The caller's identifier and team look right, but the bridge has no team of its own yet to
    // hold them against. The path decides, and pid 21 runs from a home folder.
    EXPECT_FALSE(recognition.isCommandLineTool(caller(21, "quorvel", "quorvel", "Q7RV4TEAM2")));
    EXPECT_TRUE(recognition.isNativeHost(caller(22, "QuorvelNativeHost", std::nullopt, std::nullopt)));
    EXPECT_FALSE(
        recognition.isNativeHost(caller(23, "QuorvelNativeHost", "QuorvelNativeHost", std::nullopt)));
    // Pid 20 does run an installed program, but that is the tool. The path has to be the one of
    // the program asked about, not just one of the three.
    EXPECT_FALSE(recognition.isApp(caller(20, "quorvel-app", "app.quorvel", std::nullopt)));
    // A process whose executable cannot be read is none of ours.
    EXPECT_FALSE(recognition.isCommandLineTool(caller(99, "quorvel", "quorvel", std::nullopt)));

    // A signed bridge and an unsigned caller: the path still decides.
    signing.setOwn({"app.quorvel.headless", "Q7RV4TEAM2", std::nullopt, false});
    EXPECT_TRUE(recognition.isCommandLineTool(caller(20, "quorvel", std::nullopt, std::nullopt)));
    EXPECT_FALSE(recognition.isCommandLineTool(caller(21, "quorvel", std::nullopt, std::nullopt)));
}

// A user's own install is unsigned: the app's runs of the tool are known by
// the executables the install placed. The tool becomes the program of its
// name in the helper folder for its workspace commands, and closes itself
// once connected, after which its executable can be read by no one: the
// one read as it connected stands for it while that same process runs.
TEST(BridgeClientRecognitionTests, InADevelopmentBuildTheAppsToolIsKnownByTheExecutableItConnectedWith) {
    // Pids and start times are made up; what counts is how they relate. A pid together with its
    // start time tells one process from a later one that was given the same pid.
    constexpr std::int32_t app = 100;
    constexpr std::int32_t tool = 200;
    constexpr std::uint64_t started = 1'800'000'000;
    const std::string helper = "/usr/local/libexec/quorvel/quorvel";
    // An empty connectedAs means the tool was never pinned. With closed set, its executable
    // becomes unreadable afterwards; with reused set as well, the pid then belongs to a process
    // with another start time.
    struct Case {
        std::string name;
        std::optional<std::string> connectedAs;
        std::int32_t parent;
        std::string parentExecutable;
        bool closed;
        bool reused;
        bool recognised;
    };
    // Each refused row differs from an accepted one in a single point: the tool's path, the
    // parent's path, the missing pin or the start time. That shows which check turned it away.
    const std::vector<Case> cases = {
        {"the tool the app ran, closed since", helper, app, installed.app, true, false, true},
        {"the tool itself, closed since", installed.commandLineTool, app, installed.app, true, false, true},
        {"the tool, still open", helper, app, installed.app, false, false, true},
        {"a copy elsewhere", "/home/ada/bin/quorvel", app, installed.app, true, false, false},
        {"run by another program", helper, app, "/home/ada/bin/quorvel-app", true, false, false},
        {"never connected", std::nullopt, app, installed.app, true, false, false},
        {"its identifier taken by another process", helper, app, installed.app, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RecordedCodeSigning signing;
        platform::RecordedProcessTable processes;
        processes.add(
            {.pid = c.parent, .parent = 1, .executablePath = c.parentExecutable, .startTime = started});
        // Called a second time for the same pid, this records the process anew. The arguments stay
        // the same throughout, so they cannot explain a different outcome between rows.
        const auto toolProcess = [&](std::optional<std::string> executable, std::uint64_t start) {
            processes.add({.pid = tool,
                           .parent = c.parent,
                           .executablePath = std::move(executable),
                           .arguments = {std::nullopt, {"quorvel", "workspace", "init", "--yes"}},
                           .startTime = start});
        };
        // The row that never connected still runs the real helper, so its refusal comes from the
        // missing pin and not from a wrong path.
        toolProcess(c.connectedAs.value_or(helper), started + 5);
        // An empty signing answer leaves nothing to vouch for the tool, as with an unsigned
        // install, so recognition falls to the paths.
        signing.set(tool, {});
        CallerIdentityExtractor identities(processes, signing);
        if (c.connectedAs) {
            // Pinning must come before the block below takes the executable away; after that there
            // would be no path left to remember.
            identities.pinPeerCode(1, tool);
        }
        if (c.closed) {
            // Start time +5 is the process that was pinned, so the remembered path still stands
            // for it. +9 is a newcomer on the same pid, which must not inherit that path.
            toolProcess(std::nullopt, c.reused ? started + 9 : started + 5);
        }
        const BridgeClientRecognition recognition(signing, processes, installed);
        const auto caller = identities.identity(tool);
        EXPECT_EQ(caller && recognition.isAppImportHelper(*caller, identities), c.recognised);
    }
}

TEST(BridgeClientRecognitionTests, ANativeHostRequestNeedsTheRealNativeHostAboveTheTool) {
    platform::RecordedCodeSigning signing;
    platform::RecordedProcessTable processes;
    processes.add({.pid = 30, .executablePath = "/usr/local/libexec/quorvel/QuorvelNativeHost"});
    processes.add({.pid = 31, .executablePath = "/tmp/QuorvelNativeHost"});
    const BridgeClientRecognition recognition(signing, processes, installed);

    // Puts the ancestor in either the host slot or the parent slot, since a native host may be
    // found in both. Its name is the same each time, so the pid and the path behind it tell real
    // from false.
    const auto toolUnder = [](std::int32_t parentPID, bool asHost) {
        CallerIdentity tool = caller(40, "quorvel", std::nullopt, std::nullopt);
        ParentProcessInfo parent;
        parent.pid = parentPID;
        parent.processName = "QuorvelNativeHost";
        (asHost ? tool.hostProcess : tool.parentProcess) = parent;
        return tool;
    };
    BridgeRequest request;
    request.context.requestedCommand = "chromeNativeHost";
    EXPECT_TRUE(recognition.isNativeHostRequest(request, toolUnder(30, false)));
    EXPECT_TRUE(recognition.isNativeHostRequest(request, toolUnder(30, true)));
    // Named like the native host, but another program.
    EXPECT_FALSE(recognition.isNativeHostRequest(request, toolUnder(31, false)));
    EXPECT_FALSE(recognition.isNativeHostRequest(request, std::nullopt));
    // The same tool under the same real native host was accepted above; the command alone now
    // makes it an ordinary request.
    request.context.requestedCommand = "list";
    EXPECT_FALSE(recognition.isNativeHostRequest(request, toolUnder(30, false)));
}

} // namespace
} // namespace quorvel
