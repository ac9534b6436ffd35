#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class QSocketNotifier;

namespace quorvel {

// One app per user: the first copy listens on "Quorvel.App.sock" (0600) in
// the user's socket folder; a later copy hands its request there (a line
// "activate", or "open" and the file URLs of its paths) and ends. Only
// peers of this user are heard.
class AppInstanceChannel final : public QObject {
public:
    static constexpr std::string_view serviceName = "Quorvel.App";
    // A line longer than this is no request.
    static constexpr std::size_t maximumLineLength = 256 * 1024;

    struct Message {
        enum class Kind { activate, open };
        Kind kind = Kind::activate;
        std::vector<std::string> urls;
        friend bool operator==(const Message&, const Message&) = default;
    };

    static std::string encode(const Message& message);
    static std::optional<Message> decode(std::string_view line);
    // What a start with `arguments` (after the program's name) asks of the
    // app: to open its files (relative paths taken from `workingDirectory`),
    // or, with none, to come forward. Options are no files.
    static Message messageFor(const std::vector<std::string>& arguments,
                              const std::filesystem::path& workingDirectory);

    enum class Claim { listening, forwarded, unavailable };

    AppInstanceChannel() = default;
    ~AppInstanceChannel() override;
    AppInstanceChannel(const AppInstanceChannel&) = delete;
    AppInstanceChannel& operator=(const AppInstanceChannel&) = delete;

    // Listens on `socket` (the user's "Quorvel.App.sock" when none is
    // given), or, when another copy of the app answers there, hands it
    // `message`. Unavailable (with the reason) when neither works; the app
    // then runs without the channel.
    Claim claim(const Message& message, std::string& problem,
                std::optional<std::filesystem::path> socket = std::nullopt);
    // Starts taking the requests that wait on a claimed socket; once the Qt
    // application exists.
    void serve();
    // Stops taking requests, before the Qt application ends; the socket
    // stays claimed until the channel goes.
    void stopServing();
    // Told of each request a later copy hands over, on the main thread.
    void setHandler(std::function<void(const Message&)> handler) { handler_ = std::move(handler); }

    const std::filesystem::path& socketPath() const noexcept { return path_; }

private:
    struct Connection {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        std::string received;
    };

    void accept();
    void read(int fd);
    void close(int fd);

    std::filesystem::path path_;
    int listening_ = -1;
    QSocketNotifier* acceptor_ = nullptr;
    std::map<int, Connection> connections_;
    std::function<void(const Message&)> handler_;
};

} // namespace quorvel
