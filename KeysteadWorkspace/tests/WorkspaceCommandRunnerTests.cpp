/*
 * Starts child processes of the app and checks what they receive and report: the environment for a
 * command-line tool, a terminal and an agent tool, the places searched for the executable, and the
 * outcome of a run. The environment tests work on plain maps, while the run tests write small
 * shell scripts into fresh folders and start them as real processes. Synchronous runs return their
 * outcome directly; asynchronous ones hand it to a callback through a MainExecutor that the test
 * itself has to pump. The last test changes HOME for the whole process and sets it again before
 * its assertions.
 */
#include "KeysteadWorkspace/Launch/WorkspaceChildEnvironment.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceCommandRunner.hpp"
#include "WorkspaceTestFolders.hpp"

#include "KeysteadCore/Workspace/WorkspaceGuardEnvironment.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::freshWorkspaceFolder;
using testing::writeProgram;
using testing::writeText;
using WorkspaceChildEnvironment::Environment;

TEST(WorkspaceChildEnvironmentRules, EachChildGetsOnlyWhatItMay) {
    // The names my_api_key, Db_Password and quorvel_debug are dropped like upper-case ones, so
    // name matching has to ignore case.
    const Environment app{{"HOME", "/home/ann"},
                          {"LANG", "C.UTF-8"},
                          {"SHELL", "/bin/bash"},
                          {"GITHUB_TOKEN", "t"},
                          {"my_api_key", "k"},
                          {"Db_Password", "p"},
                          {"QUORVEL_WORKSPACE_GUARD", "1"},
                          {"QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH", "/usr/bin:/bin"},
                          {"QUORVEL_ACCESS_CREDENTIAL", "c"},
                          {"quorvel_debug", "1"},
                          {"PATH", "/tmp/quorvel-guard-x:/usr/bin:/bin"}};
    // A name in neither list is not checked for that child, as with my_api_key for the terminal.
    struct Case {
        std::string name;
        Environment environment;
        std::vector<std::string> kept;
        std::vector<std::string> dropped;
    };
    // The builders differ on secrets: the terminal passes GITHUB_TOKEN on, while the other two
    // drop it. TERM is missing from app, so the command-line builder must add it itself.
    const std::vector<Case> cases{
        {"command-line tool",
         WorkspaceCommandRunner::processEnvironment(app, "/home/ann"),
         {"HOME", "LANG", "SHELL", "PATH", "TERM"},
         {"GITHUB_TOKEN", "my_api_key", "Db_Password", "QUORVEL_WORKSPACE_GUARD", "QUORVEL_ACCESS_CREDENTIAL",
          "quorvel_debug", "QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH"}},
        {"terminal",
         WorkspaceChildEnvironment::terminalEnvironment(app),
         {"HOME", "LANG", "SHELL", "PATH", "GITHUB_TOKEN"},
         {"QUORVEL_WORKSPACE_GUARD", "QUORVEL_ACCESS_CREDENTIAL", "quorvel_debug",
          "QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH"}},
        {"agent tool",
         WorkspaceChildEnvironment::agentToolEnvironment(app, "codex"),
         {"HOME", "LANG", "SHELL", "PATH", "QUORVEL_AGENT_PLATFORM", "QUORVEL_AGENT_INVOKES_QUORVEL"},
         {"GITHUB_TOKEN", "my_api_key", "Db_Password", "QUORVEL_WORKSPACE_GUARD", "QUORVEL_ACCESS_CREDENTIAL",
          "quorvel_debug"}},
    };
    for (const auto& each : cases) {
        for (const auto& name : each.kept) {
            EXPECT_TRUE(each.environment.contains(name)) << each.name << " lacks " << name;
        }
        for (const auto& name : each.dropped) {
            EXPECT_FALSE(each.environment.contains(name)) << each.name << " has " << name;
        }
        // The guard's shim folder is gone with the guard.
        EXPECT_EQ(each.environment.at("PATH").find("quorvel-guard-"), std::string::npos) << each.name;
        EXPECT_EQ(each.environment.at("HOME"), "/home/ann");
    }
    const auto agent = WorkspaceChildEnvironment::agentToolEnvironment(app, "codex");
    EXPECT_EQ(agent.at("QUORVEL_AGENT_PLATFORM"), "codex");
    EXPECT_EQ(agent.at("QUORVEL_AGENT_INVOKES_QUORVEL"), "1");
}

TEST(WorkspaceChildEnvironmentRules, ThePathAndTerminalOfTheTool) {
    // The first entry is derived from the home folder; the rest do not depend on the input.
    const std::string fixed = "/home/ann/.local/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    // The middle case splits into /usr/bin, an empty entry, /custom/bin and /bin. The two known
    // folders are not repeated and the empty entry goes, so just /custom/bin is appended. An empty
    // entry would mean the current directory to a shell.
    for (const auto& [inherited, path] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {std::nullopt, fixed}, {"/usr/bin::/custom/bin:/bin", fixed + ":/custom/bin"}, {"", fixed}}) {
        Environment app{{"HOME", "/home/ann"}};
        // No value leaves the key out of the map altogether, which is a different input from an
        // empty PATH but must give the same result.
        if (inherited) {
            app["PATH"] = *inherited;
        }
        EXPECT_EQ(WorkspaceCommandRunner::processEnvironment(app, "/home/ann").at("PATH"), path);
    }
    // The default fills in a missing TERM; an inherited one wins, even a plain "dumb".
    EXPECT_EQ(WorkspaceCommandRunner::processEnvironment({}, "/h").at("TERM"), "xterm-256color");
    EXPECT_EQ(WorkspaceCommandRunner::processEnvironment({{"TERM", "dumb"}}, "/h").at("TERM"), "dumb");
}

TEST(WorkspaceCommandRunnerLookup, FixedPlacesInOrderAndNeverPath) {
    const auto folder = freshWorkspaceFolder("lookup");
    const auto app = folder / "prefix/bin/quorvel-app";
    const auto home = folder / "home";
    // The order of the list is the priority: beside the app's own executable, then the user's
    // folder, then the system one.
    const auto candidates = WorkspaceCommandRunner::executableCandidates(app, home);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], folder / "prefix/bin/quorvel");
    EXPECT_EQ(candidates[1], home / ".local/bin/quorvel");
    EXPECT_EQ(candidates[2], fs::path("/usr/local/bin/quorvel"));

    // The /usr/local/bin candidate is left out of these lookups, because a tool installed on the
    // test machine would change the result.
    EXPECT_EQ(WorkspaceCommandRunner::locateExecutable({candidates[0], candidates[1]}), std::nullopt);
    // A file that merely exists is no match; it must also be executable.
    writeText(candidates[1], "not executable");
    EXPECT_EQ(WorkspaceCommandRunner::locateExecutable({candidates[0], candidates[1]}), std::nullopt);
    writeProgram(candidates[1], "exit 0\n");
    EXPECT_EQ(WorkspaceCommandRunner::locateExecutable({candidates[0], candidates[1]}), candidates[1]);
    // Both candidates are now executable, so the earlier one has to win.
    writeProgram(candidates[0], "exit 0\n");
    EXPECT_EQ(WorkspaceCommandRunner::locateExecutable({candidates[0], candidates[1]}), candidates[0]);
    EXPECT_EQ(
        WorkspaceCommandRunnerError::cliNotFound().what(),
        std::string("Could not find the Quorvel CLI. Open Settings > General > Setup & Guide, or run quorvel "
                    "setup --repair, then retry."));
}

TEST(WorkspaceCommandRunnerRun, OutcomesOfARealProgram) {
    const auto folder = freshWorkspaceFolder("runs");
    const auto project = freshWorkspaceFolder("project");
    // The first argument picks the branch, so one script covers every exit status and output
    // stream combination below.
    const auto tool = writeProgram(folder / "quorvel", R"(case "$1" in
three) exit 3 ;;
mixed) printf '  word\n'; printf 'trouble\n' >&2; exit 1 ;;
quiet-error) printf 'note\n' >&2; printf 'done'; exit 0 ;;
args) shift; for a in "$@"; do printf '[%s]' "$a"; done; pwd; exit 0 ;;
env) env; exit 0 ;;
stdin) cat; exit 0 ;;
esac
)");
    // The token and the QUORVEL_X variable go in here so that the env run below can show that
    // neither comes out in the child.
    const Environment environment = WorkspaceCommandRunner::processEnvironment(
        {{"HOME", "/h"}, {"PATH", "/usr/bin:/bin"}, {"GITHUB_TOKEN", "ghp_secret"}, {"QUORVEL_X", "1"}},
        "/h");
    const auto run = [&](std::vector<std::string> arguments) {
        return WorkspaceCommandRunner::runSynchronously(tool, arguments, project, environment);
    };

    auto outcome = run({"three"});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->status(), 3);
    // With nothing printed on either stream, the description falls back to the exit status.
    EXPECT_EQ(outcome.errorDescription(), "Workspace command exited with 3.");

    outcome = run({"mixed"});
    // Error output comes first, then standard output, each trimmed: "trouble\n" and "  word\n"
    // become two lines without the spaces.
    EXPECT_EQ(outcome.errorDescription(), "trouble\nword");

    // Text on the error stream does not make a run fail when the status is 0, and it is not mixed
    // into the output.
    outcome = run({"quiet-error"});
    EXPECT_EQ(outcome.output, "done");

    // Each argument reaches the tool as it stands: no shell reads it.
    outcome = run({"args", "a b; touch pwned", "$(id)", "'"});
    // The script shifts "args" away and brackets the rest, then pwd adds the project folder, which
    // shows the working directory too. The final newline stays, since output is not trimmed.
    EXPECT_EQ(outcome.output, "[a b; touch pwned][$(id)][']" + project.string() + "\n");
    EXPECT_FALSE(fs::exists(project / "pwned"));

    outcome = run({"env"});
    ASSERT_TRUE(outcome.output);
    EXPECT_EQ(outcome.output->find("ghp_secret"), std::string::npos);
    EXPECT_EQ(outcome.output->find("QUORVEL_"), std::string::npos);
    EXPECT_NE(outcome.output->find("TERM=xterm-256color"), std::string::npos);

    // cat ends when its input does, so an empty result shows that the tool gets an input already
    // at its end instead of waiting on the app's.
    outcome = run({"stdin"});
    EXPECT_EQ(outcome.output, "");

    // A program that cannot be started is reported inside the outcome, not thrown, and is kept
    // apart from a non-zero exit.
    outcome = WorkspaceCommandRunner::runSynchronously(folder / "missing", {}, project, environment);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_TRUE(outcome.launchError);
}

TEST(WorkspaceCommandRunnerRun, OverlappingRunsCompleteOnTheMainThreadEachWithItsOutput) {
    platform::MainExecutor executor;
    const auto home = freshWorkspaceFolder("home");
    const auto one = freshWorkspaceFolder("one");
    const auto two = freshWorkspaceFolder("two");
    // The runner finds the tool in the user's .local/bin.
    const char* savedHome = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = savedHome ? savedHome : "";
    ::setenv("HOME", home.c_str(), 1);
    // The script prints its working directory, so each output tells which root its run was given.
    writeProgram(home / ".local/bin/quorvel", "pwd\n");
    std::vector<std::string> outputs;
    int onMain = 0;
    // Both runs are started before the executor is pumped, so neither waits for the other's
    // completion.
    for (const auto& root : {one, two}) {
        WorkspaceCommandRunner::run(
            root, {"workspace", "status"},
            [&](const WorkspaceCommandOutcome& outcome) {
                onMain += executor.isMainThread() ? 1 : 0;
                // A failed run puts its description into the list, so the final comparison shows
                // the reason.
                outputs.push_back(outcome.output.value_or("failed: " + outcome.errorDescription()));
            },
            executor);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Completions are run by runPending on this thread, so the loop must keep calling it. The
    // deadline keeps a lost completion from hanging the test.
    while (outputs.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        executor.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::setenv("HOME", saved.c_str(), 1);
    // HOME is set again before this point because a failing ASSERT leaves the test at once and
    // would skip it.
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(onMain, 2);
    // The runs may finish in either order, so both lists are sorted before they are compared.
    std::ranges::sort(outputs);
    std::vector<std::string> expected{one.string() + "\n", two.string() + "\n"};
    std::ranges::sort(expected);
    EXPECT_EQ(outputs, expected);
}

} // namespace
} // namespace quorvel
