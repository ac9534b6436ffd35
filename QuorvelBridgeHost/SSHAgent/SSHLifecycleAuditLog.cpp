#include "QuorvelBridgeHost/SSHAgent/SSHLifecycleAuditLog.hpp"

namespace quorvel {

BridgeAuditRecord sshLifecycleAuditRecord(const SSHJITGrantEnd& end, const platform::Uuid& runtimeGeneration,
                                          platform::Date now, platform::crypto::RandomSource& random) {
    const auto event = end.reason == SSHJITAuditReasonCode::expired ? SSHJITAuditEvent::expired
                                                                    : SSHJITAuditEvent::grantEnded;
    BridgeAuditRecord record;
    record.command = BridgeRequestType::sshAgentSign;
    record.itemId = end.grant.keyID.uppercaseString();
    record.itemName = end.grant.keyName;
    record.approvedBy = std::string(SSHLifecycleAuditLog::approvedBy);
    record.timestamp = end.grant.revokedAt.value_or(now);
    record.sshJIT = SSHJITAuditInfo::forGrant(event, end.grant, runtimeGeneration, end.reason, random);
    return record;
}

void SSHLifecycleAuditLog::recordSSHLifecycleAudit(const std::vector<SSHJITGrantEnd>& ended,
                                                   const platform::Uuid& runtimeGeneration) {
    for (const auto& end : ended) {
        try {
            logger_.append(sshLifecycleAuditRecord(end, runtimeGeneration, clock_.now(), random_), false);
        } catch (...) {
            // Dropped on purpose; see the class comment.
        }
    }
}

} // namespace quorvel
