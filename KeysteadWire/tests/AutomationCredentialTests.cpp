#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"
#include "KeysteadWire/Records/AutomationCredentialPayloads.hpp"
#include "KeysteadWire/Records/AutomationCredentialScope.hpp"
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::date;
using testing::roundTrip;
using testing::uuid;
using Scope = AutomationCredentialScope::Normalized;
using TokenError = AutomationCredentialTokenError::Case;

const platform::Uuid credentialID = uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const std::string idText = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";

std::string foldersForm(std::string_view jsonArray) {
    return "folders:v1:" + platform::base64::encode(platform::crypto::bytesOf(jsonArray));
}

TEST(AutomationCredentialTokenTests, MakesTokensOfTheExactFormat) {
    const struct {
        std::uint8_t fill;
        std::string random;
    } cases[] = {
        {0x00, std::string(43, 'A')},
        // Unpadded URL-safe Base64 of 0xFF bytes is mostly "_": only the
        // first "_" after the identifier separates.
        {0xFF, std::string(42, '_') + "8"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(32, c.fill);
        const platform::SecretBytes token = AutomationCredentialToken::make(credentialID, bytes);
        EXPECT_EQ(token.view(), "quorvel_ac1_" + idText + "_" + c.random);
        EXPECT_EQ(token.size(), AutomationCredentialToken::tokenLength);
        const auto parsed = AutomationCredentialToken::parse(token.view());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed.value(),
                  (AutomationCredentialToken::Parsed{credentialID, platform::SecretBytes(bytes)}));
    }
    for (const std::size_t length : {31U, 33U, 0U}) {
        try {
            AutomationCredentialToken::make(credentialID, std::vector<std::uint8_t>(length, 1));
            ADD_FAILURE() << length;
        } catch (const AutomationCredentialTokenError& error) {
            EXPECT_EQ(error.kind(), TokenError::invalidRandomLength);
        }
    }
}

TEST(AutomationCredentialTokenTests, ParsesOnlyWellFormedTokens) {
    const std::vector<std::uint8_t> bytes(32, 0xFB);
    const std::string standard = platform::base64::encode(bytes);
    const std::string urlSafe = platform::base64::encodeURLSafe(bytes);
    const std::string upperID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const struct {
        std::string token;
        bool parses;
    } cases[] = {
        {"quorvel_ac1_" + idText + "_" + urlSafe, true},
        {"quorvel_ac1_" + upperID + "_" + urlSafe, true},
        // The standard alphabet and padding are accepted as well.
        {"quorvel_ac1_" + idText + "_" + standard, true},
        {"quorvel_ac1_" + idText + "_", false},
        {"quorvel_ac1_" + idText, false},
        {"quorvel_ac1_" + idText + "_" + platform::base64::encodeURLSafe(std::vector<std::uint8_t>(31, 1)),
         false},
        {"quorvel_ac1_" + idText + "_" + platform::base64::encodeURLSafe(std::vector<std::uint8_t>(33, 1)),
         false},
        {" quorvel_ac1_" + idText + "_" + urlSafe, false},
        {"quorvel_ac1_" + idText + "_" + urlSafe + "\n", false},
        {"QUORVEL_AC1_" + idText + "_" + urlSafe, false},
        {"quorvel_ac2_" + idText + "_" + urlSafe, false},
        {"quorvel_ac1_" + idText.substr(1) + "_" + urlSafe, false},
        {"quorvel_ac1_" + idText + "_" + urlSafe.substr(0, 42) + "*", false},
    };
    for (const auto& c : cases) {
        const auto parsed = AutomationCredentialToken::parse(c.token);
        EXPECT_EQ(parsed.hasValue(), c.parses) << c.token;
        if (parsed) {
            EXPECT_EQ(parsed.value(),
                      (AutomationCredentialToken::Parsed{credentialID, platform::SecretBytes(bytes)}));
        } else {
            EXPECT_EQ(parsed.error().kind(), TokenError::invalidFormat);
        }
    }
}

TEST(AutomationCredentialTokenTests, SurvivesTruncatedAndCorruptedTokens) {
    const std::string good(
        AutomationCredentialToken::make(credentialID, std::vector<std::uint8_t>(32, 0x5A)).view());
    for (std::size_t length = 0; length < good.size(); ++length) {
        EXPECT_FALSE(AutomationCredentialToken::parse(std::string_view(good).substr(0, length))) << length;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (const unsigned char mask : {0x01, 0x20, 0x80}) {
            std::string corrupted = good;
            corrupted[i] = static_cast<char>(static_cast<unsigned char>(corrupted[i]) ^ mask);
            (void)AutomationCredentialToken::parse(corrupted);
            (void)AutomationCredentialScope::parse(corrupted);
        }
    }
}

TEST(AutomationCredentialScopeTests, ParsesStoredForms) {
    const struct {
        std::optional<std::string> stored;
        std::optional<Scope> expected;
    } cases[] = {
        {std::nullopt, Scope::global()},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" / ", std::nullopt},
        {"  /Work// Clients /  ", Scope::folder("Work/Clients")},
        {foldersForm(R"(["a/", " a", "/a/"])"), Scope::folder("a")},
        {foldersForm(R"(["b", "a", "b"])"), Scope::folders({"b", "a"})},
        {foldersForm(R"(["Work\/API", "Ops"])"), Scope::folders({"Work/API", "Ops"})},
        // Damaged payloads fall back to one folder named by the whole text.
        {foldersForm("[1, 2]"), Scope::folder(foldersForm("[1, 2]"))},
        {foldersForm(R"([" ", ""])"), Scope::folder(foldersForm(R"([" ", ""])"))},
        {"folders:v1:not base64!", Scope::folder("folders:v1:not base64!")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutomationCredentialScope::parse(c.stored), c.expected) << c.stored.value_or("absent");
    }
}

TEST(AutomationCredentialScopeTests, StoredFormsRoundTrip) {
    for (const Scope& scope : {Scope::global(), Scope::folder("Work/Clients"), Scope::folders({"b", "a"}),
                               Scope::folders({"Ops", "Work/Team A", "Ünïcode"})}) {
        EXPECT_EQ(AutomationCredentialScope::parse(scope.storedValue()), scope) << scope.displayText();
    }
    EXPECT_EQ(Scope::global().storedValue(), std::nullopt);
    EXPECT_EQ(Scope::folders({" Work ", "Work/"}).storedValue(), "Work");
    EXPECT_EQ(Scope::fromFolders({"/x/", "x"}), Scope::folder("x"));
    EXPECT_EQ(Scope::fromFolders({" ", "/"}), std::nullopt);
    // A scope left without any folder must not widen to every folder.
    for (const Scope& empty : {Scope::folders({" ", "/"}), Scope::folder(" / ")}) {
        const auto stored = empty.storedValue();
        ASSERT_TRUE(stored);
        EXPECT_EQ(AutomationCredentialScope::parse(stored), std::nullopt);
    }
}

TEST(AutomationCredentialScopeTests, AllowsItemsInItsFolders) {
    const std::optional<std::string> topLevel;
    const struct {
        Scope scope;
        std::optional<std::string> itemFolder;
        bool allowed;
    } cases[] = {
        {Scope::global(), topLevel, true},
        {Scope::global(), "Anything", true},
        {Scope::folder("Work"), "Work", true},
        {Scope::folder("Work"), " Work / Clients ", true},
        {Scope::folder("Work"), "/Work/", true},
        {Scope::folder("Work"), "Workshop", false},
        {Scope::folder("Work"), "work", false},
        {Scope::folder("Work"), topLevel, false},
        {Scope::folder("Work"), " / ", false},
        {Scope::folder(" Work/ "), "Work/Clients", true},
        {Scope::folders({"Ops", "Work"}), "Work/Clients", true},
        {Scope::folders({"Ops", "Work"}), "Home", false},
        {Scope::folders({"Ops", "Work"}), topLevel, false},
        // Entries that normalise to nothing allow nothing.
        {Scope::folder(" / "), "Work", false},
        {Scope::folder(""), topLevel, false},
        {Scope::folders({" ", "Ops"}), "Work", false},
        {Scope::folders({" ", "Ops"}), "Ops/x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.scope.allows(c.itemFolder), c.allowed)
            << c.scope.displayText() << " / " << c.itemFolder.value_or("top level");
    }
}

TEST(AutomationCredentialScopeTests, DisplayTexts) {
    EXPECT_EQ(AutomationCredentialScope::displayText(std::nullopt), "all");
    EXPECT_EQ(AutomationCredentialScope::displayText("   "), "   ");
    EXPECT_EQ(AutomationCredentialScope::displayText(" Work//Clients "), "Work/Clients");
    EXPECT_EQ(AutomationCredentialScope::displayText(Scope::folders({"b", "a"}).storedValue()), "b, a");
    EXPECT_EQ(AutomationCredentialScope::normalizedFolder(" \n "), std::nullopt);
    EXPECT_EQ(AutomationCredentialScope::normalizedFolder(" a / b "), "a/b");
    EXPECT_EQ(AutomationCredentialScope::normalizedPaths({"b", " ", "a", "b/"}),
              (std::vector<std::string>{"b", "a"}));
}

AutomationCredentialMetadata credential() {
    return {credentialID,
            "CI deploy",
            "Work",
            date("2026-03-01T09:00:00Z"),
            date("2026-03-02T09:00:00Z"),
            std::nullopt,
            "machine-1",
            "build box",
            {CapabilityCommand::exec, CapabilityCommand::list},
            EnvironmentAccessScope::defaultOnly(),
            3,
            1};
}

TEST(AutomationCredentialMetadataTests, StatusRule) {
    using Status = AutomationCredentialMetadata::Status;
    const auto expiry = credential().expiresAt;
    const auto with = [](auto change) {
        auto metadata = credential();
        change(metadata);
        return metadata;
    };
    const struct {
        AutomationCredentialMetadata metadata;
        platform::Date at;
        Status expected;
    } cases[] = {
        {credential(), expiry - 1s, Status::active},
        {credential(), expiry, Status::expired},
        {with([&](auto& m) { m.revokedAt = expiry - 1h; }), expiry + 1h, Status::revoked},
        {with([](auto& m) { m.consumedUses = 3; }), expiry - 1s, Status::consumed},
        {with([](auto& m) { m.consumedUses = 3; }), expiry, Status::expired},
        {with([](auto& m) { m.maximumUses = std::numeric_limits<std::int64_t>::max(); }), expiry - 1s,
         Status::active},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.metadata.status(c.at), c.expected) << rawValue(c.expected);
    }
}

TEST(AutomationCredentialPayloadTests, RecordsRoundTripAndDecodeStrictly) {
    EXPECT_EQ(roundTrip(credential()), credential());
    const AccessCreateApprovalPayload create{"CI",
                                             foldersForm(R"(["a","b"])"),
                                             3600,
                                             date("2026-03-01T10:00:00Z"),
                                             "m",
                                             "box",
                                             {CapabilityCommand::ssh},
                                             EnvironmentAccessScope::named("prod"),
                                             5};
    EXPECT_EQ(roundTrip(create), create);
    AccessCreateApprovalPayload unlimited = create;
    unlimited.maximumUses.reset();
    EXPECT_FALSE(unlimited.toJson().contains("maximumUses"));
    EXPECT_EQ(roundTrip(unlimited), unlimited);
    const AutomationCredentialIssuedPayload issued{credential(), platform::SecretBytes("quorvel_ac1_token")};
    EXPECT_EQ(roundTrip(issued), issued);
    EXPECT_EQ(roundTrip(AutomationCredentialListPayload{{credential(), credential()}}).credentials.size(),
              2U);
    EXPECT_EQ(roundTrip(AutomationCredentialListRequestPayload{true}).includeAll, true);
    EXPECT_EQ(roundTrip(AutomationCredentialRevokePayload{credentialID}).id, credentialID);
    const AutomationCredentialValidatePayload validate{platform::SecretBytes("t"), CapabilityCommand::inject,
                                                       SSHAutomationExecutionLeaseBinding{"scope", 4242},
                                                       uuid("00000000-0000-4000-8000-000000000001")};
    EXPECT_EQ(roundTrip(validate), validate);
    EXPECT_EQ(roundTrip(AutomationCredentialValidatePayload{
                            platform::SecretBytes("t"), CapabilityCommand::get, {}, {}})
                  .requestedCommand,
              CapabilityCommand::get);
    const AutomationCredentialValidationPayload validation{credential(), std::nullopt};
    EXPECT_EQ(roundTrip(validation), validation);

    const auto withCommands = [](std::string_view commands) {
        return testing::decodeAfter(credential(),
                                    [&](Json& value) { value["allowedCommands"] = Json::parse(commands); });
    };
    const auto repeated = withCommands(R"(["list","exec","list"])");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->allowedCommands,
              (std::set<CapabilityCommand>{CapabilityCommand::list, CapabilityCommand::exec}));
    EXPECT_FALSE(withCommands(R"(["list","delete"])"));
    EXPECT_FALSE(withCommands(R"("list")"));
    EXPECT_FALSE(testing::decodeAfter(credential(), [](Json& value) { value.erase("maximumUses"); }));
    EXPECT_FALSE(testing::decodeAfter(credential(), [](Json& value) { value["consumedUses"] = 1.5; }));
    const auto nullRevoked =
        testing::decodeAfter(credential(), [](Json& value) { value["revokedAt"] = nullptr; });
    EXPECT_EQ(nullRevoked, credential());
    EXPECT_FALSE(testing::decodeAfter(validate, [](Json& value) { value["requestedCommand"] = "Exec"; }));
}

} // namespace
} // namespace quorvel
