#pragma once

#include "QuorvelBridgeHost/Audit/BridgeAuditRecording.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionLookup.hpp"
#include "QuorvelBridgeHost/Caller/BridgeCall.hpp"
#include "QuorvelBridgeHost/Registry/BridgeRequestHandlers.hpp"
#include "QuorvelBridgeHost/Replies/BridgeRequestOutcome.hpp"

#include "KeysteadBridge/Caller/CallerIdentity.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Records/BridgePingPayload.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What every bridge answers whatever else it serves: ping and status, which
// tell what the bridge is, whether a session is live and what the settings
// allow, and auditVerify, whether the audit log's chain holds.
class BridgeStatusRequests {
public:
    // The caller's valid terminal pairing, as status reports it; may renew
    // it.
    using TerminalPairingProvider =
        std::function<std::optional<Json>(const BridgeRequest&, const std::optional<CallerIdentity>&)>;

    struct Dependencies {
        BridgeSessionLookup& sessions;
        // None: no caller has a terminal pairing.
        TerminalPairingProvider terminalPairingProvider;
        // The settings suite the bridge shares with the app.
        platform::UserDefaults& sharedDefaults;
        BridgeAuditRecording& auditLogger;
        // The install the bridge runs from: the folder holding bin/ and
        // libexec/.
        std::string appBundlePath;
        std::optional<std::string> appVersion;
    };

    // The decimal text of the security protocol version ping reports.
    static constexpr std::string_view protocolVersion = "4";
    // Where the command-line tool lies in the install.
    static constexpr std::string_view bundledCLIRelativePath = "bin/quorvel";

    explicit BridgeStatusRequests(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    // Ping carries no request: it is answered under `id`, a fresh one.
    BridgeRequestOutcome ping(const platform::Uuid& id) const;
    BridgeRequestOutcome status(const BridgeCall& call) const;
    BridgeRequestOutcome auditVerify(const BridgeCall& call) const;

    // The ping payload for the session found, without a terminal pairing.
    BridgePingPayload pingPayload(const std::optional<BridgeSession>& session) const;

private:
    static BridgeRequestOutcome pingOutcome(const platform::Uuid& id, BridgePingPayload payload,
                                            std::string_view methodName);

    Dependencies dependencies_;
};

// Registers ping, status and auditVerify, which every bridge answers.
void addStatusHandlers(BridgeRequestHandlers& handlers, const BridgeStatusRequests& status);

} // namespace quorvel
