/*
 * Checks that the lists of vault summaries sent over the bridge survive a trip through JSON,
 * refuse damaged input and carry no secret. The fixtures build fresh values on each call, so a
 * test can change its copy freely, and the decoding tests damage one field of that copy before
 * reading it back. The later tests hold encodeListReply to the bytes of BridgeCoder::encode, which
 * serves as the reference. They do so first without a memo and then with one memo carried through
 * a row of replies, where the order of the replies is part of the test.
 */
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "KeysteadCore/OTP/Account.hpp"
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadCore/Vault/VaultItems.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

#include "Platform/Files/Base64.hpp"

#include <gtest/gtest.h>

#include <tuple>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The allocation count used by the last test comes from the sanitizer runtime, so the name is
// defined only when one of these sanitizers is on. Otherwise it stays undefined, which #if reads
// as 0: the header is not included and that test skips itself.
#define QUORVEL_COUNTS_ALLOCATED_BYTES 1
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_COUNTS_ALLOCATED_BYTES 1
#endif
#if QUORVEL_COUNTS_ALLOCATED_BYTES
#include <sanitizer/allocator_interface.h>
#endif

namespace quorvel {
namespace {

using testing::date;
using testing::decodeAfter;
using testing::roundTrip;
using testing::uuid;

// Three different dates, so that two date fields swapped by mistake compare unequal. They fall on
// whole seconds because the reader refuses a date with a fraction, as the "fractional updatedAt"
// case shows.
const platform::Date created = date("2025-01-02T03:04:05Z");
const platform::Date modified = date("2025-02-03T04:05:06Z");
const platform::Date lastUsed = date("2025-03-04T05:06:07Z");

// Tags as the service puts them into a summary.
std::vector<std::string> Tags(const std::vector<std::string>& tags) {
    return VaultEnvironmentTags::normalized(tags);
}

// hasSecret has three states: true, false and not checked, the last being the default. The scrape
// machine fields stay unset here, while sshKey() sets them, so both forms get covered.
BridgePassword password(std::optional<bool> hasSecret = std::nullopt) {
    return {.id = uuid("11111111-1111-4111-8111-111111111111"),
            .name = "GitHub",
            .username = "octo",
            .website = "https://github.com",
            .expiresAt = date("2026-01-01T00:00:00Z"),
            .hasSecret = hasSecret,
            .common = {.folderPath = "Work/Git",
                       .isFavorite = true,
                       .isCliEnabled = true,
                       .isScraped = false,
                       .createdAt = created,
                       .updatedAt = modified,
                       .environments = Tags({"prod"})}};
}

// The counterpart to password(): no folder path and no environments, but a scrape machine name and
// id.
BridgeSSHKey sshKey() {
    return {.id = uuid("55555555-5555-4555-8555-555555555555"),
            .name = "deploy",
            .comment = "deploy@ci",
            .fingerprint = "SHA256:abc",
            .publicKey = "ssh-ed25519 AAAA deploy@ci",
            .keyType = SSHKeyType::ed25519,
            .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
            .boundHosts = {"github.com"},
            .common = {.isFavorite = false,
                       .isCliEnabled = true,
                       .isScraped = true,
                       .createdAt = created,
                       .updatedAt = modified,
                       .scrapeMachineName = "laptop",
                       .scrapeMachineId = "machine-1"}};
}

// Holds at least one summary of each kind, which the tests rely on when they change entry [0] of a
// list. The two passwords differ only in hasSecret, and the first must stay true for the memo test
// to flip it to false.
BridgeListPayload fullList() {
    // The account is filled by position. Several neighbours share a type (three flags, two dates),
    // so reordering the members of BridgeAccount would still compile and put values in the wrong
    // fields.
    return {{{uuid("66666666-6666-4666-8666-666666666666"), "GitHub", "octo",
              std::vector<std::string>{"github.com"}, false, true, false, created, lastUsed}},
            {password(true), password(std::nullopt)},
            {{.id = uuid("22222222-2222-4222-8222-222222222222"),
              .name = "Stripe",
              .hasSecret = false,
              .common = {.folderPath = "Work",
                         .isFavorite = false,
                         .isCliEnabled = true,
                         .isScraped = true,
                         .createdAt = created,
                         .updatedAt = modified,
                         .scrapeMachineName = "laptop",
                         .scrapeMachineId = "machine-1",
                         .environments = Tags({"All"})}}},
            {{.id = uuid("33333333-3333-4333-8333-333333333333"),
              .name = "TLS",
              .issuer = "CA",
              .subject = "CN=example",
              .expirationDate = date("2027-01-01T00:00:00Z"),
              .common = {.isFavorite = false,
                         .isCliEnabled = false,
                         .isScraped = false,
                         .createdAt = created,
                         .updatedAt = modified}}},
            {{.id = uuid("44444444-4444-4444-8444-444444444444"),
              .title = "Recovery",
              .common = {.folderPath = "Notes",
                         .isFavorite = true,
                         .isCliEnabled = false,
                         .isScraped = false,
                         .createdAt = created,
                         .updatedAt = modified,
                         .environments = Tags({"dev", "prod"})}}},
            {sshKey()}};
}

TEST(BridgeListPayloadTest, RoundTripsEverySummaryKind) {
    // Equality covers the fields as a whole, so a field that is written but not read back, or the
    // reverse, shows up here.
    EXPECT_EQ(roundTrip(fullList()), fullList());
    EXPECT_EQ(roundTrip(BridgeListPayload{}), BridgeListPayload{});

    // An empty list must still write its six keys as arrays. Leaving one out would break reading,
    // since five of them are required, as the next test shows.
    const Json empty = BridgeListPayload{}.toJson();
    for (const char* key : {"accounts", "passwords", "apiKeys", "certificates", "notes", "sshKeys"}) {
        EXPECT_EQ(empty[key], Json::array()) << key;
    }
}

TEST(BridgeListPayloadTest, OnlyAPIKeysMayBeMissing) {
    // decodeAfter encodes the value, lets the function change the JSON and decodes the result,
    // giving an empty optional when the reader refuses it.
    const auto withoutAPIKeys = decodeAfter(fullList(), [](Json& v) { v.erase("apiKeys"); });
    ASSERT_TRUE(withoutAPIKeys);
    EXPECT_TRUE(withoutAPIKeys->apiKeys.empty());
    // An explicit null counts the same as a missing key for apiKeys.
    EXPECT_TRUE(decodeAfter(fullList(), [](Json& v) { v["apiKeys"] = nullptr; }));
    // The remaining five kinds, each removed from a fresh list, so a refusal can only come from
    // the one key named in the message.
    for (const char* key : {"accounts", "passwords", "certificates", "notes", "sshKeys"}) {
        EXPECT_FALSE(decodeAfter(fullList(), [&](Json& v) { v.erase(key); })) << key;
    }
}

// A single summary that cannot be read makes the whole payload fail; it is not skipped while the
// others are kept. The accepted cases mark where that strictness ends.
TEST(BridgeListPayloadTest, OneBadSummaryFailsTheWholeList) {
    struct Variant {
        const char* name;
        std::function<void(Json&)> change;
        // Whether the list should still decode after the change.
        bool accepted;
    };
    // Several cases sit on either side of a limit. An SSH key without boundHosts is refused, but
    // an empty array is accepted; an unlisted key is ignored, but a listed one of the wrong type
    // is refused. Names of key types and approval policies must match in case too, so "ED25519"
    // fails although ed25519 is a known type.
    const std::vector<Variant> variants{
        {"password without username", [](Json& v) { v["passwords"][0].erase("username"); }, false},
        {"password with a secret a peer added", [](Json& v) { v["passwords"][0]["password"] = "leaked"; },
         true},
        {"hasSecret as text", [](Json& v) { v["passwords"][0]["hasSecret"] = "yes"; }, false},
        {"fractional updatedAt", [](Json& v) { v["passwords"][0]["updatedAt"] = "2025-02-03T04:05:06.1Z"; },
         false},
        {"environments not a list", [](Json& v) { v["passwords"][0]["environments"] = "prod"; }, false},
        {"environments with a number", [](Json& v) { v["notes"][0]["environments"] = Json::array({1}); },
         false},
        {"ssh key without boundHosts", [](Json& v) { v["sshKeys"][0].erase("boundHosts"); }, false},
        {"ssh key with empty boundHosts", [](Json& v) { v["sshKeys"][0]["boundHosts"] = Json::array(); },
         true},
        {"key type in upper case", [](Json& v) { v["sshKeys"][0]["keyType"] = "ED25519"; }, false},
        {"unknown key type", [](Json& v) { v["sshKeys"][0]["keyType"] = "ecdsa"; }, false},
        {"approval policy in other case", [](Json& v) { v["sshKeys"][0]["approvalPolicy"] = "AlwaysPrompt"; },
         false},
        {"certificate without optionals",
         [](Json& v) {
             // All three go at once, so this one case shows that none of them is required.
             for (const char* key : {"issuer", "subject", "expirationDate"}) {
                 v["certificates"][0].erase(key);
             }
         },
         true},
        {"note with name instead of title",
         [](Json& v) {
             // The title is copied before it is erased, so the note has good text under the wrong
             // key and the refusal comes from the missing title alone.
             v["notes"][0]["name"] = v["notes"][0]["title"];
             v["notes"][0].erase("title");
         },
         false},
        {"account without hosts", [](Json& v) { v["accounts"][0].erase("hosts"); }, true},
        {"account id lower case",
         [](Json& v) { v["accounts"][0]["id"] = "66666666-6666-4666-8666-666666666666"; }, true},
        {"account id malformed", [](Json& v) { v["accounts"][0]["id"] = "666"; }, false},
    };
    // Each case starts from a new fullList(), so changes do not add up from one case to the next.
    for (const auto& variant : variants) {
        EXPECT_EQ(decodeAfter(fullList(), variant.change).has_value(), variant.accepted) << variant.name;
    }
}

TEST(BridgeListPayloadTest, DropsKeysItDoesNotList) {
    const auto read =
        decodeAfter(fullList(), [](Json& v) { v["passwords"][0]["password"] = "leaked-by-peer"; });
    ASSERT_TRUE(read);
    // The extra key has no member to land in, so the value read equals the list as it was before
    // the change.
    EXPECT_EQ(*read, fullList());
    // Encoding the value again shows that the peer's text is not carried along unseen and passed
    // on to the next reader.
    EXPECT_EQ(BridgeCoder::encode(*read).find("leaked-by-peer"), std::string::npos);
}

// "No secret" and "not looked at" are different answers, and they must stay apart in JSON, after
// decoding and in comparisons.
TEST(BridgeListPayloadTest, HasSecretFalseDiffersFromUnchecked) {
    const Json checked = password(false).toJson();
    const Json unchecked = password(std::nullopt).toJson();
    EXPECT_EQ(checked["hasSecret"], false);
    // An unchecked state is written by leaving the key out, not as null or false.
    EXPECT_FALSE(unchecked.contains("hasSecret"));
    // The member is an optional, and an empty optional is not equal to false, so this fails if the
    // value got lost on the way.
    EXPECT_EQ(roundTrip(password(false)).hasSecret, false);
    EXPECT_EQ(roundTrip(password(std::nullopt)).hasSecret, std::nullopt);
    EXPECT_NE(password(false), password(std::nullopt));
}

TEST(BridgeListPayloadTest, EnvironmentsAreNormalisedByTheServiceAndReadAsSent) {
    // The two lambdas have different types, so both are wrapped in std::function to share one
    // initializer list. A missing key and a null must give the same result.
    for (const auto& missing : {std::function<void(Json&)>([](Json& v) { v.erase("environments"); }),
                                std::function<void(Json&)>([](Json& v) { v["environments"] = nullptr; })}) {
        const auto read = decodeAfter(sshKey(), missing);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->common.environments.empty());
        // Absent on reading still becomes an empty array on writing, so the two forms of the input
        // leave one form of output.
        EXPECT_EQ(read->toJson()["environments"], Json::array());
    }

    // One entry for each kind of untidiness: outer spaces, an empty tag, a repeat in other case
    // and a trailing line break.
    const std::vector<std::string> messy{" prod ", "", "Prod", "dev\n"};
    const auto decoded = decodeAfter(password(), [&](Json& v) { v["environments"] = messy; });
    ASSERT_TRUE(decoded);
    // The reader keeps the tags exactly as sent, in the same order, blanks and repeats included.
    // Tidying is left to the side that builds the summary.
    EXPECT_EQ(decoded->common.environments, messy);

    VaultItemCommon stored{.createdAt = created, .modifiedAt = modified};
    stored.environments = messy;
    // Building from a stored item does tidy them. " prod " is trimmed, the empty tag goes, "Prod"
    // counts as a repeat of "prod", and "dev\n" loses its line break and comes first, which leaves
    // dev and prod.
    EXPECT_EQ(BridgeItemCommon::make(stored).environments, (std::vector<std::string>{"dev", "prod"}));
}

TEST(BridgeListPayloadTest, AccountHostsKeepAbsentApartFromEmpty) {
    BridgeAccount account = fullList().accounts.front();
    account.hosts.reset();
    // Unset hosts leave the key out, while an empty vector is written as []. The reader has to
    // return the same one of the two, so neither may be folded into the other.
    EXPECT_FALSE(account.toJson().contains("hosts"));
    EXPECT_EQ(roundTrip(account).hosts, std::nullopt);
    account.hosts = std::vector<std::string>{};
    EXPECT_EQ(account.toJson()["hosts"], Json::array());
    EXPECT_EQ(roundTrip(account).hosts, std::vector<std::string>{});
}

// Puts one known value into the secret fields of all six kinds of item, turns the items into
// summaries by way of their metadata, and searches the encoded list for that value.
TEST(BridgeListPayloadTest, SummariesOfEveryKindCarryNoSecret) {
    const std::string secret = "Kn0wn-S3cret-Value-9f2c";
    // The same bytes are needed in three types: the string for the search, SecretBytes for the
    // items and the vector for the base64 form.
    const platform::SecretBytes secretBytes(secret);
    const std::vector<std::uint8_t> secretVector(secret.begin(), secret.end());
    // Repeats one digit eight times to tell the items apart: id('1') gives
    // 11111111-0000-4000-8000-000000000000.
    const auto id = [](char digit) { return uuid(std::string(8, digit) + "-0000-4000-8000-000000000000"); };

    const VaultItemCommon common{.createdAt = created, .modifiedAt = modified};
    // Only the password uses this copy. Its padded tag shows further down that the metadata route
    // tidies environments as well.
    VaultItemCommon favourite = common;
    favourite.folderPath = "Work";
    favourite.isFavorite = true;
    favourite.environments = {" Prod "};
    const PasswordItem passwordItem(id('1'), {.name = "GitHub",
                                              .username = "octo",
                                              .password = secretBytes,
                                              .website = "https://github.com",
                                              .notes = "notes",
                                              .common = favourite});
    const APIKeyItem apiKeyItem(id('2'), {.name = "Stripe",
                                          .key = secretBytes,
                                          .expiresAt = date("2026-01-01T00:00:00Z"),
                                          .autoDestroyOnExpiry = true,
                                          .common = common});
    const CertificateItem certificateItem(id('3'), {.name = "TLS",
                                                    .certificateData = secretBytes,
                                                    .privateKeyData = secretBytes,
                                                    .issuer = "CA",
                                                    .subject = "CN=x",
                                                    .common = common});
    const SecureNoteItem noteItem(id('4'), {.title = "Recovery", .content = secretBytes, .common = common});
    // The last byte, 0xff, can occur nowhere in valid UTF-8. A public key is stored as raw bytes
    // but sent as text, so the conversion has to deal with it.
    const std::string publicKey = "ssh-ed25519 AAAAC3Nz deploy\xff";
    const SSHKeyItem sshItem(id('5'),
                             {.name = "deploy",
                              .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                              .privateKey = secretBytes,
                              .comment = "deploy@ci",
                              .fingerprint = "SHA256:abc",
                              .boundHosts = {"github.com"},
                              .common = common});
    const Account account(id('6'), "GitHub", "octo", std::nullopt, secretBytes, OTPAlgorithm::sha1, 6,
                          OTPType::totp, 30, 0, created, lastUsed, false, true, false, std::nullopt,
                          std::nullopt, false);

    const BridgeListPayload list{
        {BridgeAccount::fromMetadata(AccountMetadata::make(account))},
        {BridgePassword::fromMetadata(PasswordMetadata::make(passwordItem), true)},
        {BridgeAPIKey::fromMetadata(APIKeyMetadata::make(apiKeyItem))},
        {BridgeCertificate::fromMetadata(CertificateMetadata::make(certificateItem))},
        {BridgeNote::fromMetadata(SecureNoteMetadata::make(noteItem))},
        {BridgeSSHKey::fromMetadata(SSHKeyMetadata::make(sshItem))}};
    const std::string encoded = BridgeCoder::encode(list);
    // Looks for the plain text and for its base64 form, because a binary field copied into the
    // JSON could appear either way.
    for (const std::string& form : {secret, platform::base64::encode(secretVector)}) {
        EXPECT_EQ(encoded.find(form), std::string::npos) << form;
    }

    // From here on the checks prove that the summaries were really filled, as an empty list would
    // pass the search above. For the account, updatedAt is taken from its last-used date.
    EXPECT_EQ(list.accounts[0].updatedAt, lastUsed);
    EXPECT_EQ(list.passwords[0].common.updatedAt, modified);
    EXPECT_EQ(list.passwords[0].common.environments, std::vector<std::string>{"Prod"});
    EXPECT_EQ(list.apiKeys[0].expiresAt, date("2026-01-01T00:00:00Z"));
    EXPECT_EQ(list.certificates[0].issuer, "CA");
    // The invalid byte has become EF BF BD, the UTF-8 form of the replacement character U+FFFD.
    EXPECT_EQ(list.sshKeys[0].publicKey, "ssh-ed25519 AAAAC3Nz deploy\xef\xbf\xbd");
    // With that byte replaced, the list is valid text and can be read back unchanged.
    EXPECT_EQ(roundTrip(list), list);
}

// Every text field of every summary kind holding `text`, with the optional
// ones present, and `hosts` present (possibly empty).
BridgeListPayload everyFieldHolding(const std::string& text) {
    // The text also goes in as a tag, but through the normaliser. With an empty text the blank tag
    // is dropped and only "prod" is left.
    const BridgeItemCommon common{.folderPath = text,
                                  .isFavorite = true,
                                  .isCliEnabled = false,
                                  .isScraped = true,
                                  .createdAt = created,
                                  .updatedAt = modified,
                                  .scrapeMachineName = text,
                                  .scrapeMachineId = text,
                                  .environments = Tags({text, "prod"})};
    // Two accounts, so that a list of hosts with an entry and an empty one are both written, and
    // each flag appears once as true and once as false.
    return {{{uuid("66666666-6666-4666-8666-666666666666"), text, text, std::vector<std::string>{text}, true,
              false, true, created, lastUsed},
             {uuid("77777777-7777-4777-8777-777777777777"), text, text, std::vector<std::string>{}, false,
              true, false, created, lastUsed}},
            {{.id = uuid("11111111-1111-4111-8111-111111111111"),
              .name = text,
              .username = text,
              .website = text,
              .expiresAt = lastUsed,
              .hasSecret = false,
              .common = common}},
            {{.id = uuid("22222222-2222-4222-8222-222222222222"),
              .name = text,
              .website = text,
              .expiresAt = lastUsed,
              .hasSecret = true,
              .common = common}},
            {{.id = uuid("33333333-3333-4333-8333-333333333333"),
              .name = text,
              .issuer = text,
              .subject = text,
              .expirationDate = lastUsed,
              .common = common}},
            {{.id = uuid("44444444-4444-4444-8444-444444444444"), .title = text, .common = common}},
            {{.id = uuid("55555555-5555-4555-8555-555555555555"),
              .name = text,
              .comment = text,
              .fingerprint = text,
              .publicKey = text,
              .keyType = SSHKeyType::rsa4096,
              .approvalPolicy = SSHKeyApprovalPolicy::sessionBased,
              .boundHosts = {text, text},
              .common = common}}};
}

std::string bytesOf(const platform::SecretBytes& data) {
    return std::string(data.view());
}

TEST(BridgeListPayloadTest, ReplyWriterMatchesTheValueEncoderByteForByte) {
    // Covers the ways text can need special care in JSON: characters that must be escaped, control
    // characters, and byte sequences that are not valid UTF-8. In the last group, C0 AF is a
    // two-byte spelling of "/", ED A0 80 encodes the surrogate U+D800 and F4 90 80 80 would be
    // U+110000. The zero byte is added with an explicit count, since a string built from a plain
    // literal stops there. The long text grows while it is written, as each of its 5000 quotes
    // needs a backslash.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"empty", ""},
        {"plain", "GitHub"},
        {"quotes and backslashes", "say \"hi\" \\ C:\\path"},
        {"slashes", "https://example.com/a/b"},
        {"named escapes", "\b\t\n\f\r"},
        {"other controls", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0') + "end"},
        {"non-ASCII", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91 \xe2\x80\xa8"},
        {"non-ASCII with escapes", "caf\xc3\xa9 \"a/b\"\n"},
        {"lone high byte", "a\xff b"},
        {"truncated sequence", "euro \xe2\x82"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate", "\xed\xa0\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80"},
        {"long", std::string(5000, 'x') + "/" + std::string(5000, '"')},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const auto response = BridgeResponseBuilder::success(uuid("88888888-8888-4888-8888-888888888888"),
                                                             everyFieldHolding(text));
        // Comparing bytes, not decoded values, also pins down the order of keys, the choice of
        // escapes and the handling of invalid bytes.
        EXPECT_EQ(bytesOf(encodeListReply(response)), BridgeCoder::encode(response));
    }
}

TEST(BridgeListPayloadTest, ReplyWriterMatchesTheValueEncoderForEveryEnvelope) {
    using Response = BridgeResponse<BridgeListPayload>;
    const auto id = uuid("99999999-9999-4999-8999-999999999999");
    auto withoutPayload = BridgeResponseBuilder::success(id, BridgeListPayload{});
    // A success whose payload is then removed, giving a reply with neither a payload nor an error.
    withoutPayload.payload.reset();
    BridgeListPayload farDates;
    // Dates near the edges. A signed 64-bit count of nanoseconds since 1970 runs out in April
    // 2262, so the expiry lies just inside it. 1500 ms before 1970 gives 23:59:58 when rounded
    // down but 23:59:59 when cut towards zero, so both writers must round the same way.
    farDates.passwords.push_back(
        {.id = id,
         .expiresAt = date("2262-01-01T00:00:00Z"),
         .common = {.createdAt = platform::Date{},
                    .updatedAt = platform::Date{} - std::chrono::milliseconds(1500)}});
    // Dates that follow one another within a second, a day and across days,
    // either side of 1970, as a writer that reuses the last date's text
    // meets them.
    BridgeListPayload datesInTurn;
    // Inside the loop, created means the row's text and hides the date constant of the same name.
    // The fourth row goes back a day, so reuse that works only for rising dates would be noticed.
    for (const auto& [created, updated] : std::vector<std::pair<const char*, const char*>>{
             {"2024-03-04T05:06:07Z", "2024-03-04T05:06:07Z"},
             {"2024-03-04T05:06:07Z", "2024-03-04T23:59:59Z"},
             {"2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z"},
             {"2024-03-05T00:00:01Z", "2024-03-04T05:06:07Z"},
             {"2023-12-31T23:59:59Z", "2024-01-01T00:00:00Z"},
             {"1969-12-31T23:59:58Z", "1970-01-01T00:00:00Z"},
             {"1969-12-31T00:00:00Z", "1969-12-31T12:34:56Z"},
         }) {
        datesInTurn.passwords.push_back(
            {.id = id, .common = {.createdAt = date(created), .updatedAt = date(updated)}});
    }
    // Parts of a second: 999 ms must not carry the first date over to 05:06:08 in one writer
    // alone, and 1 ms before 1970 must fall on the same side of midnight in both.
    datesInTurn.passwords.push_back(
        {.id = id,
         .common = {.createdAt = date("2024-03-04T05:06:07Z") + std::chrono::milliseconds(999),
                    .updatedAt = platform::Date{} - std::chrono::milliseconds(1)}});
    // One reply for each shape of envelope. The session token and the refusal message contain a
    // slash and quotes, so text outside the payload is tested for escaping as well.
    const std::vector<std::pair<const char*, Response>> replies = {
        {"the full list", BridgeResponseBuilder::success(id, fullList())},
        {"dates in turn", BridgeResponseBuilder::success(id, datesInTurn)},
        {"an empty list", BridgeResponseBuilder::success(id, BridgeListPayload{})},
        {"a new session", BridgeResponseBuilder::success(
                              id, fullList(), platform::SecretBytes(std::string_view("tok/en\"")), lastUsed)},
        {"no payload", withoutPayload},
        {"a refusal", BridgeResponseBuilder::failure<BridgeListPayload>(id, BridgeErrorCode::policyDenied,
                                                                        "No / \"list\"")},
        {"dates far from now", BridgeResponseBuilder::success(id, farDates)},
    };
    for (const auto& [name, response] : replies) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bytesOf(encodeListReply(response)), BridgeCoder::encode(response));
    }
}

// A memo of the last payload never gives a reply other than the payload's
// own: lists that repeat, that change in one field, come back to an earlier
// payload, change only the envelope, or are too large to keep, in turn.
TEST(BridgeListPayloadTest, ReplyWrittenThroughAMemoIsAlwaysTheReplysOwn) {
    const auto id = uuid("77777777-7777-4777-8777-777777777777");
    const auto other = uuid("66666666-6666-4666-8666-666666666666");
    auto secretGone = fullList();
    // The first password has hasSecret true, so this makes it false: a change of one flag with
    // everything else equal.
    secretGone.passwords.front().hasSecret = !secretGone.passwords.front().hasSecret.value_or(false);
    auto renamed = fullList();
    // "deploy" becomes "deploy/2", a change deep in the last list, while the lists before it stay
    // the same.
    renamed.sshKeys.front().name += "/2";
    // Smaller than the default, so the list too large to keep stays quick
    // to write in a test build.
    ListPayloadMemo memo{64 * 1024};
    BridgeListPayload large;
    // Counts only the 64 characters of each title, so the encoded list is surely larger than the
    // limit when the loop ends. With a limit of 65536 it stops at 1025 notes, as 1024 * 64 is
    // still equal to the limit.
    while (large.notes.size() * 64 <= memo.largestKept()) {
        large.notes.push_back({.id = other, .title = std::string(64, 'n')});
    }
    // These run in this order through one memo, so each reply meets whatever the one before it
    // left there. The refusal stands between two empty lists because it has no payload at all,
    // which must not be confused with an empty one.
    const std::vector<std::pair<const char*, BridgeResponse<BridgeListPayload>>> replies = {
        {"the full list", BridgeResponseBuilder::success(id, fullList())},
        {"the full list again", BridgeResponseBuilder::success(id, fullList())},
        {"another id and a session",
         BridgeResponseBuilder::success(other, fullList(), platform::SecretBytes(std::string_view("t")),
                                        lastUsed)},
        {"one secret gone", BridgeResponseBuilder::success(id, secretGone)},
        {"one key renamed", BridgeResponseBuilder::success(id, renamed)},
        {"back to the full list", BridgeResponseBuilder::success(id, fullList())},
        {"an empty list", BridgeResponseBuilder::success(id, BridgeListPayload{})},
        {"a refusal",
         BridgeResponseBuilder::failure<BridgeListPayload>(id, BridgeErrorCode::policyDenied, "No")},
        {"the empty list again", BridgeResponseBuilder::success(id, BridgeListPayload{})},
        {"too large to keep", BridgeResponseBuilder::success(id, large)},
        {"too large again", BridgeResponseBuilder::success(id, large)},
        {"the full list at last", BridgeResponseBuilder::success(id, fullList())},
    };
    for (const auto& [name, response] : replies) {
        SCOPED_TRACE(name);
        // The writer takes over the reply it is given, so it gets a copy. The untouched original
        // then supplies the expected bytes.
        auto copy = response;
        EXPECT_EQ(bytesOf(encodeListReply(std::move(copy), memo)), BridgeCoder::encode(response));
    }
}

// What a memo keeps holds only what its payload lists: a payload cut from a
// long list (an agent's few items out of a large vault) leaves behind the
// room it was cut from.
TEST(BridgeListPayloadTest, AMemoKeepsNoRoomOfTheListAPayloadWasCutFrom) {
#if QUORVEL_COUNTS_ALLOCATED_BYTES
    // Declared outside the inner block, so that it is still alive when the memory is measured at
    // the end.
    ListPayloadMemo memo;
    const auto id = uuid("77777777-7777-4777-8777-777777777777");
    // Worked out before the first measurement, so its own memory is part of the starting figure
    // and does not count against the memo.
    const auto expected = BridgeCoder::encode(BridgeResponseBuilder::success(id, fullList()));
    const auto held = [] { return __sanitizer_get_current_allocated_bytes(); };
    const std::size_t before = held();
    {
        BridgeListPayload few = fullList();
        // Makes room for 10'000 entries in each list while the entries stay as few as before. The
        // accounts are reserved by name, and the lists that lists() returns follow in the fold
        // below.
        few.accounts.reserve(10'000);
        std::apply([](auto&... lists) { (lists.reserve(10'000), ...); }, few.lists());
        // The test means something only if the spare room was really allocated, so it stops here
        // if less than about a megabyte was added.
        ASSERT_GT(held() - before, 1'000'000u);
        // Moving hands over the vectors with their spare room. A copy would usually be cut to
        // size, and the case under test would not arise.
        auto response = BridgeResponseBuilder::success(id, std::move(few));
        EXPECT_EQ(bytesOf(encodeListReply(std::move(response), memo)), expected);
    }
    // The payload and the reply ended with the block, so what is left above the starting figure is
    // mainly what the memo holds. The limit is a tenth of the room known to have been reserved.
    EXPECT_LT(held() - before, 100'000u);
#else
    // Without the count nothing can be measured, so the test reports itself as skipped instead of
    // passing.
    GTEST_SKIP() << "needs a sanitizer's count of the bytes allocated";
#endif
}

} // namespace
} // namespace quorvel
