/*
 * Checks the table of supported tools, the search for the rules block in a tool's file, and the
 * runner that turns a finished command into an optional failure sentence. The block search works
 * on real files in a temporary home folder, and the runner starts real processes through /bin/sh,
 * so these tests need a POSIX shell.
 */
#include "KeysteadUI/FirstRunSetup/Models/GlobalAgentRules.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::global_agent_rules_tests {

namespace fs = std::filesystem;

TEST(GlobalAgentRules, EachToolHasItsArgumentNameAndRuleFile) {
    struct Case {
        GlobalAgentRulesTool tool;
        std::string raw;
        std::string name;
        std::string path;
    };
    // The rows stand in the order of allGlobalAgentRulesTools, since the loop compares by index
    // and so fixes that order too.
    const std::vector<Case> cases{
        {GlobalAgentRulesTool::claudeCode, "claude-code", "Claude Code", ".claude/CLAUDE.md"},
        {GlobalAgentRulesTool::codex, "codex", "Codex", ".codex/AGENTS.md"},
        {GlobalAgentRulesTool::cursor, "cursor", "Cursor", ".cursor/rules/quorvel.mdc"},
        {GlobalAgentRulesTool::copilot, "copilot", "GitHub Copilot", ".copilot/copilot-instructions.md"},
        {GlobalAgentRulesTool::devin, "devin", "Devin Desktop", ".config/devin/AGENTS.md"},
        {GlobalAgentRulesTool::antigravity, "antigravity", "Antigravity", ".gemini/config/rules/quorvel.md"},
    };
    // Must stop the test on a mismatch, or the loop could index past the end of the shorter list.
    ASSERT_EQ(allGlobalAgentRulesTools.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allGlobalAgentRulesTools[index], c.tool);
        EXPECT_EQ(rawValue(c.tool), c.raw);
        EXPECT_EQ(displayName(c.tool), c.name);
        EXPECT_EQ(ruleFilePath(c.tool), c.path);
    }
    // The flag picks the subcommand: true gives "init", false gives "remove". The tool is passed
    // by its raw value, not its display name.
    EXPECT_EQ(GlobalAgentRules::arguments(GlobalAgentRulesTool::cursor, false),
              (std::vector<std::string>{"agent", "remove", "--global", "--agent", "cursor"}));
    EXPECT_EQ(GlobalAgentRules::arguments(GlobalAgentRulesTool::claudeCode, true),
              (std::vector<std::string>{"agent", "init", "--global", "--agent", "claude-code"}));
}

TEST(GlobalAgentRules, AFileHoldsTheRulesWhenAnEndMarkerFollowsTheFirstBeginMarker) {
    const std::string begin(GlobalAgentRules::beginMarker);
    const std::string end(GlobalAgentRules::endMarker);
    struct Case {
        std::string name;
        std::optional<std::string> text;
        bool installed;
    };
    // Both markers must be there in the right order and exact case; nothing is needed between
    // them. The last row has both, but its bytes 0xFF 0xFE are not valid UTF-8, so the file counts
    // as not holding the rules.
    const std::vector<Case> cases{
        {"no file", std::nullopt, false},
        {"block", "mine\n" + begin + "\nwords\n" + end + "\n", true},
        {"markers side by side", begin + end, true},
        {"end before begin", end + "\n" + begin + "\n", false},
        {"begin only", begin + "\n", false},
        {"markers in another case", "<!-- >>> quorvel global agent rules >>> -->\n" + end, false},
        {"not UTF-8", begin + "\n\xff\xfe\n" + end, false},
    };
    const fs::path home = fs::path(::testing::TempDir()) / "global-agent-rules-home";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty home, or the "no file" case could find a file from an
        // earlier run.
        fs::remove_all(home);
        fs::create_directories(home / ".codex");
        if (c.text) {
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before isInstalled reads it.
            std::ofstream(home / ".codex/AGENTS.md", std::ios::binary) << *c.text;
        }
        EXPECT_EQ(GlobalAgentRules::isInstalled(GlobalAgentRulesTool::codex, home), c.installed);
        // Nothing was written for this tool, so one tool's block must not count for another.
        EXPECT_FALSE(GlobalAgentRules::isInstalled(GlobalAgentRulesTool::cursor, home));
    }
}

TEST(GlobalAgentRules, ARunSaysWhyTheToolFailed) {
    struct Case {
        std::string name;
        fs::path tool;
        std::vector<std::string> arguments;
        std::optional<std::string> failure;
    };
    // No value means success, whatever was written to standard error. A failing command gives its
    // trimmed error text, with the invalid byte \377 turned into the three bytes of U+FFFD, or a
    // fixed sentence if it said nothing. A command that cannot start gives the system's own
    // message, built here from the error code so that it matches the platform.
    const std::vector<Case> cases{
        {"success ignores standard error", "/bin/sh", {"-c", "echo noise >&2; echo out"}, std::nullopt},
        {"trimmed standard error",
         "/bin/sh",
         {"-c", "printf '\\n  quorvel: no room \\n\\n' >&2; exit 1"},
         "quorvel: no room"},
        {"invalid bytes replaced",
         "/bin/sh",
         {"-c", "printf 'bad \\377 byte' >&2; exit 3"},
         "bad \xEF\xBF\xBD byte"},
        {"nothing said", "/bin/sh", {"-c", "exit 2"}, "The Quorvel CLI could not update the rules."},
        {"cannot start",
         "/nonexistent/quorvel",
         {},
         std::make_error_code(std::errc::no_such_file_or_directory).message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GlobalAgentRules::run(c.tool, c.arguments), c.failure);
    }
}

} // namespace quorvel::global_agent_rules_tests
