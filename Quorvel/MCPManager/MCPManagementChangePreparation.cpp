/*
 * Turns a management request into preview text, a validation and an apply closure, so that a
 * person can see the effect before it happens. prepare checks access and lock, finds the server
 * and its workspace file, reads the file's bytes and hands them to the branch for the request's
 * kind. Catalog and wrap keep those bytes in a WorkspaceGuard and compare them again later. Wrap
 * and HTTP enrolment pass through addingAutomaticCatalog, which calls prepare again and joins a
 * catalog recording to the change. The closures run later, and those that record a catalog need
 * this object or its sources to be still alive.
 */
#include "Quorvel/MCPManager/MCPManagementChangePreparation.hpp"

#include "Quorvel/MCPManager/MCPDeclarationChange.hpp"
#include "Quorvel/MCPManager/MCPProtectionChange.hpp"
#include "Quorvel/MCPManager/MCPRegistrySnapshotBuilder.hpp"

#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPCatalogCapture.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerCatalogCapture.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/MCP/Activity/MCPCatalogRecording.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientActionSupport.hpp"
#include "KeysteadBridge/MCP/Clients/MCPHTTPClientConfiguration.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;
using Case = MCPManagementError::Case;
using Kind = MCPManagementOperationKind;

namespace {

// A wrap the client file refuses, in the wrap's own words: a file changed
// since the plan is stale; the rest cannot be made as asked.
template <class Work>
auto inWrapWords(Work&& work) -> decltype(work()) {
    // Returning the call directly lets the same helper serve work that yields a plan and work that
    // yields nothing. Exceptions of other types pass through unchanged.
    try {
        return work();
    } catch (const MCPLocalMCPClientWrapError& failure) {
        using Wrap = MCPLocalMCPClientWrapError::Case;
        throw MCPManagementError(failure.kind() == Wrap::checksumMismatch
                                     ? MCPManagementError::Case::stale
                                     : MCPManagementError::Case::invalidRequest,
                                 failure.description());
    }
}

// Limits the helper run that records a local server's catalog. The HTTP capture is not given it.
constexpr std::chrono::seconds catalogTimeLimit{180};

// The project file as the change was prepared against it: a step that
// finds other bytes there ends stale before it writes anything.
struct WorkspaceGuard {
    fs::path file;
    std::string bytes;

    void check() const {
        // The whole file is compared byte for byte, so even an edit of white space or of another
        // server's entry ends the change as stale.
        if (MCPWorkspaceStore::readFile(file) != bytes) {
            throw MCPManagementError(Case::stale);
        }
    }
};

// Why the server a change names is declared nowhere the manager loads:
// the workspace file that names it cannot be used, and what is wrong with
// it. None when no such file names the server.
std::optional<std::string> unusableDeclarationOf(const std::vector<fs::path>& roots,
                                                 const std::string& serverID) {
    // A root whose definitions load is passed over, as the lookup has already covered it. For the
    // others the reason is noted first, and the file is then read loosely as plain JSON to see
    // whether it names this server at all.
    for (const fs::path& root : roots) {
        std::string why;
        try {
            (void)MCPWorkspaceStore::loadDefinitions(root);
            continue;
        } catch (const MCPUpstreamValidationError& failure) {
            why = failure.description();
        } catch (const MCPManagementError& failure) {
            why = std::string(failure.description());
            // A file whose outline lacks a member says which, as the
            // command line's wrap does.
            try {
                if (const auto lack =
                        MCPWorkspaceStore::outlineLack(MCPWorkspaceStore::readWorkspaceFile(root))) {
                    // A lack that begins with "has no" reads as "It has no ... . Add it."; any
                    // other gets just the full stop, since adding something would not be the
                    // remedy.
                    why = "It " + *lack + (lack->starts_with("has no") ? ". Add it." : ".");
                }
            } catch (const std::exception&) {
            }
        } catch (const std::exception&) {
            // An error of another kind gives no reason worth showing, so this root is skipped.
            continue;
        }
        try {
            const fs::path resolved = MCPWorkspaceStore::resolvedRoot(root);
            const auto parsed = json::tryParse(MCPWorkspaceStore::readWorkspaceFile(root));
            if (!parsed || !parsed->is_object() || !parsed->contains("mcpUpstreams") ||
                !parsed->at("mcpUpstreams").is_array()) {
                continue;
            }
            for (const json::Json& entry : parsed->at("mcpUpstreams")) {
                // One malformed entry does not end the search, as the server asked for may be
                // named further down the same list.
                if (!entry.is_object() || !entry.contains("name") || !entry.at("name").is_string()) {
                    continue;
                }
                const MCPServerIdentity identity{resolved.string(), entry.at("name").get<std::string>()};
                // The ID is computed from the resolved folder and the name, so a server of the
                // same name in another workspace does not match.
                if (MCPWorkspaceStore::serverID(identity) == serverID) {
                    return "The workspace file " +
                           (resolved / MCPWorkspaceStore::configFolder / MCPWorkspaceStore::configFileName)
                               .string() +
                           " cannot be used. " + why + " Then try again.";
                }
            }
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Collects the variables that the catalog helper is started with.
std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Split at the first equals sign, so A=b=c gives the name A and the value b=c. An entry
        // without the sign or with nothing before it is left out, and for a repeated name emplace
        // keeps the first value.
        if (const auto equals = text.find('='); equals != std::string_view::npos && equals > 0) {
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    return environment;
}

} // namespace

MCPManagementChangePreparation::MCPManagementChangePreparation(Options options)
    : options_(std::move(options)) {}

MCPPreparedManagementChange
MCPManagementChangePreparation::prepare(const MCPManagementOperationRequest& request) const {
    // Revoking is exempt, so a grant can still be withdrawn while MCP access is off. The lock
    // check that follows applies to it as well.
    if (request.kind != Kind::revoke && !options_.accessEnabled()) {
        throw MCPManagementError(Case::mcpAccessDisabled);
    }
    if (!options_.unlocked()) {
        throw MCPManagementError(Case::denied);
    }
    // Handled before any workspace is read: a revocation needs only the grant's ID, and a broken
    // project file must not stand in its way.
    if (request.kind == Kind::revoke) {
        return revoke(request);
    }
    const MCPManagerSources& sources = *options_.sources;
    const std::vector<fs::path> roots = sources.workspaceRoots();
    const std::vector<MCPServerDefinition> definitions = sources.declaredDefinitions(roots);
    // True for a declare request that points at an entry found in a client's file and states
    // nothing of its own about the server. A workspace ID or a source server ID may still come
    // with it; the latter is refused in any other request.
    const bool namesClientEntryOnly =
        request.kind == Kind::declare && !request.serverID && request.findingID && !request.name &&
        !request.command && !request.arguments && !request.policy && !request.endpoint && !request.transport;
    if (request.sourceServerID && !namesClientEntryOnly) {
        throw MCPManagementError(Case::invalidRequest);
    }
    // Points into the local list of definitions and is good only during this call, so whatever a
    // closure needs later has to be copied out of it.
    const MCPServerDefinition* definition = nullptr;
    if (request.serverID) {
        for (const MCPServerDefinition& candidate : definitions) {
            if (MCPWorkspaceStore::serverID(candidate.identity) == *request.serverID) {
                definition = &candidate;
                break;
            }
        }
    }
    // A matched server brings its own workspace. Without one, only a declare request can name a
    // workspace, and that must be among the known roots.
    std::optional<fs::path> root;
    if (definition != nullptr) {
        root = fs::path(definition->identity.workspacePath);
    } else if (request.kind == Kind::declare && request.workspaceID) {
        for (const fs::path& candidate : roots) {
            if (MCPManagerSources::workspaceID(candidate.string()) == *request.workspaceID) {
                root = candidate;
                break;
            }
        }
    }
    // A server that was not found may be missing only because its file cannot be loaded. Saying so
    // tells the person more than the plain notFound below.
    if (!root && request.serverID) {
        if (auto why = unusableDeclarationOf(roots, *request.serverID)) {
            throw MCPManagementError(Case::invalidRequest, std::move(*why));
        }
    }
    if (!root) {
        throw MCPManagementError(Case::notFound);
    }
    const fs::path file = MCPWorkspaceStore::workspaceFileURL(*root);
    // These bytes are the state that the change is prepared against. The guards below keep them to
    // notice a later edit.
    std::string bytes = MCPWorkspaceStore::readFile(file);
    // A function rather than a value, so the client files are scanned only on the paths that use
    // the result. The scanner inside it can be run again with another set of declarations; it
    // copies the roots but refers to the sources.
    const auto clientEntries = [&] {
        return MCPDeclarationChange::ClientEntries{
            sources.scanClientConfigs(definitions, roots), definitions, sources.home(),
            [&sources, roots](const std::vector<MCPServerDefinition>& declared) {
                return sources.scanClientConfigs(declared, roots);
            }};
    };
    std::vector<MCPServerDefinition> declared;
    try {
        // Parsed from the bytes just read rather than taken from the earlier list, so the
        // declarations and the bytes passed on belong together.
        declared = MCPWorkspaceStore::definitions(bytes, *root);
    } catch (const MCPManagementError& error) {
        // Duplicate names normally end the request here. The exception is a request that names
        // just a client entry and no source server: it goes to the repair, which gets an empty
        // list since the declarations could not be read.
        if (error.kind() != Case::duplicateServerNames || !namesClientEntryOnly || request.sourceServerID) {
            throw;
        }
        const auto entries = clientEntries();
        return MCPDeclarationChange::prepareDuplicateRepair(request, {*root, file, std::move(bytes), {}},
                                                            entries);
    }

    switch (request.kind) {
    case Kind::declare: {
        // Kept in a local because prepare gets only a pointer to it, null when the request names
        // no finding.
        const auto entries = request.findingID ? std::optional(clientEntries()) : std::nullopt;
        return MCPDeclarationChange::prepare(request, definition,
                                             {*root, file, std::move(bytes), std::move(declared)},
                                             sources.credentialOptions(), entries ? &*entries : nullptr);
    }
    case Kind::configure:
    case Kind::policy:
    case Kind::credential:
        return MCPDeclarationChange::prepare(request, definition,
                                             {*root, file, std::move(bytes), std::move(declared)},
                                             sources.credentialOptions());
    // The kinds from here on use the definition without a test: a root without a definition is
    // possible only for declare, and a missing root has already thrown.
    case Kind::catalog:
        return catalog(*definition, *root, std::move(bytes));
    case Kind::enrollHTTP:
        return enrollHTTP(request, *definition);
    case Kind::unwrap:
        return unwrap(request, *definition, std::move(bytes));
    case Kind::wrap:
        return wrap(request, *definition, std::move(bytes));
    default:
        throw MCPManagementError(Case::invalidRequest);
    }
}

MCPPreparedManagementChange
MCPManagementChangePreparation::revoke(const MCPManagementOperationRequest& request) const {
    if (!request.grantID) {
        throw MCPManagementError(Case::invalidRequest);
    }
    const platform::Uuid grant = *request.grantID;
    MCPPreparedManagementChange change;
    // A grant the stdio proxy holds is revoked as one, whatever transport the
    // request names: revoked at the HTTP authority, which does not know it,
    // it would be reported revoked and go on deciding.
    const auto heldByStdioProxy = [grants = options_.agentGrants, grant] {
        const std::vector<AgentJITGrant> active =
            grants.active ? grants.active() : std::vector<AgentJITGrant>{};
        return std::any_of(active.begin(), active.end(), [&](const AgentJITGrant& candidate) {
            return candidate.id == grant && isMCPStdioProxyGrant(candidate);
        });
    };
    // Either condition is enough. A grant held by the proxy comes here even if the request names
    // HTTP, and a request that names stdio comes here even if nothing holds the grant, in which
    // case validation reports notFound.
    if (request.transport == MCPUpstreamTransport::stdio || heldByStdioProxy()) {
        // Only a grant the stdio proxy obtained is revoked here: any other
        // agent grant belongs to the Access Center.
        const auto check = [heldByStdioProxy] {
            if (!heldByStdioProxy()) {
                throw MCPManagementError(Case::notFound);
            }
        };
        change.preview =
            "Revoke STDIO MCP grant " + grant.uppercaseString() + ". Its managed child process will stop.";
        change.validate = check;
        change.apply = [check, revoke = options_.agentGrants.revoke, grant] {
            // Checked again because the grant may have ended between validation and apply.
            check();
            revoke(grant);
            return std::string(stdioGrantRevokedMessage);
        };
        return change;
    }
    change.preview = "Revoke MCP grant " + grant.uppercaseString() + ". New calls require admission.";
    // Nothing is looked up beforehand for these grants; if revokeGrant throws, that ends the
    // apply.
    change.validate = [] {};
    change.apply = [revokeGrant = options_.revokeGrant, grant] {
        revokeGrant(grant);
        return std::string(grantRevokedMessage);
    };
    return change;
}

MCPPreparedManagementChange MCPManagementChangePreparation::catalog(const MCPServerDefinition& definition,
                                                                    const fs::path& root,
                                                                    std::string workspaceBytes) const {
    const MCPManagerSources& sources = *options_.sources;
    const fs::path home = sources.home();
    const std::string searchPath = options_.searchPath;
    // Scans the client files anew on each call, so the answer in apply can differ from the one at
    // preparation. The sources are held by reference, the home and the search path by value.
    const auto blockCheck = [&sources, home, searchPath](const MCPServerDefinition& server) {
        const auto roots = sources.workspaceRoots();
        const auto findings = sources.scanClientConfigs(sources.declaredDefinitions(roots), roots);
        if (auto blocked = mcpCatalogReadinessError(server, findings, home, searchPath)) {
            throw *blocked;
        }
    };
    // A server that cannot be recorded now fails here, before a preview is offered.
    blockCheck(definition);
    auto guard = std::make_shared<WorkspaceGuard>(
        WorkspaceGuard{MCPWorkspaceStore::workspaceFileURL(root), std::move(workspaceBytes)});
    const std::string& name = definition.identity.upstreamName;
    MCPPreparedManagementChange change;
    // Validation compares the project file only. Whether the server is ready to be recorded is
    // asked again in apply.
    change.validate = [guard] { guard->check(); };
    if (definition.upstream.isLocalProcess()) {
        change.preview =
            "Record catalog for " + name +
            ". A short-lived server will start after native MCP admission.\nOnly initialize and tools/list "
            "are "
            "sent; no tool is called. Advertised tools and schemas will be recorded. If all tool-policy "
            "lists "
            "are empty, recorded tools will be added to Allow. Existing Allow, Approval, and Block decisions "
            "remain unchanged. The probe admission ends after capture; the first actual tool call still "
            "requires runtime admission.";
        // The project file may come from anyone: the person sees what the
        // recording starts before it does.
        std::string launch = definition.upstream.command.value_or("");
        // The arguments are shown in redacted form, and this text is only for reading: the
        // recording is started by the server's name and root.
        for (const std::string& argument :
             AgentCommandRedactor::redactedArguments(definition.upstream.args)) {
            launch += " " + argument;
        }
        change.preview += "\nLaunch: " + launch;
        change.apply = [guard, blockCheck, definition, root, tool = options_.commandLineTool, home] {
            // The helper is given a name and a folder, not the launch that was shown, so the file
            // has to be the reviewed one at this point.
            guard->check();
            blockCheck(definition);
            runMCPCatalogHelper(tool, definition.identity.upstreamName, root, processEnvironment(), home,
                                catalogTimeLimit);
            return std::string(catalogRecordedMessage);
        };
        return change;
    }
    change.preview =
        "Record HTTP catalog for " + name +
        ".\nQuorvel will initialize the localhost server and call tools/list only. No tool will execute. If "
        "all tool-policy lists are empty, recorded tools will be added to Allow. Existing Allow, Approval, "
        "and "
        "Block decisions remain unchanged. Required credentials need native approval.\nThis is a manager "
        "catalog capture, not a client session; runtime admission is still required for client use.";
    change.apply = [guard, blockCheck, definition, root, authority = options_.authority, now = options_.now] {
        guard->check();
        blockCheck(definition);
        // Loaded again so that the authority is given the identity and the revision as they are
        // now. The prepared definition remains in use if no loaded one has the same ID.
        MCPServerDefinition current = definition;
        const std::string serverID = MCPWorkspaceStore::serverID(definition.identity);
        for (const MCPServerDefinition& loaded : MCPWorkspaceStore::loadDefinitions(root)) {
            if (MCPWorkspaceStore::serverID(loaded.identity) == serverID) {
                current = loaded;
                break;
            }
        }
        const MCPHTTPAuthorityReply reply =
            authority({MCPHTTPAuthorityCommand::CatalogCapture{current.identity, current.revision}});
        // A reply may come without a lease. The capture then runs with no extra headers or
        // secrets, and the lease check does nothing.
        const std::optional<MCPHTTPLease> lease = reply.lease;
        // Handed to the capture and called once more after it, so that a lease withdrawn in the
        // meantime ends the recording with denied.
        const auto checkLease = [&] {
            if (!lease) {
                return;
            }
            const MCPHTTPAuthorityReply checked = authority({MCPHTTPAuthorityCommand::Validate{
                lease->grant.id, lease->grant.principal, lease->grant.sessionID, lease->grant.revision}});
            if (!checked.valid) {
                throw MCPManagementError(Case::denied);
            }
        };
        std::vector<MCPUpstreamToolDescriptor> tools = MCPHTTPCatalogCapture::capture(
            current.upstream.url.value_or(""), lease ? lease->headers : std::map<std::string, std::string>{},
            lease ? lease->secrets : std::vector<std::string>{}, checkLease);
        checkLease();
        // The capture may take a while. This confirms that the file still holds the guard's bytes,
        // from which the replacement below is built.
        guard->check();
        // As a stdio catalog is: a schema the declaration cannot hold is
        // recorded as a plain object rather than failing the recording of a
        // server that answered.
        const MCPUpstreamConfig recorded =
            current.upstream.recordingCatalog(recordableCatalog(std::move(tools)), now());
        MCPPreparedFileChange write{guard->file, guard->bytes,
                                    MCPDeclarationChange::rewrittenWorkspace(guard->bytes, recorded, false)};
        (void)MCPWorkspaceStore::definitions(write.replacement, root);
        // The replacement has just been parsed as definitions. Text the store would not accept
        // throws there, and the project file stays as it was.
        write.apply();
        return std::string(catalogRecordedMessage);
    };
    return change;
}

MCPPreparedManagementChange
MCPManagementChangePreparation::enrollHTTP(const MCPManagementOperationRequest& request,
                                           const MCPServerDefinition& definition) const {
    // Enrolment is for servers reached over HTTP, and it needs to know whose file gets the entry.
    if (definition.upstream.isLocalProcess() || !request.client) {
        throw MCPManagementError(Case::invalidRequest);
    }
    const MCPHTTPAssociationBinding binding{MCPWorkspaceStore::serverID(definition.identity),
                                            definition.identity, *request.client};
    // False, because enrolling writes the client's file and not the project file, so a catalog
    // change prepared now still matches its bytes when its turn comes.
    return addingAutomaticCatalog(
        MCPHTTPEnrollmentChange::prepare(binding, options_.sources->home(), options_.authority), definition,
        false);
}

// Looks through the client files afresh and returns the matching entries of all clients. The
// callers narrow them down by finding or by client.
std::vector<MCPClientServerFinding>
MCPManagementChangePreparation::entriesOf(const MCPServerDefinition& definition) const {
    const MCPManagerSources& sources = *options_.sources;
    const auto roots = sources.workspaceRoots();
    std::vector<MCPClientServerFinding> entries;
    for (MCPClientServerFinding& finding :
         sources.scanClientConfigs(sources.declaredDefinitions(roots), roots)) {
        if (MCPManagerSources::findingMatches(finding, definition, sources.home())) {
            entries.push_back(std::move(finding));
        }
    }
    return entries;
}

// Works in one of two ways. With a finding, that entry is repaired or wrapped. Without one, the
// client named in the request decides: its existing entry is wrapped, or a new one is planned if
// it has none. Both ways but the repair end in the same preview, guard and catalog step.
MCPPreparedManagementChange MCPManagementChangePreparation::wrap(const MCPManagementOperationRequest& request,
                                                                 const MCPServerDefinition& definition,
                                                                 std::string workspaceBytes) const {
    using Source = MCPClientConfigSource;
    const fs::path home = options_.sources->home();
    const fs::path root(definition.identity.workspacePath);
    const std::string tool = options_.commandLineTool.string();
    auto guard = std::make_shared<WorkspaceGuard>(
        WorkspaceGuard{MCPWorkspaceStore::workspaceFileURL(root), std::move(workspaceBytes)});
    const std::vector<MCPClientServerFinding> entries = entriesOf(definition);
    std::optional<MCPLocalMCPClientWrap::Plan> plan;
    // A finding must be among the entries that belong to this server. One that has vanished since,
    // or belongs to another server, ends as notFound.
    if (request.findingID) {
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const MCPClientServerFinding& f) {
            return f.id() == *request.findingID;
        });
        if (entry == entries.end()) {
            throw MCPManagementError(Case::notFound);
        }
        if (const auto binding = MCPLocalMCPClientWrap::prepareWorkspaceBinding(*entry, home)) {
            // A project entry that already launches through the proxy only
            // needs to name its workspace.
            const std::string client(displayName(entry->source));
            const std::string next = cursorSourceSwitchWarning(entry->source, entry->configScope,
                                                               entry->workspacePathLabel, entry->serverName);
            MCPPreparedManagementChange change;
            change.preview = "Repair " + client + " setup for " + entry->serverName +
                             "\nFile: " + entry->configPathLabel + "\nWorkspace: " + root.string() +
                             "\nChange: " +
                             (entry->source == Source::vscode
                                  ? "Bind this project entry to its workspace using WORKSPACE_FOLDER_PATHS."
                                  : "Bind this project entry using WORKSPACE_FOLDER_PATHS.") +
                             "\nPreserved: Other client settings and tool policy.\nNext: " + next;
            // Inside these closures change is the file change of the binding, not the management
            // change being built around it.
            change.validate = [guard, change = *binding] {
                guard->check();
                change.validate();
            };
            change.apply = [guard, change = *binding, client, next] {
                guard->check();
                change.apply();
                return client + " configuration repaired. " + next;
            };
            // Returned without the automatic catalog: the entry already goes through the proxy,
            // and the repair adds just its workspace.
            return change;
        }
        plan = inWrapWords(
            [&] { return MCPLocalMCPClientWrap::globalChanges(*entry, tool, std::nullopt, home); });
    } else {
        // Without a finding the server must be a local process, the client must be named, and the
        // declared launch must not already be the manager's own, which would wrap the proxy in
        // itself.
        if (!definition.upstream.isLocalProcess() || !request.client ||
            MCPProtectionChange::isQuorvelManagerLaunch(definition.upstream)) {
            throw MCPManagementError(Case::invalidRequest);
        }
        const Source client = *request.client;
        std::vector<MCPClientServerFinding> own;
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(own),
                     [&](const MCPClientServerFinding& f) { return f.source == client; });
        // Only the chosen client's entries are offered, so an entry of the same server in another
        // client's file is left alone.
        if (const auto target = MCPLocalMCPClientWrap::selectTarget(definition.identity.upstreamName, own)) {
            plan = inWrapWords(
                [&] { return MCPLocalMCPClientWrap::globalChanges(*target, tool, std::nullopt, home); });
        } else {
            const bool probed =
                client == Source::devin || client == Source::vscode || client == Source::antigravity;
            // A new entry is planned only for a client that has none. If the client has entries
            // but no target could be chosen, the request is unsupported, as it is for the two
            // clients named here. The three probed ones must also be reported as installed: for
            // vscode with no clientInstalled function set, the inner test is false and the request
            // is refused.
            if (!own.empty() || client == Source::codex || client == Source::quorvelCatalog ||
                (probed && !(options_.clientInstalled && options_.clientInstalled(client)))) {
                throw MCPManagementError(Case::unsupported);
            }
            plan = inWrapWords([&] {
                return MCPLocalMCPClientWrap::plan(client, definition.identity.upstreamName, root.string(),
                                                   tool, home, definition.upstream);
            });
        }
    }
    // Each path that gets here has set the plan; the others have returned or thrown.
    MCPPreparedManagementChange change;
    change.preview = MCPProtectionChange::protectPreviewText(*plan);
    change.validate = [guard] { guard->check(); };
    // The plan is copied into the closure, so what is applied is what the preview describes, and
    // the wrap's errors are translated here as they were while planning.
    change.apply = [guard, plan = *plan, tool, home] {
        guard->check();
        inWrapWords([&] { MCPLocalMCPClientWrap::apply(plan, tool, home); });
        return std::string(MCPProtectionChange::appliedMessage);
    };
    change = MCPProtectionChange::addingFilesystemRootDeclaration(std::move(change), definition);
    // Compares the declaration with itself after the filesystem root is added. A difference means
    // that applying rewrites the project file, which tells the catalog step to prepare itself
    // again afterwards.
    const bool declarationChanged =
        MCPProxyClientLaunch::addingFilesystemRoot(definition.upstream, root) != definition.upstream;
    return addingAutomaticCatalog(std::move(change), definition, declarationChanged);
}

MCPPreparedManagementChange
MCPManagementChangePreparation::unwrap(const MCPManagementOperationRequest& request,
                                       const MCPServerDefinition& definition,
                                       std::string workspaceBytes) const {
    // A server reached over HTTP with a client named is handled further down, where its
    // association is revoked too. A local server, or a request that names no client, is found by
    // its entry.
    if (definition.upstream.isLocalProcess() || !request.client) {
        const fs::path root(definition.identity.workspacePath);
        const std::vector<MCPClientServerFinding> entries = entriesOf(definition);
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const MCPClientServerFinding& f) {
            // Without a finding in the request nothing matches, and the result is notFound rather
            // than a guess at some entry.
            return request.findingID && f.id() == *request.findingID;
        });
        if (entry == entries.end()) {
            throw MCPManagementError(Case::notFound);
        }
        const MCPLocalMCPClientUnwrap::Plan plan = MCPLocalMCPClientUnwrap::plan(
            *entry, options_.sources->workspaceRoots(), std::nullopt, options_.sources->home());
        // The workspace file may change while the person reviews: only the
        // launch the entry gets back counts (its command, its arguments and
        // how many variables it declares), which the unwrap compares with
        // its plan; a changed value of a variable changes nothing here.
        (void)workspaceBytes;
        MCPPreparedManagementChange change;
        change.preview = MCPProtectionChange::removeProtectionPreviewText(plan);
        change.validate = [] {};
        change.apply = [plan] {
            try {
                MCPLocalMCPClientUnwrap::apply(plan);
            } catch (const MCPLocalMCPClientUnwrapError& failure) {
                using Unwrap = MCPLocalMCPClientUnwrapError::Case;
                // Both kinds mean that something moved since the plan, so they become stale and
                // the person can prepare the change again. Any other failure is an invalid
                // request, and the description is passed on either way.
                const bool changed = failure.kind() == Unwrap::declarationChanged ||
                                     failure.kind() == Unwrap::checksumMismatch;
                throw MCPManagementError(changed ? Case::stale : Case::invalidRequest, failure.description());
            }
            return std::string(MCPProtectionChange::removedMessage);
        };
        return change;
    }
    const MCPHTTPAssociationBinding binding{MCPWorkspaceStore::serverID(definition.identity),
                                            definition.identity, *request.client};
    // Planned now, so that a client file that cannot be changed is reported before anything is
    // revoked.
    const MCPPreparedFileChange removal =
        MCPHTTPClientConfiguration::prepareMCPClientConfigChanges(binding, options_.sources->home());
    MCPPreparedManagementChange change;
    change.preview = "Remove the managed " + std::string(displayName(binding.client)) + " entry for " +
                     definition.identity.upstreamName +
                     " and revoke its association token.\nFile: " + removal.fileURL.string() +
                     "\nNo vault credentials will be exported.";
    change.validate = [removal] { removal.validate(); };
    change.apply = [removal, binding, revokeBinding = options_.revokeBinding] {
        // The order matters. A client file that has changed stops the step while the association
        // is still intact. If the removal fails after the revocation, what is left is an entry
        // whose token no longer counts, not a working token without an entry.
        removal.validate();
        revokeBinding(binding);
        removal.apply();
        return std::string(managedEntryRemovedMessage);
    };
    return change;
}

// Leaves the change alone if no catalog is missing, adds a note if recording is blocked, and
// otherwise joins the recording to it. In the joined case a recording that fails does not undo the
// change already applied; it only alters the message.
MCPPreparedManagementChange
MCPManagementChangePreparation::addingAutomaticCatalog(MCPPreparedManagementChange change,
                                                       const MCPServerDefinition& definition,
                                                       bool declarationChanged) const {
    if (!definition.upstream.catalog.empty()) {
        return change;
    }
    const MCPManagerSources& sources = *options_.sources;
    const auto roots = sources.workspaceRoots();
    const auto findings = sources.scanClientConfigs(sources.declaredDefinitions(roots), roots);
    const auto blocked = mcpCatalogReadinessError(definition, findings, sources.home(), options_.searchPath);
    // Tools named under Tool policy are the setup a server that needs its
    // environment gets in the place of a recorded catalog: nothing is
    // missing then, whatever recording could not do.
    const auto& policy = definition.upstream.tools;
    // Either an allowed or an approved tool is enough. A policy that only blocks tools does not
    // count as setup, so that case goes on to the note below.
    if (blocked && blocked->kind() == Case::catalogEnvironmentRequired &&
        (!policy.allow.empty() || !policy.approve.empty())) {
        return change;
    }
    if (blocked) {
        change.preview += "\n\nAutomatic catalog recording is unavailable. Setup may remain incomplete.\n" +
                          std::string(blocked->description());
        // The capture copies the old apply before the assignment replaces it, so the new function
        // calls the original and not itself. Validation stays as it was.
        change.apply = [protect = change.apply, reason = std::string(blocked->description())] {
            return protect() + " Setup incomplete: " + reason;
        };
        return change;
    }
    MCPManagementOperationRequest catalogRequest(Kind::catalog,
                                                 MCPWorkspaceStore::serverID(definition.identity));
    // Goes through the whole of prepare, so access, the lock and the project file are checked
    // again. If that throws, the joined change is not offered at all.
    MCPPreparedManagementChange catalogChange = prepare(catalogRequest);
    MCPPreparedManagementChange combined;
    combined.preview = change.preview +
                       "\n\nCatalog recording is included automatically after protection.\n" +
                       catalogChange.preview;
    // Both parts are validated before either is applied, so a project file that is already stale
    // stops the protection too.
    combined.validate = [protect = change.validate, recordValidate = catalogChange.validate] {
        protect();
        recordValidate();
    };
    combined.apply = [this, protect = change.apply, catalogChange, definition, declarationChanged] {
        // Stands outside the try: if the protection fails, its error goes to the caller and no
        // recording is attempted.
        std::string message = protect();
        // A copy, because the captured change is constant inside this closure and may have to be
        // replaced.
        MCPPreparedManagementChange recording = catalogChange;
        try {
            // The protection has just rewritten the project file, and the guard of the earlier
            // catalog change still holds the bytes from before. It would end as stale, so the
            // recording is prepared again from the new file.
            if (declarationChanged) {
                recording = prepare(MCPManagementOperationRequest(
                    Kind::catalog, MCPWorkspaceStore::serverID(definition.identity)));
            }
            recording.validate();
            (void)recording.apply();
        } catch (const MCPManagementError& error) {
            // The applied protection stands: only the setup is incomplete.
            return message + " Setup incomplete: catalog recording did not finish. " +
                   std::string(error.description());
        } catch (const std::exception&) {
            // Errors of other types are reported with the description for catalogStartupFailed,
            // and their own text is not shown.
            return message + " Setup incomplete: catalog recording did not finish. " +
                   std::string(MCPManagementError(Case::catalogStartupFailed).description());
        }
        return message +
               " Catalog recorded automatically. Review tool policy, then reconnect the client. Runtime "
               "admission is still required.";
    };
    return combined;
}

} // namespace quorvel
