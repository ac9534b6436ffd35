#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel::platform {

// Where a standard stream of a started program goes.
enum class StandardStream {
    inherit, // the starting process's own stream
    null,    // /dev/null
    pipe,    // a pipe whose other end the Process holds
};

// How a program is started. Programs always get an argument vector and
// never pass through a shell.
struct ProcessLaunch {
    // An absolute path; findExecutable looks a name up on PATH.
    std::filesystem::path executable{};
    // The arguments after the program's own name.
    std::vector<std::string> arguments{};
    // The program's own name (argv[0]); the executable's path by default.
    std::optional<std::string> argumentZero{};
    // "NAME=value" entries; none inherits the starting process's environment.
    std::optional<std::vector<std::string>> environment{};
    std::optional<std::filesystem::path> workingDirectory{};
    StandardStream standardInput = StandardStream::inherit;
    StandardStream standardOutput = StandardStream::inherit;
    StandardStream standardError = StandardStream::inherit;
    // When given, standard error goes to this file instead, made anew
    // (mode 0600, never through a final link), so that what a program says
    // before it fails is kept without anyone reading a pipe.
    std::optional<std::filesystem::path> standardErrorFile{};
    // When given, this descriptor of ours reaches the child as its
    // descriptor 3, the one it gets beside its three streams: a secret read
    // from it passes through no argument, environment or file, and a
    // program that gives up a group on the way still reads it.
    std::optional<int> descriptorThree{};
    // Keeps this process's group identifiers for the child instead of
    // resetting them. Only for the platform programs that must work inside
    // the protection boundary with what it protects.
    bool keepsGroup = false;
    // The child leads a process group of its own, and every signal sent
    // through its Process reaches that whole group (the child's own children
    // too), as long as the child has not ended.
    bool ownProcessGroup = false;
};

struct ProcessTermination {
    enum class Reason { exit, uncaughtSignal };
    Reason reason = Reason::exit;
    // The exit status, or the number of the signal that ended the program.
    int status = 0;

    bool succeeded() const noexcept { return reason == Reason::exit && status == 0; }

    friend bool operator==(const ProcessTermination&, const ProcessTermination&) = default;
};

// A started program. Unless the launch keeps the group, the child gets the
// real user and group identifiers (POSIX_SPAWN_RESETIDS), so a set-group-ID
// parent never hands its group on;
// default signal handling and an empty signal mask; and no descriptors but
// its three standard streams (and the launch's descriptor 3).
//
// A thread of its own waits for the program to end and then calls the
// termination handler, once. The Process may be dropped while the program
// runs: the program keeps running, and the handler is still called.
struct ProcessResult;
struct ProcessRunOptions;

class Process {
public:
    using TerminationHandler = std::function<void(const ProcessTermination&)>;

    // Starts the program. The error tells why it could not be started (for
    // example ENOENT or EACCES from the executable).
    static std::unique_ptr<Process> launch(const ProcessLaunch& launch, std::error_code& error,
                                           TerminationHandler onTermination = {});

    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::int32_t processIdentifier() const noexcept { return pid_; }

    // Our ends of the piped streams; -1 for a stream that is not piped or
    // was closed.
    int standardInput() const noexcept { return standardInput_; }
    int standardOutput() const noexcept { return standardOutput_; }
    int standardError() const noexcept { return standardError_; }
    std::error_code writeToStandardInput(std::span<const std::uint8_t> bytes);
    std::error_code writeToStandardInput(std::string_view text);
    // The program reads the end of its input.
    void closeStandardInput() noexcept;

    bool isRunning() const;
    // The end of the program, once it has ended.
    std::optional<ProcessTermination> termination() const;
    ProcessTermination waitUntilExit() const;
    // None when the program still runs after `timeout`.
    std::optional<ProcessTermination> waitUntilExit(std::chrono::milliseconds timeout) const;

    // SIGTERM and SIGKILL; nothing once the program has ended.
    void terminate() const noexcept;
    void kill() const noexcept;

private:
    struct State;

    // runProcess waits on its own thread, which it blocks anyway, and needs
    // no waiter of the program's.
    friend std::optional<ProcessResult> runProcess(ProcessLaunch launch, const ProcessRunOptions& options,
                                                   std::error_code& error);
    static std::unique_ptr<Process> start(const ProcessLaunch& launch, std::error_code& error,
                                          TerminationHandler onTermination, bool withWaiter);
    // Reaps the program on the calling thread; only without a waiter.
    ProcessTermination reap() const;

    Process(std::int32_t pid, std::shared_ptr<State> state, int input, int output, int error);
    void signal(int number) const noexcept;

    std::int32_t pid_;
    std::shared_ptr<State> state_;
    int standardInput_;
    int standardOutput_;
    int standardError_;
};

// The outcome of running a program to its end.
struct ProcessResult {
    ProcessTermination termination;
    std::string standardOutput;
    std::string standardError;
    // The program was killed because it ran past its time.
    bool timedOut = false;
};

struct ProcessRunOptions {
    // Written to the program's standard input, which is then closed.
    std::string input{};
    // Output beyond this is read and dropped, so the program never blocks.
    std::size_t maximumOutputSize = 16 * 1024 * 1024;
    // The program is killed (SIGKILL) when it runs longer.
    std::optional<std::chrono::milliseconds> timeout{};
};

// Runs a program with piped streams to its end and collects what it wrote.
// The launch's stream settings are replaced by pipes. The error is set, and
// nothing returned, when the program cannot be started.
std::optional<ProcessResult> runProcess(ProcessLaunch launch, const ProcessRunOptions& options,
                                        std::error_code& error);

// The first executable regular file of that name in the folders of PATH; a
// name holding "/" is not looked up.
std::optional<std::filesystem::path> findExecutable(std::string_view name);

} // namespace quorvel::platform
