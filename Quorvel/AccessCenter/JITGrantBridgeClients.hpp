#pragma once

#include "Quorvel/AccessCenter/JITGrantBridgeTransport.hpp"

#include "KeysteadUI/AccessCenter/Models/JITGrantControlling.hpp"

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

} // namespace quorvel
