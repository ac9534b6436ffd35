/*
 * Lends an ssh-only credential to a terminal session or a process tree through lease records kept
 * in the same store as the credentials. A lease's payload names the credential and what it is
 * bound to, either a session scope or a root process with its start time. lookUp checks that
 * binding and returns the credential's current state, while consume spends a use of the credential
 * and not of the lease. Issuing, retiring, revoking and counting run one at a time under a
 * process-wide lock.
 */
#include "KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialAuthority.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

namespace quorvel {

namespace {

using LeaseCase = SSHAutomationExecutionLeaseError::Case;
using Lookup = AutomationCredentialLookup::Result;
namespace json = platform::json;

std::mutex& processLock() {
    // One mutex serves all instances in the process, so two authorities over the same store also
    // take turns. It is not recursive: an operation run by underLock must not call underLock
    // again. Other processes are not held off.
    static std::mutex lock;
    return lock;
}

struct Payload {
    platform::Uuid credentialID;
    std::optional<std::string> sessionScope;
    std::optional<std::int32_t> rootProcessID;
    std::optional<std::uint64_t> rootProcessStartTime;

    // Absent fields are left out and the JSON is canonical, so equal bindings encode to equal
    // bytes. issue depends on this when it looks for a lease that already exists.
    std::vector<std::uint8_t> encoded() const {
        json::Json object = json::Json::object();
        object["credentialID"] = credentialID.uppercaseString();
        if (sessionScope) {
            object["sessionScope"] = *sessionScope;
        }
        if (rootProcessID) {
            object["rootProcessID"] = *rootProcessID;
        }
        if (rootProcessStartTime) {
            object["rootProcessStartTime"] = *rootProcessStartTime;
        }
        const auto text = json::canonicalJson(object);
        return {text.begin(), text.end()};
    }

    // Missing bytes, malformed JSON and wrong field types all give nullopt, and each caller
    // decides what that means: retire reports a corrupted store, lookUp finds nothing.
    static std::optional<Payload> decoded(const std::optional<std::vector<std::uint8_t>>& bytes) {
        if (!bytes) {
            return std::nullopt;
        }
        try {
            const auto object =
                json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            json::requireObject(object);
            const auto pid = json::optionalInt64(object, "rootProcessID");
            // Checked before the narrowing cast below, which would turn 4294967297 into process 1.
            if (pid && (*pid < std::numeric_limits<std::int32_t>::min() ||
                        *pid > std::numeric_limits<std::int32_t>::max())) {
                return std::nullopt;
            }
            return Payload{json::requireUuid(object, "credentialID"),
                           json::optionalString(object, "sessionScope"),
                           pid ? std::optional(static_cast<std::int32_t>(*pid)) : std::nullopt,
                           json::optionalUInt64(object, "rootProcessStartTime")};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

// Both issue and lookUp pass scopes through here, so surrounding whitespace does not break a
// match, and a blank scope counts as none.
std::optional<std::string> normalizedScope(const std::optional<std::string>& scope) {
    if (!scope) {
        return std::nullopt;
    }
    auto trimmed = platform::text::trimWhitespace(*scope);
    return trimmed.empty() ? std::nullopt : std::optional(std::move(trimmed));
}

// A lease whose expiry equals now is no longer active.
bool isActiveLease(const AuthorityRecord& record, platform::Date now) {
    return record.type == AuthorityRecordType::executionLease && !record.revokedAt &&
           record.expiresAt > now && record.consumedUses < record.maximumUses;
}

template <typename Operation>
auto underLock(Operation&& operation) {
    const std::lock_guard lock(processLock());
    // Lease errors keep their kind; anything else, store errors included, becomes corruptedStore.
    // The lock is released on either path.
    try {
        return operation();
    } catch (const SSHAutomationExecutionLeaseError&) {
        throw;
    } catch (const std::exception&) {
        throw SSHAutomationExecutionLeaseError(LeaseCase::corruptedStore);
    }
}

// The lease and the credential record it lends, when both are usable.
std::optional<std::pair<Payload, AuthorityRecord>>
leaseAndCredential(AuthorityStoring& store, const platform::Uuid& leaseID, platform::Date now) {
    const auto lease = store.fetch(leaseID, now);
    if (!lease || lease->type != AuthorityRecordType::executionLease) {
        return std::nullopt;
    }
    auto payload = Payload::decoded(lease->payload);
    if (!payload) {
        return std::nullopt;
    }
    auto credential = store.fetch(payload->credentialID, now);
    if (!credential || credential->type != AuthorityRecordType::automationCredential) {
        return std::nullopt;
    }
    return std::pair{std::move(*payload), std::move(*credential)};
}

} // namespace

platform::Uuid SSHAutomationExecutionLeaseAuthority::issue(const AutomationCredentialMetadata& credential,
                                                           const std::optional<std::string>& sessionScope,
                                                           std::optional<std::int32_t> rootProcessID,
                                                           platform::Date now) {
    const auto scope = normalizedScope(sessionScope);
    // Exactly one binding is required: a scope alone or a process alone passes, both or neither is
    // refused. A blank scope with process 500 counts as a process binding. Process 1 is an
    // ancestor of nearly every process, so a lease bound to it would bind almost nothing.
    if (scope.has_value() == rootProcessID.has_value() || (rootProcessID && *rootProcessID <= 1)) {
        throw SSHAutomationExecutionLeaseError(LeaseCase::invalidBinding);
    }
    // A root process that is not running cannot be pinned.
    std::optional<std::uint64_t> startTime;
    // Process ids are reused, so the start time is stored with the id to tell this process from a
    // later one. Without a way to read start times no process can be bound.
    if (rootProcessID) {
        startTime = startTime_ ? startTime_(*rootProcessID) : std::nullopt;
        if (!startTime) {
            throw SSHAutomationExecutionLeaseError(LeaseCase::invalidBinding);
        }
    }
    // The command set must be exactly ssh, not merely contain it. The check uses the metadata
    // passed in; the store is not asked again.
    if (credential.status(now) != AutomationCredentialMetadata::Status::active ||
        credential.allowedCommands != std::set<CapabilityCommand>{CapabilityCommand::ssh}) {
        throw SSHAutomationExecutionLeaseError(LeaseCase::invalidCredential);
    }
    const auto payload = Payload{credential.id, scope, rootProcessID, startTime}.encoded();
    const auto digest = platform::crypto::sha256(payload);
    return underLock([&] {
        const auto records = store_.allRecords();
        // Asking again for the same binding returns the existing lease. This comes before the
        // limit check, so a session that already holds a lease still gets it when the credential
        // has no room for another.
        for (const auto& record : records) {
            if (isActiveLease(record, now) && record.bindingDigest == digest && record.payload == payload) {
                return record.id;
            }
        }
        store_.prune(AuthorityRecordType::executionLease, now);
        // The count runs over the list read before pruning, which is sound because isActiveLease
        // skips the expired and revoked entries itself. Leases of other credentials do not count.
        const auto active = std::count_if(records.begin(), records.end(), [&](const AuthorityRecord& record) {
            const auto decoded = Payload::decoded(record.payload);
            return isActiveLease(record, now) && decoded && decoded->credentialID == credential.id;
        });
        if (static_cast<std::size_t>(active) >= maximumActiveLeasesPerCredential) {
            throw SSHAutomationExecutionLeaseError(LeaseCase::tooManyActiveLeases);
        }
        AuthorityRecord lease;
        lease.type = AuthorityRecordType::executionLease;
        lease.id = platform::Uuid::random();
        lease.createdAt = now;
        // The lease ends with its credential. Its own use limit is set to the largest int64
        // because uses are counted on the credential.
        lease.expiresAt = credential.expiresAt;
        lease.maximumUses = std::numeric_limits<std::int64_t>::max();
        lease.consumedUses = 0;
        lease.bindingDigest = {digest.begin(), digest.end()};
        lease.payload = payload;
        store_.insert(lease);
        return lease.id;
    });
}

void SSHAutomationExecutionLeaseAuthority::retire(const platform::Uuid& leaseID,
                                                  const AutomationCredentialMetadata& credential) {
    underLock([&] {
        const auto records = store_.allRecords();
        const auto found = std::find_if(records.begin(), records.end(),
                                        [&](const AuthorityRecord& record) { return record.id == leaseID; });
        // A lease that is already gone counts as retired, so a repeated call succeeds.
        if (found == records.end()) {
            return;
        }
        if (found->type != AuthorityRecordType::executionLease) {
            throw SSHAutomationExecutionLeaseError(LeaseCase::invalidCredential);
        }
        const auto payload = Payload::decoded(found->payload);
        if (!payload) {
            throw SSHAutomationExecutionLeaseError(LeaseCase::corruptedStore);
        }
        // The caller must present the credential the lease was issued for; another credential's
        // lease is left in place.
        if (payload->credentialID != credential.id) {
            throw SSHAutomationExecutionLeaseError(LeaseCase::invalidCredential);
        }
        store_.remove(leaseID, AuthorityRecordType::executionLease);
    });
}

AutomationCredentialLookup::Result
SSHAutomationExecutionLeaseAuthority::lookUp(const platform::Uuid& leaseID,
                                             const std::optional<std::string>& sessionScope,
                                             const std::vector<std::int32_t>& ancestry, platform::Date now) {
    try {
        const auto lease = store_.fetch(leaseID, now);
        if (!lease || lease->type != AuthorityRecordType::executionLease) {
            return Lookup::credentialNotFound();
        }
        const auto payload = Payload::decoded(lease->payload);
        if (!payload) {
            return Lookup::credentialNotFound();
        }
        // Stays false for a payload with neither binding, so such a lease matches no one.
        bool binds = false;
        if (payload->sessionScope) {
            binds = normalizedScope(sessionScope) == payload->sessionScope;
        } else if (payload->rootProcessID) {
            const auto pid = *payload->rootProcessID;
            // The root process must be among the caller's ancestors and still be the one that was
            // pinned. If process 500 started at 1000 and the id now belongs to one started at
            // 2000, the lease no longer matches. The stored time is tested first because two
            // missing times would compare as equal.
            binds = std::find(ancestry.begin(), ancestry.end(), pid) != ancestry.end() &&
                    payload->rootProcessStartTime && startTime_ &&
                    startTime_(pid) == payload->rootProcessStartTime;
        }
        // A wrong binding gets the same answer as a missing lease, so the caller does not learn
        // that the lease exists.
        if (!binds) {
            return Lookup::credentialNotFound();
        }
        // The lease holds only the credential's id, so its record is read at each look-up, and a
        // change to the credential shows through leases issued earlier.
        const auto credential = store_.fetch(payload->credentialID, now);
        if (!credential || credential->type != AuthorityRecordType::automationCredential) {
            return Lookup::credentialNotFound();
        }
        return Lookup::found(AutomationCredentialLookup::CredentialRecord::fromMetadata(
            AutomationCredentialAuthority::credentialMetadata(*credential)));
    } catch (const AuthorityStoreError& error) {
        // Only a damaged or incompatible store is reported as such; expired, revoked and other
        // store failures all read as not found.
        return error.kind() == AuthorityStoreError::Case::incompatibleVersion ||
                       error.kind() == AuthorityStoreError::Case::corruptRecord
                   ? Lookup::corruptedStore()
                   : Lookup::credentialNotFound();
    } catch (const AutomationCredentialAuthorityError& error) {
        return error.kind() == AutomationCredentialAuthorityError::Case::corruptedStore
                   ? Lookup::corruptedStore()
                   : Lookup::credentialNotFound();
    } catch (const std::exception&) {
        return Lookup::credentialNotFound();
    }
}

bool SSHAutomationExecutionLeaseAuthority::consume(const platform::Uuid& leaseID, platform::Date now) {
    try {
        const auto found = leaseAndCredential(store_, leaseID, now);
        if (!found) {
            return false;
        }
        // There is no token here, so the digest comes from the credential's own record. The
        // lease's count stays as it is, and several leases of one credential draw on the same
        // uses.
        store_.consume(found->second.id, found->second.bindingDigest, now);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<platform::Uuid> SSHAutomationExecutionLeaseAuthority::revokeAll(platform::Date now) {
    return underLock([&] {
        store_.prune(AuthorityRecordType::executionLease, now);
        std::vector<platform::Uuid> revoked;
        for (const auto& record : store_.allRecords()) {
            // Also skips the credential records, since isActiveLease accepts execution leases
            // only.
            if (!isActiveLease(record, now)) {
                continue;
            }
            try {
                if (store_.revoke(record.id, now)) {
                    revoked.push_back(record.id);
                }
            } catch (const AuthorityStoreError& error) {
                // Another process may remove a lease between the listing and this call, so a
                // missing one is passed over. Any other failure ends the loop and reaches the
                // caller as corruptedStore, without the ids revoked so far.
                if (error.kind() != AuthorityStoreError::Case::missing) {
                    throw;
                }
            }
        }
        return revoked;
    });
}

std::size_t SSHAutomationExecutionLeaseAuthority::activeLeaseCount(platform::Date now) {
    return underLock([&] {
        // Expired leases are pruned first, so this call can change the store. The count covers the
        // leases of all credentials together.
        store_.prune(AuthorityRecordType::executionLease, now);
        const auto records = store_.allRecords();
        return static_cast<std::size_t>(
            std::count_if(records.begin(), records.end(),
                          [&](const AuthorityRecord& record) { return isActiveLease(record, now); }));
    });
}

} // namespace quorvel
