#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterLoadTiming.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessCenterRefreshSnapshot.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantControlPayloads.hpp"

#include "Platform/Files/Date.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Gathers the Access Center's snapshot in one pass off the main thread.
// Every source is a callback or a file location of `Dependencies`; between
// passes the loader keeps what each journal gave together with the file's
// size and modification time, so a pass reads again only the journals that
// changed, and merges file activity and computes findings again only when
// their inputs changed. What it keeps is shared with the snapshots it hands
// out, not copied into them.
//
// One loader serves every Access Center screen of the process (the
// composition root holds it); passes run one at a time.
class AccessCenterSnapshotLoader {
public:
    template <class Value>
    using Source = std::function<Value()>;

    // Callbacks run on the pass's thread, under the loader's lock; the
    // throwing ones report failure with an exception whose text the pass
    // shows. The others absorb their failures.
    struct Dependencies {
        Source<AgentJITGrantSnapshotPayload> loadGrantSnapshot;
        Source<SSHJITGrantSnapshotPayload> loadSSHGrantSnapshot;
        std::function<SSHAgentSessionStatus(platform::Date)> loadSSHSessionStatus;
        std::function<std::vector<MCPClientServerFinding>(const std::vector<AgentJITGrant>&)>
            loadMCPAdmissionFindings;
        Source<std::vector<BridgeActiveSession>> loadHumanSessions;
        Source<std::vector<AgentCommandEvent>> loadCommandEvents;
        std::filesystem::path commandEventsFileURL;
        // Commands observed in running processes.
        std::function<std::vector<AgentCommandEvent>(const std::vector<AgentJITGrant>&, platform::Date)>
            processEvents;
        std::function<void(const AgentCommandEvent&)> recordCommandEvent;
        Source<std::vector<AgentFileActivityEvent>> loadFileActivityEvents;
        std::filesystem::path fileActivityFileURL;
        Source<std::vector<InjectedProcessTreeRun>> loadProcessTreeRuns;
        std::filesystem::path processTreeFileURL;
        Source<std::vector<AgentNetworkActivityRunSnapshot>> loadNetworkActivity;
        std::filesystem::path networkHistoryFileURL;
        std::filesystem::path networkActiveFileURL;
        std::function<std::vector<BridgeAuditRecord>(platform::Date)> loadAuditRecords;
        std::filesystem::path auditFileURL;
        // How many lines the last audit read passed over because they did
        // not decode; none: never any.
        std::function<std::size_t()> unreadableAuditRecords = {};
        Source<std::vector<AgentJITGrantItemReference>> loadKnownVaultItems;
        std::function<std::vector<AgentCommandFinding>(
            const std::vector<AgentJITGrant>&, const std::vector<AgentCommandEvent>&,
            const std::vector<AgentFileActivityEvent>&, const std::vector<AgentNetworkActivityRunSnapshot>&,
            const std::vector<BridgeAuditRecord>&)>
            makeFindings;
        Source<std::vector<AgentLineageRecord>> loadLineageRecords;
        std::filesystem::path lineageFileURL;
        // Recorded file activity plus what the commands imply; the recorded
        // list itself when they imply nothing new.
        std::function<SharedList<AgentFileActivityEvent>(const std::vector<AgentCommandEvent>&,
                                                         const SharedList<AgentFileActivityEvent>&)>
            mergeFileActivity;
        // What the findings over the journals share, worked out while the
        // bridge answers: gives the call that makes `makeFindings`' findings
        // of any grants over those very lists, which it keeps. Absorbs its
        // failures. None: `makeFindings` does all of it.
        using GrantFindings =
            std::function<std::vector<AgentCommandFinding>(const std::vector<AgentJITGrant>&)>;
        std::function<GrantFindings(
            const SharedList<AgentCommandEvent>&, const SharedList<AgentFileActivityEvent>&,
            const SharedList<AgentNetworkActivityRunSnapshot>&, const SharedList<BridgeAuditRecord>&)>
            prepareFindings;
    };

    struct FileFingerprint {
        std::uint64_t size = 0;
        std::optional<std::filesystem::file_time_type> modificationDate;
        friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
    };

    explicit AccessCenterSnapshotLoader(Dependencies dependencies);
    AccessCenterSnapshotLoader(const AccessCenterSnapshotLoader&) = delete;
    AccessCenterSnapshotLoader& operator=(const AccessCenterSnapshotLoader&) = delete;

    // One pass. Throws what `loadGrantSnapshot` threw, having read nothing
    // else of the bridge (the journals, read meanwhile, go to the caches);
    // every other failing source leaves its list empty and says so in the
    // snapshot. Re-reads the vault's items when `reloadVaultMetadata`
    // or when none are kept.
    AccessCenterRefreshSnapshot load(bool reloadVaultMetadata, platform::Date now);

    // Size and modification time of the file; none when it cannot be
    // described (missing, no permission).
    static std::optional<FileFingerprint> fingerprint(const std::filesystem::path& file);

    // What the last pass logged.
    std::string lastTimingLine() const;

    // What one journal read beside the bridge's answers gave: the list, or
    // the failure that left it empty, and the read's timing lap.
    template <class Item>
    struct JournalRead {
        SharedList<Item> list;
        std::exception_ptr failure;
        std::string lap;
    };
    // The journals that are read together, being small beside the others.
    struct SmallJournalReads {
        JournalRead<AgentLineageRecord> lineage;
        JournalRead<InjectedProcessTreeRun> processTrees;
        JournalRead<AgentNetworkActivityRunSnapshot> network;
        JournalRead<BridgeAuditRecord> audit;
        std::vector<std::string> laps;
    };
    // The journals' lists the findings are made over.
    struct FindingJournals {
        SharedList<AgentCommandEvent> commandEvents;
        SharedList<AgentFileActivityEvent> fileActivityEvents;
        SharedList<AgentNetworkActivityRunSnapshot> networkSnapshots;
        SharedList<BridgeAuditRecord> auditRecords;
        // The very lists, not equal ones.
        bool sameListsAs(const FindingJournals& other) const {
            return commandEvents.sameListAs(other.commandEvents) &&
                   fileActivityEvents.sameListAs(other.fileActivityEvents) &&
                   networkSnapshots.sameListAs(other.networkSnapshots) &&
                   auditRecords.sameListAs(other.auditRecords);
        }
        friend bool operator==(const FindingJournals&, const FindingJournals&) = default;
    };
    // The findings' preparation over the lists it was made of, which it
    // points into.
    struct PreparedFindings {
        FindingJournals journals;
        Dependencies::GrantFindings find;
    };
    // All the journals of a pass, and their laps; with the findings'
    // preparation over them, kept for the pass alone, and the findings of
    // the pass's grants it made while the rest of the bridge answered.
    struct JournalReads {
        JournalRead<AgentCommandEvent> commands;
        JournalRead<AgentFileActivityEvent> fileActivity;
        SmallJournalReads small;
        std::vector<std::string> laps;
        std::optional<PreparedFindings> prepared;
        std::optional<SharedList<AgentCommandFinding>> earlyFindings;
        SharedList<AgentJITGrant> earlyFindingsGrants;
    };
    // The pass's agent grants once the bridge gave them; none when it did
    // not.
    using GrantsToCome = std::shared_future<std::optional<SharedList<AgentJITGrant>>>;

private:
    template <class Value>
    struct CacheEntry {
        std::optional<FileFingerprint> fingerprint;
        Value value;
    };
    struct NetworkFingerprint {
        std::optional<FileFingerprint> history;
        std::optional<FileFingerprint> active;
        friend bool operator==(const NetworkFingerprint&, const NetworkFingerprint&) = default;
    };
    struct NetworkCacheEntry {
        NetworkFingerprint fingerprint;
        SharedList<AgentNetworkActivityRunSnapshot> value;
    };
    struct FileActivityMergeCache {
        std::optional<FileFingerprint> commandEvents;
        std::optional<FileFingerprint> fileActivity;
        SharedList<AgentFileActivityEvent> value;
    };
    // The lists the findings were made of, shared with the snapshot that
    // carried them: an unchanged journal compares equal at once.
    struct FindingInputs {
        SharedList<AgentJITGrant> grants;
        FindingJournals journals;
        friend bool operator==(const FindingInputs&, const FindingInputs&) = default;
    };

    template <class Item, class Read>
    static SharedList<Item> cached(std::optional<CacheEntry<SharedList<Item>>>& cache,
                                   const std::filesystem::path& file, Read read);
    // Each runs beside the bridge's answers and the other journals, and
    // touches only its own journals' caches.
    JournalRead<AgentCommandEvent> readRecordedCommands();
    JournalRead<AgentFileActivityEvent> readFileActivity();
    SmallJournalReads readSmallJournals(platform::Date now);
    // Every journal, the two great ones and the small ones each on a thread
    // of its own, then, when the findings kept were not made over these
    // lists, the findings' preparation over them and with it the findings
    // of the grants to come; touches only the journals' caches.
    JournalReads readJournals(platform::Date now, const GrantsToCome& grants);
    // The file activity of the pass: the commands' and the recorded one's,
    // merged again only when either journal changed since the last merge.
    void mergeFileActivity(AccessCenterRefreshSnapshot& snapshot,
                           const SharedList<AgentFileActivityEvent>& recorded, bool bothRead);
    // The findings over the pass's lists, made again only when the lists
    // differ from those the kept ones were made of, and each grant's.
    void takeFindings(AccessCenterRefreshSnapshot& snapshot, const JournalReads& journals);
    // The recorded commands with those observed and not yet recorded.
    SharedList<AgentCommandEvent> loadCommands(SharedList<AgentCommandEvent> recorded,
                                               const std::vector<AgentJITGrant>& grants, platform::Date now);

    Dependencies dependencies_;
    mutable std::mutex lock_;
    std::optional<CacheEntry<SharedList<AgentCommandEvent>>> commandEventsCache_;
    std::optional<CacheEntry<SharedList<AgentLineageRecord>>> lineageCache_;
    std::optional<CacheEntry<SharedList<AgentFileActivityEvent>>> fileActivityCache_;
    std::optional<CacheEntry<SharedList<InjectedProcessTreeRun>>> processTreeCache_;
    std::optional<NetworkCacheEntry> networkActivityCache_;
    std::optional<CacheEntry<SharedList<BridgeAuditRecord>>> auditRecordsCache_;
    std::optional<SharedList<AgentJITGrantItemReference>> knownVaultItemsCache_;
    std::optional<FindingInputs> findingInputsCache_;
    SharedList<AgentCommandFinding> findingsCache_;
    std::optional<FileActivityMergeCache> fileActivityMergeCache_;
    std::string lastTimingLine_;
};

} // namespace quorvel
