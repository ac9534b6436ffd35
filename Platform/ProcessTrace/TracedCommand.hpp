#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel::platform {

// A socket of a traced process asked to reach this address.
struct TracedConnection {
    int descriptor = -1;
    // Numeric IPv4 or IPv6 text; an IPv4 address mapped into IPv6 reads as
    // the IPv4 one.
    std::string address{};
    std::uint16_t port = 0;
    // UDP rather than TCP.
    bool datagram = false;

    friend bool operator==(const TracedConnection&, const TracedConnection&) = default;
};

// One thing a process of the followed tree did, as the kernel stopped it to
// say so.
struct TraceEvent {
    enum class Kind {
        // A new process; it runs its parent's program until it starts one.
        spawned,
        // A process started a program: its arguments, working folder and
        // executable, read while the kernel held it at the start.
        executed,
        // A process ended.
        exited,
        // A process connected a socket (or asked to).
        connected,
    };
    Kind kind = Kind::spawned;
    Date at{};
    // The process (thread group), never one of its other threads.
    std::int32_t pid = 0;
    // Seconds since 1970, as ProcessInfo gives start times; 0 when it could
    // not be read.
    std::uint64_t startTime = 0;
    // spawned: the process it was made by.
    std::int32_t parent = 0;
    // executed
    std::vector<std::string> arguments{};
    std::optional<std::string> workingDirectory{};
    std::optional<std::string> executablePath{};
    // exited: the exit status, or 128 and the number of the signal that
    // ended it.
    std::optional<int> status{};
    // executed and exited: the paths its descriptors named as it started
    // the program (what a shell opened for it) or as it ended (what it
    // had not closed), read while the kernel held it there; files among
    // them, and folders and devices.
    std::vector<std::string> openPaths{};
    // connected
    std::optional<TracedConnection> connection{};
};

struct TracedLaunch {
    // Found on PATH as execvp finds it.
    std::vector<std::string> command{};
    // Set in the command's environment, over this process's own.
    std::vector<std::pair<std::string, SecretBytes>> environment{};
    // Whether to follow the tree at all; without, or where the kernel
    // refuses it, the command runs as a plain child.
    bool trace = true;
    // Whether to ask the kernel to hold every connect() of the tree for a
    // look at its address, with `trace`. The filter is in place before the
    // kernel says whether the tree may be followed: where it may not, the
    // calls are let through unlooked at.
    bool watchConnections = true;
};

// Work done about every `every` while a traced command runs, on the thread
// that watches its connections: the follow starts no thread of its own for
// it. Outside the class so that its default member initialisers can serve
// a default argument there.
struct TracedCommandBeside {
    std::chrono::milliseconds every{0};
    std::function<void()> call{};
};

// A command started as this process's child, its whole tree followed
// through the kernel's process events: every fork, exec and exit of every
// process below it, however short-lived, stops it for a moment, with no
// stop at other system calls. Signals reach the tree as without the
// tracing: each is handed on, and a stop (Ctrl-Z) stops the process as it
// would, this one with it, until it is continued.
//
// Tracing changes a few things for the tree: no debugger can trace its
// processes (a process has one tracer); a set-user-ID or set-group-ID
// program in it runs without its privileges (so it does under the
// connection filter alone); a process it asks to be made untraced is
// refused (EPERM) and clone3() is answered as unimplemented (ENOSYS, on
// which the C library makes the process with clone()); and this process
// cannot be traced, read, or held by a pidfd from it. Connections are held
// by a seccomp filter that hands each connect() to this process, which lets
// it go at once. A process of the tree that outlives the command is
// followed on to its end; where the tree is not followed, one left behind
// lets its connections through.
class TracedCommand {
public:
    struct Ending {
        // errno of a program that could not be started.
        std::optional<int> startFailure;
        // The exit status, or 128 and the signal that ended the command.
        int status = 0;
        // Processes of the tree still running when the command ended,
        // followed on to their end.
        std::vector<std::int32_t> survivors;
    };
    using EventSink = std::function<void(const TraceEvent&)>;
    using Beside = TracedCommandBeside;

    // Starts the command: forks, waits until the child is followed (when
    // asked and allowed), and lets it start its program. Throws
    // std::system_error when no process could be made.
    explicit TracedCommand(TracedLaunch launch);
    ~TracedCommand();
    TracedCommand(const TracedCommand&) = delete;
    TracedCommand& operator=(const TracedCommand&) = delete;

    std::int32_t pid() const noexcept;
    // Whether the kernel let this process follow the tree.
    bool followsProcesses() const noexcept;
    // Whether every connect() of the tree is seen.
    bool seesConnections() const noexcept;
    // Untraced, waits until the program has started or failed to, and gives
    // the errno of a failure; traced, gives none at once (follow tells).
    std::optional<int> awaitStart();

    // Follows the tree until the command and every process of its tree
    // have ended and been collected, handing every event to `sink`, one
    // call at a time, in the order the kernel reported them. SIGTERM and
    // SIGHUP sent to this process are handed on to the command meanwhile,
    // and once it has ended to what of its tree still runs; SIGINT and
    // SIGQUIT (which a terminal sends the command too) are ignored. Call once. It collects every
    // child of this process that ends meanwhile: it is for a process whose
    // only child is the command. `beside` is called only where the
    // connections are seen (seesConnections()).
    Ending follow(const EventSink& sink, const Beside& beside = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quorvel::platform
