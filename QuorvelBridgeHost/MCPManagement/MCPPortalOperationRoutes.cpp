/*
 * Handles portal requests that prepare a management change, show it, or ask for its confirmation.
 * Preparing decodes the body, gathers a context for the activity record and hands the planned
 * change to the operation store under the caller's session; the other two routes find it again by
 * identifier and session. Changes other than revoke need MCP access to be on, which is checked at
 * preparation, on the confirmation request and in the check given to the store. Failures thrown by
 * the store or the app's services become error responses.
 */
#include "QuorvelBridgeHost/MCPManagement/MCPPortalResponses.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRouter.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>

// The routes that prepare, show and confirm management changes. The portal
// only ever plans a change and asks for it: the store applies it after the
// user has confirmed it in the app, and only while the session that asked
// is still the same one.
namespace quorvel {

namespace json = platform::json;
using namespace mcpportal;
using Kind = MCPManagementOperationKind;
using Error = MCPManagementError;

namespace {

// Prepare bodies are bounded by the handler's 1 MiB; this bounds what
// parsing one may cost.
constexpr std::size_t maximumRequestMemory = 32 * 1024 * 1024;

// Returns a pointer into `items`, or null when nothing matches. The container must outlive the
// pointer, which is why callers keep the grants and the snapshot in local variables.
template <class Items, class Predicate>
auto firstOf(const Items& items, Predicate&& predicate) -> decltype(&*items.begin()) {
    const auto found = std::find_if(items.begin(), items.end(), std::forward<Predicate>(predicate));
    return found == items.end() ? nullptr : &*found;
}

std::optional<std::string> clientText(const std::optional<MCPClientConfigSource>& client) {
    if (!client) {
        return std::nullopt;
    }
    return std::string(rawValue(*client));
}

} // namespace

// Works out which server, client and transport a change concerns, from the state before the
// change. None means that this cannot be told; preparation goes on without it.
std::optional<MCPManagementActivityContext>
MCPPortalRouter::activityContext(const MCPManagementOperationRequest& request) const {
    // A revoke names a grant rather than a server, so everything comes from the grant list. A
    // grant without a workspace has no identity to report.
    if (request.kind == Kind::revoke) {
        const std::vector<MCPManagerGrantView> grants = dependencies_.listGrants();
        const MCPManagerGrantView* grant =
            firstOf(grants, [&](const MCPManagerGrantView& view) { return request.grantID == view.id; });
        if (grant == nullptr || !grant->workspacePath) {
            return std::nullopt;
        }
        return MCPManagementActivityContext{{standardizedPath(*grant->workspacePath), grant->serverName},
                                            grant->clientLabel,
                                            grant->transport};
    }
    const MCPRegistrySnapshot snapshot = dependencies_.registrySnapshot();
    const auto serverWithID = [&](const std::optional<std::string>& id) -> const MCPServerSnapshot* {
        if (!id) {
            return nullptr;
        }
        return firstOf(snapshot.servers, [&](const MCPServerSnapshot& server) { return server.id == *id; });
    };
    // A known server wins for the remaining kinds, declare included: identity and transport come
    // from the snapshot, and only the client comes from the request.
    if (const MCPServerSnapshot* server = serverWithID(request.serverID)) {
        return MCPManagementActivityContext{server->identity, clientText(request.client), server->transport};
    }
    // Only a declare can concern a server that the snapshot does not hold yet; its identity is
    // pieced together below from workspace and name.
    if (request.kind != Kind::declare) {
        return std::nullopt;
    }
    const MCPWorkspaceSummary* workspace =
        firstOf(snapshot.workspaces,
                [&](const MCPWorkspaceSummary& summary) { return request.workspaceID == summary.id; });
    if (workspace == nullptr) {
        return std::nullopt;
    }
    const MCPDiscoveredServer* discovered = nullptr;
    if (request.findingID && snapshot.discoveredServers) {
        discovered = firstOf(*snapshot.discoveredServers, [&](const MCPDiscoveredServer& finding) {
            return finding.findingID == *request.findingID;
        });
    }
    const MCPServerSnapshot* source = serverWithID(request.sourceServerID);
    // The name comes from the source server, else the discovered one, else the request: a request
    // named "a" with a finding displayed as "b" and no source yields "b".
    std::optional<std::string> upstreamName = request.name;
    if (source != nullptr) {
        upstreamName = source->identity.upstreamName;
    } else if (discovered != nullptr) {
        upstreamName = discovered->displayName;
    }
    if (!upstreamName) {
        return std::nullopt;
    }
    // Client and transport have their own order: a discovered server's client goes before the
    // requested one, and a source server's transport before the requested one.
    return MCPManagementActivityContext{
        {standardizedPath(workspace->label), *upstreamName},
        discovered != nullptr ? std::optional<std::string>(std::string(rawValue(discovered->client)))
                              : clientText(request.client),
        source != nullptr ? std::optional<MCPUpstreamTransport>(source->transport) : request.transport};
}

MCPPortalResponse MCPPortalRouter::prepareOperation(const MCPPortalRequest& request,
                                                    const std::optional<std::string>& sessionID) const {
    if (!sessionID) {
        return managementErrorResponse(Error(Error::Case::denied));
    }
    MCPManagementOperationRequest operation;
    // Whatever goes wrong in parsing or decoding, the memory bound included, is answered as
    // invalidRequest without the parser's own text.
    try {
        operation = decodeMCPManagementOperationRequest(json::parse(request.body, maximumRequestMemory));
    } catch (const std::exception&) {
        return managementErrorResponse(Error(Error::Case::invalidRequest));
    }
    // Revoking stays possible while access is off, so that grants can still be withdrawn.
    if (operation.kind != Kind::revoke && !dependencies_.mcpAccessEnabled()) {
        return managementErrorResponse(Error(Error::Case::mcpAccessDisabled));
    }
    MCPManagementOperationView view;
    // The context is gathered before the change is prepared, and both calls sit inside the try
    // because the app's suppliers report failure by throwing.
    try {
        std::optional<MCPManagementActivityContext> context = activityContext(operation);
        MCPPreparedManagementChange change = dependencies_.prepareOperation(operation);
        view = operations_.prepare(*sessionID, operation.kind, std::move(change), std::move(context));
    } catch (const std::exception& failure) {
        return managementErrorResponse(failure);
    }
    return typedResponse([&] { return encodeMCPManagementOperationView(view, mcpPortalDateCoding); });
}

MCPPortalResponse MCPPortalRouter::operationRoute(const MCPPortalRequest& request, std::string_view path,
                                                  const std::optional<std::string>& sessionID,
                                                  const std::optional<std::string>& proof) const {
    std::vector<std::string_view> pieces = platform::text::components(path, '/');
    // Empty pieces come from leading, doubled or trailing slashes; without them
    // "/a/b/operations/ID" has four pieces, with "operations" at index 2 and the identifier at 3.
    std::erase(pieces, std::string_view());
    const std::optional<platform::Uuid> id =
        pieces.size() >= 4 && pieces[2] == "operations" ? platform::Uuid::parse(pieces[3]) : std::nullopt;
    // A missing session gets the same 404 as a malformed identifier, whereas prepareOperation
    // answers denied.
    if (!id || !sessionID) {
        return codeResponse(404, "notFound");
    }
    if (request.method == "GET" && pieces.size() == 4) {
        MCPManagementOperationView view;
        try {
            view = operations_.view(*id, *sessionID);
        } catch (const std::exception& failure) {
            return managementErrorResponse(failure);
        }
        return typedResponse([&] { return encodeMCPManagementOperationView(view, mcpPortalDateCoding); });
    }
    if (request.method == "POST" && pieces.size() == 5 && pieces[4] == "request-confirmation") {
        return confirmOperation(*id, *sessionID, proof);
    }
    return codeResponse(404, "notFound");
}

// Tests the session, its proof and the access setting as they are when called, not as they were
// when the request arrived.
bool MCPPortalRouter::confirmationAllowed(const std::string& sessionID,
                                          const std::optional<std::string>& proof,
                                          MCPManagementOperationKind kind) const {
    return sessions_->validate(sessionID, proof, clocks_.continuous()) &&
           (kind == Kind::revoke || dependencies_.mcpAccessEnabled());
}

MCPPortalResponse MCPPortalRouter::confirmOperation(const platform::Uuid& id, const std::string& sessionID,
                                                    const std::optional<std::string>& proof) const {
    MCPManagementOperationView view;
    try {
        // Looked up first to learn the kind: with access off, anything but a revoke is turned away
        // before the user is asked.
        view = operations_.view(id, sessionID);
        if (view.kind != Kind::revoke && !dependencies_.mcpAccessEnabled()) {
            throw Error(Error::Case::mcpAccessDisabled);
        }
        const Kind kind = view.kind;
        // The check goes in as a function so that the store can run it against current state. It
        // uses the copied `kind`, independent of `view`, which this assignment replaces.
        view = operations_.confirm(id, sessionID, dependencies_.confirmOperation,
                                   [&] { return confirmationAllowed(sessionID, proof, kind); });
    } catch (const std::exception& failure) {
        return managementErrorResponse(failure);
    }
    // Access may have been switched off after the first check. A denied result then carries the
    // access message, so the reader learns of the setting.
    if (view.kind != Kind::revoke && view.state == MCPManagementOperationView::State::denied &&
        !dependencies_.mcpAccessEnabled()) {
        view.message = std::string(Error(Error::Case::mcpAccessDisabled).description());
    }
    return typedResponse([&] { return encodeMCPManagementOperationView(view, mcpPortalDateCoding); });
}

} // namespace quorvel
