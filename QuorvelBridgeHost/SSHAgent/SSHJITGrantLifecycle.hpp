#pragma once

#include "KeysteadBridge/SSHJIT/SSHJITAuditInfo.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The SSH agent's grants, as far as its start needs them: the grants of
// earlier runtime generations end when a new runtime starts.
class SSHJITGrantInvalidating {
public:
    virtual ~SSHJITGrantInvalidating() = default;
    // The grants that `runtimeGeneration`, the new runtime's, ended now;
    // throws when the grant store cannot be read.
    virtual std::vector<SSHJITGrantEnd>
    invalidateStaleGrantsAtStartup(const platform::Date& now, const platform::Uuid& runtimeGeneration) = 0;
};

// No grant store: nothing to end.
class NoSSHJITGrants final : public SSHJITGrantInvalidating {
public:
    std::vector<SSHJITGrantEnd> invalidateStaleGrantsAtStartup(const platform::Date&,
                                                               const platform::Uuid&) override {
        return {};
    }
};

// Records one "ssh-lifecycle" audit entry per ended grant, under the
// runtime generation that ended it. Failures are the recorder's to swallow.
class SSHLifecycleAuditing {
public:
    virtual ~SSHLifecycleAuditing() = default;
    virtual void recordSSHLifecycleAudit(const std::vector<SSHJITGrantEnd>& ended,
                                         const platform::Uuid& runtimeGeneration) = 0;
};

// For an SSH agent built without its audit log.
class NoSSHLifecycleAudit final : public SSHLifecycleAuditing {
public:
    void recordSSHLifecycleAudit(const std::vector<SSHJITGrantEnd>&, const platform::Uuid&) override {}
};

} // namespace quorvel
