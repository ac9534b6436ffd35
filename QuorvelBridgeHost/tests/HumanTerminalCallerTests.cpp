#include "QuorvelBridgeHost/Caller/AgentJITCallerContext.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

ParentProcessInfo process(std::string name, std::optional<std::string> identifier, bool platformBinary) {
    ParentProcessInfo info;
    info.processName = std::move(name);
    info.bundleIdentifier = std::move(identifier);
    info.isPlatformBinary = platformBinary;
    return info;
}

// The installed command-line tool typed into bash inside GNOME Terminal.
CallerIdentity typedInTerminal() {
    CallerIdentity caller;
    caller.pid = 40;
    caller.processName = "quorvel";
    caller.bundleIdentifier = "quorvel";
    caller.signingTeamId = "Q7RV4TEAM2";
    caller.signingIdentity = "Quorvel";
    caller.parentProcess = process("bash", "bash", true);
    caller.hostProcess = process("gnome-terminal-server", "gnome-terminal-server", true);
    return caller;
}

TEST(HumanTerminalCallerTests, OnlyTheSignedToolTypedIntoATerminalShellIsAPerson) {
    const struct {
        std::string name;
        std::function<void(CallerIdentity&)> change;
        bool expected;
    } cases[] = {
        {"typed into a terminal", [](CallerIdentity&) {}, true},
        {"upper-case shell name", [](CallerIdentity& c) { c.parentProcess->processName = "Zsh"; }, true},
        {"terminal as parent, no host",
         [](CallerIdentity& c) {
             c.hostProcess.reset();
             c.parentProcess = process("kitty", "kitty", true);
         },
         true},
        {"unsigned tool", [](CallerIdentity& c) { c.signingIdentity.reset(); }, false},
        {"another program", [](CallerIdentity& c) { c.bundleIdentifier = "python3"; }, false},
        {"run by a script", [](CallerIdentity& c) { c.parentProcess = process("python3", "python3", true); },
         false},
        {"run through a wrapper that a terminal's shell started",
         [](CallerIdentity& c) {
             c.hostProcess.reset();
             c.parentProcess = process("python3", "python3", true);
             c.wrappedTerminal = process("xterm", "xterm", true);
         },
         true},
        {"wrapped, in a terminal that is not the system's",
         [](CallerIdentity& c) {
             c.hostProcess.reset();
             c.parentProcess = process("time", "time", true);
             c.wrappedTerminal = process("xterm", std::nullopt, false);
         },
         false},
        {"a terminal name that is not the system's",
         [](CallerIdentity& c) { c.hostProcess = process("kitty", std::nullopt, false); }, false},
        {"host without a parent", [](CallerIdentity& c) { c.parentProcess.reset(); }, false},
        {"no terminal above",
         [](CallerIdentity& c) {
             c.hostProcess.reset();
             c.parentProcess = process("bash", "bash", true);
         },
         false},
    };
    for (const auto& c : cases) {
        CallerIdentity caller = typedInTerminal();
        c.change(caller);
        EXPECT_EQ(AgentJITCallerContext::isHumanTerminalCaller(caller), c.expected) << c.name;
    }
    EXPECT_FALSE(AgentJITCallerContext::isHumanTerminalCaller(std::nullopt));
}

ParentProcessInfo shell(std::string name, std::vector<std::string> arguments) {
    ParentProcessInfo info;
    info.pid = 300;
    info.processName = std::move(name);
    info.arguments = std::move(arguments);
    return info;
}

// The tool, run with only shells above it (a script under `su`, a
// container): the caller is the script or the shell, never the tool.
TEST(AgentJITCallerFingerprintTests, OnlyShellsAboveTheToolNameTheCallerByTheScriptOrTheShell) {
    const struct {
        const char* name;
        std::vector<ParentProcessInfo> shells;
        std::optional<std::string> parent;
        std::string shown;
    } cases[] = {
        {"a bash script",
         {shell("bash", {"/bin/bash", "./deploy-prod.sh"}), shell("bash", {"-bash"})},
         "deploy-prod.sh",
         "Deploy Prod.sh"},
        {"a shell's inline command", {shell("bash", {"bash", "-c", "quorvel exec -- make"})}, "bash", "Bash"},
        {"typed at a prompt", {shell("zsh", {"-zsh"})}, "zsh", "Zsh"},
        {"no shell at all", {}, std::nullopt, "Quorvel"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        CallerIdentity caller;
        caller.pid = 400;
        caller.processName = "quorvel";
        caller.shellAncestryPrefix = each.shells;
        BridgeRequest request;
        const auto fingerprint = AgentJITCallerContext::callerFingerprint(
            request, caller, [](std::int32_t, std::string_view) { return false; }, {});
        ASSERT_TRUE(fingerprint);
        EXPECT_EQ(fingerprint->processName, "quorvel");
        EXPECT_EQ(fingerprint->parentProcessName, each.parent);
        EXPECT_EQ(fingerprint->displayName(), each.shown);
    }

    // A known parent stays the caller.
    CallerIdentity caller;
    caller.processName = "quorvel";
    ParentProcessInfo agent;
    agent.processName = "claude";
    caller.parentProcess = agent;
    caller.shellAncestryPrefix = std::vector{shell("bash", {"bash", "run.sh"})};
    const auto fingerprint = AgentJITCallerContext::callerFingerprint(
        BridgeRequest{}, caller, [](std::int32_t, std::string_view) { return false; }, {});
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->parentProcessName, "claude");
}

} // namespace
} // namespace quorvel
