/*
 * Condenses what stat reports about a file into a value that can be compared to notice a change.
 * The lookups by path and by descriptor both build it through fileVersionOf.
 */
#include "Platform/Files/FileVersion.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace quorvel::platform::files {

namespace {

std::int64_t nanoseconds(const timespec& time) noexcept {
    // Two seconds and 5 ns become 2000000005, so one integer comparison covers both fields.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

FileVersion fileVersionOf(const struct ::stat& info) noexcept {
    return FileVersion{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                       nanoseconds(info.st_ctim)};
}

std::optional<FileVersion> fileVersion(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    return fileVersion(path, ignored);
}

std::optional<FileVersion> fileVersion(const std::filesystem::path& path, std::error_code& error) noexcept {
    error.clear();
    struct stat info {};
    // stat follows symbolic links, so the version is that of the file a link leads to.
    if (::stat(path.c_str(), &info) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    return fileVersionOf(info);
}

std::optional<FileVersion> openFileVersion(int descriptor) noexcept {
    struct stat info {};
    // A link count of zero means the open file was deleted or replaced.
    if (::fstat(descriptor, &info) != 0 || info.st_nlink == 0) {
        return std::nullopt;
    }
    return fileVersionOf(info);
}

} // namespace quorvel::platform::files
