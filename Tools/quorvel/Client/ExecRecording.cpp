#include "QuorvelCLI/ExecRecording.hpp"

#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"

#include "Platform/ProcessInfo/ProcNet.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessTrace/TracedCommand.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

namespace quorvel::cli {

namespace {

namespace procnet = platform::procnet;
using ReportedEvent = AgentActivityEvent;
using EventKind = AgentActivityEvent::Kind;

// The inspection after the run reads no more than this: the paths the
// tree held open, the folders it worked in and the entries of each.
constexpr std::size_t maximumCandidatePaths = 4096;
constexpr std::size_t maximumCandidateFolders = 64;
constexpr std::size_t maximumEntriesPerFolder = 4096;
constexpr std::uintmax_t maximumInspectedFileSize = 8u * 1024u * 1024u;
// Most sockets of one process looked at per look.
constexpr std::size_t maximumSocketsPerProcess = 4096;
// A report is sent before it carries more than this, however soon.
constexpr std::size_t eventsPerReport = 1024;
constexpr std::size_t argumentBytesPerReport = 512 * 1024;
// The most of a program's argument record read in a look.
constexpr std::size_t maximumArgumentBytes = 64 * 1024;

std::string identityKey(std::int32_t pid, std::uint64_t startTime) {
    return std::to_string(pid) + ":" + std::to_string(startTime);
}

std::string addressText(const procnet::SocketEntry& entry) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (!entry.isIPv6) {
        return std::to_string(entry.remoteAddress[0]) + "." + std::to_string(entry.remoteAddress[1]) + "." +
               std::to_string(entry.remoteAddress[2]) + "." + std::to_string(entry.remoteAddress[3]);
    }
    return ::inet_ntop(AF_INET6, entry.remoteAddress.data(), text.data(), text.size()) != nullptr
               ? std::string(text.data())
               : std::string();
}

// What has been seen and not yet reported, and the reports made of it, one
// at a time.
class Reports {
public:
    Reports(AgentActivityReport base, const ActivityReporter& reporter, std::ostream& err)
        : base_(std::move(base)), reporter_(reporter), err_(err) {}

    // A report goes at once, from the adding thread, once this one makes
    // the pending ones too many.
    void add(ReportedEvent event) {
        bool full = false;
        {
            const std::lock_guard guard(lock_);
            for (const std::string& argument : event.arguments) {
                pendingBytes_ += argument.size();
            }
            pending_.push_back(std::move(event));
            full = pending_.size() >= eventsPerReport || pendingBytes_ >= argumentBytesPerReport;
        }
        if (full) {
            send();
        }
    }
    void setPartial() {
        const std::lock_guard guard(lock_);
        partial_ = true;
    }
    // Sends what is pending (with `files` and `ending`, the last report).
    // The events wait for no report: the lock is not held while one goes.
    void send(std::vector<AgentActivityReport::File> files = {},
              std::optional<AgentActivityReport::Ending> ending = std::nullopt) {
        const std::lock_guard sending(sendLock_);
        if (undelivered_) {
            return;
        }
        for (;;) {
            AgentActivityReport report = base_;
            bool last = false;
            {
                const std::lock_guard guard(lock_);
                const std::size_t taken = std::min(pending_.size(), AgentActivityReport::maximumEvents);
                report.events.assign(std::make_move_iterator(pending_.begin()),
                                     std::make_move_iterator(pending_.begin() + static_cast<long>(taken)));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(taken));
                pendingBytes_ = 0;
                for (const ReportedEvent& left : pending_) {
                    for (const std::string& argument : left.arguments) {
                        pendingBytes_ += argument.size();
                    }
                }
                report.partial = partial_;
                last = pending_.empty();
            }
            if (last) {
                report.files = files;
                report.ending = ending;
            }
            if (report.events.empty() && !report.ending && report.files.empty() && sequence_ > 0) {
                return;
            }
            report.sequence = sequence_++;
            // A report the bridge did not take leaves a gap it cannot
            // fill: the rest would make the run look whole. The bridge
            // shows it as cut short; the agent is told here.
            if (!reporter_(report)) {
                undelivered_ = true;
                err_ << "quorvel: " << undeliveredReportMessage << "\n";
                return;
            }
            {
                const std::lock_guard guard(lock_);
                lastSent_ = std::chrono::steady_clock::now();
            }
            if (last) {
                return;
            }
        }
    }
    // Sends what is pending once `interval` has gone by since the last
    // report (or the start).
    void sendIfDue(std::chrono::milliseconds interval) {
        {
            const std::lock_guard guard(lock_);
            if (pending_.empty() || std::chrono::steady_clock::now() < lastSent_ + interval) {
                return;
            }
        }
        send();
    }

private:
    AgentActivityReport base_;
    const ActivityReporter& reporter_;
    std::ostream& err_;
    bool undelivered_ = false;
    std::mutex lock_;
    std::mutex sendLock_;
    std::vector<ReportedEvent> pending_;
    std::chrono::steady_clock::time_point lastSent_ = std::chrono::steady_clock::now();
    std::size_t pendingBytes_ = 0;
    bool partial_ = false;
    std::uint64_t sequence_ = 0;
};

// The processes of the tree as the runner knows them: from the kernel's
// events, or from looks at /proc.
class Tree {
public:
    struct Process {
        std::int32_t parent = 0;
        std::vector<std::string> arguments;
    };

    void note(const std::string& key, Process process) {
        const std::lock_guard guard(lock_);
        live_[key] = std::move(process);
    }
    void forget(const std::string& key) {
        const std::lock_guard guard(lock_);
        live_.erase(key);
    }
    std::map<std::string, Process> live() const {
        const std::lock_guard guard(lock_);
        return live_;
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, Process> live_;
};

// Where the files the tree wrote may be: the paths it opened for writing
// or renamed to, with where in each its writing can have begun, where the
// kernel shows them; the paths its processes held open as they started,
// ended or were looked at; and, where its opens are not seen, the folders
// they worked in.
class Candidates {
public:
    void noteWritten(const std::string& path, std::uint64_t from) {
        const std::lock_guard guard(lock_);
        if (const auto known = written_.find(path); known != written_.end()) {
            known->second = std::min(known->second, from);
        } else if (written_.size() < maximumCandidatePaths) {
            written_.emplace(path, from);
        }
    }
    std::map<std::string, std::uint64_t> written() const {
        const std::lock_guard guard(lock_);
        return written_;
    }
    void notePaths(const std::vector<std::string>& paths) {
        const std::lock_guard guard(lock_);
        for (const std::string& path : paths) {
            if (paths_.size() >= maximumCandidatePaths) {
                return;
            }
            // Devices are no regular files, and are left at the look.
            if (!path.starts_with("/proc/") && !path.starts_with("/sys/")) {
                paths_.insert(path);
            }
        }
    }
    void noteFolder(const std::string& folder) {
        const std::lock_guard guard(lock_);
        if (folders_.size() < maximumCandidateFolders) {
            folders_.insert(folder);
        }
    }
    std::set<std::string> paths() const {
        const std::lock_guard guard(lock_);
        return paths_;
    }
    std::set<std::string> folders() const {
        const std::lock_guard guard(lock_);
        return folders_;
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, std::uint64_t> written_;
    std::set<std::string> paths_;
    std::set<std::string> folders_;
};

class Recorder {
public:
    Recorder(const InjectedValues& injected, Reports& reports, Candidates& candidates)
        : injected_(injected), reports_(reports), candidates_(candidates) {}

    std::string masked(std::string text) const {
        injected_.mask(text);
        return text;
    }
    std::vector<std::string> masked(std::vector<std::string> words) const {
        for (std::string& word : words) {
            injected_.mask(word);
        }
        return words;
    }

    void onTraceEvent(const platform::TraceEvent& seen) {
        ReportedEvent event;
        event.at = seen.at;
        event.pid = seen.pid;
        event.startTime = seen.startTime;
        const std::string key = identityKey(seen.pid, seen.startTime);
        switch (seen.kind) {
        case platform::TraceEvent::Kind::spawned:
            event.kind = EventKind::spawned;
            event.parent = seen.parent;
            tree_.note(key, {seen.parent, {}});
            break;
        case platform::TraceEvent::Kind::executed:
            event.kind = EventKind::executed;
            event.arguments = masked(seen.arguments);
            candidates_.notePaths(seen.openPaths);
            if (seen.workingDirectory) {
                candidates_.noteFolder(*seen.workingDirectory);
                event.workingDirectory = masked(*seen.workingDirectory);
            }
            if (seen.executablePath) {
                event.executable = masked(*seen.executablePath);
            }
            tree_.note(key, {0, event.arguments});
            break;
        case platform::TraceEvent::Kind::exited:
            event.kind = EventKind::exited;
            if (seen.status) {
                event.status = *seen.status;
            }
            candidates_.notePaths(seen.openPaths);
            tree_.forget(key);
            break;
        case platform::TraceEvent::Kind::wrote:
            // Looked at once the run has ended; no record of its own.
            candidates_.noteWritten(seen.writtenPath, seen.writtenFrom);
            return;
        case platform::TraceEvent::Kind::connected:
            if (!seen.connection) {
                return;
            }
            event.kind = EventKind::connected;
            event.descriptor = seen.connection->descriptor;
            event.generation = ++connections_;
            event.address = seen.connection->address;
            event.port = seen.connection->port;
            event.datagram = seen.connection->datagram;
            break;
        }
        reports_.add(std::move(event));
    }

    // One look at the tree below `root` as /proc shows it: what appeared,
    // started another program or ended since the last look goes into the
    // reports. Only for a tree the kernel does not follow.
    void lookAtTree(std::int32_t root, platform::Date at) { lookAtTrees({root}, at); }

    // The same below each of `roots`: once the command has ended, the
    // processes that outlived it, each the root of what it goes on to start.
    void lookAtTrees(const std::vector<std::int32_t>& roots, platform::Date at) {
        const platform::ProcessInfo table;
        std::map<std::string, Looked> now;
        std::vector<std::int32_t> queue = roots;
        std::set<std::int32_t> seen(roots.begin(), roots.end());
        const std::set<std::int32_t> tops(roots.begin(), roots.end());
        for (std::size_t next = 0; next < queue.size(); ++next) {
            const std::int32_t pid = queue[next];
            const auto facts = table.startAndParent(pid);
            const auto stat = table.stat(pid);
            if (!facts || !stat || stat->hasExited() ||
                (!tops.contains(pid) && !seen.contains(facts->parent))) {
                continue;
            }
            const std::string key = identityKey(pid, facts->startTime);
            Looked looked{pid, facts->startTime, facts->parent, {}};
            if (const auto known = looked_.find(key); known != looked_.end()) {
                looked.arguments = known->second.arguments;
            } else {
                looked.arguments = masked(procnet::boundedArguments("/proc", pid, maximumArgumentBytes));
            }
            now.emplace(key, std::move(looked));
            for (const std::int32_t child : procnet::childProcesses("/proc", pid)) {
                if (seen.insert(child).second) {
                    queue.push_back(child);
                }
            }
        }
        for (auto& [key, looked] : now) {
            const auto before = looked_.find(key);
            if (before != looked_.end()) {
                // A fork shows its parent's arguments until it runs its own
                // program: read again until it does.
                if (before->second.forkOnly) {
                    auto arguments =
                        masked(procnet::boundedArguments("/proc", looked.pid, maximumArgumentBytes));
                    if (arguments != before->second.arguments) {
                        looked.arguments = std::move(arguments);
                        executed(looked, at);
                    } else {
                        looked.forkOnly = true;
                    }
                }
                continue;
            }
            if (!tops.contains(looked.pid)) {
                ReportedEvent spawned;
                spawned.kind = EventKind::spawned;
                spawned.at = at;
                spawned.pid = looked.pid;
                spawned.startTime = looked.startTime;
                spawned.parent = looked.parent;
                reports_.add(std::move(spawned));
            }
            const auto parent =
                std::find_if(now.begin(), now.end(), [parentPid = looked.parent](const auto& entry) {
                    return entry.second.pid == parentPid;
                });
            if (parent != now.end() && !tops.contains(looked.pid) &&
                parent->second.arguments == looked.arguments) {
                looked.forkOnly = true;
            } else {
                executed(looked, at);
            }
        }
        for (const auto& [key, looked] : looked_) {
            if (!now.contains(key)) {
                ReportedEvent ended;
                ended.kind = EventKind::exited;
                ended.at = at;
                ended.pid = looked.pid;
                ended.startTime = looked.startTime;
                reports_.add(std::move(ended));
                tree_.forget(key);
            }
        }
        looked_ = std::move(now);
        for (const auto& [key, looked] : looked_) {
            tree_.note(key, {looked.parent, looked.arguments});
        }
    }

    // The sockets of the tree's processes connected somewhere, each
    // reported when first seen.
    void lookAtSockets(platform::Date at) {
        for (const auto& [key, process] : tree_.live()) {
            const std::size_t colon = key.find(':');
            const auto pid = static_cast<std::int32_t>(std::stol(key.substr(0, colon)));
            const std::uint64_t start = std::stoull(key.substr(colon + 1));
            std::error_code error;
            const auto listing = procnet::listDescriptors("/proc", pid, maximumSocketsPerProcess, error);
            if (!listing) {
                if (error != std::errc::no_such_file_or_directory) {
                    reports_.setPartial();
                }
                continue;
            }
            if (listing->count > maximumSocketsPerProcess) {
                reports_.setPartial();
            }
            candidates_.notePaths(listing->paths);
            if (listing->sockets.empty()) {
                continue;
            }
            const auto tables = procnet::readSocketTables("/proc", pid);
            for (const auto& [descriptor, inode] : listing->sockets) {
                const auto entry =
                    std::find_if(tables.begin(), tables.end(),
                                 [inode = inode](const auto& line) { return line.inode == inode; });
                if (entry == tables.end() || entry->isListening() || entry->remotePort == 0) {
                    continue;
                }
                const std::string address = addressText(*entry);
                if (address.empty() ||
                    !sockets_.insert(key + ":" + std::to_string(descriptor) + ":" + std::to_string(inode))
                         .second) {
                    continue;
                }
                ReportedEvent event;
                event.kind = EventKind::socket;
                event.at = at;
                event.pid = pid;
                event.startTime = start;
                event.descriptor = descriptor;
                event.generation = inode;
                event.address = address;
                event.port = entry->remotePort;
                event.datagram = entry->transport == procnet::Transport::udp;
                reports_.add(std::move(event));
            }
        }
    }

    // Those of `keys` still running as the same processes.
    static std::vector<std::int32_t> stillRunning(const std::vector<std::string>& keys) {
        const platform::ProcessInfo table;
        std::vector<std::int32_t> running;
        for (const std::string& key : keys) {
            const std::size_t colon = key.find(':');
            const auto pid = static_cast<std::int32_t>(std::stol(key.substr(0, colon)));
            const auto facts = table.startAndParent(pid);
            const auto stat = table.stat(pid);
            if (facts && stat && !stat->hasExited() && identityKey(pid, facts->startTime) == key) {
                running.push_back(pid);
            }
        }
        return running;
    }

    // The processes of the tree still running, as identity keys.
    std::vector<std::string> liveKeys(std::int32_t root) const {
        std::vector<std::string> keys;
        for (const auto& [key, process] : tree_.live()) {
            if (!key.starts_with(std::to_string(root) + ":")) {
                keys.push_back(key);
            }
        }
        return keys;
    }

private:
    struct Looked {
        std::int32_t pid = 0;
        std::uint64_t startTime = 0;
        std::int32_t parent = 0;
        std::vector<std::string> arguments;
        bool forkOnly = false;
    };

    void executed(const Looked& looked, platform::Date at) {
        ReportedEvent event;
        event.kind = EventKind::executed;
        event.at = at;
        event.pid = looked.pid;
        event.startTime = looked.startTime;
        event.arguments = looked.arguments;
        const platform::ProcessInfo table;
        if (const auto folder = table.workingDirectory(looked.pid)) {
            candidates_.noteFolder(*folder);
            event.workingDirectory = masked(*folder);
        }
        if (const auto path = table.executablePath(looked.pid)) {
            event.executable = masked(*path);
        }
        reports_.add(std::move(event));
    }

    const InjectedValues& injected_;
    Reports& reports_;
    Candidates& candidates_;
    Tree tree_;
    std::map<std::string, Looked> looked_;
    std::set<std::string> sockets_;
    std::uint64_t connections_ = 0;
};

enum class Look { holdsNone, holdsAValue, notLookedAt };

// What a file holds from `from` on, where writing to it can have begun: a
// value begun before is no value the run wrote. More than is read at once
// is not looked at.
Look lookAtFile(const std::string& path, std::uint64_t from,
                const std::vector<std::pair<std::string, platform::SecretBytes>>& variables) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Look::holdsNone;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Look::holdsNone;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t start = std::min(from, size);
    if (size - start > maximumInspectedFileSize) {
        ::close(fd);
        return Look::notLookedAt;
    }
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got =
            ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(start + filled));
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(filled);
    const platform::SecretBytes content(bytes);
    platform::secureWipe(bytes);
    const std::string_view text = content.view();
    return std::any_of(variables.begin(), variables.end(),
                       [&](const auto& variable) {
                           return !variable.second.view().empty() &&
                                  text.find(variable.second.view()) != std::string_view::npos;
                       })
               ? Look::holdsAValue
               : Look::holdsNone;
}

// Whether a file's last change came at or after `started`.
bool changedSince(const struct stat& info, const timespec& started) {
    return info.st_mtim.tv_sec > started.tv_sec ||
           (info.st_mtim.tv_sec == started.tv_sec && info.st_mtim.tv_nsec >= started.tv_nsec);
}

// The files the tree wrote that changed since the start and hold an
// injected value, or are too large to be looked at where they were
// written: those it opened for writing or renamed to, and those its
// processes held open; where its opens are not seen (`writesSeen`), those
// in the folders they worked in (not below them) too. Another program's
// file in the same folder is none of the tree's. Cleanup is not asked
// for, so they stay as they are.
std::vector<AgentActivityReport::File>
changedFilesHoldingValues(const Candidates& candidates, bool writesSeen,
                          const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                          const timespec& started, const InjectedValues& injected) {
    std::vector<AgentActivityReport::File> files;
    if (variables.empty()) {
        return files;
    }
    std::set<std::string> looked;
    const auto inspect = [&](const std::string& path, std::uint64_t from) {
        if (files.size() >= AgentActivityReport::maximumFiles || !looked.insert(path).second) {
            return;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !changedSince(info, started)) {
            return;
        }
        const Look look = lookAtFile(path, from, variables);
        if (look == Look::holdsNone) {
            return;
        }
        std::string shown = path;
        injected.mask(shown);
        files.push_back({platform::systemClock().now(), std::move(shown), look == Look::notLookedAt});
    };
    for (const auto& [path, from] : candidates.written()) {
        inspect(path, from);
    }
    for (const std::string& path : candidates.paths()) {
        inspect(path, 0);
    }
    if (writesSeen) {
        return files;
    }
    for (const std::string& folder : candidates.folders()) {
        DIR* entries = ::opendir(folder.c_str());
        if (entries == nullptr) {
            continue;
        }
        std::size_t read = 0;
        while (const dirent* entry = ::readdir(entries)) {
            if (++read > maximumEntriesPerFolder) {
                break;
            }
            // Folders and links are passed by without a look.
            if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
                inspect(folder + "/" + entry->d_name, 0);
            }
        }
        ::closedir(entries);
    }
    return files;
}

// How the run's tree is seen, as its first report names it.
struct RunStart {
    platform::Date at{};
    std::int32_t rootPID = 0;
    bool followed = false;
    bool connections = false;
};

// What every report of the run carries.
AgentActivityReport baseReport(const std::vector<std::string>& command, const ExecRun& run,
                               const InjectedValues& injected, const RunStart& start) {
    AgentActivityReport base;
    base.runID = platform::Uuid::random();
    base.grantIDs = run.grantIDs;
    base.processes = start.followed ? AgentActivityCapture::traced : AgentActivityCapture::sampled;
    base.connections = start.connections ? AgentActivityCapture::traced : AgentActivityCapture::sampled;
    base.startedAt = start.at;
    base.rootPID = start.rootPID;
    for (std::string word : command) {
        injected.mask(word);
        base.rootArguments.push_back(std::move(word));
    }
    base.workingDirectory = run.workingDirectory;
    return base;
}

// What outlived a sampled command is looked at on until it has ended too,
// as the tree was (the run says it was sampled); the last look sees the
// rest gone.
void lookAtSurvivorsToTheirEnd(Recorder& recorder, std::int32_t root,
                               const std::vector<std::string>& survivors, platform::Date endedAt,
                               std::chrono::milliseconds every, const std::function<void()>& reportWhenDue) {
    std::vector<std::int32_t> running = Recorder::stillRunning(survivors);
    recorder.lookAtTrees(running, endedAt);
    while (!(running = Recorder::stillRunning(recorder.liveKeys(root))).empty()) {
        std::this_thread::sleep_for(every);
        const platform::Date at = platform::systemClock().now();
        recorder.lookAtTrees(running, at);
        recorder.lookAtSockets(at);
        reportWhenDue();
    }
    recorder.lookAtTrees({}, platform::systemClock().now());
}

// The tree's processes still running, looked at again once the command has
// ended: its last sample may still hold a child it waited for, which ended
// before it.
std::vector<std::string> stillRunningKeys(const Recorder& recorder, std::int32_t root) {
    std::vector<std::string> running;
    for (const std::string& key : recorder.liveKeys(root)) {
        if (!Recorder::stillRunning({key}).empty()) {
            running.push_back(key);
        }
    }
    return running;
}

} // namespace

std::string unwrittenRecordsText(const std::vector<std::string>& journals,
                                 const std::optional<std::string>& failure) {
    std::string named;
    for (std::size_t index = 0; index < journals.size(); ++index) {
        named += index == 0 ? "" : index + 1 == journals.size() ? " and " : ", ";
        named += journals[index];
    }
    return "The activity of this run could not be recorded in full: Quorvel could not write its " + named +
           (journals.size() == 1 ? " journal" : " journals") + (failure ? " (" + *failure + ")" : "") +
           ". Quorvel shows the run as incomplete once it can write again.";
}

int runAndRecord(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                 const ExecRun& run, const ActivityReporter& report, const ExecRecordingOptions& options,
                 std::ostream& err) {
    InjectedValues injected;
    for (const auto& variable : variables) {
        injected.add(variable.second);
    }
    // File times come from the kernel's coarse clock, a tick behind the
    // fine one; read from the same, a file changed after this is not older.
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
    const platform::Date startedAt = platform::systemClock().now();

    platform::TracedLaunch launch;
    launch.command = command;
    for (const auto& [name, value] : variables) {
        launch.environment.emplace_back(name, platform::SecretBytes(value.view()));
    }
    launch.trace = options.trace;
    std::optional<platform::TracedCommand> traced;
    try {
        traced.emplace(std::move(launch));
    } catch (const std::exception&) {
        err << "quorvel: \"" << command.front() << "\" could not be started.\n";
        return 126;
    }
    const bool followed = traced->followsProcesses();
    const bool connections = traced->seesConnections();

    Reports reports(baseReport(command, run, injected, {startedAt, traced->pid(), followed, connections}),
                    report, err);
    Candidates candidates;
    if (run.workingDirectory) {
        candidates.noteFolder(*run.workingDirectory);
    }
    Recorder recorder(injected, reports, candidates);
    // A command that could not start ends its run at once: the bridge,
    // which holds the run from the read of its values, is told it ended.
    const auto unstarted = [&](int failure) {
        err << "quorvel: \"" << command.front() << "\" could not be started.\n";
        const int status = failure == ENOENT ? 127 : 126;
        AgentActivityReport::Ending end;
        end.at = platform::systemClock().now();
        end.exitStatus = status;
        reports.send({}, end);
        return status;
    };
    if (!followed) {
        if (const auto failure = traced->awaitStart()) {
            (void)traced->follow([](const platform::TraceEvent&) {});
            return unstarted(*failure);
        }
    }

    // Beside the command, on the thread that watches its connections or
    // else on one that looks at /proc where the kernel's events cannot
    // stand in for it: the reports of what is seen while it runs.
    const auto reportWhenDue = [&] { reports.sendIfDue(options.reportInterval); };
    std::atomic<bool> stopped{false};
    std::thread looker;
    std::mutex lookLock;
    std::condition_variable lookWake;
    const std::int32_t root = traced->pid();
    if (!followed || !connections) {
        looker = std::thread([&] {
            for (;;) {
                const platform::Date at = platform::systemClock().now();
                if (!followed) {
                    recorder.lookAtTree(root, at);
                }
                recorder.lookAtSockets(at);
                reportWhenDue();
                std::unique_lock guard(lookLock);
                if (lookWake.wait_for(guard, options.pollInterval, [&] { return stopped.load(); })) {
                    return;
                }
            }
        });
    }
    // A followed tree is followed on past the command's end, until what
    // outlived it has ended too: the run's end is the command's, and its
    // survivors are those that still ran then.
    std::optional<platform::Date> commandEndedAt;
    std::vector<std::string> survivors;
    const platform::TracedCommand::Ending ending = traced->follow(
        [&](const platform::TraceEvent& event) {
            recorder.onTraceEvent(event);
            if (event.kind == platform::TraceEvent::Kind::exited && event.pid == root && !commandEndedAt) {
                commandEndedAt = event.at;
                survivors = recorder.liveKeys(root);
            }
        },
        {options.reportInterval, reportWhenDue});
    {
        const std::lock_guard guard(lookLock);
        stopped = true;
    }
    lookWake.notify_all();
    if (looker.joinable()) {
        looker.join();
    }
    if (ending.startFailure) {
        return unstarted(*ending.startFailure);
    }
    if (!followed) {
        survivors = stillRunningKeys(recorder, root);
        commandEndedAt = platform::systemClock().now();
        lookAtSurvivorsToTheirEnd(recorder, root, survivors, *commandEndedAt, options.pollInterval,
                                  reportWhenDue);
    }
    AgentActivityReport::Ending end;
    end.at = commandEndedAt.value_or(platform::systemClock().now());
    end.exitStatus = ending.status;
    end.survivors = survivors;
    reports.send(changedFilesHoldingValues(candidates, connections, variables, started, injected), end);
    return ending.status;
}

} // namespace quorvel::cli
