/*
 * Ends a caller's SSH access on lock and turns the ended grants into audit records. revoke gathers
 * the caller's process IDs and hands them, with the session scope, to an authority built for that
 * one call over the shared store. audit then takes the grants that revoke returned, so revoking
 * has to come first: the records describe grants that have already ended.
 */
#include "QuorvelBridgeHost/Sessions/SSHLockRevocation.hpp"

#include "Platform/Files/Uuid.hpp"

#include <utility>

namespace quorvel {

SSHLockRevocation::SSHLockRevocation(AuthorityStoring& store, SSHJITGrantChangePosting postChange,
                                     SSHJITGrantAuthority::MonotonicClock uptime,
                                     platform::crypto::RandomSource& random)
    : store_(store), postChange_(std::move(postChange)), uptime_(std::move(uptime)), random_(random) {}

std::set<std::int32_t> SSHLockRevocation::processIDsOf(const std::optional<CallerIdentity>& caller) {
    std::set<std::int32_t> ids;
    if (!caller) {
        // An unknown caller gives an empty set, which leaves the scope as the one thing to match
        // by.
        return ids;
    }
    ids.insert(caller->pid);
    if (caller->parentProcess) {
        ids.insert(caller->parentProcess->pid);
    }
    if (caller->hostProcess) {
        ids.insert(caller->hostProcess->pid);
    }
    // The set folds repeats: a parent with ID 410 that is also in the shell list is held once.
    if (caller->shellAncestryPrefix) {
        for (const auto& shell : *caller->shellAncestryPrefix) {
            ids.insert(shell.pid);
        }
    }
    return ids;
}

SSHLockRevocation::Outcome SSHLockRevocation::revoke(const std::optional<std::string>& scope,
                                                     const std::optional<CallerIdentity>& caller,
                                                     platform::Date now) {
    // A short-lived authority of its own generation: it only ends records,
    // which is the same whatever generation made them.
    SSHJITGrantAuthority authority(store_, platform::Uuid::random(), uptime_, postChange_);
    const auto processIDs = processIDsOf(caller);
    Outcome outcome;
    // Pending requests shrink to a yes or no, while ended grants are kept whole because audit
    // needs their details.
    outcome.endedPendingRequests = !authority.cancelCallerPendingRequests(scope, processIDs, now).empty();
    outcome.endedGrants = authority.revokeCallerGrants(scope, processIDs, now);
    return outcome;
}

BridgeAuditRecord SSHLockRevocation::auditRecord(const SSHJITGrant& grant, platform::Date now,
                                                 platform::crypto::RandomSource& random) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::lock;
    record.itemId = grant.keyID.uppercaseString();
    record.itemName = grant.keyName;
    record.approvedBy = std::string(approvedBy);
    // The grant's own revocation time wins; now stands in when it has none.
    record.timestamp = grant.revokedAt.value_or(now);
    record.sshJIT = SSHJITAuditInfo::forGrant(SSHJITAuditEvent::revoked, grant, std::nullopt,
                                              SSHJITAuditReasonCode::appLock, random);
    return record;
}

void SSHLockRevocation::audit(const std::vector<SSHJITGrant>& endedGrants, const BridgeAuditSink& sink,
                              platform::Date now) {
    if (!sink) {
        return;
    }
    for (const auto& grant : endedGrants) {
        // The try sits inside the loop, so one failing record does not keep the later ones from
        // the sink.
        try {
            sink(auditRecord(grant, now, random_), false);
        } catch (...) {
            // Dropped on purpose; see the header.
        }
    }
}

} // namespace quorvel
