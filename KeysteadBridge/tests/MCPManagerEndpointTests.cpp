#include "KeysteadBridge/MCP/Management/MCPManagerEndpoint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using platform::SecretBytes;

SecretBytes nonceOf(std::uint8_t fill) {
    return SecretBytes(std::vector<std::uint8_t>(MCPManagerEndpoint::nonceSize, fill));
}

TEST(MCPManagerEndpointCoding, TheNonceAndPathSurviveTheTripAndEachNonceIsNew) {
    const MCPManagerEndpoint endpoint{"/run/user/1000/quorvel/app.quorvel.mcp-manager.1f2e.sock", nonceOf(0)};
    EXPECT_EQ(MCPManagerEndpoint::decode(endpoint.encoded()), endpoint);
    const auto first = MCPManagerEndpoint::newNonce();
    EXPECT_EQ(first.size(), MCPManagerEndpoint::nonceSize);
    EXPECT_NE(first, MCPManagerEndpoint::newNonce());
}

TEST(MCPManagerEndpointCoding, RefusesWhatCouldLeadAClientElsewhere) {
    const std::string longest = "/" + std::string(MCPManagerEndpoint::maximumPathLength - 1, 'a');
    const struct {
        std::string path;
        bool usable;
    } cases[] = {
        {"/tmp/m.sock", true},
        {longest, true},
        {longest + "a", false},
        {"", false},
        {"/", false},
        {"relative/m.sock", false},
        {"/run/../etc/m.sock", false},
        {"/run/./m.sock", false},
        {"/run//m.sock", false},
        {"/run/m.sock/", false},
        {std::string("/run/m\0.sock", 12), false},
        {"/run/m\n.sock", false},
        {"/run/\xff.sock", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MCPManagerEndpoint::decode(MCPManagerEndpoint{c.path, nonceOf(1)}.encoded()).has_value(),
                  c.usable);
    }
    // A nonce one byte short takes the path's slash, and no path is left.
    SecretBytes shortNonce(std::vector<std::uint8_t>(MCPManagerEndpoint::nonceSize - 1, 'x'));
    shortNonce.append(std::string_view("/tmp/m.sock"));
    EXPECT_FALSE(MCPManagerEndpoint::decode(shortNonce));
    EXPECT_FALSE(MCPManagerEndpoint::decode(nonceOf(2)));
    EXPECT_FALSE(MCPManagerEndpoint::decode(std::nullopt));
}

} // namespace
} // namespace quorvel
