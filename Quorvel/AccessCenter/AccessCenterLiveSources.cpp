/*
 * Binds the loader's data sources to the journals on disk, the grant controls and the optional
 * callbacks of the collaborators. One store is built for each of five kinds of journal and held by
 * shared pointer in the closures, so copies of the returned dependencies work on the same stores.
 * The SSH status and the audit log are read through static functions at each call instead. Some
 * sources turn an exception into an empty result, while others let it through to their caller, and
 * that difference has to survive a change. The grant controls are only borrowed and must outlive
 * the result.
 */
#include "Quorvel/AccessCenter/AccessCenterLiveSources.hpp"

#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentCommandProcessMonitor.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityInferrer.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Activity/AgentLineageStore.hpp"
#include "KeysteadBridge/Activity/AgentNetworkActivityStore.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTreeStore.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Findings/AgentCommandFindingDetector.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"
#include "KeysteadBridge/Status/BridgeActiveSession.hpp"

#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace quorvel {

namespace {

constexpr std::size_t commandEventLimit = 5000;
constexpr double retention = 2'592'000;
constexpr std::size_t processTreeRunLimit = 200;
constexpr std::size_t networkAggregateLimit = 10'000;
constexpr std::int64_t auditRecordLimit = 200;

// The findings over the activity read, each step giving none rather than
// failing the snapshot.
void addFindingSteps(AccessCenterSnapshotLoader::Dependencies& dependencies) {
    // Works out everything from the lists in a single call, where prepareFindings below does the
    // work on the events once and leaves only the grants for later.
    dependencies.makeFindings = [](const std::vector<AgentJITGrant>& grants,
                                   const std::vector<AgentCommandEvent>& events,
                                   const std::vector<AgentFileActivityEvent>& fileEvents,
                                   const std::vector<AgentNetworkActivityRunSnapshot>& networkSnapshots,
                                   const std::vector<BridgeAuditRecord>& audit) {
        try {
            return AgentCommandFindingDetector::findings(grants, events, fileEvents, networkSnapshots, audit,
                                                         std::chrono::system_clock::now());
        } catch (...) {
            return std::vector<AgentCommandFinding>{};
        }
    };
    // Splits the search in two: findingsOver takes the four activity lists now, and the returned
    // call can then be run against different grants without handing them over again.
    dependencies.prepareFindings = [](const SharedList<AgentCommandEvent>& events,
                                      const SharedList<AgentFileActivityEvent>& fileEvents,
                                      const SharedList<AgentNetworkActivityRunSnapshot>& networkSnapshots,
                                      const SharedList<BridgeAuditRecord>& audit)
        -> AccessCenterSnapshotLoader::Dependencies::GrantFindings {
        try {
            // The call keeps the lists it points into.
            return
                [events, fileEvents, networkSnapshots, audit,
                 find = AgentCommandFindingDetector::findingsOver(
                     events, fileEvents, networkSnapshots, audit)](const std::vector<AgentJITGrant>& grants) {
                    // The outer try has been left by the time this call runs, so it needs its own;
                    // without it an exception from find would reach whoever asks for the findings.
                    try {
                        return find(grants, std::chrono::system_clock::now());
                    } catch (...) {
                        return std::vector<AgentCommandFinding>{};
                    }
                };
        } catch (...) {
            // A failed preparation gives a null call rather than one that finds nothing, so it has
            // to be tested before it is called.
            return nullptr;
        }
    };
}

} // namespace

// The values are matched to the struct's fields by position. All eight fields are paths, so two
// swapped lines would still compile and point a store at another's journal.
AccessCenterJournalFiles AccessCenterJournalFiles::standard() {
    return {AgentCommandHistoryStore::defaultFileURL(),
            agentFileActivityJournalURL(),
            injectedProcessTreeJournalURL(),
            agentNetworkActivityJournalURL(),
            agentNetworkActiveJournalURL(),
            agentLineageJournalURL(),
            BridgeAuditLogger::defaultFileURL(platform::protectedDataDirectory()),
            SSHAgentSessionStatusStore::defaultFileURL()};
}

AccessCenterSnapshotLoader::Dependencies
accessCenterLiveDependencies(AccessCenterLiveCollaborators collaborators) {
    const auto files = collaborators.files;
    auto commands =
        std::make_shared<AgentCommandHistoryStore>(files.commandEvents, commandEventLimit, retention);
    auto fileActivity = std::make_shared<AgentFileActivityStore>(files.fileActivity);
    auto trees =
        std::make_shared<InjectedProcessTreeStore>(files.processTrees, processTreeRunLimit, retention);
    auto network = std::make_shared<AgentNetworkActivityStore>(files.networkHistory, files.networkActive,
                                                               networkAggregateLimit, retention);
    auto lineage = std::make_shared<AgentLineageStore>(files.lineage);
    auto processEvents = collaborators.processEvents;
    // A supplied source is used as it stands, and what it throws reaches the caller. Only the
    // default built here absorbs exceptions; its one monitor is kept by the closure and so serves
    // every call.
    if (!processEvents) {
        auto monitor = std::make_shared<AgentCommandProcessMonitor>(AgentCommandProcessMonitor::standard());
        processEvents = [monitor](const std::vector<AgentJITGrant>& grants, platform::Date now) {
            try {
                return monitor->commandEvents(grants, now);
            } catch (...) {
                return std::vector<AgentCommandEvent>{};
            }
        };
    }
    AccessCenterSnapshotLoader::Dependencies dependencies;
    // The capture binds to the control itself, not to the reference member of the by-value
    // parameter, so it stays valid after this function returns for as long as the control lives.
    dependencies.loadGrantSnapshot = [&control = collaborators.grantControl] { return control.snapshot(); };
    dependencies.loadSSHGrantSnapshot = [&control = collaborators.sshGrantControl] {
        return control.snapshot();
    };
    // The file is read anew at each call, so a change shows on the next pass. With no snapshot to
    // read the status is inactive; otherwise it is judged against the given time and whether the
    // recorded processes are alive.
    dependencies.loadSSHSessionStatus = [file = files.sshSessionStatus](platform::Date now) {
        const auto snapshot = SSHAgentSessionStatusStore::readSnapshot(file);
        if (!snapshot) {
            return SSHAgentSessionStatus::inactive();
        }
        return SSHAgentSessionStatusStore::status(*snapshot, now, SSHAgentSessionStatusStore::processIsAlive);
    };
    dependencies.loadMCPAdmissionFindings =
        [scan = collaborators.mcpAdmissionFindings](const std::vector<AgentJITGrant>& grants) {
            // No scan and a scan that threw both come out as an empty list, so the caller cannot
            // tell them apart.
            try {
                return scan ? scan(grants) : std::vector<MCPClientServerFinding>{};
            } catch (...) {
                return std::vector<MCPClientServerFinding>{};
            }
        };
    dependencies.loadHumanSessions = [] {
        try {
            return statusForAccessCenter(std::chrono::system_clock::now());
        } catch (...) {
            return std::vector<BridgeActiveSession>{};
        }
    };
    // The store reads from here on have no catch of their own: an exception from loadEvents,
    // loadRuns, snapshots or load goes to the caller, unlike the human sessions above.
    dependencies.loadCommandEvents = [commands] { return commands->loadEvents(); };
    // The paths handed over beside the loaders come from the same `files` the stores were built
    // with; a path changed in one place alone would name a file the store does not use.
    dependencies.commandEventsFileURL = files.commandEvents;
    dependencies.processEvents = processEvents;
    // Appends through the same store object that loadCommandEvents reads.
    dependencies.recordCommandEvent = [commands](const AgentCommandEvent& event) { commands->append(event); };
    dependencies.loadFileActivityEvents = [fileActivity] { return fileActivity->loadEvents(); };
    dependencies.fileActivityFileURL = files.fileActivity;
    dependencies.loadProcessTreeRuns = [trees] { return trees->loadRuns(); };
    dependencies.processTreeFileURL = files.processTrees;
    dependencies.loadNetworkActivity = [network] {
        return network->snapshots(std::chrono::system_clock::now());
    };
    dependencies.networkHistoryFileURL = files.networkHistory;
    dependencies.networkActiveFileURL = files.networkActive;
    // One bad record is passed over and counted, not taken for the whole
    // log's failure.
    auto unreadable = std::make_shared<std::atomic<std::size_t>>(0);
    dependencies.loadAuditRecords = [file = files.auditLog, unreadable](platform::Date now) {
        std::size_t passedOver = 0;
        // The cut-off is 30 days before the given time: 30 x 86,400 s = 2,592,000 s, the same
        // figure as `retention`, which is a double and is not used here.
        auto records =
            BridgeAuditLogger::readTailRecords(file, auditRecordLimit, now - std::chrono::seconds(2'592'000),
                                               BridgeAuditLogger::tailWindowBytes, &passedOver);
        // Replaces the count instead of adding to it: a pass that skips 2 records and then one
        // that skips none leave 2, then 0. When the read throws, this line is not reached and the
        // earlier count stays.
        unreadable->store(passedOver);
        return records;
    };
    // Tells the count of the last audit read that finished, and 0 before the first, so it is to be
    // asked after loadAuditRecords.
    dependencies.unreadableAuditRecords = [unreadable] { return unreadable->load(); };
    dependencies.auditFileURL = files.auditLog;
    dependencies.loadKnownVaultItems = [items = collaborators.knownVaultItems] {
        return items ? items() : std::vector<AgentJITGrantItemReference>{};
    };
    addFindingSteps(dependencies);
    dependencies.loadLineageRecords = [lineage] { return lineage->load(); };
    dependencies.lineageFileURL = files.lineage;
    dependencies.mergeFileActivity =
        [](const std::vector<AgentCommandEvent>& events,
           const SharedList<AgentFileActivityEvent>& recorded) -> SharedList<AgentFileActivityEvent> {
        try {
            auto inferred = AgentFileActivityInferrer::inferredEvents(events, recorded);
            // The journal is written in time order: nothing to add leaves it
            // as it is, shared instead of copied.
            if (inferred.empty() && AgentFileActivityInferrer::isInEventOrder(recorded)) {
                return recorded;
            }
            // Also reached with nothing inferred, when the recorded events turn out not to be in
            // order.
            return AgentFileActivityInferrer::merged(recorded, std::move(inferred));
        } catch (...) {
            // Losing the inferred events is preferred to losing the recorded ones, which are
            // returned untouched and may then be out of order.
            return recorded;
        }
    };
    return dependencies;
}

} // namespace quorvel
