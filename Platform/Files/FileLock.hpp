#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quorvel::platform {

// An advisory lock (flock) on a lock file, held for the object's lifetime.
// The lock file is created with mode 0600 when missing. Locks are per open
// file: two FileLocks on one path in one process exclude each other too.
class FileLock {
public:
    enum class Mode { shared, exclusive };

    // Blocks until the lock is held.
    static FileLock acquire(const std::filesystem::path& path, Mode mode, std::error_code& error);
    // Never blocks; no value when another holder has it (error stays clear)
    // or on failure (error set).
    static std::optional<FileLock> tryAcquire(const std::filesystem::path& path, Mode mode,
                                              std::error_code& error);
    // Retries every `interval` until `timeout` has passed.
    static std::optional<FileLock> acquire(const std::filesystem::path& path, Mode mode,
                                           std::chrono::milliseconds timeout,
                                           std::chrono::milliseconds interval, std::error_code& error);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    bool isHeld() const noexcept { return fd_ >= 0; }
    // The lock file's descriptor, open for reading and writing, while held.
    int descriptor() const noexcept { return fd_; }
    void release() noexcept;

private:
    explicit FileLock(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

} // namespace quorvel::platform
