// libFuzzer entry point for the datagrams of the distributed notification
// centre: any bytes decode or fail cleanly, and what decodes encodes back to
// a datagram that decodes to the same notification.
#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::platform;
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto notification = DistributedNotificationCoding::decode(datagram);
    if (!notification) {
        return 0;
    }
    const auto encoded = DistributedNotificationCoding::encode(*notification);
    if (encoded && DistributedNotificationCoding::decode(*encoded) != notification) {
        std::abort();
    }
    return 0;
}
