#pragma once

#include <atomic>

namespace quorvel::platform {

// Holds a process-wide instance in place; destroying it (or `end`) takes the
// instance out again, so `shared()` fails from then on. Movable, not
// copyable. The owner of the instance keeps both alive for as long as
// anything may reach the instance through `shared()`.
class [[nodiscard]] ProcessWideInstallation {
public:
    ProcessWideInstallation() = default;
    ProcessWideInstallation(ProcessWideInstallation&& other) noexcept;
    ProcessWideInstallation& operator=(ProcessWideInstallation&& other) noexcept;
    ProcessWideInstallation(const ProcessWideInstallation&) = delete;
    ProcessWideInstallation& operator=(const ProcessWideInstallation&) = delete;
    ~ProcessWideInstallation() { end(); }

    void end() noexcept;

private:
    friend class ProcessWideSlot;
    ProcessWideInstallation(std::atomic<void*>& slot, void* instance) noexcept
        : slot_(&slot), instance_(instance) {}

    std::atomic<void*>* slot_ = nullptr;
    void* instance_ = nullptr;
};

// Where the one process-wide instance of a type lives. Nothing is ever
// created here: a composition root (a program's main, a test fixture) builds
// the instance with its collaborators and installs it, and asking before
// that is a programming error that fails loudly instead of quietly building
// a default over the real user's files.
//
// A second install while one is in place is refused, in tests too: each
// installation ends with its handle, so one test cannot leak its instance
// into the next. Reading is safe from any thread.
class ProcessWideSlot {
public:
    // `accessor` names the type's accessor in messages, as
    // "MainExecutor::shared()".
    constexpr explicit ProcessWideSlot(const char* accessor) noexcept : accessor_(accessor) {}
    ProcessWideSlot(const ProcessWideSlot&) = delete;
    ProcessWideSlot& operator=(const ProcessWideSlot&) = delete;

    // Throws std::logic_error naming the type when one is installed already.
    ProcessWideInstallation install(void* instance);
    // Throws std::logic_error naming the type when none is installed.
    void* get() const;
    bool isInstalled() const noexcept { return instance_.load(std::memory_order_acquire) != nullptr; }

private:
    const char* accessor_;
    std::atomic<void*> instance_{nullptr};
};

template <class T>
class ProcessWide {
public:
    constexpr explicit ProcessWide(const char* accessor) noexcept : slot_(accessor) {}

    ProcessWideInstallation install(T& instance) { return slot_.install(&instance); }
    T& get() const { return *static_cast<T*>(slot_.get()); }
    bool isInstalled() const noexcept { return slot_.isInstalled(); }

private:
    ProcessWideSlot slot_;
};

} // namespace quorvel::platform
