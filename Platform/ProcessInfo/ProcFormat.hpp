#pragma once

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Readers of the /proc files. A process chooses its own command name (up to
// 15 bytes, any characters, ")" included), its arguments and its
// environment, so everything here treats the text as outside input.
namespace quorvel::platform::procfs {

// Longer files are read only this far: a stat line is a few hundred bytes,
// and the argument and environment records are cut where the platform's own
// argument-record buffer would end.
inline constexpr std::size_t maximumStatSize = 4096;
inline constexpr std::size_t maximumStatusSize = 64 * 1024;
inline constexpr std::size_t maximumArgumentRecordSize = 1024 * 1024;
inline constexpr std::size_t maximumSystemStatSize = 1024 * 1024;

// The fields of /proc/PID/stat that the system uses.
struct ProcessStat {
    ProcessID pid = 0;
    ProcessID parent = 0;
    ProcessID processGroup = 0;
    ProcessID session = 0;
    // The controlling terminal's device number in the kernel's encoding; 0
    // without one.
    std::uint64_t terminalDevice = 0;
    // Clock ticks from boot to the start of the process.
    std::uint64_t startTicks = 0;
    // The state letter: 'R', 'S', ..., 'Z' for a zombie, 'X' for a dead one.
    char state = 'R';
    // Where exec() placed the code, the stack, the arguments and the
    // environment (start_code, end_code, start_stack, arg_start, arg_end,
    // env_start, env_end). Address-space randomisation moves them on every
    // exec(), even of the same file; all 0 when the kernel hides them from
    // this reader.
    std::array<std::uint64_t, 7> imageLayout{};

    // A zombie has exited and only waits for its parent to collect it.
    bool hasExited() const noexcept { return state == 'Z' || state == 'X'; }

    friend bool operator==(const ProcessStat&, const ProcessStat&) = default;
};

// The fields after the command name are read from after its last ")", so a
// name holding ") (" cannot shift them. No value for anything malformed.
std::optional<ProcessStat> parseStat(std::string_view text);

// NUL-terminated strings. `truncated` says the record was cut at its size
// limit, so its last string may be partial and is dropped. Strings that are
// not valid UTF-8 are left out.
std::vector<std::string> parseArguments(std::string_view record, bool truncated = false);
// "NAME=value" strings as in parseArguments; entries without "=" are
// skipped, and for a name given twice the first value counts. Names and
// values need not be UTF-8.
ProcessEnvironment parseEnvironment(std::string_view record, bool truncated = false);
// Whether the record, read as parseEnvironment reads it, names any of
// `names`; nothing is copied, for the checks that look for a few names in
// every process they meet.
bool environmentNamesAny(std::string_view record, bool truncated, std::span<const std::string_view> names);

// The "TracerPid:" of /proc/PID/status: 0 when nothing traces the process.
std::optional<ProcessID> parseTracerPid(std::string_view status) noexcept;

// The "btime" of /proc/stat: the boot time in seconds since 1970.
std::optional<std::uint64_t> parseBootTime(std::string_view systemStat) noexcept;

// The major and minor numbers of a device number in the kernel's encoding.
std::uint32_t deviceMajor(std::uint64_t device) noexcept;
std::uint32_t deviceMinor(std::uint64_t device) noexcept;
// "pts/N" for a pseudo-terminal's device number; none for other devices.
std::optional<std::string> pseudoTerminalName(std::uint64_t device);

// The link text of /proc/PID/exe without the " (deleted)" the kernel appends
// when the file was removed or replaced since.
std::string withoutDeletedSuffix(std::string linkText);

} // namespace quorvel::platform::procfs
