#pragma once

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITAuditInfo.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The values that carry one SSH signature approval between the agent and
// whoever decides it, and the interface of that decider. Plain values:
// copied freely, holding no lock or resource.
namespace quorvel {

// Who asked for a signature, as the agent worked it out from the system.
struct SSHAgentRequester {
    std::optional<SSHAgentProcessRef> peer;
    std::optional<SSHAgentProcessRef> instigator;
    // The client first, then its parents.
    std::vector<SSHAgentProcessRef> ancestry;
    std::optional<std::string> targetHost;
    std::optional<std::string> sessionScope;
    std::optional<std::string> agentPlatform;
    std::optional<std::string> agentDisplayName;
    std::optional<std::string> sourceOperation;

    friend bool operator==(const SSHAgentRequester&, const SSHAgentRequester&) = default;
};

// Why a request can only be approved on this computer.
enum class SSHJITLocalOnlyReason { forwardedConnection, unrecognizedSigningData, unverifiedHost };

// The sentence the approval prompt adds for the reason.
std::string_view promptSentence(SSHJITLocalOnlyReason reason) noexcept;

struct SSHAgentApprovalDecision;

struct SSHAgentApprovalRequest {
    platform::Uuid requestID{};
    platform::Uuid keyID{};
    std::string keyName{};
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
    SSHAgentRequester requester{};
    std::optional<SSHJITAuthorizationContext> jitContext{};
    std::optional<SSHJITLocalOnlyReason> jitLocalOnlyReason{};
    // The longest reusable session a prompt may grant, in seconds; none: no
    // session at all.
    std::optional<double> offeredSessionDuration{};
    // True while the client still waits; safe to call from any thread.
    std::function<bool()> requestIsActive{};

    // Whether a decision fits this request: a session approval only within
    // what was offered, for a key whose policy allows sessions.
    bool accepts(const SSHAgentApprovalDecision& decision) const;

    // Every field but requestIsActive.
    friend bool operator==(const SSHAgentApprovalRequest& a, const SSHAgentApprovalRequest& b);
};

// The decider's answer. The cases keep their declared order: it is the case
// index.
struct SSHAgentApprovalDecision {
    struct ApprovedOnce {
        platform::Uuid approvalID;
        SSHJITApprovalSource source;
        platform::Date approvedAt;
        friend bool operator==(const ApprovedOnce&, const ApprovedOnce&) = default;
    };
    struct ApprovedForSession {
        platform::Uuid approvalID;
        SSHJITApprovalSource source;
        double duration = 0;
        platform::Date approvedAt;
        double approvedAtUptime = 0;
        friend bool operator==(const ApprovedForSession&, const ApprovedForSession&) = default;
    };
    struct ApprovedFromSSHJITGrant {
        platform::Uuid grantID;
        SSHJITApprovalSource source;
        friend bool operator==(const ApprovedFromSSHJITGrant&, const ApprovedFromSSHJITGrant&) = default;
    };
    // Cases without a payload.
    template <int Index>
    struct Plain {
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    using Approved = Plain<3>;
    using ApprovedFromSession = Plain<4>;
    using ApprovedByKeyPolicy = Plain<5>;
    using ApprovedByAutomation = Plain<6>;
    using Denied = Plain<7>;
    using Cancelled = Plain<8>;
    using QueueFull = Plain<9>;
    using TimedOut = Plain<10>;

    using Case =
        std::variant<ApprovedOnce, ApprovedForSession, ApprovedFromSSHJITGrant, Approved, ApprovedFromSession,
                     ApprovedByKeyPolicy, ApprovedByAutomation, Denied, Cancelled, QueueFull, TimedOut>;
    Case value;

    std::optional<platform::Uuid> approvalID() const;
    std::optional<SSHJITApprovalSource> approvalSource() const;
    std::optional<platform::Date> approvedAt() const;
    std::optional<double> sessionDuration() const;
    std::optional<double> approvedAtUptime() const;
    std::optional<platform::Uuid> grantID() const;
    std::optional<platform::Date> sessionExpiresAt() const;
    std::optional<SSHJITApprovalMode> approvalMode() const;
    std::optional<SSHJITAuthorizationBasis> authorizationBasis() const;
    bool isApproved() const noexcept;
    // How the audit record names the approver.
    std::string_view approvedByLabel() const noexcept;
    // What the SSH JIT audit records when the request ends without a usable
    // approval.
    std::pair<SSHJITAuditEvent, SSHJITAuditReasonCode>
    auditEventAndReason(bool automationDenied) const noexcept;

    friend bool operator==(const SSHAgentApprovalDecision&, const SSHAgentApprovalDecision&) = default;
};

// What became of an approved request.
struct SSHAgentApprovalExecutionOutcome {
    struct ApprovedSession {
        double duration = 0;
        platform::Date effectiveExpiresAt;
        friend bool operator==(const ApprovedSession&, const ApprovedSession&) = default;
    };
    struct ApprovedOnce {
        friend bool operator==(const ApprovedOnce&, const ApprovedOnce&) = default;
    };
    struct Failed {
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<ApprovedSession, ApprovedOnce, Failed> value;

    friend bool operator==(const SSHAgentApprovalExecutionOutcome&,
                           const SSHAgentApprovalExecutionOutcome&) = default;
};

struct SSHAgentApprovalResolution {
    platform::Uuid approvalID;
    SSHAgentApprovalExecutionOutcome outcome;

    friend bool operator==(const SSHAgentApprovalResolution&, const SSHAgentApprovalResolution&) = default;
};

// Whether the process a caller binding names still runs: the lookup's start
// time for its process identifier equals the recorded one.
bool matchesRunningProcess(const SSHJITCallerBinding& binding,
                           const std::function<std::optional<std::uint64_t>(std::int32_t)>& startTimeOf);

// Decides SSH signature approvals. The agent holds one for its whole life
// and calls it from its connection workers, several at once.
class SSHAgentApprovalProviding {
public:
    virtual ~SSHAgentApprovalProviding() = default;
    // Blocks until decided. Answers `cancelled` as soon as the request's
    // requestIsActive turns false; a session approval must fit
    // SSHAgentApprovalRequest::accepts.
    virtual SSHAgentApprovalDecision requestApproval(const SSHAgentApprovalRequest& request) = 0;
    // Asked at every re-check before a signature is released; false withdraws
    // the approval.
    virtual bool validateDecisionRelease(const SSHAgentApprovalDecision& decision) = 0;
    virtual void reportCompletion(const SSHAgentApprovalResolution& resolution) = 0;
    virtual void clearApprovalSessions() = 0;
};

// The decider of a process that cannot ask anyone: every request is denied
// at once, as when no display is there to show a prompt.
class UnavailableSSHApprovalProvider final : public SSHAgentApprovalProviding {
public:
    SSHAgentApprovalDecision requestApproval(const SSHAgentApprovalRequest&) override {
        return {SSHAgentApprovalDecision::Denied{}};
    }
    bool validateDecisionRelease(const SSHAgentApprovalDecision&) override { return true; }
    void reportCompletion(const SSHAgentApprovalResolution&) override {}
    void clearApprovalSessions() override {}
};

} // namespace quorvel
