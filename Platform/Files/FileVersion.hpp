#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace quorvel::platform::files {

// What tells one state of a file from another without reading it, for
// readers that keep what they decoded: a file replaced by renaming another
// over it is a new inode, and one rewritten in place has a new size or new
// modification and change times.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// None when there is no such file or it cannot be examined.
std::optional<FileVersion> fileVersion(const std::filesystem::path& path) noexcept;
// The same, with `error` telling a missing file (no_such_file_or_directory)
// from one that cannot be examined.
std::optional<FileVersion> fileVersion(const std::filesystem::path& path, std::error_code& error) noexcept;
// The version of the file open as `descriptor`, without looking its path
// up; none when it cannot be examined or no longer has a name.
std::optional<FileVersion> openFileVersion(int descriptor) noexcept;
// The version `info` (from stat or fstat) describes, for a caller that has
// examined the file already.
FileVersion fileVersionOf(const struct ::stat& info) noexcept;

} // namespace quorvel::platform::files
