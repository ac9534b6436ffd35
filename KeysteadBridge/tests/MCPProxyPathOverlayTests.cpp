/*
 * Checks how the proxy's extra program folders are appended to a PATH text: existing entries come
 * first in their order, then those extra folders not yet listed.
 */
#include "KeysteadBridge/MCP/Upstream/MCPProxyPathOverlay.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(MCPProxyPathOverlay, KeepsThePathInOrderAndAddsOnlyTheMissingFolders) {
    const std::filesystem::path home = "/home/ada";
    EXPECT_EQ(MCPProxyPathOverlay::directories(home),
              (std::vector<std::string>{"/home/ada/.local/bin", "/opt/homebrew/bin", "/usr/local/bin"}));
    struct Case {
        std::string path;
        std::string overlaid;
    };
    // Empty entries vanish and a repeated one keeps its first place, so
    // ":/usr/bin::/bin:/usr/bin:" starts the result as "/usr/bin:/bin". A folder already present
    // stays where it is and is not added again.
    const Case cases[] = {
        {"", "/home/ada/.local/bin:/opt/homebrew/bin:/usr/local/bin"},
        {"::", "/home/ada/.local/bin:/opt/homebrew/bin:/usr/local/bin"},
        {"/usr/bin:/bin:/usr/sbin:/sbin",
         "/usr/bin:/bin:/usr/sbin:/sbin:/home/ada/.local/bin:/opt/homebrew/bin:/usr/local/bin"},
        {"/usr/local/bin:/usr/bin", "/usr/local/bin:/usr/bin:/home/ada/.local/bin:/opt/homebrew/bin"},
        {":/usr/bin::/bin:/usr/bin:", "/usr/bin:/bin:/home/ada/.local/bin:/opt/homebrew/bin:/usr/local/bin"},
        // Texts, not folders: a trailing slash or a tilde is another entry.
        {"/opt/homebrew/bin/:~/.local/bin",
         "/opt/homebrew/bin/:~/.local/bin:/home/ada/.local/bin:/opt/homebrew/bin:/usr/local/bin"},
    };
    for (const auto& [path, overlaid] : cases) {
        EXPECT_EQ(MCPProxyPathOverlay::apply(path, home), overlaid) << path;
    }
}

} // namespace
} // namespace quorvel
