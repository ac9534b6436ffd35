#pragma once

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantControlPayloads.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <exception>
#include <string>

namespace quorvel {

// Why a grant control of the app's bridge did not come back with an answer
// (or came back refused, as `bridge` with the bridge's message).
class AgentJITGrantBridgeClientError : public platform::LocalizedError {
public:
    enum class Case { bridge, connectionFailed, timeout, invalidResponse };

    explicit AgentJITGrantBridgeClientError(Case which, std::string message = {});
    static AgentJITGrantBridgeClientError bridge(std::string message) {
        return AgentJITGrantBridgeClientError(Case::bridge, std::move(message));
    }

    Case which() const noexcept { return case_; }
    const std::string& description() const noexcept { return localizedDescription(); }

private:
    Case case_;
};

// The app's controls of agent grants (MCP admissions included). Every
// operation blocks its thread while it waits for the bridge: callers run
// them off the main thread. Failures throw: AgentJITGrantBridgeClientError,
// or the bridge's transport error as an XPC failure (see the clients).
class AgentJITGrantControlling {
public:
    virtual ~AgentJITGrantControlling() = default;
    virtual AgentJITGrantSnapshotPayload snapshot() = 0;
    virtual void revoke(const platform::Uuid& id) = 0;
    virtual void revokeAll() = 0;
    // The grant as the bridge stores it after the renewal.
    virtual AgentJITGrant renew(const platform::Uuid& id) = 0;
};

// The same for SSH grants and pending SSH signing requests.
class SSHJITGrantControlling {
public:
    virtual ~SSHJITGrantControlling() = default;
    virtual SSHJITGrantSnapshotPayload snapshot() = 0;
    virtual void revoke(const platform::Uuid& id) = 0;
    virtual void cancelPendingRequest(const platform::Uuid& id) = 0;
    virtual void revokeAll() = 0;
};

// The description a screen shows for any failure an operation above threw.
std::string describeGrantControlFailure(const std::exception_ptr& failure);

} // namespace quorvel
