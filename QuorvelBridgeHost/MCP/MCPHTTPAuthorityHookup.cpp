/*
 * Builds an MCPHTTPAuthority from the bridge's own parts by turning the keychain, vault, approver,
 * audit log and settings into the hooks it calls. Sources given by the caller win over the
 * defaults, and where a credential source is lacking the fallback refuses instead of guessing.
 * Vault work moves to the main thread, while the other hooks run on the thread that calls them.
 * The hooks hold references to the settings, audit log and keychain, and to the repository and
 * executor when the vault is used, so these must outlive the authority.
 */
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityHookup.hpp"

#include "QuorvelBridgeHost/MCP/MCPHTTPAdmissionPrompt.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuditRecords.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPAuthorityBlob.hpp"
#include "QuorvelBridgeHost/MCP/MCPHTTPVaultResolver.hpp"

#include "KeysteadBridge/Approval/ApprovalPromptText.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <utility>

namespace quorvel::MCPHTTPAuthorityHookup {

namespace json = platform::json;

// Only the process row is certain to appear; the others are left out when the client carries no
// value for them. Every value passes through promptSafeText before it is shown, and a new row
// should do the same.
std::vector<std::pair<std::string, std::string>> clientRows(const MCPHTTPAuthorityCommand::Client& client) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("Client process", promptSafeText(client.program));
    if (client.agent) {
        rows.emplace_back("Client's agent", promptSafeText(*client.agent));
    }
    if (!client.startedBy.empty()) {
        std::string chain;
        for (const std::string& process : client.startedBy) {
            // The separator goes in front of every name but the first, so "zsh" and "Terminal"
            // give "zsh › Terminal".
            chain += (chain.empty() ? "" : " › ") + process;
        }
        rows.emplace_back("Client started by", promptSafeText(chain));
    }
    if (client.command) {
        rows.emplace_back("Client command", promptSafeText(*client.command));
    }
    return rows;
}

// True needs both an outcome the policy allows and a client that has not given up. With no
// approver there is nobody to ask, so the answer is a refusal.
bool approveAdmission(BridgeApproving* approver, const MCPServerDefinition& definition,
                      const MCPHTTPPrincipal& principal, const std::string& tool,
                      const std::vector<MCPHTTPResolvedItem>& items, const MCPHTTPAdmissionAsker& asker) {
    if (approver == nullptr) {
        return false;
    }
    std::vector<MCPHTTPAdmissionPrompt::Credential> credentials;
    for (const MCPHTTPResolvedItem& item : items) {
        credentials.push_back({item.type, item.label});
    }
    // A client without a display name is shown by its raw value.
    const std::string_view client = rawValue(principal.binding.client);
    const std::string prompt = MCPHTTPAdmissionPrompt::text(
        MCPHTTPAdmissionPrompt::clientDisplayName(client).value_or(std::string(client)),
        definition.identity.upstreamName, tool, definition.upstream.url, credentials);
    // Either a named client or a way to tell that it left selects the relayed route. With only the
    // latter, the rows are empty but `gone` is still passed on.
    const RemoteJITApprovalOutcome outcome =
        asker.client || asker.gone
            ? approver->approveForRelayedClient(
                  prompt, BridgeRequestType::agentJITPreflight, definition.identity.upstreamName,
                  {asker.client ? clientRows(*asker.client)
                                : std::vector<std::pair<std::string, std::string>>{},
                   asker.gone})
            : approver->approve(prompt, BridgeRequestType::agentJITPreflight,
                                definition.identity.upstreamName);
    // Asked again once the prompt has ended, because the client may leave while the user decides;
    // an approval for a departed client counts as a refusal. An empty `gone` must not be called,
    // and leaves the decision to the outcome alone.
    const bool gone = asker.gone && asker.gone();
    return !gone &&
           RemoteJITApprovalAuthorizationPolicy::evaluate(outcome, BridgeRequestType::agentJITPreflight)
               .isAllowed();
}

// The grant's identifier is stored twice, as uppercase text in `itemId` and as itself in
// `agentJITGrantID`. The time comes from the caller, so the record follows the authority's clock.
BridgeAuditRecord admissionRecord(const MCPHTTPGrantSummary& grant, platform::Date now) {
    const MCPHTTPAssociationBinding& binding = grant.principal.binding;
    BridgeAuditRecord record;
    record.command = BridgeRequestType::agentJITPreflight;
    record.itemId = grant.id.uppercaseString();
    record.itemName = binding.identity.upstreamName;
    record.approvedBy = "native-http-admission";
    record.timestamp = now;
    record.requestedCommand = "mcp-http-admission";
    record.agentJITGrantID = grant.id;
    record.agentRuntimeContext =
        AgentRuntimeContext(std::string(rawValue(binding.client)), grant.sessionID, std::nullopt,
                            "http:" + binding.identity.upstreamName, "quorvel-mcp", std::nullopt,
                            AgentAttributionConfidence::ambiguous);
    return record;
}

// Stands in when there is no vault: a server without credential headers still works, and one that
// names any is refused before a grant could be made without its credentials.
std::vector<MCPHTTPResolvedItem> unresolvedItems(const std::vector<MCPUpstreamCredentialHeader>& headers) {
    if (!headers.empty()) {
        throw MCPManagementError(MCPManagementError::Case::unavailable);
    }
    return {};
}

std::string unavailableSecret(const MCPHTTPResolvedItem&) {
    throw MCPManagementError(MCPManagementError::Case::unavailable);
}

namespace {

// The resolver over the bridge's vault, whose every call runs on the main
// thread the repository belongs to; the authority's commands wait there
// for it.
struct MainThreadVault {
    MainThreadVault(VaultRepositoryProviding& repository, platform::MainExecutor& executor)
        : adapter(repository), resolver(adapter), executor(executor) {}

    template <class Work>
    auto onMain(Work work) {
        // Waiting here for work queued to this same thread would never end, so it runs directly.
        if (executor.isMainThread()) {
            return work();
        }
        return executor.runOnMain(std::move(work)).get();
    }

    // The resolver is built over the adapter, and members are initialised in declaration order, so
    // the adapter has to stay first.
    MCPHTTPRepositoryAdapter adapter;
    MCPHTTPVaultResolver resolver;
    platform::MainExecutor& executor;
};

} // namespace

std::unique_ptr<MCPHTTPAuthority> make(const MCPHTTPAuthoritySources& sources,
                                       platform::UserDefaults& sharedDefaults,
                                       BridgeAuditRecording& auditLog) {
    if (sources.keychain == nullptr) {
        throw MCPManagementError(MCPManagementError::Case::unavailable);
    }
    // Without separate MCP settings both references name the shared store, and `defaultEnabled`
    // reads both switches from it.
    platform::UserDefaults& mcpDefaults = sources.mcpDefaults ? *sources.mcpDefaults : sharedDefaults;
    std::function<platform::Date()> clock =
        sources.clock ? sources.clock : [] { return platform::systemClock().now(); };
    MCPHTTPAuthority::Dependencies dependencies;
    dependencies.storage = std::make_unique<MCPHTTPAuthorityBlob>(*sources.keychain);
    dependencies.lockFile = sources.lockFolder / MCPHTTPAuthority::lockFileName;
    // The memo lives as long as the hook and is shared by its copies, so what one lookup leaves
    // there is at hand for the next.
    dependencies.definition = sources.definition
                                  ? sources.definition
                                  : [memo = std::make_shared<MCPWorkspaceDefinitionMemo>()](
                                        const std::string& workspacePath, const std::string& name) {
                                        return MCPWorkspaceStore::definition(workspacePath, name, *memo);
                                    };
    dependencies.items = sources.items ? sources.items : unresolvedItems;
    dependencies.secret = sources.secret ? sources.secret : unavailableSecret;
    // The vault is used only when no item source was given and both repository and executor are
    // present. It then replaces both hooks, even a given `secret`, so that an item is read by the
    // resolver that found it.
    if (!sources.items && sources.repository && sources.mainExecutor) {
        auto vault = std::make_shared<MainThreadVault>(*sources.repository, *sources.mainExecutor);
        dependencies.items = [vault](const std::vector<MCPUpstreamCredentialHeader>& headers) {
            // A server without credential headers names no item: every call
            // of it was held up behind whatever the main thread was doing,
            // for an answer that needs no look at the vault.
            if (headers.empty()) {
                return std::vector<MCPHTTPResolvedItem>{};
            }
            // Capturing by reference works because `onMain` returns only after the work has run.
            return vault->onMain([&] { return vault->resolver.resolveItems(headers); });
        };
        dependencies.secret = [vault](const MCPHTTPResolvedItem& item) {
            const platform::SecretBytes value = vault->onMain([&] { return vault->resolver.resolve(item); });
            return std::string(value.view());
        };
    }
    // The approver is captured as a pointer and may be null; `approveAdmission` then refuses.
    dependencies.approve = [approver = sources.approver](
                               const MCPServerDefinition& definition, const MCPHTTPPrincipal& principal,
                               const std::string& tool, const std::vector<MCPHTTPResolvedItem>& items,
                               const MCPHTTPAdmissionAsker& asker) {
        return approveAdmission(approver, definition, principal, tool, items, asker);
    };
    dependencies.recordAdmission = [&auditLog, clock](const MCPHTTPGrantSummary& grant) {
        auditLog.append(admissionRecord(grant, clock()), false);
    };
    dependencies.recordLifecycle = [&auditLog](const MCPHTTPGrantAuditEvent& event) {
        auditLog.append(recordMCPHTTPGrantLifecycleAudit(event), true);
    };
    // The settings are read at each call, so a changed switch counts without building the
    // authority anew.
    dependencies.enabled = [&sharedDefaults, &mcpDefaults] {
        return MCPHTTPAuthority::defaultEnabled(sharedDefaults, mcpDefaults);
    };
    dependencies.clock = clock;
    dependencies.ttl = [&sharedDefaults](bool carriesCredentials) {
        return MCPHTTPAuthority::defaultTTL(sharedDefaults, carriesCredentials);
    };
    return std::make_unique<MCPHTTPAuthority>(std::move(dependencies));
}

} // namespace quorvel::MCPHTTPAuthorityHookup
