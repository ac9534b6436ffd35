// The installed app's access lists on a real X server beside the installed
// bridge, both run by a user made for the run: a coding agent's approved
// exec is listed under "Agent grants", and a person's read through
// `script` in a terminal under the direct CLI sessions once they are
// included; the grant source narrows the agent grants away and back, and
// the grant's card opens on its labels and what it wanted.

#include "InstalledAppWithAgent.hpp"

#include <string>

namespace quorvel {
namespace installed_access_lists_walk_tests {

using namespace std::chrono_literals;
using testing::occurrences;
using testing::Point;

constexpr Point accessCenterInSidebar{150, 614};
// The heading's controls, at the small text size.
constexpr Point includeDirectCLI{850, 62};
constexpr Point allSources{541, 61};
constexpr Point mcpProxySource{694, 61};
// The first agent grant's card, under the insights of an agent's read and
// a person's: its disclosure opens it, its Revoke ends its foot.
constexpr Point firstGrantsDisclosure{1110, 610};
constexpr Point firstGrantsRevoke{1087, 649};
// With no card listed.
constexpr Point showHistory{410, 613};

class InstalledAccessListsWalk : public testing::InstalledAppWithAgent {
protected:
    // The last listing the app logged, from "The Access Center shows " on.
    std::string lastListing() const {
        const auto output = app_->output();
        const auto at = output.rfind("The Access Center shows ");
        if (at == std::string::npos) {
            return {};
        }
        return output.substr(at, output.find('\n', at) - at);
    }

    bool listingSays(const std::string& part) {
        return waitUntil([&] { return lastListing().find(part) != std::string::npos; }, 15s);
    }
};

TEST_F(InstalledAccessListsWalk,
       AnAgentsGrantAndATerminalsReadAreListedInTheirSectionsAndTheFiltersNarrowThem) {
    // The agent's grant outlives the walk.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 3600.0));
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    main_ = *main;
    const auto added = inTerminal("printf %s 'walk-secret-1' | quorvel add password walkdb");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    ASSERT_NO_FATAL_FAILURE(clickAt(accessCenterInSidebar));
    ASSERT_TRUE(shows("Access Center")) << app_->output();
    EXPECT_TRUE(app_->waitFor("The Access Center lists 0 active agent grants")) << app_->output();

    const auto ran = agentRuns({"exec", "password:walkdb", "--", "true"});
    ASSERT_EQ(ran.status, 0) << ran.output << helpers_->output();
    EXPECT_TRUE(app_->waitFor("The Access Center lists 1 active agent grant,")) << app_->output();
    // A person's read in a terminal, through script's pseudo-terminal.
    const auto read = inTerminal("script -qec 'quorvel get password walkdb' /dev/null");
    EXPECT_EQ(read.status, 0) << read.output << helpers_->output();
    // The agent's grant alone, under the agent grants; the person's read
    // waits until direct CLI sessions are included.
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants (")) << app_->output();
    EXPECT_EQ(lastListing().find("Agent grants ()"), std::string::npos) << lastListing();
    EXPECT_EQ(lastListing().find("Human activity"), std::string::npos) << lastListing();
    screenshot("access-lists-installed-agent-grant");

    ASSERT_NO_FATAL_FAILURE(clickAt(includeDirectCLI));
    EXPECT_TRUE(listingSays("; Human activity (quorvel get)")) << app_->output();
    EXPECT_LT(lastListing().find("Agent grants ("), lastListing().find("Human activity ("))
        << "the agents' grants come before the people's activity: " << lastListing();
    screenshot("access-lists-installed-direct-cli");
    ASSERT_NO_FATAL_FAILURE(clickAt(includeDirectCLI));
    EXPECT_TRUE(waitUntil([&] { return lastListing().find("Human activity") == std::string::npos; }, 15s))
        << app_->output();

    // The MCP proxy's grants only: the agent's exec grant is none of them,
    // and the Local MCP strip offers to switch the integrations on.
    ASSERT_NO_FATAL_FAILURE(clickAt(mcpProxySource));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants ()")) << app_->output();
    screenshot("access-lists-installed-mcp-proxy-source");
    ASSERT_NO_FATAL_FAILURE(clickAt(allSources));
    EXPECT_TRUE(waitUntil([&] { return lastListing().find("Agent grants ()") == std::string::npos; }, 15s))
        << app_->output();

    // Opened, the grant's card shows its scope, terminal, what it wanted
    // and how it was approved; closed again, its Revoke sends it to the
    // history, which the history button shows.
    ASSERT_NO_FATAL_FAILURE(clickAt(firstGrantsDisclosure));
    screenshot("access-lists-installed-grant-detail");
    ASSERT_NO_FATAL_FAILURE(clickAt(firstGrantsDisclosure));
    ASSERT_NO_FATAL_FAILURE(clickAt(firstGrantsRevoke));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants ()")) << app_->output();
    screenshot("access-lists-installed-revoked");
    ASSERT_NO_FATAL_FAILURE(clickAt(showHistory));
    EXPECT_TRUE(listingSays("The Access Center shows Agent grants (); History (")) << app_->output();
    EXPECT_EQ(lastListing().find("History ()"), std::string::npos) << lastListing();
    screenshot("access-lists-installed-history");
}

} // namespace installed_access_lists_walk_tests
} // namespace quorvel
