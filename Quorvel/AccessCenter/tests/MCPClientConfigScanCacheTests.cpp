// The MCP client scan of the Access Center over a home of the test's own.

#include "Quorvel/AccessCenter/MCPClientConfigScanCache.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quorvel {
namespace mcp_client_config_scan_cache_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

AgentJITGrant admission(const std::string& workingDirectory, platform::Date expiresAt) {
    AgentJITCallerFingerprint caller;
    caller.workingDirectory = workingDirectory;
    return AgentJITGrant::make({.id = platform::Uuid::random(),
                                .agentName = "claude",
                                .callerFingerprint = caller,
                                .capabilities = {AgentJITCapability::mcpAdmission},
                                .createdAt = expiresAt - 2h,
                                .expiresAt = expiresAt,
                                .approvedBy = "mac-panel"});
}

class MCPClientConfigScan : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(home_);
        fs::create_directories(home_);
        fs::create_directories(project_ / ".quorvel");
        std::ofstream(project_ / ".quorvel/workspace.json") << "{}";
        fs::create_directories(project_ / "src");
    }

    fs::path home_ = platform::paths::temporaryDirectory() / "scan-home";
    fs::path project_ = home_ / "work/app";
    platform::UserDefaults defaults_{"standard", platform::paths::temporaryDirectory() / "scan-defaults"};
    MCPClientConfigScanCache cache_{MCPClientConfigScanner(MCPClientConfigScanner::installedCommandCheck({})),
                                    defaults_, home_};
};

TEST_F(MCPClientConfigScan, AnUnchangedPassReusesTheLastScanAndATouchedFileScansAgain) {
    cache_.findings({});
    cache_.findings({});
    EXPECT_EQ(cache_.scans(), 1u);

    const auto location = MCPClientConfigScanner::userGlobalLocations(home_).front().fileURL;
    fs::create_directories(location.parent_path());
    std::ofstream(location) << "{}";
    cache_.findings({});
    EXPECT_EQ(cache_.scans(), 2u);
    fs::last_write_time(location, fs::last_write_time(location) + 5s);
    cache_.findings({});
    EXPECT_EQ(cache_.scans(), 3u);
}

TEST_F(MCPClientConfigScan, OnlyActiveMCPGrantsAndExistingWorkspacesAddFoldersEachOnce) {
    const auto now = std::chrono::system_clock::now();
    const auto inside = (project_ / "src").string();
    const auto roots = mcpScanCandidateRoots(
        {admission(inside, now + 1h), admission((home_ / "elsewhere").string(), now + 1h),
         admission(inside, now - 1h)},
        {"  " + project_.string() + "/  ", (home_ / "missing").string()}, {project_.string()}, now);
    EXPECT_EQ(roots, std::vector<std::string>{project_.string()});
    EXPECT_EQ(mcpWorkspaceRoots({inside, (home_ / "work").string()}), std::vector<fs::path>{project_});

    const auto signature = mcpScanSignature({}, {project_, project_});
    ASSERT_EQ(signature.size(), 1u);
    EXPECT_EQ(signature[0].rfind((project_ / ".quorvel/workspace.json").string() + "|2|", 0), 0u)
        << signature[0];
    const auto missing = mcpScanSignature({}, {home_ / "none"});
    EXPECT_EQ(missing,
              std::vector<std::string>{(home_ / "none/.quorvel/workspace.json").string() + "|0|0.0"});
}

} // namespace mcp_client_config_scan_cache_tests
} // namespace quorvel
