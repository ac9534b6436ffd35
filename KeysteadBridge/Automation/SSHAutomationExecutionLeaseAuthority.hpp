#pragma once

#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadWire/Records/AutomationCredentialMetadata.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace quorvel {

// Why a lease could not be issued or retired; callers answer with their own
// text.
class SSHAutomationExecutionLeaseError : public std::exception {
public:
    enum class Case { invalidBinding, invalidCredential, tooManyActiveLeases, corruptedStore };

    explicit SSHAutomationExecutionLeaseError(Case kind) : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

    friend bool operator==(const SSHAutomationExecutionLeaseError& a,
                           const SSHAutomationExecutionLeaseError& b) {
        return a.kind_ == b.kind_;
    }

private:
    Case kind_;
};

// The SSH execution leases of automation credentials, kept as records of
// the main authority store: a lease lets one process tree, named by its
// terminal session scope or its root process, sign through the SSH agent
// for as long as the credential behind it lives. Every instance of the
// process shares one lock, so a reuse check, the count and the insertion of
// an issue never interleave with another issue.
class SSHAutomationExecutionLeaseAuthority {
public:
    // A credential holds at most this many active leases.
    static constexpr std::int64_t maximumActiveLeases = 64;

    // `store` must outlive the authority.
    explicit SSHAutomationExecutionLeaseAuthority(AuthorityStoring& store) : store_(store) {}

    // The lease of `credential` for exactly one of a session scope
    // (surrounding white space ignored) and a root process above 1; an
    // active lease of the same binding is handed out again.
    platform::Uuid issue(const AutomationCredentialMetadata& credential,
                         const std::optional<std::string>& sessionScope,
                         std::optional<std::int32_t> rootProcessID, platform::Date now);
    // Deletes the lease when it is one of `credential`'s; an identifier that
    // names no record is retired already.
    void retire(const platform::Uuid& leaseID, const AutomationCredentialMetadata& credential);

private:
    AuthorityStoring& store_;
};

} // namespace quorvel
