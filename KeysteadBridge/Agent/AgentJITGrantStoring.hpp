#pragma once

#include "KeysteadBridge/Agent/AgentJITCallerFingerprint.hpp"
#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadBridge/Agent/AgentRuntimeContext.hpp"

#include "Platform/Files/Date.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A grant used outside what it was given for; the store has revoked it.
struct AgentJITAuthorityViolation {
    enum class Case { callerBindingMismatch, outsideApprovedItemScope };

    Case kind = Case::callerBindingMismatch;
    AgentJITGrant grant;

    // The case's name.
    std::string_view caseName() const noexcept {
        return kind == Case::callerBindingMismatch ? "callerBindingMismatch" : "outsideApprovedItemScope";
    }
};

// One use an agent asks a grant for.
struct AgentJITGrantUse {
    AgentJITCapability capability = AgentJITCapability::exec;
    std::vector<AgentJITItemIdentity> items;
    std::optional<std::string> folderPath;
    std::vector<std::string> environments;
    AgentJITCallerFingerprint fingerprint;
    std::optional<AgentRuntimeContext> runtimeContext;
    platform::Date now{};
};

// Where agents' just-in-time grants are kept and judged.
class AgentJITGrantStoring {
public:
    virtual ~AgentJITGrantStoring() = default;

    // The first active grant that binds the caller and covers the use,
    // marked as used; none when no grant does. Throws when the store
    // fails.
    virtual std::optional<AgentJITGrant> authorizingGrant(const AgentJITGrantUse& use) = 0;
    // A grant this use would take outside its caller binding or its items,
    // revoked as of the use; none otherwise. Throws when the store fails.
    virtual std::optional<AgentJITAuthorityViolation> authorityViolation(const AgentJITGrantUse& use) = 0;
};

// The grants of a bridge that hands out none yet.
class NoAgentJITGrants final : public AgentJITGrantStoring {
public:
    std::optional<AgentJITGrant> authorizingGrant(const AgentJITGrantUse&) override { return std::nullopt; }
    std::optional<AgentJITAuthorityViolation> authorityViolation(const AgentJITGrantUse&) override {
        return std::nullopt;
    }
};

} // namespace quorvel
