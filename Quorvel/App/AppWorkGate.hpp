#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace quorvel {

// Work on the executor's pool that reads what the app object owns (its
// settings, its bridge connection) enters the gate first; the app closes
// it before its members go, waiting for the work under way. The pool
// outlives the app: without the gate a refresh still running at the quit
// reads settings already destroyed.
class AppWorkGate {
public:
    // None once closed: the work then reads nothing of the app's.
    std::optional<std::shared_lock<std::shared_mutex>> enter() {
        std::shared_lock held(mutex_);
        if (closed_) {
            return std::nullopt;
        }
        return held;
    }

    void close() {
        const std::unique_lock held(mutex_);
        closed_ = true;
    }

private:
    std::shared_mutex mutex_;
    bool closed_ = false;
};

} // namespace quorvel
