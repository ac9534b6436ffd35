#pragma once

#include <functional>
#include <memory>

namespace quorvel {

// A pending one-shot or repeating piece of work; destroying the handle
// cancels it, so work never outlives the object that scheduled it.
class ScheduledWork {
public:
    virtual ~ScheduledWork() = default;
};

using ScheduledWorkHandle = std::unique_ptr<ScheduledWork>;

// Where view models get their time-driven work run: on the main thread,
// after a delay or at an interval (seconds). The app backs it with Qt's
// timers; tests advance a scheduler of their own.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    [[nodiscard]] virtual ScheduledWorkHandle after(double seconds, std::function<void()> work) = 0;
    // The first run comes one interval after the call, not at once.
    [[nodiscard]] virtual ScheduledWorkHandle every(double seconds, std::function<void()> work) = 0;
};

} // namespace quorvel
