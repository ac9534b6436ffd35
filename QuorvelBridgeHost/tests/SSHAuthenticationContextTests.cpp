#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHAuthenticationContext.hpp"
#include "QuorvelBridgeHost/SSHAgent/SSHNestedAgent.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Reason = SSHJITLocalOnlyReason;

using testing::keyBlob;

Bytes sessionBind(const Bytes& hostKey, const Bytes& session, const Bytes& signature, std::uint8_t forwarding,
                  const Bytes& trailing = {}) {
    Bytes body = {27};
    appendSSHString(body, std::string_view("session-bind@openssh.com"));
    appendSSHString(body, hostKey);
    appendSSHString(body, session);
    appendSSHString(body, signature);
    body.push_back(forwarding);
    body.insert(body.end(), trailing.begin(), trailing.end());
    Bytes frame;
    appendSSHString(frame, body);
    return frame;
}

Bytes authenticationRequest(const Bytes& session, std::string_view user, const Bytes& key,
                            const Bytes& hostKey,
                            std::string_view method = "publickey-hostbound-v00@openssh.com",
                            std::string_view algorithm = "ssh-ed25519") {
    Bytes data;
    appendSSHString(data, session);
    data.push_back(50);
    appendSSHString(data, user);
    appendSSHString(data, std::string_view("ssh-connection"));
    appendSSHString(data, method);
    data.push_back(1);
    appendSSHString(data, algorithm);
    appendSSHString(data, key);
    if (method == "publickey-hostbound-v00@openssh.com") {
        appendSSHString(data, hostKey);
    }
    return data;
}

// Host keys made by ssh-keygen, their signatures by OpenSSH's own agent.
class SSHAuthenticationContextTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testing::whyNoOpenSSH()) {
            GTEST_SKIP() << *why;
        }
        fs::create_directories(keys_);
        place_.parent = platform::paths::temporaryDirectory();
    }

    struct HostKey {
        Bytes blob;
        SSHKeyItem item;
    };

    HostKey hostKey(const std::string& name, const std::string& type,
                    std::optional<int> bits = std::nullopt) {
        const auto key = testing::generateKey(keys_, name, type, bits);
        return {keyBlob(key.publicKeyText),
                SSHKeyItem(
                    platform::Uuid::random(),
                    {.name = name, .privateKey = platform::SecretBytes(testing::fileText(key.privateKey))})};
    }

    Bytes sign(const HostKey& key, const Bytes& data, std::uint32_t flags = 0) {
        return signWithNestedAgent(place_, key.item.privateKey, std::nullopt, key.blob, data, flags, {})
            .value_or(Bytes{});
    }

    const fs::path keys_ = platform::paths::temporaryDirectory() / "keys";
    SSHNestedAgentPlace place_;
};

TEST_F(SSHAuthenticationContextTests, HostSignaturesOfEveryKeyTypeVerifyOverTheSessionOnly) {
    const Bytes session(32, 0x5a);
    const struct {
        std::string type;
        std::optional<int> bits;
        std::uint32_t flags;
        bool verifies;
    } cases[] = {
        {"ed25519", std::nullopt, 0, true},
        {"ecdsa", 256, 0, true},
        {"ecdsa", 384, 0, true},
        {"ecdsa", 521, 0, true},
        {"rsa", 2048, 2, true},
        {"rsa", 2048, 4, true},
        {"rsa", 2048, 0, false}, // ssh-rsa is SHA-1
    };
    for (const auto& c : cases) {
        const auto key = hostKey(c.type + std::to_string(c.bits.value_or(0)) + "-" + std::to_string(c.flags),
                                 c.type, c.bits);
        const Bytes signature = sign(key, session, c.flags);
        ASSERT_FALSE(signature.empty());
        EXPECT_EQ(SSHAuthenticationContextParser::verifiesHostSignature(key.blob, signature, session),
                  c.verifies)
            << c.type << " " << c.flags;
        Bytes other = session;
        other[0] ^= 1;
        EXPECT_FALSE(SSHAuthenticationContextParser::verifiesHostSignature(key.blob, signature, other));
    }
}

TEST_F(SSHAuthenticationContextTests, ECDSAIntegersMayCarryLeadingZerosButNotMoreSignificantBytes) {
    const Bytes session(32, 0x11);
    const auto key = hostKey("p256", "ecdsa", 256);
    const Bytes signature = sign(key, session);
    SSHWireReader reader(signature);
    const auto algorithm = reader.text();
    const auto inner = reader.string();
    ASSERT_TRUE(inner);
    SSHWireReader integers(*inner);
    auto r = integers.string();
    const auto s = integers.string();
    ASSERT_TRUE(r && s);
    while (r->size() > 1 && r->front() == 0) {
        r->erase(r->begin());
    }
    r->resize(std::min<std::size_t>(r->size(), 32));
    const auto rebuilt = [&](Bytes rValue) {
        Bytes raw;
        appendSSHString(raw, rValue);
        appendSSHString(raw, *s);
        Bytes blob;
        appendSSHString(blob, *algorithm);
        appendSSHString(blob, raw);
        return blob;
    };
    Bytes padded = {0};
    padded.insert(padded.end(), r->begin(), r->end());
    EXPECT_TRUE(SSHAuthenticationContextParser::verifiesHostSignature(key.blob, rebuilt(padded), session));
    Bytes tooLong = {1};
    tooLong.insert(tooLong.end(), r->begin(), r->end());
    if (r->size() == 32) {
        EXPECT_FALSE(
            SSHAuthenticationContextParser::verifiesHostSignature(key.blob, rebuilt(tooLong), session));
    }
    EXPECT_FALSE(SSHAuthenticationContextParser::verifiesHostSignature(key.blob, rebuilt({}), session));
}

TEST_F(SSHAuthenticationContextTests, ResolutionFollowsTheBindingTheRequestAndTheHost) {
    const auto host = hostKey("host", "ed25519");
    const auto client = hostKey("client", "ed25519");
    const Bytes session(32, 0x42);
    const Bytes hostSignature = sign(host, session);
    ASSERT_FALSE(hostSignature.empty());
    const Bytes bind = sessionBind(host.blob, session, hostSignature, 0);
    const Bytes request = authenticationRequest(session, "deploy", client.blob, host.blob);
    std::vector<std::string> trustedHosts;
    const SSHHostTrustCheck trust = [&](std::string_view label, std::span<const std::uint8_t> key) {
        trustedHosts.emplace_back(label);
        return label == "example.test" && Bytes(key.begin(), key.end()) == host.blob;
    };

    const auto resolved = SSHAuthenticationContextParser::resolve(request, client.blob, {bind},
                                                                  std::string(" example.test\n"), trust);
    ASSERT_TRUE(resolved.context);
    EXPECT_FALSE(resolved.localOnlyReason);
    EXPECT_EQ(resolved.context->destination.hostKeyFingerprint, platform::crypto::sha256(host.blob));
    EXPECT_EQ(resolved.context->destination.hostLabel, "example.test");
    EXPECT_EQ(resolved.context->destination.username, "deploy");
    EXPECT_EQ(resolved.context->authenticationPayloadDigest, platform::crypto::sha256(request));
    EXPECT_EQ(resolved.context->sessionIdentifierDigest, platform::crypto::sha256(session));
    EXPECT_EQ(trustedHosts, std::vector<std::string>{"example.test"});

    const Bytes otherSession(32, 0x43);
    const struct {
        std::string name;
        std::vector<Bytes> binds;
        Bytes data;
        Bytes key;
        std::optional<std::string> target;
        std::optional<Reason> reason;
    } cases[] = {
        {"no binding", {}, request, client.blob, "example.test", Reason::unverifiedHost},
        {"no binding, ordinary method",
         {},
         authenticationRequest(session, "deploy", client.blob, host.blob, "publickey"),
         client.blob,
         "example.test",
         Reason::unrecognizedSigningData},
        {"forwarded wins over everything",
         {sessionBind(host.blob, session, Bytes{1, 2, 3}, 1)},
         Bytes{9, 9},
         client.blob,
         std::nullopt,
         Reason::forwardedConnection},
        {"two verified bindings", {bind, bind}, request, client.blob, "example.test", Reason::unverifiedHost},
        {"binding with an extra byte",
         {sessionBind(host.blob, session, hostSignature, 0, {0})},
         request,
         client.blob,
         "example.test",
         Reason::unverifiedHost},
        {"forwarding byte 2",
         {sessionBind(host.blob, session, hostSignature, 2)},
         request,
         client.blob,
         "example.test",
         Reason::unverifiedHost},
        {"bad host signature",
         {sessionBind(host.blob, session, sign(host, otherSession), 0)},
         request,
         client.blob,
         "example.test",
         Reason::unverifiedHost},
        {"another key asked to sign", {bind}, request, host.blob, "example.test", Reason::unverifiedHost},
        {"another session",
         {bind},
         authenticationRequest(otherSession, "deploy", client.blob, host.blob),
         client.blob,
         "example.test",
         Reason::unverifiedHost},
        {"another host key in the request",
         {bind},
         authenticationRequest(session, "deploy", client.blob, client.blob),
         client.blob,
         "example.test",
         Reason::unverifiedHost},
        {"no target host", {bind}, request, client.blob, std::nullopt, Reason::unverifiedHost},
        {"only spaces", {bind}, request, client.blob, "   ", Reason::unverifiedHost},
        {"a tab inside", {bind}, request, client.blob, "example\t.test", Reason::unverifiedHost},
        {"an untrusted host", {bind}, request, client.blob, "other.test", Reason::unverifiedHost},
        {"an empty user name",
         {bind},
         authenticationRequest(session, " ", client.blob, host.blob),
         client.blob,
         "example.test",
         Reason::unverifiedHost},
        {"algorithm name differs",
         {bind},
         authenticationRequest(session, "deploy", client.blob, host.blob,
                               "publickey-hostbound-v00@openssh.com", "rsa-sha2-512"),
         client.blob,
         "example.test",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto resolution =
            SSHAuthenticationContextParser::resolve(c.data, c.key, c.binds, c.target, trust);
        EXPECT_EQ(resolution.localOnlyReason, c.reason) << c.name;
        EXPECT_EQ(resolution.context.has_value(), !c.reason.has_value()) << c.name;
    }
}

TEST(SSHWireReaderTests, StringsHoldAtMost262144Bytes) {
    for (const std::size_t length : {std::size_t{0x40000}, std::size_t{0x40001}}) {
        Bytes data;
        appendSSHString(data, Bytes(length, 'a'));
        SSHWireReader reader(data);
        EXPECT_EQ(reader.string().has_value(), length == 0x40000) << length;
    }
    const Bytes invalidText = {0, 0, 0, 1, 0xff};
    SSHWireReader reader(invalidText);
    EXPECT_FALSE(reader.text());
    EXPECT_TRUE(reader.string()) << "a failed read leaves the cursor";
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.byte());
    EXPECT_FALSE(reader.uint32());
}

} // namespace
} // namespace quorvel
