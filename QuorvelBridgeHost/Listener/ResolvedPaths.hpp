#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel {

// Paths with their symbolic links resolved as XPCListenerManager's
// canonicalPath resolves them, each resolution kept while it still names
// the file it named: the file the path leads to now and the file at the
// kept resolution, not following a final link, must both be the one seen
// when it was resolved (device, inode, size, modification and status change
// times). A file replaced at the path, or a link anywhere on the way that
// now leads elsewhere, shows as another file, and the path is resolved
// afresh. A path that leads to no file is resolved at every call. Safe on
// any thread.
class ResolvedPaths {
public:
    std::string resolved(std::string_view path) const;

private:
    using FileIdentity = std::array<std::int64_t, 7>;
    struct Kept {
        FileIdentity file{};
        std::string resolved;
    };

    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, Kept> kept_;
};

} // namespace quorvel
