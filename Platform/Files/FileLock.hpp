#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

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

// A lock file kept open from one hold of its lock to the next, for a
// holder that takes the lock often: opening the file anew for every hold
// cost a walk of its path and three more system calls each time. A file
// removed or renamed over while it was kept is opened again at the next
// hold, so the lock is always taken on the file that others open. Not safe
// for two threads at once: its owner serialises its holds.
class KeptFileLock {
public:
    explicit KeptFileLock(std::filesystem::path path) : path_(std::move(path)) {}
    KeptFileLock(const KeptFileLock&) = delete;
    KeptFileLock& operator=(const KeptFileLock&) = delete;
    ~KeptFileLock();

    // Exclusive; retries every `interval` until `timeout` has passed. False
    // with `error` clear when another holder kept it that long.
    bool lock(std::chrono::milliseconds timeout, std::chrono::milliseconds interval, std::error_code& error);
    // Exclusive; waits as long as another holder keeps it. False only with
    // `error` set.
    bool lock(std::error_code& error);
    void unlock() noexcept;
    // The lock file's descriptor, open for reading and writing, while held.
    int descriptor() const noexcept { return held_ ? fd_ : -1; }

private:
    void close() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
    bool held_ = false;
};

} // namespace quorvel::platform
