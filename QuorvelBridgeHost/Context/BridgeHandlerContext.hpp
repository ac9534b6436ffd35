#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditAppend.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionManager.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionOrigins.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"
#include "KeysteadBridge/Approval/BridgeApproving.hpp"
#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeErrorPayload.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"

#include "KeysteadData/Vault/VaultRepositoryProviding.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace quorvel {

// Who is calling, as the request families weigh it before they serve: the
// same answers for every family, so that a caller taken for an agent by one
// is taken for one by all. Safe on any thread.
class BridgeCallerChecking {
public:
    using Caller = std::optional<CallerIdentity>;

    virtual ~BridgeCallerChecking() = default;

    // A coding agent, as the agent rules see it.
    virtual bool isAgentCaller(const BridgeRequest& request, const Caller& caller) = 0;
    // A person typing the command-line tool in a recognised terminal.
    virtual bool isHumanTerminalCaller(const Caller& caller) = 0;
    // A terminal a valid pairing vouches for.
    virtual bool isPairedTerminalCaller(const BridgeRequest& request, const Caller& caller) = 0;
    // The browser's native host running the command-line tool.
    virtual bool isNativeHostRequest(const BridgeRequest& request, const Caller& caller) = 0;
    // The refusal of an agent caller's command; none lets it through.
    virtual std::optional<BridgeErrorPayload> agentCommandDenial(const BridgeRequest& request,
                                                                 const Caller& caller) = 0;

    // The process that owns the caller's sessions (sessionOriginOf), the
    // native host known as this checker knows it.
    std::optional<BridgeSessionOrigin> sessionOrigin(const BridgeRequest& request, const Caller& caller) {
        return sessionOriginOf(&request, caller, isNativeHostRequest(request, caller));
    }
    // Whether an approval opens a CLI session for the caller: a person's
    // terminal, a paired one or the browser's native host, on a call that
    // has a session origin.
    bool opensSession(const BridgeRequest& request, const Caller& caller) {
        return (isHumanTerminalCaller(caller) || isPairedTerminalCaller(request, caller) ||
                isNativeHostRequest(request, caller)) &&
               sessionOrigin(request, caller).has_value();
    }
};

// What every request family of the bridge works with, built once by the
// composition root and handed to each family, which keeps beside it only
// what is its own. The collaborators outlive the families.
struct BridgeHandlerContext {
    const platform::Clock& clock;
    // The settings suite the bridge shares with the app.
    platform::UserDefaults& sharedDefaults;
    // Where the families' audit records go, and where a failed append is
    // reported.
    BridgeAuditSink audit;
    std::ostream& auditFailureOutput;
    BridgeCallerChecking& callers;
    BridgeSessionManager& sessions;
    // The vault, touched on the main thread only, and that thread.
    VaultRepositoryProviding& repository;
    platform::MainExecutor& mainExecutor;
    // The agents' grants.
    AgentJITGrantStoring& grants;
    // This machine's identifier, which automation credentials are bound to;
    // none when unknown.
    std::function<std::optional<std::string>()> machineID;
    // None: nothing can ask the user, and what needs approval is refused.
    BridgeApproving* approver = nullptr;
};

} // namespace quorvel
