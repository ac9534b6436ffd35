#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

// exportAccounts: every OTP account with its secret as one account export
// file, in clear or sealed with the caller's password. Refused to
// automation credentials, to the request policy's refusals and to AI
// agents; needs CLI access and either a valid CLI session or the user's
// approval; every completed export is audited.
//
// The work comes in two steps, as the handler runs it: `check` on the
// calling connection's thread decides what can be decided from the request
// alone; `complete` runs on the main thread for a request that passed, and
// may wait there for the user. The collaborators are the handler's.
class AccountExportRequest {
public:
    static constexpr std::string_view decodingFailureMessage = "Failed to decode exportAccounts request";
    static constexpr std::string_view automationCredentialMessage =
        "Automation credentials are not permitted to export accounts.";
    static constexpr std::string_view cliAccessDisabledMessage = "CLI access is disabled";
    static constexpr std::string_view accessDeniedMessage = "Access denied";
    static constexpr std::string_view sessionCreationFailedMessage = "Session creation failed";
    static constexpr std::string_view exportFailedPrefix = "Export failed: ";
    static constexpr std::string_view approvalPrompt = "Allow CLI to export all 2FA accounts";
    static constexpr std::string_view auditItemID = "all-accounts";
    static constexpr std::string_view auditItemName = "All Accounts";
    static constexpr std::string_view sessionApproval = "session";

    using Caller = std::optional<CallerIdentity>;

    struct NewSession {
        platform::SecretBytes token;
        platform::Date expiresAt;
    };

    struct Dependencies {
        // The identity of the calling process; asked on the calling thread.
        std::function<Caller()> callerIdentity;
        // The refusal of an AI agent's request, or none.
        std::function<std::optional<BridgeErrorPayload>(const BridgeRequest&, const Caller&)> agentDenial;
        // Whether the request's session token is valid for its identifier,
        // session scope and the caller's origin.
        std::function<bool(const BridgeRequest&, const Caller&)> validateSession;
        // Asks the user with `prompt` and judges the outcome: the approval's
        // source label when allowed, none when denied, timed out or
        // superseded.
        std::function<std::optional<std::string>(const BridgeRequest&, std::string_view prompt)> approve;
        // Whether the caller may hold a CLI session: a person's terminal, a
        // paired terminal or the browser's native host.
        std::function<bool(const BridgeRequest&, const Caller&)> mayHoldSession;
        // Opens a CLI session for the request's scope and working directory
        // that lasts `lifetimeSeconds`; throws when it cannot.
        std::function<NewSession(const BridgeRequest&, const Caller&, double lifetimeSeconds)> createSession;
        // The account export file of every account with its secret.
        std::function<platform::SecretBytes()> exportAccounts;
        // The export sealed with `password` as an encrypted export envelope.
        std::function<std::vector<std::uint8_t>(const platform::SecretBytes& data,
                                                const platform::SecretBytes& password)>
            encrypt;
        BridgeAuditSink audit;
        // Where a failed audit append is reported.
        std::ostream& auditFailureOutput;
        // The settings shared with the app: the CLI access switch and the
        // session lifetime.
        platform::UserDefaults& sharedDefaults;
        const platform::Clock& clock;
    };

    // A request that passed the checks of the calling thread.
    struct Accepted {
        BridgeRequest request;
        Caller caller;
        std::optional<platform::SecretBytes> password;
    };

    explicit AccountExportRequest(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    // The collaborators of the bridge's request families: the callers'
    // checks, the sessions and the approver of `context`, with the export
    // and its sealing. `context` outlives the request.
    static Dependencies
    dependenciesOf(BridgeHandlerContext& context, std::function<platform::SecretBytes()> exportAccounts,
                   std::function<std::vector<std::uint8_t>(const platform::SecretBytes& data,
                                                           const platform::SecretBytes& password)>
                       encrypt);

    // Either the answer, or the request to complete on the main thread.
    std::variant<BridgeRequestOutcome, Accepted> check(std::span<const std::uint8_t> data) const;
    // The same for a request the bridge's pipeline decoded, its caller
    // identified there.
    std::variant<BridgeRequestOutcome, Accepted> check(const BridgeCall& call) const;
    BridgeRequestOutcome complete(const Accepted& accepted) const;

private:
    std::variant<BridgeRequestOutcome, Accepted> checkDecoded(BridgeRequest request,
                                                              const std::function<Caller()>& caller) const;

    Dependencies dependencies_;
};

// Serves exportAccounts: whatever type a request of its method names, the
// checks of the calling thread first, then the rest as a task of its own,
// which may wait for the person.
void addAccountExportHandler(BridgeRequestHandlers& handlers, const AccountExportRequest& request);

} // namespace quorvel
