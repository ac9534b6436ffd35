/*
 * Checks the key derivation, sealing and stored form behind a pairing, without store or phone
 * program. A Pairing supplies fresh keys for both devices and one transcript, from which each side
 * derives its context with its own one-time key. Messages sealed by the computer's context are
 * then opened by the phone's, either derived from the transcript or rebuilt from the stored
 * pairing. The refusal tests change one detail of a good value at a time and compare the kind of
 * error, so a check that fires for the wrong reason is noticed.
 */
#include "RemoteApprovalTestSupport.hpp"

namespace quorvel {
namespace {

using namespace remote_approval_testing;
using Context = RemoteApprovalCryptoContext;
using CryptoCase = RemoteApprovalCryptoError::Case;
using Role = RemoteApprovalRole;
using State = RemoteApprovalTransportMetadata::State;

// Gives the kind of crypto error the operation ended in, or nothing if it succeeded. Exceptions of
// other types pass through and fail the test.
template <typename Operation>
std::optional<CryptoCase> cryptoRefusal(Operation operation) {
    try {
        operation();
    } catch (const RemoteApprovalCryptoError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// The transcript is initialised from the device and one-time keys, so those must stay declared
// above it. Its four IDs and four public keys all differ, as a valid transcript requires.
struct Pairing {
    Devices devices;
    crypto::P256KeyAgreementKey macEphemeral = crypto::P256KeyAgreementKey::generate();
    crypto::P256KeyAgreementKey phoneEphemeral = crypto::P256KeyAgreementKey::generate();
    RemoteApprovalPairingTranscript transcript{uuid(10),
                                               uuid(11),
                                               uuid(12),
                                               uuid(13),
                                               devices.macKey.publicKeyX963(),
                                               devices.phoneKey.publicKeyX963(),
                                               macEphemeral.publicKeyX963(),
                                               phoneEphemeral.publicKeyX963(),
                                               Bytes(32, 0x5A)};

    // Collects what a device keeps after pairing. The digest, the tag and both roots come from the
    // context and the fingerprints are hashes of the public keys, so the result passes the checks
    // made on rebuilding. Either device's context would give the same values.
    RemoteApprovalStoredPairing stored(const Context& context) const {
        RemoteApprovalStoredPairing p;
        p.generationID = transcript.generationID;
        p.macDeviceID = transcript.macDeviceID;
        p.iphoneDeviceID = transcript.iphoneDeviceID;
        p.macSigningPublicKeyX963 = transcript.macSigningPublicKeyX963;
        p.iphoneSigningPublicKeyX963 = transcript.iphoneSigningPublicKeyX963;
        p.macSigningKeyFingerprint = crypto::sha256(p.macSigningPublicKeyX963);
        p.iphoneSigningKeyFingerprint = crypto::sha256(p.iphoneSigningPublicKeyX963);
        p.localLabel = "This computer";
        p.peerLabel = "Phone";
        p.transcriptDigest = context.transcriptDigest();
        p.routingTag = context.routingTag();
        p.macToIPhoneRoot = context.macToIPhoneRoot();
        p.iphoneToMacRoot = context.iphoneToMacRoot();
        return p;
    }
};

// The header for a message from computer to phone, expiring 90 seconds after issue. The tag must
// come from the same pairing as the sealing context, or sealing refuses it.
RemoteApprovalTransportMetadata toPhone(const Context& context, State state = State::pending) {
    return {state, Role::mac, Role::iPhone, uuid(20), context.routingTag(), issuedAt + 90'000};
}

TEST(RemoteApprovalCryptoContext, BothDevicesDeriveTheSameKeysAndCode) {
    Pairing pairing;
    // Each side contributes its own private one-time key; the public halves of both are already in
    // the transcript.
    const Context mac(Role::mac, pairing.transcript, pairing.macEphemeral);
    const Context phone(Role::iPhone, pairing.transcript, pairing.phoneEphemeral);
    const Bytes encoding = Context::canonicalEncoding(pairing.transcript);
    // Four IDs of 16 bytes, four keys of 65 and the 32-byte nonce make 356, leaving 37 more bytes
    // for 393 in all.
    EXPECT_EQ(encoding.size(), 393U);
    EXPECT_EQ(encoding[36], 1);
    EXPECT_EQ(mac.macToIPhoneRoot(), phone.macToIPhoneRoot());
    EXPECT_EQ(mac.iphoneToMacRoot(), phone.iphoneToMacRoot());
    // Each direction has a root of its own, so a message cannot be turned round and passed off as
    // one from the other side.
    EXPECT_NE(mac.macToIPhoneRoot(), mac.iphoneToMacRoot());
    EXPECT_EQ(mac.routingTag(), phone.routingTag());
    EXPECT_EQ(mac.routingTag().size(), 16U);
    EXPECT_EQ(mac.confirmationCode(), phone.confirmationCode());
    EXPECT_EQ(mac.confirmationCode().size(), 6U);
    EXPECT_EQ(mac.transcriptDigest(), crypto::sha256(encoding));
    // Six keys, each of its own label, the same on both devices.
    const std::vector<std::optional<platform::SecretBytes>> keys{mac.macToIPhoneRoot(), mac.iphoneToMacRoot(),
                                                                 mac.routingKey(),      mac.confirmationKey(),
                                                                 mac.pairingCodeKey(),  mac.revocationKey()};
    for (std::size_t n = 0; n < keys.size(); ++n) {
        ASSERT_TRUE(keys[n]) << n;
        EXPECT_EQ(keys[n]->size(), 32U) << n;
        // Compares each key with those before it, which covers all 15 pairs of the six.
        for (std::size_t m = 0; m < n; ++m) {
            EXPECT_NE(keys[n], keys[m]) << n << " and " << m;
        }
    }
    EXPECT_EQ(mac.confirmationKey(), phone.confirmationKey());
    EXPECT_EQ(mac.revocationKey(), phone.revocationKey());
    // The wrong one-time key for the role.
    EXPECT_EQ(cryptoRefusal([&] { Context(Role::mac, pairing.transcript, pairing.phoneEphemeral); }),
              CryptoCase::invalidTranscript);
    // Any change of the transcript changes everything derived.
    auto other = pairing.transcript;
    // One flipped bit is enough, and the length stays valid, so the transcript is accepted and
    // simply leads to other keys.
    other.nonce[0] ^= 1;
    const Context changed(Role::mac, other, pairing.macEphemeral);
    EXPECT_NE(changed.routingTag(), mac.routingTag());
    EXPECT_NE(changed.macToIPhoneRoot(), mac.macToIPhoneRoot());
}

TEST(RemoteApprovalCryptoContext, RefusesBadTranscripts) {
    Pairing pairing;
    Bytes offCurve = pairing.transcript.macEphemeralPublicKeyX963;
    // The last byte belongs to the y coordinate. Length and x are unchanged, so the point can be
    // refused only by checking it against the curve.
    offCurve[64] ^= 1;
    const std::vector<std::pair<const char*, std::function<void(RemoteApprovalPairingTranscript&)>>> changes{
        {"challenge equals generation", [](auto& t) { t.challengeID = t.generationID; }},
        {"equal devices", [](auto& t) { t.iphoneDeviceID = t.macDeviceID; }},
        {"nil generation", [](auto& t) { t.generationID = platform::Uuid{}; }},
        {"31-byte nonce", [](auto& t) { t.nonce.pop_back(); }},
        {"33-byte nonce", [](auto& t) { t.nonce.push_back(0); }},
        {"two equal keys", [](auto& t) { t.iphoneEphemeralPublicKeyX963 = t.macSigningPublicKeyX963; }},
        {"64-byte key", [](auto& t) { t.macSigningPublicKeyX963.pop_back(); }},
        {"off the curve", [&](auto& t) { t.macEphemeralPublicKeyX963 = offCurve; }},
    };
    for (const auto& [what, change] : changes) {
        // Each change starts from a fresh copy, so an entry is refused for its own fault and not
        // for an earlier one.
        auto t = pairing.transcript;
        change(t);
        EXPECT_EQ(cryptoRefusal([&] { Context::canonicalEncoding(t); }), CryptoCase::invalidTranscript)
            << what;
    }
    // The code keeps its six characters for other inputs as well, here a second argument of just
    // one byte.
    EXPECT_EQ(Context::confirmationCode(Bytes(32, 1), Bytes(1, 2)).size(), 6U);
}

TEST(RemoteApprovalCryptoContext, SealsOnlyForThePeerUnderTheSameHeader) {
    Pairing pairing;
    const Context mac(Role::mac, pairing.transcript, pairing.macEphemeral);
    const Context phone(Role::iPhone, pairing.transcript, pairing.phoneEphemeral);
    // The stored form carries the two roots but not the one-time keys, so this context can open
    // messages but has no confirmation code and none of the four keys used besides the roots.
    const Context rebuiltPhone(Role::iPhone, pairing.stored(mac));
    EXPECT_TRUE(rebuiltPhone.confirmationCode().empty());
    EXPECT_FALSE(rebuiltPhone.routingKey());
    EXPECT_FALSE(rebuiltPhone.confirmationKey());
    EXPECT_FALSE(rebuiltPhone.pairingCodeKey());
    EXPECT_FALSE(rebuiltPhone.revocationKey());
    const Bytes message{'h', 'i'};
    const auto metadata = toPhone(mac);
    const auto sealed = mac.seal(message, metadata);
    EXPECT_EQ(sealed.nonce.size(), 12U);
    // The 16-byte tag is appended to the ciphertext: two bytes of message become 18.
    EXPECT_EQ(sealed.ciphertextAndTag.size(), message.size() + 16);
    for (const Context* opener : {&phone, &rebuiltPhone}) {
        const auto opened = opener->open(sealed, metadata);
        EXPECT_EQ(Bytes(opened.span().begin(), opened.span().end()), message);
    }
    const std::vector<std::pair<const char*, std::function<void(RemoteApprovalTransportMetadata&)>>> changes{
        {"state", [](auto& m) { m.state = State::closed; }},
        {"record", [](auto& m) { m.recordID = uuid(21); }},
        {"expiry", [](auto& m) { m.expiresAtMilliseconds += 1; }},
    };
    for (const auto& [what, change] : changes) {
        auto m = metadata;
        change(m);
        // The header is not encrypted but is authenticated with the message, so altering the
        // state, record or expiry makes opening fail.
        EXPECT_EQ(cryptoRefusal([&] { phone.open(sealed, m); }), CryptoCase::authenticationFailed) << what;
    }
    EXPECT_EQ(cryptoRefusal([&] { mac.open(sealed, metadata); }), CryptoCase::invalidDirection);
    auto same = metadata;
    same.recipient = Role::mac;
    // A wrong tag by itself gives invalidMetadata. Clearing it here too shows that the direction
    // is checked first.
    same.routingTag.clear();
    EXPECT_EQ(cryptoRefusal([&] { mac.seal(message, same); }), CryptoCase::invalidDirection);
    auto badTag = metadata;
    badTag.routingTag[0] ^= 1;
    EXPECT_EQ(cryptoRefusal([&] { mac.seal(message, badTag); }), CryptoCase::invalidMetadata);
    auto negative = metadata;
    negative.expiresAtMilliseconds = -1;
    EXPECT_EQ(cryptoRefusal([&] { mac.seal(message, negative); }), CryptoCase::invalidMetadata);
    auto nilRecord = metadata;
    nilRecord.recordID = platform::Uuid{};
    EXPECT_EQ(cryptoRefusal([&] { mac.seal(message, nilRecord); }), CryptoCase::invalidMetadata);
    auto zero = metadata;
    // Zero is the lowest expiry accepted; -1 above is refused.
    zero.expiresAtMilliseconds = 0;
    EXPECT_NO_THROW(mac.seal(message, zero));

    // An empty message is refused with the same kind of error as one that is too long. The limit
    // itself is still allowed, and one byte more is not.
    EXPECT_EQ(cryptoRefusal([&] { mac.seal({}, metadata); }), CryptoCase::oversizedPlaintext);
    EXPECT_EQ(cryptoRefusal([&] { mac.seal(Bytes(Context::plaintextLimit + 1), metadata); }),
              CryptoCase::oversizedPlaintext);
    EXPECT_EQ(mac.seal(Bytes(Context::plaintextLimit), metadata).ciphertextAndTag.size(),
              Context::plaintextLimit + 16);
    for (const std::size_t nonce : {11U, 13U}) {
        auto bad = sealed;
        bad.nonce.resize(nonce);
        EXPECT_EQ(cryptoRefusal([&] { phone.open(bad, metadata); }), CryptoCase::invalidPayload);
    }
    auto shortBox = sealed;
    // Shorter than the tag alone, so it is refused as malformed before any authentication.
    shortBox.ciphertextAndTag.resize(15);
    EXPECT_EQ(cryptoRefusal([&] { phone.open(shortBox, metadata); }), CryptoCase::invalidPayload);
}

TEST(RemoteApprovalCryptoContext, AStoredPairingIsRebuiltOnlyWhenWhole) {
    Pairing pairing;
    const Context mac(Role::mac, pairing.transcript, pairing.macEphemeral);
    const auto good = pairing.stored(mac);
    const std::vector<std::pair<const char*, std::function<void(RemoteApprovalStoredPairing&)>>> changes{
        {"31-byte root", [](auto& p) { p.macToIPhoneRoot = platform::SecretBytes(std::size_t{31}); }},
        {"15-byte tag", [](auto& p) { p.routingTag.pop_back(); }},
        {"fingerprint of another key", [](auto& p) { p.macSigningKeyFingerprint[0] ^= 1; }},
        {"equal devices", [](auto& p) { p.iphoneDeviceID = p.macDeviceID; }},
        {"nil generation", [](auto& p) { p.generationID = platform::Uuid{}; }},
    };
    for (const auto& [what, change] : changes) {
        auto p = good;
        change(p);
        // The stored fields are checked against each other as well as for length: a fingerprint
        // with one bit changed no longer matches the hash of its key.
        EXPECT_EQ(cryptoRefusal([&] { Context(Role::mac, p); }), CryptoCase::invalidTranscript) << what;
    }
    // The stored form reads back equal, whatever the order of its keys.
    const auto encoded = good.encoded();
    EXPECT_EQ(RemoteApprovalStoredPairing::decode(encoded.view()), good);
    auto withCapabilities = good;
    withCapabilities.capabilities =
        sortedCapabilities({RemoteApprovalPeerCapability::vaultJIT, RemoteApprovalPeerCapability::sshJIT});
    // Passed in the opposite order, so this shows the sorting and not just the order of the input.
    EXPECT_EQ((*withCapabilities.capabilities),
              (std::vector{RemoteApprovalPeerCapability::sshJIT, RemoteApprovalPeerCapability::vaultJIT}));
    EXPECT_EQ(RemoteApprovalStoredPairing::decode(withCapabilities.encoded().view()), withCapabilities);
    // A pairing stored without a list of capabilities does not count as having this one.
    EXPECT_FALSE(good.hasCapability(RemoteApprovalPeerCapability::sshJIT));
    // uuid(10) begins with the bytes 0A, and the JSON must spell IDs in uppercase.
    EXPECT_NE(std::string(good.encoded().view()).find("\"generationID\":\"0A0A0A0A-"), std::string::npos);
}

} // namespace
} // namespace quorvel
