/*
 * Launches real processes from fresh folders and checks what a guarded terminal, a plain terminal
 * or an agent tool is given to run with. LaunchFixture writes small shell programs into a folder
 * at the front of PATH; once started, they record their environment or folder in a file that
 * awaitFile picks up. When a launch fails, the command is copied instead, and the fixture collects
 * that text in a vector. The rules for preferences and wording are checked first, without starting
 * anything.
 */
#include "KeysteadWorkspace/Launch/WorkspaceAgentToolLaunch.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceTerminalLaunch.hpp"
#include "WorkspaceTestFolders.hpp"

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::freshWorkspaceFolder;
using testing::readText;
using testing::writeProgram;
using testing::writeText;
using Preference = WorkspaceTerminalPreference;

// Polls until `file` has content, up to a deadline.
std::string awaitFile(const fs::path& file, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    // A steady clock keeps the deadline right even if the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code error;
        // On failure this overload of file_size returns the largest possible value, which is also
        // above zero. Without the check of error a missing file would count as written.
        if (fs::file_size(file, error) > 0 && !error) {
            // The writer may still be appending: wait until it settles.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return readText(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A timeout gives an empty string. A check that something is absent would pass on it, so it
    // needs a check for expected content beside it.
    return {};
}

// Placed in two variables below. Tests that search for the value instead of a variable's name also
// notice it under another name.
constexpr std::string_view secretValue = "s3cr3t-value-never-shown";

// A project, a guard tool that prints references only, a folder of
// programs for PATH, and a shell that records what it was given.
struct LaunchFixture {
    fs::path project = freshWorkspaceFolder("project");
    fs::path bin = freshWorkspaceFolder("bin");
    fs::path scripts = freshWorkspaceFolder("scripts");
    // Built from project, which has to be declared earlier because members are initialised in the
    // order of declaration.
    fs::path seen = project / "seen-environment";
    std::vector<std::string> copied;
    WorkspaceLaunchContext context;

    LaunchFixture() {
        // A launch refuses a script folder that others can use, so the fixture begins with access
        // for the owner only.
        fs::permissions(scripts, fs::perms::owner_all);
        // Answers only the exact arguments of the guard call and exits with 2 otherwise, so a
        // wrongly built command shows up as a failed launch.
        writeProgram(bin / "quorvel", R"(if [ "$1 $2 $3" = "workspace guard --print-env" ]; then
  printf "export QUORVEL_WORKSPACE_GUARD='1'\n"
  printf "export DATABASE_PASSWORD='quorvel://password/db?folder=Work/Shop'\n"
  exit 0
fi
exit 2
)");
        // Writes under a temporary name and renames it afterwards. The rename within one folder
        // happens in one step, so a waiting test does not read half an environment.
        writeProgram(bin / "record-shell", "env > \"$PWD/seen-environment.part\"; mv "
                                           "\"$PWD/seen-environment.part\" \"$PWD/seen-environment\"\n");
        // bin comes first on PATH, so a program written there is found before an installed one of
        // the same name. HOME is the project folder, which the plain terminal test uses for its
        // output.
        context.environment = {{"HOME", project.string()},
                               {"PATH", bin.string() + ":/usr/bin:/bin"},
                               {"SHELL", (bin / "record-shell").string()},
                               {"GITHUB_TOKEN", std::string(secretValue)},
                               {"QUORVEL_ACCESS_CREDENTIAL", std::string(secretValue)}};
        // getenv returns null for an unset variable, and a std::string cannot be made from that.
        if (const char* display = std::getenv("DISPLAY")) {
            context.environment["DISPLAY"] = display;
        }
        context.scriptFolder = scripts;
        context.tool = bin / "quorvel";
        // Captures the fixture's address, so a fixture must stay where it was built while its
        // context is in use.
        context.copyText = [this](const std::string& text) { copied.push_back(text); };
        context.settle = std::chrono::milliseconds(300);
        context.scriptDeadline = std::chrono::seconds(5);
    }
};

TEST(WorkspaceTerminalPreferenceRules, CasesCandidatesAndTexts) {
    using namespace WorkspaceTerminalPreferences;
    EXPECT_EQ(launchTerminal("Terminal"), Preference::automatic);
    // Copying is no terminal to start, so as a launch choice it becomes automatic, just like a
    // name that is not known.
    EXPECT_EQ(launchTerminal("copyCommandOnly"), Preference::automatic);
    EXPECT_EQ(launchTerminal("xterm"), Preference::xterm);
    const auto candidates = launchCandidates(Preference::automatic, "KDE");
    ASSERT_GE(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], Preference::system);
    // On KDE its own terminal comes directly after the system default. A terminal chosen by name,
    // as with kitty below, is the only candidate and gets no substitute.
    EXPECT_EQ(candidates[1], Preference::konsole);
    EXPECT_EQ(candidates.size(), 10u);
    EXPECT_TRUE(launchCandidates(Preference::copyCommandOnly, "").empty());
    EXPECT_EQ(launchCandidates(Preference::kitty, "GNOME"), std::vector<Preference>{Preference::kitty});

    // A single quote cannot be escaped inside single quotes. The text is closed, an escaped quote
    // added and the quoting opened again, which makes '\'' out of each one.
    EXPECT_EQ(shellSingleQuoted("/Users/dev/o'neil"), R"('/Users/dev/o'\''neil')");
    // The assignment returns the exit status of the guard call, so && keeps eval from running
    // after a failure. The helper variable is unset at the end and does not stay behind in the
    // user's shell.
    EXPECT_EQ(guardedShellCommand("/p", "/t/quorvel"),
              "cd '/p' && __quorvel_guard_env=\"$('/t/quorvel' workspace guard --print-env)\" && eval "
              "\"$__quorvel_guard_env\" && unset __quorvel_guard_env");
    EXPECT_EQ(guardedTerminalLaunchResultText(
                  {WorkspaceGuardedTerminalLaunchResult::Kind::opened, Preference::xterm, "", std::nullopt}),
              "Opened guarded xterm.");
    EXPECT_EQ(messageWithSelectedEnvironment("Opened.", "  "), "Opened.");
    EXPECT_EQ(messageWithSelectedEnvironment("Opened.", " prod "), "Opened. Selected environment: prod.");

    // The value windsurf resolves to devin, while Devin with a capital letter is not accepted as a
    // raw value.
    EXPECT_EQ(WorkspaceAgenticTools::fromRawValue("windsurf"), WorkspaceAgenticToolPreference::devin);
    EXPECT_EQ(WorkspaceAgenticTools::fromRawValue("Devin"), std::nullopt);
    const auto claude =
        WorkspaceAgenticTools::guardedLaunchCommand("/p", WorkspaceAgenticToolPreference::claudeCode);
    EXPECT_TRUE(claude.starts_with("cd '/p' && ")) << claude;
    // The variables stand directly before the command, so they apply to claude alone and are not
    // set in the surrounding shell.
    EXPECT_TRUE(
        claude.ends_with("QUORVEL_AGENT_PLATFORM=claude-code QUORVEL_AGENT_INVOKES_QUORVEL=1 claude)"))
        << claude;
}

TEST(WorkspaceTerminalLaunchProcess, AGuardedTerminalRunsTheScriptOrFailsTheLaunch) {
    LaunchFixture fixture;
    // A terminal that runs what it is given with -e.
    writeProgram(fixture.bin / "xterm", "[ \"$1\" = -e ] && exec \"$2\"\nexit 9\n");
    auto result = launchGuardedTerminal(fixture.project, Preference::xterm, fixture.context);
    EXPECT_EQ(result.kind, WorkspaceGuardedTerminalLaunchResult::Kind::opened);
    EXPECT_EQ(guardedTerminalLaunchResultText(result), "Opened guarded xterm.");
    const std::string seen = awaitFile(fixture.seen);
    // The shell receives the reference itself; nothing has replaced it with a password on the way.
    EXPECT_NE(seen.find("DATABASE_PASSWORD=quorvel://password/db?folder=Work/Shop"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("QUORVEL_WORKSPACE_GUARD=1"), std::string::npos);
    EXPECT_EQ(seen.find("QUORVEL_ACCESS_CREDENTIAL"), std::string::npos);
    // The script must be gone by the time the shell has written its file, so no launch file is
    // left in the folder.
    EXPECT_TRUE(fs::is_empty(fixture.scripts)) << "the script removes itself";
    EXPECT_TRUE(fixture.copied.empty());

    // A terminal that starts but never runs the script is no guarded terminal.
    writeProgram(fixture.bin / "xterm", "exit 0\n");
    // Exit status 0 is not enough to count as opened. The launch has to see the script run, and
    // falls back to copying the command when it does not.
    result = launchGuardedTerminal(fixture.project, Preference::xterm, fixture.context);
    EXPECT_EQ(result.kind, WorkspaceGuardedTerminalLaunchResult::Kind::copiedFallback);
    EXPECT_EQ(guardedTerminalLaunchResultText(result), "Could not open guarded terminal in xterm. Paste the "
                                                       "copied command into a terminal, or choose another "
                                                       "terminal from Open > Guarded terminal.");
    ASSERT_EQ(fixture.copied.size(), 1u);
    EXPECT_EQ(fixture.copied.front(),
              guardedShellCommand(fixture.project.string(), (fixture.bin / "quorvel").string()));
    EXPECT_TRUE(fs::is_empty(fixture.scripts));

    // Not installed at all, and copy only.
    fs::remove(fixture.bin / "xterm");
    // The terminal is still named in the result when its program does not exist, so the message
    // can say which one failed.
    result = launchGuardedTerminal(fixture.project, Preference::xterm, fixture.context);
    EXPECT_EQ(result.attemptedTerminal, Preference::xterm);
    result = launchGuardedTerminal(fixture.project, Preference::copyCommandOnly, fixture.context);
    EXPECT_EQ(guardedTerminalLaunchResultText(result), "Copied guarded terminal setup command.");

    // A launch folder open to others is refused rather than used.
    writeProgram(fixture.bin / "xterm", "[ \"$1\" = -e ] && exec \"$2\"\nexit 9\n");
    // A working xterm was written again just above, which leaves the group's access to the folder
    // as the only reason for this launch to fail.
    fs::permissions(fixture.scripts, fs::perms::owner_all | fs::perms::group_all);
    result = launchGuardedTerminal(fixture.project, Preference::xterm, fixture.context);
    EXPECT_EQ(result.kind, WorkspaceGuardedTerminalLaunchResult::Kind::copiedFallback);
}

TEST(WorkspaceTerminalLaunchProcess, APlainTerminalOpensInTheFolder) {
    LaunchFixture fixture;
    // Debian and its relatives use this name for the default terminal. The automatic choice tries
    // the system terminal first and so finds it.
    writeProgram(fixture.bin / "x-terminal-emulator", "pwd > \"$HOME/plain-folder\"\n");
    const auto result = launchPlainTerminal(fixture.project, Preference::automatic, fixture.context);
    EXPECT_EQ(terminalLaunchResultText(result), "Opened System terminal.");
    EXPECT_EQ(awaitFile(fixture.project / "plain-folder"), fixture.project.string() + "\n");
}

TEST(WorkspaceAgentToolLaunchProcess, ToolsStartWithTheAgentVariablesAndNoSecrets) {
    LaunchFixture fixture;
    // Records the arguments one per line and then the environment. The first argument is the
    // folder to open, so the file lands in the project and its first line must be the project's
    // path.
    writeProgram(fixture.bin / "code", "{ printf '%s\\n' \"$@\"; env; } > \"$1/code-seen.part\"; mv "
                                       "\"$1/code-seen.part\" \"$1/code-seen\"\n");
    auto result = launchAgentTool(fixture.project, WorkspaceAgenticToolPreference::vsCode,
                                  Preference::automatic, fixture.context);
    EXPECT_EQ(result.statusMessage(), "Opened VS Code.");
    const std::string seen = awaitFile(fixture.project / "code-seen");
    EXPECT_TRUE(seen.starts_with(fixture.project.string() + "\n")) << seen;
    EXPECT_NE(seen.find("QUORVEL_AGENT_PLATFORM=copilot"), std::string::npos);
    EXPECT_NE(seen.find("QUORVEL_AGENT_INVOKES_QUORVEL=1"), std::string::npos);
    EXPECT_EQ(seen.find(secretValue), std::string::npos);

    // The fixture writes no cursor program, so unless /usr/bin or /bin holds one, the launch ends
    // in the copied command.
    result = launchAgentTool(fixture.project, WorkspaceAgenticToolPreference::cursor, Preference::automatic,
                             fixture.context);
    EXPECT_EQ(result.statusMessage(),
              "Could not open Cursor. Paste the copied command into a terminal, or choose "
              "another terminal from Open > Agent tools.");

    // A terminal tool runs in a guarded terminal, outside the guard.
    writeProgram(fixture.bin / "xterm", "[ \"$1\" = -e ] && exec \"$2\"\nexit 9\n");
    writeProgram(fixture.bin / "claude",
                 "env > \"$PWD/claude-seen.part\"; mv \"$PWD/claude-seen.part\" \"$PWD/claude-seen\"\n");
    result = launchAgentTool(fixture.project, WorkspaceAgenticToolPreference::claudeCode, Preference::xterm,
                             fixture.context);
    EXPECT_EQ(result.statusMessage(), "Opened Claude Code in xterm.");
    const std::string claude = awaitFile(fixture.project / "claude-seen");
    EXPECT_NE(claude.find("QUORVEL_AGENT_PLATFORM=claude-code"), std::string::npos) << claude;
    // The tool runs without the guard's marker but keeps the references that came from the same
    // guard output.
    EXPECT_EQ(claude.find("QUORVEL_WORKSPACE_GUARD="), std::string::npos);
    EXPECT_NE(claude.find("DATABASE_PASSWORD=quorvel://"), std::string::npos);
    EXPECT_EQ(claude.find(secretValue), std::string::npos);

    // Nothing is started for a copy, so no codex program is needed and the message speaks of
    // copying instead of a failure.
    result = launchAgentTool(fixture.project, WorkspaceAgenticToolPreference::codex,
                             Preference::copyCommandOnly, fixture.context);
    EXPECT_EQ(result.statusMessage(), "Copied Codex launch command.");
}

} // namespace
} // namespace quorvel
