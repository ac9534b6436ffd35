#pragma once

#include "Platform/ProcessInfo/ProcFormat.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvel::platform {

// The kernel shows another process's exe, cwd, environ and fd in /proc only
// to a reader whose file-system group is that process's group. A
// set-group-ID process has the boundary's group there, so its user's own
// programs would be closed to it. While one of these lives, the calling
// thread reads with the user's own group (other threads keep theirs); in a
// process without a set-group-ID group it changes nothing.
class UserGroupReading {
public:
    UserGroupReading() noexcept;
    ~UserGroupReading();
    UserGroupReading(const UserGroupReading&) = delete;
    UserGroupReading& operator=(const UserGroupReading&) = delete;

private:
    std::optional<gid_t> restore_;
};

// The processes of the running system, read from /proc.
//
// Start times are the boot time plus the start tick, in whole seconds, as
// `ps -o lstart` shows them. The kernel's boot time in /proc/stat is derived
// from the wall clock and moves when the clock is set, so it is read once per
// boot (told apart by boot_id) and kept: within a process every start time
// then rests on the same value, and processes that read it before the clock
// was set again agree with each other. It is not shared through a file,
// since any program of the user could then shift every start time.
//
// Reads as UserGroupReading. No state besides that cache; safe on any
// thread.
class ProcessInfo final : public ProcessTable {
public:
    explicit ProcessInfo(std::filesystem::path procRoot = "/proc", std::filesystem::path deviceRoot = "/dev");

    std::optional<std::string> executablePath(ProcessID pid) const override;
    ProcessArguments arguments(ProcessID pid) const override;
    // Linux records none: no read.
    std::optional<std::string> recordedExecutablePath(ProcessID pid) const override;
    std::optional<ProcessEnvironment> environment(ProcessID pid) const override;
    std::optional<ProcessID> parentProcessID(ProcessID pid) const override;
    std::optional<ProcessID> sessionID(ProcessID pid) const override;
    std::optional<std::string> controllingTerminal(ProcessID pid) const override;
    std::optional<std::uint64_t> startTime(ProcessID pid) const override;
    std::optional<std::string> workingDirectory(ProcessID pid) const override;
    bool exists(ProcessID pid) const override;
    std::optional<RegularFileIdentity> regularFileIdentity(const std::string& path) const override;
    std::optional<std::string> resolvedPath(const std::string& path) const override;
    // From one read of the stat file and one stat() of the executable; none
    // when the kernel hides where the image lies.
    std::optional<ProcessImage> image(ProcessID pid) const override;
    std::optional<std::uint64_t> imageStartTime(const ProcessImage& image) const override;
    std::optional<StartAndParent> startAndParent(ProcessID pid) const override;
    std::optional<ProcessID> tracer(ProcessID pid) const override;

    std::optional<procfs::ProcessStat> stat(ProcessID pid) const;
    // Whether the process's environment names any of `names`, as
    // procfs::environmentNamesAny tells; none when it cannot be read.
    std::optional<bool> environmentNamesAny(ProcessID pid, std::span<const std::string_view> names) const;
    // Seconds since 1970 at boot, kept per boot as said above.
    std::optional<std::uint64_t> bootTime() const;
    // A terminal's name relative to the device folder ("pts/3", "tty1").
    std::optional<std::string> terminalName(std::uint64_t device) const;

    const std::filesystem::path& procRoot() const noexcept { return procRoot_; }

    static ProcessID currentProcessID() noexcept;
    // This process's own environment, from its memory. Its /proc environ
    // is root's once the process is set-group-ID or non-dumpable.
    static ProcessEnvironment currentEnvironment();
    // Whether a process with this identifier exists, whoever owns it.
    static bool processExists(ProcessID pid) noexcept;
    static bool isTerminal(int fd) noexcept;
    // The path of the terminal open on `fd`.
    static std::optional<std::string> terminalPath(int fd);
    // The home folder of a user from the user database, whatever HOME says.
    static std::optional<std::filesystem::path> homeDirectory(uid_t uid);
    // The user's login name from the user database; none when it has none.
    static std::optional<std::string> userName(uid_t uid);

private:
    std::string procFile(std::string_view relative) const;
    std::string processFile(ProcessID pid, const char* name) const;
    // A link of /proc/PID without the kernel's " (deleted)".
    std::optional<std::string> processLink(ProcessID pid, const char* name) const;

    std::filesystem::path procRoot_;
    std::filesystem::path deviceRoot_;
};

} // namespace quorvel::platform
