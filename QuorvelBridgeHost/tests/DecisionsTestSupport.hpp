/*
 * Builds in-memory state and made-up callers for driving the request decisions without real
 * processes or a real pairing store. A table of process ids and start times is the shared ground:
 * the pairing store judges by it whether a pairing's shell still runs, and the coordinator and the
 * decisions look up start times in it. The caller builders and the pairing and request builders
 * agree on shell 4100 and terminal pts/4, so their results match unless a test changes one side. A
 * test adjusts the public fields, takes the dependencies, and afterwards reads the collected audit
 * records and the store's contents.
 */
#pragma once

#include "ScriptedPairingApprover.hpp"

#include "TestSupport/BridgeHost/SessionTestSupport.hpp"

#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

namespace quorvel::testing {

// Pairings in memory, valid while unexpired and while their anchor shell
// runs with its recorded start time, as the test's process table says.
class MemoryPairingStore final : public TerminalPairingStoring {
public:
    // Keeps a reference, not a copy, so later changes to the table affect the next prune; the map
    // must outlive the store.
    explicit MemoryPairingStore(const std::map<std::int32_t, std::uint64_t>& running) : running_(running) {}

    std::vector<TerminalPairing> allPairings() override { return pairings; }
    TerminalPairingPruneResult prune(platform::Date now) override {
        check();
        // Counted after the failure check, so a prune that throws leaves the count unchanged.
        ++prunes;
        TerminalPairingPruneResult result;
        for (const auto& pairing : pairings) {
            const auto started = running_.find(pairing.anchorShellPID);
            // The start time must match as well as the pid, because a pid can be reused: a pairing
            // recorded as 4100 at 1772350000 is pruned if the table now gives 4100 any other start
            // time.
            const bool alive = started != running_.end() && started->second == pairing.anchorShellStartTime;
            (pairing.expiresAt > now && alive ? result.valid : result.pruned).push_back(pairing);
        }
        pairings = result.valid;
        return result;
    }
    void save(const TerminalPairing& pairing) override {
        check();
        // Dropping any entry with the same id first makes a save replace rather than duplicate;
        // the replaced pairing moves to the end.
        std::erase_if(pairings, [&](const TerminalPairing& kept) { return kept.id == pairing.id; });
        pairings.push_back(pairing);
    }
    void saveAll(const std::vector<TerminalPairing>& all) override { pairings = all; }
    TerminalPairing remove(const platform::Uuid& id) override {
        check();
        const auto found = std::find_if(pairings.begin(), pairings.end(),
                                        [&](const TerminalPairing& pairing) { return pairing.id == id; });
        if (found == pairings.end()) {
            throw TerminalPairingStoreError::notFound(id);
        }
        // Copied out before the erase, which invalidates the iterator.
        auto removed = *found;
        pairings.erase(found);
        return removed;
    }
    std::vector<TerminalPairing> removeAll() override { return std::exchange(pairings, {}); }

    std::vector<TerminalPairing> pairings;
    int prunes = 0;
    // While set, prune, save and remove throw before touching the list; reading all, saving all
    // and removing all ignore it.
    bool failing = false;

private:
    void check() const {
        if (failing) {
            throw TerminalPairingStoreError::corruptedStore();
        }
    }

    const std::map<std::int32_t, std::uint64_t>& running_;
};

inline ParentProcessInfo processInfo(std::int32_t pid, std::string name,
                                     std::optional<std::string> identifier = std::nullopt) {
    ParentProcessInfo info;
    info.pid = pid;
    info.processName = std::move(name);
    info.bundleIdentifier = std::move(identifier);
    info.isPlatformBinary = true;
    return info;
}

// The signed command-line tool typed into bash (pid 4100) on pts/4 inside
// GNOME Terminal: a person.
inline CallerIdentity personAtTerminal() {
    CallerIdentity caller;
    caller.pid = 5200;
    caller.processName = "quorvel";
    caller.bundleIdentifier = "quorvel";
    caller.signingTeamId = "Q7RV4TEAM2";
    caller.signingIdentity = "Quorvel";
    auto shell = processInfo(4100, "bash", "bash");
    // Set before the shell is copied into the parent and the ancestry below, so both carry the
    // start time that the process table holds for 4100.
    shell.startTimeSeconds = 1772350000;
    caller.parentProcess = shell;
    caller.hostProcess = processInfo(3000, "gnome-terminal-server", "gnome-terminal-server");
    caller.controllingTerminal = "pts/4";
    caller.shellAncestryPrefix = std::vector<ParentProcessInfo>{shell};
    caller.hostCommand = "quorvel get password github";
    return caller;
}

// The same person in the integrated terminal of an agent-capable editor.
inline CallerIdentity personInEditorTerminal() {
    auto caller = personAtTerminal();
    caller.hostProcess = processInfo(3000, "cursor");
    return caller;
}

// The command-line tool run by an AI agent's process.
inline CallerIdentity agentProcess() {
    auto caller = personAtTerminal();
    caller.parentProcess = processInfo(3100, "claude");
    // Only the parent and host differ from the person's caller; the terminal, shell ancestry and
    // command stay as they were.
    caller.hostProcess.reset();
    return caller;
}

// What the decisions stand on: sessions, pairings, a pairing ceremony and
// an audit log, at a clock the test sets.
struct DecisionParts {
    explicit DecisionParts(platform::Date start) : sessionParts(start) {
        std::filesystem::create_directories(project);
        // Matches the shell of personAtTerminal(), so its pairing counts as alive until a test
        // erases or changes this entry.
        running[4100] = 1772350000;
    }

    BridgeRequest request(BridgeRequestType type, std::optional<std::string> command) const {
        BridgeRequest out;
        out.id = platform::Uuid::random();
        out.type = type;
        out.context.isTTY = true;
        // Read from the test's clock when the request is built, so moving the clock afterwards
        // does not change it.
        out.context.timestamp = sessionParts.clock.now();
        out.context.requestedCommand = std::move(command);
        out.context.sessionScope = "tty:/dev/pts/4:sid:4100";
        out.context.workingDirectory = project.string();
        return out;
    }

    // A pairing of the terminal and shell of personAtTerminal().
    TerminalPairing pairingOfTerminal(std::chrono::seconds left) const {
        const auto now = sessionParts.clock.now();
        // The end is now plus the given time, and prune keeps only ends later than its own now: at
        // an unmoved clock, 0 seconds left is pruned and 1 second left is kept.
        return {platform::Uuid::random(), "pts/4", 4100, 1772350000, project.string(), now, now + left};
    }

    // Members initialize in declaration order: the session manager and project path are made from
    // this one, and the process table must precede the store that refers to it.
    SessionManagerParts sessionParts;
    BridgeSessionManager sessions = sessionParts.makeManager();
    std::filesystem::path project = sessionParts.folder / "project";
    std::map<std::int32_t, std::uint64_t> running;
    MemoryPairingStore pairingStore{running};
    // The start-time callback captures this object, and the store refers to its table, so the
    // object must stay in place while they are in use.
    TerminalPairingCoordinator coordinator{[] { return std::string("K7QX"); },
                                           [this](std::int32_t pid) { return startTime(pid); }};
    ScriptedPairingApprover pairingApprover;
    bool callerPresent = true;
    bool importHelper = false;
    // What code identity says of the native host; none: its process name
    // decides.
    std::optional<bool> nativeHostByIdentity;
    std::vector<BridgeAuditRecord> audited;
    std::ostringstream auditFailures;

    std::optional<std::uint64_t> startTime(std::int32_t pid) const {
        const auto found = running.find(pid);
        return found == running.end() ? std::nullopt : std::optional(found->second);
    }

    // The result refers back to this object, which must outlive it. Caller presence and the import
    // helper answer are read at each callback, so a test can flip them later. Whether a native
    // host check exists is settled here: giving nativeHostByIdentity a value afterwards adds no
    // check, and one that had a value must keep one, since the callback dereferences it.
    BridgeRequestDecisions::Dependencies dependencies() {
        return {
            .sessions = sessions,
            .sharedDefaults = sessionParts.defaults,
            .clock = sessionParts.clock,
            .pairingStore = &pairingStore,
            .pairingCoordinator = coordinator,
            .processStartTime = [this](std::int32_t pid) { return startTime(pid); },
            .pairingApprover = &pairingApprover,
            .callerStillPresent = [this](const CallerIdentity&) { return callerPresent; },
            .appImportCallerValidator = [this](const CallerIdentity&) { return importHelper; },
            .nativeHostRecognition = nativeHostByIdentity ? BridgeRequestDecisions::CallerRequestCheck(
                                                                [this](const BridgeRequest&,
                                                                       const std::optional<CallerIdentity>&) {
                                                                    return *nativeHostByIdentity;
                                                                })
                                                          : BridgeRequestDecisions::CallerRequestCheck(),
            .audit = [this](const BridgeAuditRecord& record, bool) { audited.push_back(record); },
            .auditFailureOutput = auditFailures,
        };
    }
};

} // namespace quorvel::testing
