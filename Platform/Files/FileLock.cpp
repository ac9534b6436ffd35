/*
 * Takes advisory flock locks on a lock file that is created when missing. FileLock opens the file
 * for one hold and gives the lock up by closing the descriptor, while KeptFileLock keeps the
 * descriptor between holds and records a hold in a flag. The timed waits of both share one polling
 * loop, which makes a non-blocking attempt, sleeps and tries again. That loop tells a lock held
 * elsewhere from a real failure by looking at the error object, so the error must be clear before
 * an attempt starts.
 */
#include "Platform/Files/FileLock.hpp"

#include "Platform/Files/FileIO.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvel::platform {

namespace {

int openLockFile(const std::filesystem::path& path, std::error_code& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = {errno, std::generic_category()};
    } else {
        files::restoreUserGroup(fd);
    }
    return fd;
}

int operation(FileLock::Mode mode) noexcept {
    return mode == FileLock::Mode::shared ? LOCK_SH : LOCK_EX;
}

// One attempt that never waits: false with `error` clear when another
// holder has the lock.
bool tryLock(int fd, int operation, std::error_code& error) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        const int failure = errno;
        if (failure == EINTR) {
            continue;
        }
        // A busy lock leaves `error` untouched, so the caller has to clear it beforehand for the
        // two kinds of false to stay distinct.
        if (failure != EWOULDBLOCK) {
            error = {failure, std::generic_category()};
        }
        return false;
    }
    return true;
}

// Repeats `attempt` every `interval` (1 ms at least) until it succeeds, it
// sets `error`, or `timeout` has passed.
template <typename Attempt>
bool retryUntil(std::chrono::milliseconds timeout, std::chrono::milliseconds interval,
                const std::error_code& error, Attempt attempt) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto pause = std::max(interval, std::chrono::milliseconds(1));
    while (true) {
        // The attempt comes before the clock is read, so a zero timeout still gets one try.
        if (attempt()) {
            return true;
        }
        if (error) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // The sleep is cut to the time left. With a timeout of 25 ms and an interval of 10 ms,
        // attempts start at about 0, 10, 20 and 25 ms, and the last failure ends the loop.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    }
}

} // namespace

FileLock FileLock::acquire(const std::filesystem::path& path, Mode mode, std::error_code& error) {
    error.clear();
    const int fd = openLockFile(path, error);
    if (fd < 0) {
        return FileLock(-1);
    }
    while (::flock(fd, operation(mode)) != 0) {
        if (errno != EINTR) {
            // errno is saved before the descriptor is closed, since close may overwrite it.
            error = {errno, std::generic_category()};
            ::close(fd);
            return FileLock(-1);
        }
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::tryAcquire(const std::filesystem::path& path, Mode mode,
                                             std::error_code& error) {
    error.clear();
    const int fd = openLockFile(path, error);
    if (fd < 0) {
        return std::nullopt;
    }
    if (!tryLock(fd, operation(mode), error)) {
        ::close(fd);
        return std::nullopt;
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, Mode mode,
                                          std::chrono::milliseconds timeout,
                                          std::chrono::milliseconds interval, std::error_code& error) {
    std::optional<FileLock> lock;
    retryUntil(timeout, interval, error, [&] {
        lock = tryAcquire(path, mode, error);
        return lock.has_value();
    });
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
    // The source must forget the descriptor, or its destructor would close it and drop the lock
    // that has just moved here.
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // On self-assignment release() would close the very descriptor about to be kept.
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() noexcept {
    if (fd_ >= 0) {
        // Closing the only descriptor of this open file drops the lock.
        ::close(fd_);
        fd_ = -1;
    }
}

KeptFileLock::~KeptFileLock() {
    close();
}

void KeptFileLock::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    held_ = false;
}

bool KeptFileLock::lock(std::chrono::milliseconds timeout, std::chrono::milliseconds interval,
                        std::error_code& error) {
    error.clear();
    if (held_) {
        return true;
    }
    return retryUntil(timeout, interval, error, [&] {
        // Finding the file unlinked restarts this inner loop at once with a fresh open. Waiting
        // out the interval is left for a lock that is busy.
        for (;;) {
            if (fd_ < 0) {
                fd_ = openLockFile(path_, error);
                if (fd_ < 0) {
                    return false;
                }
            }
            if (!tryLock(fd_, LOCK_EX, error)) {
                if (error) {
                    close();
                }
                return false;
            }
            // A file no longer linked is no longer the one others open.
            struct stat status {};
            // The link count means something only once the lock is held: the file may be removed
            // or renamed over between opening it and getting the lock, which would leave this
            // holder locking a file that nobody else can open by its path.
            if (::fstat(fd_, &status) == 0 && status.st_nlink > 0) {
                held_ = true;
                return true;
            }
            close();
        }
    });
}

bool KeptFileLock::lock(std::error_code& error) {
    error.clear();
    // Holds are not counted: a call while already held returns true at once, and a single unlock()
    // then ends the hold.
    while (!held_) {
        if (fd_ < 0) {
            fd_ = openLockFile(path_, error);
            if (fd_ < 0) {
                return false;
            }
        }
        if (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) {
                continue;
            }
            error = {errno, std::generic_category()};
            close();
            return false;
        }
        // A file no longer linked is no longer the one others open.
        struct stat status {};
        if (::fstat(fd_, &status) == 0 && status.st_nlink > 0) {
            held_ = true;
        } else {
            close();
        }
    }
    return true;
}

void KeptFileLock::unlock() noexcept {
    if (held_) {
        // Another holder may take it while the file stays open here.
        ::flock(fd_, LOCK_UN);
        held_ = false;
    }
}

} // namespace quorvel::platform
