#include "KeysteadBridge/RequestPolicy/NativeHost.hpp"

#include "KeysteadWire/Envelope/BridgeContext.hpp"

namespace quorvel {

bool isNativeHostProcessName(std::optional<std::string_view> processName) noexcept {
    return processName && *processName == BridgeContext::nativeHostProcessName;
}

} // namespace quorvel
