#pragma once

#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::bench {

// A signature of `keyID` to github.com by the process `pid`.
inline SSHJITAuthorizationContext grantContext(std::int32_t pid,
                                               const platform::Uuid& keyID = platform::Uuid::random()) {
    SSHJITAuthorizationContext c;
    c.keyID = keyID;
    c.keyName = "deploy";
    c.publicKeyFingerprint = ByteString(32, 5);
    c.destination = validateSSHJITRecordField(ByteString(32, 9), "github.com", "git");
    c.caller =
        SSHJITCallerBinding::validated("process:" + std::to_string(pid), SSHJITCallerScopeKind::process, pid,
                                       1772355000, "zsh", std::nullopt, std::nullopt);
    c.authenticationPayloadDigest = ByteString(32, 7);
    return c;
}

// The grant of `c`, as the authority of `generation` stores it.
inline AuthorityRecord storedGrant(const SSHJITAuthorizationContext& c, const platform::Uuid& generation,
                                   platform::Date createdAt, platform::Date expiresAt) {
    SSHJITGrantPayload payload;
    payload.grant = SSHJITGrant::validated({.id = platform::Uuid::random(),
                                            .approvalID = platform::Uuid::random(),
                                            .keyID = c.keyID,
                                            .keyName = c.keyName,
                                            .publicKeyFingerprint = c.publicKeyFingerprint,
                                            .destination = c.destination,
                                            .caller = c.caller,
                                            .source = {},
                                            .createdAt = createdAt,
                                            .approvedExpiresAt = expiresAt,
                                            .effectiveExpiresAt = expiresAt,
                                            .revokedAt = std::nullopt,
                                            .lastUsedAt = createdAt,
                                            .useCount = 1,
                                            .observedOperation = std::nullopt});
    payload.runtimeGeneration = generation;
    payload.lastValidatedAt = createdAt;
    payload.activatedAt = createdAt;
    return sshJITGrantRecord(payload, grantBindingDigest(c, generation));
}

} // namespace quorvel::bench
