/*
 * Turns a scanned MCP server finding into instructions for replacing its client entry with one
 * that launches the proxy. recipeText drives the work: it checks that the finding can be wrapped,
 * validates the proxy command, asks snippet for the steps that fit the client, then adds the
 * workspace object and the closing advice. snippet takes its variables from recipeEnvironment and
 * passes them to the JSON, table or command-line formatters, so each form of one recipe carries
 * the same environment. An empty optional means there is no recipe to show, and the results are
 * plain strings that the caller displays. toolsDeclarationText stands apart and serves findings
 * that are already admitted and wrapped.
 */
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

using Recipe = MCPLocalMCPWrapRecipe;
using Source = MCPClientConfigSource;
using Json = json::Json;
using Environment = std::map<std::string, std::string>;

// Built from the shared constant for the JSON forms, while proxyLaunchWords spells its arguments
// out as literal text. A change to the constant therefore doesn't reach the shell commands.
Json proxyArguments() {
    Json arguments = Json::array();
    for (const std::string_view argument : MCPProxyClientLaunch::proxyArguments) {
        arguments.push_back(std::string(argument));
    }
    return arguments;
}

// The map iterates in key order, so equal environments give members in the same order. Starting
// from an object makes an empty map come out as {} and not null.
Json environmentObject(const Environment& environment) {
    Json env = Json::object();
    for (const auto& [key, value] : environment) {
        env[json::JsonString(key.begin(), key.end())] = value;
    }
    return env;
}

// Run before any JSON is built from outside text. On false the callers emit "{}" for the whole
// object, so one bad byte in a single key or value drops every field and not just its own.
bool allUTF8(std::initializer_list<std::string_view> texts, const Environment& environment) {
    for (const std::string_view text : texts) {
        if (!platform::text::isValidUTF8(text)) {
            return false;
        }
    }
    for (const auto& [key, value] : environment) {
        if (!platform::text::isValidUTF8(key) || !platform::text::isValidUTF8(value)) {
            return false;
        }
    }
    return true;
}

// Adds the quotation marks without escaping what is inside. It suits fixed words such as
// mcpServers, not text bound for JSON or a shell.
std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Leaves the quotation mark before the server name open. objectTail begins with the closing one,
// so the two results must be joined directly: a server called files reads Find "files" under
// "mcpServers" and replace that object.
std::string opening(const MCPClientServerFinding& finding) {
    return "Open " + finding.configPathLabel + ". Find \"" + finding.serverName;
}

// Picks how the sentence ends, which depends on what follows it: with leads straight into a JSON
// object, direct leads into a command line, and plain just closes the sentence.
enum class Tail { with, direct, plain };
std::string objectTail(std::string_view key, Tail tail) {
    std::string out = "\" under " + quoted(key) + " and replace that object";
    switch (tail) {
    case Tail::with:
        return out + " with:\n\n";
    case Tail::direct:
        return out + ".\n\nConfigure directly:\n";
    case Tail::plain:
        return out + ".\n\n";
    }
    // Reached only if tail holds a value outside the enum; it keeps a return on every path.
    return out;
}

constexpr std::string_view pasteObject = "\n\nOr paste this object:\n";
constexpr std::string_view pasteTable = "\n\nOr paste this table:\n";

// The -- ends the client's own options, so what follows is taken as the command to launch. The
// leading space matters because callers append this straight after a name or an --env option.
std::string proxyLaunchWords(std::string_view proxyCommand) {
    return " -- " + Recipe::shellQuoted(proxyCommand) + " mcp proxy";
}

} // namespace

// The env member is present even when it is empty. snippet asks for the type member only in VS
// Code entries.
std::string MCPLocalMCPWrapRecipe::jsonEntry(std::string_view command, const Environment& environment,
                                             bool includeType) {
    if (!allUTF8({command}, environment)) {
        return "{}";
    }
    Json entry = Json::object();
    entry["command"] = std::string(command);
    entry["args"] = proxyArguments();
    entry["env"] = environmentObject(environment);
    if (includeType) {
        entry["type"] = "stdio";
    }
    return clientJSONText(entry);
}

// Describes the server that the proxy is to start, not the proxy itself. env is written empty
// whatever the finding held, and args appears only when there are arguments.
std::string MCPLocalMCPWrapRecipe::upstreamObject(std::string_view name, std::string_view command,
                                                  const std::vector<std::string>& arguments) {
    if (!allUTF8({name, command}, {})) {
        return "{}";
    }
    Json object = Json::object();
    object["name"] = std::string(name);
    object["command"] = std::string(command);
    object["env"] = Json::object();
    if (!arguments.empty()) {
        Json args = Json::array();
        for (const std::string& argument : arguments) {
            // Arguments are checked here because the first test covers only the name and command.
            // One bad argument discards the partly built object and gives "{}", so a shortened
            // argument list is never shown.
            if (!platform::text::isValidUTF8(argument)) {
                return "{}";
            }
            args.push_back(argument);
        }
        object["args"] = std::move(args);
    }
    return clientJSONText(object);
}

// Quotes for a POSIX shell, where nothing expands inside single quotes. A quote in the text closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text becomes '',
// which still counts as one argument.
std::string MCPLocalMCPWrapRecipe::shellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Each option brings its own leading space, so the result can be appended to a command as it
// stands, and an empty environment adds nothing. Key and value are quoted as one word: A with
// value b c gives --env 'A=b c'.
std::string MCPLocalMCPWrapRecipe::environmentOptions(const Environment& environment) {
    std::string out;
    for (const auto& [key, value] : environment) {
        out += " --env " + shellQuoted(key + "=" + value);
    }
    return out;
}

// The remove line comes first so that the add doesn't meet an existing entry of the same name. The
// name goes in without shell quoting, so it must already have passed the name check that snippet
// makes. Both lines act on user scope only.
std::string MCPLocalMCPWrapRecipe::claudeCommands(std::string_view serverName, std::string_view proxyCommand,
                                                  const Environment& environment) {
    const std::string name(serverName);
    return "claude mcp remove --scope user " + name + "\nclaude mcp add --scope user " + name +
           environmentOptions(environment) + proxyLaunchWords(proxyCommand);
}

// The whole JSON object is one shell argument, so quoting is applied after the dump; an apostrophe
// in the proxy path then survives the shell. Invalid UTF-8 leaves '{}' as the argument.
std::string MCPLocalMCPWrapRecipe::vsCodeCommand(std::string_view serverName, std::string_view proxyCommand,
                                                 const Environment& environment) {
    std::string object = "{}";
    if (allUTF8({serverName, proxyCommand}, environment)) {
        const Json server{{"args", proxyArguments()},
                          {"command", std::string(proxyCommand)},
                          {"env", environmentObject(environment)},
                          {"name", std::string(serverName)},
                          {"type", "stdio"}};
        object = json::dump(server);
    }
    return "code --add-mcp " + shellQuoted(object);
}

std::string MCPLocalMCPWrapRecipe::wrapCommandText(const MCPClientServerFinding& finding) {
    return "quorvel mcp wrap --write --server " + finding.serverName;
}

std::string MCPLocalMCPWrapRecipe::replaceTitle(const MCPClientServerFinding& finding) {
    return "Replace " + std::string(displayName(finding.source)) + " " + finding.serverName + " entry in " +
           finding.configPathLabel + ".";
}

std::optional<fs::path> MCPLocalMCPWrapRecipe::workspaceURL(const MCPClientServerFinding& finding,
                                                            const fs::path& home) {
    return MCPLocalMCPClientWrap::workspaceURL(finding, home);
}

Environment MCPLocalMCPWrapRecipe::recipeEnvironment(const MCPClientServerFinding& finding,
                                                     const fs::path& home) {
    Environment environment = MCPProxyClientLaunch::environment(
        finding.serverName, MCPLocalMCPClientWrap::workspacePath(finding, home));
    if (const std::optional<std::string> launch = MCPProxyClientLaunch::launchValue(
            finding.serverName, finding.wrapCommand, finding.wrapArguments, workspaceURL(finding, home))) {
        // emplace keeps a value already present under this key, and without a launch value the key
        // isn't added here.
        environment.emplace(MCPProxyClientLaunch::launchValueEnvironmentKey, *launch);
    }
    return environment;
}

std::optional<std::string> MCPLocalMCPWrapRecipe::snippet(const MCPClientServerFinding& finding,
                                                          std::string_view proxyCommand,
                                                          const fs::path& home) {
    // The name is placed unquoted in commands and in the Codex table header, so this check has to
    // come before any text is built.
    if (!MCPUpstreamValidator::isValidName(finding.serverName)) {
        return std::nullopt;
    }
    const std::string& name = finding.serverName;
    const Environment environment = recipeEnvironment(finding, home);
    const bool project = finding.configScope == MCPClientConfigScope::project;
    switch (finding.source) {
    case Source::codex:
        return "Open " + finding.configPathLabel + " and replace the existing [mcp_servers." + name +
               "] table.\n\nConfigure directly:\n" + "codex mcp add " + name +
               environmentOptions(environment) + proxyLaunchWords(proxyCommand) + std::string(pasteTable) +
               codexTable(name, proxyCommand, environment, {});
    case Source::claude:
        // claudeCommands is fixed to user scope and would change a different configuration, so a
        // project entry gets only the object to paste.
        if (project) {
            return opening(finding) + objectTail("mcpServers", Tail::with) +
                   jsonEntry(proxyCommand, environment, false);
        }
        return opening(finding) + objectTail("mcpServers", Tail::direct) +
               claudeCommands(name, proxyCommand, environment) + std::string(pasteObject) +
               jsonEntry(proxyCommand, environment, false);
    case Source::vscode:
        if (project) {
            return opening(finding) + objectTail("servers", Tail::with) +
                   jsonEntry(proxyCommand, environment, true);
        }
        // Doesn't use opening because the sentence starts differently, but it leaves the quotation
        // mark open before the name in the same way for objectTail to close.
        return "In VS Code, run MCP: Open User Configuration (" + finding.configPathLabel + "). Find \"" +
               name + objectTail("servers", Tail::direct) + vsCodeCommand(name, proxyCommand, environment) +
               std::string(pasteObject) + jsonEntry(proxyCommand, environment, true);
    case Source::claudeDesktop:
        return opening(finding) + objectTail("mcpServers", Tail::plain) +
               jsonEntry(proxyCommand, environment, false) + "\n\nQuit and reopen Claude Desktop afterwards.";
    // The command offered for these clients is Quorvel's own wrap command, not one belonging to
    // the client, and the text is the same for both scopes.
    case Source::cursor:
    case Source::devin:
    case Source::antigravity:
        return opening(finding) + objectTail("mcpServers", Tail::direct) + wrapCommandText(finding) +
               std::string(pasteObject) + jsonEntry(proxyCommand, environment, false);
    // Gives no snippet, which in turn makes recipeText return nothing.
    case Source::quorvelCatalog:
        break;
    }
    return std::nullopt;
}

// includeWorkspaceObject has three states: true or false decides outright, while an empty value
// includes the object only when the finding is unadmitted.
std::optional<std::string> MCPLocalMCPWrapRecipe::recipeText(const MCPClientServerFinding& finding,
                                                             std::string_view proxyCommandPath,
                                                             std::optional<bool> includeWorkspaceObject,
                                                             const fs::path& home) {
    // The wrapCommand test also guards the dereferences of it further down, so it must stay ahead
    // of them.
    if (!finding.isWrapEligible || !finding.wrapCommand) {
        return std::nullopt;
    }
    const std::optional<std::string> proxy = validatedCommand(proxyCommandPath);
    if (!proxy) {
        return std::nullopt;
    }
    const std::optional<std::string> clientSnippet = snippet(finding, *proxy, home);
    if (!clientSnippet) {
        return std::nullopt;
    }
    std::string text = replaceTitle(finding) + "\n\n" + *clientSnippet;
    if (includeWorkspaceObject.value_or(finding.status == MCPClientServerAdmissionStatus::unadmitted)) {
        MCPUpstreamConfig upstream =
            MCPUpstreamConfig::stdio(finding.serverName, *finding.wrapCommand, finding.wrapArguments);
        // With a known workspace the upstream is extended by that root before it is printed, so
        // the object below must be built from upstream and not from the finding's own arguments.
        if (const std::optional<fs::path> root = workspaceURL(finding, home)) {
            upstream = MCPProxyClientLaunch::addingFilesystemRoot(upstream, *root);
        }
        text +=
            "\n\nWorkspace policy is already written if you used Declare in workspace. Otherwise add this "
            "object to mcpUpstreams in .quorvel/workspace.json:\n" +
            upstreamObject(finding.serverName, upstream.command.value_or(*finding.wrapCommand),
                           upstream.args);
    }
    return text +
           "\n\nQuorvel writes the scanned client file only after you confirm Write wrap. Next: quorvel "
           "mcp catalog --server " +
           finding.serverName +
           " --write records what that server advertises, then the first permitted tool call requests local "
           "MCP admission.";
}

std::optional<std::string>
MCPLocalMCPWrapRecipe::toolsDeclarationText(const MCPClientServerFinding& finding) {
    // Text is produced only for an admitted, wrapped server with no advertised catalog. If the
    // catalog can be recorded and the child environment count is 0, there is nothing to declare by
    // hand; with a count of 2 the text is still given.
    if (finding.status != MCPClientServerAdmissionStatus::admittedWrapped || finding.hasAdvertisedCatalog ||
        (finding.canRecordCatalog && finding.childEnvironmentCount == 0)) {
        return std::nullopt;
    }
    // The declared name wins because it labels the entry under mcpUpstreams, which may differ from
    // the name the client uses. An invalid name gives no text.
    const std::optional<std::string> name =
        MCPProxyClientLaunch::validUpstreamName(finding.declaredUpstreamName.value_or(finding.serverName));
    if (!name) {
        return std::nullopt;
    }
    return "The " + *name +
           " upstream declares environment values, so Quorvel will not start it to read its tool list. Name "
           "the "
           "tools yourself in the " +
           *name +
           " entry under mcpUpstreams in .quorvel/workspace.json:\n\n"
           "\"tools\": {\n"
           "  \"allow\": [\"tool-that-may-run\"],\n"
           "  \"approve\": [\"tool-that-should-prompt\"]\n"
           "}\n\n"
           "allow runs under the admission grant; approve asks every call. Until one of them names a tool, "
           "the "
           "client sees no tools and the agent falls back to the unproxied CLI.";
}

} // namespace quorvel
