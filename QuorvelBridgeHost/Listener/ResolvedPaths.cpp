/*
 * Resolves a path through a small mutex-guarded cache, using an entry only after fresh stat calls
 * confirm it. The file's identity is taken first, then compared with the entry and with the file
 * at the entry's resolution; on any mismatch canonicalPath runs and its result may be stored.
 */
#include "QuorvelBridgeHost/Listener/ResolvedPaths.hpp"

#include "QuorvelBridgeHost/Listener/XPCListenerManager.hpp"

#include <optional>
#include <sys/stat.h>

namespace quorvel {

namespace {

constexpr std::size_t maximumKeptPaths = 64;

// Seven numbers that tell one state of a file from another; none when the stat call fails. With
// followFinalLink false, a link at the end gives the link's own inode, which does not match the
// identity of its target.
std::optional<std::array<std::int64_t, 7>> identityOf(const std::string& path, bool followFinalLink) {
    struct ::stat info {};
    if ((followFinalLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
        return std::nullopt;
    }
    return std::array<std::int64_t, 7>{static_cast<std::int64_t>(info.st_dev),
                                       static_cast<std::int64_t>(info.st_ino),
                                       static_cast<std::int64_t>(info.st_size),
                                       info.st_mtim.tv_sec,
                                       info.st_mtim.tv_nsec,
                                       info.st_ctim.tv_sec,
                                       info.st_ctim.tv_nsec};
}

} // namespace

std::string ResolvedPaths::resolved(std::string_view path) const {
    std::string given(path);
    const auto file = identityOf(given, true);
    if (!file) {
        return XPCListenerManager::canonicalPath(given);
    }
    std::optional<std::string> kept;
    {
        // The match is copied out so that the stat below runs without the lock.
        const std::lock_guard lock(mutex_);
        if (const auto found = kept_.find(given); found != kept_.end() && found->second.file == *file) {
            kept = found->second.resolved;
        }
    }
    // The kept resolution names, without a link at its end, the very file
    // the path leads to.
    if (kept && identityOf(*kept, false) == file) {
        return std::move(*kept);
    }
    std::string fresh = XPCListenerManager::canonicalPath(given);
    // Kept only when the file did not change while the path was resolved.
    if (identityOf(fresh, false) == file) {
        const std::lock_guard lock(mutex_);
        // A full map is emptied whole; the dropped paths are resolved again when next asked for.
        if (kept_.size() >= maximumKeptPaths) {
            kept_.clear();
        }
        kept_.insert_or_assign(std::move(given), Kept{*file, fresh});
    }
    return fresh;
}

} // namespace quorvel
