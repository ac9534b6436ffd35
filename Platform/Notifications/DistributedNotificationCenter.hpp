#pragma once

#include "Platform/Notifications/NotificationCenter.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Encoding of one notification as the datagram that carries it between
// processes: {"name":…, "object":…, "userInfo":…}, absent parts left out.
namespace DistributedNotificationCoding {

// Larger posts are dropped: the kernel caps datagrams anyway, and
// notifications only say that something changed.
inline constexpr std::size_t maximumDatagramSize = 64 * 1024;

// No value when the notification would exceed maximumDatagramSize.
std::optional<std::string> encode(const Notification& notification);
// A datagram arrives whole or not at all, so there is no "incomplete": no
// value for anything but a JSON object with a non-empty text "name", an
// optional text "object" and an optional object "userInfo" within the size
// limit.
std::optional<Notification> decode(std::string_view datagram);

} // namespace DistributedNotificationCoding

// The user-wide centre: a post reaches the observers of every process of
// this user that observes the folder, this process included.
//
// An observing process binds one datagram socket in the folder, named by its
// process identifier and start time; a post sends one datagram to each
// socket found there. Sending never blocks: a full receiver misses the post,
// and the socket of a process that is gone is unlinked. Datagrams from
// another user are dropped on receipt. Observers without an executor are
// called on the centre's receiving thread.
class DistributedNotificationCenter {
public:
    // The centre over `folder`, created (0700) on first use.
    explicit DistributedNotificationCenter(std::filesystem::path folder);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // The process's centre (over defaultFolder() in the programs), as the
    // program's main installed it; std::logic_error when none is.
    // Composition roots only.
    static DistributedNotificationCenter& shared();
    // Refused (std::logic_error) while another centre is installed.
    static ProcessWideInstallation install(DistributedNotificationCenter& center);
    // The "notify" folder of the per-user runtime folder.
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const noexcept;

    // The first observer binds this process's socket. When that fails (the
    // folder cannot be made or the path is too long for a socket) the
    // failure is logged and the observer receives nothing from outside.
    ObserverToken addObserver(std::optional<std::string> name, std::optional<std::string> object,
                              NotificationExecutor executor, NotificationCallback callback);
    void removeObserver(ObserverToken token);

    // Returns once the datagrams are handed to the kernel; reports nothing.
    void post(const Notification& notification);
    void post(std::string name, std::optional<std::string> object = std::nullopt,
              std::optional<json::Json> userInfo = std::nullopt);

private:
    class Receiver;

    std::filesystem::path folder_;
    NotificationCenter observers_;
    std::mutex receiverMutex_;
    std::unique_ptr<Receiver> receiver_;
};

} // namespace quorvel::platform
