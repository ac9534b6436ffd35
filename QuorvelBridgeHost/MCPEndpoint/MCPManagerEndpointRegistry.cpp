/*
 * Keeps at most one endpoint behind a mutex and gives out copies of it to callers that the
 * recognisers in clients_ accept. Both registering and reading ask the recogniser before taking
 * the lock, so those callbacks never run while mutex_ is held. A registration remembers the
 * connection it came over, and clearing goes by that number.
 */
#include "QuorvelBridgeHost/MCPEndpoint/MCPManagerEndpointRegistry.hpp"

namespace quorvel {

bool MCPManagerEndpointRegistry::isApp(const std::optional<CallerIdentity>& caller) {
    return caller && caller->bundleIdentifier == appIdentifier;
}

bool MCPManagerEndpointRegistry::isCommandLineTool(const std::optional<CallerIdentity>& caller) {
    return caller && (caller->bundleIdentifier == "quorvel" || caller->bundleIdentifier == "com.quorvel.cli");
}

std::optional<MCPManagerEndpointRegistry::Error>
MCPManagerEndpointRegistry::registerEndpoint(const MCPManagerEndpoint& endpoint,
                                             const std::optional<CallerIdentity>& caller,
                                             std::uint64_t connectionID) {
    if (!recognisesApp(caller)) {
        return Error::unauthorized;
    }
    const std::lock_guard lock(mutex_);
    // The default recogniser refuses an absent caller, which makes this dereference valid; a
    // recogniser supplied through Clients has to refuse one too.
    registration_ = Registration{endpoint, caller->pid, connectionID};
    return std::nullopt;
}

std::optional<MCPManagerEndpoint>
MCPManagerEndpointRegistry::endpoint(const std::optional<CallerIdentity>& caller, bool cliAccessAllowed,
                                     Error& error) const {
    // Refusal comes before the look at registration_, so an unauthorized caller cannot tell
    // whether the app has registered.
    if (!clients_.isApp(caller) && !(cliAccessAllowed && clients_.isCommandLineTool(caller))) {
        error = Error::unauthorized;
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    if (!registration_) {
        error = Error::unavailable;
        return std::nullopt;
    }
    return registration_->endpoint;
}

void MCPManagerEndpointRegistry::clear(std::uint64_t connectionID) {
    const std::lock_guard lock(mutex_);
    // If the app registers over connection 7 and again over 8, a late clear(7) leaves the
    // registration of 8 in place.
    if (registration_ && registration_->connectionID == connectionID) {
        registration_.reset();
    }
}

} // namespace quorvel
