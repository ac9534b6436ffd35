#include "KeysteadBridge/Automation/SSHAutomationExecutionLeaseAuthority.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"

#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace quorvel {

namespace json = platform::json;
using Case = SSHAutomationExecutionLeaseError::Case;

namespace {

std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

struct LeasePayload {
    platform::Uuid credentialID;
    std::optional<std::string> sessionScope;
    std::optional<std::int32_t> rootProcessID;

    std::string encoded() const {
        json::Json out{{"credentialID", json::uuidValue(credentialID)}};
        if (sessionScope) {
            out["sessionScope"] = *sessionScope;
        }
        if (rootProcessID) {
            out["rootProcessID"] = *rootProcessID;
        }
        return json::dump(out);
    }

    // None when the bytes are no lease payload.
    static std::optional<LeasePayload> decoded(const std::optional<std::vector<std::uint8_t>>& bytes) {
        if (!bytes) {
            return std::nullopt;
        }
        try {
            const auto value =
                json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            json::requireObject(value, "lease");
            LeasePayload out{json::requireUuid(value, "credentialID"), std::nullopt, std::nullopt};
            if (value.contains("sessionScope")) {
                out.sessionScope = value.at("sessionScope").get<std::string>();
            }
            if (value.contains("rootProcessID")) {
                out.rootProcessID = value.at("rootProcessID").get<std::int32_t>();
            }
            return out;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

bool isActive(const AuthorityRecord& record, platform::Date now) {
    return record.type == AuthorityRecordType::executionLease && !record.revokedAt &&
           record.expiresAt > now && record.consumedUses < record.maximumUses;
}

template <class Work>
auto asLeaseFailure(Work work) {
    try {
        return work();
    } catch (const SSHAutomationExecutionLeaseError&) {
        throw;
    } catch (const std::exception&) {
        throw SSHAutomationExecutionLeaseError(Case::corruptedStore);
    }
}

} // namespace

const char* SSHAutomationExecutionLeaseError::what() const noexcept {
    switch (kind_) {
    case Case::invalidBinding:
        return "invalidBinding";
    case Case::invalidCredential:
        return "invalidCredential";
    case Case::tooManyActiveLeases:
        return "tooManyActiveLeases";
    case Case::corruptedStore:
        break;
    }
    return "corruptedStore";
}

platform::Uuid SSHAutomationExecutionLeaseAuthority::issue(const AutomationCredentialMetadata& credential,
                                                           const std::optional<std::string>& sessionScope,
                                                           std::optional<std::int32_t> rootProcessID,
                                                           platform::Date now) {
    const std::optional<std::string> scope = nonEmptyTrimmed(sessionScope);
    if (scope.has_value() == rootProcessID.has_value() || (rootProcessID && *rootProcessID <= 1)) {
        throw SSHAutomationExecutionLeaseError(Case::invalidBinding);
    }
    if (credential.status(now) != AutomationCredentialMetadata::Status::active ||
        credential.allowedCommands != std::set<CapabilityCommand>{CapabilityCommand::ssh}) {
        throw SSHAutomationExecutionLeaseError(Case::invalidCredential);
    }
    const std::string bytes = LeasePayload{credential.id, scope, rootProcessID}.encoded();
    const auto digest = platform::crypto::sha256(platform::crypto::bytesOf(bytes));
    const std::vector<std::uint8_t> payload(bytes.begin(), bytes.end());

    std::lock_guard lock(processLock());
    return asLeaseFailure([&] {
        const auto records = store_.allRecords();
        for (const auto& record : records) {
            if (isActive(record, now) && record.bindingDigest == digest && record.payload == payload) {
                return record.id;
            }
        }
        store_.prune(AuthorityRecordType::executionLease, now);
        std::int64_t active = 0;
        for (const auto& record : records) {
            if (!isActive(record, now)) {
                continue;
            }
            const auto lease = LeasePayload::decoded(record.payload);
            active += lease && lease->credentialID == credential.id ? 1 : 0;
        }
        if (active >= maximumActiveLeases) {
            throw SSHAutomationExecutionLeaseError(Case::tooManyActiveLeases);
        }
        AuthorityRecord lease;
        lease.type = AuthorityRecordType::executionLease;
        lease.id = platform::Uuid::random();
        lease.createdAt = now;
        lease.expiresAt = credential.expiresAt;
        // Uses are counted on the credential, never on its leases.
        lease.maximumUses = std::numeric_limits<std::int64_t>::max();
        lease.bindingDigest = digest;
        lease.payload = payload;
        store_.insert(lease);
        return lease.id;
    });
}

void SSHAutomationExecutionLeaseAuthority::retire(const platform::Uuid& leaseID,
                                                  const AutomationCredentialMetadata& credential) {
    std::lock_guard lock(processLock());
    asLeaseFailure([&] {
        for (const auto& record : store_.allRecords()) {
            if (record.id != leaseID) {
                continue;
            }
            if (record.type != AuthorityRecordType::executionLease) {
                throw SSHAutomationExecutionLeaseError(Case::invalidCredential);
            }
            const auto lease = LeasePayload::decoded(record.payload);
            if (!lease) {
                throw SSHAutomationExecutionLeaseError(Case::corruptedStore);
            }
            if (lease->credentialID != credential.id) {
                throw SSHAutomationExecutionLeaseError(Case::invalidCredential);
            }
            store_.remove(leaseID, AuthorityRecordType::executionLease);
            return;
        }
    });
}

} // namespace quorvel
