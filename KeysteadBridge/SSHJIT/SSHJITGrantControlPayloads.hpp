#pragma once

#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

// The bodies and replies of the app's SSH grant controls. They ride on the
// agent JIT control requests and are told apart from those by the body
// alone; every payload checks only its JSON shape.
namespace quorvel {

// The SSH just-in-time state at one moment.
struct SSHJITGrantSnapshotPayload {
    std::vector<SSHJITPendingRequest> pending;
    std::vector<SSHJITGrant> active;
    std::vector<SSHJITGrant> history;
    std::int64_t activeExecutionLeaseCount = 0;
    platform::Date generatedAt{};

    Json toJson() const;
    // "pending" and "activeExecutionLeaseCount" may be missing.
    static SSHJITGrantSnapshotPayload fromJson(const Json& value);

    friend bool operator==(const SSHJITGrantSnapshotPayload&, const SSHJITGrantSnapshotPayload&) = default;
};

// What a control names: "ssh" or "ssh-pending".
enum class SSHJITGrantControlKind { grant, pendingRequest };

std::string_view rawValue(SSHJITGrantControlKind kind) noexcept;
std::optional<SSHJITGrantControlKind> sshJITGrantControlKindFromRawValue(std::string_view text) noexcept;

// The body of the snapshot and revoke-all controls.
struct SSHJITGrantControlPayload {
    SSHJITGrantControlKind grantType = SSHJITGrantControlKind::grant;

    Json toJson() const;
    static SSHJITGrantControlPayload fromJson(const Json& value);

    friend bool operator==(const SSHJITGrantControlPayload&, const SSHJITGrantControlPayload&) = default;
};

struct SSHJITGrantRevokePayload {
    SSHJITGrantControlKind grantType = SSHJITGrantControlKind::grant;
    platform::Uuid id;

    static SSHJITGrantRevokePayload forGrant(const platform::Uuid& id) {
        return {SSHJITGrantControlKind::grant, id};
    }

    Json toJson() const;
    static SSHJITGrantRevokePayload fromJson(const Json& value);

    friend bool operator==(const SSHJITGrantRevokePayload&, const SSHJITGrantRevokePayload&) = default;
};

struct SSHJITPendingRequestCancelPayload {
    SSHJITGrantControlKind grantType = SSHJITGrantControlKind::pendingRequest;
    platform::Uuid id;

    static SSHJITPendingRequestCancelPayload forRequest(const platform::Uuid& id) {
        return {SSHJITGrantControlKind::pendingRequest, id};
    }

    Json toJson() const;
    static SSHJITPendingRequestCancelPayload fromJson(const Json& value);

    friend bool operator==(const SSHJITPendingRequestCancelPayload&,
                           const SSHJITPendingRequestCancelPayload&) = default;
};

// What a revoking control ended.
struct SSHJITGrantMutationPayload {
    std::vector<platform::Uuid> revokedGrantIDs;
    std::vector<platform::Uuid> cancelledRequestIDs;

    Json toJson() const;
    // "cancelledRequestIDs" may be missing.
    static SSHJITGrantMutationPayload fromJson(const Json& value);

    friend bool operator==(const SSHJITGrantMutationPayload&, const SSHJITGrantMutationPayload&) = default;
};

// Which SSH control a control request's body asks for; none sends the
// request down the agent JIT path. A snapshot or revoke-all body must name
// "ssh".
std::optional<SSHJITGrantControlPayload> sshJITGrantControl(std::span<const std::uint8_t> body);
// A revoke body, already parsed: a grant with "ssh", else a pending request
// with "ssh-pending".
std::optional<std::variant<SSHJITGrantRevokePayload, SSHJITPendingRequestCancelPayload>>
sshJITRevokeControl(const Json& document);

} // namespace quorvel
