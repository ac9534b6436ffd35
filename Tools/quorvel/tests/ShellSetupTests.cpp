/*
 * Runs the built tool as a child process and checks the shell text that its init and completion
 * commands print. The argument cases go through mcptest::runTool and look at the exit status and
 * at which output stream carries text. The bash text is then evaluated in a real bash, and the zsh
 * text is only parsed by zsh. Each test makes its own home folder under the test temp directory,
 * so the tests do not depend on one another.
 */
#include "MCPCommandTestSupport.hpp"

#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::cli::shell_setup_tests {

namespace fs = std::filesystem;

// runBash puts this folder first on PATH, so a bare `quorvel` in a script resolves to the tool of
// this build before one in /usr/bin or /bin.
fs::path toolFolder() {
    return fs::path(QUORVEL_BINARY_DIR) / "Tools/quorvel";
}

// A new bash as a start-up file's block runs it: the tool found on the
// command path, its output evaluated.
platform::ProcessResult runBash(const fs::path& home, const std::string& script) {
    std::error_code error;
    const auto done = platform::runProcess(
        {.executable = "/bin/bash",
         .arguments = {"--norc", "--noprofile", "-c", script},
         .environment = std::vector<std::string>{"HOME=" + home.string(),
                                                 "PATH=" + toolFolder().string() + ":/usr/bin:/bin"},
         .workingDirectory = home},
        {}, error);
    EXPECT_TRUE(done) << error.message();
    // If bash could not be run, the failure is already recorded and the caller gets a default
    // result, so its own checks still run instead of dereferencing an empty value.
    return done.value_or(platform::ProcessResult{});
}

TEST(QuorvelCLIShellSetup, PrintsAWholeScriptForEachServedShellAndNothingForOthers) {
    const fs::path home = ::testing::TempDir() + "/shell-setup-home";
    fs::create_directories(home);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool printsScript;
    };
    // Status 2 covers three ways to be refused: a shell that is not served, no shell at all, and
    // one argument too many.
    const Case cases[] = {
        {{"init", "bash"}, 0, true},
        {{"init", "zsh"}, 0, true},
        {{"completion", "bash"}, 0, true},
        {{"completion", "zsh"}, 0, true},
        {{"init", "fish"}, 2, false},
        {{"completion", "fish"}, 2, false},
        {{"init"}, 2, false},
        {{"completion", "bash", "zsh"}, 2, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.arguments[0] + " " + std::to_string(testCase.arguments.size()));
        const auto result = mcptest::runTool(home, home, testCase.arguments);
        EXPECT_EQ(result.termination.status, testCase.status) << result.standardError;
        // The two streams exclude each other. Callers evaluate standard output, so an error
        // message there would be run as shell code; it has to go to standard error.
        EXPECT_EQ(!result.standardOutput.empty(), testCase.printsScript);
        EXPECT_EQ(result.standardError.empty(), testCase.printsScript) << result.standardError;
    }
    const auto help = mcptest::runTool(home, home, {"--help"}).standardOutput;
    // The spaces around the name match its own row in the help's command list, so a mention inside
    // a sentence does not satisfy the check.
    EXPECT_NE(help.find("  init          "), std::string::npos) << help;
    EXPECT_NE(help.find("  completion    "), std::string::npos) << help;
    EXPECT_EQ(mcptest::runTool(home, home, {"init", "--help"}).termination.status, 0);
    // The same text wherever it is run from.
    const fs::path elsewhere = home / "some-project";
    fs::create_directories(elsewhere);
    EXPECT_EQ(mcptest::runTool(home, home, {"completion", "zsh"}).standardOutput,
              mcptest::runTool(home, elsewhere, {"completion", "zsh"}).standardOutput);
}

TEST(QuorvelCLIShellSetup, ANewBashEvaluatesTheSetUpAndCompletesTheTool) {
    const fs::path home = ::testing::TempDir() + "/shell-setup-bash";
    fs::create_directories(home);
    // `set -e` does not see a failure inside `$(...)` when eval itself succeeds, so a missing
    // completion shows at `complete -p`, which fails if none is registered. Bash fills COMP_WORDS
    // and COMP_CWORD on a Tab press; here they are set by hand. COMP_CWORD is the index of the
    // word to complete: 1 is `ge`, giving `get`, and 2 is `ss`, giving `ssh-key`.
    const auto result =
        runBash(home, "set -e\n"
                      "eval \"$(quorvel init bash)\"\n"
                      "eval \"$(quorvel completion bash)\"\n"
                      "complete -p quorvel\n"
                      "COMP_WORDS=(quorvel ge); COMP_CWORD=1; _quorvel; echo \"${COMPREPLY[*]}\"\n"
                      "COMP_WORDS=(quorvel get ss); COMP_CWORD=2; _quorvel; echo \"${COMPREPLY[*]}\"\n");
    EXPECT_TRUE(result.termination.succeeded()) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput, "complete -F _quorvel quorvel\nget\nssh-key\n");
}

TEST(QuorvelCLIShellSetup, TheZshCompletionIsValidZshText) {
    if (!fs::exists("/usr/bin/zsh") && !fs::exists("/bin/zsh")) {
        GTEST_SKIP() << "zsh is not installed";
    }
    const fs::path home = ::testing::TempDir() + "/shell-setup-zsh";
    fs::create_directories(home);
    const auto script = mcptest::runTool(home, home, {"completion", "zsh"}).standardOutput;
    std::error_code error;
    // With -n zsh reads the commands from standard input and checks their syntax without executing
    // them.
    const auto checked = platform::runProcess(
        {.executable = fs::exists("/usr/bin/zsh") ? "/usr/bin/zsh" : "/bin/zsh", .arguments = {"-n"}},
        {.input = script}, error);
    ASSERT_TRUE(checked) << error.message();
    EXPECT_TRUE(checked->termination.succeeded()) << checked->standardError;
}

} // namespace quorvel::cli::shell_setup_tests
