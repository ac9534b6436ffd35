/*
 * Turns a management request into a prepared change: a preview text plus two closures, one that
 * checks and one that checks and then rewrites the project file. Control forks on the request's
 * kind, and either branch fills one shared plan holding the complete upstream to be written. The
 * new file text and the preview are both drawn from that same plan, so it must be final before
 * either is made. Bytes read earlier travel into the closures, where they are compared with the
 * disk again, and a mismatch is reported as stale. Repairing duplicate names takes a separate
 * route that ends in the same kind of prepared change.
 */
#include "Quorvel/MCPManager/MCPDeclarationChange.hpp"

#include "Quorvel/MCPManager/MCPManagerSources.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/MCP/Clients/MCPDiscoveryProjection.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <memory>
#include <set>

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;
using Case = MCPManagementError::Case;
using Kind = MCPManagementOperationKind;

namespace {

// The separator goes only between items, so {"a", "b"} with ", " gives "a, b", one item gives
// itself and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += items[i];
    }
    return out;
}

bool listed(const std::vector<std::string>& list, const std::string& tool) {
    return std::find(list.begin(), list.end(), tool) != list.end();
}

// The order of the checks is the precedence: deny beats approve, which beats allow. A tool listed
// under both deny and allow therefore reads "Deny", and adding an already denied tool to allow
// produces no line in policyChangeSummary, because its decision has not moved.
std::string decision(const MCPUpstreamToolPolicy& policy, const std::string& tool) {
    if (listed(policy.deny, tool)) {
        return "Deny";
    }
    if (listed(policy.approve, tool)) {
        return "Approve";
    }
    if (listed(policy.allow, tool)) {
        return "Allow";
    }
    return "Unlisted";
}

// Expects the raw value to begin with a lowercase ASCII letter, since the first character is
// shifted by a fixed distance: 'd' is 100, 100 - 97 + 65 is 68, which is 'D'. Only an empty value
// is exempt.
std::string capitalisedKind(Kind kind) {
    std::string text(rawValue(kind));
    if (!text.empty()) {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

// A url takes precedence over a command, and `none` stands in when there is neither or no upstream
// at all. Arguments pass through the redactor because the result is shown in the preview. A space
// follows the head even when there are no arguments, so "npx" alone comes out as "npx ".
std::string target(const std::optional<MCPUpstreamConfig>& upstream, std::string_view none) {
    std::string head(none);
    std::vector<std::string> arguments;
    if (upstream) {
        head = upstream->url ? *upstream->url : upstream->command.value_or(std::string(none));
        arguments = AgentCommandRedactor::redactedArguments(upstream->args);
    }
    return head + " " + joined(arguments, " ");
}

// The arguments this change writes that the redactor hides: shown hidden,
// they still reach the project file, which is often committed, as typed.
std::size_t plainSecretArguments(const std::optional<MCPUpstreamConfig>& before,
                                 const MCPUpstreamConfig& upstream) {
    // Arguments left as they were are already in the project file, so an edit of the policy or a
    // credential does not repeat the plain text warning. With no `before`, as in a declare, the
    // arguments are always examined.
    if (before && before->args == upstream.args) {
        return 0;
    }
    const std::vector<std::string> shown = AgentCommandRedactor::redactedArguments(upstream.args);
    std::size_t count = 0;
    // The typed and redacted lists are walked in parallel, stopping at the shorter one, so a
    // difference in length cannot index past either end.
    for (std::size_t index = 0; index < shown.size() && index < upstream.args.size(); ++index) {
        // An argument counts only when the redaction marker is in the shown form and not in the
        // typed form. Text that already contained the marker as typed is not taken for a hidden
        // secret.
        if (shown[index].find(AgentCommandRedactor::redactedText) != std::string::npos &&
            upstream.args[index].find(AgentCommandRedactor::redactedText) == std::string::npos) {
            ++count;
        }
    }
    return count;
}

} // namespace

// Edits the parsed document instead of building a new one, so top-level keys other than
// mcpUpstreams and schemaVersion are carried over.
std::string MCPDeclarationChange::rewrittenWorkspace(std::string_view bytes,
                                                     const MCPUpstreamConfig& upstream, bool raiseSchema) {
    json::Json document = json::parse(bytes);
    if (!document.is_object()) {
        throw MCPManagementError(Case::invalidRequest);
    }
    // Starts from an empty array, so a missing mcpUpstreams, or one that is not an array, counts
    // as having no declarations. Elements that are not objects are left out of the rewritten list.
    json::Json upstreams = json::Json::array();
    if (document.contains("mcpUpstreams") && document["mcpUpstreams"].is_array()) {
        for (const json::Json& entry : document["mcpUpstreams"]) {
            if (entry.is_object()) {
                upstreams.push_back(entry);
            }
        }
    }
    const json::Json encoded = encodeMCPUpstream(upstream);
    if (!encoded.is_object()) {
        throw MCPManagementError(Case::invalidRequest);
    }
    // The name must match exactly, including case, and only the first match is replaced, in its
    // own position. With entries a and b, writing b gives a and the new b, while writing c gives
    // a, b, c. The whole entry is swapped, so anything the old one held that the encoder does not
    // emit is gone.
    const auto named = std::find_if(upstreams.begin(), upstreams.end(), [&](const json::Json& entry) {
        return entry.contains("name") && entry["name"].is_string() &&
               jsonText(entry["name"]) == upstream.name;
    });
    if (named != upstreams.end()) {
        *named = encoded;
    } else {
        upstreams.push_back(encoded);
    }
    document["mcpUpstreams"] = std::move(upstreams);
    // The version is only ever set for an upstream that is not a local process. Writing a local
    // one leaves the number as read, so a file already marked 3 is not lowered by a later local
    // edit.
    if (raiseSchema && !upstream.isLocalProcess()) {
        document["schemaVersion"] = 3;
    }
    return json::dump(document, json::Style::pretty);
}

std::vector<std::string> MCPDeclarationChange::policyChangeSummary(const MCPUpstreamToolPolicy& before,
                                                                   const MCPUpstreamToolPolicy& after) {
    // Gathers the names from the six lists once each. The set's ordering, by byte value, fixes the
    // order of the lines, so "Zip" comes before "add" whatever order the lists had.
    std::set<std::string> tools;
    for (const auto* policy : {&before, &after}) {
        tools.insert(policy->allow.begin(), policy->allow.end());
        tools.insert(policy->approve.begin(), policy->approve.end());
        tools.insert(policy->deny.begin(), policy->deny.end());
    }
    std::vector<std::string> lines;
    for (const std::string& tool : tools) {
        const std::string was = decision(before, tool);
        const std::string now = decision(after, tool);
        // A tool dropped from its list still gets a line, since it is in the set through `before`:
        // "search: Allow → Unlisted". A tool that only moves within a list gets none.
        if (was != now) {
            lines.push_back(tool + ": " + was + " → " + now);
        }
    }
    return lines;
}

// The item's UUID is whatever follows the last colon, or the whole id when there is no colon;
// prefixes with colons of their own are therefore harmless. The UUID is written in uppercase, so
// ids that differ only in letter case yield the same reference.
std::optional<std::string> MCPDeclarationChange::vaultReference(const MCPCredentialOption& option) {
    const auto colon = option.id.rfind(':');
    const auto item =
        platform::Uuid::parse(colon == std::string::npos ? option.id : option.id.substr(colon + 1));
    if (!item) {
        return std::nullopt;
    }
    // The field depends on the type alone: "api-key" gives a path ending in "/key", "note" one
    // ending in "/content", and any other type falls through to "/password". The type itself goes
    // into the path unchanged.
    const std::string field = option.type == "api-key" ? "key"
                              : option.type == "note"  ? "content"
                                                       : "password";
    return "quorvel://" + option.type + "/" + item->uppercaseString() + "/" + field;
}

std::string MCPDeclarationChange::environmentSelectionLabel(const std::vector<std::string>& environments) {
    const std::vector<std::string> tags = VaultEnvironmentTags::normalized(environments);
    return tags.empty() ? std::string("Default environment") : joined(tags, ", ");
}

namespace {

// What a declaration change is made of before its file change and its
// preview are drawn from it.
struct DeclarationPlan {
    // Stays empty for a declare, which the preview shows as "No declaration" and which makes every
    // listed tool start from "Unlisted".
    std::optional<MCPUpstreamConfig> before;
    // The full declaration to be written, not a difference. An edit starts from a copy of the
    // declared one so that the fields it does not touch survive the replacement of the entry.
    MCPUpstreamConfig upstream;
    // Points into the caller's credentialOptions and owns nothing, so it must not outlive that
    // vector. It stays null when a binding is removed, since no credential is chosen then.
    const MCPCredentialOption* selected = nullptr;
    // Set for a declare that adopts a configuration, with what it says.
    std::optional<std::string> adoptedNote;
    // Set when the entry's own endpoint or launch is used. The preview falls back to it only if
    // adoptedNote is empty.
    std::optional<std::string> entryNote;
    // The client's file as the entry was read from it.
    std::optional<MCPPreparedFileChange> clientFile;
};

using Entries = MCPDeclarationChange::ClientEntries;

// The result points into the vector passed in, so that vector has to stay alive and unchanged
// while the pointer is used. Null means no finding has the id.
const MCPClientServerFinding* findingWithID(const std::vector<MCPClientServerFinding>& findings,
                                            const std::string& id) {
    const auto found =
        std::find_if(findings.begin(), findings.end(),
                     [&](const MCPClientServerFinding& finding) { return finding.id() == id; });
    return found == findings.end() ? nullptr : &*found;
}

// Another workspace's declaration of the server, copied as it is still
// declared there.
MCPUpstreamConfig reusedDeclaration(const std::string& sourceServerID, const MCPClientServerFinding& entry,
                                    const fs::path& root, const Entries& entries, DeclarationPlan& plan) {
    // Looks the source up in the definitions the caller already holds. An id unknown there is
    // notFound, whereas one that is known but has since changed on disk is stale, further down.
    const auto source = std::find_if(entries.definitions.begin(), entries.definitions.end(),
                                     [&](const MCPServerDefinition& d) {
                                         return MCPWorkspaceStore::serverID(d.identity) == sourceServerID;
                                     });
    if (source == entries.definitions.end()) {
        throw MCPManagementError(Case::notFound);
    }
    // The held definitions may be older than the source workspace's file, so that file is loaded
    // again. Both the server id and the revision have to match; an id that is still declared with
    // another revision would mean copying a setup that has been replaced.
    bool stillDeclared = false;
    try {
        for (const MCPServerDefinition& fresh :
             MCPWorkspaceStore::loadDefinitions(source->identity.workspacePath)) {
            stillDeclared = stillDeclared || (MCPWorkspaceStore::serverID(fresh.identity) == sourceServerID &&
                                              fresh.revision == source->revision);
        }
    } catch (const std::exception&) {
        // A source workspace that can no longer be loaded is treated like one that dropped the
        // server, so the caller gets stale instead of the loader's own error.
        stillDeclared = false;
    }
    if (!stillDeclared) {
        throw MCPManagementError(Case::stale);
    }
    plan.adoptedNote = "Use existing setup from: " + source->identity.workspacePath +
                       "\nCopy the launch and tool policy into this workspace. Relative paths resolve in the "
                       "target workspace; review arguments before applying.\n" +
                       std::to_string(source->upstream.env.size()) +
                       " credential binding(s) are NOT copied. Associate any required credentials in this "
                       "workspace before calling tools.\nThe client already uses Quorvel routing. No client "
                       "config rewrite or server restart is performed by this change. Reload the client and "
                       "make a permitted call to request runtime admission.";
    return MCPDiscoveryProjection::reusedSetup(*source, entry, root, entries.home);
}

// The preset an entry of a known server is declared with, if any.
std::optional<MCPUpstreamConfig> presetDeclaration(const MCPClientServerFinding& entry,
                                                   const Entries& entries, DeclarationPlan& plan) {
    // The refusal says why and what to do instead, as the portal's hint does.
    if (const auto why =
            MCPDiscoveryProjection::presetDeclarationIssues(entry, entries.findings, entries.home)) {
        throw MCPManagementError(Case::invalidRequest, *why);
    }
    std::optional<MCPUpstreamConfig> adopted =
        MCPDiscoveryProjection::context7Preset(entry, entries.findings, entries.home);
    // No preset is not a refusal. The function returns before any note is written, and
    // declareFromEntry goes on to use the entry's own endpoint or launch.
    if (!adopted) {
        return adopted;
    }
    // Picks the note that tells where the launch came from, in falling order: another client's
    // matching launch, then the command saved in the entry itself, then the official preset. The
    // text appended afterwards relies on one of the three branches having set adoptedNote.
    if (const auto match =
            MCPDiscoveryProjection::matchingLaunchFinding(entry, entries.findings, entries.home)) {
        plan.adoptedNote = "Prepare setup from the matching " + std::string(displayName(match->source)) +
                           " launch in this workspace.\nSource: " + match->configPathLabel + "\n" +
                           std::to_string(match->childEnvironmentCount) +
                           " client environment value(s) are not copied.";
    } else if (entry.wrapCommand) {
        plan.adoptedNote = "Restore the saved Quorvel launch in this workspace.";
    } else {
        plan.adoptedNote = "Use the official Context7 preset; the original launch was not retained.";
    }
    *plan.adoptedNote += "\nNo credentials, tool permissions, or grants are copied. Review policy and "
                         "associate any required credentials after setup. The client already routes "
                         "through Quorvel.";
    return adopted;
}

// The entry must still be what the client's file says now; the steps
// check that the file stays so.
void guardClientFile(const MCPClientServerFinding& entry, const Entries& entries, DeclarationPlan& plan) {
    // Without a path there is no file whose bytes could be pinned for the later checks.
    if (!entry.configFilePath) {
        throw MCPManagementError(Case::stale);
    }
    const fs::path clientPath(*entry.configFilePath);
    // The bytes are read before the rescan. If the file is edited between the two, the recorded
    // bytes are the older ones and no longer match the disk; read the other way round, the edit
    // would be recorded as though the scan had seen it.
    const std::string clientBytes = readMCPConfigFile(clientPath);
    const std::vector<MCPClientServerFinding> again = entries.scan(entries.definitions);
    const MCPClientServerFinding* rescanned = findingWithID(again, entry.id());
    // Compares the whole finding, not just its id, so an entry that kept its id but had, say, its
    // launch changed is refused as well. The pointer leads into `again`, which must live until
    // this check is done.
    if (rescanned == nullptr || !(*rescanned == entry)) {
        throw MCPManagementError(Case::stale);
    }
    // Old and new bytes are the same on purpose: this change serves only to validate that the
    // client's file is untouched. guardedChange never applies it.
    plan.clientFile = MCPPreparedFileChange{resolvedFolderPath(clientPath), clientBytes, clientBytes};
}

// A declare that starts from a client's entry in this workspace.
void declareFromEntry(const MCPManagementOperationRequest& request, const std::string& rootPath,
                      const fs::path& root, const Entries* entries, DeclarationPlan& plan) {
    if (entries == nullptr) {
        throw MCPManagementError(Case::invalidRequest);
    }
    // Relies on planDeclare having checked that findingID is set before calling.
    const MCPClientServerFinding* found = findingWithID(entries->findings, *request.findingID);
    if (found == nullptr) {
        throw MCPManagementError(Case::invalidRequest);
    }
    const MCPClientServerFinding entry = *found;
    // The entry's label is expanded against the home folder before the comparison, because
    // rootPath is a full path. An entry that belongs to another workspace, or one that is
    // disabled, cannot start a declaration here.
    if (MCPManagerSources::expandedWorkspaceLabel(entry.workspacePathLabel, entries->home) != rootPath ||
        entry.status == MCPClientServerAdmissionStatus::disabled) {
        throw MCPManagementError(Case::invalidRequest);
    }
    // A source server id means copying that workspace's declaration, which either succeeds or
    // throws. Without one the preset is tried, and that may come back empty.
    const std::optional<MCPUpstreamConfig> adopted =
        request.sourceServerID
            ? std::optional(reusedDeclaration(*request.sourceServerID, entry, root, *entries, plan))
            : presetDeclaration(entry, *entries, plan);
    MCPUpstreamConfig& upstream = plan.upstream;
    // An adopted setup wins over the entry's own details, then an HTTP endpoint wins over a launch
    // command. The last two branches leave the tool lists at their defaults, so nothing is allowed
    // by the mere discovery of a server.
    if (adopted) {
        upstream = *adopted;
    } else if (entry.localHTTPEndpoint) {
        upstream.name = entry.serverName;
        upstream.transport = MCPUpstreamTransport::streamableHTTP;
        upstream.url = entry.localHTTPEndpoint;
        plan.entryNote = MCPDeclarationChange::discoveryNote(entry);
    } else {
        upstream.name = entry.serverName;
        upstream.transport = MCPUpstreamTransport::stdio;
        upstream.command = entry.wrapCommand;
        upstream.args = entry.wrapArguments;
        plan.entryNote = MCPDeclarationChange::discoveryNote(entry);
    }
    // Also fills plan.clientFile, which is what makes the final change depend on the client's
    // file. A declare typed in by hand never gets here and leaves it empty.
    guardClientFile(entry, *entries, plan);
}

void planDeclare(const MCPManagementOperationRequest& request,
                 const MCPDeclarationChange::Workspace& workspace, const Entries* entries,
                 DeclarationPlan& plan) {
    const std::string rootPath = workspace.root.string();
    MCPUpstreamConfig& upstream = plan.upstream;
    if (request.findingID) {
        declareFromEntry(request, rootPath, workspace.root, entries, plan);
    } else {
        // The name is the one field a typed declare must carry. A missing transport means stdio,
        // and missing arguments or policy mean empty ones.
        if (!request.name) {
            throw MCPManagementError(Case::invalidRequest);
        }
        upstream.name = *request.name;
        upstream.transport = request.transport.value_or(MCPUpstreamTransport::stdio);
        upstream.url = request.endpoint;
        upstream.command = request.command;
        upstream.args = request.arguments.value_or(std::vector<std::string>{});
        upstream.tools = request.policy.value_or(MCPUpstreamToolPolicy{});
    }
    // Runs after both ways of filling the upstream, as the name may come from the request, the
    // entry or an adopted setup. Without it, rewrittenWorkspace would silently replace an existing
    // declaration of the same name instead of adding one. Declarations of other workspace paths do
    // not count.
    const bool taken = std::any_of(workspace.definitions.begin(), workspace.definitions.end(),
                                   [&](const MCPServerDefinition& declared) {
                                       return declared.identity.workspacePath == rootPath &&
                                              declared.identity.upstreamName == upstream.name;
                                   });
    if (!MCPUpstreamValidator::isValidName(upstream.name) || taken) {
        throw MCPManagementError(Case::invalidRequest);
    }
    upstream = MCPProxyClientLaunch::addingFilesystemRoot(upstream, workspace.root);
}

// A vault credential bound to, or unbound from, an environment name or a
// header.
void planCredential(const MCPManagementOperationRequest& request,
                    const std::vector<MCPCredentialOption>& credentialOptions, DeclarationPlan& plan) {
    // The binding name is an environment variable for a local process and a header name for
    // anything else, so it is needed for removing as well as for binding.
    if (!request.bindingName || request.bindingName->empty()) {
        throw MCPManagementError(Case::invalidRequest);
    }
    MCPUpstreamConfig& upstream = plan.upstream;
    const std::string& name = *request.bindingName;
    // HTTP header names ignore case, so "authorization" has to find a binding stored as
    // "Authorization". Environment names are used as exact keys instead.
    const auto sameHeader = [&](const MCPUpstreamCredentialHeader& header) {
        return platform::text::lowercased(header.headerName) == platform::text::lowercased(name);
    };
    // Returns before the credential lookup, so a removal needs no credentialID. Removing a name
    // that is not bound changes nothing and is no error.
    if (request.removeBinding.value_or(false)) {
        if (upstream.isLocalProcess()) {
            upstream.env.erase(name);
        } else {
            std::erase_if(upstream.credentialHeaders, sameHeader);
        }
        return;
    }
    // Only credentials in the caller's list can be bound. An unknown or missing id leaves
    // `selected` null and ends in the same refusal as an option whose id yields no reference.
    for (const MCPCredentialOption& option : credentialOptions) {
        if (request.credentialID && option.id == *request.credentialID) {
            plan.selected = &option;
            break;
        }
    }
    const std::optional<std::string> reference =
        plan.selected ? MCPDeclarationChange::vaultReference(*plan.selected) : std::nullopt;
    if (!reference) {
        throw MCPManagementError(Case::invalidRequest);
    }
    if (upstream.isLocalProcess()) {
        upstream.env[name] = *reference;
    } else {
        // Clearing matching headers first keeps one binding per header whatever its casing. The
        // new one goes to the end of the list with the name as typed, and its format is raw unless
        // the request says otherwise.
        std::erase_if(upstream.credentialHeaders, sameHeader);
        upstream.credentialHeaders.push_back(
            {name, *reference, request.headerFormat.value_or(MCPUpstreamCredentialHeaderFormat::raw)});
    }
}

// A change of a declared server: its launch or endpoint, its tool lists or
// a credential.
void planEdit(const MCPManagementOperationRequest& request, const MCPServerDefinition* definition,
              const fs::path& root, const std::vector<MCPCredentialOption>& credentialOptions,
              DeclarationPlan& plan) {
    if (definition == nullptr) {
        throw MCPManagementError(Case::notFound);
    }
    // Two copies of the same declaration: one stays as it was for the preview's comparison, the
    // other is edited below.
    plan.before = definition->upstream;
    plan.upstream = definition->upstream;
    MCPUpstreamConfig& upstream = plan.upstream;
    switch (request.kind) {
    case Kind::configure:
        // Configure cannot turn a local server into an HTTP one or back. Naming the current
        // transport, or none, passes.
        if (request.transport && *request.transport != upstream.transport) {
            throw MCPManagementError(Case::unsupported);
        }
        if (upstream.isLocalProcess()) {
            // The command, like the endpoint in the other branch, is taken from the request even
            // when absent, while arguments left out keep the declared ones.
            upstream.command = request.command;
            if (request.arguments) {
                upstream.args = *request.arguments;
            }
        } else {
            upstream.url = request.endpoint;
        }
        upstream = MCPProxyClientLaunch::addingFilesystemRoot(upstream, root);
        break;
    case Kind::policy:
        if (!request.policy) {
            throw MCPManagementError(Case::invalidRequest);
        }
        // The three lists are replaced as a whole, not merged, so a tool missing from the new
        // policy becomes unlisted.
        upstream.tools = *request.policy;
        break;
    case Kind::credential:
        planCredential(request, credentialOptions, plan);
        break;
    // A declare never arrives here, as prepare sends it to planDeclare. Any further kind is
    // refused instead of being written back unchanged.
    default:
        throw MCPManagementError(Case::invalidRequest);
    }
}

std::string previewOf(const MCPManagementOperationRequest& request, const std::string& rootPath,
                      const DeclarationPlan& plan) {
    const MCPUpstreamConfig& upstream = plan.upstream;
    const std::optional<MCPUpstreamConfig>& before = plan.before;
    // Empty lists stand in when there was no declaration, so the summary and the list lines below
    // need no separate case for a declare.
    const MCPUpstreamToolPolicy beforeTools = before ? before->tools : MCPUpstreamToolPolicy{};
    std::string preview = capitalisedKind(request.kind) + " " + upstream.name;
    if (const auto summary = MCPDeclarationChange::policyChangeSummary(beforeTools, upstream.tools);
        !summary.empty()) {
        preview += "\n" + joined(summary, "\n");
    }
    preview += "\nWorkspace: " + rootPath;
    // The literal ends in a space to match what target() returns for a head without arguments.
    preview +=
        "\nTarget before: " + (before ? target(before, "No declaration") : std::string("No declaration "));
    preview += "\nTarget after: " + target(upstream, "");
    if (const std::size_t secrets = plainSecretArguments(before, upstream); secrets > 0) {
        preview += "\n" + std::to_string(secrets) +
                   " argument value(s) look secret and will be stored in plain text in "
                   ".quorvel/workspace.json.";
    }
    preview += "\nTransport: " + std::string(rawValue(upstream.transport));
    preview += "\nAllow: " + joined(beforeTools.allow, ", ") + " → " + joined(upstream.tools.allow, ", ");
    preview +=
        "\nApprove: " + joined(beforeTools.approve, ", ") + " → " + joined(upstream.tools.approve, ", ");
    preview += "\nDeny: " + joined(beforeTools.deny, ", ") + " → " + joined(upstream.tools.deny, ", ");
    // An adopted setup says that no credential was copied, because "Unchanged" would suggest the
    // source's bindings came along.
    if (const MCPCredentialOption* selected = plan.selected) {
        preview += "\nSelected credential: " + selected->type + ": " + selected->label + " · " +
                   selected->folderPath.value_or("Unfiled") + " · " +
                   MCPDeclarationChange::environmentSelectionLabel(
                       selected->environments.value_or(std::vector<std::string>{})) +
                   " (" + selected->id + ")";
    } else if (plan.adoptedNote) {
        preview +=
            "\nSelected credential: None copied; associate credentials in the target workspace if needed";
    } else {
        preview += "\nSelected credential: Unchanged";
    }
    preview += "\nBinding: " + request.bindingName.value_or("Unchanged");
    // Limited to declare and configure, the kinds whose planning passes through
    // addingFilesystemRoot. A policy or credential edit of the same server leaves this line blank.
    const bool filesystem = (request.kind == Kind::declare || request.kind == Kind::configure) &&
                            MCPProxyClientLaunch::filesystemRootIndex(upstream).has_value();
    // The line break is added even when there is nothing to say, here and in the two statements
    // after it, so these parts keep their place in the template as blank lines.
    preview +=
        "\n" + (filesystem ? "Filesystem access root: " + rootPath + " (selected workspace)" : std::string());
    preview +=
        "\n" + (upstream.isLocalProcess()
                    ? std::string()
                    : std::string("Workspace schema 3: older Quorvel versions cannot open this workspace."));
    preview += "\n" + plan.adoptedNote.value_or(plan.entryNote.value_or(""));
    return preview;
}

// The project file's change, made only while the project file and the
// client's file are still as they were read.
MCPPreparedManagementChange guardedChange(const MCPDeclarationChange::Workspace& workspace,
                                          const MCPPreparedFileChange& change,
                                          const std::optional<MCPPreparedFileChange>& clientFile,
                                          std::string preview) {
    MCPPreparedManagementChange prepared;
    prepared.preview = std::move(preview);
    // Held in a shared pointer because validate and apply each carry a copy of checkGuard: the
    // file's bytes are then stored once, and they outlive the workspace passed in.
    auto guard = std::make_shared<std::pair<fs::path, std::string>>(workspace.file, workspace.bytes);
    const auto checkGuard = [guard, clientFile] {
        // The comparison is byte for byte, so even a change of whitespace made since the file was
        // read counts as stale.
        if (MCPWorkspaceStore::readFile(guard->first) != guard->second) {
            throw MCPManagementError(Case::stale);
        }
        if (clientFile) {
            clientFile->validate();
        }
    };
    prepared.validate = [checkGuard, change] {
        checkGuard();
        change.validate();
    };
    // Repeats the checks of validate, since files can change between validating and applying. The
    // client's file is only checked; the project file's change is the one that is applied.
    prepared.apply = [checkGuard, change] {
        checkGuard();
        change.apply();
        return std::string(MCPDeclarationChange::updatedMessage);
    };
    return prepared;
}

} // namespace

MCPPreparedManagementChange
MCPDeclarationChange::prepare(const MCPManagementOperationRequest& request,
                              const MCPServerDefinition* definition, const Workspace& workspace,
                              const std::vector<MCPCredentialOption>& credentialOptions,
                              const ClientEntries* entries) {
    DeclarationPlan plan;
    if (request.kind == Kind::declare) {
        planDeclare(request, workspace, entries, plan);
    } else {
        planEdit(request, definition, workspace.root, credentialOptions, plan);
    }
    // The result is parsed once more by the workspace store just below, purely for the errors it
    // throws. A request that would leave a file the store rejects therefore fails here, before a
    // change is handed out.
    const std::string replacement = rewrittenWorkspace(workspace.bytes, plan.upstream, true);
    (void)MCPWorkspaceStore::definitions(replacement, workspace.root);
    // Links in the folder's path are resolved, but the file name is appended as it stands, so a
    // link at the file itself is not followed. canonical() throws if the folder does not exist.
    const MCPPreparedFileChange change{fs::canonical(workspace.file.parent_path()) /
                                           workspace.file.filename(),
                                       workspace.bytes, replacement};
    return guardedChange(workspace, change, plan.clientFile,
                         previewOf(request, workspace.root.string(), plan));
}

// Gives only the number of the client's environment values, so neither their names nor their
// contents reach the preview.
std::string MCPDeclarationChange::discoveryNote(const MCPClientServerFinding& entry) {
    return "Discovered in " + std::string(displayName(entry.source)) + ": " + entry.configPathLabel +
           "\nThis adds a workspace declaration only. No server starts and no client config changes.\n" +
           std::to_string(entry.childEnvironmentCount) +
           " client environment value(s) will not be copied. Associate credential references and review tool "
           "policy before protecting the client.";
}

// Works from the repaired text instead of the current one: compute the repair, load its
// declarations, scan the clients against them, then require that the entry named by the request
// belongs to this workspace and matches a declaration that was kept.
MCPPreparedManagementChange
MCPDeclarationChange::prepareDuplicateRepair(const MCPManagementOperationRequest& request,
                                             const Workspace& workspace, const ClientEntries& entries) {
    // Gives the refusals below one common error. It always throws, which is what allows the code
    // after each call to dereference `repair`, `entry` and `kept` without a further check.
    const auto refuse = [] { throw MCPManagementError(Case::duplicateServerNames); };
    const std::optional<MCPWorkspaceStore::DuplicateRepair> repair =
        MCPWorkspaceStore::analyzeDuplicateServerNames(workspace.bytes, workspace.root);
    if (!repair || !request.findingID) {
        refuse();
    }
    const std::vector<MCPServerDefinition> repaired =
        MCPWorkspaceStore::definitions(repair->replacement, workspace.root);
    // The repaired declarations are added to the known ones before scanning, so the entry is
    // judged as it would stand after the repair. The findings already held in `entries` are not
    // used here.
    std::vector<MCPServerDefinition> declared = entries.definitions;
    declared.insert(declared.end(), repaired.begin(), repaired.end());
    const std::vector<MCPClientServerFinding> findings = entries.scan(declared);
    const auto entry =
        std::find_if(findings.begin(), findings.end(), [&](const MCPClientServerFinding& finding) {
            return finding.id() == *request.findingID;
        });
    // The entry must be in effect for this workspace: one that is disabled or overridden by
    // another configuration is no ground for a repair.
    if (entry == findings.end() ||
        MCPManagerSources::expandedWorkspaceLabel(entry->workspacePathLabel, entries.home) !=
            workspace.root.string() ||
        entry->status == MCPClientServerAdmissionStatus::disabled ||
        entry->precedence == MCPClientConfigPrecedence::overridden) {
        refuse();
    }
    // Duplicates may differ in case, so the client can name a copy that the repair removes: an
    // entry for "Docs" still finds a kept "docs". The upstream name the entry declares takes
    // precedence over the client's own server name.
    const std::string wanted =
        platform::text::lowercased(entry->declaredUpstreamName.value_or(entry->serverName));
    const auto kept =
        std::find_if(repaired.begin(), repaired.end(), [&](const MCPServerDefinition& definition) {
            return platform::text::lowercased(definition.identity.upstreamName) == wanted;
        });
    if (kept == repaired.end()) {
        refuse();
    }
    // Takes the casing of the declaration that stays, which may differ from the client's. It is a
    // copy, because the apply closure uses it after `repaired` is gone.
    const std::string name = kept->identity.upstreamName;
    const MCPPreparedFileChange change{resolvedFolderPath(workspace.file), workspace.bytes,
                                       repair->replacement};
    MCPPreparedManagementChange prepared;
    prepared.preview =
        "Repair workspace setup for " + name + ".\nWorkspace: " + workspace.root.string() +
        "\nThis server is already declared. Duplicate names prevented Quorvel from loading the "
        "workspace.\nRemove redundant declarations: " +
        joined(repair->removedNames, ", ") +
        ".\nRetain the first declaration unchanged, including its catalog capture time. Only name "
        "casing and capture time may differ between equivalent copies.\nExisting commands, "
        "arguments, credentials, catalogs, and tool permissions are preserved. No preset replaces "
        "this server and no server starts.";
    // Both closures hold the change by value, as they run after this call has returned. The
    // closing message names the retained server through the prefix declared in the class.
    prepared.validate = [change] { change.validate(); };
    prepared.apply = [change, name] {
        change.apply();
        return std::string(repairedMessagePrefix) + name + " configuration retained.";
    };
    return prepared;
}

} // namespace quorvel
