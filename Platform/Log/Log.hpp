#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform {

enum class LogLevel { debug, info, notice, error, fault };

// Writes lines "<subsystem> [<category>] <level>: <message>" to standard
// error, where the service manager's journal keeps them. Messages are logged
// as given: callers never pass secrets. Safe from any thread; a line is
// written whole.
class Log {
public:
    explicit Log(std::string category, std::string subsystem = "app.quorvel");

    void debug(std::string_view message) const;
    void info(std::string_view message) const;
    void notice(std::string_view message) const;
    void error(std::string_view message) const;
    void fault(std::string_view message) const;
    void write(LogLevel level, std::string_view message) const;

    const std::string& category() const noexcept { return category_; }
    const std::string& subsystem() const noexcept { return subsystem_; }

private:
    std::string category_;
    std::string subsystem_;
};

// Lines below this level are dropped; "QUORVEL_LOG_LEVEL" (debug, info,
// notice, error, fault) sets it at start, default info.
void setMinimumLogLevel(LogLevel level) noexcept;
LogLevel minimumLogLevel() noexcept;

} // namespace quorvel::platform
