/*
 * Pins the rules that one authority record follows apart from any store: when it is well formed,
 * which reason is given first when it cannot be used, and what survives a trip through JSON. The
 * tables take a valid record from authorityRecord, change it slightly and compare the outcome, so
 * each row shows the effect of its own change.
 */
#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include "KeysteadBridge/Authority/AuthorityRecord.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace testing;
using Case = AuthorityStoreError::Case;

// Reduces the thrown store error to its case, with nullopt for a record that may be used. Any
// value the error carries is dropped.
std::optional<Case> usabilityFailure(const AuthorityRecord& record, platform::Date now) {
    const auto error = storeErrorOf([&] { record.validateUsable(now); });
    return error ? std::optional(error->kind()) : std::nullopt;
}

// A malformed record is reported as corrupt before anything else, then come revoked, expired and
// consumed. A revoked record that has also expired gives `revoked`, and a used-up one that has
// expired gives `expired`.
TEST(AuthorityRecordTests, WellFormednessAndUsabilityFollowTheirRulesInOrder) {
    const platform::Date now = issueTime + 10min;
    // The sample record allows three uses: a count of 3 is well formed but used up, a count of 4
    // is corrupt. Expiry includes its own instant, so a record that expires exactly at `now` has
    // already expired.
    const struct {
        std::string name;
        std::function<void(AuthorityRecord&)> change;
        bool wellFormed;
        std::optional<Case> usable;
    } cases[] = {
        {"issued", [](AuthorityRecord&) {}, true, std::nullopt},
        {"expiry equal to creation", [](AuthorityRecord& r) { r.expiresAt = r.createdAt; }, false,
         Case::corruptRecord},
        {"expiry one second later", [](AuthorityRecord& r) { r.expiresAt = r.createdAt + 1s; }, true,
         Case::expired},
        {"no uses", [](AuthorityRecord& r) { r.maximumUses = 0; }, false, Case::corruptRecord},
        {"negative uses", [](AuthorityRecord& r) { r.maximumUses = -1; }, false, Case::corruptRecord},
        {"negative consumed", [](AuthorityRecord& r) { r.consumedUses = -1; }, false, Case::corruptRecord},
        {"consumed past maximum", [](AuthorityRecord& r) { r.consumedUses = 4; }, false, Case::corruptRecord},
        {"used up", [](AuthorityRecord& r) { r.consumedUses = 3; }, true, Case::consumed},
        {"empty digest", [](AuthorityRecord& r) { r.bindingDigest.clear(); }, false, Case::corruptRecord},
        {"revoked", [](AuthorityRecord& r) { r.revokedAt = issueTime + 1min; }, true, Case::revoked},
        {"revoked and expired",
         [](AuthorityRecord& r) {
             r.revokedAt = issueTime;
             r.expiresAt = issueTime + 1min;
         },
         true, Case::revoked},
        {"used up and expired",
         [](AuthorityRecord& r) {
             r.consumedUses = 3;
             r.expiresAt = issueTime + 1min;
         },
         true, Case::expired},
        {"at its expiry instant", [&](AuthorityRecord& r) { r.expiresAt = now; }, true, Case::expired},
    };
    for (const auto& c : cases) {
        AuthorityRecord record = authorityRecord(1);
        c.change(record);
        EXPECT_EQ(record.isWellFormed(), c.wellFormed) << c.name;
        EXPECT_EQ(usabilityFailure(record, now), c.usable) << c.name;
    }
}

TEST(AuthorityRecordTests, JsonKeepsEveryFieldAndLeavesAbsentOnesOut) {
    AuthorityRecord bare = authorityRecord(1, AuthorityRecordType::automationCredential);
    bare.displayMetadata.clear();
    const Json encoded = bare.toJson();
    EXPECT_FALSE(encoded.contains("revokedAt"));
    EXPECT_FALSE(encoded.contains("payload"));
    // Reading requires this key, so an empty map has to be written as an object and cannot be left
    // out as the absent optionals are.
    EXPECT_TRUE(encoded.at("displayMetadata").is_object());
    EXPECT_EQ(AuthorityRecord::fromJson(encoded), bare);

    // The counterpart of the bare record: both optional fields are set and the use count is not
    // zero, so a field lost on the way would break the equality.
    AuthorityRecord full = authorityRecord(2, AuthorityRecordType::terminalPairing);
    full.revokedAt = issueTime + 5min;
    full.payload = std::vector<std::uint8_t>{'{', '}'};
    full.consumedUses = 2;
    EXPECT_EQ(AuthorityRecord::fromJson(full.toJson()), full);

    AuthorityEnvelope envelope{1, {bare, full}};
    EXPECT_EQ(AuthorityEnvelope::fromJson(envelope.toJson()), envelope);
}

TEST(AuthorityRecordTests, ReadingIsStrict) {
    const Json good = authorityRecord(1).toJson();
    // Reading accepts lower-case identifiers, null for an absent optional and keys it does not
    // know. Type names must match to the letter, required keys must be there, and values are not
    // converted: the text "3" is not the number 3.
    const struct {
        std::string name;
        std::function<void(Json&)> change;
        bool decodes;
    } cases[] = {
        {"lower-case identifier", [](Json& j) { j["id"] = "00000000-0000-0000-0000-00000000000a"; }, true},
        {"null optionals",
         [](Json& j) {
             j["revokedAt"] = nullptr;
             j["payload"] = nullptr;
         },
         true},
        {"unknown key", [](Json& j) { j["later"] = 1; }, true},
        {"type in another letter case", [](Json& j) { j["type"] = "AgentJITGrant"; }, false},
        {"unknown type", [](Json& j) { j["type"] = "vaultGrant"; }, false},
        {"no display metadata", [](Json& j) { j.erase("displayMetadata"); }, false},
        {"display metadata not text", [](Json& j) { j["displayMetadata"]["n"] = 1; }, false},
        {"date with a fraction", [](Json& j) { j["createdAt"] = "2026-03-01T09:00:00.5Z"; }, false},
        {"digest not Base64", [](Json& j) { j["bindingDigest"] = "***"; }, false},
        {"uses as text", [](Json& j) { j["maximumUses"] = "3"; }, false},
        {"no expiry", [](Json& j) { j.erase("expiresAt"); }, false},
    };
    for (const auto& c : cases) {
        Json changed = good;
        c.change(changed);
        // Only a JsonError counts as a refusal; an exception of another type leaves the loop and
        // fails the test.
        bool decoded = true;
        try {
            (void)AuthorityRecord::fromJson(changed);
        } catch (const JsonError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.name;
    }
    // An empty digest reads: the store, not the format, refuses it.
    Json empty = good;
    empty["bindingDigest"] = "";
    EXPECT_FALSE(AuthorityRecord::fromJson(empty).isWellFormed());
}

TEST(AuthorityRecordTests, StoredDatesAreWholeSecondsSoFractionsDoNotSurviveARoundTrip) {
    AuthorityRecord record = authorityRecord(1);
    // The 250 ms exist only in memory, and the record read back stands at issueTime again. A test
    // that compares a record with its stored form therefore needs dates in whole seconds.
    record.createdAt += 250ms;
    const AuthorityRecord read = AuthorityRecord::fromJson(record.toJson());
    EXPECT_NE(read, record);
    EXPECT_EQ(read.createdAt, issueTime);
}

TEST(AuthorityRecordTests, ErrorsAreEqualByCaseAndValue) {
    EXPECT_EQ(AuthorityStoreError::storageFailure(35), AuthorityStoreError::storageFailure(35));
    // The same case with another status is another error, so a test that expects a storage failure
    // also pins the status it carries.
    EXPECT_NE(AuthorityStoreError::storageFailure(35), AuthorityStoreError::storageFailure(-25300));
    EXPECT_EQ(AuthorityStoreError::incompatibleVersion(2), AuthorityStoreError::incompatibleVersion(2));
    EXPECT_NE(AuthorityStoreError::incompatibleVersion(2), AuthorityStoreError(Case::corruptRecord));
}

} // namespace
} // namespace quorvel
