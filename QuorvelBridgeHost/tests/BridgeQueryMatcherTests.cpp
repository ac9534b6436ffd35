/*
 * Checks how a text query picks at most one stored record: by identifier first, then by equal
 * text, equal text in another letter case, a shared beginning, and last a piece of a text. Two
 * records passing the deciding stage give no answer. The password cases mostly run through one
 * helper, which asks the matcher directly and then asks an index built from the same candidate
 * texts, so the two cannot drift apart unseen. Records come from JSON through small builders that
 * fill in the fields a test does not care about.
 */
#include "QuorvelBridgeHost/Query/BridgeQueryIndex.hpp"
#include "QuorvelBridgeHost/Query/BridgeQueryMatcher.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using platform::json::Json;
using std::nullopt;

// Records are built from their stored form, which every kind keeps stable.
Json stored(const char* id, Json fields) {
    // The fields arrive by value, so the caller's object stays as it was. An id or date already
    // among them is overwritten here.
    fields["id"] = id;
    fields["createdAt"] = "2026-03-01T09:30:00Z";
    fields["modifiedAt"] = "2026-03-01T09:30:00Z";
    return fields;
}

PasswordMetadata password(const char* id, const char* name, const char* username = "",
                          std::optional<const char*> website = nullopt) {
    // The username is written even when empty, while the website is left out unless given. Both
    // leave the record with an empty text, which the empty query can match.
    Json fields = {{"name", name}, {"username", username}};
    if (website) {
        fields["website"] = *website;
    }
    return PasswordMetadata::fromJson(stored(id, fields));
}

APIKeyMetadata apiKey(const char* id, const char* name) {
    return APIKeyMetadata::fromJson(stored(id, {{"name", name}}));
}

std::optional<std::string> idOf(const std::optional<PasswordMetadata>& found) {
    return found ? std::optional(found->id().lowercaseString()) : nullopt;
}

// The matcher's answer, which the index kept over the same records must
// give too.
std::optional<std::string> matched(std::string_view query, const std::vector<PasswordMetadata>& records) {
    // The matcher returns a record and the index a position, so both are reduced to a lowercase
    // identifier before they are compared. Two records sharing an identifier would look the same
    // here, which is why that case has a test of its own.
    const auto found = idOf(BridgeQueryMatcher::matchPasswords(query, records));
    const auto index = BridgeQueryIndex::of<PasswordMetadata>(
        records, [](const PasswordMetadata& record) { return BridgeQueryMatcher::candidateTexts(record); });
    const auto at = index.matchIndex(query);
    // A difference is reported without ending the test, and the matcher's answer is still returned
    // for the caller's own check.
    EXPECT_EQ(at ? std::optional(records[*at].id().lowercaseString()) : nullopt, found)
        << "the index differs at query " << query;
    return found;
}

// Written in lowercase because the results are compared with these strings directly, after the
// found identifier has been turned to lowercase.
constexpr const char* A = "0a8c5f3e-1d2b-4c6a-9e7f-000000000001";
constexpr const char* B = "0a8c5f3e-1d2b-4c6a-9e7f-000000000002";
constexpr const char* C = "0a8c5f3e-1d2b-4c6a-9e7f-000000000003";

TEST(BridgeQueryMatcherTests, Stages) {
    struct Case {
        std::vector<PasswordMetadata> records;
        std::string query;
        std::optional<std::string> found;
    };
    // The first stage that any record passes decides, and later stages are not used to break a tie
    // or to object. For "github" over "GitHub" and "github", exact equality passes for B alone, so
    // A's match in another case does not count. For "GITHUB" nothing is exact, both pass when case
    // is ignored, and the answer is empty. For "prod" over "prod-a" and "my-prod", the prefix
    // stage already finds A, so the piece inside B's text is never weighed.
    const std::vector<Case> cases = {
        {{}, "github", nullopt},
        // The identifier in any letter case wins, even over a name.
        {{password(A, "0A8C5F3E-1D2B-4C6A-9E7F-000000000002"), password(B, "other")},
         "0A8C5F3E-1d2b-4C6A-9E7F-000000000002",
         B},
        {{password(A, "x"), password(B, "y")}, "0a7607250ba903ec3d2c4e6e5293c1c7", nullopt},
        {{password(A, "x"), password(B, "y")}, "{0a8c5f3e-1d2b-4c6a-9e7f-000000000002}", nullopt},
        // Two exact names are ambiguous even when a third differs only in case.
        {{password(A, "GitHub"), password(B, "GitHub"), password(C, "github")}, "GitHub", nullopt},
        {{password(A, "GitHub"), password(B, "github")}, "github", B},
        {{password(A, "GitHub"), password(B, "github")}, "GITHUB", nullopt},
        {{password(A, "a", "alice"), password(B, "b", "bob")}, "alice", A},
        {{password(A, "a", "alice"), password(B, "b", "bob")}, "ALI", A},
        {{password(A, "a", "alice"), password(B, "b", "bob")}, "lic", A},
        // Nothing is trimmed.
        {{password(A, "github"), password(B, "gitlab")}, " github", nullopt},
        {{password(A, "my github"), password(B, "gitlab")}, " github", A},
        // Canonically equivalent forms are equal.
        {{password(A, "caf\u00e9"), password(B, "cafe")}, "cafe\u0301", A},
        {{password(A, "\u00c9cole"), password(B, "ecole")}, "\u00e9COLE", A},
        // A record counts once however many of its texts pass.
        {{password(A, "deploy", "deploy", "deploy.example.com"), password(B, "x")}, "deploy", A},
        {{password(A, "prod-a", "prod-c"), password(B, "prod-b")}, "prod", nullopt},
        {{password(A, "prod-a", "prod-c"), password(B, "stage")}, "PROD", A},
        {{password(A, "x", "prod-a"), password(B, "y", "my-prod")}, "prod", A},
        {{password(A, "a-prod"), password(B, "b-prod")}, "prod", nullopt},
        {{password(A, "a-prod", "z-prod"), password(B, "b")}, "prod", A},
        {{password(A, "x"), password(B, "y")}, "zzz", nullopt},
    };
    for (const Case& entry : cases) {
        // The query is printed on failure because the rows share this one line.
        EXPECT_EQ(matched(entry.query, entry.records), entry.found) << "query " << entry.query;
    }
}

TEST(BridgeQueryMatcherTests, PrefixesAndPiecesOfNames) {
    // The first name is a whole prefix of the second, so a query for it passes the prefix stage
    // for both records. It can find the first one solely because equality is tried earlier.
    const std::vector<APIKeyMetadata> keys = {apiKey(A, "prod-db"), apiKey(B, "prod-db-replica")};
    const auto name = [&](std::string_view query) -> std::optional<std::string> {
        const auto found = BridgeQueryMatcher::matchAPIKeys(query, keys);
        return found ? std::optional(found->name) : nullopt;
    };
    EXPECT_EQ(name("prod-db"), "prod-db");
    // Equality without regard to case also comes before prefixes. Otherwise "PROD-DB" would fit
    // the beginning of both names and find nothing.
    EXPECT_EQ(name("PROD-DB"), "prod-db");
    EXPECT_EQ(name("prod"), nullopt);
    // Neither name starts with "replica", so the last stage decides, and the piece occurs in the
    // second name alone.
    EXPECT_EQ(name("replica"), "prod-db-replica");
}

TEST(BridgeQueryMatcherTests, TheEmptyQuery) {
    // Records with an empty text match exactly and case-insensitively.
    EXPECT_EQ(matched("", {password(A, "x", "u", "w"), password(B, "y", "v")}), B);
    // Neither record has a website, so both hold an empty text, both are exact matches, and the
    // tie gives no answer.
    EXPECT_EQ(matched("", {password(A, "x", "u"), password(B, "y", "v")}), nullopt);
    // Without empty texts every record passes the prefix stage: one record
    // is found, several are not.
    EXPECT_EQ(matched("", {password(A, "x", "u", "w")}), A);
    // An empty string begins every text, so with no empty text on either side both records pass
    // the prefix stage together.
    EXPECT_EQ(matched("", {password(A, "x", "u", "w"), password(B, "y", "v", "z")}), nullopt);
}

TEST(BridgeQueryMatcherTests, TheFirstRecordWithTheIdentifierWins) {
    // Both records carry the same identifier and differ in name, so the name shows which one was
    // taken. Unlike two equal names, a repeated identifier is not a tie: the earlier record is
    // returned.
    const std::vector<PasswordMetadata> records{password(A, "first"), password(A, "second")};
    const auto found = BridgeQueryMatcher::matchPasswords(A, records);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "first");
    // The index is checked by position, since comparing identifiers could not tell position 0 from
    // position 1.
    EXPECT_EQ(BridgeQueryIndex::of<PasswordMetadata>(
                  records,
                  [](const PasswordMetadata& record) { return BridgeQueryMatcher::candidateTexts(record); })
                  .matchIndex(A),
              0U);
}

TEST(BridgeQueryMatcherTests, EachKindComparesItsOwnTexts) {
    // The title is compared, by its beginning and by a piece of it, but the body is not: "staging"
    // stands in the notes and finds nothing.
    const auto note =
        SecureNoteMetadata::fromJson(stored(A, {{"title", "Deploy keys"}, {"notes", "staging"}}));
    EXPECT_TRUE(BridgeQueryMatcher::matchNotes("deploy", {note}));
    EXPECT_TRUE(BridgeQueryMatcher::matchNotes("keys", {note}));
    EXPECT_FALSE(BridgeQueryMatcher::matchNotes("staging", {note}));

    // Comment and fingerprint are compared and the public key is not. "q3v9" is found inside
    // "SHA256:q3V9m0Xk" although the case differs and the prefix precedes it.
    const auto key = SSHKeyMetadata::fromJson(stored(A, {{"name", "laptop"},
                                                         {"publicKey", "ssh-ed25519 AAAAC3Nz"},
                                                         {"comment", "ada@workstation"},
                                                         {"fingerprint", "SHA256:q3V9m0Xk"}}));
    EXPECT_TRUE(BridgeQueryMatcher::matchSSHKeys("workstation", {key}));
    EXPECT_TRUE(BridgeQueryMatcher::matchSSHKeys("q3v9", {key}));
    EXPECT_FALSE(BridgeQueryMatcher::matchSSHKeys("AAAAC3", {key}));

    // Issuer and subject are compared as well as the name: "encrypt" occurs in the issuer alone
    // and "example.com" in the subject alone.
    const auto certificate = CertificateMetadata::fromJson(
        stored(A, {{"name", "api"}, {"issuer", "Let's Encrypt"}, {"subject", "CN=api.example.com"}}));
    EXPECT_TRUE(BridgeQueryMatcher::matchCertificates("encrypt", {certificate}));
    EXPECT_TRUE(BridgeQueryMatcher::matchCertificates("example.com", {certificate}));

    // An account is written out in full because its stored form has a last-used date where the
    // shared builder would add a modification date, and its reader must be told how dates are
    // coded.
    const auto account = AccountMetadata::fromJson(Json{{"id", A},
                                                        {"issuer", "GitHub"},
                                                        {"label", "ada@example.com"},
                                                        {"algorithm", "sha1"},
                                                        {"digits", 6},
                                                        {"type", "totp"},
                                                        {"period", 30},
                                                        {"counter", 0},
                                                        {"createdAt", "2026-03-01T09:30:00Z"},
                                                        {"lastUsed", "2026-03-01T09:30:00Z"}},
                                                   DateCoding::iso8601);
    EXPECT_TRUE(matchAccountQuery("github", {account}));
    EXPECT_TRUE(matchAccountQuery("ada@", {account}));
    EXPECT_FALSE(matchAccountQuery("gitlab", {account}));
}

} // namespace
} // namespace quorvel
