/*
 * Checks the history of remote approval decisions: its JSON form, its size-limited file with the
 * newest entry first, and the reduction of requests to history items. Recording returns the list
 * that was kept, so the tests can compare it with what a later load reads from the file. Entries
 * built from the same seed are equal, which allows whole lists to be compared. The file tests also
 * cover contents that cannot be read and two processes writing at once, while the item test works
 * on signed requests alone.
 */
#include "RemoteApprovalTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteApprovalHistory.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <fstream>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace remote_approval_testing;
namespace fs = std::filesystem;

// The two identifiers are the only fields that depend on the seed, so entries with different seeds
// differ just there.
RemoteApprovalHistoryEntry entry(std::uint8_t seed) {
    RemoteApprovalHistoryEntry e;
    e.id = uuid(seed);
    e.bridgeRequestID = uuid(seed + 100);
    e.decision = RemoteApprovalHistoryDecision::expired;
    // The half second makes the read-back comparisons cover fractions of a second.
    e.respondedAt = platform::dateFromSecondsSince1970(1'700'000'000.5);
    e.macName = "laptop";
    e.callerDisplayName = "claude";
    e.workingDirectory = "/home/me/project";
    e.capabilities = {"List", "Run"};
    e.environmentScope = "staging";
    e.folderScopes = {"Work"};
    // One item has a folder and the other has none, so a round trip covers both forms.
    e.requestedItems = {{"API Key", "Deploy key", "Work"}, {"Password", "Mail", std::nullopt}};
    return e;
}

class RemoteApprovalHistoryTest : public ::testing::Test {
protected:
    // The extra "nested" level means the store has to create more than one missing directory
    // before it can write.
    fs::path folder_ = platform::paths::temporaryDirectory() /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() / "nested";
    fs::path file_ = folder_ / "history.json";
};

TEST_F(RemoteApprovalHistoryTest, RecordsNewestFirstUpToTheCountInAPrivateFile) {
    RemoteApprovalHistoryStore store(file_, 3);
    // A file that does not exist yet is an empty history, not an error.
    EXPECT_TRUE(store.load().empty());
    EXPECT_EQ(store.record(entry(1)), std::vector{entry(1)});
    // Owner-only modes, on the folder as well as the file, are in place after the first record.
    EXPECT_EQ(platform::files::permissions(folder_), 0700U);
    EXPECT_EQ(platform::files::permissions(file_), 0600U);

    store.record(entry(2));
    store.record(entry(3));
    // With a limit of 3, the fourth entry pushes out entry 1, the oldest.
    EXPECT_EQ(store.record(entry(4)), (std::vector{entry(4), entry(3), entry(2)}));
    EXPECT_EQ(store.load(), (std::vector{entry(4), entry(3), entry(2)}));

    // A limit of zero keeps nothing, not even the new entry, and the three entries stored before
    // are replaced by an empty array.
    EXPECT_TRUE(RemoteApprovalHistoryStore(file_, 0).record(entry(5)).empty());
    std::error_code error;
    EXPECT_EQ(platform::json::parse(*platform::files::readTextFile(file_, error)), Json::array());
}

TEST_F(RemoteApprovalHistoryTest, OptionalKeysAreLeftOutAndEntriesReadBackEqual) {
    RemoteApprovalHistoryEntry bare = entry(1);
    bare.bridgeRequestID.reset();
    bare.requestedItems = {{"Password", "Mail", std::nullopt}};
    const Json written = bare.toJson();
    // An absent optional leaves its key out altogether instead of writing null.
    EXPECT_FALSE(written.contains("bridgeRequestID"));
    EXPECT_FALSE(written.contains("ssh"));
    EXPECT_FALSE(written.at("requestedItems").at(0).contains("folderPath"));
    EXPECT_EQ(written.at("id"), uuid(1).uppercaseString());
    EXPECT_EQ(RemoteApprovalHistoryEntry::fromJson(written), bare);

    RemoteApprovalHistoryEntry ssh = entry(2);
    ssh.bridgeRequestID.reset();
    ssh.ssh = RemoteApprovalSSHHistory{
        uuid(9), "deploy", "example.org", "git", std::nullopt, SSHJITApprovalMode::session, 600};
    EXPECT_EQ(ssh.toJson().at("ssh").at("mode"), "session");
    EXPECT_EQ(RemoteApprovalHistoryEntry::fromJson(ssh.toJson()), ssh);

    // Reading is strict about an unknown decision and a missing required key but ignores keys it
    // does not know, so a record with additional fields still loads.
    Json unknown = written;
    unknown["decision"] = "ignored";
    EXPECT_THROW(RemoteApprovalHistoryEntry::fromJson(unknown), platform::json::JsonError);
    Json missing = written;
    missing.erase("macName");
    EXPECT_THROW(RemoteApprovalHistoryEntry::fromJson(missing), platform::json::JsonError);
    Json extra = written;
    extra["later"] = 1;
    EXPECT_EQ(RemoteApprovalHistoryEntry::fromJson(extra), bare);
}

TEST_F(RemoteApprovalHistoryTest, AFileThatIsNoHistoryBlocksRecordingAndStaysAsItWas) {
    fs::create_directories(folder_);
    // The three texts fail at different depths: valid JSON that is no array, an array whose
    // element is no entry, and text that is not JSON.
    for (const std::string text : {"{\"not\":\"an array\"}", "[{\"id\":1}]", "not json"}) {
        // The temporary stream truncates the previous text and is closed at the end of this
        // statement, so the store reads the complete new contents.
        std::ofstream(file_) << text;
        RemoteApprovalHistoryStore store(file_, 5);
        EXPECT_THROW(store.load(), platform::json::JsonError) << text;
        // Recording has to fail before it writes, or the unreadable contents would be replaced by
        // a history of one entry.
        EXPECT_THROW(store.record(entry(1)), platform::json::JsonError) << text;
        std::error_code error;
        EXPECT_EQ(platform::files::readTextFile(file_, error), text);
    }
}

TEST_F(RemoteApprovalHistoryTest, TwoProcessesRecordingAtOnceLoseNoEntry) {
    constexpr int each = 40;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The child reports through its exit code and leaves with _exit, so it never returns
            // into its copy of the test runner. Catching everything keeps an exception from
            // unwinding there as well.
            int code = 0;
            try {
                // The limit is far above the 80 entries written, so trimming cannot explain a
                // missing one.
                RemoteApprovalHistoryStore store(file_, 1000);
                for (int n = 0; n < each; ++n) {
                    // Writer 0 uses seeds 0 to 39 and writer 1 uses 40 to 79, so no identifier
                    // repeats and all seeds fit in a byte.
                    store.record(entry(static_cast<std::uint8_t>(writer * each + n)));
                }
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(child);
    }
    // Both children must have ended before the file is loaded, or entries still to be written
    // would look lost.
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Counting distinct identifiers keeps a duplicated entry from hiding a lost one.
    std::set<platform::Uuid> ids;
    for (const auto& kept : RemoteApprovalHistoryStore(file_, 1000).load()) {
        ids.insert(kept.id);
    }
    EXPECT_EQ(ids.size(), 2U * each);
}

TEST(RemoteApprovalHistoryItems, EachItemOnceAtItsFirstPlace) {
    Devices devices;
    const auto input = [](std::vector<RemoteJITApprovalItemReference> items) {
        return RemoteJITApprovalDescriptorInput::make(uuid(9), issuedAt, smallestCaller(),
                                                      {AgentJITCapability::list}, AgentJITFolderScope::root(),
                                                      std::nullopt, std::move(items), issuedAt + 60'000);
    };
    using Kind = RemoteJITApprovalItemKind;
    const auto item = [](std::uint8_t id, Kind kind, const char* name) {
        return RemoteJITApprovalItemReference::make(uuid(id), kind, name, std::nullopt);
    };
    const auto request = [&](std::vector<RemoteJITApprovalItemReference> items, std::uint8_t approval) {
        return signedRequest(RemoteJITApprovalDescriptor::make(uuid(approval), Bytes(32, 1),
                                                               input(std::move(items)), devices.binding,
                                                               std::nullopt),
                             devices.macKey);
    };
    // Item 2 appears in both requests with the same kind and is listed once, at its place in the
    // first. Identifier 1 comes back as a note instead of an API key and is listed again, so the
    // kind is part of what makes an item the same. The certificate precedes the note although it
    // was passed in after it, because the descriptor's own order counts.
    const auto items = RemoteApprovalHistoryMetadataResolver::historyItems(
        {request({item(1, Kind::apiKey, "a"), item(2, Kind::ssh, "b")}, 50),
         request({item(2, Kind::ssh, "b"), item(1, Kind::note, "c"), item(3, Kind::certificate, "d")}, 51)});
    EXPECT_EQ(items, (std::vector<RemoteApprovalHistoryItem>{{"API Key", "a", std::nullopt},
                                                             {"SSH Key", "b", std::nullopt},
                                                             {"Certificate", "d", std::nullopt},
                                                             {"Secure Note", "c", std::nullopt}}))
        << "within a request, in the order its descriptor holds the items";
}

} // namespace
} // namespace quorvel
