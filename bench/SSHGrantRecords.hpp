/*
 * Builds grant records directly and puts them in a store, without going through an approval for
 * each. A context made by grantContext supplies both the grant's fields and the binding digest in
 * storedGrant, so the two agree. StoredGrants repeats this for a row of process ids and saves the
 * records in one call. Its records carry the same generation as its authority.
 */
#pragma once

#include "KeychainFoundation.hpp"

#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantRecords.hpp"

#include "Platform/Files/Uptime.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::bench {

// A signature of `keyID` to github.com by the process `pid`.
inline SSHJITAuthorizationContext grantContext(std::int32_t pid,
                                               const platform::Uuid& keyID = platform::Uuid::random()) {
    SSHJITAuthorizationContext c;
    // The default argument is evaluated at each call, so contexts made without a keyID get
    // different keys.
    c.keyID = keyID;
    c.keyName = "deploy";
    c.publicKeyFingerprint = ByteString(32, 5);
    c.destination = validateSSHJITRecordField(ByteString(32, 9), "github.com", "git");
    // The pid goes into both the scope text and the numeric field, for example "process:10000" and
    // 10000. With the key given, it alone tells two contexts apart.
    c.caller =
        SSHJITCallerBinding::validated("process:" + std::to_string(pid), SSHJITCallerScopeKind::process, pid,
                                       1772355000, "zsh", std::nullopt, std::nullopt);
    c.authenticationPayloadDigest = ByteString(32, 7);
    return c;
}

// The grant of `c`, as the authority of `generation` stores it.
inline AuthorityRecord storedGrant(const SSHJITAuthorizationContext& c, const platform::Uuid& generation,
                                   platform::Date createdAt, platform::Date expiresAt) {
    // Each call draws new ids, so two grants of one context are two separate records.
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
    // The digest must come from the same context and generation as the payload above.
    return sshJITGrantRecord(payload, grantBindingDigest(c, generation));
}

// A grant authority over a store of its own in `folder`, holding `count`
// live grants of `keyID` to other callers.
struct StoredGrants {
    // Members are initialised in the order declared, not the order listed here: foundation,
    // generation, store, authority. The store needs the keychain and the authority needs both
    // store and generation, so moving a declaration can hand over something not yet built.
    StoredGrants(const std::filesystem::path& folder, const platform::Uuid& keyID, int count)
        : foundation(folder),
          store(KeychainAuthorityStore::makeSSHJIT(foundation.keychain, folder / "locks")),
          authority(*store, generation, platform::systemUptime, [] {}) {
        using namespace std::chrono_literals;
        // One time serves all records: at 10:00 each grant was created at 09:59 and ends at 22:00,
        // well beyond a benchmark run.
        const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
        std::vector<AuthorityRecord> records;
        for (int n = 0; n < count; ++n) {
            // A count of 3 gives callers 10000, 10001 and 10002; a count of 0 leaves the list
            // empty.
            records.push_back(
                storedGrant(grantContext(10'000 + n, keyID), generation, now - 1min, now + 12h));
        }
        store->upsertAll(records);
    }

    KeychainFoundation foundation;
    const platform::Uuid generation = platform::Uuid::random();
    // Declared before the authority, which is built on *store, so it also outlives it.
    std::unique_ptr<KeychainAuthorityStore> store;
    SSHJITGrantAuthority authority;
};

} // namespace quorvel::bench
