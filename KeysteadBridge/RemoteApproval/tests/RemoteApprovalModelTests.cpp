#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"

#include <algorithm>

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using Capability = RemoteApprovalPeerCapability;

TEST(RemoteApprovalCapabilities, ANonceAnnouncesItsDevicesCapabilitiesOrNone) {
    const auto nonce = makeRemoteApprovalNonce(std::vector{Capability::sshJIT, Capability::vaultJIT});
    ASSERT_EQ(nonce.size(), 32U);
    EXPECT_EQ(Bytes(nonce.begin(), nonce.begin() + 9), (Bytes{'Q', 'u', 'o', 'r', 'v', 'e', 'l', 1, 0x03}));
    platform::Uuid id;
    std::copy_n(nonce.begin(), 16, id.bytes.begin());
    EXPECT_EQ(remoteApprovalCapabilities(id), (std::vector{Capability::vaultJIT, Capability::sshJIT}));

    const auto plain = makeRemoteApprovalNonce(std::nullopt);
    EXPECT_EQ(plain.size(), 32U);
    EXPECT_NE(plain, makeRemoteApprovalNonce(std::nullopt));
    EXPECT_FALSE(remoteApprovalCapabilities(uuid(7)));

    EXPECT_EQ(remoteApprovalCapabilities(std::uint8_t{0xff}),
              (std::vector{Capability::vaultJIT, Capability::sshJIT, Capability::splitNotificationChannels}));
    EXPECT_EQ(remoteApprovalCapabilities(std::uint8_t{0x04}), std::vector{Capability::splitNotificationChannels});
    EXPECT_TRUE(remoteApprovalCapabilities(std::uint8_t{0xf8}).empty());
}

} // namespace
} // namespace quorvel
