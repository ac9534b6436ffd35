#include "KeysteadUI/FirstRunSetup/Models/ShellIntegrationBlock.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::shell_integration_block_tests {

namespace fs = std::filesystem;
using namespace quorvel::shell_integration;

const std::string bashBlock = shellIntegrationBlock("bash");

TEST(ShellIntegrationBlock, AppliesOnceAtTheEndAndRemovesWhatItAdded) {
    const std::string legacy = "eval \"$(quorvel init bash)\"\n";
    struct Case {
        const char* name;
        std::string contents;
        std::string applied;
        std::string removed;
    };
    const std::vector<Case> cases{
        {"an empty file", "", bashBlock + "\n", ""},
        {"text before", "alias ll='ls -l'\n\n\n", "alias ll='ls -l'\n\n" + bashBlock + "\n",
         "alias ll='ls -l'\n"},
        {"an old block in the middle", "a\n" + bashBlock + "\nb\n", "a\nb\n\n" + bashBlock + "\n", "a\nb\n"},
        {"an older one-line set-up", "a\n  " + legacy + "[ -x q ] && eval \"$(quorvel init bash)\"\n",
         "a\n[ -x q ] && eval \"$(quorvel init bash)\"\n\n" + bashBlock + "\n",
         "a\n[ -x q ] && eval \"$(quorvel init bash)\"\n"},
        {"the end marker above the start marker",
         std::string(managedBlockEndMarker) + "\n" + legacy + std::string(managedBlockStartMarker) + "\n",
         std::string(managedBlockEndMarker) + "\n" + std::string(managedBlockStartMarker) + "\n\n" +
             bashBlock + "\n",
         std::string(managedBlockEndMarker) + "\n" + std::string(managedBlockStartMarker) + "\n"},
        {"only the block", bashBlock + "\n", bashBlock + "\n", ""},
        {"carriage returns kept", "a\r\nb\r\n", "a\r\nb\r\n\r\n", "a\r\nb\r\n"},
    };
    for (const auto& test : cases) {
        const auto cleaned = removingLegacyIntegrationLines(test.contents, "bash");
        const auto applied = applyingManagedBlock(cleaned, "bash");
        if (std::string(test.name) == "carriage returns kept") {
            EXPECT_TRUE(applied.starts_with(test.applied)) << test.name;
            EXPECT_EQ(applied.find("\n\n"), std::string::npos) << test.name;
            EXPECT_EQ(applied.find("fi\r\n# <<<"), applied.find("fi\r\n")) << test.name;
        } else {
            EXPECT_EQ(applied, test.applied) << test.name;
        }
        // A second run changes nothing.
        EXPECT_EQ(applyingManagedBlock(removingLegacyIntegrationLines(applied, "bash"), "bash"), applied)
            << test.name;
        EXPECT_EQ(removingManagedBlock(removingLegacyIntegrationLines(test.contents, "bash")), test.removed)
            << test.name;
    }
    EXPECT_TRUE(hasManagedBlock(bashBlock));
    EXPECT_FALSE(hasManagedBlock(std::string(managedBlockStartMarker) + "\n"));
    // Another shell's lines stay.
    EXPECT_FALSE(isLegacyIntegrationLine("eval \"$(quorvel init zsh)\"", "bash"));
    EXPECT_TRUE(isLegacyIntegrationLine("\teval \"$(quorvel completion zsh)\"", "zsh"));
    EXPECT_FALSE(isLegacyIntegrationLine("", "bash"));
}

// The block as bash reads it in a new shell: the tool's folder joins the
// command path, and the tool's set-up is evaluated.
TEST(ShellIntegrationBlock, ANewBashFindsTheToolAndEvaluatesItsSetUp) {
    const auto bash = platform::findExecutable("bash");
    if (!bash) {
        GTEST_SKIP() << "no bash";
    }
    const auto home = platform::paths::temporaryDirectory() / "shell-block-home";
    fs::create_directories(home / ".local" / "bin");
    {
        std::ofstream tool(home / ".local" / "bin" / "quorvel");
        tool << "#!/bin/sh\ncase \"$1 $2\" in\n  'init bash') echo 'export QUORVEL_SET_UP=init' ;;\n"
                "  'completion bash') echo 'complete -W \"get list\" quorvel' ;;\nesac\n";
    }
    fs::permissions(home / ".local" / "bin" / "quorvel", fs::perms::owner_all);
    {
        std::ofstream rc(home / ".bashrc");
        rc << applyingManagedBlock("PS1='$ '\n", "bash");
    }
    std::error_code error;
    platform::ProcessLaunch check;
    check.executable = *bash;
    check.arguments = {"-n", (home / ".bashrc").string()};
    const auto checked = platform::runProcess(check, {}, error);
    ASSERT_TRUE(checked) << error.message();
    EXPECT_TRUE(checked->termination.succeeded()) << checked->standardError;
    platform::ProcessLaunch shell;
    shell.executable = *bash;
    shell.arguments = {
        "-c", "source \"$HOME/.bashrc\"; command -v quorvel; echo \"$QUORVEL_SET_UP\"; complete -p quorvel"};
    shell.environment = std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    const auto run = platform::runProcess(shell, {}, error);
    ASSERT_TRUE(run) << error.message();
    EXPECT_EQ(run->standardOutput,
              (home / ".local" / "bin" / "quorvel").string() + "\ninit\ncomplete -W 'get list' quorvel\n")
        << run->standardError;
}

} // namespace quorvel::shell_integration_block_tests
