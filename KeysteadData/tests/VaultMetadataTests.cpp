/*
 * Exercises the vault's metadata records and the store that keeps them as JSON lists in the
 * keychain. The record tests turn JSON or whole items into records and back, checking defaults,
 * required keys and what is left out. The store tests plant local or legacy copies or write
 * through the store, then compare what a load returns with the stored bytes or with the result of
 * mergeByID. Tombstones lie under keys of their own, and a load applies them to the list of the
 * same kind. Later tests add a second store on the same keychain directory, so that lists kept in
 * memory are checked against changes made elsewhere.
 */
#include "KeysteadData/Vault/VaultMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
using platform::SecretBytes;
namespace json = platform::json;
using json::Json;
using Store = VaultMetadataStore;

// MARK: records

const char* const kId = "5E2A7C14-93B1-4F0D-8A66-0C1D2E3F4A5B";

// The name key is a parameter because secure notes call it "title" while the other named kinds use
// "name". Passing the wrong one leaves a required key missing, which the failure table below
// relies on for its note case.
Json minimal(const char* nameKey, std::initializer_list<std::pair<const char*, Json>> extra = {}) {
    Json object = {{"id", kId},
                   {nameKey, "Item"},
                   {"createdAt", "2024-01-02T03:04:05Z"},
                   {"modifiedAt", "2024-01-02T03:04:06Z"}};
    // Extras are assigned after the base object is built, so an extra with the same key as a base
    // entry replaces it rather than adding a second one.
    for (const auto& [key, value] : extra) {
        object[key] = value;
    }
    return object;
}

Json minimalPassword() {
    return minimal("name", {{"username", "octo"}});
}
// These three texts are needed on top of the common keys. The key type is left out on purpose, so
// a test using this object also sees its default.
Json minimalSSHKey() {
    return minimal("name", {{"publicKey", "ssh-ed25519 AAAA"}, {"comment", "c"}, {"fingerprint", "f"}});
}

// The flags of every kind, read through its own reader.
struct Flags {
    bool isFavorite, isCliEnabled, isScraped;
};
// One signature for all record types lets readers of different kinds sit in the same table as
// std::function values.
template <class Record>
Flags flagsOf(const Json& object) {
    const auto record = Record::fromJson(object);
    return {record.common.isFavorite, record.common.isCliEnabled, record.common.isScraped};
}

// Five kinds times two ways of having no value gives ten passes. A flag that is null must read the
// same as one that is absent, and isCliEnabled is the one flag of the three whose default is true.
TEST(VaultMetadataRecords, MissingOrNullFlagsTakeTheirDefaultsInEveryKind) {
    const struct {
        const char* kind;
        Json object;
        std::function<Flags(const Json&)> read;
    } kinds[] = {{"password", minimalPassword(), flagsOf<PasswordMetadata>},
                 {"apiKey", minimal("name"), flagsOf<APIKeyMetadata>},
                 {"certificate", minimal("name"), flagsOf<CertificateMetadata>},
                 {"secureNote", minimal("title"), flagsOf<SecureNoteMetadata>},
                 {"sshKey", minimalSSHKey(), flagsOf<SSHKeyMetadata>}};
    for (const auto& kind : kinds) {
        for (const bool explicitNull : {false, true}) {
            SCOPED_TRACE(std::string(kind.kind) + (explicitNull ? " null" : " missing"));
            // Works on a copy, so the nulls set below do not reach the table's own object.
            Json object = kind.object;
            if (explicitNull) {
                object["isFavorite"] = object["isCliEnabled"] = object["isScraped"] = nullptr;
            }
            const Flags flags = kind.read(object);
            EXPECT_FALSE(flags.isFavorite);
            EXPECT_TRUE(flags.isCliEnabled);
            EXPECT_FALSE(flags.isScraped);
        }
    }
}

TEST(VaultMetadataRecords, AutoDestroyDefaultsToWhetherAnExpiryIsPresent) {
    const struct {
        const char* name;
        // An empty optional leaves the key out of the object, while an optional holding a JSON
        // null writes the key with a null value. The two must stay apart, because the last case
        // tests the null.
        std::optional<Json> expiresAt;
        std::optional<Json> autoDestroy;
        // An explicit value wins over the derived one: an expiry with false gives false. With no
        // value or a null, the result is whether expiresAt is present, so "expiry and null" gives
        // true and "neither" gives false.
        bool expected;
    } cases[] = {{"expiry only", "2030-01-01T00:00:00Z", std::nullopt, true},
                 {"neither", std::nullopt, std::nullopt, false},
                 {"expiry and explicit false", "2030-01-01T00:00:00Z", false, false},
                 {"expiry and null", "2030-01-01T00:00:00Z", nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json password = minimalPassword();
        Json apiKey = minimal("name");
        // Both kinds that carry an expiry get the same keys, so their readers cannot drift apart
        // in how they derive the default.
        for (Json* object : {&password, &apiKey}) {
            if (c.expiresAt) {
                (*object)["expiresAt"] = *c.expiresAt;
            }
            if (c.autoDestroy) {
                (*object)["autoDestroyOnExpiry"] = *c.autoDestroy;
            }
        }
        EXPECT_EQ(PasswordMetadata::fromJson(password).autoDestroyOnExpiry, c.expected);
        EXPECT_EQ(APIKeyMetadata::fromJson(apiKey).autoDestroyOnExpiry, c.expected);
    }
}

// Each case holds its own reader call, so a case can build an object, damage one key and read it.
// The cases marked false guard the other side: an absent optional text or date must not become an
// error.
TEST(VaultMetadataRecords, ReadingFailsOnlyOnRequiredOrMalformedKeys) {
    const struct {
        const char* name;
        std::function<void()> read;
        bool fails;
    } cases[] = {
        {"password without createdAt",
         [] {
             auto o = minimalPassword();
             o.erase("createdAt");
             PasswordMetadata::fromJson(o);
         },
         true},
        {"API key without modifiedAt",
         [] {
             auto o = minimal("name");
             o.erase("modifiedAt");
             APIKeyMetadata::fromJson(o);
         },
         true},
        {"certificate without name",
         [] {
             auto o = minimal("name");
             o.erase("name");
             CertificateMetadata::fromJson(o);
         },
         true},
        {"note without title", [] { SecureNoteMetadata::fromJson(minimal("name")); }, true},
        {"SSH key without comment",
         [] {
             auto o = minimalSSHKey();
             o.erase("comment");
             SSHKeyMetadata::fromJson(o);
         },
         true},
        {"SSH key with an unknown key type",
         [] {
             auto o = minimalSSHKey();
             // An absent key type falls back to a default, but a present one that is not known
             // must fail instead of being replaced by that default.
             o["keyType"] = "dsa";
             SSHKeyMetadata::fromJson(o);
         },
         true},
        {"date with a fraction",
         [] {
             auto o = minimalPassword();
             // Dates are read in whole seconds. The half second here is refused rather than cut
             // off, whereas a record written by the store loses its fraction on the way out.
             o["modifiedAt"] = "2024-01-02T03:04:06.5Z";
             PasswordMetadata::fromJson(o);
         },
         true},
        {"flag as text",
         [] {
             auto o = minimalPassword();
             // A text that spells a boolean is not converted. Only a missing or null flag takes
             // the default; a value of another type is malformed.
             o["isFavorite"] = "true";
             PasswordMetadata::fromJson(o);
         },
         true},
        {"certificate without optional texts and dates",
         [] { CertificateMetadata::fromJson(minimal("name")); }, false},
        {"password without website, notes, folder and machine",
         [] { PasswordMetadata::fromJson(minimalPassword()); }, false},
        {"tombstone without deletedAt",
         [] {
             PasswordDeletionTombstone::fromJson(Json{{"id", kId}});
         },
         true},
        {"folder state without isDeleted",
         [] {
             VaultFolderState::fromJson(
                 Json{{"type", "password"}, {"path", "a"}, {"modifiedAt", "2024-01-02T03:04:05Z"}});
         },
         true},
        {"folder state of an unknown kind",
         [] {
             // The kind is matched with its exact case: "password" is the stored spelling, so the
             // capital P makes it unknown. The other keys are all present and well formed, which
             // leaves the kind as the sole cause of failure.
             VaultFolderState::fromJson(Json{{"type", "Password"},
                                             {"path", "a"},
                                             {"modifiedAt", "2024-01-02T03:04:05Z"},
                                             {"isDeleted", false}});
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fails) {
            // The type matters as well as the failure: a reader that let some other exception out
            // would fail here too.
            EXPECT_THROW(c.read(), json::JsonError);
        } else {
            EXPECT_NO_THROW(c.read());
        }
    }
}

TEST(VaultMetadataRecords, SSHKeyDefaultsAndTagsAreNormalisedOnRead) {
    Json object = minimalSSHKey();
    // Four raw tags become two. " prod " is trimmed, the empty one is dropped, "PROD" counts as a
    // repeat of "prod" because case is ignored, and the rest are sorted, giving dev, prod.
    object["environments"] = {" prod ", "", "PROD", "dev"};
    // A key the reader does not know is accepted, but it is not carried along: the record written
    // back below no longer has it.
    object["unknownKey"] = 1;
    const auto record = SSHKeyMetadata::fromJson(object);
    EXPECT_EQ(record.keyType, SSHKeyType::ed25519);
    EXPECT_EQ(record.approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_EQ(record.boundHosts, std::vector<std::string>{});
    EXPECT_EQ(record.common.environments, (std::vector<std::string>{"dev", "prod"}));
    const Json written = record.toJson();
    EXPECT_FALSE(written.contains("unknownKey"));
    // An empty list is written as an empty array, unlike an absent optional text or date, whose
    // key is left out altogether.
    EXPECT_EQ(written.at("boundHosts"), Json::array());

    const auto noTags = PasswordMetadata::fromJson(minimalPassword());
    EXPECT_EQ(noTags.toJson().at("environments"), Json::array());
}

TEST(VaultMetadataRecords, AbsentOptionalsAreLeftOutWhenWritten) {
    const Json written = passwordRecord(1, "GitHub").toJson();
    std::set<std::string> keys;
    for (const auto& [key, value] : written.items()) {
        keys.insert(std::string(key));
    }
    // Comparing the whole key set catches an added key as well as a lost one. The website, notes
    // and expiry are unset in this record and so have no key, while autoDestroyOnExpiry is written
    // even though it has a default.
    EXPECT_EQ(keys,
              (std::set<std::string>{"id", "name", "username", "createdAt", "modifiedAt", "isFavorite",
                                     "isCliEnabled", "isScraped", "autoDestroyOnExpiry", "environments"}));
    // Identifiers are written in upper case, the same form that the keychain names of the secrets
    // use.
    EXPECT_EQ(written.at("id"), uuid(1).uppercaseString());
}

// Metadata made from an item holds all but the secret, so giving the secret back to makeItem must
// rebuild an equal item. A field forgotten in either direction shows up as an inequality.
TEST(VaultMetadataRecords, ItemsConvertWithoutTheirSecrets) {
    const PasswordItem password(uuid(1), {.name = "GitHub",
                                          .username = "octo",
                                          .password = SecretBytes("hunter2"),
                                          .website = "github.com",
                                          .notes = "note",
                                          .expiresAt = kT0 + 100s,
                                          .autoDestroyOnExpiry = true,
                                          .common = everyCommonField("id-1", {"prod", " Dev "})});
    const auto passwordMetadata = PasswordMetadata::make(password);
    EXPECT_EQ(passwordMetadata.makeItem(SecretBytes("hunter2")), password);
    // Looks for the secret in the whole encoded text and not in one field, so it would be found
    // under whatever key it had slipped into.
    EXPECT_EQ(json::dump(passwordMetadata.toJson()).find("hunter2"), std::string::npos);

    const APIKeyItem apiKey(uuid(2),
                            {.name = "Stripe",
                             .key = SecretBytes("sk_live"),
                             .common = {.createdAt = kT0, .modifiedAt = kT0, .environments = {"All"}}});
    EXPECT_EQ(APIKeyMetadata::make(apiKey).makeItem(SecretBytes("sk_live")), apiKey);

    // Bytes that are not valid UTF-8. 0xC3 announces a two-byte character but is followed by 0x28,
    // a plain "(", and the last three bytes begin a four-byte character that never ends.
    const std::vector<std::uint8_t> damaged = {'s', 's', 'h', ' ', 0xC3, 0x28, 'x', 0xF0, 0x9F, 0x98};
    const SSHKeyItem sshKey(uuid(3), {.name = "Deploy",
                                      .publicKey = damaged,
                                      .privateKey = SecretBytes("private"),
                                      .comment = "c",
                                      .fingerprint = "f",
                                      .keyType = SSHKeyType::rsa4096,
                                      .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
                                      .boundHosts = {" host "},
                                      .common = {.createdAt = kT0, .modifiedAt = kT0}});
    const auto sshMetadata = SSHKeyMetadata::make(sshKey);
    // Each broken sequence becomes one replacement character. 0xC3 gives the first, the "(" after
    // it survives as text, and the three cut-off bytes at the end give a single one together, not
    // three.
    EXPECT_EQ(sshMetadata.publicKey, "ssh \uFFFD(x\uFFFD");
    // Bound hosts keep their surrounding spaces, in contrast to environments, which are trimmed
    // when a record is read.
    EXPECT_EQ(sshMetadata.boundHosts, std::vector<std::string>{" host "});
}

// The two names differ in bytes but are canonically equal: one holds é as a single code point, the
// other as e followed by a combining accent. Tags, by contrast, are compared as a sequence, so the
// same two in another order make the records unequal.
TEST(VaultMetadataRecords, EqualityHonoursTagOrderAndCanonicalText) {
    auto a = passwordRecord(1, "Caf\u00e9");
    auto b = passwordRecord(1, "Cafe\u0301");
    EXPECT_EQ(a, b);
    a.common.environments = {"dev", "prod"};
    b.common.environments = {"prod", "dev"};
    EXPECT_NE(a, b);
}

// MARK: store

class VaultMetadataStoreTest : public VaultStoreFixture {};

// A record is hidden when its date is not after the tombstone's, so a tie at zero seconds hides it
// and one second later shows it. The tombstone stays stored between the cases; recording it again
// with the same date leaves it as it was.
TEST_F(VaultMetadataStoreTest, TombstoneHidesItsOwnKindUpToItsDate) {
    const struct {
        std::chrono::seconds modifiedAfterDeletion;
        bool shown;
    } cases[] = {{-1s, false}, {0s, false}, {1s, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiedAfterDeletion.count());
        store_.savePasswords({passwordRecord(1, "A", kT0 + c.modifiedAfterDeletion)});
        // Shares the identifier with the password and is ten seconds older than the tombstone, so
        // it would vanish if tombstones were matched by identifier across kinds.
        store_.saveSSHKeys({sshKeyRecord(1, "same id, other kind", kT0 - 10s)});
        store_.savePasswords({});
        store_.recordPasswordTombstones({{uuid(1), kT0}});
        // Saved after the tombstone exists, so the hiding must come from the load: a save replaces
        // the list with what it is given.
        store_.savePasswords({passwordRecord(1, "A", kT0 + c.modifiedAfterDeletion)});
        EXPECT_EQ(store_.loadPasswords().size(), c.shown ? 1U : 0U);
        EXPECT_EQ(store_.loadSSHKeys().size(), 1U);
    }
}

TEST_F(VaultMetadataStoreTest, NothingStoredLoadsEmptyAndWritesNothing) {
    EXPECT_TRUE(store_.loadNotes().empty());
    EXPECT_TRUE(store_.loadNoteTombstones().empty());
    // The load must not create an empty list as a side effect, neither for the records nor for
    // their tombstones.
    EXPECT_FALSE(local(Store::kNotesKey));
    EXPECT_FALSE(local(Store::kNoteTombstonesKey));
}

// A list that exists just as a legacy copy is written to the local place by a load. Within a
// reading run the same load returns the records but leaves the keychain and the set of unresolved
// keys alone. The inner block ends that run, so the loads after it are free to repair.
TEST_F(VaultMetadataStoreTest, LegacyOnlyRecordsAreRepairedLocallyUnlessTheRunIsReading) {
    plantLegacy(Store::kPasswordsKey,
                Store::encodeList(std::vector{passwordRecord(1, "zeta"), passwordRecord(2, "Alpha")}));
    plantLegacy(Store::kSSHKeysKey, Store::encodeList(std::vector{sshKeyRecord(3, "deploy")}));
    {
        LegacyICloudSyncReconciler::TaskScope run({true, false, true});
        EXPECT_EQ(namesOf(store_.loadPasswords()), (std::vector<std::string>{"zeta", "Alpha"}))
            << "a lone copy keeps its order";
        store_.loadSSHKeys();
        EXPECT_FALSE(local(Store::kPasswordsKey));
        EXPECT_FALSE(local(Store::kSSHKeysKey));
        EXPECT_TRUE(reconciler_.unresolvedKeys().empty());
    }

    // This load still sees one copy and returns it in its stored order, but it also writes the
    // local copy. That is why the same call a few lines below finds two copies and returns a
    // sorted list.
    EXPECT_EQ(namesOf(store_.loadPasswords()), (std::vector<std::string>{"zeta", "Alpha"}));
    store_.loadSSHKeys();
    EXPECT_EQ(namesOf(Store::decodeList<PasswordMetadata>(SecretBytes(*local(Store::kPasswordsKey)))),
              (std::vector<std::string>{"zeta", "Alpha"}))
        << "the repaired local copy is the lone copy as it was read";
    EXPECT_EQ(namesOf(store_.loadPasswords()), (std::vector<std::string>{"Alpha", "zeta"}))
        << "with a local and a legacy copy there are two to combine";
    const std::string id3 = uuid(3).uppercaseString();
    // The repair also notes the secret keys that belong to the repaired records: one for each of
    // the two passwords, and three for the SSH key, which has a public part, a private part and a
    // passphrase entry.
    EXPECT_EQ(reconciler_.unresolvedKeys(),
              (std::set<std::string>{"password-" + uuid(1).uppercaseString(),
                                     "password-" + uuid(2).uppercaseString(), "sshpub-" + id3,
                                     "sshpriv-" + id3, "sshpass-" + id3}));
}

// The later date wins and a tie goes to the copy read first. Record 1 comes from the legacy copy,
// five seconds newer; record 2 ties and stays local; record 3 repeats with one date and keeps its
// first entry; record 4 takes its later entry. Two copies were combined, so the result is ordered
// by name.
TEST_F(VaultMetadataStoreTest, CopiesAndDuplicatesMergeByModificationDate) {
    plantLocal(Store::kPasswordsKey,
               Store::encodeList(std::vector{passwordRecord(1, "local-older"), passwordRecord(2, "local-tie"),
                                             passwordRecord(3, "dup-first"), passwordRecord(3, "dup-second"),
                                             passwordRecord(4, "dup-a"),
                                             passwordRecord(4, "dup-b-later", kT0 + 1s)}));
    plantLegacy(Store::kPasswordsKey,
                Store::encodeList(std::vector{passwordRecord(1, "legacy-newer", kT0 + 5s),
                                              passwordRecord(2, "legacy-tie")}));
    EXPECT_EQ(namesOf(store_.loadPasswords()),
              (std::vector<std::string>{"dup-b-later", "dup-first", "legacy-newer", "local-tie"}));
}

// The order of a lone stored copy is the vault's manual order and a load
// keeps it; only copies combined from several scopes are sorted by name.
struct LoadOrderCase {
    const char* name;
    // An empty vector here means that no copy is planted at all, not that an empty list is stored.
    std::vector<PasswordMetadata> local;
    std::vector<PasswordMetadata> legacy;
    std::vector<PasswordDeletionTombstone> tombstones;
    std::vector<std::string> loaded;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the vectors inside.
void PrintTo(const LoadOrderCase& c, std::ostream* out) {
    *out << c.name;
}

class VaultMetadataLoadOrderTest : public VaultStoreFixture,
                                   public ::testing::WithParamInterface<LoadOrderCase> {};

TEST_P(VaultMetadataLoadOrderTest, ALoneCopyKeepsItsStoredOrderAndCombinedCopiesAreSorted) {
    const auto& c = GetParam();
    if (!c.local.empty()) {
        plantLocal(Store::kPasswordsKey, Store::encodeList(c.local));
    }
    if (!c.legacy.empty()) {
        plantLegacy(Store::kPasswordsKey, Store::encodeList(c.legacy));
    }
    if (!c.tombstones.empty()) {
        store_.recordPasswordTombstones(c.tombstones);
    }
    EXPECT_EQ(namesOf(store_.loadPasswords()), c.loaded);
    // The first load may have written a combined list back to the local place, so the second one
    // checks that reading that result does not change the records or their order again.
    EXPECT_EQ(namesOf(store_.loadPasswords()), c.loaded) << "read again from what was kept";
}

// In the repeated-record case, record 1 stands at places one and three; the result keeps place one
// but shows the content of the later entry, "zeta-later". Two copies holding the same records are
// still sorted, since it is the number of copies that decides and not whether they differ. The
// case names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultMetadataLoadOrderTest,
    ::testing::Values(
        LoadOrderCase{"LocalCopyOnly",
                      {passwordRecord(1, "zeta"), passwordRecord(2, "Alpha"), passwordRecord(3, "mu")},
                      {},
                      {},
                      {"zeta", "Alpha", "mu"}},
        LoadOrderCase{"RepeatedRecordKeepsItsFirstPlaceAndLaterDate",
                      {passwordRecord(1, "zeta"), passwordRecord(2, "Alpha"),
                       passwordRecord(1, "zeta-later", kT0 + 1s)},
                      {},
                      {},
                      {"zeta-later", "Alpha"}},
        LoadOrderCase{"TwoCopies",
                      {passwordRecord(1, "zeta"), passwordRecord(2, "mu")},
                      {passwordRecord(3, "Alpha")},
                      {},
                      {"Alpha", "mu", "zeta"}},
        LoadOrderCase{"TwoCopiesOfTheSameRecords",
                      {passwordRecord(1, "zeta"), passwordRecord(2, "Alpha")},
                      {passwordRecord(2, "Alpha"), passwordRecord(1, "zeta")},
                      {},
                      {"Alpha", "zeta"}},
        LoadOrderCase{"TombstoneHidesOneOfALoneCopy",
                      {passwordRecord(1, "zeta"), passwordRecord(2, "Alpha"), passwordRecord(3, "mu")},
                      {},
                      {{uuid(2), kT0}},
                      {"zeta", "mu"}},
        LoadOrderCase{"TombstoneHidesOneOfTwoCopies",
                      {passwordRecord(1, "zeta"), passwordRecord(2, "Alpha")},
                      {passwordRecord(3, "mu")},
                      {{uuid(1), kT0}},
                      {"Alpha", "mu"}}),
    [](const ::testing::TestParamInfo<LoadOrderCase>& info) { return std::string(info.param.name); });

// A hand-made order holds through a removal; a merge sorts the whole list
// by name, whatever the number of records it brings.
TEST_F(VaultMetadataStoreTest, AHandOrderHoldsThroughRemovalsAndAMergeSortsIt) {
    using Records = std::vector<PasswordMetadata>;
    Records handOrder{passwordRecord(1, "delta"), passwordRecord(2, "Alpha"), passwordRecord(3, "charlie"),
                      passwordRecord(4, "bravo")};
    store_.savePasswords(handOrder);
    EXPECT_EQ(namesOf(store_.loadPasswords()), namesOf(handOrder));

    // Removing charlie leaves the other three in hand order, although none of them is in name
    // order.
    store_.removeItems(VaultItemType::password, {uuid(3)});
    EXPECT_EQ(namesOf(store_.loadPasswords()), (std::vector<std::string>{"delta", "Alpha", "bravo"}));

    // The name is the same and just the date moves by a second, yet merging it is enough to put
    // the whole list in name order: delta, Alpha, bravo becomes Alpha, bravo, delta.
    const Records step{passwordRecord(4, "bravo", kT0 + 1s)};
    // Must be computed before the merge below. Taken afterwards, the load would already contain
    // the step and the comparison would prove nothing.
    const auto expected = Store::mergeByID(step, store_.loadPasswords(), false);
    store_.mergePasswords(step);
    EXPECT_EQ(namesOf(store_.loadPasswords()), (std::vector<std::string>{"Alpha", "bravo", "delta"}));
    EXPECT_EQ(store_.loadPasswords(), expected);
}

TEST_F(VaultMetadataStoreTest, TombstoneCopiesUniteAndRepairTheLocalCopyOnce) {
    plantLocal(Store::kAPIKeyTombstonesKey,
               Store::encodeList(std::vector<APIKeyDeletionTombstone>{{uuid(1), kT0}}));
    plantLegacy(Store::kAPIKeyTombstonesKey, Store::encodeList(std::vector<APIKeyDeletionTombstone>{
                                                 {uuid(2), kT0 - 5s}, {uuid(1), kT0 - 9s}}));
    // Tombstones are ordered by date and keep the latest date for an identifier: record 1 is at
    // kT0 locally and nine seconds earlier in the legacy copy, so kT0 stays, and record 2 at minus
    // five seconds goes before it.
    const std::vector<APIKeyDeletionTombstone> expected{{uuid(2), kT0 - 5s}, {uuid(1), kT0}};
    EXPECT_EQ(store_.loadAPIKeyTombstones(), expected);
    EXPECT_EQ(Store::decodeList<APIKeyDeletionTombstone>(SecretBytes(*local(Store::kAPIKeyTombstonesKey))),
              expected);

    const auto repaired = localModified(Store::kAPIKeyTombstonesKey);
    // Without this step a second write would carry the same modification date as the first and go
    // unnoticed. After thirty seconds, an unchanged date shows that the second load found nothing
    // left to repair.
    clock_.advance(30s);
    EXPECT_EQ(store_.loadAPIKeyTombstones(), expected);
    EXPECT_EQ(localModified(Store::kAPIKeyTombstonesKey), repaired);
}

TEST_F(VaultMetadataStoreTest, UndecodableCopyFailsTheLoadAndWritesNothing) {
    Json broken = Json::parse(Store::encodeList(std::vector{passwordRecord(1, "A"), passwordRecord(2, "B"),
                                                            passwordRecord(3, "C"), passwordRecord(4, "D")}));
    // Index 3 is the fourth record, which is the position the error text must name even though the
    // three before it decode without trouble.
    broken[3].erase("createdAt");
    plantLegacy(Store::kPasswordsKey, json::dump(broken));
    try {
        store_.loadPasswords();
        FAIL() << "expected decodeFailed";
    } catch (const MetadataLoadError& error) {
        EXPECT_EQ(error.kind(), MetadataLoadError::Kind::decodeFailed);
        EXPECT_EQ(error.detail(), "[3].createdAt: missing") << "the fourth record of the list";
    }
    // A merge has to read the stored list first, so it fails as well. Writing just the new record
    // would leave a local list without the records that could not be read.
    EXPECT_THROW(store_.mergePasswords({passwordRecord(2, "B")}), MetadataLoadError);
    EXPECT_FALSE(local(Store::kPasswordsKey));

    // The fraction stands in createdAt alone; the rest of the note is well formed, so the load can
    // fail on nothing else.
    plantLocal(Store::kNotesKey, R"([{"id":"5E2A7C14-93B1-4F0D-8A66-0C1D2E3F4A5B","title":"n",
        "createdAt":"2024-01-02T03:04:05.250Z","modifiedAt":"2024-01-02T03:04:05Z"}])");
    EXPECT_THROW(store_.loadNotes(), MetadataLoadError) << "a stored date with a fraction fails the load";
}

TEST_F(VaultMetadataStoreTest, SavesReplaceMergesAndRecordsMerge) {
    // A save stores the list as given, repeats included, which is why two entries are found in the
    // keychain. The repeat disappears on load, where the first of two equally dated entries wins.
    store_.savePasswords({passwordRecord(1, "A"), passwordRecord(1, "A-duplicate")});
    EXPECT_EQ(Store::decodeList<PasswordMetadata>(SecretBytes(*local(Store::kPasswordsKey))).size(), 2U);
    EXPECT_EQ(namesOf(store_.loadPasswords()), std::vector<std::string>{"A"});

    // In a merge the incoming record wins a tie, so "A-same-date" replaces "A". This differs from
    // a repeat inside one list, where the earlier entry stays.
    store_.mergePasswords({passwordRecord(1, "A-same-date"), passwordRecord(2, "B", kT0 + 1ms)});
    EXPECT_EQ(namesOf(store_.loadPasswords()), (std::vector<std::string>{"A-same-date", "B"}));
    EXPECT_EQ(store_.loadPasswords()[1].common.modifiedAt, kT0) << "stored dates keep whole seconds";

    store_.recordPasswordTombstones({{uuid(1), kT0 + 10s}});
    // Recording an older date must not move the tombstone back; otherwise a record hidden until
    // kT0 + 10s could reappear.
    store_.recordPasswordTombstones({{uuid(1), kT0}});
    EXPECT_EQ(store_.loadPasswordTombstones(),
              (std::vector<PasswordDeletionTombstone>{{uuid(1), kT0 + 10s}}));

    // The date equals the tombstone's, so the record is stored but not shown.
    store_.savePasswords({passwordRecord(1, "A-hidden", kT0 + 10s), passwordRecord(2, "B")});
    EXPECT_EQ(namesOf(store_.loadPasswords()), std::vector<std::string>{"B"});
    // Even with nothing to add, a merge rewrites the list, and what the tombstones hide is left
    // out of it. The check below therefore reads the stored bytes and not a load, which would hide
    // the record in either case.
    store_.mergePasswords({});
    EXPECT_EQ(namesOf(Store::decodeList<PasswordMetadata>(SecretBytes(*local(Store::kPasswordsKey)))),
              std::vector<std::string>{"B"})
        << "a merge drops what the tombstones hide";
}

TEST_F(VaultMetadataStoreTest, TombstonesRecordedFewAtATimeLieAsAWholeMergeWouldPutThem) {
    using Tombstones = std::vector<PasswordDeletionTombstone>;
    // Already in date order, with equals at kT0, so later steps can land before, among or after
    // equal dates.
    Tombstones expected{{uuid(1), kT0}, {uuid(2), kT0}, {uuid(3), kT0 + 1s}, {uuid(4), kT0 + 2s}};
    store_.recordPasswordTombstones(expected);
    const Tombstones steps[] = {
        {{uuid(2), kT0 + 1s}},                      // moves among the equals of its new date
        {{uuid(5), kT0}},                           // new, after its equals
        {{uuid(3), kT0}},                           // older than the stored one: ignored
        {{uuid(3), kT0 + 1s}},                      // a tie: takes the stored one's place
        {{uuid(1), kT0 + 2s}, {uuid(6), kT0 + 1s}}, // several at once
    };
    for (const auto& step : steps) {
        store_.recordPasswordTombstones(step);
        // Feeds the result of one step into the next, so a wrong position would carry on and also
        // fail the later comparisons. The incoming list goes first, as it does in the store's own
        // merges.
        expected = Store::mergeByID(step, expected, false);
        EXPECT_EQ(store_.loadPasswordTombstones(), expected);
    }
}

TEST_F(VaultMetadataStoreTest, RecordsMergedFewAtATimeLieAsAWholeMergeWouldPutThem) {
    using Records = std::vector<PasswordMetadata>;
    // The two records named D give the steps equal names to land beside. After all nine steps the
    // names read A, C, d, D, D, E, f: G has become C, H has become A, and the offered B was too
    // old to count.
    Records expected{passwordRecord(1, "B"), passwordRecord(2, "D"), passwordRecord(3, "D"),
                     passwordRecord(4, "F"), passwordRecord(5, "H")};
    store_.mergePasswords(expected);
    const Records steps[] = {
        {passwordRecord(1, "G", kT0 + 1s)},                              // moves towards the end
        {passwordRecord(5, "A", kT0 + 1s)},                              // moves to the front
        {passwordRecord(4, "f", kT0 + 1s)},                              // keeps its place
        {passwordRecord(2, "d", kT0 + 2s)},                              // keeps its place among equals
        {passwordRecord(3, "Z", kT0 + 2s)},                              // moves to the end
        {passwordRecord(3, "D", kT0 + 3s)},                              // back among its equals
        {passwordRecord(6, "D", kT0 + 3s)},                              // new, after its equals
        {passwordRecord(4, "B", kT0)},                                   // older than stored: ignored
        {passwordRecord(1, "C", kT0 + 4s), passwordRecord(7, "E", kT0)}, // several at once
    };
    for (const auto& step : steps) {
        store_.mergePasswords(step);
        expected = Store::mergeByID(step, expected, false);
        // Names are compared before whole records because a wrong order is far easier to read from
        // a short list of names.
        EXPECT_EQ(namesOf(store_.loadPasswords()), namesOf(expected));
        EXPECT_EQ(store_.loadPasswords(), expected);
    }
}

// Changes one after another, records among tombstones: after each the
// stored list is, byte for byte, the encoding of what the store's rules make
// of the contents (a change leaves out what the tombstones hide), as a write
// of the whole list would give it.
TEST_F(VaultMetadataStoreTest, StoredListAfterEachChangeIsTheWholeListsEncoding) {
    using Records = std::vector<PasswordMetadata>;
    // Together with the expected list this is a small model of the store: the latest burial date
    // for each identifier, updated by the same helpers that change the real store.
    std::map<platform::Uuid, Date> deleted;
    Records expected;
    // Takes the list by value, so filtering leaves the caller's list alone. The comparison
    // includes equality, which matches the rule that a tie hides the record.
    const auto visible = [&](Records records) {
        std::erase_if(records, [&](const PasswordMetadata& record) {
            const auto found = deleted.find(record.id());
            return found != deleted.end() && record.common.modifiedAt <= found->second;
        });
        return records;
    };
    const auto merge = [&](Records records) {
        store_.mergePasswords(records);
        // Filters what was stored, but not the incoming records. A record merged under its own
        // tombstone is therefore still written: record 2 dated kT0 goes into the list although it
        // is buried until kT0 + 1s, and the next change drops it.
        expected = Store::mergeByID(records, visible(expected), false);
    };
    // Touches the tombstones alone. The record stays in the stored list until a merge or removal
    // rewrites that list, so the expected list is deliberately left as it is. The maximum keeps
    // the later of two burials.
    const auto bury = [&](int n, Date at) {
        store_.recordPasswordTombstones({{uuid(n), at}});
        deleted[uuid(n)] = std::max(deleted[uuid(n)], at);
    };
    const auto remove = [&](std::set<platform::Uuid> ids) {
        store_.removeItems(VaultItemType::password, ids);
        // A removal drops buried records along with the named ones. Record 3 is buried first and
        // goes only when record 5 is removed in the next step.
        expected = visible(expected);
        std::erase_if(expected, [&](const PasswordMetadata& record) { return ids.contains(record.id()); });
    };
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"first",
         [&] {
             merge({passwordRecord(1, "B"), passwordRecord(2, "D"), passwordRecord(3, "F")});
         }},
        {"added first", [&] { merge({passwordRecord(4, "A")}); }},
        {"added last", [&] { merge({passwordRecord(5, "Z")}); }},
        {"deleted as the app does",
         [&] {
             bury(2, kT0 + 1s);
             remove({uuid(2)});
         }},
        {"buried alone", [&] { bury(3, kT0 + 1s); }},
        {"another removed while one lies buried", [&] { remove({uuid(5)}); }},
        {"merged under its own tombstone", [&] { merge({passwordRecord(2, "D", kT0)}); }},
        {"then a change elsewhere", [&] { merge({passwordRecord(6, "C")}); }},
        {"re-added after its tombstone", [&] { merge({passwordRecord(2, "D2", kT0 + 2s)}); }},
        {"buried first and last",
         [&] {
             // Both are buried but just one is named in the removal. Record 4 must leave the
             // stored list as well, because the removal leaves out what lies buried.
             bury(4, kT0 + 1s);
             bury(6, kT0 + 1s);
             remove({uuid(6)});
         }},
        {"updated in place", [&] { merge({passwordRecord(1, "B", kT0 + 3s)}); }},
    };
    for (const auto& step : steps) {
        step.change();
        // Compares with the unfiltered model, since the stored bytes may still hold a buried
        // record. The load on the next line is compared with the filtered one.
        EXPECT_EQ(local(Store::kPasswordsKey), Store::encodeList(expected)) << step.name;
        EXPECT_EQ(store_.loadPasswords(), visible(expected)) << step.name;
    }
}

// A caller can keep its own copy of a list and bring it up to date after a write without loading
// it again. followLastWrite takes the stamp of the copy and gives a new stamp plus the changed
// identifiers, then settleList puts those records right in the copy. The full load serves here as
// the reference.
TEST_F(VaultMetadataStoreTest, AListFollowsEachOwnWriteAndSettlesToWhatALoadGives) {
    store_.mergePasswords({passwordRecord(1, "B"), passwordRecord(2, "D"), passwordRecord(3, "F")});
    auto mirror = store_.loadPasswords();
    auto stamp = store_.listStamp(VaultItemType::password);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(store_.listStamp(VaultItemType::password), stamp) << "nothing written, the same stamp";

    // Among these, the first has a half second in its date, which the stored form does not keep,
    // so the settled copy must not show it. The older copy offered for record 2 changes nothing,
    // and the last write is dated exactly like its tombstone, so record 1 must stay out of the
    // copy.
    const struct {
        const char* name;
        std::function<void()> write;
    } steps[] = {
        {"added between", [&] { store_.mergePasswords({passwordRecord(4, "C", kT0 + 1500ms)}); }},
        {"renamed to the front", [&] { store_.mergePasswords({passwordRecord(3, "A", kT0 + 1s)}); }},
        {"older copy offered", [&] { store_.mergePasswords({passwordRecord(2, "Z", kT0 - 1s)}); }},
        {"several at once",
         [&] {
             std::vector<PasswordMetadata> many;
             // Ten records in one merge, so that following a write is also tried on a change much
             // larger than a single record.
             for (int n = 10; n < 20; ++n) {
                 many.push_back(passwordRecord(n, "M" + std::to_string(n)));
             }
             store_.mergePasswords(many);
         }},
        {"removed",
         [&] {
             store_.removeItems(VaultItemType::password, {uuid(4), uuid(12)});
         }},
        {"hidden by a tombstone",
         [&] {
             // This writes the tombstones and not the password list, yet what a load returns
             // changes, so the copy must be able to follow it.
             store_.recordPasswordTombstones({{uuid(1), kT0 + 1s}});
         }},
        {"written over a newer tombstone",
         [&] { store_.mergePasswords({passwordRecord(1, "B-again", kT0 + 1s)}); }},
    };
    for (const auto& step : steps) {
        step.write();
        std::vector<platform::Uuid> changed;
        stamp = store_.followLastWrite(VaultItemType::password, stamp, changed);
        ASSERT_TRUE(stamp) << step.name;
        EXPECT_EQ(store_.listStamp(VaultItemType::password), stamp) << step.name;
        // The changed records as the writer's own list may show them: stale,
        // or in another place.
        const auto stale = std::ranges::find_first_of(mirror, changed, {}, &PasswordMetadata::id);
        if (stale != mirror.end()) {
            // Moves the first changed record to the end and shifts the ones behind it forward, so
            // settleList has to restore its place as well as its content. A newly added record is
            // not in the copy yet and nothing is moved.
            std::rotate(stale, stale + 1, mirror.end());
        }
        EXPECT_TRUE(store_.settleList(mirror, stamp, {changed.begin(), changed.end()})) << step.name;
        EXPECT_EQ(mirror, store_.loadPasswords()) << step.name;
    }

    // A list that missed a write is neither followed nor settled.
    store_.mergePasswords({passwordRecord(30, "X")});
    // Two writes now lie between the copy's stamp and the store. The last one would name record 31
    // alone, so following it would silently miss record 30.
    store_.mergePasswords({passwordRecord(31, "Y")});
    std::vector<platform::Uuid> changed;
    EXPECT_FALSE(store_.followLastWrite(VaultItemType::password, stamp, changed));
    const auto before = mirror;
    // Even with the current stamp and a true change, the copy cannot be settled, because record 30
    // is absent from it. The refusal must leave the copy untouched, which the next line checks.
    EXPECT_FALSE(store_.settleList(mirror, store_.listStamp(VaultItemType::password), {uuid(31)}));
    EXPECT_EQ(mirror, before);
}

// Another process's view of the same vault: a keychain connection and a store
// of its own, so nothing this store keeps is shared with it.
class VaultMetadataOtherWriterTest : public VaultStoreFixture {
protected:
    // Members are initialised in the order they are declared and each is built from the one above
    // it, so this order has to stay. The backend opens the same directory and uses the same clock,
    // which makes both sides see one vault.
    platform::Keychain otherKeychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        clock_,
        {kGroup}};
    SecurityVaultMetadataKeychainStore otherKeychainStore_{otherKeychain_, reconciler_};
    VaultMetadataStore other_{otherKeychainStore_, reconciler_, std::nullopt,
                              platform::paths::applicationSupportDirectory() /
                                  VaultMetadataStore::kLockFileName};
};

TEST_F(VaultMetadataOtherWriterTest, AnotherWritersChangeIsSeenEvenWhenNoDateMoved) {
    store_.mergePasswords({passwordRecord(1, "A"), passwordRecord(2, "B")});
    ASSERT_EQ(namesOf(store_.loadPasswords()), (std::vector<std::string>{"A", "B"}));

    // The same identifiers and dates under a clock that stands still: only
    // the stored bytes differ.
    other_.savePasswords({passwordRecord(1, "A-theirs"), passwordRecord(2, "B")});
    EXPECT_EQ(namesOf(store_.loadPasswords()), (std::vector<std::string>{"A-theirs", "B"}));
    other_.removeItems(VaultItemType::password, {uuid(2)});
    EXPECT_EQ(namesOf(store_.loadPasswords()), std::vector<std::string>{"A-theirs"});
    // Hides the remaining record through another key than the list's own, so a kept list has to
    // notice changes to the tombstones too.
    other_.recordPasswordTombstones({{uuid(1), kT0}});
    EXPECT_TRUE(store_.loadPasswords().empty());
}

// Each read after another writer's change gives every field as a store that
// never read the list before gives it: the records it takes from its last
// read are the ones whose text is unchanged, in their new places, whatever
// came between.
TEST_F(VaultMetadataOtherWriterTest, AReadAfterAnotherWritersChangeGivesWhatAFreshReadGives) {
    // Builds records that can differ in the username alone, with the same identifier, name and
    // date. A read that compared just those would miss such a change.
    const auto with = [](int n, std::string name, std::string username) {
        auto record = passwordRecord(n, std::move(name));
        record.username = std::move(username);
        return record;
    };
    // Makes a new store for every call, so its result cannot come from an earlier read. It goes
    // through the other writer's keychain connection.
    const auto fresh = [&] {
        VaultMetadataStore reader(otherKeychainStore_, reconciler_, std::nullopt,
                                  platform::paths::applicationSupportDirectory() /
                                      VaultMetadataStore::kLockFileName);
        return reader.loadPasswords();
    };
    const struct {
        std::string name;
        std::function<void()> change;
    } steps[] = {
        {"a list",
         [&] {
             other_.savePasswords({with(1, "A", "a"), with(2, "B", "b"), with(3, "C", "c")});
         }},
        {"a field changed in place",
         [&] {
             other_.savePasswords({with(1, "A", "a"), with(2, "B", "b2"), with(3, "C", "c")});
         }},
        {"the order turned",
         [&] {
             // The three texts are unchanged and only their places differ, so records reused from
             // the last read must be matched by text and not by position.
             other_.savePasswords({with(3, "C", "c"), with(1, "A", "a"), with(2, "B", "b2")});
         }},
        {"one removed, one added",
         [&] {
             other_.savePasswords({with(3, "C", "c"), with(4, "D", "d"), with(2, "B", "b2")});
         }},
        // Its own write keeps the length and the others' texts, not their
        // places.
        {"its own write, then theirs",
         [&] {
             // The merge sorts the list by name into B, C, D, while the other writer then stores
             // C, D, B. The length is the same and B's and D's texts are known, but none of them
             // lies where it did.
             store_.mergePasswords({with(4, "D", "d-mine")});
             other_.savePasswords({with(3, "C", "c3"), with(4, "D", "d-mine"), with(2, "B", "b2")});
         }},
        {"a record stored twice",
         [&] {
             // Gives the text of one record as it would stand in the list, so the list below can
             // be put together by hand.
             const auto text = [](const PasswordMetadata& record) {
                 const auto dumped = record.toJson().dump();
                 return std::string(dumped.data(), dumped.size());
             };
             const auto b = text(with(2, "B", "b2"));
             // The two entries for record 2 are identical in text, so finding a known record by
             // its text meets two places for one record.
             const auto list = "[" + b + "," + b + "," + text(with(4, "D", "d")) + "]";
             otherKeychainStore_.writeKeychainValue(platform::crypto::bytesOf(list), Store::kPasswordsKey);
         }},
        {"then once",
         [&] {
             other_.savePasswords({with(4, "D", "d4"), with(2, "B", "b2")});
         }},
    };
    for (const auto& step : steps) {
        step.change();
        // The long-lived store reads after each step, which makes the list it has just read the
        // starting point for the next one. The steps therefore depend on their order.
        EXPECT_EQ(store_.loadPasswords(), fresh()) << step.name;
    }
}

TEST_F(VaultMetadataOtherWriterTest, AListKeptFromBeforeAnotherWriterNeverWinsAChange) {
    store_.mergePasswords({passwordRecord(1, "A"), passwordRecord(2, "B")});
    // At this point the first store still knows A and B, while the stored list becomes B, C.
    // Merging D into its kept list would bring A back and lose C.
    other_.removeItems(VaultItemType::password, {uuid(1)});
    other_.mergePasswords({passwordRecord(3, "C")});

    store_.mergePasswords({passwordRecord(4, "D")});
    EXPECT_EQ(namesOf(other_.loadPasswords()), (std::vector<std::string>{"B", "C", "D"}))
        << "the merge went into the stored list, not the one kept from before";
    other_.mergePasswords({passwordRecord(5, "E")});
    // The same question for a removal: the first store has not yet seen E, which must still be
    // there after it takes out D.
    store_.removeItems(VaultItemType::password, {uuid(4)});
    EXPECT_EQ(namesOf(other_.loadPasswords()), (std::vector<std::string>{"B", "C", "E"}));

    // The two stores record in turn, so the third write starts from a tombstone list that the
    // first store last saw without record 2. All three must be present at the end.
    store_.recordPasswordTombstones({{uuid(1), kT0}});
    other_.recordPasswordTombstones({{uuid(2), kT0}});
    store_.recordPasswordTombstones({{uuid(3), kT0 + 1s}});
    EXPECT_EQ(other_.loadPasswordTombstones(),
              (std::vector<PasswordDeletionTombstone>{{uuid(1), kT0}, {uuid(2), kT0}, {uuid(3), kT0 + 1s}}));
}

// The fixture's metadata keychain store, counting its looks at the copies'
// versions.
class CountedVersionLooks final : public VaultMetadataKeychainStoring {
public:
    // Keeps a reference, so the wrapped store must outlive this object.
    explicit CountedVersionLooks(VaultMetadataKeychainStoring& inner) : inner_(inner) {}

    std::vector<KeychainDataCandidate> readKeychainCandidates(const std::string& key) override {
        return inner_.readKeychainCandidates(key);
    }
    void writeKeychainValue(std::span<const std::uint8_t> data, const std::string& key) override {
        inner_.writeKeychainValue(data, key);
    }
    void writeKeychainChange(std::span<const std::uint8_t> data, const std::string& key,
                             const platform::KeychainDataChange& change) override {
        inner_.writeKeychainChange(data, key, change);
    }
    std::optional<KeychainCopyVersions> readKeychainVersions(const std::string& key) noexcept override {
        // Counted before the call is passed on, so a look that comes back with no versions counts
        // too.
        ++looks;
        return inner_.readKeychainVersions(key);
    }
    std::optional<platform::KeychainChangeStamp> changeStamp() noexcept override {
        // Asking for the change stamp is not counted: the test below limits looks at the versions
        // and leaves this question free.
        return inner_.changeStamp();
    }

    int looks = 0;

private:
    VaultMetadataKeychainStoring& inner_;
};

TEST_F(VaultMetadataOtherWriterTest, ALoadAfterOneThatFoundTheVersionsStandingLooksAtNoneUntilACommit) {
    CountedVersionLooks counted(keychainStore_);
    VaultMetadataStore store(counted, reconciler_, std::nullopt,
                             platform::paths::applicationSupportDirectory() /
                                 VaultMetadataStore::kLockFileName);
    store.mergePasswords({passwordRecord(1, "A")});
    // The cases run on one store and build on each other: the other process replaces A and B with
    // C, and the batch then starts from C.
    const struct {
        std::string name;
        std::function<void()> change;
        std::vector<std::string> seen;
    } cases[] = {
        {"nothing", [] {}, {"A"}},
        {"its own write", [&] { store.mergePasswords({passwordRecord(2, "B")}); }, {"A", "B"}},
        {"another process's write", [&] { other_.savePasswords({passwordRecord(3, "C")}); }, {"C"}},
        // Looked at inside the batch, the list held its write.
        {"a batch of its own connection rolled back",
         [&] {
             ASSERT_EQ(faults_->beginWriteBatch(), platform::errSecSuccess);
             store.mergePasswords({passwordRecord(4, "D")});
             EXPECT_EQ(namesOf(store.loadPasswords()), (std::vector<std::string>{"C", "D"}));
             EXPECT_EQ(namesOf(store.loadPasswords()), (std::vector<std::string>{"C", "D"}));
             // Ending with false rolls the batch back, so D is gone from the keychain while the
             // store has just loaded a list containing it. The next load has to return C alone and
             // not that list.
             ASSERT_EQ(faults_->endWriteBatch(false), platform::errSecSuccess);
         },
         {"C"}},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(namesOf(store.loadPasswords()), c.seen) << c.name;
        // Taken after the first load, which may look at the versions to find out what the change
        // did. The second load has to answer without a further look.
        const int before = counted.looks;
        EXPECT_EQ(namesOf(store.loadPasswords()), c.seen) << c.name;
        EXPECT_EQ(counted.looks - before, 0) << c.name;
    }
}

TEST_F(VaultMetadataStoreTest, WritesPassOnKeychainFailuresUnchanged) {
    fault(platform::KeychainOperation::add, platform::errSecIO);
    EXPECT_EQ(keychainErrorOf([&] { store_.savePasswords({passwordRecord(1, "A")}); }),
              KeychainError::unknown(platform::errSecIO));
    // Merging no notes into an empty store still makes a write, so it meets the same failure as
    // the save above, and the status code reaches the caller unchanged in both.
    EXPECT_EQ(keychainErrorOf([&] { store_.mergeNotes({}); }), KeychainError::unknown(platform::errSecIO));
}

// One identifier can stand for several secrets: a certificate has two keychain entries and an SSH
// key three. Folders have none, so their set is empty and not an error.
TEST(VaultMetadataStoreKeys, SecretKeysCoverEverySecretOfTheKind) {
    const auto id = uuid(9).uppercaseString();
    const struct {
        const char* key;
        std::set<std::string> expected;
    } cases[] = {{Store::kPasswordsKey, {"password-" + id}},
                 {Store::kAPIKeysKey, {"apikey-" + id}},
                 {Store::kCertificatesKey, {"cert-" + id, "certkey-" + id}},
                 {Store::kNotesKey, {"note-" + id}},
                 {Store::kSSHKeysKey, {"sshpub-" + id, "sshpriv-" + id, "sshpass-" + id}},
                 {Store::kFoldersKey, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Store::secretKeysForItems(c.key, {uuid(9)}), c.expected);
    }
}

// With no copy at all the result is empty; with both present the local one is taken before the
// legacy one. The planted texts are not valid JSON lists, which shows that the bytes are handed
// over without being decoded.
TEST_F(VaultMetadataStoreTest, MigrationReadTakesTheFirstCopyWithBytes) {
    EXPECT_FALSE(legacyMetadataKeysForMigration(Store::kFoldersKey, keychainStore_));
    plantLegacy(Store::kFoldersKey, "legacy");
    EXPECT_EQ(legacyMetadataKeysForMigration(Store::kFoldersKey, keychainStore_), SecretBytes("legacy"));
    plantLocal(Store::kFoldersKey, "local");
    EXPECT_EQ(legacyMetadataKeysForMigration(Store::kFoldersKey, keychainStore_), SecretBytes("local"));
    EXPECT_EQ(localModified(Store::kFoldersKey), clock_.now()) << "it writes nothing";
}

} // namespace
} // namespace quorvel
