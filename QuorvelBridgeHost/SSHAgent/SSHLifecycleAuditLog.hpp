#pragma once

#include "QuorvelBridgeHost/SSHAgent/SSHJITGrantLifecycle.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"
#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <string_view>
#include <vector>

namespace quorvel {

// The audit record of a grant the SSH agent ended under `runtimeGeneration`:
// an expired grant is an `expired` event, any other a `grantEnded` one, both
// carrying the end's reason; dated when the grant was revoked, or `now`.
BridgeAuditRecord sshLifecycleAuditRecord(const SSHJITGrantEnd& end, const platform::Uuid& runtimeGeneration,
                                          platform::Date now, platform::crypto::RandomSource& random);

// The SSH agent's lifecycle audit over the process's audit log. Appends are
// not forced to disk, and one that fails is dropped: the logger has already
// marked the SSH audit history incomplete, and ending grants goes on.
class SSHLifecycleAuditLog final : public SSHLifecycleAuditing {
public:
    static constexpr std::string_view approvedBy = "ssh-lifecycle";

    SSHLifecycleAuditLog(BridgeAuditLogger& logger, const platform::Clock& clock,
                         platform::crypto::RandomSource& random)
        : logger_(logger), clock_(clock), random_(random) {}

    void recordSSHLifecycleAudit(const std::vector<SSHJITGrantEnd>& ended,
                                 const platform::Uuid& runtimeGeneration) override;

private:
    BridgeAuditLogger& logger_;
    const platform::Clock& clock_;
    platform::crypto::RandomSource& random_;
};

} // namespace quorvel
