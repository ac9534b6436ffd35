#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Automation/AutomationCredentialValidationProvider.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"
#include "QuorvelBridgeHost/Vault/BridgeSecretVault.hpp"

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The requests that hand a secret to the command-line tool: an OTP code, a
// password, an API key, a certificate, a secure note or an SSH key. Every
// read goes the same way: the CLI-access switch, the item the query names
// and its own CLI flag, the automation credential, the read decision
// (session reuse, an agent's grant, terminal pairing), the user's approval,
// and then the keychain read, an audit record and the reply. OTP and SSH
// key reads, which agents may never make, take their decision before they
// look at the vault and decide session reuse themselves.
//
// Whether a caller is an agent, a person at a terminal or a paired
// terminal is not decided here: the bridge's shared decisions come in
// through the seams below.
//
// A read ends with exactly one reply; only the approval blocks.
class SecretReadRequests {
public:
    using Caller = std::optional<CallerIdentity>;

    // The shared decisions' answer: may the read go on, and on what grounds.
    struct Decision {
        enum class Kind { allowed, denied, needsPairing };

        Kind kind = Kind::denied;
        // For allowed: the audit label, whether the user must still approve,
        // and the agent grant that covers the read.
        std::string approvedBy;
        bool needsApproval = true;
        std::optional<platform::Uuid> agentJITGrantID;
        // For denied.
        BridgeErrorCode code = BridgeErrorCode::policyDenied;
        std::string message;

        static Decision allowed(std::string approvedBy, bool needsApproval,
                                std::optional<platform::Uuid> agentJITGrantID = std::nullopt) {
            return {Kind::allowed, std::move(approvedBy), needsApproval, agentJITGrantID, {}, {},
                    false,         std::nullopt};
        }
        static Decision denied(BridgeErrorCode code, std::string message) {
            return {Kind::denied, {}, false, std::nullopt, code, std::move(message), false, std::nullopt};
        }
        static Decision needsPairing() {
            return {Kind::needsPairing, {}, false, std::nullopt, {}, {}, false, std::nullopt};
        }
        // Allowed by an agent grant whose environment scope the decision
        // found, which the audit record then names without asking for it.
        static Decision allowedByGrant(std::string approvedBy, const platform::Uuid& grantID,
                                       std::optional<EnvironmentAccessScope> environmentScope) {
            auto decision = allowed(std::move(approvedBy), false, grantID);
            decision.agentJITEnvironmentScopeKnown = true;
            decision.agentJITEnvironmentScope = std::move(environmentScope);
            return decision;
        }

        bool agentJITEnvironmentScopeKnown = false;
        std::optional<EnvironmentAccessScope> agentJITEnvironmentScope;
    };

    // The vault item a read decision is asked about.
    struct ItemReference {
        // "password", "api-key", "certificate" or "note".
        std::string type;
        platform::Uuid id;
        std::optional<std::string> folderPath;
        std::vector<std::string> environments;
    };

    // The decision of OTP and SSH key reads, with the kind word for refusals.
    using KindDecision = std::function<Decision(const BridgeRequest&, std::string_view kind, const Caller&)>;
    // The decision of vault item reads, given what the credential check
    // decided on this request.
    using ItemDecision =
        std::function<Decision(const ItemReference&, const BridgeRequest&,
                               const AutomationAuthorizationDecision& automation, const Caller&)>;
    // Runs the pairing challenge, which answers the request itself.
    using PairingChallenge = std::function<BridgeRequestOutcome(const BridgeRequest&, const Caller&)>;
    // The identifier of the caller's terminal pairing, if it has one.
    using PairingLookup = std::function<std::optional<platform::Uuid>(const BridgeRequest&, const Caller&)>;

    struct Dependencies {
        // Where the items are found and their secrets read.
        BridgeSecretVault& vault;
        AutomationAuthorizationPolicy::TokenLookup automationCredentialValidationProvider;
        KindDecision kindDecision;
        ItemDecision itemDecision;
        PairingChallenge requireTerminalPairing;
        PairingLookup terminalPairing;
        // The environment scope of an agent grant, for the audit record.
        std::function<std::optional<EnvironmentAccessScope>(const platform::Uuid&)> environmentScopeOfGrant;
        // Called, before the value goes out, for a read an agent's
        // `quorvel exec` makes under its grant: the run it reads for is
        // recorded as begun. `command` is the caller's command line, word
        // for word, with the value masked.
        std::function<void(const BridgeCall&, const platform::Uuid& grantID,
                           const std::vector<std::string>& command)>
            grantedExecRead = {};
        // The caller's active agent grants, whose every value the audit
        // record of a read through one of them masks: the command line of
        // an exec carries those its later reads hand out too. Throws when
        // the store cannot be read. None: a read masks its own value only.
        std::function<std::vector<AgentJITGrant>(const BridgeRequest&, const Caller&)> callerGrants = {};
        // The install the bridge runs from.
        std::string appBundlePath;
        // The bridge's own signing team; none for an unsigned build.
        std::function<std::optional<std::string>()> currentSigningTeamIdentifier;
    };

    static constexpr std::string_view accessDeniedMessage = "Access denied";
    static constexpr std::string_view sessionCreationFailedMessage = "Session creation failed";
    static constexpr std::string_view cliAccessDisabledMessage = "CLI access is disabled";

    // std::invalid_argument without the two decisions.
    SecretReadRequests(const BridgeHandlerContext& context, Dependencies dependencies);

    // One of getOTP, getPassword, getAPIKey, getCertificate, getNote and
    // getSSH; std::invalid_argument for any other type.
    BridgeRequestOutcome read(BridgeRequestType type, const BridgeCall& call);
    // As read, as far as it goes without waiting: the answer, or for a read
    // that asks a person first the rest of it, to run where waiting is fine.
    BegunOutcome begin(BridgeRequestType type, const BridgeCall& call);

    // Whether the caller is the browser's native host inside this install,
    // started by our team, which may read items closed to the command line.
    bool isBundledNativeHost(const BridgeRequest& request, const Caller& caller) const;

    struct KindDescription;
    struct Target;
    struct KeptLists;

private:
    // The agent grant a read goes through, for its audit record.
    struct GrantOfRead {
        std::optional<platform::Uuid> id;
        // Its environment scope, when the decision found it.
        bool environmentScopeKnown = false;
        std::optional<EnvironmentAccessScope> environmentScope;

        static GrantOfRead of(const Decision& decision);
    };

    BegunOutcome run(const KindDescription& kind, const BridgeCall& call);
    BegunOutcome approvalFirst(const KindDescription& kind, const BridgeCall& call, Target target,
                               GrantOfRead grant);
    BegunOutcome pairingFirst(const BridgeCall& call);
    std::optional<Target> find(const KindDescription& kind, const BridgeRequest& request);
    BridgeRequestOutcome readNow(const KindDescription& kind, const BridgeRequest& request,
                                 const Caller& caller, const Target& target, const std::string& approvedBy,
                                 const GrantOfRead& grant,
                                 const std::optional<BridgeSession>& session = std::nullopt);
    BridgeRequestOutcome approveThenRead(const KindDescription& kind, const BridgeRequest& request,
                                         const Caller& caller, const Target& target,
                                         const GrantOfRead& grant);
    BridgeRequestOutcome pairingChallenge(const BridgeRequest& request, const Caller& caller);
    void audit(const KindDescription& kind, const BridgeRequest& request, const Caller& caller,
               const Target& target, const std::string& approvedBy, const GrantOfRead& grant,
               const InjectedValues& handedOut);
    // The read's own value and, for a read through a grant, every value the
    // caller's grants hand out: an exec's command line carries those its
    // later reads hand out too.
    InjectedValues valuesHandedOut(const BridgeRequest& request, const Caller& caller, const Target& target,
                                   const GrantOfRead& grant);

    BridgeHandlerContext context_;
    Dependencies dependencies_;
    std::shared_ptr<KeptLists> kept_;
};

// Registers the six secret reads.
void addSecretReadHandlers(BridgeRequestHandlers& handlers, SecretReadRequests& reads);

} // namespace quorvel
