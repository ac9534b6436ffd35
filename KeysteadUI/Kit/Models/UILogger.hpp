#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace quorvel {

// The most recent lines of the core logger, oldest first, kept on the main
// thread for the debug log view; lines logged before it existed are not
// there, and nothing is ever written anywhere.
class UILogger {
public:
    static constexpr std::size_t limit = 100;

    UILogger(CoreLogger& logger, platform::MainExecutor& mainExecutor);
    ~UILogger();
    UILogger(const UILogger&) = delete;
    UILogger& operator=(const UILogger&) = delete;

    const std::deque<CoreLogger::LogEntry>& logs() const noexcept { return logs_; }
    // Called on the main thread after each change of `logs`.
    std::function<void()> onChange;

private:
    void receive(CoreLogger::LogEntry entry);

    std::deque<CoreLogger::LogEntry> logs_;
    // Lets a delivery already queued for the main thread find the logger
    // gone instead of reaching freed memory.
    std::shared_ptr<UILogger*> self_;
    CoreLogger::Subscription subscription_;
};

// The colour a line is drawn in by its type.
ColorToken logEntryColor(CoreLogger::LogType type) noexcept;

} // namespace quorvel
