/*
 * Starts programs with posix_spawn, holds this side's ends of their pipes and learns how they
 * ended. Process::start turns a launch into spawn actions and attributes; after that either a
 * detached waiter thread reaps the child or, for runProcess, the calling thread does so through
 * reap. Both record the end in a State whose mutex also covers signalling, so an identifier is not
 * signalled once it has been reaped. runProcess feeds the input and collects both outputs in one
 * poll loop before it reaps.
 */
#include "Platform/Process/Process.hpp"

#include "Platform/Files/FileIO.hpp"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quorvel::platform {

namespace {

// Call it straight after the failing call, before anything else can change errno.
std::error_code lastError() noexcept {
    return {errno, std::generic_category()};
}

// Resetting to -1 makes a second close a no-op; the number may by then belong to another open
// file.
void closeDescriptor(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Both ends close-on-exec: the child gets its end through dup2 only.
struct Pipe {
    int read = -1;
    int write = -1;

    // The members change only on success, so after a failure close() still finds -1 and does
    // nothing.
    std::error_code open() noexcept {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return lastError();
        }
        read = ends[0];
        write = ends[1];
        return {};
    }
    void close() noexcept {
        closeDescriptor(read);
        closeDescriptor(write);
    }
};

// A write to a pipe whose reader is gone raises SIGPIPE, which would end
// this process: it is blocked on this thread for the write, and one that
// the write left pending is consumed.
class SigpipeBlocked {
public:
    // The old mask is kept, so a thread that already had SIGPIPE blocked still has it blocked
    // afterwards.
    SigpipeBlocked() noexcept {
        ::sigemptyset(&pipeSignal_);
        ::sigaddset(&pipeSignal_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
    }
    ~SigpipeBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

    // Call it after a write failed with EPIPE and before the destructor restores the mask, which
    // would otherwise deliver the pending signal. With a zero timeout sigtimedwait returns at
    // once, and only EINTR repeats it. errno is put back because callers still inspect it.
    void consumePending() noexcept {
        const int saved = errno;
        const timespec noWait{0, 0};
        while (::sigtimedwait(&pipeSignal_, nullptr, &noWait) < 0 && errno == EINTR) {
        }
        errno = saved;
    }

private:
    sigset_t pipeSignal_;
    sigset_t previous_;
};

ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size) noexcept {
    SigpipeBlocked blocked;
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EPIPE) {
        blocked.consumePending();
    }
    return written;
}

// Takes a status from waitpid: a child ended by SIGKILL gives {uncaughtSignal, 9}, one that called
// exit(2) gives {exit, 2}.
ProcessTermination terminationOf(int status) noexcept {
    if (WIFSIGNALED(status)) {
        return {ProcessTermination::Reason::uncaughtSignal, WTERMSIG(status)};
    }
    return {ProcessTermination::Reason::exit, WEXITSTATUS(status)};
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() noexcept { return &actions_; }
    posix_spawnattr_t* attributes() noexcept { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Returns an error number, 0 for success. The actions are only recorded here; the child runs them
// in the order they were added. Except for StandardStream::pipe, `pipe` stays at -1, which the
// Process later reports as a stream that is not piped.
int streamSetup(SpawnSetup& setup, StandardStream stream, int target, Pipe& pipe) {
    switch (stream) {
    case StandardStream::inherit:
        return 0;
    case StandardStream::null:
        return ::posix_spawn_file_actions_addopen(setup.actions(), target, "/dev/null",
                                                  target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case StandardStream::pipe: {
        if (const auto error = pipe.open()) {
            return error.value();
        }
        // The child reads its input and writes its outputs, so it takes the opposite end from the
        // one kept here.
        const int childEnd = target == STDIN_FILENO ? pipe.read : pipe.write;
        return ::posix_spawn_file_actions_adddup2(setup.actions(), childEnd, target);
    }
    }
    return EINVAL;
}

// The child's descriptors: its three streams, descriptor 3 when given, its
// working directory; 0 or the first error.
int descriptorSetup(SpawnSetup& setup, const ProcessLaunch& launch, Pipe& input, Pipe& output, Pipe& errors) {
    if (const int code = streamSetup(setup, launch.standardInput, STDIN_FILENO, input)) {
        return code;
    }
    if (const int code = streamSetup(setup, launch.standardOutput, STDOUT_FILENO, output)) {
        return code;
    }
    // With a file, `errors` is never opened and Process::standardError() gives -1.
    if (launch.standardErrorFile) {
        if (const int code = ::posix_spawn_file_actions_addopen(
                setup.actions(), STDERR_FILENO, launch.standardErrorFile->c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600)) {
            return code;
        }
    } else if (const int code = streamSetup(setup, launch.standardError, STDERR_FILENO, errors)) {
        return code;
    }
    // Stays 3 without a descriptorThree and becomes 4 with one, so that the closing below spares
    // it.
    int firstClosed = STDERR_FILENO + 1;
    if (launch.descriptorThree) {
        // Taken after the streams, so a pipe end that was 3 is already
        // where it belongs; dup2 onto itself clears close-on-exec.
        if (*launch.descriptorThree <= STDERR_FILENO) {
            // The actions above may already have redirected 0 to 2 in the child, where the number
            // would no longer name the caller's descriptor.
            return EINVAL;
        }
        if (const int code =
                ::posix_spawn_file_actions_adddup2(setup.actions(), *launch.descriptorThree, firstClosed)) {
            return code;
        }
        ++firstClosed;
    }
    // Nothing but the three streams (and descriptor 3 when given) reaches
    // the child, whatever a library left open without close-on-exec.
    if (const int code = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), firstClosed)) {
        return code;
    }
    // Comes after the opens, so a relative standardErrorFile is resolved against this process's
    // working directory, not the child's.
    if (launch.workingDirectory) {
        if (const int code =
                ::posix_spawn_file_actions_addchdir_np(setup.actions(), launch.workingDirectory->c_str())) {
            return code;
        }
    }
    return 0;
}

// The child starts with no signal blocked and every one at its default,
// in its own process group or ids when asked.
void attributeSetup(SpawnSetup& setup, const ProcessLaunch& launch) {
    // Blocked and ignored signals survive an exec. Without this a child started from a thread that
    // blocks SIGTERM, as StopSignals makes it do, would not react to terminate().
    sigset_t noSignals;
    sigset_t allSignals;
    ::sigemptyset(&noSignals);
    ::sigfillset(&allSignals);
    ::posix_spawnattr_setsigmask(setup.attributes(), &noSignals);
    ::posix_spawnattr_setsigdefault(setup.attributes(), &allSignals);
    // The values set above take effect only through their flags.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (!launch.keepsGroup) {
        flags |= POSIX_SPAWN_RESETIDS;
    }
    // Group 0 means a new group numbered like the child's own pid, which is what lets signal()
    // address it as -pid_.
    if (launch.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        ::posix_spawnattr_setpgroup(setup.attributes(), 0);
    }
    ::posix_spawnattr_setflags(setup.attributes(), flags);
}

} // namespace

// Held by both the Process and the waiter thread, so either may go away first.
struct Process::State {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    // Filled under the mutex, in the same locked section that reaps the child; while it is empty
    // the identifier still belongs to the child.
    std::optional<ProcessTermination> termination;
    // Signals reach the child's whole process group.
    bool leadsGroup = false;
};

std::unique_ptr<Process> Process::launch(const ProcessLaunch& launch, std::error_code& error,
                                         TerminationHandler onTermination) {
    return start(launch, error, std::move(onTermination), true);
}

// Blocks until the child ends, holding the lock all the while, so signal() or termination() on
// another thread would wait as long. It does not notify `ended` either. Both suit runProcess,
// which keeps its Process to itself.
ProcessTermination Process::reap() const {
    const std::lock_guard lock(state_->mutex);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    state_->termination = terminationOf(status);
    return *state_->termination;
}

// Returns null with `error` set on failure. Without a waiter the handler is dropped and the caller
// must call reap, or the ended child stays a zombie.
std::unique_ptr<Process> Process::start(const ProcessLaunch& launch, std::error_code& error,
                                        TerminationHandler onTermination, bool withWaiter) {
    error.clear();
    // A relative path would be looked up after the child's change of directory, and so would
    // depend on workingDirectory.
    if (!launch.executable.is_absolute()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    SpawnSetup setup;
    Pipe input;
    Pipe output;
    Pipe errors;
    // Closes whatever is open at that point; ends never opened or already closed are -1 and are
    // skipped. Not to be used once a Process owns the descriptors.
    const auto fail = [&](int code) -> std::unique_ptr<Process> {
        input.close();
        output.close();
        errors.close();
        error = {code, std::generic_category()};
        return nullptr;
    };

    if (const int code = descriptorSetup(setup, launch, input, output, errors)) {
        return fail(code);
    }
    attributeSetup(setup, launch);

    // argv needs writable characters, hence the copies. The pointers are taken only once the
    // vector is complete, because growing it would move the strings. For /bin/ls with the argument
    // -l, argv becomes "/bin/ls", "-l", null.
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(launch.argumentZero.value_or(launch.executable.string()));
    argumentTexts.insert(argumentTexts.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentTexts) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    char** environment = environ;
    // A list that is given but empty starts the child with an empty environment; only an absent
    // one inherits ours.
    if (launch.environment) {
        environmentTexts = *launch.environment;
        for (std::string& entry : environmentTexts) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        environment = envp.data();
    }

    // posix_spawn returns the error number itself and does not report through errno.
    pid_t pid = 0;
    if (const int code = ::posix_spawn(&pid, launch.executable.c_str(), setup.actions(), setup.attributes(),
                                       argv.data(), environment)) {
        return fail(code);
    }
    // The child has its own copies. If output.write stayed open here, reading the output would
    // never reach its end; if input.read did, writing to a program that is gone would not fail
    // with EPIPE.
    closeDescriptor(input.read);
    closeDescriptor(output.write);
    closeDescriptor(errors.write);

    auto state = std::make_shared<State>();
    state->leadsGroup = launch.ownProcessGroup;
    if (!withWaiter) {
        return std::unique_ptr<Process>(
            new Process(pid, std::move(state), input.write, output.read, errors.read));
    }
    try {
        // Detached: only it reaps a program that may outlive its Process; it holds only the state.
        std::thread([pid, state, handler = std::move(onTermination)] {
            // Waits without reaping, then reaps under the lock that signal()
            // takes, so a signal never reaches a reused identifier.
            siginfo_t info{};
            // This long wait runs without the lock, so signal() and termination() are not held up
            // while the program runs. The child stays a zombie meanwhile, which keeps its
            // identifier from being reused, and the waitpid below returns at once.
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
            ProcessTermination termination;
            {
                const std::lock_guard lock(state->mutex);
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                termination = terminationOf(status);
                state->termination = termination;
            }
            state->ended.notify_all();
            // Called without the lock, so the handler may use the Process's own methods.
            // waitUntilExit can return before the handler has run. An exception leaving the
            // handler would end this process.
            if (handler) {
                handler(termination);
            }
        }).detach();
    } catch (const std::system_error& failure) {
        // Without a waiter nobody would reap the child.
        ::kill(pid, SIGKILL);
        // The program may already have done some work, yet the caller gets an error and no
        // Process, and the handler is not called.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(failure.code().value());
    }
    return std::unique_ptr<Process>(
        new Process(pid, std::move(state), input.write, output.read, errors.read));
}

// Takes over the three descriptors; -1 stands for a stream that is not piped.
Process::Process(std::int32_t pid, std::shared_ptr<State> state, int input, int output, int error)
    : pid_(pid), state_(std::move(state)), standardInput_(input), standardOutput_(output),
      standardError_(error) {}

// Neither signals nor waits for the program, but a program still running finds its input ended and
// its output pipes without a reader.
Process::~Process() {
    closeDescriptor(standardInput_);
    closeDescriptor(standardOutput_);
    closeDescriptor(standardError_);
}

std::error_code Process::writeToStandardInput(std::span<const std::uint8_t> bytes) {
    if (standardInput_ < 0) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    SigpipeBlocked blocked;
    // One blocked scope covers the whole call, however many writes it takes: SIGPIPE does not
    // queue, so at most one is left to consume.
    const std::error_code error = files::writeAll(standardInput_, bytes);
    if (error == std::errc::broken_pipe) {
        blocked.consumePending();
    }
    return error;
}

std::error_code Process::writeToStandardInput(std::string_view text) {
    return writeToStandardInput(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Process::closeStandardInput() noexcept {
    closeDescriptor(standardInput_);
}

// Goes by what has been recorded, so it can stay true for a moment after the program has ended.
bool Process::isRunning() const {
    return !termination().has_value();
}

std::optional<ProcessTermination> Process::termination() const {
    const std::lock_guard lock(state_->mutex);
    return state_->termination;
}

// Returns at once when the end was recorded before the call, since the predicate is tested before
// sleeping.
ProcessTermination Process::waitUntilExit() const {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->termination.has_value(); });
    return *state_->termination;
}

// A zero timeout just looks at the present state.
std::optional<ProcessTermination> Process::waitUntilExit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait_for(lock, timeout, [&] { return state_->termination.has_value(); });
    return state_->termination;
}

// With pid 4200 leading its own group this sends to -4200, the whole group; otherwise to 4200
// alone.
void Process::signal(int number) const noexcept {
    // Until the waiter has reaped it, the identifier still names our child.
    const std::lock_guard lock(state_->mutex);
    if (!state_->termination) {
        ::kill(state_->leadsGroup ? -pid_ : pid_, number);
    }
}

void Process::terminate() const noexcept {
    signal(SIGTERM);
}

void Process::kill() const noexcept {
    signal(SIGKILL);
}

std::optional<ProcessResult> runProcess(ProcessLaunch launch, const ProcessRunOptions& options,
                                        std::error_code& error) {
    // Without input the child reads /dev/null: the same end of file as a
    // pipe closed at once, for one pipe less.
    launch.standardInput = options.input.empty() ? StandardStream::null : StandardStream::pipe;
    launch.standardOutput = StandardStream::pipe;
    launch.standardError = StandardStream::pipe;
    const std::unique_ptr<Process> process = Process::start(launch, error, {}, false);
    if (!process) {
        return std::nullopt;
    }
    // With blocking descriptors, this side could hang writing input while the child hangs writing
    // output that nobody reads. Non-blocking, a write takes what fits and returns.
    for (const int fd : {process->standardInput(), process->standardOutput(), process->standardError()}) {
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }

    ProcessResult result;
    std::size_t inputWritten = 0;
    if (options.input.empty()) {
        process->closeStandardInput();
    }
    bool outputOpen = true;
    bool errorOpen = true;
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const auto deadline =
        options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
    // Reads once per call; poll reports the descriptor again if more is left. With a maximum of
    // 100, 90 bytes held and 30 read, room is 10, so 10 are kept and 20 dropped. The inner min
    // keeps the subtraction from wrapping. End of file or a real error closes the stream, while
    // EAGAIN and EINTR leave it open.
    const auto drain = [&](int fd, std::string& into, bool& open) {
        char buffer[16 * 1024];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            const std::size_t room =
                options.maximumOutputSize - std::min(into.size(), options.maximumOutputSize);
            into.append(buffer, std::min(room, static_cast<std::size_t>(count)));
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            open = false;
        }
    };
    while (outputOpen || errorOpen) {
        // Built anew each round, so that streams closed in the last one drop out.
        std::vector<pollfd> watched;
        if (process->standardInput() >= 0) {
            watched.push_back({process->standardInput(), POLLOUT, 0});
        }
        if (outputOpen) {
            watched.push_back({process->standardOutput(), POLLIN, 0});
        }
        if (errorOpen) {
            watched.push_back({process->standardError(), POLLIN, 0});
        }
        // Without a deadline poll waits as long as it takes.
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            // The cast cuts off fractions, so less than one millisecond left already counts as run
            // out.
            if (left.count() <= 0) {
                result.timedOut = true;
                process->kill();
                break;
            }
            // The cap keeps the value within int; with 90000 ms left poll waits at most 1000 and
            // the loop works out the rest again.
            wait = static_cast<int>(std::min<long long>(left.count(), 1000));
        }
        // After EINTR the revents are still the zeros set above, so the entries are skipped and
        // the loop starts over.
        if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) {
            // Leaves the loop with `error` set, but a result holding the output so far is still
            // returned.
            error = lastError();
            process->kill();
            break;
        }
        for (const pollfd& entry : watched) {
            // Hang-ups and errors are reported unasked and take the same way as readiness: the
            // read or write then finds the end or the failure.
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == process->standardInput()) {
                const ssize_t count = writeWithoutSigpipe(entry.fd, options.input.data() + inputWritten,
                                                          options.input.size() - inputWritten);
                if (count > 0) {
                    inputWritten += static_cast<std::size_t>(count);
                }
                // A program that stops reading its input is no error for runProcess: only the
                // input is closed, and its output is still collected.
                if (inputWritten == options.input.size() ||
                    (count < 0 && errno != EAGAIN && errno != EINTR)) {
                    process->closeStandardInput();
                }
            } else if (entry.fd == process->standardOutput()) {
                drain(entry.fd, result.standardOutput, outputOpen);
            } else {
                drain(entry.fd, result.standardError, errorOpen);
            }
        }
    }
    // Must come before reap: a program still reading its input would otherwise never see its end,
    // and reap would wait for it.
    process->closeStandardInput();
    result.termination = process->reap();
    return result;
}

std::optional<std::filesystem::path> findExecutable(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    const char* searchPath = std::getenv("PATH");
    // Only an unset PATH uses these three folders; one set to nothing finds no program.
    const std::string_view folders = searchPath != nullptr ? searchPath : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // For "/a:/b", size 5, the first colon is at 2 and start becomes 3; the second search finds
    // none, so colon is 5, start becomes 6 and the loop ends.
    while (start <= folders.size()) {
        const std::size_t colon = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, colon - start);
        // An empty entry would mean the working folder, which is never searched.
        if (!folder.empty() && folder.front() == '/') {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            // stat follows links, so a link to a program counts. Directories are ruled out because
            // their execute bit means something else. access tests with the real identifiers,
            // which the child also gets unless keepsGroup is set.
            struct ::stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = colon + 1;
    }
    return std::nullopt;
}

} // namespace quorvel::platform
