/*
 * Checks the stored form of a pairing and the way device capabilities are named, ordered and
 * packed into a nonce. Pairings go through encode and decode, with the JSON edited in between to
 * see which changes are tolerated. Throughout, having no capability list is kept distinct from
 * having an empty one.
 */
#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalModel.hpp"

#include <algorithm>

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using Capability = RemoteApprovalPeerCapability;

// Every field gets a different value and the capabilities stay unset, so two fields swapped in
// encoding or decoding would break the comparison.
RemoteApprovalStoredPairing modelPairing() {
    RemoteApprovalStoredPairing p;
    p.generationID = uuid(1);
    p.macDeviceID = uuid(2);
    p.iphoneDeviceID = uuid(3);
    p.macSigningKeyFingerprint = Bytes(32, 4);
    p.iphoneSigningKeyFingerprint = Bytes(32, 5);
    p.localLabel = "laptop";
    p.peerLabel = "phone";
    p.macSigningPublicKeyX963 = Bytes(65, 6);
    p.iphoneSigningPublicKeyX963 = Bytes(65, 7);
    p.transcriptDigest = Bytes(32, 8);
    p.routingTag = Bytes(16, 9);
    p.macToIPhoneRoot = platform::SecretBytes(Bytes(32, 10));
    p.iphoneToMacRoot = platform::SecretBytes(Bytes(32, 11));
    return p;
}

TEST(RemoteApprovalStoredPairingForm, CapabilitiesAreAbsentEmptyOrSortedAndReadBackAsWritten) {
    const auto none = modelPairing();
    Json written = platform::json::parse(none.encoded().view());
    EXPECT_FALSE(written.contains("capabilities"));
    const auto read = RemoteApprovalStoredPairing::decode(none.encoded().view());
    EXPECT_EQ(read, none);
    for (const auto capability :
         {Capability::vaultJIT, Capability::sshJIT, Capability::splitNotificationChannels}) {
        // Without a list, each capability counts as not held.
        EXPECT_FALSE(read.hasCapability(capability));
    }

    auto empty = modelPairing();
    empty.capabilities = std::vector<Capability>{};
    EXPECT_EQ(platform::json::parse(empty.encoded().view()).at("capabilities"), Json::array());
    // An empty list survives the round trip as a list, so the pairing differs from one that has
    // none.
    EXPECT_NE(RemoteApprovalStoredPairing::decode(empty.encoded().view()), none);

    // The order is alphabetical by raw name: "splitNotificationChannels", "sshJIT", "vaultJIT".
    EXPECT_EQ(
        sortedCapabilities({Capability::vaultJIT, Capability::splitNotificationChannels, Capability::sshJIT}),
        (std::vector{Capability::splitNotificationChannels, Capability::sshJIT, Capability::vaultJIT}));

    written["later"] = "ignored";
    EXPECT_EQ(RemoteApprovalStoredPairing::decode(platform::json::dump(written)), none);
    // An unknown key is ignored, but one unknown capability name rejects the whole pairing, even
    // beside a valid one.
    written["capabilities"] = Json::array({"sshJIT", "faceID"});
    EXPECT_THROW(RemoteApprovalStoredPairing::decode(platform::json::dump(written)),
                 platform::json::JsonError);

    // Seen from the Mac, the peer is the iPhone, so its identifier, label and fingerprint are
    // returned.
    const auto seen = none.peer(RemoteApprovalRole::mac);
    EXPECT_EQ(seen, (RemoteApprovalPeer{uuid(3), "phone", Bytes(32, 5)}));
}

TEST(RemoteApprovalStoredPairingForm, RawValuesOutsideTheTablesGiveNothing) {
    EXPECT_EQ(remoteApprovalPeerCapability("splitNotificationChannels"),
              Capability::splitNotificationChannels);
    // Names are matched with exact case.
    EXPECT_FALSE(remoteApprovalPeerCapability("SSHJIT"));
}

TEST(RemoteApprovalCapabilities, ANonceAnnouncesItsDevicesCapabilitiesOrNone) {
    const auto nonce = makeRemoteApprovalNonce(std::vector{Capability::sshJIT, Capability::vaultJIT});
    ASSERT_EQ(nonce.size(), 32U);
    // The ninth byte holds the capabilities as bits: 0x01 for vaultJIT and 0x02 for sshJIT give
    // 0x03.
    EXPECT_EQ(Bytes(nonce.begin(), nonce.begin() + 9), (Bytes{'Q', 'u', 'o', 'r', 'v', 'e', 'l', 1, 0x03}));
    platform::Uuid id;
    // The first 16 bytes, read as an identifier, are enough to recover the list. It comes back in
    // bit order, not in the order passed in.
    std::copy_n(nonce.begin(), 16, id.bytes.begin());
    EXPECT_EQ(remoteApprovalCapabilities(id), (std::vector{Capability::vaultJIT, Capability::sshJIT}));

    const auto plain = makeRemoteApprovalNonce(std::nullopt);
    EXPECT_EQ(plain.size(), 32U);
    EXPECT_NE(plain, makeRemoteApprovalNonce(std::nullopt));
    // An identifier without the marker announces nothing, which is an empty optional and not an
    // empty list.
    EXPECT_FALSE(remoteApprovalCapabilities(uuid(7)));

    EXPECT_EQ(remoteApprovalCapabilities(std::uint8_t{0xff}),
              (std::vector{Capability::vaultJIT, Capability::sshJIT, Capability::splitNotificationChannels}));
    EXPECT_EQ(remoteApprovalCapabilities(std::uint8_t{0x04}),
              std::vector{Capability::splitNotificationChannels});
    // 0xf8 has none of the three known bits set, and the unknown ones are ignored.
    EXPECT_TRUE(remoteApprovalCapabilities(std::uint8_t{0xf8}).empty());
}

} // namespace
} // namespace quorvel
