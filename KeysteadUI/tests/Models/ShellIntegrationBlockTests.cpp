#include "KeysteadUI/FirstRunSetup/Models/ShellIntegrationBlock.hpp"
#include "KeysteadUI/FirstRunSetup/Models/StartupFileUpdate.hpp"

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

namespace quorvel::startup_file_update_tests {

namespace fs = std::filesystem;
using namespace quorvel::shell_integration;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class StartupFileUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home());
        options.backupFolder = home() / ".quorvel" / "backups";
        options.createIfMissing = true;
        options.bashToCheckWith = platform::findExecutable("bash");
    }
    fs::path home() { return platform::paths::temporaryDirectory() / "startup-home"; }
    StartupFileUpdate apply(const fs::path& file) {
        return updateStartupFile(
            file,
            [](std::string_view text) {
                return applyingManagedBlock(removingLegacyIntegrationLines(text, "bash"), "bash");
            },
            options);
    }
    StartupFileOptions options;
};

TEST_F(StartupFileUpdateTest, KeepsModeLinksAndOneBackupAndChangesNothingTheSecondTime) {
    const auto rc = home() / ".bashrc";
    writeText(rc, "export SECRET_TOKEN=1\n");
    fs::permissions(rc, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(apply(rc).outcome, StartupFileUpdate::Outcome::written);
    EXPECT_EQ(readText(rc), "export SECRET_TOKEN=1\n\n" + shellIntegrationBlock("bash") + "\n");
    EXPECT_EQ(fs::status(rc).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const auto backup = options.backupFolder / ".bashrc";
    EXPECT_EQ(readText(backup), "export SECRET_TOKEN=1\n");
    EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(options.backupFolder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(apply(rc).outcome, StartupFileUpdate::Outcome::unchanged);
    EXPECT_EQ(readText(backup), "export SECRET_TOKEN=1\n");

    // A managed dotfile stays a link; the file it leads to changes.
    const auto dotfiles = home() / "dotfiles";
    fs::create_directories(dotfiles);
    writeText(dotfiles / "zshrc", "setopt autocd\n");
    fs::create_symlink(dotfiles / "zshrc", home() / ".zshrc");
    EXPECT_EQ(apply(home() / ".zshrc").outcome, StartupFileUpdate::Outcome::written);
    EXPECT_TRUE(fs::is_symlink(home() / ".zshrc"));
    EXPECT_TRUE(hasManagedBlock(readText(dotfiles / "zshrc")));
    // A link to a folder is no file to write.
    fs::create_directory_symlink(dotfiles, home() / ".bash_profile");
    EXPECT_EQ(apply(home() / ".bash_profile").outcome, StartupFileUpdate::Outcome::skipped);

    // A missing file is made only when asked.
    options.createIfMissing = false;
    EXPECT_EQ(apply(home() / ".profile").outcome, StartupFileUpdate::Outcome::unchanged);
    EXPECT_FALSE(fs::exists(home() / ".profile"));
}

TEST_F(StartupFileUpdateTest, LeavesTextItCannotKeepWholeAsItIs) {
    if (!options.bashToCheckWith) {
        GTEST_SKIP() << "no bash";
    }
    struct Case {
        const char* name;
        std::string contents;
    };
    for (const auto& test : std::vector<Case>{
             {"not UTF-8", "export NAME=\xff\xfe\n"},
             // The older set-up's only line inside an `if`: without it bash
             // refuses the whole file.
             {"an emptied then", "if [ -t 0 ]; then\n  eval \"$(quorvel init bash)\"\nfi\n"},
         }) {
        const auto rc = home() / (std::string(".rc-") + test.name);
        writeText(rc, test.contents);
        const auto update = apply(rc);
        EXPECT_EQ(update.outcome, StartupFileUpdate::Outcome::skipped) << test.name;
        EXPECT_FALSE(update.message.empty()) << test.name;
        EXPECT_EQ(readText(rc), test.contents) << test.name;
        EXPECT_FALSE(fs::exists(options.backupFolder / rc.filename())) << test.name;
    }
}

} // namespace quorvel::startup_file_update_tests
