/*
 * Settles which copy of the app serves a user, and carries requests from the others to it. claim
 * either binds and listens on a Unix socket or connects to the copy that already does and sends it
 * one line made by encode. In the listening copy, serve watches the listener with a Qt notifier,
 * accept opens a buffer per connection, read fills it until the line is complete, and the decoded
 * message goes to the handler. serve does nothing until claim has returned listening, and
 * stopServing drops the connections but leaves the listener open for the destructor.
 */
#include "Quorvel/App/AppInstanceChannel.hpp"

#include "KeysteadUI/AppShell/Models/OpenedImportRouter.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel {

namespace {

const platform::Log& channelLog() {
    static const platform::Log log("AppInstance");
    return log;
}

// A peer is heard only when it runs as this user.
bool isOurUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// The zeroed struct and the copy of one byte less than the array keep the path NUL-terminated. A
// longer path would be cut here, so claim checks the length before it calls this.
sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

bool sendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into a failed send; without it SIGPIPE would by
        // default end the process. A send may take only part of the text, hence the offset.
        const ssize_t count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// Hands `line` to the copy listening at `address`; the connection tells
// whether one does: refused means the socket is stale, impostor that the
// listener lacks `listenerGroup`.
enum class Forward { sent, refused, failed, impostor };
Forward forward(const sockaddr_un& address, const std::string& line, std::optional<gid_t> listenerGroup) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Forward::failed;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        // errno is saved before close, which may change it. ECONNREFUSED means a socket file with
        // no listener behind it, ENOENT that the file has gone; other errors say nothing about
        // staleness, so the socket is not treated as stale.
        return error == ECONNREFUSED || error == ENOENT ? Forward::refused : Forward::failed;
    }
    // Our request goes only to a copy of ours.
    if (!isOurUser(fd)) {
        ::close(fd);
        return Forward::failed;
    }
    // The group as the listener held it when it began to listen: a program
    // of the user without it gets not a byte.
    if (listenerGroup) {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.gid != *listenerGroup) {
            ::close(fd);
            return Forward::impostor;
        }
    }
    // What was sent stays readable for the first copy after this end closes.
    const bool sent = sendAll(fd, line + "\n");
    ::close(fd);
    return sent ? Forward::sent : Forward::failed;
}

} // namespace

std::string AppInstanceChannel::encode(const Message& message) {
    if (message.kind == Message::Kind::activate) {
        return "activate";
    }
    std::string line = "open";
    for (const auto& url : message.urls) {
        line += " " + url;
    }
    return line;
}

std::optional<AppInstanceChannel::Message> AppInstanceChannel::decode(std::string_view line) {
    if (line == "activate") {
        return Message{Message::Kind::activate, {}};
    }
    if (!line.starts_with("open ")) {
        return std::nullopt;
    }
    Message message{Message::Kind::open, {}};
    std::istringstream words{std::string(line.substr(5))};
    for (std::string url; words >> url;) {
        message.urls.push_back(url);
    }
    if (message.urls.empty()) {
        return std::nullopt;
    }
    return message;
}

AppInstanceChannel::Message AppInstanceChannel::messageFor(const std::vector<std::string>& arguments,
                                                           const std::filesystem::path& workingDirectory) {
    // In /home/u, the arguments "-v" and "docs/../a.csv" give one URL, for /home/u/a.csv. The path
    // is normalised as text only, so the file need not exist and links are not resolved. A file
    // named "-x" is reached as "./-x".
    Message message;
    for (const auto& argument : arguments) {
        if (argument.empty() || argument.front() == '-') {
            continue;
        }
        std::filesystem::path path(argument);
        if (path.is_relative()) {
            path = workingDirectory / path;
        }
        message.urls.push_back(OpenedImportRouter::fileURL(path.lexically_normal().string()));
    }
    if (!message.urls.empty()) {
        message.kind = Message::Kind::open;
    }
    return message;
}

AppInstanceChannel::~AppInstanceChannel() {
    // The connections go first, then the listener, then its file. A copy that only forwarded has
    // no listener, so it leaves the first copy's socket file in place.
    stopServing();
    if (listening_ >= 0) {
        ::close(listening_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

std::optional<AppInstanceChannel::Place> AppInstanceChannel::defaultPlace(std::string& problem) {
    std::error_code error;
    const auto& boundary = platform::ProtectionBoundary::current();
    // Once the boundary has a socket folder, a failure there ends the search: falling back to the
    // runtime folder would lose the group that the listener is checked for.
    if (boundary && boundary->socketFolder()) {
        const auto path =
            platform::XPCServiceSocket::protectedPath(serviceName, *boundary->socketFolder(), error);
        if (!path) {
            problem = "no socket in " + boundary->socketFolder()->string() + ": " + error.message();
            return std::nullopt;
        }
        return Place{*path, boundary->groupID()};
    }
    const auto path = platform::XPCServiceSocket::path(serviceName, error);
    if (!path) {
        problem = "no socket folder: " + error.message();
        return std::nullopt;
    }
    if (const auto prepared = platform::XPCServiceSocket::prepareFolder(path->parent_path())) {
        problem = "the socket folder cannot be used: " + prepared.message();
        return std::nullopt;
    }
    return Place{*path, std::nullopt};
}

AppInstanceChannel::Claim AppInstanceChannel::claim(const Message& message, std::string& problem,
                                                    std::optional<Place> place) {
    std::error_code error;
    if (!place && !(place = defaultPlace(problem))) {
        return Claim::unavailable;
    }
    path_ = place->socket;
    // The terminating NUL needs a byte of the array too, so a path exactly as long as the array is
    // refused.
    if (path_.string().size() >= sizeof(sockaddr_un::sun_path)) {
        problem = "the socket's path is too long";
        return Claim::unavailable;
    }
    const auto address = addressOf(path_);
    // A second attempt is needed only after a stale socket was removed: the first bind fails with
    // EADDRINUSE, the connection is refused, the file goes, and the next bind can succeed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            problem = std::strerror(errno);
            return Claim::unavailable;
        }
        // Owner-only from the moment it exists.
        const mode_t previous = ::umask(0177);
        // With the mask 0177 the file gets 0777 less 0177, which is 0600. The mask belongs to the
        // whole process, so it is put back straight after the bind.
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int bindError = errno;
        ::umask(previous);
        // From here the kernel queues connections, so later copies can connect and send before
        // serve is called.
        if (bound == 0 && ::listen(fd, 16) == 0) {
            platform::files::restoreUserGroup(path_);
            listening_ = fd;
            return Claim::listening;
        }
        ::close(fd);
        // Only an address in use leads on to forwarding; any other error means that no copy could
        // be listening because of it.
        if (bound == 0 || bindError != EADDRINUSE) {
            problem = std::strerror(bound == 0 ? errno : bindError);
            return Claim::unavailable;
        }
        switch (forward(address, encode(message), place->listenerGroup)) {
        case Forward::sent:
            path_.clear();
            return Claim::forwarded;
        case Forward::impostor:
            problem =
                "the program listening at " + path_.string() + " is not Quorvel's app, and is handed nothing";
            path_.clear();
            return Claim::unavailable;
        case Forward::failed:
            problem = "another program holds " + path_.string();
            path_.clear();
            return Claim::unavailable;
        case Forward::refused: {
            // Left by a copy that ended without removing it; anything but a
            // socket of ours stays where it is.
            struct ::stat left {};
            if (::lstat(path_.c_str(), &left) != 0 || !S_ISSOCK(left.st_mode) || left.st_uid != ::getuid()) {
                problem = path_.string() + " is taken by something that is not the app's socket";
                path_.clear();
                return Claim::unavailable;
            }
            std::filesystem::remove(path_, error);
            break;
        }
        }
    }
    problem = "the socket stays taken";
    path_.clear();
    return Claim::unavailable;
}

void AppInstanceChannel::serve() {
    // A second call would put two notifiers on one descriptor, so it returns early.
    if (listening_ < 0 || acceptor_ != nullptr) {
        return;
    }
    acceptor_ = new QSocketNotifier(listening_, QSocketNotifier::Read, this);
    connect(acceptor_, &QSocketNotifier::activated, this, [this] { accept(); });
}

void AppInstanceChannel::stopServing() {
    for (auto& [fd, connection] : connections_) {
        // Each notifier is deleted before its descriptor is closed, so Qt never watches a closed
        // number. With acceptor_ null again, serve can be called anew.
        delete connection.notifier;
        ::close(fd);
    }
    connections_.clear();
    delete acceptor_;
    acceptor_ = nullptr;
}

void AppInstanceChannel::accept() {
    // One connection is taken per signal; the notifier fires again while others wait. Non-blocking
    // mode keeps a silent peer from stalling the main thread in read.
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    if (!isOurUser(fd)) {
        channelLog().error("Refused a request from a program of another user");
        ::close(fd);
        return;
    }
    auto& connection = connections_[fd];
    connection.fd = fd;
    connection.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(connection.notifier, &QSocketNotifier::activated, this, [this, fd] { read(fd); });
    // A peer that says nothing is not waited for.
    QTimer::singleShot(5000, this, [this, fd] {
        if (connections_.count(fd) != 0) {
            close(fd);
        }
    });
}

void AppInstanceChannel::read(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) {
        return;
    }
    char buffer[4096];
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (count > 0) {
        found->second.received.append(buffer, static_cast<std::size_t>(count));
    }
    auto& received = found->second.received;
    const auto end = received.find('\n');
    // Reading goes on only while the peer is still sending, no newline has come and the buffer is
    // within the limit. End of stream, a receive error, a newline or too much data each finish the
    // request.
    if (count > 0 && end == std::string::npos && received.size() <= maximumLineLength) {
        return;
    }
    std::optional<Message> message;
    if (received.size() <= maximumLineLength) {
        // For "activate\n" the newline is at 8 and the first 8 characters are decoded. Without a
        // newline, what came before the end of the stream counts as the line.
        message =
            decode(std::string_view(received).substr(0, end == std::string::npos ? received.size() : end));
    }
    // Closing erases the entry that received refers to, so the message is decoded into its own
    // strings first. The handler then runs with the connection already gone.
    close(fd);
    if (!message) {
        channelLog().error("Ignored a request the app does not know");
        return;
    }
    if (handler_) {
        handler_(*message);
    }
}

void AppInstanceChannel::close(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) {
        return;
    }
    // This can run inside the notifier's own signal, so the notifier is switched off before the
    // descriptor closes and deleted later from the event loop.
    found->second.notifier->setEnabled(false);
    found->second.notifier->deleteLater();
    ::close(fd);
    connections_.erase(found);
}

} // namespace quorvel
