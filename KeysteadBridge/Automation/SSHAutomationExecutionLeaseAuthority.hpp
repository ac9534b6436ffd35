#pragma once

#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridgeIPC/Caller/AutomationCredentialLookup.hpp"
#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class SSHAutomationExecutionLeaseError : public std::exception {
public:
    enum class Case { invalidBinding, invalidCredential, tooManyActiveLeases, corruptedStore };

    explicit SSHAutomationExecutionLeaseError(Case kind) noexcept : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "SSH automation execution lease error"; }

    friend bool operator==(const SSHAutomationExecutionLeaseError& a,
                           const SSHAutomationExecutionLeaseError& b) noexcept {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

// Execution leases: an SSH-only automation credential lent to one terminal
// session or one root process (and so to everything it starts), so that
// its SSH clients sign without carrying the token. A lease lives as long as
// its credential and never runs out by itself; every signature under it
// counts one use of the credential.
//
// A root process is pinned by its identifier and its start time: once it
// has ended, a new process that is given the same identifier inherits
// nothing.
//
// All state is in the store. Issue, retire, revoke all and the count run
// under one lock for the whole process; look up and consume rely on the
// store's own.
class SSHAutomationExecutionLeaseAuthority {
public:
    static constexpr std::size_t maximumActiveLeasesPerCredential = 64;

    // The start time (whole seconds) of a running process; none when it
    // does not run.
    using StartTimeLookup = std::function<std::optional<std::uint64_t>(std::int32_t pid)>;

    SSHAutomationExecutionLeaseAuthority(AuthorityStoring& store, StartTimeLookup startTime)
        : store_(store), startTime_(std::move(startTime)) {}

    // Exactly one of a session scope (trimmed, not blank) and a root process
    // above 1 that runs now; the credential active and allowing only ssh.
    // An active lease of the same binding is handed out again.
    platform::Uuid issue(const AutomationCredentialMetadata& credential,
                         const std::optional<std::string>& sessionScope,
                         std::optional<std::int32_t> rootProcessID, platform::Date now);
    // Retiring a lease that is not there succeeds.
    void retire(const platform::Uuid& leaseID, const AutomationCredentialMetadata& credential);
    // The lease's credential when the lease binds this requester: its
    // session scope, or a root process among its ancestors that is still
    // the process the lease was given to. Never throws.
    AutomationCredentialLookup::Result lookUp(const platform::Uuid& leaseID,
                                              const std::optional<std::string>& sessionScope,
                                              const std::vector<std::int32_t>& ancestry, platform::Date now);
    // Counts one use of the lease's credential. Never throws.
    bool consume(const platform::Uuid& leaseID, platform::Date now);
    // The leases that were active and are revoked now, in stored order.
    std::vector<platform::Uuid> revokeAll(platform::Date now);
    std::size_t activeLeaseCount(platform::Date now);

private:
    AuthorityStoring& store_;
    StartTimeLookup startTime_;
};

} // namespace quorvel
