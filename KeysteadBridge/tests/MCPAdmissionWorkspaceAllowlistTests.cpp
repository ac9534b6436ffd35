/*
 * Checks which local servers a workspace's .quorvel/workspace.json declares, and how that file is
 * found from a starting folder. The fixture writes workspaces below a fresh temporary folder;
 * names() runs the lookup and condenses the servers to short labels for comparison. The lookup
 * climbs from a given directory to the nearest configuration file, reads it if it is usable, and
 * filters its entries. The tests pin the filter, the handling of unusable files, the size limit
 * and the depth of the climb.
 */
#include "KeysteadBridge/MCP/Clients/MCPAdmissionWorkspaceAllowlist.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvel {
namespace mcp_admission_allowlist_tests {

namespace fs = std::filesystem;
namespace allowlist = MCPAdmissionWorkspaceAllowlist;

class MCPAdmissionWorkspaceAllowlistTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and folder may
    // take the name only after the call. A failed assertion here keeps the test body from running.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvel-allowlist.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // A workspace at `root` whose file holds `text`; returns the root.
    fs::path workspace(const std::string& root, const std::string& text) {
        const fs::path at = folder / root;
        fs::create_directories(at / ".quorvel");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(at / ".quorvel" / "workspace.json") << text;
        return at;
    }

    // Keeps the order the lookup returns and appends "+catalog" and "+record" for the two flags,
    // so one list comparison checks names, order, duplicates and flags together.
    std::vector<std::string> names(const std::vector<std::string>& directories) {
        std::vector<std::string> found;
        for (const auto& server : allowlist::declaredLocalServers(directories)) {
            found.push_back(server.name + (server.hasAdvertisedCatalog ? "+catalog" : "") +
                            (server.canRecordCatalog ? "+record" : ""));
        }
        return found;
    }

    fs::path folder;
};

TEST_F(MCPAdmissionWorkspaceAllowlistTest, OnlyStdioServersWithACommandAreDeclaredOnce) {
    // Eight entries give four servers. The second github repeats the first one's command and
    // arguments and is dropped; the third differs in its arguments and stays, and its approve list
    // makes it advertise a catalog, which the first one's empty allow list does not. db falls out
    // over the capitalised transport, web over its url, nocommand over the missing command. The
    // reference in secret's env prevents recording, while an empty env does not.
    const auto shop = workspace("shop", R"({"name": "shop", "mcpUpstreams": [
        {"name": "github", "command": "npx", "args": ["-y", "github-mcp"], "tools": {"allow": []}},
        {"name": "github", "command": "npx", "args": ["-y", "github-mcp"]},
        {"name": "github", "command": "npx", "args": ["github-mcp"], "tools": {"approve": ["search"]}},
        {"name": "db", "transport": "STDIO", "command": "pg"},
        {"name": "web", "command": "x", "url": "https://example.com/mcp"},
        {"name": "nocommand"},
        {"name": "secret", "command": "s", "env": {"TOKEN": "quorvel://Work/token"}},
        {"name": "empty-env", "command": "e", "env": {}, "extra": true}]})");
    fs::create_directories(shop / "src" / "api");
    EXPECT_EQ(
        names({(shop / "src" / "api").string(), shop.string()}),
        (std::vector<std::string>{"github+record", "github+catalog+record", "secret", "empty-env+record"}))
        << "the file is read once for both folders";
    const auto servers = allowlist::declaredLocalServers({shop.string()});
    ASSERT_FALSE(servers.empty());
    EXPECT_EQ(servers[0].workspaceRoot, shop.lexically_normal().string());
    EXPECT_EQ(servers[0].arguments, (std::vector<std::string>{"-y", "github-mcp"}));
    EXPECT_EQ(allowlist::governingWorkspaceRoots({(shop / "src").string(), shop.string()}),
              std::vector<fs::path>{shop});
    EXPECT_TRUE(allowlist::declaredLocalServers({}).empty());
}

// An unusable file costs its own workspace and not the whole call: the good workspace passed
// alongside it is still listed.
TEST_F(MCPAdmissionWorkspaceAllowlistTest, AnUnusableFileGivesNothingAndStopsTheSearch) {
    const auto good = workspace("good", R"({"mcpUpstreams": [{"name": "ok", "command": "ok"}]})");
    // One bad element rejects the whole file, so the well-formed "b" beside the nameless entry is
    // missing too. The oversized text is valid JSON followed by spaces, so its length alone is the
    // reason for refusal.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no mcpUpstreams", R"({"name": "w"})"},
        {"an element without name", R"({"mcpUpstreams": [{"command": "a"}, {"name": "b", "command": "b"}]})"},
        {"args of the wrong type", R"({"mcpUpstreams": [{"name": "a", "command": "a", "args": "x"}]})"},
        {"not JSON", "{"},
        {"over 1 MiB", R"({"mcpUpstreams": [{"name": "big", "command": "b"}]})" +
                           std::string(allowlist::maximumFileBytes, ' ')},
    };
    int n = 0;
    for (const auto& testCase : cases) {
        const auto bad = workspace("bad" + std::to_string(n++), testCase.text);
        EXPECT_EQ(names({bad.string(), good.string()}), std::vector<std::string>{"ok+record"})
            << testCase.name;
    }
    // Exactly 1 MiB is read.
    std::string exact = R"({"mcpUpstreams": [{"name": "edge", "command": "e"}]})";
    // Pads by the difference, so the total equals maximumFileBytes and tests the inclusive end of
    // the limit.
    exact += std::string(allowlist::maximumFileBytes - exact.size(), ' ');
    EXPECT_EQ(names({workspace("exact", exact).string()}), std::vector<std::string>{"edge+record"});

    // A folder named workspace.json stops the search above it.
    fs::create_directories(good / "inner" / ".quorvel" / "workspace.json");
    // Had the climb gone on past inner, the server "ok" from the good workspace would be listed
    // here.
    EXPECT_TRUE(names({(good / "inner").string()}).empty());
}

// The starting folder counts towards the 64. From 63 levels down, the start and its 63 parents
// make 64 folders, with the root as the last one looked at; from one level deeper the root would
// be the 65th.
TEST_F(MCPAdmissionWorkspaceAllowlistTest, TheSearchClimbsAtMost64Folders) {
    const auto root = workspace("deep", R"({"mcpUpstreams": [{"name": "ok", "command": "ok"}]})");
    fs::path at = root;
    for (int level = 0; level < 63; ++level) {
        at /= "d";
    }
    fs::create_directories(at);
    EXPECT_EQ(allowlist::configFileURL(at), root / ".quorvel" / "workspace.json") << "63 levels below it";
    fs::create_directories(at / "d");
    EXPECT_EQ(allowlist::configFileURL(at / "d"), std::nullopt) << "64 levels below it";
}

} // namespace mcp_admission_allowlist_tests
} // namespace quorvel
