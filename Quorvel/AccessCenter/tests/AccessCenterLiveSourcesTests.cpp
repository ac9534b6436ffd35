// The loader over the real journal stores, as the app binds them.

#include "Quorvel/AccessCenter/AccessCenterLiveSources.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Findings/AgentCommandFindingDetector.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace quorvel {
namespace access_center_live_sources_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Writes journal files, loads them through the app's live dependencies and checks the resulting
// snapshot. Each test gets its own empty folder, appends through the real stores or writes the
// audit log by hand, and then runs a pass of the loader. Two tests append more and run a second
// pass on the same loader. The grant sources are fixed: agent grants are none or a given list, and
// the SSH source fails whenever its snapshot is asked for, so each pass also has to cope with one
// failing source.
class NoAgentGrants final : public AgentJITGrantControlling {
public:
    AgentJITGrantSnapshotPayload snapshot() override { return {}; }
    void revoke(const platform::Uuid&) override {}
    void revokeAll() override {}
    // A grant has to be returned and there is none to give, so this throws, while the revocations
    // can simply do nothing.
    AgentJITGrant renew(const platform::Uuid&) override { throw std::runtime_error("no grant"); }
};

class NoSSHGrants final : public SSHJITGrantControlling {
public:
    SSHJITGrantSnapshotPayload snapshot() override {
        // The loader must turn this into the snapshot's SSH error text and still deliver the
        // journals.
        throw platform::LocalizedError(0, "The SSH agent is not running.");
    }
    void revoke(const platform::Uuid&) override {}
    void cancelPendingRequest(const platform::Uuid&) override {}
    void revokeAll() override {}
};

// The journals' files in a new, empty folder of that name.
AccessCenterJournalFiles journalFilesIn(const std::string& name) {
    const auto folder = platform::paths::temporaryDirectory() / name;
    // Clears what an earlier run left, since the tests count journal entries exactly.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Filled by position with values that are all paths, so two swapped entries would still
    // compile and send a store to the wrong file. None of the files exists yet; each appears when
    // something is written to it.
    return {folder / "commands.jsonl", folder / "file-activity.jsonl",   folder / "trees.jsonl",
            folder / "network.jsonl",  folder / "network-active.json",   folder / "lineage.jsonl",
            folder / "audit.log",      folder / "ssh-agent-session.json"};
}

TEST(AccessCenterLiveSources, APassReadsTheJournalsAndTheNextSeesWhatWasAppendedSince) {
    const AccessCenterJournalFiles files = journalFilesIn("access-center-live");
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // Dates the event a minute before the pass, so it lies in the past for the loader.
    const auto command = [&](const std::string& text) {
        AgentCommandEvent event;
        event.id = platform::Uuid::random();
        event.recordedAt = now - 1min;
        event.agentPlatform = "claude-code";
        event.command = text;
        event.arguments = {text};
        return event;
    };
    AgentCommandHistoryStore(files.commandEvents).append(command("ls"));
    AgentFileActivityEvent read;
    read.id = platform::Uuid::random();
    read.recordedAt = now - 1min;
    read.path = "/home/dev/project/.env";
    AgentFileActivityStore(files.fileActivity).append(read);

    NoAgentGrants agents;
    NoSSHGrants ssh;
    // The callback supplies no further commands, so the command counts below come from the journal
    // alone.
    AccessCenterSnapshotLoader loader(accessCenterLiveDependencies(
        {agents, ssh, files, {}, {}, [](const std::vector<AgentJITGrant>&, platform::Date) {
             return std::vector<AgentCommandEvent>{};
         }}));
    const auto first = loader.load(true, now);
    ASSERT_EQ(first.commandEvents.size(), 1u);
    EXPECT_EQ(first.commandEvents[0].command, "ls");
    // A lower bound, because the pass may add file activity implied by commands to the one
    // recorded read.
    EXPECT_GE(first.fileActivityEvents.size(), 1u);
    // Most of the journal files were never created here, and their absence must not count as a
    // load error. The message is dereferenced just when the check fails, which is when it holds a
    // value.
    EXPECT_FALSE(first.insightLoadError) << *first.insightLoadError;
    EXPECT_EQ(first.sshGrantLoadError, "SSH grants could not be refreshed. The SSH agent is not running.");

    // Appended through a new store object, so the loader can learn of it from the file alone. The
    // second pass must return both commands, oldest first.
    AgentCommandHistoryStore(files.commandEvents).append(command("cat .env"));
    const auto second = loader.load(false, now);
    ASSERT_EQ(second.commandEvents.size(), 2u);
    EXPECT_EQ(second.commandEvents[1].command, "cat .env");
}

// One bad line of the audit log is passed over and counted: the insights
// keep every other record instead of losing them all.
TEST(AccessCenterLiveSources, ABadAuditRecordIsPassedOverWithACount) {
    const AccessCenterJournalFiles files = journalFilesIn("access-center-bad-audit");
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string log;
    for (int n = 0; n < 3; ++n) {
        BridgeAuditRecord record;
        record.command = BridgeRequestType::getPassword;
        record.itemId = "item-" + std::to_string(n);
        record.approvedBy = "session";
        // The records lie three, two and one minutes before now, in the order they are written.
        record.timestamp = now - std::chrono::minutes(3 - n);
        log += platform::json::canonicalJson(
                   Json{{"version", 10}, {"record", record.toJson()}, {"entryHash", std::string(64, '0')}}) +
               "\n";
        if (n == 0) {
            // Valid JSON up to the point where the record's value should begin. It follows the
            // first record, so the log has four lines: good, bad, good, good. A reader that
            // stopped at the bad line would return one record instead of three.
            log += "{\"version\":10,\"record\":\n";
        }
    }
    // The temporary stream is closed at the end of this statement, so the whole log is on disk
    // before the loader reads it.
    std::ofstream(files.auditLog) << log;
    NoAgentGrants agents;
    NoSSHGrants ssh;
    AccessCenterSnapshotLoader loader(accessCenterLiveDependencies(
        {agents, ssh, files, {}, {}, [](const std::vector<AgentJITGrant>&, platform::Date) {
             return std::vector<AgentCommandEvent>{};
         }}));
    const auto snapshot = loader.load(true, now);
    EXPECT_FALSE(snapshot.insightLoadError) << *snapshot.insightLoadError;
    ASSERT_EQ(snapshot.auditRecords.size(), 3u);
    EXPECT_EQ(snapshot.auditRecords[0].itemId, "item-0");
    EXPECT_EQ(snapshot.unreadableAuditRecords, 1u);
}

class GivenAgentGrants final : public AgentJITGrantControlling {
public:
    explicit GivenAgentGrants(std::vector<AgentJITGrant> grants) : grants_(std::move(grants)) {}
    // Hands out the same active list each time, with an empty history. The revocations below leave
    // it unchanged.
    AgentJITGrantSnapshotPayload snapshot() override { return {grants_, {}}; }
    void revoke(const platform::Uuid&) override {}
    void revokeAll() override {}
    AgentJITGrant renew(const platform::Uuid&) override { throw std::runtime_error("no grant"); }

private:
    std::vector<AgentJITGrant> grants_;
};

// The findings worked out while the bridge answers are the detector's over
// the pass's lists, whether the file activity came as recorded or with
// what the commands imply.
TEST(AccessCenterLiveSources, TheFindingsAreTheDetectorsOverThePassLists) {
    const AccessCenterJournalFiles files = journalFilesIn("access-center-live-findings");
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    const AgentJITGrant grant = AgentJITGrant::make({.id = platform::Uuid::random(),
                                                     .agentName = "claude",
                                                     .callerFingerprint = {},
                                                     .capabilities = {AgentJITCapability::exec},
                                                     .createdAt = now - 1h,
                                                     .expiresAt = now + 1h,
                                                     .approvedBy = "mac-panel"});
    // Ties the command to the grant by id, as the file read below is, so the detector can relate
    // both to it.
    const auto command = [&](const std::string& text, std::vector<std::string> arguments) {
        AgentCommandEvent event;
        event.id = platform::Uuid::random();
        event.recordedAt = now - 1min;
        event.agentPlatform = "claude-code";
        event.agentJITGrantID = grant.id;
        event.command = text;
        event.arguments = std::move(arguments);
        return event;
    };
    AgentCommandHistoryStore(files.commandEvents)
        .append(command("quorvel get TOKEN", {"quorvel", "get", "TOKEN"}));
    AgentFileActivityEvent read;
    read.id = platform::Uuid::random();
    read.recordedAt = now - 2min;
    read.agentJITGrantID = grant.id;
    read.path = "/home/dev/project/.env";
    read.workspaceRoot = "/home/dev/project";
    AgentFileActivityStore(files.fileActivity).append(read);

    GivenAgentGrants agents({grant});
    NoSSHGrants ssh;
    AccessCenterSnapshotLoader loader(accessCenterLiveDependencies(
        {agents, ssh, files, {}, {}, [](const std::vector<AgentJITGrant>&, platform::Date) {
             return std::vector<AgentCommandEvent>{};
         }}));
    // Runs the detector again over the lists in the snapshot itself, so a difference means the
    // loader worked from other lists than it returned. The clock is read a little later than
    // during the pass, so the comparison counts on findings that do not change in between.
    const auto expected = [&](const AccessCenterRefreshSnapshot& snapshot) {
        return AgentCommandFindingDetector::findings(snapshot.grants, snapshot.commandEvents,
                                                     snapshot.fileActivityEvents, snapshot.networkSnapshots,
                                                     snapshot.auditRecords, std::chrono::system_clock::now());
    };
    const auto recorded = loader.load(true, now);
    // Exactly the recorded read: fetching a secret by name implies no file access.
    EXPECT_EQ(recorded.fileActivityEvents.size(), 1u);
    EXPECT_EQ(recorded.findings, expected(recorded));
    // Two empty lists would also compare equal, so this makes sure the detector found something.
    EXPECT_GE(recorded.findings.size(), 2u);

    // A command that names a file adds what it implies to the file activity.
    AgentCommandHistoryStore(files.commandEvents)
        .append(command("cat .env", {"cat", "/home/dev/project/.env"}));
    const auto inferred = loader.load(false, now);
    // One recorded read plus at least one implied by the cat command. The findings must then be
    // worked out over this larger list, and grow with it.
    EXPECT_GT(inferred.fileActivityEvents.size(), 1u);
    EXPECT_EQ(inferred.findings, expected(inferred));
    EXPECT_GT(inferred.findings.size(), recorded.findings.size());
}

} // namespace access_center_live_sources_tests
} // namespace quorvel
