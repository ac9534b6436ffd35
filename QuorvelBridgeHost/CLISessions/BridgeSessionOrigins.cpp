/*
 * Picks the process a caller's CLI sessions are tied to, going from the outermost known relative
 * down to the caller itself.
 */
#include "QuorvelBridgeHost/CLISessions/BridgeSessionOrigins.hpp"

#include "KeysteadWire/Envelope/BridgeContext.hpp"

namespace quorvel {

std::optional<BridgeSessionOrigin> sessionOriginOf(const BridgeRequest* request,
                                                   const std::optional<CallerIdentity>& caller,
                                                   bool isNativeHost) {
    if (!caller) {
        return std::nullopt;
    }
    if (request && request->context.requestedCommand == BridgeContext::chromeNativeHostCommand) {
        if (!isNativeHost) {
            return std::nullopt;
        }
        // The fixed identifier 0 makes separate runs of the native host compare equal, though each
        // has its own process identifier.
        return BridgeSessionOrigin{0, std::string(BridgeContext::nativeHostProcessName), std::nullopt};
    }
    const auto& host = caller->hostProcess;
    // A command started through wrappers belongs to the terminal the
    // wrappers run in, as one its shell started directly does.
    const auto& parent = caller->wrappedTerminal ? caller->wrappedTerminal : caller->parentProcess;
    // The host wins over the terminal or parent. A tool with pid 900 under a parent 850 and a host
    // 400 gets origin 400.
    if (const auto& owner = host ? host : parent) {
        return BridgeSessionOrigin{owner->pid, owner->processName, owner->bundleIdentifier};
    }
    return BridgeSessionOrigin{caller->pid, caller->processName, caller->bundleIdentifier};
}

} // namespace quorvel
