/*
 * Builds the texts a user reads before protecting a client entry or removing its protection, and
 * extends a prepared protection change with an edit of the project file. Both previews share one
 * layout: a title, the file and checksum, notes, then the snippets before and after. The extension
 * reads the project file at once but writes nothing itself; the edit waits in the returned
 * change's apply step, behind its validation. A separate test recognises a launch of Quorvel's own
 * MCP server.
 */
#include "Quorvel/MCPManager/MCPProtectionChange.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientConfigTypes.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <filesystem>

namespace quorvel {

namespace fs = std::filesystem;
namespace json = platform::json;
using Case = MCPManagementError::Case;

namespace {

std::string lowercased(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned because tolower is not defined for negative values other than EOF,
    // which a plain char may hold. Letters are converted byte by byte.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Lets a command be recognised wherever it is installed: /usr/local/bin/NPX gives npx.
std::string lastComponentLowercased(std::string_view path) {
    return lowercased(fs::path(std::string(path)).filename().string());
}

std::string redactedJoined(const std::vector<std::string>& arguments) {
    std::string out;
    // Redaction sees the whole argument list before joining, while the borders between arguments
    // are still known.
    for (const std::string& argument : AgentCommandRedactor::redactedArguments(arguments)) {
        out += (out.empty() ? "" : " ") + argument;
    }
    return out;
}

std::string previewText(std::string firstLine, const MCPClientServerFinding& finding,
                        std::string_view checksum, const std::vector<std::string>& notes,
                        std::string_view before, std::string_view after, bool emptyLineWithoutNotes) {
    std::string text = std::move(firstLine);
    text += "\nFile: " + finding.configPathLabel;
    text += "\nChecksum: " + std::string(checksum);
    for (const std::string& note : notes) {
        text += "\n" + note;
    }
    if (notes.empty() && emptyLineWithoutNotes) {
        text += "\n";
    }
    text += "\nBefore:\n" + std::string(before);
    text += "\nAfter:\n" + std::string(after);
    return text;
}

} // namespace

std::string MCPProtectionChange::protectPreviewText(const MCPLocalMCPClientWrap::Plan& plan) {
    const MCPClientServerFinding& finding = plan.finding;
    // Notes appear in the order they are added here; this first one applies to every protection,
    // the others depend on the finding or the plan.
    std::vector<std::string> notes{"Reopen the client after applying this change."};
    if (finding.source == MCPClientConfigSource::cursor) {
        notes.emplace_back(
            "This configures routing, not Cursor's source switch. After applying, follow Finish "
            "setup in Cursor to select this workspace and enable its source.");
    }
    // The plan marks an entry that is not in the client file yet by this snippet text, so the
    // comparison tells an addition from a rewrite.
    if (plan.existingSnippet == MCPLocalMCPClientWrap::notPresentSnippet) {
        notes.emplace_back("This adds a new client launch. Workspace secrets stay in Quorvel.");
    }
    if (finding.childEnvironmentCount > 0) {
        // The entry keeps its own values and the proxy hands them on to the
        // server; only the project copy of a user-global entry leaves them
        // out, since projects commit that file.
        notes.push_back("This entry sets " + std::to_string(finding.childEnvironmentCount) +
                        " environment value(s). " +
                        (plan.globalChange ? "Protect keeps them in the user-global entry and does not copy "
                                             "them into the project file."
                                           : "Protect keeps them in the client entry, and the proxy passes "
                                             "them on to the server it starts.") +
                        " Associate the required credentials or configure this upstream's environment "
                        "before continuing.");
    }
    if (finding.wrapCommand) {
        // Compared by file name, so a launcher given with its full path gets the note too.
        const std::string launcher = lastComponentLowercased(*finding.wrapCommand);
        if (launcher == "npx" || launcher == "uvx") {
            notes.emplace_back("Workspace policy pins the package launcher, not what it fetches. Pin a local "
                               "binary when stronger identity matters.");
        }
    }
    return previewText("Protect " + std::string(displayName(finding.source)) + " / " + finding.serverName,
                       finding, plan.checksum, notes, plan.existingSnippet,
                       MCPLocalMCPClientWrap::maskedReviewSnippet(plan.replacementSnippet), false);
}

// The lines are ordered from the immediate effect, through environment values, to what stays
// declared. removeProtectionPreviewText uses them as its notes, so a change here changes that
// preview as well.
std::vector<std::string>
MCPProtectionChange::unprotectConsequenceLines(const MCPLocalMCPClientUnwrap::Plan& plan) {
    const std::string& server = plan.finding.serverName;
    const int count = plan.declaredEnvironmentCount;
    std::vector<std::string> lines;
    lines.push_back(
        server + " starts directly after this. Its tool calls are no longer admitted, audited, or revocable "
                 "in Access Center. Reopen the client so it picks up the restored launch.");
    lines.emplace_back(
        "The client entry keeps the environment values it set beside the proxy's; values an earlier "
        "protection removed cannot be restored automatically. Add any values the child still needs to "
        "the client file.");
    // A count of 1 reads "1 environment value" and 3 reads "3 environment values"; zero gets its
    // own sentence, since there is no number worth stating.
    if (count < 1) {
        lines.emplace_back(
            "Quorvel does not copy workspace environment values into a restored client launch. "
            "Any quorvel:// references stay in policy because only the proxy resolves them.");
    } else {
        lines.push_back("Workspace policy sets " + std::to_string(count) + " environment value" +
                        (count == 1 ? "" : "s") +
                        " for this child. Quorvel does not copy them into the restored launch. This includes "
                        "any quorvel:// references, which only the proxy resolves.");
    }
    // Protect is what the Access Center's entry and the portal call the
    // action that brings protection back.
    lines.push_back(plan.workspaceRoot.string() + " keeps declaring " + server +
                    ", including any recorded tool catalog, so Protect restores protection later.");
    return lines;
}

std::string MCPProtectionChange::removeProtectionPreviewText(const MCPLocalMCPClientUnwrap::Plan& plan) {
    return previewText("Remove protection for " + std::string(displayName(plan.finding.source)) + " / " +
                           plan.finding.serverName,
                       plan.finding, plan.checksum, unprotectConsequenceLines(plan), plan.existingSnippet,
                       MCPLocalMCPClientWrap::maskedReviewSnippet(plan.replacementSnippet), true);
}

// The command's file name must be quorvel and the first argument mcp, while serve may stand
// anywhere after it: "mcp --flag serve" matches, "serve mcp" does not.
bool MCPProtectionChange::isQuorvelManagerLaunch(const MCPUpstreamConfig& upstream) {
    if (!upstream.command || lastComponentLowercased(*upstream.command) != "quorvel" ||
        upstream.args.empty() || upstream.args.front() != "mcp") {
        return false;
    }
    // Starting one past the beginning is valid because the test above has ruled out an empty list.
    return std::find(upstream.args.begin() + 1, upstream.args.end(), "serve") != upstream.args.end();
}

// Works on the change by value and returns either that change or a new one wrapped around its
// steps. Throws stale when the declaration is gone or has another revision, and invalidRequest
// when the JSON lacks the expected shape.
MCPPreparedManagementChange
MCPProtectionChange::addingFilesystemRootDeclaration(MCPPreparedManagementChange change,
                                                     const MCPServerDefinition& definition) {
    const fs::path root(definition.identity.workspacePath);
    const MCPUpstreamConfig updated = MCPProxyClientLaunch::addingFilesystemRoot(definition.upstream, root);
    // Equal configurations mean there is no root to add, so the project file is not even read and
    // the change goes back as it came.
    if (updated == definition.upstream) {
        return change;
    }
    const fs::path file = MCPWorkspaceStore::workspaceFileURL(root);
    // This one reading serves the revision check, the edit and the prepared file change, so all
    // three refer to the same content.
    const std::string bytes = MCPWorkspaceStore::readFile(file);
    const std::string serverID = MCPWorkspaceStore::serverID(definition.identity);
    const std::vector<MCPServerDefinition> declared = MCPWorkspaceStore::definitions(bytes, root);
    const auto current =
        std::find_if(declared.begin(), declared.end(), [&](const MCPServerDefinition& candidate) {
            return MCPWorkspaceStore::serverID(candidate.identity) == serverID;
        });
    // The caller's definition may come from an earlier reading. The revision is compared because
    // the new arguments were derived from that definition, and writing them over a newer one would
    // lose its edits.
    if (current == declared.end() || current->revision != definition.revision) {
        throw MCPManagementError(Case::stale);
    }
    // The edit is made in the parsed document and touches only the args of one entry; other keys,
    // including ones the definitions do not model, are carried along.
    json::Json document = json::parse(bytes);
    if (!document.is_object() || !document.contains("mcpUpstreams") || !document["mcpUpstreams"].is_array()) {
        throw MCPManagementError(Case::invalidRequest);
    }
    json::Json& upstreams = document["mcpUpstreams"];
    // Checked for the whole array before the search, which asks each candidate for a key and so
    // needs an object.
    if (!std::all_of(upstreams.begin(), upstreams.end(),
                     [](const json::Json& entry) { return entry.is_object(); })) {
        throw MCPManagementError(Case::invalidRequest);
    }
    // Names are compared without regard to case, so a declaration "Files" is found through
    // "files"; the first such entry is the one edited.
    const std::string name = lowercased(updated.name);
    const auto entry = std::find_if(upstreams.begin(), upstreams.end(), [&](const json::Json& candidate) {
        return candidate.contains("name") && candidate["name"].is_string() &&
               lowercased(jsonText(candidate["name"])) == name;
    });
    if (entry == upstreams.end()) {
        throw MCPManagementError(Case::invalidRequest);
    }
    (*entry)["args"] = updated.args;
    // The new text goes through the same loading as a file on disk, so a result that would not
    // load throws here, before a change is offered.
    std::string replacement = json::dump(document, json::Style::pretty);
    (void)MCPWorkspaceStore::definitions(replacement, root);
    const MCPPreparedFileChange declaration{resolvedFolderPath(file), bytes, std::move(replacement)};

    MCPPreparedManagementChange extended;
    // The declaration's part comes first and the original preview follows unchanged. Arguments are
    // shown redacted, since they may carry secrets.
    extended.preview =
        "Filesystem access root: " + root.string() +
        " (selected workspace)\nUpdate the existing workspace declaration as part of "
        "Protect.\nPrevious arguments: " +
        redactedJoined(definition.upstream.args) + "\nNew arguments: " + redactedJoined(updated.args) +
        "\nTool policy, credential bindings, and recorded catalog are preserved. The next call "
        "requires admission for the changed launch.\n\n" +
        change.preview;
    // The steps hold their own copies of the declaration and of the inner functions, because they
    // run after this function and its parameter are gone.
    extended.validate = [declaration, validate = change.validate] {
        declaration.validate();
        validate();
    };
    // The declaration is validated again before the inner change is applied, so a project file
    // that fails the check stops both. It is written last: if the inner step throws, the project
    // file has not been touched.
    extended.apply = [declaration, apply = change.apply] {
        declaration.validate();
        std::string message = apply();
        declaration.apply();
        return message + " Filesystem access now covers the selected workspace.";
    };
    return extended;
}

} // namespace quorvel
