#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Automation/AutomationCredentialValidationProvider.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/AccessAnswer.hpp"

#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Authority/AuthorityStoring.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

namespace quorvel {

// The requests that create, list, revoke and validate automation access
// credentials.
//
// Managing credentials is for the person, never for automation or for a
// script acting unasked: creating and revoking always need the user's
// approval (revoking accepts a valid CLI session of the request instead),
// and listing needs the app, a person's terminal or an approval. Where
// nothing can ask the user, those requests are refused with
// approvalUnavailableMessage.
class AccessCredentialRequests {
public:
    using CallerPredicate = std::function<bool(const std::optional<CallerIdentity>&)>;

    struct Dependencies {
        AutomationCredentialAuthorityProvider authorityProvider;
        // The app, or the command-line tool typed into a terminal by a
        // person. None: no caller is.
        CallerPredicate isInteractiveCaller;
        // Whether the request carries a valid CLI session for its caller.
        // None: no request does.
        std::function<bool(const BridgeRequest&, const std::optional<CallerIdentity>&)> hasValidCLISession;
        // The store of SSH execution leases, the main authority store.
        // None: every lease request is refused.
        AuthorityStoring* leaseStore = nullptr;
    };

    // What data that is no list, revoke or validation request of its own
    // kind is answered with, as a transport error.
    static constexpr std::string_view invalidListMessage = "Invalid access list request";
    static constexpr std::string_view invalidRevokeMessage = "Invalid access revoke request";
    static constexpr std::string_view invalidValidationMessage = "Invalid access validation request";
    // What every request that needs a person is refused with where no
    // display answers the bridge, so no panel can ask.
    static constexpr std::string_view approvalUnavailableMessage =
        "Access denied: this needs your approval, and no display answers where the Quorvel bridge runs to "
        "ask "
        "for it. Run the bridge in your desktop session, where DISPLAY or WAYLAND_DISPLAY names a display, "
        "then "
        "retry.";

    AccessCredentialRequests(const BridgeHandlerContext& context, Dependencies dependencies);

    AccessAnswer listAccess(const BridgeCall& call);
    AccessAnswer revokeAccess(const BridgeCall& call);
    AccessAnswer validateAccess(const BridgeCall& call);
    // The createAccess arm of adding an item, after the common checks of
    // that request.
    AccessAnswer createAccess(const BridgeCall& call);

    // The approval prompt of a createAccess body; every caller-supplied text
    // in it is prompt-safe.
    static std::string createPrompt(const AccessCreateApprovalPayload& payload);

private:
    // The management checks shared by list and revoke; a refusal, or none.
    std::optional<BridgeErrorPayload> managementRefusal(const BridgeRequest& request,
                                                        const std::optional<CallerIdentity>& caller);
    // The user's decision: the approver's label when allowed, or the
    // refusal.
    std::variant<std::string, BridgeErrorPayload> askApproval(const std::string& prompt,
                                                              BridgeRequestType command,
                                                              const std::optional<std::string>& itemLabel);
    void record(const BridgeAuditRecord& record);

    BridgeHandlerContext context_;
    Dependencies dependencies_;
};

// Registers createAccess for a bridge without the item writes, whose
// settings are `sharedDefaults`: of the requests addItem carries, the only
// one it serves.
// Test hook: a test serves createAccess through a bridge without the item writes.
void addCreateAccessHandler(BridgeRequestHandlers& handlers, AccessCredentialRequests& access,
                            platform::UserDefaults& sharedDefaults);
// Registers the listing, revocation and validation of access credentials.
void addAccessCredentialHandlers(BridgeRequestHandlers& handlers, AccessCredentialRequests& access);

} // namespace quorvel
