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

#include <sys/types.h>

class QSocketNotifier;

namespace quorvel {

// One app per user: the first copy listens on the user's socket (0600); a
// later copy hands its request there (a line "activate", or "open" and the
// file URLs of its paths) and ends. Only peers of this user are heard.
//
// Behind the protection boundary the socket is "Quorvel.App.<uid>.sock" in
// the install's socket folder, where only the group's programs can bind, and
// a later copy hands its request only to a listener that runs with the
// group: no other program of the user can stand in for the app and take the
// paths it is asked to open. Without the boundary (a development install)
// it is "Quorvel.App.sock" in the user's runtime folder.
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

    // Where the copies of one user meet.
    struct Place {
        std::filesystem::path socket;
        // The group the listening copy must run with; none in development
        // mode, where any program of the user could bind the socket first.
        std::optional<gid_t> listenerGroup{};
    };
    // This process's place: behind its boundary when it stands behind one
    // with a socket folder, else in the runtime folder (made ready). None,
    // with the reason in `problem`, when there is no such folder.
    static std::optional<Place> defaultPlace(std::string& problem);

    AppInstanceChannel() = default;
    ~AppInstanceChannel() override;
    AppInstanceChannel(const AppInstanceChannel&) = delete;
    AppInstanceChannel& operator=(const AppInstanceChannel&) = delete;

    // Listens at `place` (defaultPlace when none is given), or, when
    // another copy of the app answers there, hands it `message`. Unavailable
    // (with the reason) when neither works, or when what answers is not a
    // copy of the app behind the boundary; the app then runs without the
    // channel.
    Claim claim(const Message& message, std::string& problem, std::optional<Place> place = std::nullopt);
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
