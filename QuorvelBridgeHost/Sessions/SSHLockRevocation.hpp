#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"

#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Date.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What a lock ends of the caller's SSH access: its pending SSH requests and
// its live SSH grants, found by the request's session scope or by the
// caller's own process tree, so that a locked terminal's ssh asks again.
class SSHLockRevocation {
public:
    static constexpr std::string_view approvedBy = "quorvel-lock";

    struct Outcome {
        std::vector<SSHJITGrant> endedGrants;
        bool endedPendingRequests = false;
    };

    // `store` is the SSH JIT store and must outlive this object.
    SSHLockRevocation(AuthorityStoring& store, SSHJITGrantChangePosting postChange,
                      SSHJITGrantAuthority::MonotonicClock uptime,
                      platform::crypto::RandomSource& random = platform::crypto::systemRandom());

    // Ends what belongs to the caller at `now`; throws when the store cannot
    // be read or written. A change of grants is announced to other
    // processes.
    Outcome revoke(const std::optional<std::string>& scope, const std::optional<CallerIdentity>& caller,
                   platform::Date now);

    // One record per ended grant; a record that cannot be written is
    // dropped, since the grant is already revoked.
    void audit(const std::vector<SSHJITGrant>& endedGrants, const BridgeAuditSink& sink, platform::Date now);

    // The caller, its parent, its host and its shells; none for an unknown
    // caller.
    static std::set<std::int32_t> processIDsOf(const std::optional<CallerIdentity>& caller);

    static BridgeAuditRecord auditRecord(const SSHJITGrant& grant, platform::Date now,
                                         platform::crypto::RandomSource& random);

private:
    AuthorityStoring& store_;
    SSHJITGrantChangePosting postChange_;
    SSHJITGrantAuthority::MonotonicClock uptime_;
    platform::crypto::RandomSource& random_;
};

} // namespace quorvel
