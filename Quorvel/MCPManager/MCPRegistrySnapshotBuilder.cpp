/*
 * Joins the declared servers, the findings from the clients' config files, recent activity and the
 * credential index into one registry snapshot. build() gathers those inputs once and hands the
 * same set to serverSnapshot for each definition, so all servers in a snapshot are judged from the
 * same data. Within a server the order of steps matters: the client associations are filled before
 * the catalog block reason that reads them, and the readiness checklist comes last because it
 * takes the filled server. A workspace file that fails to load or a reference that does not parse
 * is left out instead of ending the build. The revision covers servers and discoveries, not
 * diagnostics, workspaces or protectable clients.
 */
#include "Quorvel/MCPManager/MCPRegistrySnapshotBuilder.hpp"

#include "QuorvelBridgeHost/MCPManagement/MCPManagerCatalogCapture.hpp"

#include "KeysteadBridge/MCP/Activity/MCPReadinessProjection.hpp"
#include "KeysteadBridge/MCP/Clients/MCPDiscoveryProjection.hpp"
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;

std::optional<MCPManagementError>
mcpCatalogReadinessError(const MCPServerDefinition& definition,
                         const std::vector<MCPClientServerFinding>& findings, const fs::path& home,
                         std::string_view searchPath) {
    int environmentCount = 0;
    for (const MCPClientServerFinding& finding : findings) {
        // Four tests must hold for an entry to count: it matches the definition, is not disabled,
        // is not overridden by another entry, and launches the server directly instead of through
        // the proxy.
        if (MCPManagerSources::findingMatches(finding, definition, home) &&
            finding.status != MCPClientServerAdmissionStatus::disabled &&
            finding.precedence != MCPClientConfigPrecedence::overridden && !finding.isQuorvelProxyLaunch) {
            // The largest single entry counts, not the sum: direct entries with 2 and 3
            // environment values give 3. With no direct entry the count stays 0.
            environmentCount = std::max(environmentCount, finding.childEnvironmentCount);
        }
    }
    return MCPManagerCatalogCapture::readiness(definition.upstream, definition.identity.workspacePath,
                                               environmentCount, searchPath, home);
}

// The builder keeps the sources pointer, not a copy, so the sources must be set and outlive it.
// build() also calls activity and now without testing them, and an empty std::function throws when
// called.
MCPRegistrySnapshotBuilder::MCPRegistrySnapshotBuilder(Options options) : options_(std::move(options)) {}

std::optional<MCPCredentialBindingView>
MCPRegistrySnapshotBuilder::credentialBindingView(const MCPCredentialBindingRow& row,
                                                  const std::map<std::string, MCPCredentialOption>& options) {
    MCPHeaderReference reference;
    try {
        reference = MCPHeaderReference::parse(row.value);
    } catch (const std::exception&) {
        // A value that does not parse as a reference yields no view, and addCredentialBindings
        // then adds neither a binding nor a label for it.
        return std::nullopt;
    }
    MCPCredentialBindingView view;
    view.name = row.name;
    view.kind = row.kind;
    // The index is searched by the lowercased item, so its keys must be lowercase to be found. The
    // reference keeps its own spelling for the fallback below.
    if (const auto found = options.find(platform::text::lowercased(reference.item)); found != options.end()) {
        view.itemLabel = found->second.label;
        view.itemID = found->second.id;
        view.folderPath = found->second.folderPath;
        view.environments = found->second.environments;
        return view;
    }
    // The item is not in the index, so the view is built from the reference alone: a UUID gets a
    // general label because it tells a reader nothing, while a name is shown as written. Folder
    // path and environments keep their defaults. An item "Deploy key" becomes the label "Deploy
    // key", and its ID is the reference type, a colon and "Deploy key".
    view.itemLabel = platform::Uuid::parse(reference.item) ? std::string("Vault item") : reference.item;
    view.itemID = reference.type + ":" + reference.item;
    return view;
}

namespace {

// The error's own text asks for the setup "before protecting the client",
// which reads as a step left undone once every client already is.
constexpr std::string_view environmentRequiredOnceProtected =
    "This server requires environment setup. Catalog recording is limited to environment-free STDIO "
    "launches. The client is protected: name its tools under Tool policy and keep the required credentials "
    "bound under Credentials in MCP Manager.";

// Overridden and disabled entries are passed over, and one other entry that is not wrapped decides
// for false. The flag keeps an empty case from passing as protected: one wrapped and one disabled
// entry give true, but a lone disabled entry or no entry at all gives false.
bool everyActiveClientProtected(const std::vector<MCPClientAssociation>& associations) {
    bool any = false;
    for (const MCPClientAssociation& association : associations) {
        if (association.precedence == MCPClientConfigPrecedence::overridden ||
            association.status == MCPClientServerAdmissionStatus::disabled) {
            continue;
        }
        if (association.status != MCPClientServerAdmissionStatus::admittedWrapped) {
            return false;
        }
        any = true;
    }
    return any;
}

// The known workspaces' declarations, and the servers of the files whose
// duplicate names stop them from loading.
struct LoadedDeclarations {
    // In the order of the roots, which is also the order of the servers in the snapshot and so
    // part of its revision.
    std::vector<MCPServerDefinition> definitions;
    // Filled only from files refused for duplicate names. These servers get no row of their own in
    // the snapshot; they are passed to the discovery projection.
    std::vector<MCPServerIdentity> duplicateIdentities;
};

// The servers of a file whose copies stop it from loading are not offered
// again as discoveries.
void addDuplicateIdentities(const fs::path& root, std::vector<MCPServerIdentity>& identities) {
    // Best effort: if the file cannot be read or analyzed now, its servers are simply not added
    // and the snapshot is still built.
    try {
        const std::string bytes = MCPWorkspaceStore::readFile(MCPWorkspaceStore::workspaceFileURL(root));
        // The identities are read from the replacement text the analysis proposes, since the
        // file's own text does not load. The text is used here in memory and is not written back.
        if (const auto repair = MCPWorkspaceStore::analyzeDuplicateServerNames(bytes, root)) {
            for (const MCPServerDefinition& definition :
                 MCPWorkspaceStore::definitions(repair->replacement, root)) {
                identities.push_back(definition.identity);
            }
        }
    } catch (const std::exception&) {
    }
}

LoadedDeclarations loadDeclarations(const std::vector<fs::path>& roots) {
    LoadedDeclarations loaded;
    for (const fs::path& root : roots) {
        // Each root has its own try, so one broken workspace file does not take the servers of the
        // other roots with it. The failing root is still listed among the snapshot's workspaces.
        try {
            for (MCPServerDefinition& definition : MCPWorkspaceStore::loadDefinitions(root)) {
                loaded.definitions.push_back(std::move(definition));
            }
        } catch (const MCPManagementError& error) {
            if (error.kind() == MCPManagementError::Case::duplicateServerNames) {
                addDuplicateIdentities(root, loaded.duplicateIdentities);
            }
        } catch (const std::exception&) {
        }
    }
    return loaded;
}

// One client entry that launches the server, with what its last calls say.
MCPClientAssociation clientAssociation(const MCPClientServerFinding& finding,
                                       const std::vector<MCPClientServerFinding>& findings,
                                       const std::string& serverID, const std::vector<MCPActivityRecord>& own,
                                       const fs::path& home, bool onlyRoute) {
    MCPClientAssociation association;
    association.id = finding.id();
    association.source = finding.source;
    association.scope = finding.configScope;
    association.precedence = finding.precedence;
    association.status = finding.status;
    association.configPathLabel = finding.configPathLabel;
    // This takes the whole list of findings, not just those of this server.
    const auto [canEnroll, reason] = mcpHTTPEnrollmentNotes(finding, findings);
    association.canEnrollHTTP = canEnroll;
    association.managementReason = reason;
    // A user-wide VS Code entry counts as bound without further checks once it is a proxy launch,
    // admitted as wrapped and effective. If one of these fails, the entry goes through the
    // preparation below like the others.
    bool bound = finding.source == MCPClientConfigSource::vscode &&
                 finding.configScope == MCPClientConfigScope::userGlobal && finding.isQuorvelProxyLaunch &&
                 finding.status == MCPClientServerAdmissionStatus::admittedWrapped &&
                 finding.precedence == MCPClientConfigPrecedence::effective;
    if (!bound) {
        try {
            // Only whether a binding can be prepared matters here; the prepared value itself is
            // dropped.
            bound = MCPLocalMCPClientWrap::prepareWorkspaceBinding(finding, home).has_value();
        } catch (const std::exception&) {
            // An entry whose binding cannot be worked out is reported as unbound, so that it does
            // not end the whole snapshot.
            bound = false;
        }
    }
    association.readiness = MCPClientReadiness::evaluate(finding, serverID, own, bound, onlyRoute);
    return association;
}

// The revision the portal's changes are prepared against: the servers and
// the discoveries as sent.
std::string snapshotRevision(const std::vector<MCPServerSnapshot>& servers,
                             const std::vector<MCPDiscoveredServer>& discovered) {
    // Arrays keep their order, so the same servers listed in another order give another revision.
    json::Json encodedServers = json::Json::array();
    for (const MCPServerSnapshot& server : servers) {
        encodedServers.push_back(server.toJson());
    }
    json::Json discoveries = json::Json::array();
    for (const MCPDiscoveredServer& server : discovered) {
        discoveries.push_back(encodeMCPDiscoveredServer(server));
    }
    // Each dump is a complete array, so the joined text shows where the servers end and the
    // discoveries begin.
    return sha256Hex(json::dump(encodedServers) + json::dump(discoveries));
}

} // namespace

void MCPRegistrySnapshotBuilder::addCredentialBindings(
    MCPServerSnapshot& server, const MCPUpstreamConfig& upstream,
    const std::map<std::string, MCPCredentialOption>& options) {
    // Environment rows come first and header rows follow; the bindings keep that order.
    std::vector<MCPCredentialBindingRow> rows = MCPManagerSources::environmentBindingRows(upstream.env);
    for (const MCPUpstreamCredentialHeader& header : upstream.credentialHeaders) {
        rows.push_back({header.headerName, header.reference, "header"});
    }
    // The set sorts the labels and drops repeats: three bindings of which two name the same item
    // give three bindings but two labels.
    std::set<std::string> labels;
    for (const MCPCredentialBindingRow& row : rows) {
        if (auto view = credentialBindingView(row, options)) {
            // The label is copied before the view is moved from on the next line; the other way
            // round it could be empty.
            labels.insert(view->itemLabel);
            server.credentialBindings.push_back(std::move(*view));
        }
    }
    server.credentialLabels.assign(labels.begin(), labels.end());
}

MCPServerSnapshot MCPRegistrySnapshotBuilder::serverSnapshot(
    const MCPServerDefinition& definition, const std::vector<MCPClientServerFinding>& findings,
    const std::vector<MCPActivityRecord>& records, const std::map<std::string, MCPCredentialOption>& options,
    platform::Date now) const {
    const fs::path& home = options_.sources->home();
    const MCPUpstreamConfig& upstream = definition.upstream;
    const std::string serverID = MCPWorkspaceStore::serverID(definition.identity);
    std::vector<MCPActivityRecord> own;
    std::copy_if(records.begin(), records.end(), std::back_inserter(own),
                 [&](const MCPActivityRecord& record) {
                     return record.matchesServer(serverID, definition.identity.upstreamName);
                 });

    // These pointers refer to the caller's list, which must stay unchanged while the server is
    // being built.
    std::vector<const MCPClientServerFinding*> entries;
    for (const MCPClientServerFinding& finding : findings) {
        if (MCPManagerSources::findingMatches(finding, definition, home)) {
            entries.push_back(&finding);
        }
    }
    // A client that does not name itself is known by the one entry that
    // can have started it.
    const auto routes =
        std::count_if(entries.begin(), entries.end(), [&](const MCPClientServerFinding* entry) {
            return entry->precedence != MCPClientConfigPrecedence::overridden &&
                   entry->status != MCPClientServerAdmissionStatus::disabled &&
                   MCPClientReadiness::isRouted(*entry, serverID);
        });
    MCPServerSnapshot server;
    for (const MCPClientServerFinding* entry : entries) {
        // The last argument speaks of the server, not of this entry: with one routed entry among
        // three, all three receive true; with none or two, all receive false.
        server.clientAssociations.push_back(
            clientAssociation(*entry, findings, serverID, own, home, routes == 1));
    }
    addCredentialBindings(server, upstream, options);
    server.id = serverID;
    server.identity = definition.identity;
    server.displayName = upstream.name;
    server.transport = upstream.transport;
    if (upstream.command) {
        // The label holds the file name alone, so "/opt/tools/srv" shows as "srv"; the full
        // command is kept in launchCommand.
        server.commandLabel = fs::path(*upstream.command).filename().string();
    }
    server.endpointLabel = upstream.url;
    server.policy = upstream.tools;
    server.catalog = upstream.catalog;
    server.hasCredentialHeaders = !upstream.credentialHeaders.empty();
    // Counts successful tool calls within the activity page that build() fetched, so it is not a
    // lifetime total.
    server.observedCallCount = std::count_if(own.begin(), own.end(), [](const MCPActivityRecord& record) {
        return record.kind == MCPActivityEventKind::toolCall &&
               record.outcome == MCPHTTPActivityOutcome::succeeded;
    });
    server.authorizationRevision = definition.revision;
    server.launchCommand = upstream.command;
    if (const auto blocked = mcpCatalogReadinessError(definition, findings, home, options_.searchPath)) {
        // The replacement text is used when both tests hold: the block is about the environment
        // and each active client is already wrapped. In all other cases the error's own text is
        // shown. This reads clientAssociations, which must be filled by now.
        server.catalogBlockReason = blocked->kind() == MCPManagementError::Case::catalogEnvironmentRequired &&
                                            everyActiveClientProtected(server.clientAssociations)
                                        ? std::string(environmentRequiredOnceProtected)
                                        : std::string(blocked->description());
    }
    server.catalogCapturedAt = upstream.catalogCapturedAt;
    server.catalogQuality =
        std::string(rawValue(MCPServerReadinessProjection::catalogQuality(upstream.catalog, upstream.tools)));
    server.readiness = MCPServerReadiness::checklist(server, own, now);
    return server;
}

MCPRegistryDiagnosticCode MCPRegistrySnapshotBuilder::diagnosticCode(const MCPClientServerFinding& finding) {
    using Code = MCPRegistryDiagnosticCode;
    // For a skipped file the command label can carry the scanner's reason, so it is compared with
    // the scanner's own constants before the file is touched.
    if (finding.commandLabel == MCPClientConfigScanner::tooLargeReason) {
        return Code::oversized;
    }
    if (finding.commandLabel == MCPClientConfigScanner::duplicateReason) {
        return Code::malformed;
    }
    // The scanner names a file it could not read and one whose content does
    // not parse alike; a second bounded read tells them apart.
    if (!finding.configFilePath) {
        return Code::unreadable;
    }
    // This read happens after the scan, so the code tells the file's present state: one deleted in
    // between is listed as missing.
    const MCPConfigRead read = readBoundedConfigFile(*finding.configFilePath);
    // The bytes can be read now, so the fault is put down to the content.
    if (read.bytes) {
        return Code::malformed;
    }
    switch (read.failure) {
    case MCPConfigReadFailure::missing:
        return Code::missing;
    case MCPConfigReadFailure::tooLarge:
        return Code::oversized;
    case MCPConfigReadFailure::notRegularFile:
    case MCPConfigReadFailure::unreadable:
        break;
    }
    return Code::unreadable;
}

MCPRegistrySnapshot MCPRegistrySnapshotBuilder::build() const {
    const MCPManagerSources& sources = *options_.sources;
    const std::vector<fs::path> roots = sources.workspaceRoots();
    const LoadedDeclarations loaded = loadDeclarations(roots);
    const std::vector<MCPServerDefinition>& definitions = loaded.definitions;
    // The scan takes the loaded definitions as well as the roots, so the declarations have to be
    // loaded first.
    const std::vector<MCPClientServerFinding> findings = sources.scanClientConfigs(definitions, roots);

    MCPActivityQuery query;
    // A single page at the largest allowed limit is fetched; activity beyond it does not reach
    // readiness or the call counts.
    query.limit = MCPActivityQuery::maximumLimit;
    const std::vector<MCPActivityRecord> records = options_.activity(query).records;
    const std::map<std::string, MCPCredentialOption> optionIndex = sources.credentialOptionIndex();
    // Taken once, so that all servers are judged at the same instant.
    const platform::Date now = options_.now();

    MCPRegistrySnapshot snapshot;
    for (const MCPServerDefinition& definition : definitions) {
        snapshot.servers.push_back(serverSnapshot(definition, findings, records, optionIndex, now));
    }
    for (const MCPClientServerFinding& finding : findings) {
        if (finding.status == MCPClientServerAdmissionStatus::skipped) {
            snapshot.diagnostics.push_back(
                {finding.source, finding.configPathLabel, diagnosticCode(finding)});
        }
    }
    std::vector<MCPServerIdentity> identities;
    for (const MCPServerDefinition& definition : definitions) {
        identities.push_back(definition.identity);
    }
    std::vector<MCPDiscoveredServer> discovered = MCPDiscoveryProjection::discoveredServers(
        findings, identities, roots, sources.home(), definitions, loaded.duplicateIdentities);
    // Must come before the move on the next line, or the hash would be taken over a list already
    // moved from.
    snapshot.revision = snapshotRevision(snapshot.servers, discovered);
    snapshot.discoveredServers = std::move(discovered);
    for (const fs::path& root : roots) {
        snapshot.workspaces.push_back({MCPManagerSources::workspaceID(root.string()), root.string()});
    }
    snapshot.protectableClients = MCPClientInstallation::installedSources(options_.installation);
    return snapshot;
}

} // namespace quorvel
