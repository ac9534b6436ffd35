#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/ProcessWide/ProcessWide.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The in-app logger of the storage and migration code: each line goes to
// standard output with a prefix naming its type, and to whoever listens (the
// debug log view) without it. Nothing is kept: a listener sees only lines
// logged after it subscribed.
class CoreLogger {
public:
    enum class LogType { info, error, success };

    struct LogEntry {
        platform::Uuid id; // new for every entry: two lines with the same text stay apart
        platform::Date timestamp;
        std::string message;
        LogType type;
    };

    using Handler = std::function<void(const LogEntry&)>;

    // Stops delivery when cancelled or destroyed. Once cancel returns the
    // handler is not called again and has been released, unless it is the
    // handler running on this very thread (it may cancel itself).
    class Subscription {
    public:
        struct Subscriber;

        Subscription() = default;
        explicit Subscription(std::shared_ptr<Subscriber> subscriber) : subscriber_(std::move(subscriber)) {}
        Subscription(Subscription&& other) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { cancel(); }

        void cancel() noexcept;

    private:
        std::shared_ptr<Subscriber> subscriber_;
    };

    // Passes each entry to the subscribers present at that moment, on the
    // logging thread; keeps nothing, never fails and never completes.
    // Subscribing, cancelling and logging are safe from any thread, and
    // handlers run outside every lock, so a handler may log or subscribe.
    class LogSubject {
    public:
        [[nodiscard]] Subscription subscribe(Handler handler);

    private:
        friend class CoreLogger;
        void send(const LogEntry& entry);

        std::mutex mutex_;
        std::vector<std::shared_ptr<Subscription::Subscriber>> subscribers_;
    };

    CoreLogger(std::ostream& output, const platform::Clock& clock) : output_(output), clock_(clock) {}
    CoreLogger(const CoreLogger&) = delete;
    CoreLogger& operator=(const CoreLogger&) = delete;

    // The logger the program's main installed (printing to standard
    // output there); std::logic_error when none is. Composition roots only.
    static CoreLogger& shared();
    // Refused (std::logic_error) while another logger is installed.
    static platform::ProcessWideInstallation install(CoreLogger& logger);

    void info(std::string_view message);
    void error(std::string_view message);
    void success(std::string_view message);

    LogSubject& logSubject() noexcept { return logSubject_; }

private:
    void log(LogType type, std::string_view prefix, std::string_view message);

    std::ostream& output_;
    const platform::Clock& clock_;
    std::mutex outputMutex_; // keeps lines from several threads whole
    LogSubject logSubject_;
};

} // namespace quorvel
