/*
 * Runs AccessCenterSnapshotLoader over sources that count their calls and fail on demand, and
 * checks which lists a pass reads again, which it hands out unchanged and how a failure shows in
 * the snapshot. The journals' files are real but serve only to be seen changing; what a reader
 * answers comes from memory. Tests run several passes on one loader, because each pass is judged
 * against what the one before it left cached. Two tests make sources wait for each other, so they
 * succeed only if the loader runs them at once.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterSnapshotLoader.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace access_center_snapshot_loader_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Uuid;

// Every pass gets this same date, so a difference between two passes can come only from the
// sources.
const platform::Date passDate = platform::dateFromSecondsSince1970(1'773'133'200);
// Dereferenced with no check, so the text must stay a valid UUID. The findings below name this id
// to be grouped under the grant.
const Uuid grantA = *Uuid::parse("C1000000-0000-4000-8000-000000000001");

AgentJITGrant grant(const Uuid& id) {
    return AgentJITGrant::make({.id = id,
                                .agentName = "claude",
                                .callerFingerprint = {},
                                .capabilities = {AgentJITCapability::exec},
                                .createdAt = passDate - 1h,
                                .expiresAt = passDate + 1h,
                                .approvedBy = "mac-panel"});
}

// Each call draws a new id, so two events made for "100:1" and "ls" are equal in all but that;
// recognising a known command cannot rest on the id.
AgentCommandEvent observed(const std::string& process, const std::string& command) {
    AgentCommandEvent event;
    event.id = Uuid::random();
    event.recordedAt = passDate;
    event.captureSource = AgentCommandCaptureSource::process;
    event.processIdentifier = process;
    event.terminalSessionScope = "pts/3";
    event.command = command;
    event.arguments = {command};
    event.executable = "/usr/bin/" + command;
    return event;
}

// Sources whose files are real and whose readers count their calls; a
// reader fails while its name is in `failing`. The journals are read
// beside the bridge's answers, so the count is kept under a lock.
class LoaderSources {
public:
    // The folder's name is fixed, so files left by an earlier test would be found by the next one
    // unless they were cleared. Two of these objects must not be alive at once.
    LoaderSources() {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }

    fs::path file(const std::string& name) const { return folder_ / name; }
    // Appending makes the file longer at every write, so it differs even when two writes fall on
    // the same file time. The stream is a temporary and closes here, before the next pass looks.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(file(name), std::ios::app) << text;
    }
    // Uses find so that asking about a reader never called gives zero without adding an entry.
    int calls(const std::string& name) const {
        const std::lock_guard lock(callsLock_);
        const auto found = calls_.find(name);
        return found == calls_.end() ? 0 : found->second;
    }

    AccessCenterSnapshotLoader::Dependencies dependencies() {
        AccessCenterSnapshotLoader::Dependencies d;
        // Counts before it throws, so a failed read is a call as well. The lambdas below copy this
        // helper, since it is local, but it keeps `this`: the sources must outlive the loader.
        const auto counted = [this](const std::string& name) {
            {
                const std::lock_guard lock(callsLock_);
                ++calls_[name];
            }
            if (failing.contains(name)) {
                throw platform::LocalizedError(0, name + " could not be read");
            }
        };
        d.loadGrantSnapshot = [this, counted] {
            counted("grants");
            return AgentJITGrantSnapshotPayload{grants, {}};
        };
        d.loadSSHGrantSnapshot = [counted] {
            counted("ssh");
            return SSHJITGrantSnapshotPayload{};
        };
        d.loadSSHSessionStatus = [](platform::Date) { return SSHAgentSessionStatus::inactive(); };
        d.loadMCPAdmissionFindings = [](const std::vector<AgentJITGrant>&) {
            return std::vector<MCPClientServerFinding>{};
        };
        d.loadHumanSessions = [] { return std::vector<BridgeActiveSession>{}; };
        // Answers the list in memory and never parses commands.jsonl; the file only tells the
        // loader whether to ask.
        d.loadCommandEvents = [this, counted] {
            counted("commands");
            return journal;
        };
        d.commandEventsFileURL = file("commands.jsonl");
        // The commands seen running. The loader is expected to record those that the journal
        // lacks.
        d.processEvents = [this](const std::vector<AgentJITGrant>&, platform::Date) { return running; };
        // Grows the list and the file together: without the write the file would look unchanged
        // and the loader would keep its old list.
        d.recordCommandEvent = [this, counted](const AgentCommandEvent& event) {
            counted("record");
            // The limit is on the journal's size, not on calls: with a limit of 2 and one event
            // held, one more is taken and the next throws.
            if (recordLimit && journal.size() >= *recordLimit) {
                throw platform::LocalizedError(0, "the journal is full");
            }
            journal.push_back(event);
            write("commands.jsonl", "event\n");
        };
        d.loadFileActivityEvents = [counted] {
            counted("fileActivity");
            return std::vector<AgentFileActivityEvent>{};
        };
        d.fileActivityFileURL = file("file-activity.jsonl");
        d.loadProcessTreeRuns = [counted] {
            counted("processTrees");
            return std::vector<InjectedProcessTreeRun>{};
        };
        d.processTreeFileURL = file("trees.jsonl");
        d.loadNetworkActivity = [counted] {
            counted("network");
            return std::vector<AgentNetworkActivityRunSnapshot>{};
        };
        d.networkHistoryFileURL = file("network.jsonl");
        // One reader stands behind two files, and a change to this one alone must cause a read
        // too.
        d.networkActiveFileURL = file("network-active.json");
        d.loadAuditRecords = [counted](platform::Date) {
            counted("audit");
            return std::vector<BridgeAuditRecord>{};
        };
        d.auditFileURL = file("audit.jsonl");
        d.loadKnownVaultItems = [counted] {
            counted("vaultItems");
            return std::vector<AgentJITGrantItemReference>{};
        };
        // Ignores its inputs, so only the call count shows whether the findings were made again.
        d.makeFindings = [this, counted](const std::vector<AgentJITGrant>&,
                                         const std::vector<AgentCommandEvent>&,
                                         const std::vector<AgentFileActivityEvent>&,
                                         const std::vector<AgentNetworkActivityRunSnapshot>&,
                                         const std::vector<BridgeAuditRecord>&) {
            counted("findings");
            return findings;
        };
        d.loadLineageRecords = [counted] {
            counted("lineage");
            return std::vector<AgentLineageRecord>{};
        };
        d.lineageFileURL = file("lineage.jsonl");
        // Hands back the very list it was given, so the merge adds no new list identity of its
        // own.
        d.mergeFileActivity = [counted](const std::vector<AgentCommandEvent>&,
                                        const SharedList<AgentFileActivityEvent>& recorded) {
            counted("merge");
            return recorded;
        };
        return d;
    }

    std::vector<AgentJITGrant> grants{grant(grantA)};
    std::vector<AgentCommandEvent> journal;
    std::vector<AgentCommandEvent> running;
    std::optional<std::size_t> recordLimit;
    std::vector<AgentCommandFinding> findings;
    // Holds the names passed to `counted`. Readers look at it without the lock, so it is changed
    // only between passes.
    std::set<std::string> failing;

private:
    fs::path folder_ = platform::paths::temporaryDirectory() / "access-center-loader";
    // Mutable so that the const calls() can lock it.
    mutable std::mutex callsLock_;
    std::map<std::string, int> calls_;
};

// The counted readers that are tied to files, by reader name and not by file name.
const std::vector<std::string> journals{"commands",     "lineage", "fileActivity",
                                        "processTrees", "network", "audit"};

TEST(AccessCenterSnapshotLoader, APassReadsAgainOnlyTheJournalsWhoseFilesChanged) {
    LoaderSources sources;
    AccessCenterSnapshotLoader loader(sources.dependencies());
    const auto first = loader.load(true, passDate);
    for (const auto& name : journals) {
        EXPECT_EQ(sources.calls(name), 1) << name;
    }
    EXPECT_EQ(sources.calls("findings"), 1);
    EXPECT_EQ(sources.calls("merge"), 1);

    // Missing files are cached too, under no fingerprint; the bridge is
    // asked every pass, the vault only when asked for. What was not read
    // again is the very list the first pass handed out, not a copy.
    const auto second = loader.load(false, passDate);
    EXPECT_TRUE(second.commandEvents.sameListAs(first.commandEvents));
    EXPECT_TRUE(second.fileActivityEvents.sameListAs(first.fileActivityEvents));
    EXPECT_TRUE(second.findings.sameListAs(first.findings));
    EXPECT_TRUE(second.knownVaultItems.sameListAs(first.knownVaultItems));
    // The bridge is asked in each pass, so the grants come in a new list even when they are equal.
    EXPECT_FALSE(second.grants.sameListAs(first.grants));
    for (const auto& name : journals) {
        EXPECT_EQ(sources.calls(name), 1) << name;
    }
    EXPECT_EQ(sources.calls("grants"), 2);
    EXPECT_EQ(sources.calls("ssh"), 2);
    EXPECT_EQ(sources.calls("vaultItems"), 1);
    // That new but equal list of grants did not cause new findings, so the grants are compared by
    // content.
    EXPECT_EQ(sources.calls("findings"), 1);
    EXPECT_EQ(sources.calls("merge"), 1);

    // Carried through the loop below, so a journal changed in an earlier round must not be read
    // again in a later one: after the audit round, lineage and audit stand at 2 and the rest at 1.
    std::map<std::string, int> expected;
    for (const auto& name : journals) {
        expected[name] = 1;
    }
    const std::vector<std::pair<std::string, std::string>> files{
        {"lineage", "lineage.jsonl"}, {"audit", "audit.jsonl"}, {"network", "network-active.json"}};
    for (const auto& [name, file] : files) {
        sources.write(file, "one line\n");
        loader.load(false, passDate);
        ++expected[name];
        for (const auto& journal : journals) {
            EXPECT_EQ(sources.calls(journal), expected[journal]) << "after " << name << ": " << journal;
        }
    }
    loader.load(true, passDate);
    // The first pass and this one asked for the vault; the four between them did not.
    EXPECT_EQ(sources.calls("vaultItems"), 2);
    EXPECT_FALSE(loader.lastTimingLine().empty());
    // rfind with position 0 looks only at the start, so this tests for a prefix.
    EXPECT_EQ(loader.lastTimingLine().rfind("Access Center load total=", 0), 0u) << loader.lastTimingLine();
}

TEST(AccessCenterSnapshotLoader, AFailingSourceEmptiesItsListNamesTheLastFailureAndIsTriedAgain) {
    LoaderSources sources;
    AccessCenterSnapshotLoader loader(sources.dependencies());
    loader.load(true, passDate);
    // The files have to change first; otherwise the cached lists would be served and the failing
    // readers never called.
    sources.write("lineage.jsonl", "changed\n");
    sources.write("audit.jsonl", "changed\n");
    sources.write("commands.jsonl", "changed\n");
    sources.failing = {"commands", "lineage", "audit", "ssh"};
    const auto failed = loader.load(false, passDate);
    // The command journal comes first in the pass, the audit log last.
    EXPECT_EQ(failed.insightLoadError, "audit could not be read");
    EXPECT_TRUE(failed.commandEvents.empty());
    EXPECT_TRUE(failed.lineageRecords.empty());
    EXPECT_TRUE(failed.auditRecords.empty());
    EXPECT_EQ(failed.sshGrantLoadError, "SSH grants could not be refreshed. ssh could not be read");
    // The agent grants come from their own source, so the SSH failure leaves them in place.
    EXPECT_EQ(failed.grants.size(), 1u);

    sources.failing.clear();
    // No file has changed since the failed pass, yet the journals are read: a failure is not
    // cached as if it were a result. Lineage makes 3 calls, one good, one failed and this one.
    const auto recovered = loader.load(false, passDate);
    EXPECT_EQ(sources.calls("lineage"), 3);
    EXPECT_EQ(sources.calls("audit"), 3);
    EXPECT_FALSE(recovered.insightLoadError);
    EXPECT_FALSE(recovered.sshGrantLoadError);

    // Without the agent grants there is no snapshot, and nothing else of the
    // bridge or the vault is read (the journals, read meanwhile, are cached).
    sources.failing = {"grants"};
    EXPECT_THROW(loader.load(true, passDate), platform::LocalizedError);
    // Still the three calls of the earlier passes, and the vault stays at one although this pass
    // asked for it.
    EXPECT_EQ(sources.calls("ssh"), 3);
    EXPECT_EQ(sources.calls("vaultItems"), 1);
}

// Sources that each wait until all of them have started: they meet only
// when the pass runs them at once. One that is left waiting gives up.
class Meeting {
public:
    // `parties` is how many arrivals must be inside arrive() together before any of them gets out.
    explicit Meeting(int parties) : waiting_(parties) {}
    void arrive(const std::string& who) {
        std::unique_lock lock(lock_);
        --waiting_;
        met_.notify_all();
        // The last to arrive finds the count at zero and does not wait. Later arrivals take it
        // below zero and pass as well, hence `<=`.
        if (!met_.wait_for(lock, 20s, [&] { return waiting_ <= 0; })) {
            throw std::runtime_error(who + " ran alone");
        }
    }

private:
    std::mutex lock_;
    std::condition_variable met_;
    int waiting_;
};

TEST(AccessCenterSnapshotLoader, TheBridgeAndTheJournalsAreReadAtOnce) {
    LoaderSources sources;
    auto dependencies = sources.dependencies();
    // The agent grants and three journal readers: with fewer than four running together, the ones
    // inside would wait out their time and throw.
    Meeting meeting(4);
    dependencies.loadGrantSnapshot = [&] {
        meeting.arrive("grants");
        return AgentJITGrantSnapshotPayload{sources.grants, {}};
    };
    dependencies.loadCommandEvents = [&] {
        meeting.arrive("commands");
        return std::vector<AgentCommandEvent>{};
    };
    dependencies.loadFileActivityEvents = [&] {
        meeting.arrive("fileActivity");
        return std::vector<AgentFileActivityEvent>{};
    };
    dependencies.loadLineageRecords = [&] {
        meeting.arrive("lineage");
        return std::vector<AgentLineageRecord>{};
    };
    AccessCenterSnapshotLoader loader(std::move(dependencies));
    const auto snapshot = loader.load(true, passDate);
    // A journal that gave up shows here as the load error. The message is dereferenced only when
    // the check fails, and then there is one.
    EXPECT_FALSE(snapshot.insightLoadError) << *snapshot.insightLoadError;
    EXPECT_EQ(snapshot.grants.size(), 1u);
}

// What the findings share is worked out over the journals as they are read
// when the kept findings were not made of those lists, and serves the pass
// whose findings are made over those very lists; a pass whose commands
// changed after the journals were read, or whose grants alone changed,
// makes its findings whole.
TEST(AccessCenterSnapshotLoader, FindingsArePreparedOverNewJournalsAndUsedOnlyForThoseLists) {
    LoaderSources sources;
    // Findings made whole have default fields and prepared ones the id "prepared", so the id tells
    // which way a pass took.
    sources.findings = {AgentCommandFinding{}};
    int preparations = 0;
    std::vector<std::size_t> grantsAsked;
    auto dependencies = sources.dependencies();
    dependencies.prepareFindings =
        [&](const SharedList<AgentCommandEvent>& commands, const SharedList<AgentFileActivityEvent>&,
            const SharedList<AgentNetworkActivityRunSnapshot>&, const SharedList<BridgeAuditRecord>&) {
            ++preparations;
            // The returned function outlives this call, so it copies the number of commands; what
            // it holds by reference belongs to the test.
            return AccessCenterSnapshotLoader::Dependencies::GrantFindings(
                [&, count = commands.size()](const std::vector<AgentJITGrant>& grants) {
                    grantsAsked.push_back(grants.size());
                    AgentCommandFinding finding;
                    finding.id = "prepared";
                    finding.agentJITGrantID = grantA;
                    finding.title = std::to_string(count) + " commands";
                    return std::vector<AgentCommandFinding>{finding};
                });
        };
    AccessCenterSnapshotLoader loader(std::move(dependencies));
    const auto first = loader.load(true, passDate);
    ASSERT_EQ(first.findings.size(), 1u);
    EXPECT_EQ(first.findings[0].id, "prepared");
    EXPECT_EQ(first.findingsByGrantID.at(grantA).size(), 1u);
    // The prepared function served the first pass, so the whole computation was not called.
    EXPECT_EQ(sources.calls("findings"), 0);

    // New grants over the journals the kept findings were made of.
    sources.grants.push_back(grant(Uuid::random()));
    // Only the grants differ, so nothing is prepared and makeFindings runs instead.
    EXPECT_EQ(loader.load(false, passDate).findings[0].id, "");
    EXPECT_EQ(preparations, 1);
    EXPECT_EQ(sources.calls("findings"), 1);

    // A changed audit log is read again: new lists, prepared for.
    sources.write("audit.jsonl", "one line\n");
    sources.grants.push_back(grant(Uuid::random()));
    EXPECT_EQ(loader.load(false, passDate).findings[0].title, "0 commands");
    EXPECT_EQ(preparations, 2);
    // The pass with two grants is absent because it did not go through the prepared function; this
    // one has three.
    EXPECT_EQ(grantsAsked, (std::vector<std::size_t>{1, 3}));

    // An observed command joins the journal after it was read: those lists
    // were not prepared for.
    sources.write("audit.jsonl", "one line\n");
    // The changed audit log brings a third preparation over an empty command list. Recording "ls"
    // then replaces that list, so the prepared work no longer fits and makeFindings is called a
    // second time.
    sources.running = {observed("100:1", "ls")};
    const auto recorded = loader.load(false, passDate);
    EXPECT_EQ(recorded.commandEvents.size(), 1u);
    EXPECT_EQ(preparations, 3);
    EXPECT_EQ(sources.calls("findings"), 2);
    EXPECT_EQ(recorded.findings[0].id, "");
}

// The grants' findings over prepared journals are made while the SSH
// grants are asked for; a pass whose grants fail still ends.
TEST(AccessCenterSnapshotLoader, PreparedFindingsAreMadeWhileTheSSHGrantsAreAskedFor) {
    LoaderSources sources;
    auto dependencies = sources.dependencies();
    // Neither the SSH answer nor the findings can finish before the other has started, so running
    // them one after the other would fail.
    Meeting meeting(2);
    dependencies.loadSSHGrantSnapshot = [&] {
        meeting.arrive("ssh");
        return SSHJITGrantSnapshotPayload{};
    };
    dependencies.prepareFindings =
        [&](const SharedList<AgentCommandEvent>&, const SharedList<AgentFileActivityEvent>&,
            const SharedList<AgentNetworkActivityRunSnapshot>&, const SharedList<BridgeAuditRecord>&) {
            return AccessCenterSnapshotLoader::Dependencies::GrantFindings(
                [&](const std::vector<AgentJITGrant>&) {
                    meeting.arrive("findings");
                    return std::vector<AgentCommandFinding>{};
                });
        };
    dependencies.loadGrantSnapshot = [&] {
        // This lambda replaces the counted one, so it has to look at `failing` itself.
        if (sources.failing.contains("grants")) {
            throw std::runtime_error("grants could not be read");
        }
        return AgentJITGrantSnapshotPayload{sources.grants, {}};
    };
    AccessCenterSnapshotLoader loader(std::move(dependencies));
    const auto snapshot = loader.load(true, passDate);
    // An SSH read left alone at the meeting would throw and show up as this error.
    EXPECT_FALSE(snapshot.sshGrantLoadError) << *snapshot.sshGrantLoadError;
    EXPECT_TRUE(snapshot.findings.empty());

    sources.failing = {"grants"};
    // The prepared findings never receive their grants in this pass, which must still end with the
    // error and not wait for them.
    EXPECT_THROW(loader.load(false, passDate), std::runtime_error);
}

TEST(AccessCenterSnapshotLoader, ObservedCommandsAreRecordedOnceAndTheJournalIsReadAgain) {
    LoaderSources sources;
    // The same process and command are both journaled and running, under different ids, so there
    // is nothing to record and no second read.
    sources.journal = {observed("100:1", "ls")};
    sources.running = {observed("100:1", "ls")};
    AccessCenterSnapshotLoader loader(sources.dependencies());
    EXPECT_EQ(loader.load(true, passDate).commandEvents.size(), 1u);
    EXPECT_EQ(sources.calls("record"), 0);
    EXPECT_EQ(sources.calls("commands"), 1);

    sources.running = {observed("100:1", "ls"), observed("200:1", "cat"), observed("300:1", "env"),
                       observed("400:1", "id")};
    // The journal holds one event: "cat" brings it to 2, "env" is refused, and "id" is not tried,
    // so record is called twice.
    sources.recordLimit = 2;
    const auto stopped = loader.load(false, passDate);
    EXPECT_EQ(sources.calls("record"), 2);
    EXPECT_EQ(sources.journal.size(), 2u);
    // Although the journal holds two events, the failure to record empties the list in the
    // snapshot.
    EXPECT_TRUE(stopped.commandEvents.empty());
    EXPECT_EQ(stopped.insightLoadError, "the journal is full");

    sources.recordLimit.reset();
    const auto recorded = loader.load(false, passDate);
    // The "cat" stored before the failure is not recorded twice: only "env" and "id" are added,
    // which makes 4.
    EXPECT_EQ(recorded.commandEvents.size(), 4u);
    EXPECT_FALSE(recorded.insightLoadError);
}

TEST(AccessCenterSnapshotLoader, FindingsAreGroupedByGrantAndComputedAgainOnlyWhenTheirInputsChange) {
    LoaderSources sources;
    AgentCommandFinding ofGrant;
    ofGrant.id = "finding-1";
    ofGrant.agentJITGrantID = grantA;
    // It carries no grant id, so it is in the full list but in no group: two findings, one group.
    AgentCommandFinding loose;
    loose.id = "finding-2";
    sources.findings = {ofGrant, loose};
    AccessCenterSnapshotLoader loader(sources.dependencies());
    const auto first = loader.load(true, passDate);
    EXPECT_EQ(first.findings.size(), 2u);
    ASSERT_EQ(first.findingsByGrantID.size(), 1u);
    EXPECT_EQ(first.findingsByGrantID.at(grantA).size(), 1u);

    loader.load(false, passDate);
    EXPECT_EQ(sources.calls("findings"), 1);
    // The journals are the same as before, so the added grant alone is what makes the findings run
    // again.
    sources.grants.push_back(grant(Uuid::random()));
    loader.load(false, passDate);
    EXPECT_EQ(sources.calls("findings"), 2);
}

} // namespace access_center_snapshot_loader_tests
} // namespace quorvel
