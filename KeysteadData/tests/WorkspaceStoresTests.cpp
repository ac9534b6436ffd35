/*
 * Exercises the two workspace stores against real files: temporary workspace records with their
 * bindings, and the list of known roots. The policy tests come first and work on values alone; the
 * store tests write a file by hand or through the store, run operations, and then check both the
 * returned values and the bytes, modes and times on disk. Files the stores cannot read must come
 * through unchanged. Forked processes that change the same file at once show that the read, merge
 * and write of one change is not interleaved with another's.
 */
#include "KeysteadData/Workspaces/TemporaryWorkspaceStore.hpp"
#include "KeysteadData/Workspaces/WorkspaceKnownRootsStore.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::workspace_stores_test {

namespace fs = std::filesystem;
using Kind = TemporaryWorkspaceBinding::Kind;
using Field = TemporaryWorkspaceBinding::Field;

// The first eight digits, in lower case, end the vault folder names expected below: 1a2b3c4d.
const platform::Uuid kID = *platform::Uuid::parse("1A2B3C4D-0000-4000-8000-000000000001");
// Counted from the Unix epoch, this is 1995-05-09T06:13:20Z, the text looked for in the stored
// file.
const platform::Date kT0{std::chrono::seconds(800'000'000)};

// The process id keeps test runs that happen side by side out of each other's folders. Calling it
// again with the same name in one process deletes what was there, so a path from an earlier call
// is emptied as well.
fs::path freshFolder(const std::string& name) {
    const auto folder =
        platform::paths::temporaryDirectory() / ("quorvel-ws105-" + std::to_string(::getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Keeps the permission bits and drops the file type. If stat fails, the zeroed struct gives mode
// 0, so the caller's comparison fails too.
mode_t modeOf(const fs::path& path) {
    struct stat facts {};
    EXPECT_EQ(::stat(path.c_str(), &facts), 0) << path;
    return facts.st_mode & 07777;
}

// The item id is random, so two bindings with the same name are not equal. The merge tests rely on
// this to tell which of them was kept.
TemporaryWorkspaceBinding binding(std::string name, Kind kind = Kind::apiKey) {
    TemporaryWorkspaceBinding out;
    out.envName = std::move(name);
    out.kind = kind;
    out.itemID = platform::Uuid::random();
    // Copies from the field because `name` has already been moved from.
    out.itemName = out.envName;
    return out;
}

// Runs `work` in `count` forked processes released together; true when every
// one of them exited 0.
bool inProcessesAtOnce(int count, const std::function<void(int)>& work) {
    // The pipe serves as a starting gate. Nothing is written to it: the children block reading,
    // and they are released together by end of file once the parent closes the last write end
    // after forking them all. A child has to close its own copy of the write end first, or that
    // end of file would not come.
    int barrier[2];
    if (::pipe(barrier) != 0) {
        return false;
    }
    std::vector<pid_t> children;
    for (int index = 0; index < count; ++index) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(barrier[1]);
            char byte = 0;
            // End of file returns 0 and ends the loop; the read is repeated when a signal
            // interrupts it.
            while (::read(barrier[0], &byte, 1) < 0 && errno == EINTR) {
            }
            int status = 0;
            // An exception must not leave the child, which would otherwise go on running the
            // parent's tests. `work` therefore reports failure by throwing; a failed EXPECT inside
            // it does not change the exit status. Leaving through _exit skips the exit handlers
            // and buffers inherited from the parent.
            try {
                work(index);
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    ::close(barrier[0]);
    ::close(barrier[1]);
    bool succeeded = true;
    // Waits for all children even after one has failed, so none is still writing when the caller
    // looks at the file. A child ended by a signal counts as a failure through WIFEXITED.
    for (const pid_t child : children) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        succeeded = succeeded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return succeeded;
}

TEST(TemporaryWorkspacePolicyRules, FoldersPurposesNamesAndReferences) {
    using namespace TemporaryWorkspacePolicy;
    // Characters outside the allowed set become dashes, and dots and dashes at the ends are
    // trimmed: "My Project!" turns into "My-Project-" and then "My-Project". When nothing remains,
    // as with "...--" or the Cyrillic name, "workspace" stands in. The cut to 40 characters comes
    // after the trimming: 39 letters and " b" give 41 characters, the cut leaves 39 letters and a
    // dash, and the id adds its own dash, hence the double one.
    const std::pair<std::string, std::string> folders[] = {
        {"/Users/dev/My Project!", "Workspaces/Temporary/My-Project-1a2b3c4d"},
        {"/work/...--", "Workspaces/Temporary/workspace-1a2b3c4d"},
        {"/work/\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82", "Workspaces/Temporary/workspace-1a2b3c4d"},
        {"/work/" + std::string(60, 'a'), "Workspaces/Temporary/" + std::string(40, 'a') + "-1a2b3c4d"},
        {"/work/" + std::string(39, 'a') + " b",
         "Workspaces/Temporary/" + std::string(39, 'a') + "--1a2b3c4d"},
        {"/work/app.v2_x", "Workspaces/Temporary/app.v2_x-1a2b3c4d"},
    };
    for (const auto& [root, folder] : folders) {
        SCOPED_TRACE(root);
        EXPECT_EQ(vaultFolder(root, kID), folder);
        EXPECT_TRUE(TemporaryWorkspaceRecord::makeNew(root, "claude", kT0, kID).hasCanonicalVaultFolder());
    }

    // The match is by path components and is case-sensitive: extra slashes are ignored, while the
    // parent folder alone does not count.
    EXPECT_FALSE(isTemporaryWorkspaceFolder(std::nullopt));
    EXPECT_FALSE(isTemporaryWorkspaceFolder(""));
    EXPECT_FALSE(isTemporaryWorkspaceFolder("Workspaces"));
    EXPECT_FALSE(isTemporaryWorkspaceFolder("workspaces/temporary"));
    EXPECT_TRUE(isTemporaryWorkspaceFolder("Workspaces/Temporary"));
    EXPECT_TRUE(isTemporaryWorkspaceFolder("/Workspaces//Temporary/"));

    // The limit is 64 characters in total: "A" with 63 underscores is the longest valid name, and
    // one more is refused. The first character must be an upper-case letter.
    for (const auto& [name, valid] :
         std::vector<std::pair<std::string, bool>>{{"A", true},
                                                   {"A" + std::string(63, '_'), true},
                                                   {"A" + std::string(64, '_'), false},
                                                   {"a", false},
                                                   {"1A", false},
                                                   {"A-B", false},
                                                   {"", false}}) {
        EXPECT_EQ(isValidEnvName(name), valid) << name;
    }

    const auto itemID = *platform::Uuid::parse("6F1C0A2E-0000-4000-8000-000000000002");
    const std::string folder = "Workspaces/Temporary/app-6f1c0a2e";
    // The item's id takes precedence over its name "x" when there is one, and a password without a
    // field refers to its "password" part.
    EXPECT_EQ(TemporaryWorkspaceBinding::referenceURI(Kind::password, "x", folder, std::nullopt, itemID),
              "quorvel://password/6F1C0A2E-0000-4000-8000-000000000002/password?folder=" + folder);
    EXPECT_EQ(TemporaryWorkspaceBinding::referenceURI(Kind::password, "x", folder, Field::username, itemID),
              "quorvel://password/6F1C0A2E-0000-4000-8000-000000000002/username?folder=" + folder);
    // Without an id the name is used, percent-encoded. The username field is ignored for an API
    // key, whose reference ends in "key" either way.
    EXPECT_EQ(TemporaryWorkspaceBinding::referenceURI(Kind::apiKey, "Build key", std::nullopt,
                                                      Field::username, std::nullopt),
              "quorvel://api-key/Build%20key/key");
    // An empty folder is treated like none and adds no query.
    EXPECT_EQ(TemporaryWorkspaceBinding::referenceURI(Kind::apiKey, "k", "", std::nullopt, std::nullopt),
              "quorvel://api-key/k/key");
    // A slash inside a name is encoded, since it would otherwise split the path, but slashes in
    // the folder query stay as they are. The accented letter is encoded as its two UTF-8 bytes.
    EXPECT_EQ(TemporaryWorkspaceBinding::referenceURI(Kind::apiKey, "k/\xC3\xA9", "a b/c", std::nullopt,
                                                      std::nullopt),
              "quorvel://api-key/k%2F%C3%A9/key?folder=a%20b/c");
}

TEST(TemporaryWorkspacePolicyRules, PhasesAndBindings) {
    using namespace TemporaryWorkspacePolicy;
    auto record = TemporaryWorkspaceRecord::makeNew("/work/app", "claude", kT0, kID);
    EXPECT_EQ(record.hardExpiresAt, kT0 + std::chrono::hours(24));
    const auto end = record.hardExpiresAt;
    // Grace is set an hour beyond the hard end to show that it cannot extend it: at the end itself
    // the record has expired, attached or not.
    record.graceUntil = end + std::chrono::hours(1);
    EXPECT_EQ(phase(record, true, end), Phase(Expired{}));
    EXPECT_EQ(phase(record, false, end), Phase(Expired{}));
    record.graceUntil = kT0 + std::chrono::hours(2);
    // The end of grace is exclusive: at that instant the record has expired, and one millisecond
    // earlier it is still in grace.
    EXPECT_EQ(phase(record, false, *record.graceUntil), Phase(Expired{}));
    EXPECT_EQ(phase(record, false, *record.graceUntil - std::chrono::milliseconds(1)),
              Phase(Grace{*record.graceUntil}));
    EXPECT_EQ(phase(record, true, kT0), Phase(Attached{}));
    record.graceUntil.reset();
    // With no grace stored, it runs 900 seconds from the given time but is capped at the hard end.
    // With 600 seconds left the cap applies, so the result is `end`; at kT0 the full 900 seconds
    // fit.
    EXPECT_EQ(phase(record, false, end - std::chrono::seconds(600)), Phase(Grace{end}));
    EXPECT_EQ(phase(record, false, kT0), Phase(Grace{kT0 + std::chrono::seconds(900)}));

    // Added in reverse order to show that bindings are kept sorted by name. The second "ZED"
    // replaces the first as a whole, kind and field included, so two remain.
    record.upsertBinding(binding("ZED"));
    record.upsertBinding(binding("ALPHA"));
    auto replacement = binding("ZED", Kind::password);
    replacement.field = Field::username;
    record.upsertBinding(replacement);
    ASSERT_EQ(record.bindings.size(), 2u);
    EXPECT_EQ(record.bindings[0].envName, "ALPHA");
    EXPECT_EQ(record.bindings[1], replacement);
}

class TemporaryWorkspaceStoreFiles : public ::testing::Test {
protected:
    void SetUp() override { folder_ = freshFolder("temporary-store"); }

    fs::path folder_;
};

TEST_F(TemporaryWorkspaceStoreFiles, AFileIsMadeOwnerOnlyAndReadBackAsWrittenWithSortedKeys) {
    // With the mask cleared, a mode that was created too open would show as such; the usual mask
    // could hide it. The mask belongs to the whole process, so it is put back right after the
    // calls that create files.
    const mode_t before = ::umask(0);
    TemporaryWorkspaceStore store(folder_);
    EXPECT_TRUE(store.records().empty());
    ::umask(before);
    const auto workspaces = folder_ / "Workspaces";
    // Reading alone creates the folder and the lock file with their final modes, but not the data
    // file.
    EXPECT_EQ(modeOf(workspaces), 0700u);
    EXPECT_EQ(modeOf(store.fileURL().string() + ".lock"), 0600u);
    EXPECT_FALSE(fs::exists(store.fileURL())) << "reading writes nothing";

    // The extra 400 milliseconds are there to be lost: the file keeps whole seconds, while the
    // record returned by attachBindings still has the fraction. That is why the expected record
    // below has its dates set back to kT0.
    auto record = TemporaryWorkspaceRecord::makeNew(folder_.string(), "claude",
                                                    kT0 + std::chrono::milliseconds(400), kID);
    auto api = binding("API_KEY");
    api.folderPath = record.vaultFolder;
    auto user = binding("DB_USER", Kind::password);
    user.field = Field::username;
    user.adopted = true;
    ::umask(0);
    const auto stored = store.attachBindings(record, {user, api});
    ::umask(before);
    EXPECT_EQ(modeOf(store.fileURL()), 0600u);
    const auto text = readText(store.fileURL());
    // Paths must be written with plain slashes, not the escaped form that JSON also permits.
    EXPECT_EQ(text.find("\\/"), std::string::npos) << text;
    EXPECT_NE(text.find("\"createdAt\": \"1995-05-09T06:13:20Z\""), std::string::npos) << text;
    // The kind has its own spelling in this file, "api-key". The earlier file format spelled it
    // "apiKey", and that spelling is refused here, as a later test shows.
    EXPECT_NE(text.find("\"kind\": \"api-key\""), std::string::npos) << text;
    const auto keys = {"\"schemaVersion\"", "\"workspaces\""};
    EXPECT_LT(text.find(*keys.begin()), text.find(*(keys.begin() + 1)));
    EXPECT_LT(text.find("\"agentPlatform\""), text.find("\"vaultFolder\""));

    auto expected = stored;
    expected.createdAt = kT0;
    expected.hardExpiresAt = kT0 + std::chrono::hours(24);
    EXPECT_EQ(store.records(), std::vector<TemporaryWorkspaceRecord>{expected}) << "whole seconds";
    EXPECT_EQ(stored.bindings[0].envName, "API_KEY");

    // Paths that differ by a trailing slash, blanks or a link find it.
    fs::create_directory_symlink(folder_, folder_.string() + "-link");
    for (const auto& path :
         {folder_.string() + "/", "  " + folder_.string() + " ", folder_.string() + "-link"}) {
        // All three spellings lead to the record stored under the plain path; the last one
        // requires the symbolic link to be resolved.
        EXPECT_EQ(store.recordForRepoRoot(path), expected) << path;
    }
    EXPECT_EQ(store.recordForRepoRoot("/elsewhere"), std::nullopt);
}

TEST_F(TemporaryWorkspaceStoreFiles, RecordsOfTheEarlierFileMoveInOnceAndAnUnreadableOneStays) {
    const auto earlier = folder_ / "temporary-workspaces.json";
    // The earlier format differs in its key names, in dates given as numbers of seconds, and in
    // the spelling of the API key kind. The bindings are listed with ZED first so that the sorting
    // on the way in can be seen.
    std::ofstream(earlier) << R"({"version": 1, "records": [{
        "id": "1A2B3C4D-0000-4000-8000-000000000001", "repoRoot": "/work/shop",
        "vaultFolder": "Workspaces/Temporary/shop-1a2b3c4d", "agentPlatform": "claude",
        "createdAt": 800000000, "hardExpiresAt": 800086400, "graceUntil": 800000900,
        "bindings": [
            {"envName": "ZED", "kind": "password", "itemID": "1A2B3C4D-0000-4000-8000-000000000002",
             "itemName": "db", "adopted": true, "field": "username"},
            {"envName": "API_KEY", "kind": "apiKey", "itemID": "1A2B3C4D-0000-4000-8000-000000000003",
             "itemName": "API_KEY", "folderPath": "Workspaces/Temporary/shop-1a2b3c4d", "adopted": false}]}]})";
    std::ofstream(earlier.string() + ".lock") << "";
    TemporaryWorkspaceStore store(folder_);
    // Reading is enough to trigger the move: no change is made to the store before the earlier
    // file and its lock are gone.
    const auto records = store.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, kID);
    EXPECT_EQ(records[0].repoRoot, "/work/shop");
    EXPECT_EQ(records[0].createdAt, kT0);
    EXPECT_EQ(records[0].hardExpiresAt, kT0 + std::chrono::hours(24));
    // 800000900 lies 900 seconds after createdAt, which is 15 minutes.
    EXPECT_EQ(records[0].graceUntil, kT0 + std::chrono::minutes(15));
    ASSERT_EQ(records[0].bindings.size(), 2u);
    EXPECT_EQ(records[0].bindings[0].envName, "API_KEY");
    EXPECT_EQ(records[0].bindings[0].kind, Kind::apiKey);
    EXPECT_FALSE(records[0].bindings[0].adopted);
    EXPECT_EQ(records[0].bindings[1].kind, Kind::password);
    EXPECT_EQ(records[0].bindings[1].field, Field::username);
    EXPECT_TRUE(records[0].bindings[1].adopted);
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_FALSE(fs::exists(earlier.string() + ".lock"));
    EXPECT_EQ(modeOf(store.fileURL()), 0600u);
    // The earlier file no longer exists at this point, so a new store can have these records only
    // from the new file.
    EXPECT_EQ(TemporaryWorkspaceStore(folder_).records(), records) << "read back from the new file";

    const auto other = freshFolder("temporary-store-earlier");
    // The record's id is a number and cannot be read. The store then reports no records, leaves
    // the earlier file where it is and writes no new one, so the data is not lost.
    std::ofstream(other / "temporary-workspaces.json") << R"({"version": 1, "records": [{"id": 3}]})";
    EXPECT_TRUE(TemporaryWorkspaceStore(other).records().empty());
    EXPECT_TRUE(fs::exists(other / "temporary-workspaces.json"));
    EXPECT_FALSE(fs::exists(TemporaryWorkspaceStore(other).fileURL()));
}

TEST_F(TemporaryWorkspaceStoreFiles, FilesItCannotReadStayUntouched) {
    TemporaryWorkspaceStore store(folder_);
    fs::create_directories(store.fileURL().parent_path());
    // The version is reported just for the first file, which is readable JSON from a newer schema.
    // The others give no version: one lacks it, one uses the earlier spelling of the kind, and one
    // has a fraction of a second in a date.
    const std::pair<std::string, std::optional<std::int64_t>> files[] = {
        {R"({"schemaVersion": 2, "workspaces": []})", 2},
        {R"({"workspaces": []})", std::nullopt},
        {R"({"schemaVersion": 1, "workspaces": [{"agentPlatform": "a", "bindings": [{"adopted": false,)"
         R"("envName": "A", "itemID": "1A2B3C4D-0000-4000-8000-000000000001", "itemName": "A", "kind": "apiKey"}],)"
         R"("createdAt": "2020-01-01T00:00:00Z", "hardExpiresAt": "2020-01-02T00:00:00Z",)"
         R"("id": "1A2B3C4D-0000-4000-8000-000000000001", "repoRoot": "/r", "vaultFolder": "v"}]})",
         std::nullopt},
        {R"({"schemaVersion": 1, "workspaces": [{"agentPlatform": "a", "bindings": [],)"
         R"("createdAt": "2020-01-01T00:00:00.5Z", "hardExpiresAt": "2020-01-02T00:00:00Z",)"
         R"("id": "1A2B3C4D-0000-4000-8000-000000000001", "repoRoot": "/r", "vaultFolder": "v"}]})",
         std::nullopt},
    };
    for (const auto& [text, version] : files) {
        SCOPED_TRACE(text);
        std::ofstream(store.fileURL()) << text;
        // Changes are tried as well as the read, because a change that took an unreadable file for
        // an empty one would overwrite it.
        const std::vector<std::function<void()>> operations = {
            [&] { (void)store.records(); },
            [&] { store.upsertRecord(TemporaryWorkspaceRecord::makeNew("/r", "a", kT0, kID)); },
            [&] { (void)store.removeRecord(kID); },
            [&] { (void)store.attachBindings(TemporaryWorkspaceRecord::makeNew("/r", "a", kT0, kID), {}); },
        };
        for (const auto& operation : operations) {
            try {
                operation();
                ADD_FAILURE() << "the operation went through";
            } catch (const TemporaryWorkspaceStoreError& failure) {
                // Another type of exception is not caught here and fails the test.
                EXPECT_EQ(failure.unsupportedSchemaVersion(), version) << failure.what();
            }
        }
        EXPECT_EQ(readText(store.fileURL()), text);
    }

    // A lower version and an unknown key are accepted on reading, and the next change writes the
    // file with the current version.
    std::ofstream(store.fileURL()) << R"({"schemaVersion": 0, "workspaces": [], "later": true})";
    EXPECT_TRUE(store.records().empty());
    store.upsertRecord(TemporaryWorkspaceRecord::makeNew("/r", "a", kT0, kID));
    EXPECT_NE(readText(store.fileURL()).find("\"schemaVersion\": 1"), std::string::npos);
}

TEST_F(TemporaryWorkspaceStoreFiles, ChangesMergeReplaceAndLeaveAbsentRecordsAlone) {
    TemporaryWorkspaceStore store(folder_);
    auto record = TemporaryWorkspaceRecord::makeNew("/work/app", "claude", kT0, kID);
    record.graceUntil = kT0 + std::chrono::minutes(5);
    const auto a = binding("A");
    const auto b = binding("B");
    store.attachBindings(record, {a, b});
    // Sets the stored grace to one minute while the local `record` keeps five, so the two differ
    // when the record is attached again below.
    store.updateRecord(kID, [](auto& stored) { stored.graceUntil = kT0 + std::chrono::minutes(1); });

    const auto bytes = readText(store.fileURL());
    const auto modified = fs::last_write_time(store.fileURL());
    const auto other = platform::Uuid::random();
    // An unknown id makes both calls return false without writing. Equal bytes alone would not
    // prove that, since a rewrite could produce the same text, so the modification time is
    // compared too.
    EXPECT_FALSE(store.updateRecord(other, [](auto& stored) { stored.agentPlatform = "x"; }));
    EXPECT_FALSE(store.removeRecord(other));
    EXPECT_EQ(readText(store.fileURL()), bytes);
    EXPECT_EQ(fs::last_write_time(store.fileURL()), modified);

    // The same workspace: the new binding of A wins, B stays, grace ends,
    // the dates are kept.
    auto newA = binding("A");
    const auto same = store.attachBindings(record, {newA});
    // The bindings compare equal only if the random item id matches, so this shows that the new A
    // was taken and the old B kept.
    EXPECT_EQ(same.bindings, (std::vector<TemporaryWorkspaceBinding>{newA, b}));
    EXPECT_FALSE(same.graceUntil);
    EXPECT_EQ(same.createdAt, kT0);

    // Known names keep their stored item; only C is added.
    auto upsert = record;
    // This B has a new random id, yet the stored one is expected to survive. upsertRecord differs
    // here from attachBindings, where the given binding replaced the stored one of the same name.
    upsert.bindings = {binding("B"), binding("C")};
    store.upsertRecord(upsert);
    const auto merged = store.records().front();
    ASSERT_EQ(merged.bindings.size(), 3u);
    EXPECT_EQ(merged.bindings[1], b);
    EXPECT_EQ(merged.bindings[2].envName, "C");

    // A twin with another folder is replaced by the record with exactly the
    // given bindings, at the end.
    store.upsertRecord(
        TemporaryWorkspaceRecord::makeNew("/work/other", "codex", kT0, platform::Uuid::random()));
    // Same id and root as the stored record, but another vault folder. The unrelated record added
    // just before makes the order visible: the replacement is at index 1, after it, rather than in
    // its old place.
    auto moved = record;
    moved.vaultFolder = "Workspaces/Temporary/elsewhere";
    const auto c = binding("C");
    store.attachBindings(moved, {c});
    const auto all = store.records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].vaultFolder, "Workspaces/Temporary/elsewhere");
    // A and B are gone along with the old record; nothing was merged across the change of folder.
    EXPECT_EQ(all[1].bindings, std::vector<TemporaryWorkspaceBinding>{c});
    EXPECT_TRUE(store.removeRecord(kID));
    // The second removal finds nothing and says so.
    EXPECT_FALSE(store.removeRecord(kID));
}

TEST_F(TemporaryWorkspaceStoreFiles, TwoProcessesBindingAtOnceLoseNothing) {
    constexpr int kPerProcess = 25;
    // The record exists before the processes start, so both of them merge into it.
    TemporaryWorkspaceStore(folder_).upsertRecord(
        TemporaryWorkspaceRecord::makeNew("/work/app", "claude", kT0, kID));
    ASSERT_TRUE(inProcessesAtOnce(2, [&](int process) {
        TemporaryWorkspaceStore store(folder_);
        const auto record = TemporaryWorkspaceRecord::makeNew("/work/app", "claude", kT0, kID);
        for (int n = 0; n < kPerProcess; ++n) {
            // Names such as "P0_3" and "P1_3" do not collide between the processes, so a missing
            // one means that a process wrote back a list read before the other's change.
            store.attachBindings(record, {binding("P" + std::to_string(process) + "_" + std::to_string(n))});
        }
    }));
    const auto records = TemporaryWorkspaceStore(folder_).records();
    ASSERT_EQ(records.size(), 1u);
    // One record with 2 × 25 = 50 bindings.
    EXPECT_EQ(records.front().bindings.size(), 2u * kPerProcess);
}

TEST(WorkspaceKnownRootsStoreFiles, RootsAreNormalisedMovedToTheFrontAndMerged) {
    const auto folder = freshFolder("known-roots");
    WorkspaceKnownRootsStore store(folder);
    EXPECT_TRUE(store.load().empty());
    fs::create_directories(store.fileURL().parent_path());
    // Written by hand to see the clean-up on reading: the first entry is trimmed to "/a/b", the
    // second then repeats it, the blank one is dropped, and "/a/./c/../d" is reduced to "/a/d".
    std::ofstream(store.fileURL())
        << R"({"roots": [" /a/b/ ", "/a/b", "", "/a/./c/../d"], "schemaVersion": 0})";
    EXPECT_EQ(store.load(), (std::vector<std::string>{"/a/b", "/a/d"}));
    // White space bared by the closing slashes goes too: a root is read
    // back in the form it is kept in, and the same root is kept once.
    std::ofstream(store.fileURL())
        << R"({"roots": ["/a/b /", "/a/b", "/ /", "/a/ \t/ /"], "schemaVersion": 1})";
    // Trimming slashes and white space has to repeat until neither is left. "/a/b /" loses its
    // slash, then the blank this exposes; "/ /" shrinks to "/", which is kept as the root itself.
    EXPECT_EQ(store.load(), (std::vector<std::string>{"/a/b", "/", "/a"}));
    for (const char* path : {"v /", "/a/b /", " /a/ \t/ /", "/a/b"}) {
        const std::string root = WorkspaceKnownRootsStore::normalizedRoot(path);
        // Normalising a second time must change nothing, or a root could fail to match its own
        // stored form.
        EXPECT_EQ(WorkspaceKnownRootsStore::normalizedRoot(root), root) << path;
    }

    const auto written = [&] { return fs::last_write_time(store.fileURL()); };
    store.save({"/one", "/two", "/three"});
    auto before = written();
    // Three changes without effect: the root is already at the front, the path is blank, and the
    // merged roots are known. None may touch the file, and the time taken above would show it.
    store.addRoot("/one/");
    store.addRoot("   ");
    store.mergeRoots({"/two", "/three"});
    EXPECT_EQ(written(), before) << "nothing changed";
    // Adding a known root moves it to the front without a second entry, and the others keep their
    // order.
    store.addRoot("/three");
    EXPECT_EQ(store.load(), (std::vector<std::string>{"/three", "/one", "/two"}));
    // Merging behaves differently from adding: known roots stay where they are, and new ones go to
    // the end in the order given.
    store.mergeRoots({"/four", "/one", "/five"});
    EXPECT_EQ(store.load(), (std::vector<std::string>{"/three", "/one", "/two", "/four", "/five"}));
    std::ofstream(store.fileURL()) << R"({"roots": ["/x/"], "schemaVersion": 0})";
    // The root to remove is not in the list, yet the file is written again, because its content is
    // in an old form: version 0 and a root with a closing slash.
    store.removeRoot("/absent");
    EXPECT_NE(readText(store.fileURL()).find("\"schemaVersion\": 1"), std::string::npos) << "rewritten";
    EXPECT_EQ(store.load(), std::vector<std::string>{"/x"});
    // The test created both the folder and the file itself, so these modes show that the store
    // tightens what it finds, not just what it creates.
    EXPECT_EQ(modeOf(store.fileURL()), 0600u);
    EXPECT_EQ(modeOf(store.fileURL().parent_path()), 0700u);
    EXPECT_EQ(readText(store.fileURL()).find("\\/"), std::string::npos);

    const std::string newer = R"({"roots": ["/x"], "schemaVersion": 2})";
    std::ofstream(store.fileURL()) << newer;
    // Each call must refuse the newer version and name it, and the text must be intact after all
    // of them.
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { (void)store.load(); }, [&] { store.addRoot("/y"); }, [&] { store.mergeRoots({"/y"}); },
             [&] { store.removeRoot("/x"); }}) {
        try {
            operation();
            ADD_FAILURE() << "the operation went through";
        } catch (const WorkspaceKnownRootsStoreError& failure) {
            EXPECT_EQ(failure.unsupportedSchemaVersion(), 2);
        }
    }
    EXPECT_EQ(readText(store.fileURL()), newer);
}

TEST(WorkspaceKnownRootsStoreFiles, TwoProcessesAddingAtOnceLoseNothing) {
    constexpr int kPerProcess = 25;
    const auto folder = freshFolder("known-roots-processes");
    // There is no file yet, so the two processes also compete to create it. The roots are
    // distinct, from "/work/p0-0" to "/work/p1-24".
    ASSERT_TRUE(inProcessesAtOnce(2, [&](int process) {
        WorkspaceKnownRootsStore store(folder);
        for (int n = 0; n < kPerProcess; ++n) {
            store.addRoot("/work/p" + std::to_string(process) + "-" + std::to_string(n));
        }
    }));
    // The number is checked and not the order, which depends on how the two processes took turns.
    EXPECT_EQ(WorkspaceKnownRootsStore(folder).load().size(), 2u * kPerProcess);
}

} // namespace quorvel::workspace_stores_test
