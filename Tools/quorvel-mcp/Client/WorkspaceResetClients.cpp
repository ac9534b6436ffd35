/*
 * Finds the AI clients' entries that start a workspace's servers through the stdio proxy, previews
 * them and puts each back to starting its server directly. wrappedClientEntries has to run while
 * the workspace's file can still be read, because the plans are built from its declarations. The
 * same plans then serve the preview and the restore, so both speak of the same entries, and the
 * restore's result tells the caller whether to go on.
 */
#include "QuorvelMCPCLI/WorkspaceResetClients.hpp"

#include "QuorvelMCPCLI/MCPWrapCommand.hpp"

#include <exception>

namespace quorvel::cli {

namespace fs = std::filesystem;
using Unwrap = MCPLocalMCPClientUnwrap;

namespace {

std::string entryText(const Unwrap::Plan& plan) {
    return plan.finding.serverName + " in " + std::string(displayName(plan.finding.source)) + " (" +
           plan.fileURL.string() + ")";
}

} // namespace

std::vector<Unwrap::Plan> wrappedClientEntries(const fs::path& root, const fs::path& home,
                                               const fs::path& tool) {
    std::vector<MCPDeclaredLocalServer> declared;
    try {
        declared = mcpDeclaredServers(root);
    } catch (const std::exception&) {
        // A workspace that declares nothing readable has nothing wrapped.
        return {};
    }
    if (declared.empty()) {
        return {};
    }
    std::vector<Unwrap::Plan> plans;
    for (const MCPClientServerFinding& finding : mcpClientEntries(declared, root, home, tool)) {
        // An entry that does not go through the proxy has nothing to undo.
        if (!finding.isQuorvelProxyLaunch) {
            continue;
        }
        // Caught per entry, so that one without a plan does not cost the others theirs.
        try {
            // An entry wrapped for another workspace finds no declaration
            // here and is left as it is.
            plans.push_back(Unwrap::plan(finding, {root}, std::nullopt, home));
        } catch (const std::exception&) {
        }
    }
    return plans;
}

void previewClientRestores(const std::vector<Unwrap::Plan>& plans, std::ostream& out) {
    if (plans.empty()) {
        return;
    }
    out << "MCP client entries routed through the Quorvel proxy, restored to start their server directly:\n";
    for (const auto& plan : plans) {
        out << "- " << entryText(plan) << "\n";
    }
}

bool restoreClientEntries(const std::vector<Unwrap::Plan>& plans, std::ostream& out, std::ostream& err) {
    // Stops at the first failure: the plans after it are not tried, and the false result lets the
    // caller keep the workspace's file.
    for (const auto& plan : plans) {
        try {
            Unwrap::apply(plan);
        } catch (const std::exception& error) {
            err << "quorvel: The MCP entry of " << entryText(plan)
                << " could not be restored: " << error.what()
                << ". Let it start its server directly again by hand, then run the reset again; nothing was "
                   "reset.\n";
            return false;
        }
        out << "Restored the MCP entry of " << entryText(plan) << ": it starts its server directly.\n";
    }
    return true;
}

} // namespace quorvel::cli
