#include "Platform/Files/FileIO.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform::files {

namespace {

std::error_code lastError() noexcept {
    return {errno, std::generic_category()};
}

[[noreturn]] void fail(const char* step, const std::filesystem::path& path, std::error_code error) {
    throw std::filesystem::filesystem_error(step, path, error);
}

// Writes and flushes the open temporary file and closes it in every case.
std::error_code writeAndClose(int fd, std::span<const std::uint8_t> contents) {
    std::error_code error = writeAll(fd, contents);
    if (!error && ::fsync(fd) != 0) {
        error = lastError();
    }
    if (::close(fd) != 0 && !error) {
        error = lastError();
    }
    return error;
}

std::error_code makeDirectory(const std::filesystem::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        // mkdir applies the umask; the folder gets exactly the mode asked for.
        if (::chmod(path.c_str(), mode) != 0) {
            return lastError();
        }
        return {};
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
    }
    return {error, std::generic_category()};
}

} // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::error_code createDirectories(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::filesystem::path current;
    for (const auto& component : path.lexically_normal()) {
        if (component.empty()) {
            continue;
        }
        current /= component;
        if (component == current.root_path() || component == "." || component == "..") {
            continue;
        }
        if (auto error = makeDirectory(current, mode)) {
            return error;
        }
    }
    return {};
}

int createExclusive(const std::filesystem::path& path, mode_t mode, std::error_code& error) {
    error.clear();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        error = lastError();
        return -1;
    }
    // open applies the umask; the mode is what the caller asked for, no less.
    if (::fchmod(fd, mode) != 0) {
        error = lastError();
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        written += static_cast<std::size_t>(result);
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = lastError();
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = lastError();
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                           : std::errc::invalid_argument);
        return std::nullopt;
    }
    std::vector<std::uint8_t> contents;
    contents.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t result = ::read(fd.get(), buffer, sizeof buffer);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = lastError();
            return std::nullopt;
        }
        if (result == 0) {
            break;
        }
        contents.insert(contents.end(), buffer, buffer + result);
    }
    return contents;
}

std::optional<std::string> readTextFile(const std::filesystem::path& path, std::error_code& error) {
    auto bytes = readFile(path, error);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

std::error_code replaceFile(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    try {
        replaceAtomically(path, {reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()},
                          {.mode = mode});
    } catch (const std::filesystem::filesystem_error& failure) {
        return failure.code();
    }
    return {};
}

std::error_code syncDirectory(const std::filesystem::path& directory) {
    Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return lastError();
    }
    if (::fsync(fd.get()) != 0) {
        return lastError();
    }
    return {};
}

std::optional<mode_t> permissions(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mode & 07777;
}

void replaceAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                       const ReplaceOptions& options) {
    namespace fs = std::filesystem;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // A fresh name each time, so concurrent writers never share a temporary
    // file and a leftover of a crashed writer is never in the way.
    std::string name = ".";
    name += path.filename().string();
    name += ".quorvel-";
    name += Uuid::random().uppercaseString();
    name += ".tmp";
    const fs::path temporary = folder / name;

    const std::optional<mode_t> existing = options.keepExistingMode ? permissions(path) : std::nullopt;
    const mode_t mode = existing.value_or(options.mode) & 0777;

    std::error_code error;
    const int fd = createExclusive(temporary, mode, error);
    if (error) {
        fail("create temporary file", temporary, error);
    }
    error = writeAndClose(fd, contents);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail("write temporary file", temporary, error);
    }
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail("replace file", path, error);
    }
    error = syncDirectory(folder);
    if (error) {
        fail("flush folder", folder, error);
    }
}

} // namespace quorvel::platform::files
