#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Why the SSH agent ended a grant, as its audit records it.
enum class SSHJITGrantEndReason { runtimeInvalidated, expired, callerExited, keyIneligible };

// A grant the SSH agent ended, with what its audit record names.
struct SSHJITGrantEnd {
    platform::Uuid grantID;
    platform::Uuid keyID;
    std::string keyName;
    std::optional<platform::Date> revokedAt;
    SSHJITGrantEndReason reason = SSHJITGrantEndReason::runtimeInvalidated;

    friend bool operator==(const SSHJITGrantEnd&, const SSHJITGrantEnd&) = default;
};

// The SSH agent's grants, as far as its start needs them: the grants of
// earlier runtime generations end when a new runtime starts.
class SSHJITGrantInvalidating {
public:
    virtual ~SSHJITGrantInvalidating() = default;
    // The grants ended now; throws when the grant store cannot be read.
    virtual std::vector<SSHJITGrantEnd> invalidateStaleGrantsAtStartup(const platform::Date& now) = 0;
};

// No grant store yet: nothing to end.
class NoSSHJITGrants final : public SSHJITGrantInvalidating {
public:
    std::vector<SSHJITGrantEnd> invalidateStaleGrantsAtStartup(const platform::Date&) override { return {}; }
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
