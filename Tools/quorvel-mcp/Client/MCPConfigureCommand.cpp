/*
 * Turns a client name into a ready-made server entry for that AI client and reports on the
 * configuration files the client already has. parseMCPConfigureArguments makes the words into a
 * client choice or a message; runMCPConfigure takes that choice, prints the entry in the client's
 * own format, then reads the user-wide and workspace files through MCPClientConfigScanner and
 * prints one line for each it finds. Results go to `out` and no file is changed. runMCPConfigure
 * dereferences the client unchecked, so it needs arguments that name one; parsing ensures that
 * unless help was asked for.
 */
#include "QuorvelMCPCLI/MCPConfigureCommand.hpp"

#include "QuorvelMCPCLI/MCPProxyTarget.hpp"

#include "QuorvelCLI/Commands.hpp"

#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Common/MCPCodexToml.hpp"

#include "Platform/Files/Json.hpp"

#include <ostream>
#include <variant>

namespace quorvel::mcpcli {

namespace fs = std::filesystem;
namespace json = platform::json;
using Source = MCPClientConfigSource;

namespace {

constexpr std::string_view entryName = "quorvel";
// The JSON entries take this list whole, while the TOML entry names its first two words by index:
// a third word added here would reach the JSON clients but not codex.
const std::vector<std::string> serveArguments = {"mcp", "serve"};

// The clients that keep servers in a file of their own user.
bool configurable(Source source) {
    // Refuses one source and accepts the rest, so a source added to the enum passes here at once,
    // while the client names in the messages and the help are kept by hand.
    return source != Source::quorvelCatalog;
}

// The entry as the client's user-wide file holds it.
std::string entryText(Source source, const fs::path& tool) {
    if (source == Source::codex) {
        // Codex keeps its settings in TOML, so its entry is a table under mcp_servers. The tool's
        // path goes through tomlQuoted because it may hold characters that TOML would otherwise
        // read as syntax.
        return "[mcp_servers." + tomlKey(entryName) + "]\ncommand = " + tomlQuoted(tool.string()) +
               "\nargs = [" + tomlQuoted(serveArguments[0]) + ", " + tomlQuoted(serveArguments[1]) + "]\n";
    }
    json::Json entry = {{"command", tool.string()}, {"args", serveArguments}};
    if (source == Source::claude || source == Source::vscode) {
        entry["type"] = "stdio";
    }
    // For vscode the result nests as {"servers": {"quorvel": {...}}}; the other JSON clients have
    // mcpServers as the outer key.
    const std::string key = source == Source::vscode ? "servers" : "mcpServers";
    return json::dump(json::Json{{key, {{std::string(entryName), entry}}}}, json::Style::pretty) + "\n";
}

// A launch of the installed tool's own server.
bool startsQuorvelTools(const MCPClientConfigScanner::ObservedServer& server) {
    // Just the last part of the command's path counts, so /usr/local/bin/quorvel and a bare
    // quorvel both match. The empty test has to come before front().
    if (fs::path(server.command).filename() != "quorvel" || server.arguments.empty() ||
        server.arguments.front() != "mcp") {
        return false;
    }
    // The word may stand anywhere after mcp, so options in between do no harm: mcp --x serve
    // matches, mcp configure does not.
    for (std::size_t at = 1; at < server.arguments.size(); ++at) {
        if (server.arguments[at] == "serve") {
            return true;
        }
    }
    return false;
}

} // namespace

// Goes through the words from left to right and returns at the first unusable one, so a bad option
// gives its message even after --help. When --client is repeated, the last name wins.
std::variant<MCPConfigureArguments, std::string>
parseMCPConfigureArguments(const std::vector<std::string>& arguments) {
    MCPConfigureArguments parsed;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        if (word == "--help" || word == "-h") {
            parsed.help = true;
        } else if (word == "--client") {
            // Keeps the ++index below inside the list when --client is the last word.
            if (index + 1 == arguments.size()) {
                return std::string(
                    "--client needs a client: claude, codex, cursor, vscode, devin, antigravity "
                    "or claude-desktop.");
            }
            // The next word is taken as the name whatever it looks like: --client --help answers
            // that the client "--help" is unknown.
            const std::string& name = arguments[++index];
            const auto client = parseMCPClientConfigSource(name);
            if (!client || !configurable(*client)) {
                return "Unknown client \"" + name +
                       "\": use claude, codex, cursor, vscode, devin, antigravity or claude-desktop.";
            }
            parsed.client = *client;
        } else {
            return "Unknown option \"" + word + "\" (see quorvel mcp configure --help).";
        }
    }
    if (!parsed.help && !parsed.client) {
        return std::string("Name the client: quorvel mcp configure --client claude.");
    }
    return parsed;
}

std::string mcpConfigureHelp() {
    return "Usage: quorvel mcp configure --client <client>\n"
           "\n"
           "Prints the entry that starts Quorvel's own MCP tools (quorvel mcp serve) over stdio\n"
           "for the client's user-wide configuration, and lists the client's configuration\n"
           "files it finds for you and for the workspace of this folder. It writes nothing:\n"
           "add the entry yourself and restart the agent. The entry names this computer's\n"
           "installed quorvel, so keep it out of files you commit. Manage the servers already\n"
           "in those files in MCP Manager (quorvel mcp start).\n"
           "\n"
           "Clients: claude, codex, cursor, vscode, devin, antigravity, claude-desktop.\n"
           "\n"
           "Options:\n"
           "  --client <client>   The AI client to configure\n"
           "  --help              This help\n";
}

int runMCPConfigure(const MCPConfigureArguments& arguments, const MCPConfigureContext& context,
                    std::ostream& out, std::ostream&) {
    const Source client = *arguments.client;
    const std::string name(displayName(client));
    std::vector<MCPClientConfigLocation> locations;
    for (const auto& location : MCPClientConfigScanner::userGlobalLocations(context.home)) {
        if (location.source == client) {
            locations.push_back(location);
        }
    }
    // Worked out before the workspace files join the list, so front() can only be a user-wide
    // file. Moved below the next loop, it could tell the user to put this computer's path into a
    // project file.
    const std::string addTo =
        locations.empty() ? std::string("its configuration") : locations.front().displayPath;
    // Outside a workspace the current folder itself stands in for the root, so project files there
    // are still found.
    for (const auto& location : MCPClientConfigScanner::projectLocations(
             {nearestWorkspaceRoot(context.workingDirectory.lexically_normal())
                  .value_or(context.workingDirectory)},
             context.home)) {
        if (location.source == client) {
            locations.push_back(location);
        }
    }

    out << "Quorvel's own MCP tools for " << name << ", over stdio. Add this entry to " << addTo
        << " (quorvel mcp configure writes nothing):\n\n"
        << entryText(client, context.tool) << "\n"
        << "The command is this computer's installed quorvel: keep it out of files you commit. Restart "
        << name << " to load it.\n\n";

    const MCPClientConfigScanner scanner(MCPClientConfigScanner::installedCommandCheck(
        MCPClientConfigScanner::installedCommandLineToolPaths()));
    std::vector<std::string> found;
    for (const auto& location : locations) {
        const auto read = scanner.readLocation(location);
        // An absent location is dropped without a word, while one that failed to read stays in the
        // list with its reason. Neither changes the exit status.
        if (std::holds_alternative<MCPClientConfigScanner::Absent>(read)) {
            continue;
        }
        std::string line =
            "  " + location.displayPath + " (" +
            (location.scope == MCPClientConfigScope::userGlobal ? std::string("your own") : "project") +
            "): ";
        if (const auto* failed = std::get_if<MCPClientConfigScanner::Failed>(&read)) {
            line += "cannot be read (" + failed->reason + ")";
        } else {
            const auto& servers = std::get<MCPClientConfigScanner::Servers>(read).servers;
            line += std::to_string(servers.size()) + (servers.size() == 1 ? " server" : " servers");
            for (const auto& server : servers) {
                // The first match is enough for the note, so a file with two such servers names
                // just one of them.
                if (startsQuorvelTools(server)) {
                    line += ", \"" + server.name + "\" already starts Quorvel's tools";
                    break;
                }
            }
        }
        found.push_back(std::move(line));
    }
    if (found.empty()) {
        out << "No " << name << " configuration file was found for you or for this folder.\n";
    } else {
        out << name << " configuration files found:\n";
        for (const auto& line : found) {
            out << line << "\n";
        }
    }
    out << "\nManage the MCP servers these files start in MCP Manager: quorvel mcp start.\n";
    return cli::ExitStatus::success;
}

} // namespace quorvel::mcpcli
