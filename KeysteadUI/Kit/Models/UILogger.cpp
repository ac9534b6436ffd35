/*
 * Copies core log entries onto the main thread and keeps the newest hundred in memory. Each entry
 * comes in through the subscription, is posted to the main executor, and reaches receive only if
 * the logger still exists by then.
 */
#include "KeysteadUI/Kit/Models/UILogger.hpp"

namespace quorvel {

UILogger::UILogger(CoreLogger& logger, platform::MainExecutor& mainExecutor)
    : self_(std::make_shared<UILogger*>(this)) {
    std::weak_ptr<UILogger*> weak = self_;
    subscription_ = logger.logSubject().subscribe([weak, &mainExecutor](const CoreLogger::LogEntry& entry) {
        mainExecutor.post([weak, entry] {
            if (const auto self = weak.lock()) {
                (*self)->receive(entry);
            }
        });
    });
}

UILogger::~UILogger() {
    subscription_.cancel();
    self_.reset();
}

void UILogger::receive(CoreLogger::LogEntry entry) {
    logs_.push_back(std::move(entry));
    // One entry is added per call, so dropping one is enough: the 101st pushes out the first.
    if (logs_.size() > limit) {
        logs_.pop_front();
    }
    if (onChange) {
        onChange();
    }
}

ColorToken logEntryColor(CoreLogger::LogType type) noexcept {
    switch (type) {
    case CoreLogger::LogType::error:
        return ColorToken::destructive;
    case CoreLogger::LogType::success:
        return ColorToken::success;
    case CoreLogger::LogType::info:
        break;
    }
    return ColorToken::textPrimary;
}

} // namespace quorvel
