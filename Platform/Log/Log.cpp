#include "Platform/Log/Log.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace quorvel::platform {

namespace {

std::string_view levelName(LogLevel level) noexcept {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "notice";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    return "info";
}

LogLevel levelFromEnvironment() noexcept {
    const char* raw = std::getenv("QUORVEL_LOG_LEVEL");
    if (raw == nullptr) {
        return LogLevel::info;
    }
    const std::string_view value(raw);
    for (LogLevel level :
         {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault}) {
        if (value == levelName(level)) {
            return level;
        }
    }
    return LogLevel::info;
}

std::atomic<LogLevel>& minimumLevel() noexcept {
    static std::atomic<LogLevel> level{levelFromEnvironment()};
    return level;
}

// Line breaks inside a message would forge extra journal lines, so they are
// written as escapes.
void appendEscaped(std::string& line, std::string_view message) {
    for (char c : message) {
        switch (c) {
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            line.push_back(c);
        }
    }
}

void writeLine(const std::string& line) noexcept {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        written += static_cast<std::size_t>(result);
    }
}

} // namespace

Log::Log(std::string category, std::string subsystem)
    : category_(std::move(category)), subsystem_(std::move(subsystem)) {}

void Log::debug(std::string_view message) const {
    write(LogLevel::debug, message);
}
void Log::info(std::string_view message) const {
    write(LogLevel::info, message);
}
void Log::notice(std::string_view message) const {
    write(LogLevel::notice, message);
}
void Log::error(std::string_view message) const {
    write(LogLevel::error, message);
}
void Log::fault(std::string_view message) const {
    write(LogLevel::fault, message);
}

void Log::write(LogLevel level, std::string_view message) const {
    if (level < minimumLogLevel()) {
        return;
    }
    std::string line;
    line.reserve(subsystem_.size() + category_.size() + message.size() + 16);
    line += subsystem_;
    line += " [";
    line += category_;
    line += "] ";
    line += levelName(level);
    line += ": ";
    appendEscaped(line, message);
    line.push_back('\n');
    writeLine(line);
}

void setMinimumLogLevel(LogLevel level) noexcept {
    minimumLevel().store(level);
}

LogLevel minimumLogLevel() noexcept {
    return minimumLevel().load();
}

} // namespace quorvel::platform
