// The agent command history and the findings detector at their sizes:
// - appending one command event beside a bare append of the same line under
//   the same kind of lock (open the lock file, flock, open the journal for
//   appending, write, close), the two alternating in one run; meant to stay
//   within 1.3 times the bare append; beside them the floor (floor_ratio):
//   what a safe append must still do with both files kept open, the lock
//   taken and dropped, the looks that the lock file and the journal are
//   still the ones others open and where the journal ends, and the write;
// - loading a 30-day history of 100,000 events beside Python's json reading
//   the same lines (timed inside Python, so its start-up does not count),
//   alternating in one run; meant to stay within Python's time;
// - the detector over 100,000 events of 50 grants, meant to stay within 1 s.
#include "BenchMain.hpp"

#include "KeysteadBridge/Activity/AgentActivityJournal.hpp"
#include "KeysteadBridge/Activity/AgentCommandHistoryStore.hpp"
#include "KeysteadBridge/Activity/AgentFileActivityStore.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Findings/AgentCommandFindingDetector.hpp"
#include "Platform/Files/Json.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A fixed moment instead of the clock: the events, the grants and the detector's last argument all
// refer to it, so their distances in time are the same in every run.
const platform::Date newest = platform::dateFromSecondsSince1970(1'740'821'400);

struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the chosen name over the X's in place, so the pattern must be a mutable
        // string.
        std::string pattern = (fs::temp_directory_path() / "quorvel-journal-bench.XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    // The error_code form of remove_all reports failure without throwing, which a destructor must
    // not do.
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The index spreads events over 40 sessions, 7 terminals and 100 argument values. Index 123 gives
// session-3, terminal 4, "-n 23" and, being a multiple of 3, the process capture source.
AgentCommandEvent eventAt(std::size_t index, platform::Date at, std::optional<platform::Uuid> grant) {
    AgentCommandEvent event;
    event.id = platform::Uuid::random();
    event.recordedAt = at;
    event.agentPlatform = "claude-code";
    event.sessionID = "session-" + std::to_string(index % 40);
    event.agentJITGrantID = grant;
    event.captureSource =
        index % 3 == 0 ? AgentCommandCaptureSource::process : AgentCommandCaptureSource::hook;
    event.workingDirectory = "/home/dev/project";
    event.terminalSessionScope = "tty:/dev/pts/" + std::to_string(index % 7);
    event.executable = "/usr/bin/git";
    event.arguments = {"git", "log", "--oneline", "-n", std::to_string(index % 100)};
    event.command = "git log --oneline -n " + std::to_string(index % 100);
    event.exitStatus = 0;
    // Sanitizing happens while the events are prepared, before the callers' measured loops begin.
    return AgentCommandEvent::sanitized(std::move(event));
}

// The bare form: nothing but the lock, the append and the closes.
bool bareLockedAppend(const fs::path& journal, const fs::path& lockFile, const std::string& line) {
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // LOCK_EX waits until no other open of the lock file holds the lock.
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        return false;
    }
    const int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A short write counts as a failure: the whole line must go out in one call, at the end of the
    // file because of O_APPEND.
    const bool written =
        fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The journal is closed first, while the lock is still held. Closing the lock's only
    // descriptor then releases the flock, so no explicit unlock is needed.
    if (fd >= 0) {
        ::close(fd);
    }
    ::close(lock);
    return written;
}

// The floor: a safe append's own system calls on files kept open from one
// append to the next.
class FlooredKeptAppend {
public:
    // A failed open leaves a negative descriptor here and is not reported until append() checks
    // for it. Both files are opened once, so the cost of opening stays out of the measured
    // appends.
    FlooredKeptAppend(const fs::path& journal, const fs::path& lockFile)
        : lock_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)),
          fd_(::open(journal.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOATIME,
                     0600)) {}
    ~FlooredKeptAppend() {
        ::close(lock_);
        ::close(fd_);
    }
    // A copy would close the same two descriptors a second time, so copying is ruled out.
    FlooredKeptAppend(const FlooredKeptAppend&) = delete;
    FlooredKeptAppend& operator=(const FlooredKeptAppend&) = delete;

    bool append(const std::string& line) {
        struct stat lockInfo {};
        struct stat info {};
        if (lock_ < 0 || fd_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
            return false;
        }
        // A link count of 0 means the open file no longer has a name, as after a delete or a
        // rename over it, and others would then open a different file. The chain stops at the
        // first failed look, so nothing is written in that case. The same fstat also delivers the
        // journal's size. The unlock below runs whether or not the write succeeded.
        const bool written = ::fstat(lock_, &lockInfo) == 0 && lockInfo.st_nlink > 0 &&
                             ::fstat(fd_, &info) == 0 && info.st_nlink > 0 &&
                             ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::flock(lock_, LOCK_UN);
        return written;
    }

private:
    int lock_;
    int fd_;
};

// Each pass times three sets of 200 appends: the store's, the bare ones and the floor's. Every set
// has its own total and its own files, so no set's lock or growing journal affects another.
void appendCommandEventBesideBareLockedAppend(benchmark::State& state) {
    Folder folder;
    AgentCommandHistoryStore store(folder.path / "history" / std::string(AgentCommandHistoryStore::fileName));
    const fs::path bare = folder.path / "bare.jsonl";
    const AgentCommandEvent event = eventAt(1, newest, platform::Uuid::random());
    // The line is encoded once, ahead of the loop. The bare and floor appends write this ready
    // text, while the store is given the event and is timed for everything it does with it.
    const std::string line = agent_journal::lineOf(event.toJson());
    FlooredKeptAppend floored(folder.path / "floor.jsonl", folder.path / "floor.jsonl.lock");
    // The clock is read only twice per 200 appends, so its own cost hardly shows in the time of
    // one append.
    constexpr int rounds = 200;
    Clock::duration ours{}, theirs{}, floor{};
    bool oursFirst = true;
    for (auto _ : state) {
        const auto runFloor = [&] {
            const auto started = Clock::now();
            for (int n = 0; n < rounds; ++n) {
                // The return leaves this lambda before the total is updated, so a set that was cut
                // short adds no time.
                if (!floored.append(line)) {
                    state.SkipWithError("floored append failed");
                    return;
                }
            }
            floor += Clock::now() - started;
        };
        const auto runOurs = [&] {
            const auto started = Clock::now();
            for (int n = 0; n < rounds; ++n) {
                store.append(event);
            }
            ours += Clock::now() - started;
        };
        const auto runTheirs = [&] {
            const auto started = Clock::now();
            for (int n = 0; n < rounds; ++n) {
                if (!bareLockedAppend(bare, folder.path / "bare.jsonl.lock", line)) {
                    state.SkipWithError("bare append failed");
                    return;
                }
            }
            theirs += Clock::now() - started;
        };
        // The order is turned round on every pass, so drift in the machine or the disk does not
        // always fall on the same side. The bare appends run in the middle either way, and 50
        // passes give each order 25 times.
        if (oursFirst) {
            runOurs();
            runTheirs();
            runFloor();
        } else {
            runFloor();
            runTheirs();
            runOurs();
        }
        oursFirst = !oursFirst;
    }
    // With 50 passes of 200 appends this is 10,000, so a total of 0.2 s comes out as 20
    // microseconds per append.
    const double steps = static_cast<double>(state.iterations()) * rounds;
    state.counters["quorvel_us"] = std::chrono::duration<double, std::micro>(ours).count() / steps;
    state.counters["bare_us"] = std::chrono::duration<double, std::micro>(theirs).count() / steps;
    state.counters["floor_us"] = std::chrono::duration<double, std::micro>(floor).count() / steps;
    // Both ratios read counters set just above, so they have to come after them: reading a counter
    // not yet set would create it as 0.
    state.counters["floor_ratio"] = state.counters["floor_us"] / state.counters["bare_us"];
    state.counters["ratio"] = state.counters["quorvel_us"] / state.counters["bare_us"];
    // This value is only shown beside the result. The limit itself is given again in the call
    // below, together with the name of the counter it applies to, so change both together.
    state.counters["target_ratio"] = 1.3;
}
const bool appendLimited =
    quorvel::bench::limitedTo("appendCommandEventBesideBareLockedAppend", 1.3, "ratio");
BENCHMARK(appendCommandEventBesideBareLockedAppend)->Unit(benchmark::kMillisecond)->Iterations(50);

// Used for writing the history, as the second argument of the store that reads it, and as the
// number of events the load must return.
constexpr std::size_t historySize = 100'000;

void writeHistory(const fs::path& file, std::size_t count) {
    // An ofstream creates the file but not its folders.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    // The oldest event lies 29 days before the newest, inside the 30-day history.
    const auto span = std::chrono::duration_cast<platform::Date::duration>(29 * 24h);
    std::vector<platform::Uuid> grants;
    for (int n = 0; n < 50; ++n) {
        grants.push_back(platform::Uuid::random());
    }
    for (std::size_t index = 0; index < count; ++index) {
        // Dividing before multiplying keeps the product within the span; the whole span times the
        // index could overflow a fine integer tick. For 100,000 events the step is 2,505,600 s /
        // 100,000 = 25.056 s, so the lines are in time order and the last falls one step before
        // the newest moment. With a count of 0 the loop never runs, so there is no division by
        // zero.
        const platform::Date at = newest - span + span / static_cast<long>(count) * static_cast<long>(index);
        out << agent_journal::lineOf(eventAt(index, at, grants[index % grants.size()]).toJson());
    }
}

// Python reads every line with json.loads when told to, and prints the time.
struct PythonReader {
    // These starting values mean "not started": if a pipe cannot be made, the constructor returns
    // early, read() gives nothing and the destructor has nothing to close or wait for.
    pid_t pid = -1;
    FILE* ask = nullptr;
    FILE* answer = nullptr;
    explicit PythonReader(const fs::path& file) {
        // In each pair, element 0 is the reading end and element 1 the writing end. Questions go
        // out through toChild and timings come back through fromChild.
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            // Its own end of the question pipe kept open, Python would never
            // see the end of its input.
            for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
                ::close(fd);
            }
            // Each line on standard input triggers one full read of the file, timed by Python
            // itself. The flush is needed because output to a pipe is otherwise held in a buffer,
            // and the parent would wait for an answer that was never sent. The loop ends when the
            // input pipe is closed.
            const char* script = "import json, sys, time\n"
                                 "path = sys.argv[1]\n"
                                 "for _ in sys.stdin:\n"
                                 "    t = time.perf_counter()\n"
                                 "    with open(path, 'rb') as f:\n"
                                 "        events = [json.loads(line) for line in f if line.strip()]\n"
                                 "    print(time.perf_counter() - t, len(events), flush=True)\n";
            ::execlp("python3", "python3", "-c", script, file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // From here the two streams own the parent's descriptors, and fclose closes them.
        ask = ::fdopen(toChild[1], "w");
        answer = ::fdopen(fromChild[0], "r");
    }
    std::optional<double> read() {
        std::array<char, 128> line{};
        // The request must be flushed to reach Python. fgets then blocks until the answer line
        // arrives, so Python's reading never overlaps with the store's. If the child could not
        // start, the pipe ends without a line and the result is empty.
        if (ask == nullptr || std::fputs("go\n", ask) < 0 || std::fflush(ask) != 0 ||
            std::fgets(line.data(), line.size(), answer) == nullptr) {
            return std::nullopt;
        }
        // stod stops at the first space, so from an answer such as "0.41 100000" it takes the 0.41
        // seconds and leaves the event count.
        return std::stod(line.data());
    }
    ~PythonReader() {
        // Closing the question pipe comes first because it ends the script's loop. Waiting for the
        // child before that would never return, since Python would still be waiting for input.
        if (ask != nullptr) {
            std::fclose(ask);
        }
        if (answer != nullptr) {
            std::fclose(answer);
        }
        if (pid > 0) {
            ::waitpid(pid, nullptr, 0);
        }
    }
};

void loadHistoryBesidePythonJson(benchmark::State& state) {
    Folder folder;
    const fs::path file = folder.path / "history" / std::string(AgentCommandHistoryStore::fileName);
    // The whole file is written and closed before Python starts and before either reader is timed.
    writeHistory(file, historySize);
    PythonReader python(file);
    double ours = 0, theirs = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        const auto runOurs = [&] {
            // A fresh instance: nothing of an earlier read is kept.
            const AgentCommandHistoryStore store(file, historySize);
            // The clock covers only loadEvents(). Building the store comes before it, and the
            // events are freed after the time has been taken.
            const auto started = Clock::now();
            const std::vector<AgentCommandEvent> events = store.loadEvents();
            ours += std::chrono::duration<double>(Clock::now() - started).count();
            // A load that drops events would look faster than it is, so a wrong count marks the
            // run as failed.
            if (events.size() != historySize) {
                state.SkipWithError("events lost");
            }
        };
        const auto runTheirs = [&] {
            const std::optional<double> seconds = python.read();
            if (!seconds) {
                state.SkipWithError("python3 did not answer");
                return;
            }
            theirs += *seconds;
        };
        // Whichever reads second may profit from what the first left in the file cache, so the two
        // take turns at going first.
        if (oursFirst) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
        oursFirst = !oursFirst;
    }
    // Both totals are in seconds: 4 s over 10 passes is shown as 400 ms. The ratio needs no
    // division by the passes, since both sides ran equally often.
    const double runs = static_cast<double>(state.iterations());
    state.counters["quorvel_ms"] = ours * 1000 / runs;
    state.counters["python_ms"] = theirs * 1000 / runs;
    state.counters["ratio"] = ours / theirs;
    state.counters["target_ratio"] = 1.0;
}
const bool loadLimited = quorvel::bench::limitedTo("loadHistoryBesidePythonJson", 1.0, "ratio");
BENCHMARK(loadHistoryBesidePythonJson)->Unit(benchmark::kMillisecond)->Iterations(10);

void detectorOverAHundredThousandEvents(benchmark::State& state) {
    std::vector<AgentJITGrant> grants;
    for (int index = 0; index < 50; ++index) {
        AgentJITCallerFingerprint caller;
        caller.processName = "quorvel";
        caller.sessionScope = "tty:/dev/pts/" + std::to_string(index % 7);
        caller.workingDirectory = "/home/dev/project";
        // The grants run from 29 days before the newest moment to an hour after it, so the time of
        // every event below falls within them.
        grants.push_back(AgentJITGrant::make(
            {.id = platform::Uuid::random(),
             .agentName = "Claude",
             .callerFingerprint = caller,
             .createdAt = newest - 29 * 24h,
             .expiresAt = newest + 1h,
             .agentRuntimeContext =
                 AgentRuntimeContext(std::string("claude"), "session-" + std::to_string(index), std::nullopt,
                                     std::nullopt, std::string("reviewer"), std::nullopt),
             .approvedBy = "panel"}));
    }
    std::vector<AgentCommandEvent> events;
    events.reserve(historySize);
    const auto span = std::chrono::duration_cast<platform::Date::duration>(29 * 24h);
    for (std::size_t index = 0; index < historySize; ++index) {
        const platform::Date at =
            newest - span + span / static_cast<long>(historySize) * static_cast<long>(index);
        // Events at even indexes carry the id of a grant and those at odd indexes carry none, so
        // the detector sees both kinds.
        AgentCommandEvent event =
            eventAt(index, at, index % 2 == 0 ? std::optional(grants[index % 50].id) : std::nullopt);
        // Every tenth event, 10,000 in all, reads an .env file instead of the git log. Multiples
        // of 10 are even, so each of these also carries a grant.
        if (index % 10 == 0) {
            event.command = "cat .env";
            event.arguments = {"cat", ".env"};
        }
        // Every seventeenth event names an agent type, 5,883 of them; the others keep the default.
        if (index % 17 == 0) {
            event.agentType = "tester";
        }
        events.push_back(std::move(event));
    }
    std::size_t found = 0;
    for (auto _ : state) {
        const std::vector<AgentCommandFinding> findings =
            AgentCommandFindingDetector::findings(grants, events, {}, {}, newest);
        // The inputs do not change between passes, so keeping the last count is enough for the
        // counter shown at the end.
        found = findings.size();
        benchmark::DoNotOptimize(findings.data());
    }
    state.counters["findings"] = static_cast<double>(found);
}
// No counter is named here, unlike the two limits above. The 1000 goes with the millisecond unit
// in the registration below.
const bool detectorLimited = quorvel::bench::limitedTo("detectorOverAHundredThousandEvents", 1000);
BENCHMARK(detectorOverAHundredThousandEvents)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
