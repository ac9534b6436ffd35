#include "Quorvel/App/CLIInstaller.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace quorvel::cli_installer_shell_tests {

namespace fs = std::filesystem;

fs::path testHome() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto folder =
        fs::path(std::getenv("HOME")) / (std::string(test->test_suite_name()) + "." + test->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string readText(const fs::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("<missing>");
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An install's tool in a prefix of the test's own: a script that says
// what it was asked.
fs::path installTool(const fs::path& prefix) {
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/quorvel");
    std::ofstream(prefix / "share/quorvel/code-identity.json") << "{}";
    const auto tool = prefix / "bin/quorvel";
    std::ofstream(tool) << "#!/bin/sh\necho \"QUORVEL_SAID=\\\"$*\\\"\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
}

struct FileState {
    ino_t inode = 0;
    timespec modified{};
    mode_t mode = 0;
};

FileState stateOf(const fs::path& path) {
    struct ::stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_ino, status.st_mtim, status.st_mode & 07777};
}

bool same(const FileState& a, const FileState& b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.mode == b.mode;
}

TEST(CLIInstallerShellIntegration, ANewBashFindsTheToolAndASecondRunChangesNothing) {
    const auto home = testHome();
    const auto tool = installTool(home / "prefix");
    writeText(home / ".bashrc", "alias ll='ls -l'\n");
    ::chmod((home / ".bashrc").c_str(), 0600);
    CLIInstaller cli(home, tool, {.zshFolder = std::nullopt, .loginShell = "bash", .sandboxed = false});
    ASSERT_NO_THROW(cli.install());
    EXPECT_TRUE(cli.hasManagedShellIntegration());

    const auto bashrc = readText(home / ".bashrc");
    EXPECT_EQ(bashrc, "alias ll='ls -l'\n\n" + shell_integration::shellIntegrationBlock("bash") + "\n");
    EXPECT_EQ(stateOf(home / ".bashrc").mode, 0600u);
    EXPECT_EQ(readText(home / ".quorvel/backups/.bashrc"), "alias ll='ls -l'\n");
    // Made, a login shell would no longer read ~/.profile; nor is zsh used.
    EXPECT_FALSE(fs::exists(home / ".bash_profile"));
    EXPECT_FALSE(fs::exists(home / ".zshrc"));

    // A new interactive bash, with the person's path lacking ~/.local/bin.
    std::error_code error;
    const auto shell = platform::runProcess(
        {.executable = "/bin/bash",
         .arguments = {"-i", "-c", "command -v quorvel; echo \"$QUORVEL_SAID\""},
         .environment = std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "TERM=dumb"},
         .workingDirectory = home},
        {}, error);
    ASSERT_TRUE(shell) << error.message();
    EXPECT_EQ(shell->standardOutput, (home / ".local/bin/quorvel").string() + "\ncompletion bash\n");

    const auto before = stateOf(home / ".bashrc");
    ASSERT_NO_THROW(cli.install());
    ASSERT_NO_THROW(cli.installShellIntegration());
    EXPECT_TRUE(same(before, stateOf(home / ".bashrc")));
    EXPECT_EQ(readText(home / ".quorvel/backups/.bashrc"), "alias ll='ls -l'\n");

    // Removal leaves the person's own lines alone.
    ASSERT_NO_THROW(cli.uninstall());
    EXPECT_EQ(readText(home / ".bashrc"), "alias ll='ls -l'\n");
    EXPECT_FALSE(cli.hasManagedShellIntegration());
}

TEST(CLIInstallerShellIntegration, WritesTheFilesEachShellReadsAndNoneInASandbox) {
    const auto home = testHome();
    const auto tool = installTool(home / "prefix");
    const auto zdot = home / "zsh-config";
    fs::create_directories(zdot);
    writeText(home / ".bash_profile", "eval \"$(quorvel init bash)\"\n. ~/.bashrc\n");

    CLIInstaller sandboxed(home, tool, {.zshFolder = zdot, .loginShell = "zsh", .sandboxed = true});
    ASSERT_NO_THROW(sandboxed.installShellIntegration());
    EXPECT_FALSE(fs::exists(home / ".bashrc"));
    EXPECT_FALSE(fs::exists(zdot / ".zshrc"));

    CLIInstaller cli(home, tool, {.zshFolder = zdot, .loginShell = "zsh", .sandboxed = false});
    ASSERT_NO_THROW(cli.installShellIntegration());
    EXPECT_EQ(readText(zdot / ".zshrc"), shell_integration::shellIntegrationBlock("zsh") + "\n");
    EXPECT_FALSE(fs::exists(home / ".zshrc"));
    EXPECT_EQ(readText(home / ".bashrc"), shell_integration::shellIntegrationBlock("bash") + "\n");
    // The older one-line set-up goes, so nothing is evaluated twice.
    EXPECT_EQ(readText(home / ".bash_profile"),
              ". ~/.bashrc\n\n" + shell_integration::shellIntegrationBlock("bash") + "\n");
}

TEST(CLIInstallerShellIntegration, AFileBashWouldRefuseIsLeftAndNamed) {
    const auto home = testHome();
    const auto tool = installTool(home / "prefix");
    // Without its one older set-up line the `if` would be empty.
    const std::string text = "if [ -t 0 ]; then\n  eval \"$(quorvel init bash)\"\nfi\n";
    writeText(home / ".bashrc", text);
    CLIInstaller cli(home, tool, {.zshFolder = std::nullopt, .loginShell = "bash", .sandboxed = false});
    try {
        cli.installShellIntegration();
        ADD_FAILURE() << "the update went through";
    } catch (const CLIInstallerError& error) {
        EXPECT_EQ(error.kind(), CLIInstallerError::Kind::shellIntegrationFailed);
        EXPECT_EQ(error.description(),
                  "CLI installed, but shell integration setup failed: " + (home / ".bashrc").string() +
                      " would no longer be read by bash; it was left as it is.");
    }
    EXPECT_EQ(readText(home / ".bashrc"), text);
}

} // namespace quorvel::cli_installer_shell_tests
