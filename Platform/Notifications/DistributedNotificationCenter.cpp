/*
 * Carries notifications between the processes of one user as datagrams over Unix sockets in a
 * shared folder. A post is encoded once and sent to each socket found there; on the other side the
 * receiver's thread polls its socket, checks the sender's user, decodes the datagram and posts it
 * to the centre's in-process observers. Observers in the posting process are reached by the same
 * route, as a post never goes to them directly. The socket and thread are made by the first
 * addObserver, so a process that only posts binds nothing.
 */
#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

const Log& log() {
    static const Log instance("Notifications");
    return instance;
}

// Reads errno, so it has to be called straight after the failed call, before another one can
// change it.
std::error_code lastError() noexcept {
    return {errno, std::generic_category()};
}

// Only a folder of ours may carry our notifications: anyone who could
// plant sockets there would otherwise read what we post.
std::error_code checkFolder(const fs::path& folder) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test below
    // too.
    if (::lstat(folder.c_str(), &info) != 0) {
        return lastError();
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (info.st_uid != ::getuid()) {
        return std::make_error_code(std::errc::permission_denied);
    }
    return {};
}

std::optional<sockaddr_un> socketAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating null must fit as well, hence >= and the copy of size + 1 bytes. On Linux
    // sun_path has 108 bytes, so a path of 107 bytes is the longest that passes.
    if (text.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The start time of this process in clock ticks since boot (field 22 of
// /proc/self/stat), which together with the pid names this process even
// after its pid is reused.
std::string processStartTime() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces and parentheses, so only
    // the last one surely ends it. Counting fields from the start of the line would go wrong for a
    // name such as "a b".
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return "0";
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // The fields after the command name start with field 3 (the state).
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 22) {
            return field;
        }
    }
    return "0";
}

std::string socketFileName() {
    // Several centres over one folder may live in one process (tests do
    // that); each needs a socket of its own.
    static std::atomic<unsigned> counter{0};
    static const std::string startTime = processStartTime();
    // With pid 812 and start time 5541 the first centre gets 812-5541.sock and the second
    // 812-5541-1.sock.
    const unsigned instance = counter++;
    std::string name = std::to_string(::getpid()) + "-" + startTime;
    if (instance > 0) {
        name += "-" + std::to_string(instance);
    }
    return name + ".sock";
}

// post looks only at files with this extension, so it has to match the ending that socketFileName
// gives.
constexpr std::string_view socketExtension = ".sock";

constinit ProcessWide<DistributedNotificationCenter>
    gInstalledDistributedCenter("DistributedNotificationCenter::shared()");

} // namespace

namespace DistributedNotificationCoding {

std::optional<std::string> encode(const Notification& notification) {
    json::Json value = json::Json::object();
    value["name"] = notification.name;
    json::putOptional(value, "object", notification.object);
    if (notification.userInfo) {
        value["userInfo"] = *notification.userInfo;
    }
    std::string text = json::dump(value);
    // The limit applies to the finished JSON text, with its keys and escapes. A text of exactly
    // the maximum size is still sent, and decode accepts it by the same bound.
    if (text.size() > maximumDatagramSize) {
        return std::nullopt;
    }
    return text;
}

std::optional<Notification> decode(std::string_view datagram) {
    if (datagram.size() > maximumDatagramSize) {
        return std::nullopt;
    }
    const auto value = json::tryParse(datagram);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    // A member that the helpers reject with JsonError makes the whole datagram invalid, so a
    // partly filled notification never gets out.
    try {
        Notification notification;
        notification.name = json::requireString(*value, "name");
        if (notification.name.empty()) {
            return std::nullopt;
        }
        notification.object = json::optionalString(*value, "object");
        if (const json::Json* userInfo = json::optionalObjectMember(*value, "userInfo")) {
            notification.userInfo = *userInfo;
        }
        return notification;
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

} // namespace DistributedNotificationCoding

// This process's socket in the folder and the thread that reads it.
class DistributedNotificationCenter::Receiver {
public:
    // Gives null and sets the error when a step fails. Once the receiver object exists, its
    // destructor undoes the steps taken so far, going by bound_, wakeFD_ and thread_. The thread
    // starts last, when the fields it reads are set.
    static std::unique_ptr<Receiver> open(const fs::path& folder, NotificationCenter& observers,
                                          std::error_code& error) {
        error = files::createDirectories(folder, 0700);
        if (!error) {
            error = checkFolder(folder);
        }
        if (error) {
            return nullptr;
        }
        fs::path path = folder / socketFileName();
        // Checked before the socket is made, so this return has no descriptor to close.
        const auto address = socketAddress(path);
        if (!address) {
            error = std::make_error_code(std::errc::filename_too_long);
            return nullptr;
        }
        const int socketFD = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socketFD < 0) {
            error = lastError();
            return nullptr;
        }
        // From here on the receiver owns the descriptor, so the failures below return without
        // closing it.
        auto receiver = std::unique_ptr<Receiver>(new Receiver(socketFD, std::move(path), observers));
        const int on = 1;
        // Makes the kernel attach the sender's pid, uid and gid to each datagram, without which
        // isFromOurUser rejects it. Set before bind, so no datagram can be queued while the option
        // is still off.
        if (::setsockopt(socketFD, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
            error = lastError();
            return nullptr;
        }
        // A file left by an earlier centre of this very process under the
        // same name cannot be served by anyone else.
        ::unlink(receiver->path_.c_str());
        if (::bind(socketFD, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
            error = lastError();
            return nullptr;
        }
        // Set only after bind has succeeded; the destructor removes the socket file only when this
        // is true.
        receiver->bound_ = true;
        files::restoreUserGroup(receiver->path_);
        // bind applies the umask; the socket is the user's alone.
        if (::chmod(receiver->path_.c_str(), 0600) != 0) {
            error = lastError();
            return nullptr;
        }
        receiver->wakeFD_ = ::eventfd(0, EFD_CLOEXEC);
        if (receiver->wakeFD_ < 0) {
            error = lastError();
            return nullptr;
        }
        // The raw pointer stays valid when the unique_ptr is moved to the caller, and the
        // destructor joins the thread before the object goes.
        receiver->thread_ = std::thread([raw = receiver.get()] { raw->run(); });
        return receiver;
    }

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // The thread is woken and joined before the descriptors are closed, because it polls both
    // until it ends. Must not run on the receiving thread, for instance from an observer called
    // there, since a thread cannot join itself.
    ~Receiver() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            // An eventfd write of 8 bytes cannot be short.
            [[maybe_unused]] const auto written = ::write(wakeFD_, &one, sizeof(one));
            thread_.join();
        }
        if (bound_) {
            ::unlink(path_.c_str());
        }
        ::close(socketFD_);
        if (wakeFD_ >= 0) {
            ::close(wakeFD_);
        }
    }

private:
    Receiver(int socketFD, fs::path path, NotificationCenter& observers)
        : socketFD_(socketFD), path_(std::move(path)), observers_(observers) {}

    void run() {
        // One buffer of the largest accepted size serves all datagrams, so receiving does not
        // allocate it anew each time.
        std::vector<char> buffer(DistributedNotificationCoding::maximumDatagramSize);
        while (true) {
            pollfd descriptors[2] = {{socketFD_, POLLIN, 0}, {wakeFD_, POLLIN, 0}};
            if (::poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                log().error("Notification receiver stopped: poll failed");
                return;
            }
            // Looked at before the socket, so a request to stop wins over datagrams still queued,
            // which are dropped unread.
            if (descriptors[1].revents != 0) {
                return;
            }
            if ((descriptors[0].revents & POLLIN) != 0) {
                receiveOne(buffer);
            }
        }
    }

    // Takes at most one datagram. While more are queued the next poll returns at once, so run can
    // notice a stop request between any two.
    void receiveOne(std::vector<char>& buffer) {
        iovec part{buffer.data(), buffer.size()};
        // Room for the header and padding of one credentials record, aligned because the control
        // macros read it as cmsghdr. When further control data does not fit, the kernel sets
        // MSG_CTRUNC and the datagram is dropped.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // MSG_TRUNC makes the call return the datagram's real length.
        const ssize_t length = ::recvmsg(socketFD_, &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        // A real length above the buffer size means the tail was cut off: 70000 bytes against a
        // buffer of 65536 are dropped, not decoded in part.
        if (length < 0 || static_cast<std::size_t>(length) > buffer.size() ||
            (message.msg_flags & MSG_CTRUNC) != 0 || !isFromOurUser(message)) {
            return;
        }
        const auto notification = DistributedNotificationCoding::decode(
            std::string_view(buffer.data(), static_cast<std::size_t>(length)));
        if (notification) {
            // Observers without an executor run right here, so a slow one holds up reading, and
            // posts are missed once the socket's queue is full.
            observers_.post(*notification);
        }
    }

    // Goes by the uid the kernel attached, not by anything in the payload. A datagram without
    // credentials counts as foreign.
    static bool isFromOurUser(msghdr& message) {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
                header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials{};
                // Copied out because the data of a control message need not be aligned for ucred.
                std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
                return credentials.uid == ::getuid();
            }
        }
        return false;
    }

    int socketFD_;
    // Stays -1 until the eventfd is made, which tells the destructor whether there is one to
    // close.
    int wakeFD_ = -1;
    bool bound_ = false;
    fs::path path_;
    NotificationCenter& observers_;
    std::thread thread_;
};

DistributedNotificationCenter::DistributedNotificationCenter(fs::path folder) : folder_(std::move(folder)) {}

// Defined here, where Receiver is a complete type, as unique_ptr needs to delete it. receiver_ is
// declared last and therefore destroyed first, so its thread has ended before observers_, to which
// it posts, goes away.
DistributedNotificationCenter::~DistributedNotificationCenter() = default;

DistributedNotificationCenter& DistributedNotificationCenter::shared() {
    return gInstalledDistributedCenter.get();
}

ProcessWideInstallation DistributedNotificationCenter::install(DistributedNotificationCenter& center) {
    return gInstalledDistributedCenter.install(center);
}

fs::path DistributedNotificationCenter::defaultFolder() {
    return paths::runtimeDirectory() / "notify";
}

const fs::path& DistributedNotificationCenter::folder() const noexcept {
    return folder_;
}

ObserverToken DistributedNotificationCenter::addObserver(std::optional<std::string> name,
                                                         std::optional<std::string> object,
                                                         NotificationExecutor executor,
                                                         NotificationCallback callback) {
    // Registered before the socket opens, so nothing that arrives once it is
    // open is missed.
    const ObserverToken token =
        observers_.addObserver(std::move(name), std::move(object), std::move(executor), std::move(callback));
    // Lets only one of several simultaneous first observers open the receiver. After a failure
    // receiver_ stays null, so the next addObserver tries again.
    const std::lock_guard lock(receiverMutex_);
    if (!receiver_) {
        std::error_code error;
        receiver_ = Receiver::open(folder_, observers_, error);
        if (!receiver_) {
            log().error("Cannot observe notifications of other processes: " + error.message());
        }
    }
    return token;
}

// The socket and thread stay even when the last observer leaves; they end with the centre.
void DistributedNotificationCenter::removeObserver(ObserverToken token) {
    observers_.removeObserver(token);
}

void DistributedNotificationCenter::post(const Notification& notification) {
    const auto datagram = DistributedNotificationCoding::encode(notification);
    if (!datagram) {
        log().error("Notification " + notification.name + " is too large to post");
        return;
    }
    // No folder yet means nobody observes.
    if (checkFolder(folder_)) {
        return;
    }
    // One unbound socket serves for all receivers, as sendto names the target each time.
    const files::Descriptor sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sender.get() < 0) {
        log().error("Cannot post notification " + notification.name + ": " + lastError().message());
        return;
    }
    std::error_code error;
    // The error is tested before the iterator, so a folder that cannot be listed, or fails midway,
    // ends the post without a report.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        std::error_code typeError;
        if (path.extension() != socketExtension || !it->is_socket(typeError)) {
            continue;
        }
        const auto address = socketAddress(path);
        if (!address) {
            continue;
        }
        const ssize_t sent =
            ::sendto(sender.get(), datagram->data(), datagram->size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
        // Refused means nobody is bound there any more: the process is gone.
        // A full queue (EAGAIN) just misses this post.
        if (sent < 0 && errno == ECONNREFUSED) {
            ::unlink(path.c_str());
        }
    }
}

void DistributedNotificationCenter::post(std::string name, std::optional<std::string> object,
                                         std::optional<json::Json> userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

} // namespace quorvel::platform
