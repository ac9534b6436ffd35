/*
 * Turns a sequence of activity reports about one command into records for the caller to store; it
 * writes no file itself. apply plays a report's events in order against three indexes, nodes_ and
 * processes_ by process identity and livePIDs_ by pid, and then rebuilds the run's node list from
 * nodes_. What changed comes back as run, command, network, file and lineage records. A run closes
 * once, either through a report's ending or through cutShort or endedUnreported when no ending
 * came; after that these calls return empty records.
 */
#include "KeysteadBridge/Activity/InjectedRunRecording.hpp"

#include "KeysteadBridge/Activity/AgentLeakResponsePolicy.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace quorvel {

namespace {

using ReportKind = AgentActivityEvent::Kind;

// The name the tree and the command events give a program: the last part
// of the path it was started by.
std::string programName(const std::string& word) {
    // /usr/bin/git gives git. A word ending in a slash has no file name, so the whole word is kept
    // rather than an empty one.
    const std::string name = std::filesystem::path(word).filename().string();
    return name.empty() ? word : name;
}

std::string joinedWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) {
            line.push_back(' ');
        }
        line += word;
    }
    return line;
}

// The journal keeps a connection's times to the instant and its domain
// evidence's to the second: a run's network picture goes in with its times
// so, its lists in the order a reader of the line sorts them.
AgentNetworkActivityRunSnapshot asJournaled(AgentNetworkActivityRunSnapshot raw) {
    for (auto& evidence : raw.domainEvidence) {
        evidence.firstSeenAt = platform::floorToWholeSeconds(evidence.firstSeenAt);
        evidence.lastSeenAt = platform::floorToWholeSeconds(evidence.lastSeenAt);
    }
    return AgentNetworkActivityRunSnapshot::make(std::move(raw));
}

// An empty grant list becomes one empty grant, so loops over the result still run once.
std::vector<std::optional<platform::Uuid>> grantsOf(const InjectedRunContext& context) {
    std::vector<std::optional<platform::Uuid>> grants(context.grantIDs.begin(), context.grantIDs.end());
    if (grants.empty()) {
        grants.emplace_back();
    }
    return grants;
}

} // namespace

// Builds the run and its root from the first report's header data but plays none of its events or
// files, which take effect only through apply.
InjectedRunRecording::InjectedRunRecording(InjectedRunContext context, const AgentActivityReport& first,
                                           std::optional<platform::Uuid> heldAs, std::uint64_t rootStartTime)
    : context_(std::move(context)), lineageID_(platform::Uuid::random()) {
    const std::optional<platform::Uuid> grant =
        context_.grantIDs.empty() ? std::nullopt : std::optional(context_.grantIDs.front());
    const std::string root =
        first.rootArguments.empty() ? std::string("unknown") : programName(first.rootArguments.front());
    run_ = InjectedProcessTreeRun::started(first.rootPID, root, first.rootArguments, grant,
                                           context_.terminalSessionScope, context_.workingDirectory,
                                           context_.agentPlatform, first.startedAt, rootStartTime);
    // heldAs, when given, wins over the report's own id. The root node was made before this id was
    // set, so its runID is aligned below.
    run_.id = heldAs.value_or(first.runID);
    run_.processes = first.processes;
    run_.recordedBy = context_.recordedBy;
    InjectedProcessTreeNode node = run_.nodes.front();
    node.runID = run_.id;
    // With a start time not yet known the key is built with 0; processOf moves the entry once an
    // event brings the real one.
    const std::string key = node.identityKey();
    nodes_.emplace(key, node);
    processes_.emplace(key, Process{key, true, 0, node.executable, node.arguments, 0});
    livePIDs_[first.rootPID] = key;
    if (!context_.grantIDs.empty()) {
        accumulator_.emplace(run_.id, context_.grantIDs, 2048, 4096, 512);
    }
}

// Null is an ordinary answer: processes past the node limit, and those known only from a socket
// event, have no node.
InjectedProcessTreeNode* InjectedRunRecording::nodeOf(const std::string& key) {
    const auto found = nodes_.find(key);
    return found == nodes_.end() ? nullptr : &found->second;
}

// Finds a process by pid and start time, else adopts the command's entry stored with start time 0,
// else adds a bare one at depth 1 without a node. The last case is reached from observation, as
// executed announces an unknown process first.
InjectedRunRecording::Process& InjectedRunRecording::processOf(std::int32_t pid, std::uint64_t startTime) {
    const std::string key = processIdentityKey(pid, startTime);
    if (const auto known = processes_.find(key); known != processes_.end()) {
        return known->second;
    }
    // The command itself, recorded before its start time was known.
    const std::string unstarted = processIdentityKey(pid, 0);
    // Say the root, pid 500, was stored with start time 0 and an event brings 9000. Its process,
    // node and live pid all move to the new key; left behind, the command would be counted as a
    // second process at depth 1.
    if (pid == run_.rootPID && startTime != 0) {
        if (const auto root = processes_.find(unstarted);
            root != processes_.end() && root->second.depth == 0) {
            Process process = root->second;
            process.key = key;
            processes_.erase(root);
            // extract lets the key change without copying the node; its startTime changes with it,
            // so identityKey still gives the key it is stored under.
            if (auto node = nodes_.extract(unstarted)) {
                node.mapped().startTime = startTime;
                node.key() = key;
                nodes_.insert(std::move(node));
            }
            livePIDs_[pid] = key;
            return processes_.emplace(key, std::move(process)).first->second;
        }
    }
    Process process{key, false, 1, std::nullopt, {}, 0};
    livePIDs_[pid] = key;
    return processes_.emplace(key, std::move(process)).first->second;
}

void InjectedRunRecording::spawned(const AgentActivityEvent& event) {
    const std::string key = processIdentityKey(event.pid, event.startTime);
    if (processes_.contains(key)) {
        return;
    }
    const Process* parent = nullptr;
    if (event.parent) {
        // The event gives only the parent's pid, so livePIDs_ picks the process that holds it now.
        // The lookup with at finds its entry, because livePIDs_ names keys that are in processes_
        // and processOf changes both together.
        if (const auto live = livePIDs_.find(*event.parent); live != livePIDs_.end()) {
            parent = &processes_.at(live->second);
        }
    }
    // A fork runs its parent's program until it starts one of its own.
    Process process{key,
                    false,
                    parent ? parent->depth + 1 : 1,
                    parent ? parent->executable : std::nullopt,
                    parent ? parent->arguments : std::vector<std::string>{},
                    0};
    // At the limit the process is still tracked, so its children get the right depth and its
    // commands are recorded; just its node is left out of the tree.
    if (nodes_.size() < InjectedProcessTreeRun::maximumNodes) {
        nodes_.emplace(key, InjectedProcessTreeNode::make({.id = platform::Uuid::random(),
                                                           .runID = run_.id,
                                                           .pid = event.pid,
                                                           .ppid = event.parent.value_or(0),
                                                           .startTime = event.startTime,
                                                           .executable = process.executable,
                                                           .arguments = process.arguments,
                                                           .depth = process.depth,
                                                           .firstSeenAt = event.at,
                                                           .lastSeenAt = event.at,
                                                           .exitStatus = std::nullopt}));
        process.hasNode = true;
    }
    livePIDs_[event.pid] = key;
    processes_.emplace(key, std::move(process));
}

void InjectedRunRecording::executed(const AgentActivityEvent& event, InjectedRunRecords& records,
                                    std::vector<InjectedProcessTreeSample>& started) {
    // An exec without a seen spawn also counts as the process's appearance. The root stored with
    // start time 0 is excepted, because processOf is about to give it its real key.
    if (!processes_.contains(processIdentityKey(event.pid, event.startTime)) &&
        !(event.pid == run_.rootPID && processes_.contains(processIdentityKey(event.pid, 0)))) {
        AgentActivityEvent appeared = event;
        appeared.parent.reset();
        spawned(appeared);
    }
    Process& process = processOf(event.pid, event.startTime);
    // The first argument names the program when there are arguments, ahead of the executable path;
    // with neither, the program the process already had stands.
    if (!event.arguments.empty()) {
        process.arguments = event.arguments;
        process.executable = programName(event.arguments.front());
    } else if (event.executable) {
        process.executable = programName(*event.executable);
    }
    // The count is part of recordCommand's key, so a process that runs two programs in turn gets
    // events for both.
    ++process.programs;
    if (InjectedProcessTreeNode* node = nodeOf(process.key)) {
        InjectedProcessTreeNode ran = *node;
        ran.executable = process.executable;
        ran.arguments = process.arguments;
        ran.lastSeenAt = event.at;
        ran.exitStatus.reset();
        *node = InjectedProcessTreeNode::make(std::move(ran));
    }
    started.push_back(
        {event.pid, 0, event.startTime, process.executable.value_or("unknown"), process.arguments});
    const bool firstOfCommand =
        process.programs == 1 && nodeOf(process.key) != nullptr && nodeOf(process.key)->depth == 0;
    const std::size_t before = records.commands.size();
    recordCommand(process, event.workingDirectory, std::nullopt, event.at, records);
    // recordCommand adds one event per grant, or none for a key already used. The first one added
    // is remembered as the template from which finish makes the ending events.
    if (firstOfCommand && records.commands.size() > before) {
        rootCommand_ = records.commands[before];
    }
}

// Marks the node and frees the pid, but leaves the entry in processes_, so a late event for the
// process does not create it anew.
void InjectedRunRecording::exited(const AgentActivityEvent& event) {
    const std::string key = processIdentityKey(event.pid, event.startTime);
    if (InjectedProcessTreeNode* node = nodeOf(key)) {
        // Seen gone without a status (a look at the table): 0, as a
        // vanished process is recorded.
        node->exitStatus = event.status.value_or(0);
        node->lastSeenAt = event.at;
    }
    // The pid may have passed on already: if process A's exit arrives after B was spawned with the
    // same pid, the entry names B and must stay.
    if (const auto live = livePIDs_.find(event.pid); live != livePIDs_.end() && live->second == key) {
        livePIDs_.erase(live);
    }
}

std::optional<AgentNetworkSocketObservation>
InjectedRunRecording::observation(const AgentActivityEvent& event) {
    if (!event.address || !event.port || !event.descriptor) {
        return std::nullopt;
    }
    const Process& process = processOf(event.pid, event.startTime);
    const InjectedProcessTreeNode* node = nodeOf(process.key);
    const char* protocol = event.datagram.value_or(false) ? "udp" : "tcp";
    // The id joins process key, descriptor, generation, address, port and protocol. Descriptor 7
    // used twice for the same address and port gives two connections if the generations are 0 and
    // 1; a missing generation counts as 0.
    return AgentNetworkSocketObservation::make(
        {.connectionID = process.key + ":" + std::to_string(*event.descriptor) + ":" +
                         std::to_string(event.generation.value_or(0)) + ":" + *event.address + ":" +
                         std::to_string(*event.port) + ":" + protocol,
         .observedAt = event.at,
         .pid = event.pid,
         .processStartTime = event.startTime,
         .executable = process.executable,
         .depth = node ? node->depth : process.depth,
         .remoteAddress = *event.address,
         .remotePort = *event.port,
         .networkProtocol =
             event.datagram.value_or(false) ? AgentNetworkProtocol::udp : AgentNetworkProtocol::tcp,
         .sentBytes = std::nullopt,
         .receivedBytes = std::nullopt});
}

void InjectedRunRecording::recordCommand(const Process& process,
                                         const std::optional<std::string>& workingDirectory,
                                         std::optional<std::int32_t> exitStatus, platform::Date at,
                                         InjectedRunRecords& records) {
    for (const std::optional<platform::Uuid>& grant : grantsOf(context_)) {
        // For the second program of a process under no grant the key ends in :2:nil. A key already
        // present means that event was made, and it is skipped.
        const std::string key = run_.id.uppercaseString() + ":" + process.key + ":" +
                                std::to_string(process.programs) + ":" +
                                (grant ? grant->uppercaseString() : std::string("nil"));
        if (!recordedCommands_.insert(key).second) {
            continue;
        }
        AgentCommandEvent event;
        event.id = platform::Uuid::random();
        event.recordedAt = at;
        event.agentPlatform = context_.agentPlatform;
        event.agentJITGrantID = grant;
        event.captureSource = AgentCommandCaptureSource::injectedTree;
        event.workingDirectory = workingDirectory ? workingDirectory : context_.workingDirectory;
        event.terminalSessionScope = context_.terminalSessionScope;
        event.executable = process.executable;
        event.arguments = process.arguments;
        const std::optional<std::string> command =
            process.arguments.empty() ? process.executable
                                      : std::optional<std::string>(joinedWords(process.arguments));
        event.command = command;
        event.exitStatus = exitStatus;
        // The program has run already: the leak response can only be
        // recorded.
        const AgentLeakResponseDecision answer = AgentLeakResponsePolicy::decision(
            command, std::string("PostToolUse"), AgentLeakResponseMode::observe);
        // The decision looks at the command line as it was, before sanitized works on the event.
        // One hit marks the whole batch of records as a leak incident.
        if (answer.evidence) {
            event.responseOutcome = answer.outcome;
            event.responseEvidence = answer.evidence;
            event.responsePreventedAction = answer.preventedAction;
            records.leakIncident = true;
        }
        records.commands.push_back(AgentCommandEvent::sanitized(std::move(event)));
    }
}

AgentLineageRecord InjectedRunRecording::lineage(platform::Date at) const {
    AgentLineageRecord record;
    record.id = lineageID_;
    record.platform = context_.agentPlatform;
    record.sessionID = context_.sessionID;
    // One record per run: its start and its end merge into it.
    record.agentID = context_.agentID ? context_.agentID : std::optional(run_.id.uppercaseString());
    record.agentType = run_.rootExecutable;
    record.workingDirectory = context_.workingDirectory;
    record.startedAt = run_.startedAt;
    record.endedAt = run_.endedAt;
    // Counts from the later of the two times, so a moment before the start cannot shorten the
    // lifetime: with a start of 100 and at 95, it runs from 100.
    record.expiresAt =
        std::max(at, run_.startedAt) + std::chrono::duration_cast<platform::Date::duration>(
                                           std::chrono::duration<double>(AgentLineageStore::recordLifetime));
    return AgentLineageRecord::sanitized(std::move(record));
}

InjectedRunRecords InjectedRunRecording::cutShort(platform::Date foundAt) {
    return endedWithoutItsEnd(foundAt, true);
}

InjectedRunRecords InjectedRunRecording::endedUnreported(platform::Date foundAt) {
    return endedWithoutItsEnd(foundAt, false);
}

// Closes a run for which no ending was applied. A run that has ended gives empty records, so
// calling this late or twice adds nothing.
InjectedRunRecords InjectedRunRecording::endedWithoutItsEnd(platform::Date foundAt, bool recordingCutShort) {
    InjectedRunRecords records;
    if (hasEnded()) {
        return records;
    }
    run_.nodes.clear();
    for (const auto& [key, node] : nodes_) {
        run_.nodes.push_back(node);
    }
    sortInNodeOrder(run_.nodes);
    // The max keeps the end from falling before the start: a run started at 100 and found at 95
    // ends at 100.
    run_ = recordingCutShort ? run_.cutShortAt(foundAt)
                             : run_.finished(std::nullopt, std::max(foundAt, run_.startedAt));
    // Without a recorded start of the command, one event per grant is made from the run's own
    // program and arguments, with no exit status since none is known.
    if (!rootCommand_) {
        const Process root{
            processIdentityKey(run_.rootPID, 0), true, 0, run_.rootExecutable, run_.rootArguments, 1};
        recordCommand(root, std::nullopt, std::nullopt, *run_.endedAt, records);
    }
    // Coverage is set to partial whatever was reached before, and the survivor list is empty,
    // because no report described the end.
    if (accumulator_) {
        records.network = asJournaled({accumulator_->runID(),
                                       accumulator_->grantIDs(),
                                       AgentNetworkCaptureCoverage::partial,
                                       *run_.endedAt,
                                       *run_.endedAt,
                                       {},
                                       accumulator_->records(),
                                       accumulator_->domainEvidence(),
                                       connections_});
        records.networkFinished = true;
    }
    records.run = run_;
    if (context_.sessionID) {
        records.lineage = lineage(*run_.endedAt);
    }
    return records;
}

namespace {

// A file the command wrote that holds an injected value, or that could not be looked at.
AgentFileActivityEvent secretFileEvent(const AgentActivityReport::File& file,
                                       const InjectedRunContext& context,
                                       const std::optional<platform::Uuid>& grantID) {
    AgentFileActivityEvent event;
    event.id = platform::Uuid::random();
    event.recordedAt = file.at;
    event.agentPlatform = context.agentPlatform;
    event.agentJITGrantID = grantID;
    event.captureSource = AgentFileActivitySource::injectedExec;
    event.workingDirectory = context.workingDirectory;
    event.terminalSessionScope = context.terminalSessionScope;
    event.workspaceRoot = context.workingDirectory;
    event.path = file.path;
    event.kind = AgentFileActivityKind::file;
    event.action = AgentFileActivityAction::modify;
    event.status = AgentFileActivityStatus::succeeded;
    event.confidence = AgentFileActivityConfidence::confirmed;
    // A file that could not be inspected is reported too, told apart by this detail alone.
    event.detail = std::string(file.notLookedAt ? InjectedSecretFileActivityDetail::inspectionFailed
                                                : InjectedSecretFileActivityDetail::secretDetected);
    return AgentFileActivityEvent::sanitized(std::move(event));
}

} // namespace

// The run ends: its tree keeps the root's end, the command is recorded
// once more with its exit status, and the network record closes.
void InjectedRunRecording::finish(const AgentActivityReport::Ending& ending, InjectedRunRecords& records) {
    // Expects run_.nodes to be rebuilt from nodes_ by apply just before, as the closed run keeps
    // that list.
    run_ = run_.finished(ending.exitStatus, ending.at);
    for (InjectedProcessTreeNode& node : run_.nodes) {
        if (node.pid == run_.rootPID && node.depth == 0) {
            nodes_[node.identityKey()] = node;
        }
    }
    // The command once more with its exit status, under the identity
    // key of its start's event, which it replaces.
    std::vector<AgentCommandEvent> ends;
    if (rootCommand_) {
        // The template carries the first grant only, so it is copied for each: two grants give two
        // ending events, each with a new id.
        for (const std::optional<platform::Uuid>& grant : grantsOf(context_)) {
            AgentCommandEvent again = *rootCommand_;
            again.id = platform::Uuid::random();
            again.recordedAt = ending.at;
            again.agentJITGrantID = grant;
            again.exitStatus = ending.exitStatus;
            ends.push_back(std::move(again));
        }
    } else {
        // No start event exists to repeat, so this single record per grant stands for both start
        // and end.
        Process root{
            processIdentityKey(run_.rootPID, 0), true, 0, run_.rootExecutable, run_.rootArguments, 1};
        recordCommand(root, std::nullopt, ending.exitStatus, ending.at, records);
    }
    records.commands.insert(records.commands.end(), ends.begin(), ends.end());
    if (accumulator_) {
        records.network = asJournaled({accumulator_->runID(), accumulator_->grantIDs(), coverage_, ending.at,
                                       ending.at, ending.survivors, accumulator_->records(),
                                       accumulator_->domainEvidence(), connections_});
        records.networkFinished = true;
    }
}

// Plays one report and returns what should be stored because of it. The order matters: events
// first, then survivors, then the rebuilt node list, then the ending, and last the signature,
// which has to cover them all.
InjectedRunRecords InjectedRunRecording::apply(const AgentActivityReport& report) {
    InjectedRunRecords records;
    // A report sent again (a reply lost on the way) is taken once.
    if (report.sequence < nextSequence_ || hasEnded()) {
        return records;
    }
    const bool first = lastSignature_.empty();
    // After sequence 4 the next expected is 5, so a second 4 is dropped, while a jump to 7 is
    // accepted and moves it to 8.
    nextSequence_ = report.sequence + 1;
    // The report's value replaces the former one and is not added to it.
    connections_ = report.connections;
    std::vector<AgentNetworkSocketObservation> observations;
    std::vector<InjectedProcessTreeSample> started;
    platform::Date latest = std::max(report.startedAt, run_.startedAt);
    for (const AgentActivityEvent& event : report.events) {
        latest = std::max(latest, event.at);
        switch (event.kind) {
        case ReportKind::spawned:
            spawned(event);
            break;
        case ReportKind::executed:
            executed(event, records, started);
            break;
        case ReportKind::exited:
            exited(event);
            break;
        case ReportKind::connected:
        case ReportKind::socket:
            if (auto seen = observation(event)) {
                observations.push_back(std::move(*seen));
            }
            break;
        }
    }
    if (accumulator_) {
        const bool kept = accumulator_->recordObservations(observations);
        const bool named = accumulator_->recordDomainEvidence(started, latest);
        if (report.partial || !kept || !named) {
            coverage_ = coverage_ == AgentNetworkCaptureCoverage::unavailable
                            ? coverage_
                            : AgentNetworkCaptureCoverage::partial;
        }
    }
    for (const AgentActivityReport::File& file : report.files) {
        records.files.push_back(secretFileEvent(file, context_, run_.agentJITGrantID));
    }

    // Marked in nodes_ before the copy below, or the closed run would lack the flag.
    if (report.ending && !run_.endedAt) {
        // What still ran as the command ended is named so in the tree.
        for (const std::string& key : report.ending->survivors) {
            if (InjectedProcessTreeNode* node = nodeOf(key)) {
                node->outlivedCommand = true;
            }
        }
    }
    run_.nodes.clear();
    for (const auto& [key, node] : nodes_) {
        run_.nodes.push_back(node);
    }
    sortInNodeOrder(run_.nodes);
    if (report.ending && !run_.endedAt) {
        latest = std::max(latest, report.ending->at);
        finish(*report.ending, records);
    } else if (accumulator_) {
        records.network = asJournaled({accumulator_->runID(),
                                       accumulator_->grantIDs(),
                                       coverage_,
                                       latest,
                                       std::nullopt,
                                       {},
                                       accumulator_->records(),
                                       accumulator_->domainEvidence(),
                                       connections_});
    }
    const std::vector<std::string> signature = run_.persistenceSignature();
    // The run is handed out the first time, on a changed signature and at the end, so a report
    // that leaves the signature as it was does not cause a tree save.
    if (first || signature != lastSignature_ || report.ending) {
        records.run = run_;
        lastSignature_ = signature;
    }
    // Lineage goes out at the start and the end of a run that has a session, not with the reports
    // between.
    if (context_.sessionID && (first || records.networkFinished || report.ending)) {
        records.lineage = lineage(latest);
    }
    return records;
}

} // namespace quorvel
