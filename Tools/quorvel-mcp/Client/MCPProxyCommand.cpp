#include "QuorvelMCPCLI/MCPProxyCommand.hpp"

#include "QuorvelMCPCLI/MCPProxyBridge.hpp"
#include "QuorvelMCPCLI/MCPProxyRelay.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"
#include "KeysteadBridgeIPC/Client/BridgeReportQueue.hpp"

#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <streambuf>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::mcpcli {

namespace {

using cli::ExitStatus::failure;
using cli::ExitStatus::usage;
using namespace std::chrono_literals;

// A message larger than this is no MCP message the proxy will hold.
constexpr std::size_t proxyLineLimit = 64 * 1024 * 1024;

// Lines from a descriptor, read as they come.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its newline; none at the end or on a line over
    // the limit. `wakeUp` and `alsoWakeUp`, when given, end the wait as the
    // end would once they can be read or are closed.
    std::optional<std::string> next(int wakeUp = -1, int alsoWakeUp = -1) {
        while (true) {
            if (const auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                scanned_ = 0;
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            scanned_ = buffer_.size();
            if (buffer_.size() > proxyLineLimit) {
                return std::nullopt;
            }
            // A negative descriptor is passed over by poll.
            pollfd fds[3] = {{fd_, POLLIN, 0}, {wakeUp, POLLIN, 0}, {alsoWakeUp, POLLIN, 0}};
            const int ready = ::poll(fds, 3, -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::nullopt;
            }
            const auto woken = [](const pollfd& fd) {
                return fd.fd >= 0 && (fd.revents & (POLLIN | POLLHUP));
            };
            if ((woken(fds[1]) || woken(fds[2])) && !(fds[0].revents & POLLIN)) {
                return std::nullopt;
            }
            char chunk[65536];
            const auto got = ::read(fd_, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                // A last line without its newline still counts.
                if (!buffer_.empty()) {
                    std::string line = std::move(buffer_);
                    buffer_.clear();
                    scanned_ = 0;
                    return line;
                }
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

bool writeLine(int fd, std::string_view line) {
    std::string framed(line);
    framed.push_back('\n');
    std::size_t done = 0;
    while (done < framed.size()) {
        const auto wrote = ::write(fd, framed.data() + done, framed.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

struct Child {
    pid_t pid = -1;
    int input = -1;  // the server's standard input
    int output = -1; // the server's standard output
};

// A process of its own session that outlives a proxy killed outright. The
// kernel kills only the server itself with the proxy; what the server
// started in its group would run on, holding the vault's secrets in its
// environment. Started before any secret is read, so it holds none, the
// keeper learns the server's group from the proxy and ends the whole group
// once its pipe from the proxy closes without the proxy having said first,
// with one byte, that the group is gone. It runs only what is safe between
// fork and exec: the proxy has threads.
class GroupKeeper {
public:
    GroupKeeper() {
        int line[2];
        rlimit descriptors{};
        if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || ::pipe2(line, O_CLOEXEC) != 0) {
            return;
        }
        const int last = descriptors.rlim_cur == RLIM_INFINITY || descriptors.rlim_cur > 1024 * 1024
                             ? 1024 * 1024
                             : static_cast<int>(descriptors.rlim_cur) - 1;
        pid_ = ::fork();
        if (pid_ == 0) {
            keep(line[0], last);
        }
        ::close(line[0]);
        if (pid_ > 0) {
            line_ = line[1];
        } else {
            ::close(line[1]);
        }
    }
    // Without `dismiss`, a group it watches is ended.
    ~GroupKeeper() { finish(); }
    GroupKeeper(const GroupKeeper&) = delete;
    GroupKeeper& operator=(const GroupKeeper&) = delete;

    void watch(pid_t group) {
        if (line_ >= 0) {
            (void)!::write(line_, &group, sizeof group);
        }
    }
    // The group is gone: nothing is left to end.
    void dismiss() {
        if (line_ >= 0) {
            const char byte = 1;
            (void)!::write(line_, &byte, 1);
        }
        finish();
    }

private:
    [[noreturn]] static void keep(int line, int lastDescriptor) {
        // Out of the proxy's session and group, so neither a terminal's
        // signals nor a kill of the proxy's group reach it.
        (void)::setsid();
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        ::sigemptyset(&ignored.sa_mask);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
            (void)::sigaction(signal, &ignored, nullptr);
        }
        // Holding none of the proxy's descriptors: the client's and the
        // server's pipes end when the proxy ends them.
        const bool closed = (line == 0 || ::close_range(0, static_cast<unsigned>(line) - 1, 0) == 0) &&
                            ::close_range(static_cast<unsigned>(line) + 1, ~0U, 0) == 0;
        for (int fd = 0; !closed && fd <= lastDescriptor; ++fd) {
            if (fd != line) {
                (void)::close(fd);
            }
        }
        const auto readSome = [line](void* into, std::size_t size) {
            std::size_t filled = 0;
            while (filled < size) {
                const ssize_t count = ::read(line, static_cast<char*>(into) + filled, size - filled);
                if (count < 0 && errno == EINTR) {
                    continue;
                }
                if (count <= 0) {
                    return false;
                }
                filled += static_cast<std::size_t>(count);
            }
            return true;
        };
        pid_t group = 0;
        char byte = 0;
        if (readSome(&group, sizeof group) && group > 1 && !readSome(&byte, 1)) {
            (void)::kill(-group, SIGKILL);
        }
        ::_exit(0);
    }

    void finish() {
        if (line_ >= 0) {
            ::close(line_);
            line_ = -1;
        }
        if (pid_ > 0) {
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    int line_ = -1;
};

std::optional<Child> startServer(const MCPProxyTarget& target,
                                 const std::vector<std::pair<std::string, platform::SecretBytes>>& secrets,
                                 std::ostream& err) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        err << "quorvel: cannot start MCP server " << target.upstreamName << ".\n";
        return std::nullopt;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        err << "quorvel: cannot start MCP server " << target.upstreamName << ".\n";
        return std::nullopt;
    }
    // Everything the child needs is made before the fork: it only calls
    // what is safe between fork and exec.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    const auto setVariable = [&](const std::string& name, std::string_view value) {
        const std::string prefix = name + "=";
        std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
        environment.push_back(prefix + std::string(value));
    };
    for (const auto& [name, value] : target.plainVariables) {
        setVariable(name, value);
    }
    for (const auto& [name, value] : secrets) {
        setVariable(name, value.view());
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words = target.commandLine;
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string folder = target.workspaceRoot.string();

    // Said by the child where its server cannot start: written before it
    // ends, to the client's stderr, as nothing else can be done after fork.
    const std::string cannotStart = "quorvel: cannot start MCP server " +
                                    platform::text::makeControlCharactersVisible(target.upstreamName) +
                                    ": \"" + platform::text::makeControlCharactersVisible(words.front());
    const std::string notFound =
        cannotStart + "\" was not found; check its command and the PATH of the client.\n";
    const std::string notRun = cannotStart + "\" could not be run.\n";
    const pid_t proxy = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // A proxy that is killed leaves no server behind: the kernel ends the
        // server with it (and it is ended at once should the proxy be gone
        // before this line).
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != proxy) {
            ::_exit(126);
        }
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvpe(argv.front(), argv.data(), envp.data());
        const bool missing = errno == ENOENT;
        const std::string& said = missing ? notFound : notRun;
        (void)!::write(STDERR_FILENO, said.data(), said.size());
        ::_exit(missing ? 127 : 126);
    }
    for (auto& entry : environment) {
        platform::secureWipe(entry.data(), entry.size());
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        err << "quorvel: cannot start MCP server " << target.upstreamName << ".\n";
        return std::nullopt;
    }
    // Both sides set the group, so it exists whichever runs first.
    (void)::setpgid(pid, pid);
    return Child{pid, toChild[1], fromChild[0]};
}

// Whether a process other than `leader` is in the process group.
bool groupHasOthers(pid_t group, pid_t leader) {
    const platform::ProcessInfo processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == leader) {
            continue;
        }
        if (const auto stat = processes.stat(pid); stat && stat->processGroup == group) {
            return true;
        }
    }
    return false;
}

// The server's process group, watched from its start. When its first
// process ends, by itself or in a crash, the rest of its group is told to
// end at once, while that process, not yet reaped, keeps the group's id
// from being taken by any other; so nothing the server started outlives it
// holding the proxy's pipes.
class ServerGroup {
public:
    explicit ServerGroup(pid_t pid)
        : state_(std::make_shared<State>(pid)), watcher_([state = state_] { watch(*state); }) {}
    ~ServerGroup() {
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }
    ServerGroup(const ServerGroup&) = delete;
    ServerGroup& operator=(const ServerGroup&) = delete;

    // Waits for the server to end, asking it to first and then making it,
    // then ends what is left of its group; its exit status.
    int stop() {
        const pid_t pid = state_->pid;
        if (!exited(2s)) {
            ::killpg(pid, SIGTERM);
            if (!exited(2s)) {
                ::killpg(pid, SIGKILL);
                if (!exited(5s)) {
                    // Not even killed: nothing more to wait for; the watcher
                    // keeps what it needs.
                    // Detached: its wait ends only with a process SIGKILL did not end.
                    watcher_.detach();
                    return failure;
                }
            }
        }
        watcher_.join();
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        MCPProxyChildRegistry::terminateProcessGroup(pid, 2.0);
        if (reaped != pid) {
            return failure;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    struct State {
        explicit State(pid_t leader) : pid(leader) {}
        const pid_t pid;
        std::mutex mutex;
        std::condition_variable changed;
        bool exited = false;
    };

    static void watch(State& state) {
        siginfo_t info{};
        int result = 0;
        while ((result = ::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOWAIT)) != 0 &&
               errno == EINTR) {
        }
        if (result == 0) {
            // What is left of the group gets the grace period a revocation
            // gives, then is killed; the group's id stays ours throughout.
            ::killpg(state.pid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            while (groupHasOthers(state.pid, state.pid) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(50ms);
            }
            if (groupHasOthers(state.pid, state.pid)) {
                ::killpg(state.pid, SIGKILL);
            }
        }
        {
            std::lock_guard lock(state.mutex);
            state.exited = true;
        }
        state.changed.notify_all();
    }

    bool exited(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->exited; });
    }

    std::shared_ptr<State> state_;
    std::thread watcher_;
};

// Written once a signal asks the proxy to end, so that it ends as when its
// client leaves: the server stops and every queued report is sent first.
int stopRequested[2] = {-1, -1};

extern "C" void requestStop(int) {
    const int saved = errno;
    if (stopRequested[1] >= 0) {
        const char byte = 1;
        (void)::write(stopRequested[1], &byte, 1);
    }
    errno = saved;
}

void endOnSignals() {
    if (stopRequested[0] < 0 && ::pipe2(stopRequested, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = requestStop;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        (void)::sigaction(signal, &action, nullptr);
    }
}

// Abandons the connection of the requests a person answers once nobody
// waits for their answer: the client has gone (nothing reads the proxy's
// output any more; a client that only closed its side of standard input
// still reads) or a signal asked the proxy to end. The bridge then closes
// their panels instead of leaving them to a person for nothing.
class AbandonWhenUnwanted {
public:
    AbandonWhenUnwanted(int output, int stop, cli::BridgeClient& asking) {
        if (::pipe2(done_, O_CLOEXEC) != 0) {
            done_[0] = done_[1] = -1;
            return;
        }
        watcher_ = std::thread([this, output, stop, &asking] {
            // Asked for nothing, the output still reports its reader's end.
            pollfd fds[3] = {{output, 0, 0}, {stop, POLLIN, 0}, {done_[0], POLLIN, 0}};
            while (true) {
                const int ready = ::poll(fds, 3, -1);
                if (ready < 0 && errno == EINTR) {
                    continue;
                }
                if (ready < 0 || fds[2].revents != 0) {
                    return;
                }
                if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
                    (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                    abandoned_ = true;
                    asking.abandon();
                    return;
                }
            }
        });
    }
    ~AbandonWhenUnwanted() {
        if (done_[1] >= 0) {
            ::close(done_[1]);
        }
        if (watcher_.joinable()) {
            watcher_.join();
        }
        if (done_[0] >= 0) {
            ::close(done_[0]);
        }
    }
    AbandonWhenUnwanted(const AbandonWhenUnwanted&) = delete;
    AbandonWhenUnwanted& operator=(const AbandonWhenUnwanted&) = delete;

    bool abandoned() const { return abandoned_; }

private:
    int done_[2] = {-1, -1};
    std::atomic<bool> abandoned_{false};
    std::thread watcher_;
};

// Passes what is written on to `target` until `closed` says otherwise:
// once a request was abandoned, the failure it then reports (a connection
// that closed) is not the reason, and is not told.
class GatedOutput final : public std::streambuf {
public:
    GatedOutput(std::ostream& target, const AbandonWhenUnwanted& closed) : target_(target), closed_(closed) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()) && !closed_.abandoned()) {
            target_.put(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (!closed_.abandoned()) {
            target_.write(text, count);
        }
        return count;
    }
    int sync() override {
        target_.flush();
        return 0;
    }

private:
    std::ostream& target_;
    const AbandonWhenUnwanted& closed_;
};

// A pipe whose ends are -1 when it could not be made: what waits on it
// then waits on the rest alone.
void openOrMarkUnopened(int (&ends)[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ends[0] = ends[1] = -1;
    }
}

void closeIfOpen(int descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

} // namespace

std::string mcpProxyHelp() {
    return "Usage: quorvel mcp proxy [--upstream <name>] [--workspace <path>]\n"
           "\n"
           "Runs a local MCP server declared in a Quorvel workspace behind Quorvel, on standard\n"
           "input and output. AI clients start it from the entries Quorvel writes into their\n"
           "configuration; the server is named by QUORVEL_MCP_UPSTREAM (or --upstream) and its\n"
           "workspace by WORKSPACE_FOLDER_PATHS (or --workspace), else the nearest folder above\n"
           "the working directory with .quorvel/workspace.json.\n"
           "\n"
           "Quorvel asks once to admit the server, puts the vault items its \"env\" names into its\n"
           "environment, lets through only the tools its policy allows (asking for each call of a\n"
           "tool on its approve list) and records every call in the audit log.\n";
}

int runMCPProxy(const MCPProxyArguments& arguments, cli::BridgeClient& bridge, cli::BridgeClient& asking,
                const cli::ClientFacts& facts, cli::SessionTools& session,
                const MCPProxyChildRecorder& recordChild, int input, int output, std::ostream& err) {
    const auto resolved =
        resolveMCPProxyTarget(arguments, facts.environment, facts.workingDirectory.value_or("/"));
    if (const auto* message = std::get_if<std::string>(&resolved)) {
        err << "quorvel: " << *message << "\n";
        return usage;
    }
    const auto& target = std::get<MCPProxyTarget>(resolved);
    ::signal(SIGPIPE, SIG_IGN);
    endOnSignals();
    const AbandonWhenUnwanted unwanted(output, stopRequested[0], asking);
    GatedOutput gated(err, unwanted);
    std::ostream bridgeErr(&gated);
    MCPProxyBridge proxyBridge(bridge, asking, facts, session, target, bridgeErr);
    const auto withdrawn = [&] {
        if (unwanted.abandoned()) {
            err << "quorvel: nobody waits for MCP server " << target.upstreamName
                << " any more; its request was withdrawn.\n";
        }
    };
    int status = cli::ExitStatus::success;
    if (!proxyBridge.admit(status)) {
        withdrawn();
        return status;
    }
    GroupKeeper keeper;
    auto secrets = proxyBridge.readSecrets(status);
    if (!secrets) {
        withdrawn();
        return status;
    }
    const auto child = startServer(target, *secrets, err);
    secrets->clear();
    if (!child) {
        return failure;
    }
    keeper.watch(child->pid);
    ServerGroup group(child->pid);
    if (recordChild) {
        recordChild(proxyBridge.admissionGrant(), child->pid, true);
    }
    // The relay waits for room in the queue, so every call is recorded.
    BridgeReportQueue<MCPProxyCallEvent> reporter(
        [&proxyBridge](std::vector<MCPProxyCallEvent>& batch) { (void)proxyBridge.reportAll(batch); });
    const auto lifecycle = platform::Uuid::random();
    reporter.add({{target.upstreamName, MCPProxyCallOutcome::childStarted, lifecycle}});

    MCPProxyRelay relay(target.definition.upstream.tools);
    std::mutex outputMutex;
    const auto toClient = [&](std::string_view line) {
        std::lock_guard lock(outputMutex);
        return writeLine(output, line);
    };
    // Written once the server's output ends, so the client side stops
    // waiting for input that no longer matters.
    int serverGone[2];
    openOrMarkUnopened(serverGone);
    // Closed once the server has ended: a process it left behind may hold
    // its output open, and the proxy does not wait for that.
    int stopping[2];
    openOrMarkUnopened(stopping);
    std::thread fromServer([&] {
        LineReader lines(child->output);
        while (const auto line = lines.next(stopping[0])) {
            auto step = relay.fromUpstream(*line);
            reporter.add(std::move(step.events));
            if (!toClient(step.line)) {
                break;
            }
        }
        reporter.add(relay.abandonAll());
        closeIfOpen(serverGone[1]);
    });

    LineReader lines(input);
    int toServer = child->input;
    while (const auto line = lines.next(serverGone[0], stopRequested[0])) {
        auto step = relay.fromClient(*line);
        if (step.kind == MCPProxyClientStep::Kind::askApproval) {
            step = proxyBridge.approveCall(step.toolName, step.invocationID) ? relay.approved(step)
                                                                             : relay.refused(step);
        }
        reporter.add(std::move(step.events));
        if (step.kind == MCPProxyClientStep::Kind::refuse) {
            (void)toClient(step.line);
        } else if (!writeLine(toServer, step.line)) {
            break;
        }
    }
    // The client is done (or the server is): the server's input ends, and
    // it gets its chance to finish before it is stopped.
    ::close(toServer);
    const int exitStatus = group.stop();
    // A group the proxy could not end is left to the keeper, which ends
    // it once the proxy is gone.
    if (::kill(-child->pid, 0) != 0 && errno == ESRCH) {
        keeper.dismiss();
    }
    closeIfOpen(stopping[1]);
    fromServer.join();
    closeIfOpen(stopping[0]);
    ::close(child->output);
    closeIfOpen(serverGone[0]);
    if (recordChild) {
        recordChild(proxyBridge.admissionGrant(), child->pid, false);
    }
    reporter.add({{target.upstreamName, MCPProxyCallOutcome::childExited, lifecycle}});
    reporter.finish();
    return exitStatus;
}

} // namespace quorvel::mcpcli
