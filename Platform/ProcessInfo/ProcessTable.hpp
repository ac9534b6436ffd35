#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

using ProcessID = std::int32_t;

// A file as seen without following a final symbolic link: which file it is
// and how many names it has.
struct RegularFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t linkCount = 0;

    friend bool operator==(const RegularFileIdentity&, const RegularFileIdentity&) = default;
};

struct ProcessArguments {
    // The path the program was started from, when the system records one
    // apart from the arguments. Linux records none: the executable link of a
    // process already names the path it was started through.
    std::optional<std::string> recordedExecutablePath;
    // Only arguments that are valid UTF-8; the others are left out.
    std::vector<std::string> arguments;

    friend bool operator==(const ProcessArguments&, const ProcessArguments&) = default;
};

// Variables of a process's initial environment; for a name given twice the
// first value counts, as it does for the program itself.
using ProcessEnvironment = std::map<std::string, std::string, std::less<>>;

// One process, named so that a reused identifier names another process.
struct PinnedProcess {
    ProcessID pid = 0;
    std::uint64_t startTime = 0;

    friend bool operator==(const PinnedProcess&, const PinnedProcess&) = default;
};

// One run of a program: the process, and what its last exec() gave it.
// Two looks at a process that find equal images saw the same program run
// from the same file, so what follows from the file and from the exec()
// alone (the path, the code identity, the loader's environment) still holds.
struct ProcessImage {
    ProcessID parent = 0;
    // Start of the process in the table's own unit: a reused identifier
    // names a process that started later.
    std::uint64_t start = 0;
    // Where exec() placed the program, its arguments and its environment,
    // which moves with every exec(), even of the same file.
    std::array<std::uint64_t, 7> layout{};
    // The file that runs: device, inode, size, modification and status
    // change times (seconds and nanoseconds), so a changed owner or mode
    // shows as well as changed content.
    std::array<std::int64_t, 7> executable{};

    friend bool operator==(const ProcessImage&, const ProcessImage&) = default;
};

// What can be learnt about other processes and the files they run. Every
// fact is read afresh at each call; a fact the system does not give (the
// process is gone, belongs to another user, or hides itself) is absent.
// ProcessInfo reads the running system; RecordedProcessTable plays back a
// recorded table, so rules built on these facts can be tested without the
// live machine.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // The executable's path, without the " (deleted)" the kernel appends to
    // a replaced file; raw bytes, not necessarily UTF-8.
    virtual std::optional<std::string> executablePath(ProcessID pid) const = 0;
    // Empty when unreadable.
    virtual ProcessArguments arguments(ProcessID pid) const = 0;
    // The recorded path alone, as arguments tells it, for a reader that
    // needs no argument.
    virtual std::optional<std::string> recordedExecutablePath(ProcessID pid) const;
    virtual std::optional<ProcessEnvironment> environment(ProcessID pid) const = 0;
    // The parent as the kernel reports it: 0 for a process without one.
    virtual std::optional<ProcessID> parentProcessID(ProcessID pid) const = 0;
    virtual std::optional<ProcessID> sessionID(ProcessID pid) const = 0;
    // The controlling terminal relative to /dev, such as "pts/3".
    virtual std::optional<std::string> controllingTerminal(ProcessID pid) const = 0;
    // Whole seconds since 1970-01-01 UTC.
    virtual std::optional<std::uint64_t> startTime(ProcessID pid) const = 0;
    virtual std::optional<std::string> workingDirectory(ProcessID pid) const = 0;
    // Whether a process with this identifier exists, whoever owns it.
    virtual bool exists(ProcessID pid) const = 0;

    // A regular file's identity, not following a final symbolic link; none
    // for anything else.
    virtual std::optional<RegularFileIdentity> regularFileIdentity(const std::string& path) const = 0;
    // The path with every symbolic link resolved, when it exists.
    virtual std::optional<std::string> resolvedPath(const std::string& path) const = 0;

    // The image the process runs now, with its parent; none when the table
    // cannot tell one exec() from another, and then nothing about the
    // process may be remembered.
    virtual std::optional<ProcessImage> image(ProcessID pid) const;
    // The start time, as startTime tells it, of the process `image` was read
    // from: no second look at a process already looked at. None when the
    // table cannot tell it from the image alone.
    virtual std::optional<std::uint64_t> imageStartTime(const ProcessImage& image) const;
    // The start time and the parent, as startTime and parentProcessID tell
    // them, from one look at the process; none when either is unknown.
    struct StartAndParent {
        std::uint64_t startTime = 0;
        ProcessID parent = 0;
    };
    virtual std::optional<StartAndParent> startAndParent(ProcessID pid) const;
    // The process identifier of whatever traces the process, 0 for none;
    // none when unknown, which its readers take for traced. A tracer may
    // attach at any time, so this is never remembered.
    virtual std::optional<ProcessID> tracer(ProcessID pid) const;

    std::optional<PinnedProcess> pin(ProcessID pid) const;
    // The pinned process still runs under its identifier.
    bool isRunning(const PinnedProcess& process) const;
};

} // namespace quorvel::platform
