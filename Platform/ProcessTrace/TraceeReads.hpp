#pragma once

#include "Platform/ProcessTrace/TracedCommand.hpp"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// What the follower reads of a traced process while its call waits: the
// threads' processes, its links and descriptors in /proc, and the memory
// its held calls name (addresses, paths, messages).
namespace quorvel::platform::tracee {

// The flags of an open() that can change the file.
inline constexpr std::uint32_t writingOpenFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

// The process a thread belongs to.
pid_t processOf(pid_t tid);
std::optional<std::string> linkOf(pid_t pid, const char* name);
std::vector<std::string> openPathsOf(pid_t pid);
// Whether a number a call names is this process or one of its threads.
bool namesThisProcess(pid_t number);
// The process a descriptor of `holder` names as a pidfd: a pidfd's own, or
// that of a folder of /proc, which the call takes as one too.
std::optional<pid_t> processOfDescriptor(pid_t holder, int descriptor);
bool readFromProcess(pid_t tid, std::uint64_t from, void* into, std::size_t length);
// The address at `from` in the thread's memory, of `length` bytes, as the
// socket `descriptor` of the thread's is asked to reach it: none where it
// is no TCP or UDP socket's.
std::optional<TracedConnection> connectionAt(pid_t tid, int descriptor, std::uint64_t from,
                                             std::uint64_t length);
std::optional<TracedConnection> connectionOf(const seccomp_notif& request);

using CallArguments = std::array<std::uint64_t, 6>;

template <class Arguments>
CallArguments argumentsOf(const Arguments& arguments) {
    CallArguments copied{};
    std::copy(std::begin(arguments), std::end(arguments), copied.begin());
    return copied;
}

// Where a held send goes: each address it names once, as a datagram's,
// or as a TCP connection's where the send also connects (TCP Fast Open).
std::vector<TracedConnection> destinationsOf(pid_t tid, long call, const CallArguments& arguments);

// A path the thread names at `from`, read while its call waits: none where
// it cannot be read whole.
std::optional<std::string> pathAt(pid_t tid, std::uint64_t from);
// `path` as the thread named it from the folder `folder` (a descriptor of
// its, or AT_FDCWD), made absolute.
std::optional<std::string> absolutePath(pid_t tid, std::int64_t folder, std::string path);

struct WrittenFile {
    std::string path;
    std::uint64_t from = 0;
};

// The file a held open for writing, or rename, names: none for a call
// that cannot change one, or whose path cannot be read.
std::optional<WrittenFile> writtenFileOf(const seccomp_notif& request);
bool writesAFile(long call) noexcept;

} // namespace quorvel::platform::tracee
