#include "Platform/XPC/XPCListener.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/ServiceManagement/ConnectionBounds.hpp"
#include "Platform/ServiceManagement/ListeningSocket.hpp"
#include "Platform/XPC/XPCServiceSocket.hpp"
#include "Platform/XPC/detail/XPCRuntimeCore.hpp"
#include "Platform/XPC/detail/XPCSocket.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

// Accepts handled before the listener lets other work onto its thread.
constexpr std::size_t acceptBatch = 64;
// How long a listener out of descriptors waits before accepting again.
constexpr std::chrono::milliseconds acceptRetryDelay{100};
std::optional<fs::path> boundPath(int fd) {
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        length <= offsetof(sockaddr_un, sun_path) || address.sun_path[0] == '\0') {
        return std::nullopt;
    }
    return fs::path(std::string(address.sun_path, ::strnlen(address.sun_path, sizeof(address.sun_path))));
}

} // namespace

struct XPCListener::Core : std::enable_shared_from_this<XPCListener::Core> {
    Core(std::shared_ptr<detail::XPCRuntimeCore> runtimeCore, std::string service, AcceptHandler handler)
        : runtime(std::move(runtimeCore)), serviceName(std::move(service)), shouldAccept(std::move(handler)),
          activationName(serviceName) {}

    std::error_code start() {
        const std::lock_guard lock(mutex);
        if (state != XPCListenerState::stopped) {
            return {};
        }
        asio::io_context* io = runtimeGone ? nullptr : runtime->io();
        if (io == nullptr) {
            return std::make_error_code(std::errc::operation_canceled);
        }
        int fd = -1;
        const auto passed = protectedFolder
                                ? std::nullopt
                                : ListeningSocket::adoptPassed(activationName, serviceName, detail::xpcLog());
        if (passed) {
            fd = *passed;
            adopted = true;
            path = boundPath(fd);
            detail::xpcLog().info("Serving " + serviceName + " on the socket passed by the service manager");
        } else {
            std::error_code error;
            const auto socketPath =
                protectedFolder ? XPCServiceSocket::protectedPath(serviceName, *protectedFolder, error)
                                : XPCServiceSocket::path(serviceName, error);
            if (!socketPath) {
                detail::xpcLog().error("Cannot serve " + serviceName + ": " + error.message());
                return error;
            }
            if (!protectedFolder && (error = XPCServiceSocket::prepareFolder(socketPath->parent_path()))) {
                detail::xpcLog().error("Cannot serve " + serviceName + " in " +
                                       socketPath->parent_path().string() + ": " + error.message());
                return error;
            }
            switch (ListeningSocket::bind(*socketPath, fd, error, detail::xpcLog())) {
            case ListeningSocket::BindOutcome::failed:
                detail::xpcLog().error("Cannot serve " + serviceName + " at " + socketPath->string() + ": " +
                                       error.message());
                return error;
            case ListeningSocket::BindOutcome::servedElsewhere:
                path = socketPath;
                state = XPCListenerState::idle;
                detail::xpcLog().notice("Another process serves " + serviceName +
                                        "; this listener stays idle");
                return {};
            case ListeningSocket::BindOutcome::bound:
                break;
            }
            path = socketPath;
            adopted = false;
            struct stat info {};
            if (::stat(socketPath->c_str(), &info) == 0) {
                boundFile = std::make_pair(info.st_dev, info.st_ino);
            }
        }
        descriptor = std::make_unique<asio::posix::stream_descriptor>(io->get_executor(), fd);
        state = XPCListenerState::listening;
        ++generation;
        armLocked();
        return {};
    }

    void armLocked() {
        descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                               [self = shared_from_this(), current = generation](std::error_code error) {
                                   guardedAccept(self, current, error);
                               });
    }

    void armLaterLocked() {
        retryTimer = std::make_unique<asio::steady_timer>(descriptor->get_executor(), acceptRetryDelay);
        retryTimer->async_wait([self = shared_from_this(), current = generation](std::error_code error) {
            guardedAccept(self, current, error);
        });
    }

    static void guardedAccept(const std::shared_ptr<Core>& self, std::uint64_t current,
                              std::error_code error) noexcept {
        try {
            self->acceptReady(current, error);
        } catch (const std::exception& failure) {
            detail::xpcLog().fault("Accepting a connection of " + self->serviceName +
                                   " failed: " + failure.what());
        } catch (...) {
            detail::xpcLog().fault("Accepting a connection of " + self->serviceName + " failed");
        }
    }

    void acceptReady(std::uint64_t current, std::error_code error) {
        std::vector<int> accepted;
        bool retryLater = false;
        {
            const std::lock_guard lock(mutex);
            if (current != generation || state != XPCListenerState::listening ||
                error == asio::error::operation_aborted) {
                return;
            }
            if (error) {
                detail::xpcLog().error("Cannot wait for connections of " + serviceName + ": " +
                                       error.message());
                armLaterLocked();
                return;
            }
            while (accepted.size() < acceptBatch) {
                const int fd =
                    ::accept4(descriptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    accepted.push_back(fd);
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno != EAGAIN) {
                    detail::xpcLog().error("Cannot accept connections of " + serviceName + ": " +
                                           detail::lastError().message());
                    retryLater = true;
                }
                break;
            }
            ++acceptances;
        }
        for (const int fd : accepted) {
            acceptOne(fd);
        }
        const std::lock_guard lock(mutex);
        --acceptances;
        acceptancesDone.notify_all();
        if (current == generation && state == XPCListenerState::listening) {
            if (retryLater) {
                armLaterLocked();
            } else {
                armLocked();
            }
        }
    }

    void acceptOne(int fd) {
        detail::XPCAcceptedSocket socket(fd, XPCPeer{});
        std::error_code error;
        const auto peer = detail::peerOfSocket(fd, error);
        if (!peer) {
            detail::xpcLog().error("Refused a connection to " + serviceName +
                                   ": its process cannot be identified (" + error.message() + ")");
            return;
        }
        if (peer->uid != ::getuid()) {
            detail::xpcLog().error("Refused a connection to " + serviceName + " from process " +
                                   std::to_string(peer->pid) + " of user " + std::to_string(peer->uid));
            return;
        }
        // The process named by the pid must still be the one that connected:
        // once it has gone, the pid and start time may be another's.
        if (detail::peerHasHungUp(fd)) {
            detail::xpcLog().debug("A client of " + serviceName + " left before its connection was accepted");
            return;
        }
        socket.peer = *peer;
        if (!makeRoomFor(*peer)) {
            return;
        }
        XPCConnectionLimits connectionLimits;
        {
            const std::lock_guard lock(mutex);
            connectionLimits = limits;
        }
        auto connection = XPCConnection::accepted(runtime, serviceName, std::move(socket), connectionLimits);
        bool accept = false;
        {
            const AcceptingScope scope(this);
            try {
                accept = shouldAccept && shouldAccept(connection);
            } catch (const std::exception& failure) {
                detail::xpcLog().fault("The accept handler of " + serviceName + " failed: " + failure.what());
            } catch (...) {
                detail::xpcLog().fault("The accept handler of " + serviceName + " failed");
            }
        }
        if (accept) {
            connection->resume();
            const std::lock_guard lock(mutex);
            tracked.push_back({connection, peer->uid});
        } else {
            connection->invalidate();
        }
    }

    // Keeps the connections within the caps before `peer` gets one: the one
    // idle longest (among the peer's user's when theirs is the cap reached)
    // is closed; false when none is idle.
    bool makeRoomFor(const XPCPeer& peer) {
        std::shared_ptr<XPCConnection> victim;
        {
            const std::lock_guard lock(mutex);
            std::erase_if(tracked, [](const Tracked& entry) {
                const auto alive = entry.connection.lock();
                return !alive || alive->isInvalidated();
            });
            std::vector<ConnectionBounds::OpenConnection> open;
            open.reserve(tracked.size());
            for (const auto& entry : tracked) {
                const auto connection = entry.connection.lock();
                open.push_back({entry.uid, connection ? connection->idleSince() : std::nullopt});
            }
            const auto room = ConnectionBounds::roomFor(
                peer.uid, open,
                {.connections = limits.connections, .connectionsPerUser = limits.connectionsPerUser});
            if (!room.fits) {
                detail::xpcLog().error("Refused a connection to " + serviceName + " from process " +
                                       std::to_string(peer.pid) + ": " + std::to_string(tracked.size()) +
                                       " connections are open and none is idle");
                return false;
            }
            if (!room.evict) {
                return true;
            }
            const auto chosen = tracked.begin() + static_cast<std::ptrdiff_t>(*room.evict);
            victim = chosen->connection.lock();
            tracked.erase(chosen);
        }
        detail::xpcLog().notice("Closing the connection of " + serviceName +
                                " idle longest to make room for process " + std::to_string(peer.pid));
        if (victim) {
            victim->invalidate();
        }
        return true;
    }

    void stop() {
        std::unique_lock lock(mutex);
        closeLocked();
        if (accepting != this) {
            acceptancesDone.wait(lock, [&] { return acceptances == 0; });
        }
    }

    void closeLocked() {
        ++generation;
        if (descriptor) {
            std::error_code ignored;
            descriptor->close(ignored);
            descriptor.reset();
        }
        retryTimer.reset();
        if (state == XPCListenerState::listening && !adopted && path && boundFile) {
            // Only the file this listener bound: a newer owner's stays.
            struct stat info {};
            if (::lstat(path->c_str(), &info) == 0 &&
                std::make_pair(info.st_dev, info.st_ino) == *boundFile) {
                ::unlink(path->c_str());
            }
        }
        boundFile.reset();
        path.reset();
        adopted = false;
        state = XPCListenerState::stopped;
    }

    // With the runtime's threads stopped.
    void shutDown() {
        const std::lock_guard lock(mutex);
        runtimeGone = true;
        closeLocked();
    }

    // Marks the listener whose accept handler this thread runs, so a stop
    // from inside it does not wait for itself.
    class AcceptingScope {
    public:
        explicit AcceptingScope(const Core* core) noexcept : previous_(std::exchange(accepting, core)) {}
        ~AcceptingScope() { accepting = previous_; }
        AcceptingScope(const AcceptingScope&) = delete;
        AcceptingScope& operator=(const AcceptingScope&) = delete;

    private:
        const Core* previous_;
    };
    static thread_local const Core* accepting;

    std::shared_ptr<detail::XPCRuntimeCore> runtime;
    const std::string serviceName;
    const AcceptHandler shouldAccept;
    std::uint64_t registration = 0;

    mutable std::mutex mutex;
    std::condition_variable acceptancesDone;
    std::string activationName;
    std::optional<fs::path> protectedFolder;
    XPCListenerState state = XPCListenerState::stopped;
    std::optional<fs::path> path;
    bool adopted = false;
    std::optional<std::pair<dev_t, ino_t>> boundFile;
    std::unique_ptr<asio::posix::stream_descriptor> descriptor;
    std::unique_ptr<asio::steady_timer> retryTimer;
    std::uint64_t generation = 0;
    int acceptances = 0;
    bool runtimeGone = false;
    XPCConnectionLimits limits;
    struct Tracked {
        std::weak_ptr<XPCConnection> connection;
        uid_t uid = 0;
    };
    std::vector<Tracked> tracked;
};

thread_local const XPCListener::Core* XPCListener::Core::accepting = nullptr;

XPCListener::XPCListener(XPCRuntime& runtime, std::string serviceName, AcceptHandler shouldAccept)
    : core_(std::make_shared<Core>(runtime.core(), std::move(serviceName), std::move(shouldAccept))) {
    core_->registration = core_->runtime->registerPart([weak = std::weak_ptr<Core>(core_)] {
        if (auto core = weak.lock()) {
            core->shutDown();
        }
    });
    if (core_->registration == 0) {
        core_->runtimeGone = true;
    }
}

XPCListener::~XPCListener() {
    stop();
    core_->runtime->unregisterPart(core_->registration);
}

void XPCListener::setSocketActivationName(std::string name) {
    const std::lock_guard lock(core_->mutex);
    core_->activationName = std::move(name);
}

void XPCListener::setConnectionLimits(const XPCConnectionLimits& limits) {
    const std::lock_guard lock(core_->mutex);
    core_->limits = limits;
}

std::size_t XPCListener::connectionCount() const {
    const std::lock_guard lock(core_->mutex);
    return static_cast<std::size_t>(
        std::count_if(core_->tracked.begin(), core_->tracked.end(), [](const auto& entry) {
            const auto alive = entry.connection.lock();
            return alive && !alive->isInvalidated();
        }));
}

void XPCListener::setProtectedFolder(std::filesystem::path folder) {
    const std::lock_guard lock(core_->mutex);
    core_->protectedFolder = std::move(folder);
}

std::error_code XPCListener::start() {
    return core_->start();
}

void XPCListener::stop() {
    core_->stop();
}

XPCListenerState XPCListener::state() const {
    const std::lock_guard lock(core_->mutex);
    return core_->state;
}

const std::string& XPCListener::serviceName() const noexcept {
    return core_->serviceName;
}

std::optional<fs::path> XPCListener::socketPath() const {
    const std::lock_guard lock(core_->mutex);
    return core_->path;
}

bool XPCListener::isSocketAdopted() const {
    const std::lock_guard lock(core_->mutex);
    return core_->adopted;
}

} // namespace quorvel::platform
