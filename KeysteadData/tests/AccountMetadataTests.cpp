/*
 * Pins down how account records, deletion tombstones and folder lists are coded as JSON, and how
 * the metadata store combines their copies in the keychain. The record tests need no keychain. The
 * store tests plant raw JSON in the local or the legacy partition, call the store, then check both
 * what it returns and which bytes the local partition now holds. Several tests load first so that
 * the store has records kept from before, then change the stored data and check that the next call
 * follows it. Time comes from the fixture's clock, so modification dates reveal whether a load
 * wrote anything.
 */
#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Metadata/MetadataStore.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include "TestSupport/Vault/KeychainTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using platform::KeychainPartition;
using platform::Uuid;
namespace json = platform::json;
using json::Json;

constexpr auto kNumbers = json::DateCoding::secondsSinceReferenceDate;
const std::string kService = KeychainStore::kService;

const Date kT0 = Date(std::chrono::sys_days(std::chrono::year(2024) / 1 / 10));

// Only the low byte of n is used, so identifiers are distinct for n from 0 to 255.
Uuid accountID(int n) {
    Uuid id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    id.bytes[6] = 0x40;
    return id;
}

// Two records built with the same n differ only in issuer and lastUsed. As lastUsed defaults to
// kT0, records are tied on date unless a test shifts one of them.
AccountMetadata account(int n, std::string issuer, Date lastUsed = kT0) {
    return AccountMetadata(accountID(n), std::move(issuer), "user" + std::to_string(n), std::nullopt,
                           OTPAlgorithm::sha1, 6, OTPType::totp, 30, 0, kT0, lastUsed, std::nullopt, false,
                           true, false, std::nullopt, std::nullopt, false);
}

std::string encode(const std::vector<AccountMetadata>& records) {
    Json array = Json::array();
    for (const auto& record : records) {
        array.push_back(record.toJson(kNumbers));
    }
    return json::dump(array);
}

std::string encode(const std::vector<AccountDeletionTombstone>& tombstones) {
    Json array = Json::array();
    for (const auto& tombstone : tombstones) {
        array.push_back(tombstone.toJson(kNumbers));
    }
    return json::dump(array);
}

std::vector<std::string> issuers(const std::vector<AccountMetadata>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) {
        out.push_back(record.issuer);
    }
    return out;
}

// MARK: records

Json minimalRecord() {
    return json::parse(R"({"id":"6E0B2A3C-1B6D-4C1F-9E7A-2B1D0C4E5F60","issuer":"GitHub","label":"me",
        "algorithm":"sha1","digits":6,"type":"totp","period":30,"counter":0,"createdAt":700000000.5,
        "lastUsed":700000001})");
}

TEST(AccountMetadataRecord, MissingFlagsAndOptionalsTakeTheirDefaults) {
    // An absent key and an explicit null must read alike. The flags do not share one default:
    // isCliEnabled becomes true, the other three false.
    for (const bool explicitNull : {false, true}) {
        SCOPED_TRACE(explicitNull);
        Json object = minimalRecord();
        if (explicitNull) {
            for (const char* key : {"isFavorite", "isCliEnabled", "isScraped", "isExcludedFromWatch", "hosts",
                                    "folderPath", "colorHex", "icon"}) {
                object[key] = nullptr;
            }
        }
        const auto record = AccountMetadata::fromJson(object, kNumbers);
        EXPECT_TRUE(record.isCliEnabled);
        EXPECT_FALSE(record.isFavorite || record.isScraped || record.isExcludedFromWatch);
        EXPECT_FALSE(record.hosts || record.folderPath || record.colorHex || record.icon);
        // The half second in 700000000.5 has to survive, so a date read as a whole number would
        // fail here.
        EXPECT_EQ(record.createdAt, platform::dateFromSecondsSinceReferenceDate(700000000.5));
    }
}

TEST(AccountMetadataRecord, RequiredKeysFailTheRecordAndOptionalOnesDoNot) {
    const struct {
        const char* key;
        bool fails;
    } cases[] = {{"lastUsed", true},    {"counter", true},   {"period", true}, {"id", true},
                 {"folderPath", false}, {"colorHex", false}, {"icon", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Json object = minimalRecord();
        // The optional keys are filled in first, so that erasing one really removes a value that
        // was there.
        object["folderPath"] = "Work";
        object["colorHex"] = "#FF0000";
        object["icon"] = "github";
        object.erase(c.key);
        if (c.fails) {
            EXPECT_THROW(AccountMetadata::fromJson(object, kNumbers), json::JsonError);
        } else {
            EXPECT_NO_THROW(AccountMetadata::fromJson(object, kNumbers));
        }
    }
    // Values are checked as strictly as keys: 6.5 is not accepted as a digit count, and the
    // algorithm name is case-sensitive, so "SHA1" fails where "sha1" is read.
    Json wrongValues = minimalRecord();
    wrongValues["digits"] = 6.5;
    EXPECT_THROW(AccountMetadata::fromJson(wrongValues, kNumbers), json::JsonError);
    wrongValues = minimalRecord();
    wrongValues["algorithm"] = "SHA1";
    EXPECT_THROW(AccountMetadata::fromJson(wrongValues, kNumbers), json::JsonError);
}

TEST(AccountMetadataRecord, AbsentOptionalsAreLeftOutAndHostsKeepEmptiness) {
    auto record = account(1, "GitHub");
    Json written = record.toJson(kNumbers);
    std::set<std::string> keys;
    for (const auto& [key, value] : written.items()) {
        keys.insert(std::string(key));
    }
    // The set is exact: flags are written even when false, while hosts, folderPath, colorHex and
    // icon disappear when they have no value.
    EXPECT_EQ(keys, (std::set<std::string>{"id", "issuer", "label", "algorithm", "digits", "type", "period",
                                           "counter", "createdAt", "lastUsed", "isFavorite", "isCliEnabled",
                                           "isScraped", "isExcludedFromWatch"}));

    record.hosts = std::vector<std::string>{};
    record.colorHex = "#00FF00";
    const auto readBack =
        AccountMetadata::fromJson(json::parse(json::dump(record.toJson(kNumbers))), kNumbers);
    // An empty optional does not equal an empty vector, so this fails if writing or reading turns
    // "no hosts listed" into "hosts not given".
    EXPECT_EQ(readBack.hosts, std::vector<std::string>{});
    EXPECT_EQ(readBack, record);
}

TEST(AccountMetadataRecord, ConversionLeavesTheSecretAndTheColourBehind) {
    const auto secret = [] { return platform::SecretBytes(std::vector<std::uint8_t>{1, 2, 3}); };
    const Account original(accountID(7), "Example", "me", "Work", secret(), OTPAlgorithm::sha256, 8,
                           OTPType::hotp, 30, 5, kT0, kT0 + 5s, true, false, true, "icon",
                           std::vector<std::string>{"a.test"}, true);
    auto record = AccountMetadata::make(original);
    EXPECT_FALSE(record.colorHex);
    // The record carries no secret, so makeAccount() has to be given one; with the same bytes it
    // rebuilds an equal account.
    EXPECT_EQ(record.makeAccount(secret()), original);
    // An Account has no place for the colour. Setting it changes nothing in the account that is
    // made, and going from record to account and back loses it, so a caller that needs the colour
    // must carry it over itself.
    record.colorHex = "#123456";
    EXPECT_EQ(record.makeAccount(secret()), original);
    EXPECT_FALSE(AccountMetadata::make(record.makeAccount(secret())).colorHex);
}

TEST(AccountMetadataRecord, EqualityComparesEveryFieldWithCanonicalText) {
    // U+00E9 and "e" followed by U+0301 are canonically equivalent spellings of the same letter.
    // Their bytes differ, so a plain byte comparison of the issuers would fail this test.
    const auto base = account(1, "Caf\u00e9");
    auto decomposed = base;
    decomposed.issuer = "Cafe\u0301";
    EXPECT_EQ(base, decomposed);

    auto coloured = base;
    coloured.colorHex = "#000000";
    EXPECT_NE(base, coloured);

    auto hostsAB = base;
    auto hostsBA = base;
    hostsAB.hosts = std::vector<std::string>{"a", "b"};
    hostsBA.hosts = std::vector<std::string>{"b", "a"};
    // Hosts are compared as a sequence, so the same names in another order make a different
    // record.
    EXPECT_NE(hostsAB, hostsBA);

    // The period is compared as a floating-point number. NaN is unequal to itself, and so a record
    // with such a period is unequal even to its own copy.
    auto notANumber = base;
    notANumber.period = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(notANumber, notANumber);
}

TEST(AccountMetadataRecord, TombstoneNeedsBothKeys) {
    EXPECT_THROW(AccountDeletionTombstone::fromJson(
                     json::parse(R"({"id":"6E0B2A3C-1B6D-4C1F-9E7A-2B1D0C4E5F60"})"), kNumbers),
                 json::JsonError);
    const AccountDeletionTombstone tombstone{accountID(3), kT0};
    EXPECT_EQ(AccountDeletionTombstone::fromJson(tombstone.toJson(kNumbers), kNumbers), tombstone);
}

// MARK: folders

TEST(NormalizedFolderPaths, TrimsSplitsDeduplicatesAndSorts) {
    // Paths are split at slashes, each part is trimmed and empty parts are dropped. " Work /
    // Clients /" therefore becomes "Work/Clients" and merges with its twin, while "//" and ""
    // leave nothing. The order is not by byte value, which would put "Personal" before "a/b".
    EXPECT_EQ(normalizedFolderPaths({" Work / Clients /", "Work/Clients", "//", "", "a//b", "Personal"}),
              (std::vector<std::string>{"a/b", "Personal", "Work/Clients"}));
    // Trimming covers Unicode space such as U+00A0 and U+2029, not just ASCII blanks. The two
    // spellings of the name then count as one folder, and the composed one remains.
    EXPECT_EQ(normalizedFolderPaths({"\u00a0caf\u00e9\u2029", "cafe\u0301"}),
              (std::vector<std::string>{"caf\u00e9"}));
    // Letter case keeps folders apart. Only the number is checked, so the order of the two
    // variants is left open.
    const auto caseVariants = normalizedFolderPaths({"work", "Work"});
    EXPECT_EQ(caseVariants.size(), 2U);
}

// MARK: store

class MetadataStoreTest : public KeychainFixture {
protected:
    // In these tests "local" means the data-protection partition and "legacy" the synchronizable
    // one. Planting writes the text directly, so a test can store lists that the store itself
    // would not write.
    void plantLocal(const std::string& key, const std::string& data) {
        plant(KeychainPartition::dataProtection, kService, key, data);
    }
    void plantLegacy(const std::string& key, const std::string& data) {
        plant(KeychainPartition::synchronizable, kService, key, data);
    }
    std::optional<std::string> local(const std::string& key) {
        return storedText(KeychainPartition::dataProtection, kService, key);
    }
    std::optional<Date> localModified(const std::string& key) {
        const auto item = stored(KeychainPartition::dataProtection, kService, key);
        return item ? std::optional(item->attributes.modificationDate) : std::nullopt;
    }
    // Decodes the stored bytes without the store, so neither merging nor tombstones affect the
    // result. A missing item reads as an empty list, so tests that must tell the two apart check
    // local() as well.
    std::vector<AccountMetadata> decodeLocal(const std::string& key) {
        std::vector<AccountMetadata> out;
        for (const Json& element : json::parse(local(key).value_or("[]"))) {
            out.push_back(AccountMetadata::fromJson(element, kNumbers));
        }
        return out;
    }

    // Declaration order matters: members are initialised from top to bottom, and each of these
    // takes a reference to, or is built from, ones above it.
    std::ostringstream log_;
    CoreLogger logger_{log_, clock_};
    KeychainStore keychainStore_{keychain_, reconciler_};
    MetadataStore store_{keychainStore_, reconciler_, logger_,
                         platform::paths::applicationSupportDirectory() / MetadataStore::kLockFileName};
};

TEST_F(MetadataStoreTest, LegacyOnlyCopyIsWrittenLocallyOnceAndNeverUnderFailFast) {
    plantLegacy(MetadataStore::kMetadataKey, encode({account(1, "GitHub"), account(2, "GitLab")}));
    {
        // While this scope is alive a load still returns the legacy records, but it must write
        // neither the metadata nor the tombstones to the local partition.
        LegacyICloudSyncReconciler::TaskScope run({true, false, true});
        EXPECT_EQ(issuers(store_.loadAccountMetadata()), (std::vector<std::string>{"GitHub", "GitLab"}));
        EXPECT_FALSE(local(MetadataStore::kMetadataKey));
        EXPECT_FALSE(local(MetadataStore::kTombstonesKey));
    }

    // With the scope gone, the same load also creates the local copy and leaves both identifiers
    // among the reconciler's unresolved keys.
    EXPECT_EQ(issuers(store_.loadAccountMetadata()), (std::vector<std::string>{"GitHub", "GitLab"}));
    const auto written = local(MetadataStore::kMetadataKey);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->find('\n'), std::string::npos) << "write-backs are compact";
    EXPECT_EQ(decodeLocal(MetadataStore::kMetadataKey),
              (std::vector{account(1, "GitHub"), account(2, "GitLab")}));
    EXPECT_EQ(reconciler_.unresolvedKeys(),
              (std::set<std::string>{accountID(1).uppercaseString(), accountID(2).uppercaseString()}));

    const auto firstWrite = localModified(MetadataStore::kMetadataKey);
    // The clock has to move before the next load; if it stood still, a second write would carry
    // the same date and go unnoticed.
    clock_.advance(10s);
    store_.loadAccountMetadata();
    EXPECT_EQ(localModified(MetadataStore::kMetadataKey), firstWrite);
    EXPECT_NE(log_.str().find("Loaded metadata from Keychain"), std::string::npos);
}

TEST_F(MetadataStoreTest, CopiesMergeByLastUsedAndKeepFirstPositions) {
    // Identifiers decide what merges and lastUsed decides which copy wins. Account 1 takes the
    // legacy record, used 1s later; account 2 keeps the local one, 5s ahead; account 3 is tied and
    // stays local. Each keeps its place in the local list even when the legacy record wins, and
    // account 4, found only in the legacy list, goes last.
    plantLocal(MetadataStore::kMetadataKey,
               encode({account(1, "local-A"), account(2, "local-B", kT0 + 5s), account(3, "local-C")}));
    plantLegacy(MetadataStore::kMetadataKey,
                encode({account(4, "legacy-D"), account(2, "legacy-B"), account(1, "legacy-A", kT0 + 1s),
                        account(3, "legacy-C")}));
    EXPECT_EQ(issuers(store_.loadAccountMetadata()),
              (std::vector<std::string>{"legacy-A", "local-B", "local-C", "legacy-D"}));
    EXPECT_EQ(issuers(decodeLocal(MetadataStore::kMetadataKey)),
              (std::vector<std::string>{"local-A", "local-B", "local-C"}))
        << "an existing local copy is never rewritten by a load";
}

TEST_F(MetadataStoreTest, TombstoneHidesUpToItsDateAndNotASecondLater) {
    // The deletion date itself still hides: a record last used at kT0 or a second earlier is gone,
    // and one used a second later is shown again.
    const struct {
        std::chrono::seconds lastUsedAfterDeletion;
        bool shown;
    } cases[] = {{-1s, false}, {0s, false}, {1s, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastUsedAfterDeletion.count());
        plantLocal(MetadataStore::kMetadataKey, encode({account(1, "A", kT0 + c.lastUsedAfterDeletion)}));
        plantLocal(MetadataStore::kTombstonesKey, encode({AccountDeletionTombstone{accountID(1), kT0}}));
        EXPECT_EQ(store_.loadAccountMetadata().size(), c.shown ? 1U : 0U);
        // Both lists are removed so that the next case starts from an empty keychain.
        keychainStore_.deleteKey(MetadataStore::kMetadataKey);
        keychainStore_.deleteKey(MetadataStore::kTombstonesKey);
    }
}

TEST_F(MetadataStoreTest, SaveMergesIntoTheStoredListAndDropsHiddenRecords) {
    plantLocal(MetadataStore::kMetadataKey, encode({account(1, "A"), account(2, "B"), account(3, "C")}));
    plantLocal(MetadataStore::kTombstonesKey, encode({AccountDeletionTombstone{accountID(2), kT0}}));

    // Saving an empty list does not clear the stored one: A and C stay because a save merges. B
    // goes because its lastUsed equals its tombstone's date.
    store_.saveAccountMetadata({});
    EXPECT_EQ(issuers(decodeLocal(MetadataStore::kMetadataKey)), (std::vector<std::string>{"A", "C"}));
    EXPECT_NE(local(MetadataStore::kMetadataKey)->find('\n'), std::string::npos)
        << "saves are pretty-printed";

    // The new record is 100s older than the stored one and still replaces it, because a save
    // trusts the given record where a load would compare dates. "B-again" was last used at kT0,
    // which its tombstone covers, so it is not stored.
    auto renamed = account(1, "A2", kT0 - 100s);
    store_.saveAccountMetadata({account(4, "D"), renamed, account(2, "B-again")});
    EXPECT_EQ(issuers(decodeLocal(MetadataStore::kMetadataKey)), (std::vector<std::string>{"A2", "C", "D"}))
        << "a given record replaces in place whatever its date; a tombstoned one is dropped";
    EXPECT_NE(log_.str().find("Saved metadata to Keychain"), std::string::npos);
}

// Another process's view of the same accounts: a keychain connection and a
// store of its own, so nothing this store keeps is shared with it.
class MetadataStoreOtherWriterTest : public MetadataStoreTest {
protected:
    platform::Keychain otherKeychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        clock_,
        {kGroup}};
    KeychainStore otherKeychainStore_{otherKeychain_, reconciler_};
    // Both stores name the same lock file and use the same directory, so they work on one set of
    // items although each has its own connection.
    MetadataStore other_{otherKeychainStore_, reconciler_, logger_,
                         platform::paths::applicationSupportDirectory() / MetadataStore::kLockFileName};
};

TEST_F(MetadataStoreOtherWriterTest, AnotherWritersChangeIsSeenAndAListKeptFromBeforeNeverWins) {
    store_.saveAccountMetadata({account(1, "A"), account(2, "B")});
    // This load gives store_ a list to keep, which the other writer then makes stale.
    ASSERT_EQ(issuers(store_.loadAccountMetadata()), (std::vector<std::string>{"A", "B"}));

    // The same identifiers and dates under a clock that stands still: only
    // the stored bytes differ.
    other_.saveAccountMetadata({account(1, "A-theirs")});
    EXPECT_EQ(issuers(store_.loadAccountMetadata()), (std::vector<std::string>{"A-theirs", "B"}));

    // Identifiers in the second argument are taken out of the stored list without leaving a
    // tombstone; the tombstones checked further down name only accounts 1 and 3. Had store_ merged
    // C into its own older list, B would have come back.
    other_.saveAccountMetadata({}, {accountID(2)});
    store_.saveAccountMetadata({account(3, "C")});
    EXPECT_EQ(issuers(other_.loadAccountMetadata()), (std::vector<std::string>{"A-theirs", "C"}))
        << "the save went into the stored list, not the one kept from before";

    other_.recordDeletionTombstones({{accountID(1), kT0}});
    EXPECT_EQ(issuers(store_.loadAccountMetadata()), std::vector<std::string>{"C"});
    // Recording also merges with what is stored: the other writer's tombstone for account 1 has to
    // survive this call.
    store_.recordDeletionTombstones({{accountID(3), kT0}});
    EXPECT_EQ(other_.loadDeletionTombstones(),
              (std::vector<AccountDeletionTombstone>{{accountID(1), kT0}, {accountID(3), kT0}}));
    EXPECT_TRUE(other_.loadAccountMetadata().empty());
}

TEST_F(MetadataStoreTest, RecordingTombstonesOnlyMovesDatesForward) {
    // Each identifier keeps its latest date. Account 1 moves from kT0 to 5s later, while account 2
    // stays at 10s because the second call offers only 1s.
    store_.recordDeletionTombstones({{accountID(1), kT0}, {accountID(2), kT0 + 10s}});
    store_.recordDeletionTombstones({{accountID(1), kT0 + 5s}, {accountID(2), kT0 + 1s}});
    EXPECT_EQ(store_.loadDeletionTombstones(),
              (std::vector<AccountDeletionTombstone>{{accountID(1), kT0 + 5s}, {accountID(2), kT0 + 10s}}));
}

// The records kept from before a tombstone is recorded follow it as a
// decode of the stored lists would, whether the tombstone hides its record,
// leaves it shown, or meets a list holding the record twice.
TEST_F(MetadataStoreTest, RecordingATombstoneHidesFromTheKeptRecordsAsADecodeWould) {
    const struct {
        const char* name;
        std::vector<AccountMetadata> stored;
        AccountDeletionTombstone tombstone;
        std::vector<std::string> shown;
    } cases[] = {
        {"hidden", {account(1, "A"), account(2, "B"), account(3, "C")}, {accountID(2), kT0}, {"A", "C"}},
        {"used since", {account(1, "A"), account(2, "B", kT0 + 5s)}, {accountID(2), kT0}, {"A", "B"}},
        {"listed twice",
         {account(1, "A-old", kT0 - 5s), account(2, "B"), account(1, "A-new", kT0 + 5s)},
         {accountID(1), kT0},
         {"B", "A-new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plantLocal(MetadataStore::kMetadataKey, encode(c.stored));
        // Loading first gives store_ records to keep, so the next load tests how recording updated
        // them. The fresh store has none and must decode the stored lists; both have to give the
        // same answer.
        store_.loadAccountMetadata();
        store_.recordDeletionTombstones({c.tombstone});
        EXPECT_EQ(issuers(store_.loadAccountMetadata()), c.shown);
        MetadataStore fresh{keychainStore_, reconciler_, logger_,
                            platform::paths::applicationSupportDirectory() / MetadataStore::kLockFileName};
        EXPECT_EQ(issuers(fresh.loadAccountMetadata()), c.shown);
        keychainStore_.deleteKey(MetadataStore::kMetadataKey);
        keychainStore_.deleteKey(MetadataStore::kTombstonesKey);
    }
}

TEST_F(MetadataStoreTest, TombstoneCopiesMergeAndTheLocalCopyIsRepairedOnlyWhenItDiffers) {
    // Account 1 is in both copies and takes the later date, 20s after kT0. The merged list runs by
    // date, which puts account 2, at 3s, ahead of it.
    plantLocal(MetadataStore::kTombstonesKey, encode({AccountDeletionTombstone{accountID(1), kT0}}));
    plantLegacy(MetadataStore::kTombstonesKey, encode({AccountDeletionTombstone{accountID(1), kT0 + 20s},
                                                       AccountDeletionTombstone{accountID(2), kT0 + 3s}}));
    const std::vector<AccountDeletionTombstone> expected{{accountID(2), kT0 + 3s}, {accountID(1), kT0 + 20s}};

    EXPECT_EQ(store_.loadDeletionTombstones(), expected);
    // Unlike the account list, an existing local tombstone list is rewritten when merging changes
    // it. Parsing both sides keeps the check independent of layout.
    EXPECT_EQ(json::parse(*local(MetadataStore::kTombstonesKey)), json::parse(encode(expected)));
    const auto rewritten = localModified(MetadataStore::kTombstonesKey);
    {
        LegacyICloudSyncReconciler::TaskScope run({true, false, true});
        // The clock advances before each further load, so a needless write would show as a newer
        // modification date.
        clock_.advance(10s);
        store_.loadDeletionTombstones();
    }
    clock_.advance(10s);
    EXPECT_EQ(store_.loadDeletionTombstones(), expected);
    EXPECT_EQ(localModified(MetadataStore::kTombstonesKey), rewritten) << "an equal local copy is left alone";
}

TEST_F(MetadataStoreTest, FoldersUniteCopiesWithoutRewritingAnExistingLocalCopy) {
    EXPECT_EQ(store_.loadFolders(), std::vector<std::string>{});
    EXPECT_EQ(log_.str(), "") << "nothing stored, nothing logged";

    plantLocal(MetadataStore::kFoldersKey, R"(["Beta"])");
    plantLegacy(MetadataStore::kFoldersKey, R"(["Alpha"])");
    // Loading returns the union of both copies in sorted order, but the local item keeps its
    // single entry.
    EXPECT_EQ(store_.loadFolders(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(local(MetadataStore::kFoldersKey), R"(["Beta"])");

    // Folders are not merged on save as accounts are: "Beta" is missing from the new list and so
    // disappears from the local copy.
    store_.saveFolders({" Zeta ", "Zeta", "a//b"});
    EXPECT_EQ(json::parse(*local(MetadataStore::kFoldersKey)), json::parse(R"(["a/b","Zeta"])"))
        << "a save replaces the stored list with its normal form";
}

TEST_F(MetadataStoreTest, LoadFailuresBecomeMetadataLoadErrors) {
    plantLocal(MetadataStore::kMetadataKey, encode({account(1, "A")}));
    // One unreadable copy fails the whole load, even though the local copy decodes. Returning the
    // local records alone would hide that the legacy ones were left out.
    plantLegacy(MetadataStore::kMetadataKey, R"({"not":"an array"})");
    try {
        store_.loadAccountMetadata();
        FAIL() << "expected decodeFailed";
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error.kind(), MetadataLoadError::Kind::decodeFailed);
        EXPECT_TRUE(error.description().starts_with("Quorvel could not decode the keychain metadata: "));
    }
    // A save has to read the stored lists before merging, so it fails in the same way and must
    // leave the local list as it was.
    EXPECT_THROW(store_.saveAccountMetadata({account(2, "B")}), MetadataLoadError);
    EXPECT_EQ(issuers(decodeLocal(MetadataStore::kMetadataKey)), std::vector<std::string>{"A"});

    // The malformed legacy list is still planted, so the account load also shows that a failed
    // keychain read is reported as such and not as a decoding error.
    fault(platform::KeychainOperation::copyMatching, platform::errSecInteractionNotAllowed);
    for (const auto& load : std::vector<std::function<void()>>{[&] { store_.loadAccountMetadata(); },
                                                               [&] { store_.loadFolders(); },
                                                               [&] { store_.loadDeletionTombstones(); }}) {
        try {
            load();
            FAIL() << "expected keychainUnavailable";
        } catch (const MetadataLoadError& error) {
            EXPECT_EQ(error, MetadataLoadError::keychainUnavailable(platform::errSecInteractionNotAllowed));
            // The status stays available for comparison through the error value, but its number,
            // -25308, must not appear in the text.
            EXPECT_EQ(error.description().find("-25308"), std::string::npos);
            EXPECT_TRUE(
                error.description().starts_with("Quorvel could not read the keychain on this computer."));
        }
    }
}

} // namespace
} // namespace quorvel
