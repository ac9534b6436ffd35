#include "Platform/Files/PathWatch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_map>

namespace quorvel::platform::files {

namespace fs = std::filesystem;

namespace {

// A folder of the path moved or removed.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
// A name in the deepest folder that exists created, removed, moved, or the
// file it names written or changed in mode or links.
constexpr std::uint32_t kNameEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE;
// The file itself, whichever of its names it is written or linked through.
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | kSelfEvents;

// Set in a child forked after the queue was made: the queue is shared with
// the parent, and an event the child read would be lost to the parent.
std::atomic<bool> gForkedFromWatcher{false};

// The AskTogether alive on this thread, and whether a question in it has
// read the queue yet.
struct AskingTogether {
    bool active = false;
    bool read = false;
};
thread_local AskingTogether tAskingTogether;

bool isLocal(std::uint32_t type) {
    // ext2, 3 and 4; XFS; Btrfs; tmpfs; F2FS.
    constexpr std::uint32_t local[] = {0xEF53, 0x58465342, 0x9123683E, 0x01021994, 0xF2F52010};
    return std::find(std::begin(local), std::end(local), type) != std::end(local);
}

// The process's one watch queue and how often each watched name, file and
// folder was reported changed.
class Watcher {
public:
    static Watcher& shared() {
        // Never destroyed: watches in static objects may outlive any order.
        static Watcher* const watcher = new Watcher;
        return *watcher;
    }

    std::mutex mutex;

    bool usable() const { return fd_ >= 0 && !gForkedFromWatcher.load(std::memory_order_relaxed); }
    std::uint64_t overflows() const { return overflows_; }

    // Counts every event waiting in the queue.
    void drain() {
        alignas(struct inotify_event) char events[4096];
        for (;;) {
            const ssize_t count = ::read(fd_, events, sizeof events);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                // EAGAIN when nothing waits; anything else may have lost
                // events, which counts as every watch changing.
                if (count == 0 || errno != EAGAIN) {
                    ++overflows_;
                }
                return;
            }
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                count_(*event);
            }
        }
    }

    // The watch of `path` with `mask` added to what it already reports;
    // -1 with errno set when there is none.
    int add(const fs::path& path, std::uint32_t mask) {
        const int watch = ::inotify_add_watch(fd_, path.c_str(), mask | IN_MASK_ADD | IN_DONT_FOLLOW);
        if (watch >= 0) {
            watches_.try_emplace(watch);
        }
        return watch;
    }

    // Ends the kernel's watch; whoever follows it finds it gone and looks
    // again.
    void remove(int watch) {
        if (watches_.erase(watch) > 0) {
            ::inotify_rm_watch(fd_, watch);
        }
    }

    // Starts counting the events of `interest` (at its current count).
    void follow(const PathWatch::Interest& interest) {
        auto& counts = watches_[interest.watch];
        if (!interest.name.empty()) {
            counts.names.try_emplace(interest.name, 0);
        }
    }

    // None once the kernel dropped the watch.
    std::optional<std::uint64_t> count(const PathWatch::Interest& interest) const {
        const auto found = watches_.find(interest.watch);
        if (found == watches_.end()) {
            return std::nullopt;
        }
        if (interest.name.empty()) {
            return found->second.self;
        }
        const auto named = found->second.names.find(interest.name);
        return named == found->second.names.end() ? std::nullopt : std::optional(named->second);
    }

private:
    struct Counts {
        std::uint64_t self = 0;
        std::map<std::string, std::uint64_t, std::less<>> names;
    };

    Watcher() {
        if (::pthread_atfork(nullptr, nullptr,
                             [] { gForkedFromWatcher.store(true, std::memory_order_relaxed); }) != 0) {
            return;
        }
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }

    void count_(const struct inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            ++overflows_;
            return;
        }
        const auto found = watches_.find(event.wd);
        if (found == watches_.end()) {
            return;
        }
        if (event.len > 0) {
            // The name is padded with NULs to its length.
            const std::string_view name(event.name, ::strnlen(event.name, event.len));
            if (const auto named = found->second.names.find(name); named != found->second.names.end()) {
                ++named->second;
            }
        } else {
            ++found->second.self;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            // The watched file or folder is gone or its file system
            // unmounted: whoever followed it must look again.
            watches_.erase(found);
        }
    }

    int fd_ = -1;
    std::uint64_t overflows_ = 0;
    std::unordered_map<int, Counts> watches_;
};

} // namespace

PathWatch::AskTogether::AskTogether() noexcept : outermost_(!tAskingTogether.active) {
    if (outermost_) {
        tAskingTogether = {true, false};
    }
}

PathWatch::AskTogether::~AskTogether() {
    if (outermost_) {
        tAskingTogether = {};
    }
}

PathWatch::PathWatch(fs::path file) : file_(std::move(file)) {}

bool PathWatch::quiet() {
    if (givenUp_) {
        return false;
    }
    auto& watcher = Watcher::shared();
    const std::lock_guard lock(watcher.mutex);
    if (!watcher.usable()) {
        return false;
    }
    if (!tAskingTogether.read) {
        watcher.drain();
        tAskingTogether.read = tAskingTogether.active;
    }
    if (armed_ && watcher.overflows() == overflowsSeen_) {
        bool unchanged = true;
        for (std::size_t index = 0; unchanged && index < interests_.size(); ++index) {
            unchanged = watcher.count(interests_[index]) == seen_[index];
        }
        if (unchanged) {
            return true;
        }
    }
    armed_ = arm();
    return false;
}

void PathWatch::pause() {
    auto& watcher = Watcher::shared();
    const std::lock_guard lock(watcher.mutex);
    if (!armed_ || !watcher.usable()) {
        return;
    }
    armed_ = false;
    for (std::size_t index = writesReportedFrom_; index < interests_.size(); ++index) {
        watcher.remove(interests_[index].watch);
    }
}

bool PathWatch::arm() {
    auto& watcher = Watcher::shared();
    interests_.clear();
    seen_.clear();
    if (!file_.is_absolute() || file_ != file_.lexically_normal() || !file_.has_filename()) {
        givenUp_ = true;
        return false;
    }
    // Folders from the top down: a folder moved after its watch began is
    // reported, and the watches below it, added later, follow the path as it
    // is by then. The deepest folder that exists also reports the name below
    // it, so the folder or file that is missing is seen when it comes.
    fs::path folder = file_.root_path();
    std::string next = file_.filename().string();
    for (const auto& part : file_.parent_path().relative_path()) {
        const fs::path below = folder / part;
        const int watch = watcher.add(below, kSelfEvents | IN_ONLYDIR);
        if (watch < 0) {
            // Not there yet; a symbolic link, a file or no watch at all
            // leaves every answer to a look at the path.
            givenUp_ = errno != ENOENT;
            if (givenUp_) {
                return false;
            }
            next = part.string();
            break;
        }
        interests_.push_back({watch, std::string()});
        folder = below;
    }
    struct statfs volume {};
    if (::statfs(folder.c_str(), &volume) != 0 || !isLocal(static_cast<std::uint32_t>(volume.f_type))) {
        givenUp_ = true;
        return false;
    }
    const int deepest = watcher.add(folder, kNameEvents | kSelfEvents | IN_ONLYDIR);
    if (deepest < 0) {
        givenUp_ = errno != ENOENT;
        return false;
    }
    writesReportedFrom_ = interests_.size();
    interests_.push_back({deepest, std::string()});
    interests_.push_back({deepest, next});
    if (folder == file_.parent_path()) {
        struct stat info {};
        if (::lstat(file_.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) {
                givenUp_ = true;
                return false;
            }
            const int watch = watcher.add(file_, kFileEvents);
            if (watch < 0) {
                // Gone again already: the next call looks once more.
                givenUp_ = errno != ENOENT;
                return false;
            }
            interests_.push_back({watch, std::string()});
        } else if (errno != ENOENT) {
            givenUp_ = true;
            return false;
        }
    }
    overflowsSeen_ = watcher.overflows();
    for (const auto& interest : interests_) {
        watcher.follow(interest);
        seen_.push_back(watcher.count(interest).value_or(0));
    }
    return true;
}

} // namespace quorvel::platform::files
