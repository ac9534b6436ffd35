#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace quorvel::platform::files {

// Owns an open file descriptor and closes it when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

// Creates the folder and its missing parents with `mode` (existing folders
// are left as they are). Fails when the path exists and is not a folder.
std::error_code createDirectories(const std::filesystem::path& path, mode_t mode = 0700);

// Creates a new file with exactly `mode` (umask does not apply) and O_EXCL;
// returns the open descriptor (close-on-exec) or an error.
int createExclusive(const std::filesystem::path& path, mode_t mode, std::error_code& error);

// Writes all bytes, retrying short writes and EINTR.
std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes);

// Reads a whole regular file; no value with `error` set when it cannot be
// read (ENOENT tells absence apart from other faults).
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path, std::error_code& error);
std::optional<std::string> readTextFile(const std::filesystem::path& path, std::error_code& error);
// The same for a file someone else may have named: opened without waiting
// (a FIFO never blocks), and refused with file_too_large past `limit` bytes
// and with invalid_argument when it is no regular file (a device, a FIFO).
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit,
                                           std::error_code& error);

// Replaces `path` with `contents` through a temporary sibling created with
// `mode`, flushed and renamed over it, then flushes the folder: a reader
// sees the old file or the whole new one. On failure the old file stays.
std::error_code replaceFile(const std::filesystem::path& path, std::string_view contents, mode_t mode);

// Flushes a folder's entries to disk (after a rename into it).
std::error_code syncDirectory(const std::filesystem::path& directory);

// Permission bits of an existing path.
std::optional<mode_t> permissions(const std::filesystem::path& path);

// A set-group-ID process creates files with the group it was given, which
// would open them to every other process of that group. A file, folder or
// socket it makes for the user gets the user's own group back; in other
// processes nothing changes. Best effort: where the kernel refuses (the
// user's group is not among the process's groups), the file keeps the group,
// which its owner-only mode leaves without rights. createDirectories,
// createExclusive and FileLock do this themselves.
void restoreUserGroup(int fd) noexcept;
void restoreUserGroup(const std::filesystem::path& path) noexcept;

// How replaceAtomically sets the permissions of the new file. Only access
// bits are ever set: set-id and sticky bits have no business on a rewritten
// data file.
struct ReplaceOptions {
    // The access bits of the new file; 0600 since files usually hold user data.
    mode_t mode = 0600;
    // Whether the access bits of an existing file win over `mode`.
    bool keepExistingMode = false;
};

// Replaces the file at `path` so that a reader sees either the old file or
// the whole new one, never a half-written file: the bytes go to a hidden
// temporary sibling created with its final mode (so they are never readable
// by anyone the finished file keeps out), which is flushed and renamed over
// `path`, and then the folder is flushed. Temporaries of earlier writes of
// the same target whose writing process has ended (a crash between writing
// and renaming) are removed first.
//
// Throws std::filesystem::filesystem_error naming the step that failed
// ("create temporary file", "write temporary file", "replace file", "flush
// folder") with its path and error. A failure before the rename leaves the
// target as it was and removes the temporary file; a failure to flush the
// folder after the rename is still reported although the new contents are in
// place.
void replaceAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                       const ReplaceOptions& options = {});
// The same with the contents given as parts written one after another, for
// a large file whose parts are kept apart: they are not joined in memory
// first.
void replaceAtomically(const std::filesystem::path& path,
                       std::span<const std::span<const std::uint8_t>> parts,
                       const ReplaceOptions& options = {});

// replaceAtomically for the file `name` inside the open folder `folder`,
// for writers that checked where the folder lies and must not be redirected
// by a link swapped in afterwards: the temporary file is created there with
// O_NOFOLLOW and `mode`, and renamed over `name` in the same folder.
std::error_code replaceAtomicallyAt(int folder, std::string_view name, std::span<const std::uint8_t> contents,
                                    mode_t mode);

} // namespace quorvel::platform::files
