#pragma once

#include "KeysteadBridge/Sessions/BridgeSession.hpp"

#include <optional>
#include <string>

namespace quorvel {

// The CLI sessions of this bridge process, as ping and status report them.
class BridgeSessionLookup {
public:
    virtual ~BridgeSessionLookup() = default;

    // A live session of this process, whatever its scope.
    virtual std::optional<BridgeSession> currentSession() = 0;
    // The live session of a request's session scope; an absent or blank
    // scope is the unscoped one.
    virtual std::optional<BridgeSession> session(const std::optional<std::string>& scope) = 0;
};

// A bridge that keeps no CLI sessions: none is ever live.
class NoBridgeSessions final : public BridgeSessionLookup {
public:
    std::optional<BridgeSession> currentSession() override { return std::nullopt; }
    std::optional<BridgeSession> session(const std::optional<std::string>&) override { return std::nullopt; }
};

} // namespace quorvel
