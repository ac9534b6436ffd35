/*
 * Writes log messages to standard error, one line each, when their level reaches a process-wide
 * minimum. The level methods all go through Log::write, which filters, builds the line with the
 * message escaped and passes it to writeLine. The minimum is an atomic that starts from the
 * environment and can be changed from any thread.
 */
#include "Platform/Log/Log.hpp"

#include "Platform/UTF8/UTF8.hpp"
#include "Platform/UTF8/VisibleText.hpp"

#include <algorithm>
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

// The value must match a level name exactly, in lower case; unset or anything else, such as
// "Debug", gives info.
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
    // The environment is read once, at first use; later changes to the variable have no effect,
    // while setMinimumLogLevel replaces the stored level.
    static std::atomic<LogLevel> level{levelFromEnvironment()};
    return level;
}

// Line breaks inside a message would forge extra journal lines, and other
// control characters (BEL, ESC, the C1 controls) or invisible format marks
// from project names and agents' commands (direction overrides and
// isolates, zero-width spaces and joiners, the byte-order mark) would act on
// the terminal or hide what a line says: each is written as an escape.
void appendEscaped(std::string& line, std::string_view message) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto appendHex = [&](unsigned value, int digits) {
        // Goes from the highest hex digit to the lowest, keeping leading zeros: 0x1B with 2 digits
        // shifts by 4 and then 0, giving "1b".
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            line.push_back(hex[(value >> shift) & 0xF]);
        }
    };
    for (std::size_t index = 0; index < message.size();) {
        const auto c = static_cast<unsigned char>(message[index]);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            line += "\\x";
            appendHex(c, 2);
        } else if (c >= 0x80) {
            // A byte that starts no well-formed sequence stays as it was.
            const std::size_t length =
                std::max<std::size_t>(text::wellFormedSequenceLength(message, index), 1);
            // The replacement character only fills the single-byte case; the length test below
            // keeps it from being looked at.
            const char32_t scalar = length > 1 ? text::decodeScalar(message, index).scalar : U'\uFFFD';
            if (length > 1 && (text::isControlCharacter(scalar) || text::isFormatCharacter(scalar))) {
                const auto value = static_cast<unsigned>(scalar);
                line += value > 0xFFFF ? "\\U" : "\\u";
                appendHex(value, value > 0xFFFF ? 8 : 4);
            } else {
                line.append(message.substr(index, length));
            }
            // Steps over the whole sequence, so its continuation bytes are not taken for stray
            // ones; continue skips the single step at the loop's end.
            index += length;
            continue;
        } else {
            line.push_back(static_cast<char>(c));
        }
        ++index;
    }
}

void writeLine(const std::string& line) noexcept {
    static std::mutex mutex;
    // One write call may take only part of a line, so the lock is held until the whole line is
    // out; otherwise lines of two threads could mix.
    std::lock_guard lock(mutex);
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (result < 0) {
            // A signal that interrupts the call before any byte went out is no failure, so the
            // same rest is tried again. On other errors the rest of the line is dropped, as there
            // is nowhere to report it.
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
    // Compares by the order of the enumerators, and comes before any text is built, so a
    // suppressed message costs little.
    if (level < minimumLogLevel()) {
        return;
    }
    std::string line;
    // The 16 covers the fixed parts: brackets, spaces, colon and line break take 7 bytes and the
    // longest level name, "notice", 6. Escapes can make the line longer, and the string then
    // grows.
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
