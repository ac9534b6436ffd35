#pragma once

#include "Quorvel/AccessCenter/JITGrantBridgeTransport.hpp"

#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"

#include <string>

namespace quorvel {

// The app's agent grant controls over its bridge; immutable, so any
// number of threads may call it at once.
class AgentJITGrantBridgeClient final : public AgentJITGrantControlling {
public:
    explicit AgentJITGrantBridgeClient(JITGrantBridgeTransport transport)
        : transport_(std::move(transport)) {}

    AgentJITGrantSnapshotPayload snapshot() override;
    void revoke(const platform::Uuid& id) override;
    void revokeAll() override;
    AgentJITGrant renew(const platform::Uuid& id) override;

private:
    JITGrantBridgeTransport transport_;
};

// The SSH grant and pending-request controls; they ride on the agent
// requests, told apart by their bodies.
class SSHJITGrantBridgeClient final : public SSHJITGrantControlling {
public:
    explicit SSHJITGrantBridgeClient(JITGrantBridgeTransport transport) : transport_(std::move(transport)) {}

    SSHJITGrantSnapshotPayload snapshot() override;
    void revoke(const platform::Uuid& id) override;
    void cancelPendingRequest(const platform::Uuid& id) override;
    void revokeAll() override;

private:
    JITGrantBridgeTransport transport_;
};

// Ends the bridge's direct command-line sessions, which live in the bridge
// process: one by the id the app's list gives it, or all of them. Throws
// as the grant controls do; immutable, so any thread may call it.
class CLISessionBridgeClient {
public:
    explicit CLISessionBridgeClient(JITGrantBridgeTransport transport) : transport_(std::move(transport)) {}

    void end(const std::string& sessionID) const;
    void endAll() const;

private:
    JITGrantBridgeTransport transport_;
};

} // namespace quorvel
