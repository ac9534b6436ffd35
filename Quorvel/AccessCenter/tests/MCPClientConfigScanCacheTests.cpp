// The MCP client scan of the Access Center over a home of the test's own.

#include "Quorvel/AccessCenter/MCPClientConfigScanCache.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace quorvel {
namespace mcp_client_config_scan_cache_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the scan for MCP client configurations over a made-up home folder and checks when it
// repeats, which folders it looks into and how it classifies the servers it finds. The fixture
// lays out a home with one workspace in it; tests add configuration files or pinned folders and
// then ask the cache for findings. The scan counter shows whether a pass was reused. The grants
// made here are created two hours before they expire, so an expiry one hour ago gives a grant that
// has already run out.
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

// The members depend on one another in the order of declaration: project_ is built from home_, and
// cache_ takes both defaults_ and home_.
class MCPClientConfigScan : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(home_);
        fs::create_directories(home_);
        fs::create_directories(project_ / ".quorvel");
        // Marks the folder as a workspace. The two bytes matter: the signature test expects the
        // figure 2 right after this file's path.
        std::ofstream(project_ / ".quorvel/workspace.json") << "{}";
        fs::create_directories(project_ / "src");
    }

    fs::path home_ = platform::paths::temporaryDirectory() / "scan-home";
    fs::path project_ = home_ / "work/app";
    platform::UserDefaults defaults_{"standard", platform::paths::temporaryDirectory() / "scan-defaults"};
    // The list of installed tools is empty here; the classification test builds a cache of its own
    // that knows one.
    MCPClientConfigScanCache cache_{MCPClientConfigScanner(MCPClientConfigScanner::installedCommandCheck({})),
                                    defaults_, home_};
};

TEST_F(MCPClientConfigScan, AnUnchangedPassReusesTheLastScanAndATouchedFileScansAgain) {
    // The first call has to scan. Nothing changes before the second, so the counter stays at 1.
    cache_.findings({});
    cache_.findings({});
    EXPECT_EQ(cache_.scans(), 1u);

    // One of the places the scan watches. The file was absent in the passes so far, so its mere
    // appearance must cause the second scan.
    const auto location = MCPClientConfigScanner::userGlobalLocations(home_).front().fileURL;
    fs::create_directories(location.parent_path());
    std::ofstream(location) << "{}";
    cache_.findings({});
    EXPECT_EQ(cache_.scans(), 2u);
    // The content stays as it is and just the modification time moves. It is set 5 s ahead
    // explicitly, because a rewrite right away could fall within the resolution of the file clock
    // and leave the time unchanged.
    fs::last_write_time(location, fs::last_write_time(location) + 5s);
    cache_.findings({});
    EXPECT_EQ(cache_.scans(), 3u);
}

TEST_F(MCPClientConfigScan, OnlyActiveMCPGrantsAndExistingWorkspacesAddFoldersEachOnce) {
    const auto now = std::chrono::system_clock::now();
    const auto inside = (project_ / "src").string();
    // Five of the six inputs are there to be dropped or merged. The live grant in src leads up to
    // the project, the one in "elsewhere" finds no workspace, and the third expired an hour ago.
    // The second list names the project with spaces and a trailing slash, and a folder that does
    // not exist; the last list names the project plainly. One root remains.
    const auto roots = mcpScanCandidateRoots(
        {admission(inside, now + 1h), admission((home_ / "elsewhere").string(), now + 1h),
         admission(inside, now - 1h)},
        {"  " + project_.string() + "/  ", (home_ / "missing").string()}, {project_.string()}, now);
    EXPECT_EQ(roots, std::vector<std::string>{project_.string()});

    // The project is passed twice and must give one entry. That entry begins with the path of the
    // workspace file and its size.
    const auto signature = mcpScanSignature({}, {project_, project_});
    ASSERT_EQ(signature.size(), 1u);
    EXPECT_EQ(signature[0].rfind((project_ / ".quorvel/workspace.json").string() + "|2|", 0), 0u)
        << signature[0];
    // A workspace file that does not exist still gets an entry, with zeros, so its later
    // appearance can alter the signature.
    const auto missing = mcpScanSignature({}, {home_ / "none"});
    EXPECT_EQ(missing,
              std::vector<std::string>{(home_ / "none/.quorvel/workspace.json").string() + "|0|0.0"});
}

// The entries of a workspace's own servers are told apart by what the
// workspace declares: one the client starts directly bypasses the proxy,
// one it starts through the installed tool is admitted; an entry the
// workspace does not declare is neither.
TEST_F(MCPClientConfigScan, TheWorkspacesDeclaredServersClassifyItsClientEntries) {
    const fs::path tool = home_ / "bin/quorvel";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
    std::ofstream(project_ / ".quorvel/workspace.json") << R"({"schemaVersion": 1,
        "workspace": {"name": "app", "quorvelFolder": "app"},
        "mcpUpstreams": [{"name": "docs", "command": "docs-server", "args": ["--stdio"]},
                         {"name": "files", "command": "files-server"}]})";
    // "docs" repeats the declared command and arguments, "files" goes through the tool and names
    // its upstream in the environment, and "other" matches no declaration.
    std::ofstream(project_ / ".mcp.json") << R"({"mcpServers": {
        "docs": {"command": "docs-server", "args": ["--stdio"]},
        "files": {"command": ")" + tool.string() +
                                                 R"(", "args": ["mcp", "proxy"],
                  "env": {"QUORVEL_MCP_UPSTREAM": "files"}},
        "other": {"command": "other-server"}}})";
    // The pinned folders are stored as the text of a JSON array. The one given is src, below the
    // workspace, so the project has to be found from a folder inside it.
    defaults_.set(std::string("workspacePinnedRoots"),
                  std::string("[\"") + (project_ / "src").string() + "\"]");
    MCPClientConfigScanCache cache(
        MCPClientConfigScanner(MCPClientConfigScanner::installedCommandCheck({tool})), defaults_, home_);

    std::map<std::string, MCPClientServerFinding> byName;
    for (const auto& finding : cache.findings({})) {
        byName.emplace(finding.serverName, finding);
    }
    // Fatal, because at() below throws for a name that is not there.
    ASSERT_TRUE(byName.contains("docs") && byName.contains("files") && byName.contains("other"))
        << byName.size();
    EXPECT_EQ(byName.at("docs").status, MCPClientServerAdmissionStatus::directBypass);
    EXPECT_EQ(byName.at("docs").declaredUpstreamName, "docs");
    EXPECT_EQ(byName.at("files").status, MCPClientServerAdmissionStatus::admittedWrapped);
    EXPECT_EQ(byName.at("files").declaredUpstreamName, "files");
    EXPECT_EQ(byName.at("other").status, MCPClientServerAdmissionStatus::unadmitted);
}

} // namespace mcp_client_config_scan_cache_tests
} // namespace quorvel
