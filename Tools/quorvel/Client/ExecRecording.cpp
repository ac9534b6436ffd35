#include "QuorvelCLI/ExecRecording.hpp"

#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"

#include "Platform/ProcessInfo/ProcNet.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessTrace/TracedCommand.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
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

// The inspection after the run reads no more than this.
constexpr std::size_t maximumInspectedEntries = 20'000;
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
    Reports(AgentActivityReport base, const ActivityReporter& reporter)
        : base_(std::move(base)), reporter_(reporter) {}

    void add(ReportedEvent event) {
        const std::lock_guard guard(lock_);
        for (const std::string& argument : event.arguments) {
            pendingBytes_ += argument.size();
        }
        pending_.push_back(std::move(event));
        if (pending_.size() >= eventsPerReport || pendingBytes_ >= argumentBytesPerReport) {
            due_.notify_all();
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
            (void)reporter_(report);
            if (last) {
                return;
            }
        }
    }
    // Sends every `interval`, or sooner when much is pending, until stopped.
    void sendEvery(std::chrono::milliseconds interval, const std::atomic<bool>& stopped) {
        for (;;) {
            {
                std::unique_lock guard(lock_);
                due_.wait_for(guard, interval, [&] {
                    return stopped.load() || pending_.size() >= eventsPerReport ||
                           pendingBytes_ >= argumentBytesPerReport;
                });
                if (stopped.load()) {
                    return;
                }
            }
            send();
        }
    }
    void wake() { due_.notify_all(); }

private:
    AgentActivityReport base_;
    const ActivityReporter& reporter_;
    std::mutex lock_;
    std::mutex sendLock_;
    std::condition_variable due_;
    std::vector<ReportedEvent> pending_;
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

class Recorder {
public:
    Recorder(const InjectedValues& injected, Reports& reports) : injected_(injected), reports_(reports) {}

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
            if (seen.workingDirectory) {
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
            tree_.forget(key);
            break;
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
    void lookAtTree(std::int32_t root, platform::Date at) {
        const platform::ProcessInfo table;
        std::map<std::string, Looked> now;
        std::vector<std::int32_t> queue{root};
        std::set<std::int32_t> seen{root};
        for (std::size_t next = 0; next < queue.size(); ++next) {
            const std::int32_t pid = queue[next];
            const auto facts = table.startAndParent(pid);
            const auto stat = table.stat(pid);
            if (!facts || !stat || stat->hasExited() || (pid != root && !seen.contains(facts->parent))) {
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
            if (looked.pid != root) {
                ReportedEvent spawned;
                spawned.kind = EventKind::spawned;
                spawned.at = at;
                spawned.pid = looked.pid;
                spawned.startTime = looked.startTime;
                spawned.parent = looked.parent;
                reports_.add(std::move(spawned));
            }
            const auto parent = std::find_if(
                now.begin(), now.end(), [&](const auto& entry) { return entry.second.pid == looked.parent; });
            if (parent != now.end() && looked.pid != root && parent->second.arguments == looked.arguments) {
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
            if (listing->sockets.empty()) {
                continue;
            }
            const auto tables = procnet::readSocketTables("/proc", pid);
            for (const auto& [descriptor, inode] : listing->sockets) {
                const auto entry = std::find_if(tables.begin(), tables.end(),
                                                [&](const auto& line) { return line.inode == inode; });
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
            event.workingDirectory = masked(*folder);
        }
        if (const auto path = table.executablePath(looked.pid)) {
            event.executable = masked(*path);
        }
        reports_.add(std::move(event));
    }

    const InjectedValues& injected_;
    Reports& reports_;
    Tree tree_;
    std::map<std::string, Looked> looked_;
    std::set<std::string> sockets_;
    std::uint64_t connections_ = 0;
};

bool holdsAnyValue(const std::filesystem::path& path,
                   const std::vector<std::pair<std::string, platform::SecretBytes>>& variables) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    platform::SecretBytes content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) <= maximumInspectedFileSize) {
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        content = platform::SecretBytes(bytes);
        platform::secureWipe(bytes);
    }
    ::close(fd);
    const std::string_view text = content.view();
    return std::any_of(variables.begin(), variables.end(), [&](const auto& variable) {
        return !variable.second.view().empty() && text.find(variable.second.view()) != std::string_view::npos;
    });
}

// The files below the working folder changed since the start that hold an
// injected value; cleanup is not asked for, so they stay as they are.
std::vector<AgentActivityReport::File>
changedFilesHoldingValues(const ExecRun& run,
                          const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                          std::filesystem::file_time_type started, const InjectedValues& injected) {
    std::vector<AgentActivityReport::File> files;
    if (!run.workingDirectory || variables.empty()) {
        return files;
    }
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        *run.workingDirectory, std::filesystem::directory_options::skip_permission_denied, error);
    std::size_t entries = 0;
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (++entries > maximumInspectedEntries || files.size() >= AgentActivityReport::maximumFiles) {
            break;
        }
        const std::filesystem::directory_entry& entry = *walk;
        if (entry.is_symlink(error)) {
            continue;
        }
        if (entry.is_directory(error)) {
            if (entry.path().filename() == ".git") {
                walk.disable_recursion_pending();
            }
            continue;
        }
        if (!entry.is_regular_file(error) || entry.last_write_time(error) < started || error) {
            error.clear();
            continue;
        }
        if (holdsAnyValue(entry.path(), variables)) {
            std::string path = entry.path().string();
            injected.mask(path);
            files.push_back({platform::systemClock().now(), std::move(path)});
        }
    }
    return files;
}

} // namespace

int runAndRecord(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                 const ExecRun& run, const ActivityReporter& report, const ExecRecordingOptions& options,
                 std::ostream& err) {
    InjectedValues injected;
    for (const auto& variable : variables) {
        injected.add(variable.second);
    }
    // File times come from the kernel's coarse clock, a tick behind.
    const std::filesystem::file_time_type started =
        std::filesystem::file_time_type::clock::now() - std::chrono::milliseconds(20);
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
    if (!followed) {
        if (const auto failure = traced->awaitStart()) {
            (void)traced->follow([](const platform::TraceEvent&) {});
            err << "quorvel: \"" << command.front() << "\" could not be started.\n";
            return *failure == ENOENT ? 127 : 126;
        }
    }

    AgentActivityReport base;
    base.runID = platform::Uuid::random();
    base.grantIDs = run.grantIDs;
    base.processes = followed ? AgentActivityCapture::traced : AgentActivityCapture::sampled;
    base.connections = connections ? AgentActivityCapture::traced : AgentActivityCapture::sampled;
    base.startedAt = startedAt;
    base.rootPID = traced->pid();
    for (std::string word : command) {
        injected.mask(word);
        base.rootArguments.push_back(std::move(word));
    }
    base.workingDirectory = run.workingDirectory;
    Reports reports(std::move(base), report);
    Recorder recorder(injected, reports);

    // Beside the command: the looks at /proc the kernel's events cannot
    // stand in for, and the reports of what is seen while it runs.
    std::atomic<bool> stopped{false};
    std::thread sender([&] { reports.sendEvery(options.reportInterval, stopped); });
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
                std::unique_lock guard(lookLock);
                if (lookWake.wait_for(guard, options.pollInterval, [&] { return stopped.load(); })) {
                    return;
                }
            }
        });
    }
    const platform::TracedCommand::Ending ending =
        traced->follow([&](const platform::TraceEvent& event) { recorder.onTraceEvent(event); });
    {
        const std::lock_guard guard(lookLock);
        stopped = true;
    }
    lookWake.notify_all();
    reports.wake();
    if (looker.joinable()) {
        looker.join();
    }
    sender.join();
    if (ending.startFailure) {
        err << "quorvel: \"" << command.front() << "\" could not be started.\n";
        return *ending.startFailure == ENOENT ? 127 : 126;
    }
    // The last look sees the command gone: what still runs below it is no
    // longer its tree.
    const std::vector<std::string> survivors = recorder.liveKeys(root);
    if (!followed) {
        recorder.lookAtTree(root, platform::systemClock().now());
    }
    AgentActivityReport::Ending end;
    end.at = platform::systemClock().now();
    end.exitStatus = ending.status;
    end.survivors = survivors;
    reports.send(changedFilesHoldingValues(run, variables, started, injected), end);
    return ending.status;
}

} // namespace quorvel::cli
