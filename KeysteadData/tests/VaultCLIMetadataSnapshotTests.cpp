/*
 * Tests the JSON snapshot of vault metadata, which is written without record notes or secrets,
 * from its text through its file to its decoding. Text is built in three ways, from a fresh cache,
 * from a kept cache of record texts and by splicing in changed records, and the fresh form is the
 * measure for the other two. The store tests check paths, modes, skipped writes, revisions and
 * recovery after a failed write. The decoding tests damage one valid document in many ways, and
 * the last test merges snapshot records into the keychain's list.
 */
#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"
#include "KeysteadData/Vault/VaultCLIMetadataSnapshotStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include "TestSupport/Vault/VaultMetadataTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace quorvel {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using platform::Date;
namespace fs = std::filesystem;
namespace json = platform::json;
using json::Json;
using Snapshot = VaultCLIMetadataSnapshot;

// A missing file reads as empty text and not as an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view text) {
    // The stream is a temporary, so it is closed at the end of this statement and the text is on
    // file before the next one runs. What the file held before is replaced.
    std::ofstream(path) << text;
}

mode_t modeOf(const fs::path& path) {
    // The mask leaves only the permission bits for comparison, and a file whose permissions can't
    // be read gives 0, which matches none of the expected modes.
    return platform::files::permissions(path).value_or(0) & 0777;
}

// One item of every kind with every optional field and notes that must not
// leave the vault.
Snapshot fullSnapshot() {
    // The environments are untidy on purpose, with spaces, an empty tag and a second spelling of
    // one tag. The notes hold words found nowhere else, so a leak shows up in a plain text search.
    PasswordMetadata password(uuid(1), {.name = "GitHub",
                                        .username = "octo",
                                        .website = "github.com",
                                        .notes = "password notes: recovery 1234",
                                        .expiresAt = kT0 + 100s,
                                        .autoDestroyOnExpiry = true,
                                        .common = everyCommonField("mac-id", {" prod ", "", "PROD", "dev"})});
    APIKeyMetadata apiKey(uuid(2),
                          {.name = "Stripe",
                           .website = "stripe.com",
                           .notes = "api key notes",
                           .expiresAt = kT0 + 50s,
                           .common = {.createdAt = kT0, .modifiedAt = kT0, .environments = {"All"}}});
    CertificateMetadata certificate(uuid(3),
                                    {.name = "TLS",
                                     .expirationDate = kT0 + 1000s,
                                     .issuer = "CA",
                                     .subject = "CN=x",
                                     .notes = "certificate notes",
                                     .common = {.folderPath = "Certs", .createdAt = kT0, .modifiedAt = kT0}});
    SecureNoteMetadata note(uuid(4),
                            {.title = "Recovery codes",
                             .common = {.createdAt = kT0, .modifiedAt = kT0, .environments = {"staging"}}});
    SSHKeyMetadata sshKey(
        uuid(5),
        {.name = "Deploy",
         .publicKey = "ssh-ed25519 AAAA",
         .comment = "me@host",
         .fingerprint = "SHA256:abc",
         .keyType = SSHKeyType::rsa2048,
         .approvalPolicy = SSHKeyApprovalPolicy::autoApprove,
         .boundHosts = {"*.example.com", " b"},
         .common = {.folderPath = "Keys", .createdAt = kT0, .modifiedAt = kT0, .environments = {"dev"}}});
    // The extra half second is there to be lost: the file keeps whole seconds, so this snapshot
    // reads back with kT0.
    return Snapshot::make(
        kT0 + 500ms, {password}, {apiKey}, {certificate}, {note}, {sshKey},
        {{VaultItemType::password, {"Work"}}, {VaultItemType::sshKey, {"Keys", "Old/Keys"}}});
}

class SnapshotStoreTest : public ::testing::Test {
protected:
    // Relies on XDG_DATA_HOME being set when the tests run.
    fs::path dataHome() const { return std::getenv("XDG_DATA_HOME"); }
    VaultCLIMetadataSnapshotStore store_;
};

TEST_F(SnapshotStoreTest, SnapshotLandsPrivatelyAtItsPathAndReadsBack) {
    const fs::path file = dataHome() / "Quorvel" / "CLI" / "vault_metadata_snapshot.json";
    EXPECT_EQ(store_.fileURL(), file);
    EXPECT_FALSE(store_.load()) << "no file is no snapshot, not an error";

    const Snapshot snapshot = fullSnapshot();
    store_.save(snapshot);
    // Folder and file are both for their owner alone, 0700 and 0600.
    EXPECT_EQ(modeOf(file.parent_path()), 0700U);
    EXPECT_EQ(modeOf(file), 0600U);

    // The saved time is the one field that differs after a round trip; everything else must come
    // back equal.
    Snapshot expected = snapshot;
    expected.savedAt = kT0;
    EXPECT_EQ(store_.load(), expected) << "dates keep whole seconds only";

    const std::string text = readFile(file);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    for (const char* absent :
         {"autoDestroyOnExpiry", "password notes", "api key notes", "certificate notes"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    const Json document = json::parse(text);
    // "notes" is also the key of the list of secure notes, so searching the text for it would
    // prove nothing. The records are looked at one by one instead.
    for (const char* list : {"passwords", "apiKeys", "certificates"}) {
        EXPECT_FALSE(document.at(list)[0].contains("notes")) << list;
    }
    // The four tags " prod ", "", "PROD" and "dev" come down to two: trimmed, blanks dropped,
    // spellings that differ only in case merged, and sorted.
    EXPECT_EQ(document.at("passwords")[0].at("environments"), Json({"dev", "prod"}));
}

// The text a snapshot is written as when nothing of it was written before.
std::string freshText(const Snapshot& snapshot) {
    // An empty cache has no text to reuse, so every record is written anew. That makes the result
    // the measure for cached and spliced text.
    Snapshot::RecordTexts fresh;
    return snapshot.toJsonText(fresh);
}

TEST(SnapshotText, WrittenTextIsTheWholeTreesTextAcrossChanges) {
    // Kept through all the steps, so from the second one on the text may be put together from
    // pieces written earlier.
    Snapshot::RecordTexts texts;
    Snapshot snapshot = fullSnapshot();
    const auto check = [&](const char* step) {
        const std::string text = snapshot.toJsonText(texts);
        // The parsed comparison catches wrong content, and the exact one below catches differences
        // in key order or spacing that parsing would hide.
        EXPECT_EQ(json::parse(text), snapshot.toJson()) << step;
        EXPECT_EQ(text, freshText(snapshot)) << step;
    };
    check("first");
    check("unchanged");
    // The cache is not told of the change; it has to find out from the record itself that its text
    // is out of date.
    snapshot.passwords.at(0).name = "GitHub renamed";
    snapshot.savedAt += 1s;
    check("one record changed");
    snapshot.passwords.push_back(snapshot.passwords.at(0));
    // The copy differs from the first record only in its id, so a text reused for equal fields
    // would carry the wrong id.
    snapshot.passwords.back().id = uuid(9);
    snapshot.sshKeys.clear();
    snapshot.folders.erase(VaultItemType::sshKey);
    check("one record added, a kind emptied");
    // Removing the first record moves the other to the front, so a text tied to a position would
    // now be wrong.
    snapshot.passwords.erase(snapshot.passwords.begin());
    check("one record removed");
    snapshot = Snapshot::make(kT0, {}, {}, {}, {}, {}, {});
    check("empty");
}

// The keys of every object of a compact JSON text, each object's in the
// order they stand, objects in the order they open.
std::vector<std::vector<std::string>> objectKeys(std::string_view text) {
    std::vector<std::vector<std::string>> objects;
    std::vector<std::size_t> open; // the objects being read, innermost last
    // Tracks arrays as well as objects, so that text directly inside an array is not taken for a
    // key.
    std::vector<char> nesting;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            std::size_t end = at + 1;
            while (text[end] != '"') {
                // A backslash takes the next character with it, so an escaped quote doesn't end
                // the string. The scan expects well-formed text in which every string is closed.
                end += text[end] == '\\' ? 2 : 1;
            }
            // A string is a key only if an object is the innermost thing open and a colon follows;
            // a value in the same object is followed by a comma or a brace.
            if (!nesting.empty() && nesting.back() == '{' && text[end + 1] == ':') {
                objects[open.back()].emplace_back(text.substr(at + 1, end - at - 1));
            }
            // Jumps to the closing quote, so braces and brackets inside strings are never counted.
            at = end;
        } else if (c == '{') {
            nesting.push_back(c);
            // The size before the new entry is added is that entry's index, which stays valid as
            // the outer vector grows, where a pointer would not.
            open.push_back(objects.size());
            objects.emplace_back();
        } else if (c == '[') {
            nesting.push_back(c);
        } else if (c == '}') {
            nesting.pop_back();
            open.pop_back();
        } else if (c == ']') {
            nesting.pop_back();
        }
    }
    return objects;
}

TEST_F(SnapshotStoreTest, TheFileListsKeysInTheirTableOrder) {
    store_.save(fullSnapshot());
    using Keys = std::vector<std::string>;
    // Every kind of record writes this run of keys in the middle, between its own first fields and
    // its last ones.
    const Keys common{"folderPath",   "createdAt", "modifiedAt",        "isFavorite",
                      "isCliEnabled", "isScraped", "scrapeMachineName", "scrapeMachineId"};
    // The first list is taken by value because it is extended and returned.
    const auto with = [](Keys head, const Keys& middle, const Keys& tail) {
        head.insert(head.end(), middle.begin(), middle.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // One row per object in the order the objects open: the document itself, then one record of
    // each of the five kinds. The folders add no row, because they are written as an array.
    const std::vector<Keys> expected{
        {"savedAt", "passwords", "apiKeys", "certificates", "notes", "sshKeys", "folders"},
        with({"id", "name", "username", "website"}, common, {"expiresAt", "environments"}),
        with({"id", "name", "website"}, common, {"expiresAt", "environments"}),
        with({"id", "name", "issuer", "subject", "expirationDate"}, common, {"environments"}),
        with({"id", "title"}, common, {"environments"}),
        with({"id", "name", "publicKey", "comment", "fingerprint"}, common,
             {"keyType", "approvalPolicy", "boundHosts", "environments"}),
    };
    // Keys a record leaves out are skipped; the rest keep their places.
    const auto present = [](const Keys& order, const Keys& written) {
        Keys kept;
        std::ranges::copy_if(order, std::back_inserter(kept),
                             [&](const std::string& key) { return std::ranges::count(written, key) == 1; });
        return kept;
    };
    const auto objects = objectKeys(readFile(store_.fileURL()));
    // Seven rows are missing from nowhere else: the loop below indexes both lists together, so a
    // different count has to stop the test here.
    ASSERT_EQ(objects.size(), expected.size());
    for (std::size_t index = 0; index < objects.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(objects[index], present(expected[index], objects[index]));
        EXPECT_EQ(std::set<std::string>(objects[index].begin(), objects[index].end()).size(),
                  objects[index].size());
    }
    EXPECT_EQ(objects[0], expected[0]);
    EXPECT_EQ(objects[1], expected[1]) << "the password has every key";
}

TEST(SnapshotSplicedText, SplicedTextIsTheWholeTreesTextAfterEveryChange) {
    const auto password = [](int n, std::string name) {
        return PasswordMetadata(uuid(n), {.name = std::move(name),
                                          .username = "user" + std::to_string(n),
                                          .common = {.createdAt = kT0, .modifiedAt = kT0}});
    };
    std::vector<PasswordMetadata> passwords{password(1, "A"), password(2, "B"), password(3, "C")};
    std::vector<SecureNoteMetadata> notes{
        SecureNoteMetadata(uuid(20), {.title = "Note", .common = {.createdAt = kT0, .modifiedAt = kT0}})};
    VaultFolderMap folders{{VaultItemType::password, {"Work"}}};
    // The steps move records about, so they are found by id and not by a fixed position.
    const auto indexOf = [&](int n) {
        return std::ranges::find(passwords, uuid(n), &PasswordMetadata::id) - passwords.begin();
    };

    // Steps run on the same lists one after another. The changed ids are what the owner reports
    // since its last handover, and a row where follows is false reports nothing it can be held to.
    // The swap names no record, as no record's content changed, yet the text must show the new
    // order.
    const struct {
        const char* name;
        std::function<void()> edit;
        std::vector<int> changed;
        bool follows = true;
    } steps[] = {
        {"first", [] {}, {}, false},
        {"unchanged", [] {}, {}},
        {"added between", [&] { passwords.insert(passwords.begin() + 1, password(4, "AB")); }, {4}},
        {"updated in place", [&] { passwords[indexOf(2)].username = "changed"; }, {2}},
        {"moved to the end",
         [&] {
             // Copied before the erase, which would leave a reference pointing at something else.
             // The record changes its name and its place together and is reported once.
             auto moved = passwords[indexOf(1)];
             moved.name = "Z";
             passwords.erase(passwords.begin() + indexOf(1));
             passwords.push_back(moved);
         },
         {1}},
        {"deleted", [&] { passwords.erase(passwords.begin() + indexOf(4)); }, {4}},
        {"several at once",
         [&] {
             // Mixes an update, an addition and a kind emptied in one handover. The notes are
             // cleared without a note being named, so an empty list has to show by itself.
             passwords[indexOf(2)].name = "B2";
             passwords.push_back(password(5, "E"));
             notes.clear();
         },
         {2, 5}},
        {"reordered without being named", [&] { std::swap(passwords[0], passwords[1]); }, {}},
        {"changed after a handover it does not follow", [&] { passwords[0].username = "again"; }, {}, false},
        {"folders changed", [&] { folders[VaultItemType::secureNote] = {"Notes"}; }, {}},
        {"emptied", [&] { passwords.clear(); }, {1, 2, 3, 5}},
        // Coded over the cores.
        {"thousands at once",
         [&] {
             // Adds 3,000 records, ids 100 to 3,099, without naming any; the row does not follow
             // the last handover, so all of them must be written regardless.
             for (int n = 100; n < 3'100; ++n) {
                 passwords.push_back(password(n, "Imported " + std::to_string(n)));
             }
         },
         {},
         false},
    };
    // Lives through all the steps, since the point is to reuse what the last update left.
    Snapshot::SplicedText spliced;
    std::uint64_t handover = 0;
    std::uint64_t serial = 100;
    Date savedAt = kT0;
    for (const auto& step : steps) {
        step.edit();
        savedAt += 1s;
        std::unordered_set<platform::Uuid> changed;
        for (const int n : step.changed) {
            changed.insert(uuid(n));
        }
        const std::unordered_set<platform::Uuid> none;
        const std::vector<APIKeyMetadata> apiKeys;
        const std::vector<CertificateMetadata> certificates;
        const std::vector<SSHKeyMetadata> sshKeys;
        // The since value names the handover that the changed ids are counted from. The second
        // step passes 101, the serial of the first, and so follows it. A row that does not follow
        // passes the last serial plus one, which matches no handover already taken in, so its
        // changed ids can't be relied on.
        VaultCLIMetadataSnapshotLists lists{.savedAt = savedAt,
                                            .passwords = passwords,
                                            .apiKeys = apiKeys,
                                            .certificates = certificates,
                                            .notes = notes,
                                            .sshKeys = sshKeys,
                                            .folders = folders,
                                            .changed = {&changed, &none, &none, &none, &none},
                                            .since = step.follows ? handover : handover + 1,
                                            .serial = ++serial};
        spliced.update(lists);
        const auto parts = spliced.parts();
        std::string text;
        // The parts have meaning only in order; joined, they are the whole document.
        for (const auto part : parts) {
            text += part;
        }
        EXPECT_EQ(text, freshText(Snapshot::make(savedAt, passwords, apiKeys, certificates, notes, sshKeys,
                                                 folders)))
            << step.name;
        // The time has to be a part of its own directly after its key, so that it can be told from
        // the rest of the text.
        const auto savedAtKey = std::find(parts.begin(), parts.end(), "{\"savedAt\":");
        ASSERT_NE(savedAtKey, parts.end()) << step.name;
        EXPECT_EQ(*(savedAtKey + 1), json::dump(json::iso8601Value(savedAt))) << step.name;
        // Moved on only after the update, so the next step can name this one as its base.
        handover = serial;
    }
}

TEST_F(SnapshotStoreTest, EmptyVaultAndBarePasswordWriteOnlyWhatIsThere) {
    const auto bare = passwordRecord(1, "Bare");
    store_.save(Snapshot::make(kT0, {bare}, {}, {}, {}, {}, {}));
    const Json document = json::parse(readFile(store_.fileURL()));
    // Having no folders is written as an empty array, in the same form as a filled list, and not
    // as an empty object or a missing key.
    EXPECT_EQ(document.at("folders"), Json::array());
    for (const char* key : {"apiKeys", "certificates", "notes", "sshKeys"}) {
        EXPECT_EQ(document.at(key), Json::array()) << key;
    }
    // Unset optional fields are left out altogether and not written as null.
    for (const char* key : {"website", "folderPath", "scrapeMachineName", "scrapeMachineId", "expiresAt"}) {
        EXPECT_FALSE(document.at("passwords")[0].contains(key)) << key;
    }
    const auto loaded = store_.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->passwords.at(0), Snapshot::Password::make(bare));
    EXPECT_FALSE(loaded->passwords.at(0).website);
}

TEST_F(SnapshotStoreTest, ASaveThatWouldOnlyMoveItsTimeWritesNothing) {
    Snapshot snapshot = fullSnapshot();
    // Set to a whole second so that the time read back equals the time given, with no rounding in
    // the comparisons below.
    snapshot.savedAt = kT0;
    store_.save(snapshot);
    const auto savedAtOnFile = [&] { return store_.load().value().savedAt; };

    snapshot.savedAt = kT0 + 10s;
    store_.save(snapshot);
    EXPECT_EQ(savedAtOnFile(), kT0) << "only the time differs";

    // The time is still the ten seconds set before, whose save was skipped. It reaches the file
    // now only because a name changed with it.
    snapshot.passwords.at(0).name = "GitHub renamed";
    store_.save(snapshot);
    EXPECT_EQ(savedAtOnFile(), kT0 + 10s) << "a field it holds changed";

    // With the file gone, an unchanged snapshot must be written again; remembering the last save
    // is not enough to skip this one.
    fs::remove(store_.fileURL());
    snapshot.savedAt = kT0 + 20s;
    store_.save(snapshot);
    EXPECT_EQ(savedAtOnFile(), kT0 + 20s) << "the file was gone";
}

// A reader's name for the file is told the moment the file is written and
// stays while the file does; any replacement gets another, even one made
// at once, of the same size or of the same bytes, by another writer.
TEST_F(SnapshotStoreTest, ARevisionNamesAFreshFileAtOnceAndEveryReplacementAnew) {
    const auto named = [&]() -> VaultCLIMetadataSnapshotStore::Revision {
        // No value means the store can't name the file yet, which fails the test. The default
        // value stands in after that, so the remaining checks still run.
        const auto revision = store_.revision();
        EXPECT_TRUE(revision) << "written this moment, and told all the same";
        return revision.value_or(VaultCLIMetadataSnapshotStore::Revision{});
    };
    // A missing file has a revision too, one that says it does not exist.
    EXPECT_FALSE(named().exists);

    Snapshot snapshot = fullSnapshot();
    struct Step {
        const char* change;
        std::function<void()> write;
    };
    const std::vector<Step> steps = {
        {"written by the reader's store", [&] { store_.save(snapshot); }},
        {"a name of the same length, by another writer",
         [&] {
             // "GitHub" and "GitLab" both have six letters, so the file keeps its size and a
             // revision built on size alone would not change.
             snapshot.passwords.at(0).name = "GitLab";
             // A separate store object shares no memory with the reader's, so the reader can learn
             // of this write only from the file.
             VaultCLIMetadataSnapshotStore().save(snapshot);
         }},
        {"the same bytes again, by another writer",
         [&] {
             const std::string text = readFile(store_.fileURL());
             // Goes past the store, because saving an unchanged snapshot writes nothing and would
             // leave the old file in place.
             platform::files::replaceAtomically(store_.fileURL(), platform::crypto::bytesOf(text),
                                                {.mode = 0600});
         }},
        {"the reader's store again",
         [&] {
             snapshot.passwords.at(0).name = "Forgejo";
             store_.save(snapshot);
         }},
    };
    // Begins with the revision of the missing file, so that the first written file has to differ
    // from it as well.
    std::vector<VaultCLIMetadataSnapshotStore::Revision> seen{named()};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.write();
        const auto revision = named();
        EXPECT_TRUE(revision.exists);
        EXPECT_EQ(named(), revision) << "the same file, the same name";
        // Compared with every earlier revision and not just the last, so an old name coming back
        // is caught.
        EXPECT_EQ(std::ranges::count(seen, revision), 0) << "a name given before";
        seen.push_back(revision);
    }
    fs::remove(store_.fileURL());
    EXPECT_FALSE(named().exists);
}

TEST_F(SnapshotStoreTest, AnOlderWiderFileIsReplacedByAPrivateOne) {
    const fs::path file = store_.fileURL();
    fs::create_directories(file.parent_path());
    // Both modes are set explicitly, since the umask decides what a newly made file or folder
    // gets.
    fs::permissions(file.parent_path(), fs::perms(0755));
    writeFile(file, "old");
    fs::permissions(file, fs::perms(0644));

    // The old content is not JSON, so this also shows that a save can replace a file it can't make
    // sense of.
    store_.save(fullSnapshot());
    EXPECT_EQ(modeOf(file.parent_path()), 0700U);
    EXPECT_EQ(modeOf(file), 0600U);
}

TEST_F(SnapshotStoreTest, FailuresAreReportedAndLeaveTheOldFileAlone) {
    const fs::path quorvel = dataHome() / "Quorvel";
    fs::create_directories(quorvel);
    // A plain file where the folder belongs makes the save fail before there is any place to write
    // to, and that file must be left untouched.
    writeFile(quorvel / "CLI", "a plain file");
    EXPECT_THROW(store_.save(fullSnapshot()), fs::filesystem_error);
    EXPECT_EQ(readFile(quorvel / "CLI"), "a plain file");
    fs::remove(quorvel / "CLI");

    store_.save(fullSnapshot());
    // A damaged file is an error for the reader, unlike a missing one, which is simply no
    // snapshot.
    writeFile(store_.fileURL(), "{not json");
    EXPECT_THROW(store_.load(), json::JsonError);
}

// Handovers of one owner, each naming what changed since the one before:
// the file holds the whole tree's text after each, a handover that would
// only move the time writes nothing, and one that failed leaves the next to
// write everything it missed.
TEST_F(SnapshotStoreTest, HandedOverListsLandAsTheWholeTreesText) {
    std::vector<PasswordMetadata> passwords{passwordRecord(1, "B"), passwordRecord(2, "D")};
    const std::vector<APIKeyMetadata> apiKeys;
    const std::vector<CertificateMetadata> certificates;
    const std::vector<SecureNoteMetadata> notes;
    const std::vector<SSHKeyMetadata> sshKeys;
    VaultFolderMap folders;
    const fs::path file = store_.fileURL();
    const fs::path cli = file.parent_path();
    std::uint64_t serial = 0;
    Date savedAt = kT0;
    // Takes the ids by value, so the set lives until saveLists is done with the pointer to it. The
    // time moves on with each call, so a handover that should write nothing really does differ in
    // its time.
    const auto handOver = [&](std::unordered_set<platform::Uuid> changed) {
        const std::unordered_set<platform::Uuid> none;
        savedAt += 1s;
        const VaultCLIMetadataSnapshotLists lists{.savedAt = savedAt,
                                                  .passwords = passwords,
                                                  .apiKeys = apiKeys,
                                                  .certificates = certificates,
                                                  .notes = notes,
                                                  .sshKeys = sshKeys,
                                                  .folders = folders,
                                                  .changed = {&changed, &none, &none, &none, &none},
                                                  .since = serial,
                                                  .serial = serial + 1};
        // Counted before the save, so a handover that throws still uses up its serial. The next
        // one then names the failed one as its base, which is the case tested further down.
        ++serial;
        store_.saveLists(lists);
    };
    const auto whole = [&] {
        // Uses the time of the last handover, so the file can equal this only if that handover was
        // written.
        return freshText(Snapshot::make(savedAt, passwords, apiKeys, certificates, notes, sshKeys, folders));
    };

    // Names no change although two passwords are there. With nothing handed over before, the whole
    // list has to be written.
    handOver({});
    EXPECT_EQ(readFile(file), whole());
    EXPECT_EQ(modeOf(file), 0600U);

    // The ids follow the list as it shifts: [1, 2] becomes [3, 1, 2] and then [3, 1, 2, 4], so
    // index 1 is record 1 in the update row. Removing the first and the last then names 3 and 4
    // and leaves [1, 2].
    const struct {
        const char* name;
        std::function<void()> edit;
        std::vector<int> changed;
    } steps[] = {
        {"added first", [&] { passwords.insert(passwords.begin(), passwordRecord(3, "A")); }, {3}},
        {"added last", [&] { passwords.push_back(passwordRecord(4, "E")); }, {4}},
        {"updated in place", [&] { passwords[1].username = "changed"; }, {1}},
        {"folders changed", [&] { folders[VaultItemType::password] = {"Work"}; }, {}},
        {"first deleted", [&] { passwords.erase(passwords.begin()); }, {3}},
        {"last deleted", [&] { passwords.pop_back(); }, {4}},
    };
    for (const auto& step : steps) {
        step.edit();
        std::unordered_set<platform::Uuid> changed;
        for (const int n : step.changed) {
            changed.insert(uuid(n));
        }
        handOver(changed);
        EXPECT_EQ(readFile(file), whole()) << step.name;
    }

    // Kept as text because whole() moves on with the time; after a skipped write the file must
    // equal this and not the new whole text.
    const auto written = readFile(file);
    handOver({});
    EXPECT_EQ(readFile(file), written) << "only the time moved";

    // A file where the folder should be fails the write; the file before
    // stays, and the next handover writes the change it missed although
    // that one changes nothing.
    fs::rename(cli, cli.parent_path() / "CLI.away");
    writeFile(cli, "a plain file");
    passwords.push_back(passwordRecord(5, "F"));
    // This is the only handover that names record 5. If its failure were forgotten, the next one,
    // which names nothing, would never bring the record to the file.
    EXPECT_THROW(handOver({uuid(5)}), fs::filesystem_error);
    fs::remove(cli);
    fs::rename(cli.parent_path() / "CLI.away", cli);
    EXPECT_EQ(readFile(file), written);
    handOver({});
    EXPECT_EQ(readFile(file), whole());

    // The lists are unchanged, so only a check for the file itself can bring about this write.
    fs::remove(file);
    handOver({});
    EXPECT_EQ(readFile(file), whole()) << "the file was gone";
}

// MARK: decoding

Json encodedFull() {
    return fullSnapshot().toJson();
}

TEST(SnapshotDecoding, RequiredAndOptionalKeysAtEveryLevel) {
    // Each row makes one change to a full document. Of the lists only apiKeys may be missing or
    // null; within a record environments may, while isFavorite and boundHosts may not.
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        bool loads;
    } cases[] = {
        {"no apiKeys", [](Json& d) { d.erase("apiKeys"); }, true},
        {"null apiKeys", [](Json& d) { d["apiKeys"] = nullptr; }, true},
        {"no passwords", [](Json& d) { d.erase("passwords"); }, false},
        {"no certificates", [](Json& d) { d.erase("certificates"); }, false},
        {"no notes", [](Json& d) { d.erase("notes"); }, false},
        {"no sshKeys", [](Json& d) { d.erase("sshKeys"); }, false},
        {"no savedAt", [](Json& d) { d.erase("savedAt"); }, false},
        {"no folders", [](Json& d) { d.erase("folders"); }, false},
        {"record without environments", [](Json& d) { d["notes"][0].erase("environments"); }, true},
        {"record with null environments", [](Json& d) { d["notes"][0]["environments"] = nullptr; }, true},
        {"record without isFavorite", [](Json& d) { d["passwords"][0].erase("isFavorite"); }, false},
        {"SSH key without boundHosts", [](Json& d) { d["sshKeys"][0].erase("boundHosts"); }, false},
        {"unknown keys",
         [](Json& d) {
             d["extra"] = 1;
             d["passwords"][0]["notes"] = "x";
         },
         true},
        {"savedAt with a fraction", [](Json& d) { d["savedAt"] = "2024-01-10T08:00:00.500Z"; }, false},
        {"record date with a fraction",
         [](Json& d) { d["apiKeys"][0]["expiresAt"] = "2030-01-01T00:00:00.1Z"; }, false},
        {"folders keyed by kind",
         [](Json& d) {
             // Pairs in braces build an object keyed by kind. A key that is no kind, such as
             // "Password" with a capital, is passed over in this form.
             d["folders"] = {{"password", {"A"}}, {"Password", {"B"}}};
         },
         true},
        {"folders with an unknown kind",
         [](Json& d) {
             // Without the inner pairs this is the array form, a kind followed by its list of
             // paths. Here an unknown kind is refused, unlike in the keyed form.
             d["folders"] = {"passwords", {"A"}};
         },
         false},
        {"folders of odd length",
         [](Json& d) {
             // Three elements leave "apiKey" with no list of paths after it.
             d["folders"] = {"password", {"A"}, "apiKey"};
         },
         false},
        {"folders keyed with a non-text path",
         [](Json& d) {
             d["folders"] = {{"password", {1}}};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = encodedFull();
        c.change(document);
        if (c.loads) {
            // Goes through text and back, so the decoder is given what a file would give it and
            // not the tree built here.
            EXPECT_NO_THROW(Snapshot::fromJson(json::parse(json::dump(document))));
        } else {
            EXPECT_THROW(Snapshot::fromJson(json::parse(json::dump(document))), json::JsonError);
        }
    }
}

TEST(SnapshotDecoding, ErrorsNameTheWholeKeyPath) {
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        const char* path;
    } cases[] = {
        {"fourth password's id",
         [](Json& d) {
             // Copied first, because the next line overwrites the array it comes from.
             const Json password = d["passwords"][0];
             // Four records put the bad id at index 3, so an error that always named the first
             // record would not pass.
             d["passwords"] = {password, password, password, password};
             d["passwords"][3]["id"] = "not a UUID";
         },
         "passwords[3].id"},
        {"missing name of an API key", [](Json& d) { d["apiKeys"][0].erase("name"); }, "apiKeys[0].name"},
        {"note that is no object", [](Json& d) { d["notes"][0] = "note"; }, "notes[0]"},
        {"tag of a certificate",
         [](Json& d) {
             // A null may stand for the whole list of tags but not for one tag in it, and the path
             // has to name that element.
             d["certificates"][0]["environments"] = {"dev", nullptr};
         },
         "certificates[0].environments[1]"},
        {"bound host of an SSH key", [](Json& d) { d["sshKeys"][0]["boundHosts"][1] = 5; },
         "sshKeys[0].boundHosts[1]"},
        {"path in the keyed folder form",
         [](Json& d) {
             // In the keyed form the path goes through the kind's name, giving
             // folders.password[1].
             d["folders"] = {{"password", {"A", 1}}};
         },
         "folders.password[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = encodedFull();
        c.change(document);
        try {
            Snapshot::fromJson(json::parse(json::dump(document)));
            // Without this line a document that is read without complaint would pass unnoticed,
            // since the only comparison is in the handler.
            ADD_FAILURE() << "read without error";
        } catch (const json::JsonError& error) {
            EXPECT_EQ(error.path(), c.path) << error.what();
        }
    }
}

TEST(SnapshotDecoding, BothFolderFormsGiveTheSameMap) {
    Json document = encodedFull();
    const VaultFolderMap expected{{VaultItemType::password, {"Work"}},
                                  {VaultItemType::sshKey, {"Keys", "Old/Keys"}}};
    EXPECT_EQ(Snapshot::fromJson(document).folders, expected);
    // The same folders in the keyed form, with the kinds in another order and one unknown key that
    // must leave no trace in the map.
    document["folders"] = {{"sshKey", {"Keys", "Old/Keys"}}, {"password", {"Work"}}, {"other", {"x"}}};
    EXPECT_EQ(Snapshot::fromJson(document).folders, expected);

    document.erase("notes");
    // Replaced by a note with a lower-case id and no environments, to show how both are read.
    document["notes"] = {{{"id", uuid(4).lowercaseString()},
                          {"title", "t"},
                          {"createdAt", "2024-01-10T08:00:00Z"},
                          {"modifiedAt", "2024-01-10T08:00:00Z"},
                          {"isFavorite", false},
                          {"isCliEnabled", true},
                          {"isScraped", false}}};
    const auto notes = Snapshot::fromJson(document).notes;
    EXPECT_EQ(notes.at(0).id, uuid(4)) << "identifiers read in either case";
    // A missing list of tags becomes an empty list that is set, so a reader needs no separate case
    // for it.
    EXPECT_TRUE(notes.at(0).common.environments.value().empty());
}

TEST(SnapshotDecoding, DamagedDocumentsFailCleanly) {
    const std::string good = json::dump(encodedFull());
    // Takes only a JsonError as an orderly refusal. Any other exception passes through and fails
    // the assertion around the call. Reading without error is fine too, since a changed letter in
    // a name still leaves a valid document.
    const auto decode = [](const std::string& text) {
        try {
            Snapshot::fromJson(json::parse(text));
        } catch (const json::JsonError&) {
        }
    };
    // Tries every byte in two ways: the text cut off just before it, from the empty text on, and
    // the text with that byte altered.
    for (std::size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_THROW(decode(good.substr(0, i)));
        std::string flipped = good;
        // Flipping this bit changes the case of a letter and turns "{" into "[", so both the words
        // and the structure of the document get damaged.
        flipped[i] = static_cast<char>(flipped[i] ^ 0x20);
        ASSERT_NO_THROW(decode(flipped));
    }
}

TEST(SnapshotSummaries, TheSnapshotOnlyFillsGapsOfTheKeychainList) {
    auto keychain = passwordRecord(1, "keychain");
    keychain.notes = "kept";
    // Has the id of the keychain record but another name, so it shows which of the two wins.
    auto stale = Snapshot::Password::make(keychain);
    stale.name = "stale copy";
    auto extra = passwordRecord(2, "extra");
    // Notes and autoDestroyOnExpiry are set on the source record because a snapshot record doesn't
    // carry them; they must be unset after the merge.
    extra.notes = "dropped";
    extra.autoDestroyOnExpiry = true;
    const auto snapshotOnly = Snapshot::Password::make(extra);
    auto duplicate = snapshotOnly;
    duplicate.name = "second copy";
    const std::vector<Snapshot::Password> snapshot{stale, snapshotOnly, duplicate};

    // Four records with two different ids go in and two come out. The keychain's record stands
    // whole, notes included, and of the two snapshot copies of record 2 the first is taken.
    const auto merged = Snapshot::passwordSummaries({keychain}, &snapshot);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], keychain);
    EXPECT_EQ(merged[1].id(), extra.id());
    EXPECT_EQ(merged[1].name, "extra");
    EXPECT_EQ(merged[1].notes, std::nullopt);
    EXPECT_FALSE(merged[1].autoDestroyOnExpiry);

    // A null pointer stands for having no snapshot and gives the keychain's list as it is.
    EXPECT_EQ(Snapshot::passwordSummaries({keychain}, nullptr), std::vector<PasswordMetadata>{keychain});
    const std::vector<Snapshot::APIKey> keys{
        Snapshot::APIKey::make(APIKeyMetadata(uuid(3), {.name = "key"}))};
    // The opposite case: with an empty keychain list, everything comes from the snapshot.
    EXPECT_EQ(Snapshot::apiKeySummaries({}, &keys).at(0).name, "key");
}

} // namespace
} // namespace quorvel
