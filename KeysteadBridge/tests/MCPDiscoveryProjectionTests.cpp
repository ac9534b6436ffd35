/*
 * Checks how launches found in MCP client configuration become discovery rows, and how clients and
 * sensitive arguments are recognised along the way. The discovery tests build findings with two
 * helpers, one for a direct launch and one for a launch through the Quorvel proxy, and pass them
 * with declared servers and definitions from other workspaces into the projection. What comes out
 * is a row with a hint, or no row at all. The installation tests swap in a recording probe first
 * and then use the live one on a scratch folder. The redactor tests work on plain argument lists
 * and share no state with the rest.
 */
#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "KeysteadBridge/MCP/Clients/MCPClientInstallation.hpp"
#include "KeysteadBridge/MCP/Clients/MCPDiscoveryProjection.hpp"
#include "MCPTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Projection = MCPDiscoveryProjection;
using Source = MCPClientConfigSource;
using Status = MCPClientServerAdmissionStatus;

// The folder behind "~" in the labels: "~/app" must expand to "/home/u/app", the one workspace
// that rows() passes as managed.
const fs::path home = "/home/u";

// Builds a launch that can be configured as it stands: enabled, effective, in a project and with a
// command to wrap. The default label falls in the managed workspace; passing "/srv/other" puts the
// same launch outside it.
MCPClientServerFinding directFinding(std::string name, std::string label = "~/app") {
    MCPClientServerFinding finding;
    finding.source = Source::cursor;
    finding.serverName = std::move(name);
    finding.commandLabel = "npx";
    finding.configPathLabel = "~/app/.cursor/mcp.json";
    finding.configScope = MCPClientConfigScope::project;
    finding.precedence = MCPClientConfigPrecedence::effective;
    finding.workspacePathLabel = std::move(label);
    finding.wrapCommand = "npx";
    finding.wrapArguments = {"-y", "docs-mcp"};
    finding.isWrapEligible = true;
    return finding;
}

// Starts from the direct finding so that both share a workspace label and can be matched. The wrap
// command is cleared, so a setup for this row has to come from elsewhere: a matching direct
// launch, the preset or a definition in another workspace.
MCPClientServerFinding proxyFinding(std::string name) {
    MCPClientServerFinding finding = directFinding(std::move(name));
    finding.source = Source::vscode;
    finding.configPathLabel = "~/app/.vscode/mcp.json";
    finding.commandLabel = "quorvel";
    finding.isQuorvelProxyLaunch = true;
    finding.isWrapEligible = false;
    finding.wrapCommand.reset();
    finding.wrapArguments.clear();
    return finding;
}

// Keeps the managed workspace and the home folder fixed, so a test varies the findings, the
// declared identities or the reusable definitions alone.
std::vector<MCPDiscoveredServer> rows(const std::vector<MCPClientServerFinding>& findings,
                                      std::vector<MCPServerIdentity> declared = {},
                                      std::vector<MCPServerDefinition> definitions = {}) {
    return Projection::discoveredServers(findings, declared, {"/home/u/app"}, home, definitions, {});
}

TEST(MCPDiscovery, HintsFollowTheFinding) {
    const auto configure = rows({directFinding("docs")});
    ASSERT_EQ(configure.size(), 1u);
    EXPECT_TRUE(configure[0].canConfigure);
    EXPECT_EQ(configure[0].workspacePath, "/home/u/app");
    // The ID is the hash of the expanded path; hashing the "~/app" label would give another value.
    EXPECT_EQ(configure[0].workspaceID, sha256Hex("/home/u/app"));
    EXPECT_EQ(configure[0].configurationHint,
              "Configure creates a Quorvel workspace declaration. It does not start a "
              "server or change the client launch. Client credentials and environment "
              "values are never imported.");
    EXPECT_EQ(configure[0].transportLabel, "STDIO");

    // A server already declared in the workspace yields no row, and the names are compared without
    // regard to case: "DOCS" hides "docs".
    EXPECT_TRUE(rows({directFinding("docs")}, {{"/home/u/app", "DOCS"}}).empty());
    // An unmanaged workspace does not drop the row. It stays, with a hint telling the user what to
    // do first.
    EXPECT_EQ(rows({directFinding("docs", "/srv/other")})[0].configurationHint,
              "Select a managed workspace, then discover again.");

    // Disabled and skipped are treated differently: a disabled launch is still shown but cannot be
    // configured, while a skipped one leaves no row.
    MCPClientServerFinding disabled = directFinding("docs");
    disabled.status = Status::disabled;
    EXPECT_FALSE(rows({disabled})[0].canConfigure);
    EXPECT_TRUE(rows({disabled})[0].isDisabled);
    MCPClientServerFinding skipped = directFinding("(config)");
    skipped.status = Status::skipped;
    EXPECT_TRUE(rows({skipped}).empty());

    // The preset goes by the exact name. "context7" gets it, but "Context7" falls through to the
    // general proxy text and cannot be configured, unlike the declared-name match above, which
    // ignores case.
    const auto context7 = rows({proxyFinding("context7")});
    EXPECT_TRUE(
        context7[0].configurationHint->starts_with("Quorvel can configure the official Context7 preset."));
    const auto capital = rows({proxyFinding("Context7")});
    EXPECT_TRUE(capital[0].configurationHint->starts_with("This is already a Quorvel proxy launch"));
    EXPECT_FALSE(capital[0].canConfigure);

    // The proxy launch finds the direct launch it replaced in the same workspace.
    const auto matched = rows({proxyFinding("docs"), directFinding("docs")});
    EXPECT_EQ(matched[0].configurationHint,
              "Quorvel can prepare setup from the matching Cursor launch in this "
              "workspace. No executable entry is needed. Credentials and tool permissions "
              "are not copied.");
    // For a server named "docs" the call returns the arguments of the direct launch with the same
    // name and workspace, which is the setup the hint above promises.
    const auto preset =
        Projection::context7Preset(proxyFinding("docs"), {proxyFinding("docs"), directFinding("docs")}, home);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->args, (std::vector<std::string>{"-y", "docs-mcp"}));

    // A sensitive argument changes the hint to manual setup, so the value is not carried into a
    // declaration.
    MCPClientServerFinding secret = directFinding("docs");
    secret.wrapArguments = {"--token", "x"};
    EXPECT_EQ(rows({secret})[0].configurationHint, "The launch arguments contain sensitive values. Use "
                                                   "manual setup with credential references instead.");
}

// A definition from /home/u/other can serve a proxy launch of the same server name in /home/u/app.
TEST(MCPDiscovery, ReusesAnotherWorkspacesSetup) {
    MCPServerDefinition definition{
        {"/home/u/other", "docs"}, MCPUpstreamConfig::stdio("docs", "npx", {"-y", "docs-mcp"}), ""};
    // The allow list travels with a reused definition, in contrast to a setup taken from a client
    // launch, whose hint says tool permissions are not copied.
    definition.upstream.tools.allow = {"search"};
    const auto reused = Projection::reusedSetup(definition, proxyFinding("docs"), "/home/u/app", home);
    EXPECT_EQ(reused.tools.allow, std::vector<std::string>{"search"});
    const auto found = rows({proxyFinding("docs")}, {}, {definition});
    // The row refers to the source by the stable ID of the other workspace, not by an ID for
    // /home/u/app.
    EXPECT_EQ(found[0].reusableSourceServerIDs,
              std::vector<std::string>{mcpStableID("/home/u/other", "docs")});

    // Each variant changes one field of the definition accepted above, so the throw can be traced
    // to that field: the source is the target workspace itself, the command is a Quorvel
    // executable, or an argument holds a key.
    MCPServerDefinition same = definition;
    same.identity.workspacePath = "/home/u/app";
    MCPServerDefinition tool = definition;
    tool.upstream.command = "/opt/Quorvel";
    MCPServerDefinition secret = definition;
    secret.upstream.args = {"--api-key=abc"};
    for (const auto& refused : {same, tool, secret}) {
        EXPECT_THROW((void)Projection::reusedSetup(refused, proxyFinding("docs"), "/home/u/app", home),
                     MCPManagementError);
    }
}

// The result is a pair: whether enrollment can be written automatically, and an optional note that
// explains a refusal.
TEST(MCPDiscovery, HTTPEnrollmentNotes) {
    MCPClientServerFinding http = directFinding("api");
    http.commandLabel = "HTTP";
    http.configScope = MCPClientConfigScope::userGlobal;
    http.configPathLabel = "~/.cursor/mcp.json";
    EXPECT_EQ(mcpHTTPEnrollmentNotes(http, {http}), std::make_pair(true, std::optional<std::string>()));
    // The same server in a project file blocks the user-wide entry too: with both in the list the
    // first value turns false. The project entry, asked about by itself, gets the note that says
    // what to remove.
    MCPClientServerFinding project = http;
    project.configScope = MCPClientConfigScope::project;
    project.configPathLabel = "~/app/.cursor/mcp.json";
    EXPECT_FALSE(mcpHTTPEnrollmentNotes(http, {http, project}).first);
    EXPECT_EQ(
        mcpHTTPEnrollmentNotes(project, {project}).second,
        "HTTP enrollment writes Cursor's user-local file. Configure or remove this project entry first.");
    MCPClientServerFinding devin = http;
    devin.source = Source::devin;
    EXPECT_EQ(
        mcpHTTPEnrollmentNotes(devin, {devin}).second,
        "Quorvel can show this Devin HTTP entry, but it has no automatic enrollment writer. Configure the "
        "protected localhost endpoint in the client.");
    EXPECT_EQ(rows({http})[0].transportLabel, "HTTP \u00b7 local");
    // A stdio launch gives false without a note, so no HTTP advice appears on its row.
    EXPECT_EQ(mcpHTTPEnrollmentNotes(directFinding("x"), {}),
              std::make_pair(false, std::optional<std::string>()));
}

// The fake probe logs each question before answering, and says yes to Devin's bundle alone.
TEST(MCPClientInstallation, ProbesInOrderAndStopsAtTheFirstHit) {
    std::vector<std::string> calls;
    MCPClientInstallation::Probe probe;
    probe.bundleInstalled = [&](std::string_view id) {
        calls.push_back("bundle " + std::string(id));
        return id == "com.cognition.devin";
    };
    probe.appExists = [&](std::string_view name) {
        calls.push_back("app " + std::string(name));
        return false;
    };
    probe.cliInstalled = [&](std::string_view name) {
        calls.push_back("cli " + std::string(name));
        return false;
    };
    // Codex, Claude, Cursor and Claude Desktop are listed although the log below holds no question
    // about them. VS Code and Antigravity miss on each question and are left out.
    EXPECT_EQ(MCPClientInstallation::installedSources(probe),
              (std::vector<Source>{Source::codex, Source::claude, Source::cursor, Source::devin,
                                   Source::claudeDesktop}));
    // Bundles are asked before apps and apps before command-line tools. Devin's bundle hits, so
    // nothing more is asked about it, while Antigravity goes through all three kinds.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"bundle com.microsoft.VSCode", "bundle com.microsoft.VSCodeInsiders",
                                        "app Visual Studio Code.app", "app Visual Studio Code - Insiders.app",
                                        "bundle com.cognition.devin", "bundle com.google.antigravity",
                                        "app Antigravity.app", "cli agy"}));
}

TEST(MCPClientInstallation, LiveProbeLooksOnTheSearchPath) {
    const fs::path root = mcptest::scratchFolder();
    const fs::path bin = root / "bin";
    mcptest::writeText(bin / "code-insiders", "#!/bin/sh\n", 0755);
    // Mode 0644 makes this a file on the path that cannot be executed, so it must not count as an
    // installed tool.
    mcptest::writeText(bin / "agy", "#!/bin/sh\n", 0644);
    const auto probe = MCPClientInstallation::Probe::live(root / "home", bin.string());
    EXPECT_TRUE(MCPClientInstallation::isInstalled(Source::vscode, probe));
    EXPECT_FALSE(MCPClientInstallation::isInstalled(Source::antigravity, probe));
    // The probe was built before this path existed, yet the next check sees it: the disk is read
    // when the question is asked.
    mcptest::writeText(root / "home/.gemini/antigravity-cli", "");
    EXPECT_TRUE(MCPClientInstallation::isInstalled(Source::antigravity, probe));
    // The app's probe finds a client without a launcher on the path by its
    // desktop entry, the user's own or a Flatpak's; the live probe alone
    // does not look.
    mcptest::writeText(root / "home/.local/share/applications/devin.desktop", "");
    EXPECT_FALSE(MCPClientInstallation::isInstalled(Source::devin, probe));
    const auto apps = MCPClientInstallation::withDesktopEntries(probe, root / "home");
    EXPECT_TRUE(MCPClientInstallation::isInstalled(Source::devin, apps));
    // With a search path that holds no launcher, a later hit for VS Code can come from the desktop
    // entry alone.
    const auto bare = MCPClientInstallation::withDesktopEntries(
        MCPClientInstallation::Probe::live(root / "home", (root / "empty").string()), root / "home");
    EXPECT_FALSE(MCPClientInstallation::isInstalled(Source::vscode, bare));
    mcptest::writeText(
        root / "home/.local/share/flatpak/exports/share/applications/com.visualstudio.code.desktop", "");
    EXPECT_TRUE(MCPClientInstallation::isInstalled(Source::vscode, bare));
}

TEST(AgentCommandRedactor, RedactsSensitiveValues) {
    using Args = std::vector<std::string>;
    // A sensitive flag hides the argument after it, so "abc" goes and "next" stays. In the
    // "name=value" form the name is kept. "-p" is not treated as sensitive, a blank argument
    // becomes empty but keeps its place, and a final "--token" has no value to hide.
    const auto redacted =
        AgentCommandRedactor::redact({"--token", "abc", "next", "--api_key=xyz", "DB_PASSWORD=p", "-p", "v",
                                      "--seed-file", "f", "color=red", "  ", "--token"});
    EXPECT_TRUE(redacted.redactedAny);
    EXPECT_EQ(redacted.arguments,
              (Args{"--token", "[REDACTED]", "next", "--api_key=[REDACTED]", "DB_PASSWORD=[REDACTED]", "-p",
                    "v", "--seed-file", "[REDACTED]", "color=red", "", "--token"}));
    EXPECT_FALSE(AgentCommandRedactor::redact({"--verbose", "x"}).redactedAny);
    // The command is split at whitespace and joined with single spaces; one word after the flag is
    // hidden, so "y" survives.
    EXPECT_EQ(AgentCommandRedactor::redactedCommand("run  --footprint   x  y"),
              "run --footprint [REDACTED] y");
    // The control character is removed and the ends are trimmed, which leaves "ab". Text with
    // nothing but spaces gives no value instead of an empty string.
    EXPECT_EQ(boundedText(std::string(" a\u0007b "), 10), "ab");
    EXPECT_EQ(nonEmptyTrimmed(std::string("  ")), std::nullopt);
}

// Plain ASCII takes a shorter way to its cleaned form than other text:
// both come out as the bounded text the Unicode tables give.
TEST(AgentCommandRedactor, CleansPlainASCIIAsItCleansOtherText) {
    // Covers the borders between the two ways: blank text, punctuation, control characters, text 7
    // over the limit, and text that fits the limit once its leading space is trimmed. The last two
    // hold an accented letter as one code point and as a letter with a combining mark.
    const std::vector<std::string> arguments{
        "",
        "   ",
        "  --verbose  ",
        "~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./",
        std::string(AgentCommandRedactor::maximumArgumentLength + 7, 'x'),
        " " + std::string(AgentCommandRedactor::maximumArgumentLength, 'y'),
        "a\tb",
        "\x7f"
        "del",
        "caf\u00e9 ",
        "e\u0301"};
    for (const auto& argument : arguments) {
        SCOPED_TRACE(argument.substr(0, 20));
        const auto redacted = AgentCommandRedactor::redact({argument});
        ASSERT_EQ(redacted.arguments.size(), 1u);
        // Where boundedText gives no value the redactor must still give an empty string, so later
        // arguments keep their positions.
        EXPECT_EQ(redacted.arguments[0],
                  boundedText(argument, AgentCommandRedactor::maximumArgumentLength).value_or(""));
    }
}

} // namespace
} // namespace quorvel
