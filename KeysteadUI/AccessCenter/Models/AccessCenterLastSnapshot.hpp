#pragma once

#include "KeysteadUI/AccessCenter/Models/AccessCenterRefreshSnapshot.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

// The last snapshot a refresh applied, kept for the whole process so that a
// newly shown Access Center shows it at once. Safe from any thread.
class AccessCenterLastSnapshot {
public:
    std::optional<AccessCenterRefreshSnapshot> get() const {
        const std::lock_guard lock(mutex_);
        return snapshot_;
    }
    void set(AccessCenterRefreshSnapshot snapshot) {
        const std::lock_guard lock(mutex_);
        snapshot_ = std::move(snapshot);
    }
    // As set, handing back the snapshot it replaces.
    std::optional<AccessCenterRefreshSnapshot> exchange(AccessCenterRefreshSnapshot snapshot) {
        const std::lock_guard lock(mutex_);
        return std::exchange(snapshot_, std::move(snapshot));
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        snapshot_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<AccessCenterRefreshSnapshot> snapshot_;
};

} // namespace quorvel
