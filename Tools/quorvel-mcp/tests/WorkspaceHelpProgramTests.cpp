#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// The workspace commands this program runs itself answer --help wherever it
// stands among their words, before any of them is read as an option, and
// without a project, a bridge or a vault to read.
TEST(WorkspaceHelpProgram, EveryCommandItRunsAnswersHelpFirst) {
    const std::vector<std::vector<std::string>> asked = {
        {"workspace", "reset", "--help"},
        {"workspace", "reset", "--yes", "--help"},
        {"workspace", "reset", "-h"},
        {"workspace", "init", "--help"},
        {"workspace", "init", "--bogus", "--help"},
    };
    for (const auto& words : asked) {
        platform::ProcessLaunch launch;
        launch.executable = QUORVEL_MCP_TOOL;
        launch.arguments = words;
        launch.workingDirectory = platform::paths::temporaryDirectory();
        std::error_code error;
        const auto result = platform::runProcess(launch, {}, error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->termination.status, 0) << words[1] << ": " << result->standardError;
        EXPECT_NE(result->standardOutput.find("quorvel workspace reset --dry-run|--yes"), std::string::npos)
            << result->standardOutput;
        EXPECT_EQ(result->standardError, "") << words[1];
    }
}

} // namespace
} // namespace quorvel
