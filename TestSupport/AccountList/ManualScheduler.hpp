/*
 * Runs scheduled work on a clock that stands still until advance() moves it. after() and every()
 * both put an entry in one map and return a handle that owns it. advance() picks the earliest due
 * entry again and again until none is left within the span. Dropping a handle cancels its entry,
 * so callers must keep it for as long as the work should run.
 */
#pragma once

#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quorvel::testing {

// Time that moves only when a test says so; due work runs in due order.
class ManualScheduler final : public Scheduler {
public:
    ScheduledWorkHandle after(double seconds, std::function<void()> work) override {
        return add(seconds, std::nullopt, std::move(work));
    }
    ScheduledWorkHandle every(double seconds, std::function<void()> work) override {
        return add(seconds, seconds, std::move(work));
    }

    void advance(double seconds) {
        const double end = now_ + seconds;
        for (;;) {
            auto next = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                // The slack absorbs rounding: with every(0.1) the third due time adds up to
                // 0.30000000000000004, and advance(0.3) must still run it. On equal due times the
                // lower key wins, so work runs in the order it was scheduled.
                if (it->second->due <= end + 1e-9 &&
                    (next == entries_.end() || it->second->due < next->second->due)) {
                    next = it;
                }
            }
            if (next == entries_.end()) {
                break;
            }
            auto entry = next->second;
            now_ = std::max(now_, entry->due);
            if (entry->interval) {
                // The entry is moved on or erased before its work runs, since the work may itself
                // schedule or cancel. An interval must be above 0, or the entry would stay due and
                // the loop would not end.
                entry->due += *entry->interval;
            } else {
                entries_.erase(next);
            }
            auto work = entry->work;
            work();
        }
        now_ = end;
    }

    std::size_t pending() const noexcept { return entries_.size(); }
    double now() const noexcept { return now_; }

private:
    struct Entry {
        double due;
        std::optional<double> interval;
        std::function<void()> work;
    };

    class Handle final : public ScheduledWork {
    public:
        Handle(ManualScheduler& owner, std::size_t key) : owner_(owner), key_(key) {}
        // Erasing a key that has already run does nothing, and keys are not reused. The scheduler
        // must outlive its handles.
        ~Handle() override { owner_.entries_.erase(key_); }

    private:
        ManualScheduler& owner_;
        std::size_t key_;
    };

    ScheduledWorkHandle add(double seconds, std::optional<double> interval, std::function<void()> work) {
        const auto key = nextKey_++;
        entries_[key] = std::make_shared<Entry>(Entry{now_ + seconds, interval, std::move(work)});
        return std::make_unique<Handle>(*this, key);
    }

    double now_ = 0;
    std::size_t nextKey_ = 1;
    std::map<std::size_t, std::shared_ptr<Entry>> entries_;
};

} // namespace quorvel::testing
