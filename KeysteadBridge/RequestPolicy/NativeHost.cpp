#include "KeysteadBridge/RequestPolicy/NativeHost.hpp"

#include "KeysteadWire/Envelope/BridgeContext.hpp"

#include <algorithm>

namespace quorvel {

bool isNativeHostProcessName(std::optional<std::string_view> processName) noexcept {
    return processName && *processName == BridgeContext::nativeHostProcessName;
}

bool containsNativeHostProcess(const std::vector<AgenticProcessReference>& processes) noexcept {
    return std::any_of(processes.begin(), processes.end(), [](const AgenticProcessReference& process) {
        return isNativeHostProcessName(process.processName);
    });
}

} // namespace quorvel
