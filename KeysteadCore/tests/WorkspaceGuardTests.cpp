#include "KeysteadCore/Workspace/AgentGoalSecretGuard.hpp"
#include "KeysteadCore/Workspace/WorkspaceGuardEnvironment.hpp"
#include "KeysteadCore/Workspace/WorkspaceStatusSummary.hpp"

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace quorvel::workspace_guard_test {

namespace fs = std::filesystem;
namespace Guard = WorkspaceGuardEnvironment;
using Environment = Guard::Environment;

TEST(WorkspaceGuardEnvironmentTest, TellsGuardedEnvironmentsAndTakesTheGuardOut) {
    EXPECT_TRUE(Guard::isShimDirectory("/tmp/quorvel-guard-abc/"));
    EXPECT_TRUE(Guard::isShimDirectory("quorvel-guard-x"));
    EXPECT_FALSE(Guard::isShimDirectory("/tmp/quorvel-guard-abc/bin"));

    EXPECT_TRUE(Guard::isGuarded({{"PATH", "/usr/bin:/tmp/quorvel-guard-abc/"}}));
    EXPECT_FALSE(Guard::isGuarded({{"PATH", "/usr/bin:/tmp/quorvel-guard-abc/bin"}}));
    EXPECT_FALSE(Guard::isGuarded({{"QUORVEL_WORKSPACE_GUARD", ""}, {"PATH", "/usr/bin"}}));
    EXPECT_TRUE(Guard::isGuarded({{"QUORVEL_WORKSPACE_GUARD_SHIM_INVOCATION", "1"}}));

    const Environment plain{{"PATH", "/usr/bin:/tmp/quorvel-guard-abc/bin"}, {"HOME", "/h"}};
    EXPECT_EQ(Guard::unguardedEnvironment(plain), plain);

    const Environment guarded{
        {"PATH", "/shims/s1:/added:/usr/bin"},
        {"QUORVEL_WORKSPACE_GUARD", "1"},
        {"QUORVEL_WORKSPACE_GUARD_SHIM_DIR", "/shims/s1"},
        {"QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH", "/a:/shims/s1:/x/quorvel-guard-q/:/b::/c"},
        {"QUORVEL_AGENT_PLATFORM", "codex"}};
    EXPECT_EQ(Guard::restoredPath(guarded), "/a:/b::/c");
    EXPECT_EQ(Guard::unguardedEnvironment(guarded),
              (Environment{{"PATH", "/a:/b::/c"}, {"QUORVEL_AGENT_PLATFORM", "codex"}}));

    const Environment nothingToRestore{{"PATH", "/usr/bin"}, {"QUORVEL_WORKSPACE_GUARD", "1"}};
    EXPECT_EQ(Guard::restoredPath(nothingToRestore), std::nullopt);
    EXPECT_EQ(Guard::unguardedEnvironment(nothingToRestore), (Environment{{"PATH", "/usr/bin"}}));
    const Environment noPath{{"QUORVEL_WORKSPACE_GUARD", "1"}, {"QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH", ""}};
    EXPECT_EQ(Guard::restoredPath(noPath), std::nullopt);
    EXPECT_EQ(Guard::unguardedEnvironment(noPath), Environment{});
    EXPECT_EQ(Guard::restoredPath({}), std::nullopt);

    const auto launch = Guard::unguardedLaunchCommand("claude-code", "claude --resume");
    EXPECT_TRUE(launch.starts_with("(_quorvel_path=\"${QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH:-$PATH}\"; "));
    EXPECT_TRUE(launch.ends_with(" -u QUORVEL_WORKSPACE_GUARD_SHIM_INVOCATION PATH=\"$_quorvel_path\" "
                                 "QUORVEL_AGENT_PLATFORM=claude-code "
                                 "QUORVEL_AGENT_INVOKES_QUORVEL=1 claude --resume)"))
        << launch;
    EXPECT_TRUE(
        Guard::unguardedLaunchCommand(std::nullopt, "codex").ends_with(" PATH=\"$_quorvel_path\" codex)"));
}

// What a launch line prints under a shell: the guard variables left, PATH,
// and the platform marks.
std::string runUnder(const std::string& shell, const std::string& line, const Environment& environment) {
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) {
        variables.push_back(name + "=" + value);
    }
    std::error_code error;
    const auto done =
        platform::runProcess({.executable = "/usr/bin/env",
                              .arguments =
                                  [&] {
                                      std::vector<std::string> arguments{"-i"};
                                      arguments.insert(arguments.end(), variables.begin(), variables.end());
                                      arguments.insert(arguments.end(), {shell, "-c", line});
                                      return arguments;
                                  }()},
                             {.timeout = std::chrono::seconds(60)}, error);
    EXPECT_TRUE(done && done->termination.succeeded())
        << shell << ": " << error.message() << (done ? done->standardError : "");
    return done ? done->standardOutput : "";
}

TEST(WorkspaceGuardEnvironmentTest, TheLaunchLinesRunUnderBashAndDashAndHostileValuesStayData) {
    const auto folder = fs::path(std::getenv("HOME")) / "guard-shells";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto marker = folder / "injected";
    const std::string hostile = "/x/$(touch " + marker.string() + ")`touch " + marker.string() + "`;\"'";
    const Environment guarded{
        {"PATH", "/shims/quorvel-guard-1:/usr/bin:/bin"},
        {"QUORVEL_WORKSPACE_GUARD", "1"},
        {"QUORVEL_WORKSPACE_GUARD_SHIM_DIR", "/shims/quorvel-guard-1"},
        {"QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH",
         "/tmp/quorvel-guard-abc/:/usr/bin:" + hostile + ":/bin:/x/quorvel-guard-z:/x/quorvel-guard-y/bin"},
        {"QUORVEL_WORKSPACE_GUARD_SHIM_INVOCATION", "1"}};
    // The launch ends in exec, so the command is one program: a shell that
    // prints what it was given.
    const std::string command =
        "/bin/sh -c 'printenv PATH; printenv QUORVEL_AGENT_PLATFORM; printenv "
        "QUORVEL_AGENT_INVOKES_QUORVEL; env | grep -c \"^QUORVEL_WORKSPACE_GUARD\" || true'";
    for (const std::string shell : {"/bin/bash", "/bin/dash"}) {
        if (!fs::exists(shell)) {
            GTEST_SKIP() << shell << " is not installed";
        }
        SCOPED_TRACE(shell);
        EXPECT_EQ(runUnder(shell, Guard::unguardedLaunchCommand("claude-code", command), guarded),
                  "/usr/bin:" + hostile + ":/bin:/x/quorvel-guard-y/bin\nclaude-code\n1\n0\n");
        // A platform that is no identifier of the launcher is left out, not
        // run.
        EXPECT_EQ(
            runUnder(shell, Guard::unguardedLaunchCommand("x; touch " + marker.string(), command), guarded),
            "/usr/bin:" + hostile + ":/bin:/x/quorvel-guard-y/bin\n0\n");
        // Without the saved path, PATH itself loses its shim folders.
        auto withoutSaved = guarded;
        withoutSaved.erase("QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH");
        EXPECT_EQ(runUnder(shell, Guard::unguardedLaunchCommand(std::nullopt, "printenv PATH"), withoutSaved),
                  "/usr/bin:/bin\n");
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST(WorkspaceStatusSummaryTest, RendersTheLinesAndTheVerdict) {
    using namespace WorkspaceStatusSummaryRenderer;
    const auto empty = render({}, {}, {}, 0, 0, {.isMissing = false});
    EXPECT_EQ(empty.managedEnvFilesText, "none");
    EXPECT_EQ(empty.envBindingsText, "none");
    EXPECT_EQ(empty.agentRulesText, "none");
    EXPECT_EQ(empty.healthSummary, "Ready");
    EXPECT_EQ(empty.healthDetailParts, std::vector<std::string>{"0 quorvel:// refs"});

    const auto full = render({{".env", true, 2}, {"api/.env.local", false, 1}}, {{"DB_URL"}},
                             {{"Claude rules", true}, {"Codex AGENTS file", false}, {"x", false}}, 1, 2,
                             {.isMissing = true});
    EXPECT_EQ(full.managedEnvFilesText, ".env, api/.env.local");
    EXPECT_EQ(full.envBindingsText, "DB_URL");
    EXPECT_EQ(full.agentRulesText, "Claude rules installed, Codex AGENTS file missing, x missing");
    EXPECT_EQ(full.healthSummary, "Needs attention");
    EXPECT_EQ(full.healthDetailText(),
              "1 missing env file - 2 missing agent rules - 1 missing Quorvel reference - "
              "2 environment resolution issues - missing Quorvel folder - 4 quorvel:// refs");

    const auto negative = render({{".env", false, 1}}, {}, {}, -1, -3, {.isMissing = false});
    EXPECT_EQ(negative.healthSummary, "Ready");
    EXPECT_EQ(negative.healthDetailParts, std::vector<std::string>{"1 quorvel:// ref"});
    const auto folderOnly = render({}, {}, {}, 0, 0, {.isMissing = true});
    EXPECT_EQ(folderOnly.healthSummary, "Needs attention");
    EXPECT_EQ(folderOnly.healthDetailParts,
              (std::vector<std::string>{"missing Quorvel folder", "0 quorvel:// refs"}));
    EXPECT_EQ(folderOnly.text(), "none none none Needs attention missing Quorvel folder - 0 quorvel:// refs");
}

TEST(AgentGoalSecretGuardTest, RefusesGoalsCarryingSecretsAndBuildsTheHandoff) {
    using namespace AgentGoalSecretGuard;
    const std::string letters24 = "abcdefghijklmnopqrstuvwx";
    const std::pair<std::string, bool> goals[] = {
        {"Fix the login page", false},
        {"Use sk-" + letters24 + " for the call", true},
        {"Use sk-proj-" + letters24, true},
        {"Use xsk-" + letters24, false},
        {"Use sk-" + letters24.substr(1), false},
        {"key sk-ant-" + letters24.substr(4), true},
        {"pay with xsk_live_" + std::string(16, 'a') + "z", true},
        {"token ghp_" + std::string(20, 'A'), true},
        {"token ghp_" + std::string(19, 'A'), false},
        {"token ghx_" + std::string(20, 'A'), false},
        {"pat xgithub_pat_" + std::string(22, 'a'), true},
        {"glpat-" + std::string(20, 'x'), true},
        {"AIza" + std::string(30, 'Q'), true},
        {"hf_" + std::string(24, 'h'), true},
        {"the AWS key AKIAABCDEFGHIJKLMNOP is set", true},
        {"the AWS key akiaabcdefghijklmnop is set", false},
        {"the AWS key AKIAABCDEFGHIJKLMNOPQ is set", false},
        {"a slack axoxb-" + std::string(20, '1'), true},
        {"see x-----BEGIN OPENSSH PRIVATE KEY-----", true},
        {"-----BEGIN PUBLIC KEY-----", false},
    };
    for (const auto& [goal, secret] : goals) {
        EXPECT_EQ(containsLikelySecret(goal), secret) << goal;
        EXPECT_EQ(validate(goal),
                  secret ? std::optional(AgentWorkspaceGoalValidationFailure::likelySecret) : std::nullopt)
            << goal;
    }
    EXPECT_EQ(validate(" \n\t "), AgentWorkspaceGoalValidationFailure::empty);
}

} // namespace quorvel::workspace_guard_test
