#pragma once

#include "QuorvelBridgeHost/Access/AutomationCredentialCheck.hpp"
#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Automation/AutomationCredentialValidationProvider.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"
#include "QuorvelBridgeHost/Vault/BridgeVault.hpp"

#include "KeysteadBridge/Agent/AgentJITGrant.hpp"
#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Autofill/ChromeAutofillMatcher.hpp"
#include "KeysteadBridge/Automation/AutomationAuthorizationPolicy.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

// The list selector: the command-line tool's list of the vault's metadata
// (for a person, an agent, an automation credential or the browser's native
// host), the metadata a workspace command may see, and browser autofill
// candidates. None of them hands out a secret; all three are refused while
// command-line access is switched off.
//
// A list from a person is approved once and then served by the CLI session
// the approval starts; agents need a grant, automation a credential.
// Workspace metadata needs no approval, so its scope is pinned to the
// workspace the calling process really runs in: the folder it names must be
// the one of the project holding the caller's working directory, not only
// the one the request reports. Autofill candidates go only to the browser's
// native host, known by its code identity.
class ListRequests {
public:
    using CallerPredicate = std::function<bool(const BridgeRequest&, const std::optional<CallerIdentity>&)>;
    // Answers a request itself; none: it does not.
    using RequestAnswer = std::function<std::optional<AccessAnswer>(const BridgeRequest&,
                                                                    const std::optional<CallerIdentity>&)>;

    struct Dependencies {
        // A person's terminal request. None: no request is.
        CallerPredicate isHumanTerminalRequest;
        // The pairing challenge: answers a request from an unpaired person's
        // terminal inside an agentic host. None: nothing is challenged.
        RequestAnswer terminalPairingChallenge;
        // Whether that challenge answers the request; it waits for a
        // person, so such a list is served where it may wait. None: any
        // request may be challenged.
        CallerPredicate isPairingEligible;
        // The refusal text for an ungranted agent's command; none lets it
        // through.
        std::function<std::optional<std::string>(const std::optional<std::string>& command)>
            agentJITDenialMessage;
        // The folder scopes of the caller's active folder-scoped list grants,
        // and the caller's active list grants. Both throw when the grant store
        // cannot be read or the caller has no fingerprint. None: no grants.
        std::function<std::vector<AgentJITFolderScope>(const BridgeRequest&,
                                                       const std::optional<CallerIdentity>&)>
            listScopeGrants;
        std::function<std::vector<AgentJITGrant>(const BridgeRequest&, const std::optional<CallerIdentity>&)>
            callerGrants;

        AutomationAuthorizationPolicy::TokenLookup automationTokenLookup;

        // What the requests list; none: an empty vault.
        BridgeVault* vault = nullptr;
        // The normalised vault folder of the project that holds the caller's
        // working directory; none when there is none.
        std::function<std::optional<std::string>(const std::optional<CallerIdentity>&)> callerWorkspaceFolder;
    };

    static constexpr std::string_view cliAccessDisabledMessage = "CLI access is disabled";
    static constexpr std::string_view nativeHostOnlyMessage =
        "Chrome autofill matches are reserved for the Quorvel Chrome native host.";
    static constexpr std::string_view invalidAutofillQueryMessage = "Invalid Chrome autofill match query";

    ListRequests(const BridgeHandlerContext& context, Dependencies dependencies);

    // The requests of the list selector, each refused while command-line
    // access is off: the list of items, the items of a workspace's
    // metadata, the items the browser may fill into a page, and a request
    // of any other type.
    AccessAnswer listItems(const BridgeCall& call);
    // The list of items begun on the connection's thread: answered there
    // when nothing of it can wait for a person or use up a one-time use (a
    // person's live session, an agent's grant), otherwise handing on what
    // is left from the first step that could.
    BegunAnswer beginListItems(const BridgeCall& call);
    AccessAnswer workspaceMetadata(const BridgeCall& call);
    AccessAnswer autofillMatches(const BridgeCall& call);
    AccessAnswer otherType(const BridgeCall& call);

    // The prompt of an approved list.
    static std::string approvalPrompt(const BridgeRequest& request, bool nativeHost);

private:
    std::optional<AccessAnswer> refusedWhenCLIAccessIsOff(const BridgeRequest& request) const;
    // What the steps before the prompt decided.
    struct Checked {
        AutomationCredentialCheck automation;
        std::vector<AgentJITFolderScope> scopeGrants;
        std::vector<AgentJITGrant> callerGrants;
        bool jitGoverned;
        bool prompt;
    };
    AccessAnswer listFlow(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    // The automation credential, the agent's grants and the session, in
    // that order; a refusal answers.
    std::variant<AccessAnswer, Checked> check(const BridgeRequest& request,
                                              const std::optional<CallerIdentity>& caller);
    // The prompt when one is due, then the list.
    AccessAnswer approveAndList(const BridgeRequest& request, const std::optional<CallerIdentity>& caller,
                                Checked checked);
    AccessAnswer workspaceMetadata(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    AccessAnswer autofillMatches(const BridgeRequest& request, const std::optional<CallerIdentity>& caller);
    bool holds(const CallerPredicate& predicate, const BridgeRequest& request,
               const std::optional<CallerIdentity>& caller) const {
        return predicate && predicate(request, caller);
    }
    // The request and caller fields every record of these requests has.
    BridgeAuditRecord auditRecord(BridgeRequestType command, const BridgeRequest& request,
                                  const std::optional<CallerIdentity>& caller) const;
    void record(BridgeAuditRecord record);

    BridgeHandlerContext context_;
    Dependencies dependencies_;
    // What the last list showed, written again while it stays the same.
    ListPayloadMemo listPayloads_;
};

// Registers the list selector's list, workspace metadata and autofill
// matches, and its answer to the other types its method brings.
void addListHandlers(BridgeRequestHandlers& handlers, ListRequests& lists);

} // namespace quorvel
