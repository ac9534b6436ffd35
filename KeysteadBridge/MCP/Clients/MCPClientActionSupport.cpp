/*
 * Turns a client, a config scope and a server name into wording for the user. setupSteps chooses a
 * list written for the client or a shared single step, and cursorSourceSwitchWarning flattens that
 * list into one string. enrollmentUnsupportedNote takes its decision from hasHTTPEnrollmentWriter,
 * so the flag and the note cannot disagree. No state is kept between calls.
 */
#include "KeysteadBridge/MCP/Clients/MCPClientActionSupport.hpp"

namespace quorvel {

using Source = MCPClientConfigSource;

std::vector<std::string>
MCPClientActionSupport::setupSteps(Source source, MCPClientConfigScope scope,
                                   const std::optional<std::string>& workspacePathLabel,
                                   std::string_view serverName) {
    const std::string name(serverName);
    switch (source) {
    case Source::antigravity:
        return {
            "Reload your workspace in Antigravity or restart agy so it reads the updated mcp_config.json.",
            "In Antigravity, open Additional Options (...) > MCP Servers and confirm " + name +
                " and its allowed tools appear.",
            "Call an allowed tool, handle any native JIT request, then refresh Quorvel."};
    case Source::vscode:
        return {
            "Open the selected project folder in Visual Studio Code; opening a file alone does not load its "
            "project MCP configuration.",
            "In Visual Studio Code, run MCP: List Servers and restart " + name + ".",
            "Run MCP: Reset Cached Tools and confirm its allowed tools appear.",
            "Call an allowed tool, handle any native JIT request, then refresh Quorvel."};
    // Only this case reads the scope and the workspace label. The same scope must drive both
    // phrases, or the steps would send the user to one place and have them enable the source of
    // another.
    case Source::cursor: {
        const bool project = scope == MCPClientConfigScope::project;
        // Without a label a project scope still reads as a phrase: "workspace selected in Quorvel
        // (not User)".
        const std::string scopeChoice =
            project ? "workspace " + workspacePathLabel.value_or("selected in Quorvel") + " (not User)"
                    : std::string("User (not a workspace)");
        const std::string sourceChoice = project ? "Workspace source" : "User source";
        return {
            "In Cursor, open Customize > Manage scope and select " + scopeChoice + ".",
            "Open MCP > " + name + " > Configure. Enable the " + sourceChoice + ".",
            "Click Reload and confirm its tools appear. For startup errors, open Show Output.",
            "Call an allowed tool through that source, handle any native JIT request, then refresh Quorvel."};
    }
    // Named one by one, with no default, so that a switch warning can point to a newly added
    // source. All of them leave the switch for the shared step below.
    case Source::codex:
    case Source::claude:
    case Source::devin:
    case Source::claudeDesktop:
    case Source::quorvelCatalog:
        break;
    }
    return {
        "Enable this server in " + std::string(displayName(source)) +
        ", reload the client, and call an allowed tool through Quorvel. Refresh here to check the result."};
}

// The single list behind both enrollment answers: adding a source here also removes its
// unsupported note.
bool MCPClientActionSupport::hasHTTPEnrollmentWriter(Source source) noexcept {
    return source == Source::codex || source == Source::claude || source == Source::cursor ||
           source == Source::antigravity;
}

std::optional<std::string> MCPClientActionSupport::enrollmentUnsupportedNote(Source source) {
    if (hasHTTPEnrollmentWriter(source)) {
        return std::nullopt;
    }
    return "Quorvel can show this " + std::string(displayName(source)) +
           " HTTP entry, but it has no automatic enrollment writer. Configure the protected localhost "
           "endpoint "
           "in the client.";
}

std::string cursorSourceSwitchWarning(Source source, MCPClientConfigScope scope,
                                      const std::optional<std::string>& workspacePathLabel,
                                      std::string_view serverName) {
    // The warning text ends in a space, so the first step can follow it directly; for other
    // clients the string starts empty.
    std::string out(source == Source::cursor ? MCPClientActionSupport::cursorWarning : "");
    const std::vector<std::string> steps =
        MCPClientActionSupport::setupSteps(source, scope, workspacePathLabel, serverName);
    for (std::size_t index = 0; index < steps.size(); ++index) {
        // Index 0 adds no separator, which avoids a double space after the warning and a leading
        // space without it.
        out += (index > 0 ? " " : "") + steps[index];
    }
    return out;
}

} // namespace quorvel
