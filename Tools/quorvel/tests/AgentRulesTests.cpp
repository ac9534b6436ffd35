/*
 * Drives the agent rules command against throwaway home folders and checks both what it prints and
 * what it leaves on disk. Two table-driven tests call the command in process through run(), with
 * the home folder passed in: one follows init, init, remove, remove on a tool's file, the other
 * checks that refused calls change nothing. A last test starts the built program itself and hands
 * it the home folder in HOME. Each case begins with freshHome(), so it doesn't depend on what an
 * earlier one wrote.
 */
#include "QuorvelCLI/AgentRules.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quorvel::cli::agent_rules_tests {

namespace fs = std::filesystem;

// The path depends on the name alone, so a folder left by an earlier run or case is wiped first.
// Two homes needed at once must have different names.
fs::path freshHome(const std::string& name) {
    const fs::path home = fs::path(::testing::TempDir()) / ("agent-rules-" + name);
    fs::remove_all(home);
    fs::create_directories(home);
    return home;
}

// A file that can't be opened reads as an empty string, so callers that care about the difference
// must check for existence themselves.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

// lstat reports a link itself, not its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits. If lstat fails, the zeroed status makes the result 0 and the
// test is marked failed.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// run() fills this by position. err comes before out and both are strings, so swapping them would
// still compile.
struct Run {
    int status;
    std::string err;
    std::string out;
};

Run run(const fs::path& home, const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = runAgentRulesCommand(arguments, home, out, err);
    return {status, err.str(), out.str()};
}

std::vector<std::string> words(const std::string& verb, const std::string& tool) {
    return {verb, "--global", "--agent", tool};
}

TEST(QuorvelCLIAgentRules, WritesAndRemovesOnlyItsBlockInEachToolsFile) {
    // The block ends with its own line break: the cases below put "bottom" straight after it.
    const std::string block = globalAgentRules().text();
    struct Case {
        std::string name;
        std::string tool;
        std::string relativePath;
        // None: no file before init.
        std::optional<std::string> before;
        // Used only when before holds text.
        mode_t beforeMode;
        std::string afterInit;
        mode_t modeAfterInit;
        std::string afterRemove;
    };
    const std::string own = "# My rules\n\nBe brief.\n";
    // Text that ends in a line break gets one blank line before the block, and remove takes that
    // blank line away again. "Be brief." without a line break first gains one, so init gives "Be
    // brief.\n\n" plus the block and remove leaves "Be brief.\n", one byte more than at the start.
    // A block already there is replaced where it stands, with no blank line added. An existing
    // file keeps its mode, 0600 or 0640 here, while a new one gets 0644.
    const std::vector<Case> cases{
        {"new file", "codex", ".codex/AGENTS.md", std::nullopt, 0, block, 0644, ""},
        {"content kept", "claude-code", ".claude/CLAUDE.md", own, 0600, own + "\n" + block, 0600, own},
        {"no final line break", "cursor", ".cursor/rules/quorvel.mdc", "Be brief.", 0640,
         "Be brief.\n\n" + block, 0640, "Be brief.\n"},
        {"old block replaced in place", "copilot", ".copilot/copilot-instructions.md",
         "top\n" + std::string(agentRulesBeginMarker) + "\nold words\n" + std::string(agentRulesEndMarker) +
             "\nbottom\n",
         0644, "top\n" + block + "bottom\n", 0644, "top\nbottom\n"},
        {"devin", "devin", ".config/devin/AGENTS.md", std::nullopt, 0, block, 0644, ""},
        {"antigravity", "antigravity", ".gemini/config/rules/quorvel.md", own, 0644, own + "\n" + block, 0644,
         own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = freshHome(c.tool);
        const fs::path file = home / c.relativePath;
        if (c.before) {
            write(file, *c.before);
            // Set after the write, because the mode of a file just created depends on the umask.
            fs::permissions(file, static_cast<fs::perms>(c.beforeMode));
        }
        const auto init = run(home, words("init", c.tool));
        ASSERT_EQ(init.status, ExitStatus::success);
        EXPECT_EQ(init.out, "Wrote Quorvel's global agent rules to " + file.string() + ".\n");
        EXPECT_EQ(contents(file), c.afterInit);
        EXPECT_EQ(modeOf(file), c.modeAfterInit);
        if (!c.before) {
            // Walks up from the file's folder to the home folder, which is left out. For
            // .config/devin/AGENTS.md that checks .config/devin and then .config, both made by
            // init.
            for (fs::path folder = file.parent_path(); folder != home; folder = folder.parent_path()) {
                EXPECT_EQ(modeOf(folder), 0700u) << folder;
            }
        }
        // A second init changes nothing, byte for byte, and says so.
        const auto again = run(home, words("init", c.tool));
        ASSERT_EQ(again.status, ExitStatus::success);
        EXPECT_EQ(again.out,
                  file.string() + " already holds Quorvel's global agent rules; nothing changed.\n");
        EXPECT_EQ(contents(file), c.afterInit);

        const auto remove = run(home, words("remove", c.tool));
        ASSERT_EQ(remove.status, ExitStatus::success);
        EXPECT_EQ(remove.out, "Removed Quorvel's global agent rules from " + file.string() + ".\n");
        EXPECT_EQ(contents(file), c.afterRemove);
        // This also shows that remove leaves the file in place, even when init made it and nothing
        // remains in it: modeOf() fails on a path that is gone.
        EXPECT_EQ(modeOf(file), c.modeAfterInit);
        const auto removeAgain = run(home, words("remove", c.tool));
        ASSERT_EQ(removeAgain.status, ExitStatus::success);
        EXPECT_EQ(removeAgain.out,
                  file.string() + " holds no Quorvel global agent rules; nothing changed.\n");
        EXPECT_EQ(contents(file), c.afterRemove);
    }
}

TEST(QuorvelCLIAgentRules, RefusesWhatItShouldNotWriteAndLeavesItAsItWas) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& home)> prepare;
        std::vector<std::string> arguments;
        int status;
        std::string messageHolds;
    };
    // The lambdas below hold this by reference, so it must outlive the cases.
    const fs::path codexFile = ".codex/AGENTS.md";
    const std::vector<Case> cases{
        {"unknown agent", [](const fs::path&) {}, words("init", "vim"), ExitStatus::usage,
         "Agent \"vim\" is not supported"},
        {"agent names are case-sensitive", [](const fs::path&) {}, words("init", "Codex"), ExitStatus::usage,
         "not supported"},
        {"no --global", [](const fs::path&) {}, {"init", "--agent", "codex"}, ExitStatus::usage, "--global"},
        {"no agent", [](const fs::path&) {}, {"init", "--global"}, ExitStatus::usage, "usage:"},
        {"unknown verb", [](const fs::path&) {}, words("add", "codex"), ExitStatus::usage, "usage:"},
        {"symlinked rule file",
         [&](const fs::path& home) {
             write(home / "elsewhere.md", "kept\n");
             // create_symlink makes no parent folders, so .codex has to be there first.
             fs::create_directories(home / ".codex");
             fs::create_symlink(home / "elsewhere.md", home / codexFile);
         },
         words("init", "codex"), ExitStatus::failure, "symbolic link"},
        {"rule file is a folder", [&](const fs::path& home) { fs::create_directories(home / codexFile); },
         words("init", "codex"), ExitStatus::failure, "not a regular file"},
        {"begin marker without end marker",
         [&](const fs::path& home) {
             // With no end marker nothing tells where the block stops, and remove must fail rather
             // than cut into the person's own text.
             write(home / codexFile, "mine\n" + std::string(agentRulesBeginMarker) + "\nhalf\n");
         },
         words("remove", "codex"), ExitStatus::failure, "without its end marker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = freshHome("refused");
        c.prepare(home);
        const std::string elsewhere = contents(home / "elsewhere.md");
        // symlink_status doesn't follow links, so a link counts as there whatever it points to.
        const bool wasThere = fs::exists(fs::symlink_status(home / codexFile));
        // This is_regular_file follows links, so the symlink case reads its target here. The check
        // at the end doesn't follow them and skips that case, whose target is compared as
        // elsewhere.md instead.
        const std::string before =
            wasThere && fs::is_regular_file(home / codexFile) ? contents(home / codexFile) : "";
        const auto done = run(home, c.arguments);
        EXPECT_EQ(done.status, c.status);
        EXPECT_NE(done.err.find(c.messageHolds), std::string::npos) << done.err;
        // A refusal is exactly one line, usage errors included.
        EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << done.err;
        EXPECT_EQ(contents(home / "elsewhere.md"), elsewhere);
        EXPECT_EQ(fs::exists(fs::symlink_status(home / codexFile)), wasThere);
        if (wasThere && fs::is_regular_file(fs::symlink_status(home / codexFile))) {
            EXPECT_EQ(contents(home / codexFile), before);
        }
    }
}

// The program takes the verb before it reaches for the bridge, and finds
// the files in $HOME.
TEST(QuorvelCLIAgentRules, TheProgramWritesIntoTheHomeFolderWithoutTheBridge) {
    const fs::path home = freshHome("program");
    const fs::path tool = fs::path(QUORVEL_BINARY_DIR) / "Tools/quorvel/quorvel";
    std::error_code error;
    // The program needs the word "agent" before the verb, which run() leaves out. The environment
    // given to the child names only HOME.
    const auto done = platform::runProcess({.executable = tool,
                                            .arguments = {"agent", "init", "--global", "--agent", "codex"},
                                            .environment = std::vector<std::string>{"HOME=" + home.string()}},
                                           {}, error);
    ASSERT_TRUE(done) << error.message();
    EXPECT_TRUE(done->termination.succeeded()) << done->standardError;
    EXPECT_EQ(contents(home / ".codex/AGENTS.md"), globalAgentRules().text());
}

} // namespace quorvel::cli::agent_rules_tests
