/*
 * Walks from the filesystem root down to the marker and gives up at the first component whose
 * owner, type or write bits would let another user tamper with it.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPPortalTestHook.hpp"

#include <sys/stat.h>

#include <iterator>

namespace quorvel {

namespace {

// A regular file at `path` that none but root can have made, changed or
// put there.
bool isRootProtected(const std::filesystem::path& path) {
    const std::filesystem::path normal = path.lexically_normal();
    std::filesystem::path at = normal.root_path();
    const auto last = std::prev(normal.end());
    // The root itself is checked too: /opt/q is examined as /, then /opt, then /opt/q.
    for (auto part = normal.begin();; ++part) {
        if (part != normal.begin()) {
            at /= *part;
        }
        struct ::stat info {};
        if (::lstat(at.c_str(), &info) != 0 || info.st_uid != 0) {
            return false;
        }
        const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (part == last) {
            return S_ISREG(info.st_mode) && !othersWrite;
        }
        if (!S_ISDIR(info.st_mode) || (othersWrite && (info.st_mode & S_ISVTX) == 0)) {
            return false;
        }
    }
}

} // namespace

bool MCPPortalTestHook::honoured(const std::filesystem::path& prefix) {
    // The absolute check comes first, so the walk has a root to start from.
    return prefix.is_absolute() && isRootProtected(prefix / markerPath);
}

} // namespace quorvel
