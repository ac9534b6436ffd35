/*
 * Speaks to the Quorvel bridge on behalf of one proxied MCP server: it gets the server admitted,
 * reads the secrets it needs, asks for approval of single tool calls and records what became of
 * them. Each request starts from draft(), which stamps it with the same session, so the bridge can
 * tie them together. Requests that may wait for a person go over `asking_`, activity records over
 * `bridge_`. admit() stores the grant that reportAll() later sends, so it belongs before the first
 * report. A mutex covers each exchange, so a report waits while an approval is pending.
 */
#include "QuorvelMCPCLI/MCPProxyBridge.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantControlPayloads.hpp"
#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"

namespace quorvel::mcpcli {

namespace json = platform::json;
using Type = BridgeRequestType;
using cli::ExitStatus::failure;

namespace {

constexpr std::string_view agentType = "quorvel-mcp";

// The proxy session a client's starts of one server share: the bridge
// reuses an active admission only within its session, and an AI client
// starts a server anew for every conversation, reload or crash. Which
// client it is, the bridge tells by the caller, not by this name.
std::string proxySessionID(const MCPProxyTarget& target) {
    // The zero bytes keep the parts apart: without them the folder /a with server bc and the
    // folder /ab with server c would hash alike. Any change to this text gives every server a new
    // session.
    std::string named = "quorvel-mcp-proxy";
    named.push_back('\0');
    named += target.workspaceRoot.string();
    named.push_back('\0');
    named += target.upstreamName;
    platform::crypto::Bytes digest = platform::crypto::sha256(platform::crypto::bytesOf(named));
    // A name-based UUID of the workspace and the server: every start of one
    // server in one workspace is one MCP session, written as the app reads
    // MCP sessions ("mcp:" and the UUID), so the grants it holds show as MCP
    // access.
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x50);
    // The top two bits become 10, the standard UUID variant: 0xFF turns into 0xBF.
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string id = "mcp:";
    // Uses the first 16 of the digest's 32 bytes, two digits each, with a hyphen before bytes 4,
    // 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
    for (std::size_t index = 0; index < 16; ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) {
            id.push_back('-');
        }
        id.push_back(hex[digest[index] >> 4]);
        id.push_back(hex[digest[index] & 0x0F]);
    }
    return id;
}

// Reads one secret and picks the wanted field from the reply. The request type is a template
// argument because each payload has different members, and if constexpr compiles just the branch
// that fits. Empty means failure.
template <Type ReadType>
std::optional<platform::SecretBytes> readField(cli::BridgeClient& bridge, BridgeRequest draft,
                                               const MCPProxySecretVariable& wanted,
                                               cli::SessionTools& session, std::ostream& err, int& status) {
    draft.query = wanted.reference.query;
    auto request = BridgeClientCall<ReadType>::request(std::move(draft));
    const auto reply =
        cli::sendPairingWhenAsked<ReadType>(bridge, request, cli::approvalTimeout, session, err, status);
    if (!reply) {
        return std::nullopt;
    }
    const auto& payload = *reply->response.payload;
    if constexpr (ReadType == Type::getPassword) {
        // Any field other than "username" yields the password, and likewise any field other than
        // "privateKey" yields the certificate itself.
        if (wanted.field == "username") {
            return platform::SecretBytes(payload.username);
        }
        return payload.password;
    } else if constexpr (ReadType == Type::getAPIKey) {
        return payload.key;
    } else if constexpr (ReadType == Type::getCertificate) {
        if (wanted.field == "privateKey") {
            // The bridge answered well here, so this function has to write the message and set the
            // status itself.
            if (!payload.privateKey) {
                err << "quorvel: certificate " << payload.name << " has no private key.\n";
                status = failure;
                return std::nullopt;
            }
            return *payload.privateKey;
        }
        return payload.certificate;
    } else {
        return payload.content;
    }
}

} // namespace

// The session name is worked out once from the target, so all drafts of this object share it.
MCPProxyBridge::MCPProxyBridge(cli::BridgeClient& bridge, cli::BridgeClient& asking, cli::ClientFacts facts,
                               cli::SessionTools& session, const MCPProxyTarget& target, std::ostream& err)
    : bridge_(bridge), asking_(asking), facts_(std::move(facts)), session_(session), target_(target),
      err_(err), sessionID_(proxySessionID(target)) {}

// Makes the common part of each request under a fresh random id. toolUseID is given for single
// tool calls and left out for admission and secrets.
BridgeRequest MCPProxyBridge::draft(const std::optional<std::string>& toolUseID) const {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.context = cli::makeContext(facts_, "exec");
    json::Json context = json::Json::object();
    context["agentType"] = std::string(agentType);
    context["agentID"] = "proxy:" + target_.upstreamName;
    context["sessionID"] = sessionID_;
    if (toolUseID) {
        context["toolUseID"] = *toolUseID;
    }
    request.context.agentRuntimeContext = std::move(context);
    return request;
}

// Asks the bridge to let the server start and keeps the first grant it returns. On failure
// admission_ is left as it was and nullopt is returned.
std::optional<platform::Uuid> MCPProxyBridge::admit(int& status) {
    std::lock_guard lock(mutex_);
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "exec";
    payload.mcpUpstreamName = target_.upstreamName;
    payload.mcpUpstreamCommand = target_.commandBinding;
    // Sets this request apart from the preflight in readSecrets, which names the same server and
    // command but lists secrets instead.
    payload.mcpAdmissionRequested = true;
    using Call = BridgeClientCall<Type::agentJITPreflight>;
    auto request = Call::request(draft(), payload);
    const auto reply = cli::sendPairingWhenAsked<Type::agentJITPreflight>(
        asking_, request, cli::approvalTimeout, session_, err_, status);
    if (!reply) {
        return std::nullopt;
    }
    const auto& grants = reply->response.payload->grantIDs;
    // A reply without a grant counts as failure, though the bridge raised no error, because
    // front() needs an element and reports carry the grant.
    if (grants.empty()) {
        err_ << "quorvel: the bridge admitted MCP server " << target_.upstreamName << " without a grant.\n";
        status = failure;
        return std::nullopt;
    }
    admission_ = grants.front();
    return admission_;
}

std::optional<std::vector<std::pair<std::string, platform::SecretBytes>>>
MCPProxyBridge::readSecrets(int& status) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, platform::SecretBytes>> values;
    // A server without secrets gets an empty list, not nullopt, and the bridge is not asked at
    // all. Callers must tell the two apart.
    if (target_.secretVariables.empty()) {
        return values;
    }
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "exec";
    payload.mcpUpstreamName = target_.upstreamName;
    payload.mcpUpstreamCommand = target_.commandBinding;
    // Puts all references into one preflight ahead of the single reads, so the bridge sees the
    // whole set in one request.
    for (const auto& secret : target_.secretVariables) {
        payload.references.push_back(secret.reference);
    }
    using Call = BridgeClientCall<Type::agentJITPreflight>;
    auto request = Call::request(draft(), payload);
    const auto reply = cli::sendPairingWhenAsked<Type::agentJITPreflight>(
        asking_, request, cli::approvalTimeout, session_, err_, status);
    if (!reply) {
        return std::nullopt;
    }
    // Unlike in admit, a missing grant is no failure here; the reads below go ahead and the bridge
    // answers each of them.
    if (!reply->response.payload->grantIDs.empty()) {
        secretsGrant_ = reply->response.payload->grantIDs.front();
    }
    for (const auto& secret : target_.secretVariables) {
        std::optional<platform::SecretBytes> value;
        const auto& type = secret.reference.type;
        if (type == "api-key") {
            value = readField<Type::getAPIKey>(asking_, draft(), secret, session_, err_, status);
        } else if (type == "certificate") {
            value = readField<Type::getCertificate>(asking_, draft(), secret, session_, err_, status);
        } else if (type == "note") {
            value = readField<Type::getNote>(asking_, draft(), secret, session_, err_, status);
        } else {
            // Catches each type not named above, so a new kind of secret would be read as a
            // password until it gets its own branch.
            value = readField<Type::getPassword>(asking_, draft(), secret, session_, err_, status);
        }
        // One failed read gives up the whole set, so the server is not handed part of its
        // variables.
        if (!value) {
            return std::nullopt;
        }
        values.emplace_back(secret.variable, std::move(*value));
    }
    return values;
}

// Asks about one tool call and answers yes or no. It writes nothing to err_, and a failed send, a
// timeout or an error in the reply all count as no.
bool MCPProxyBridge::approveCall(const std::string& toolName, const platform::Uuid& invocationID) {
    std::lock_guard lock(mutex_);
    AgentJITPreflightPayload payload;
    payload.requestedCommand = "exec";
    payload.mcpUpstreamName = target_.upstreamName;
    payload.mcpUpstreamCommand = target_.commandBinding;
    payload.mcpToolName = toolName;
    payload.mcpToolPolicy = AgentJITMCPToolPolicy::approve;
    payload.mcpToolApprovalID = invocationID;
    using Call = BridgeClientCall<Type::agentJITPreflight>;
    // reportAll builds the same "mcp-call:" name from the invocation's id, so the approval and the
    // record of a call carry one toolUseID.
    auto request = Call::request(draft("mcp-call:" + invocationID.uppercaseString()), payload);
    const auto result = Call::send(asking_, request, cli::approvalTimeout);
    if (!result) {
        return false;
    }
    const auto& response = result.value().response;
    // The reply must repeat the id that was sent; an approval without it, or with that of another
    // call, is not accepted.
    return !response.error && response.payload && response.payload->mcpToolApprovalID == invocationID;
}

// Leaves the locking to reportAll; taking mutex_ here too would lock it twice on one thread.
bool MCPProxyBridge::report(const MCPProxyCallEvent& event) {
    return reportAll({event}) == 1;
}

// Sends one record for each event and returns how many the bridge took. With three events and one
// error the result is 2, which tells that a record is missing but not which one.
std::size_t MCPProxyBridge::reportAll(const std::vector<MCPProxyCallEvent>& events) {
    std::lock_guard lock(mutex_);
    using Call = BridgeClientCall<Type::mcpProxyActivity>;
    std::vector<BridgeRequest> requests;
    requests.reserve(events.size());
    for (const MCPProxyCallEvent& event : events) {
        const MCPProxyActivityPayload body(event.toolName, event.outcome, event.invocationID, admission_,
                                           target_.upstreamName, target_.workspaceRoot.string());
        requests.push_back(Call::request(draft("mcp-call:" + event.invocationID.uppercaseString()),
                                         RawJSONRecord{body.toJson()}));
    }
    std::size_t recorded = 0;
    for (const auto& result : Call::sendAll(bridge_, requests, cli::quickRequestTimeout)) {
        if (result && !result.value().response.error) {
            ++recorded;
        }
    }
    return recorded;
}

} // namespace quorvel::mcpcli
