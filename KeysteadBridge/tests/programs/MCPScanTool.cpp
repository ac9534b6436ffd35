// Scans a home folder's AI client files and prints the findings as JSON:
//   quorvel-mcp-scan --home H --config-home C --tool T [--include-disabled]
//                    [--workspace W]...
// The workspaces' own ".quorvel/workspace.json" supply the declared servers.
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Json.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace json = quorvel::platform::json;
namespace fs = std::filesystem;

namespace {

// A file that gives no bytes, is not a JSON object or has no "mcpUpstreams" yields an empty list,
// so a workspace without declarations does not stop the scan.
std::vector<quorvel::MCPDeclaredLocalServer> declaredServers(const fs::path& root) {
    std::vector<quorvel::MCPDeclaredLocalServer> servers;
    const quorvel::MCPConfigRead read = quorvel::readBoundedConfigFile(root / ".quorvel/workspace.json");
    const std::optional<json::Json> document = read.bytes ? json::tryParse(*read.bytes) : std::nullopt;
    if (!document || !document->is_object() || !document->contains("mcpUpstreams")) {
        return servers;
    }
    // Every entry needs a name; the rest may be left out. {"name": "a", "url": "u"} gives an empty
    // command, no arguments and the endpoint "u".
    for (const json::Json& entry : document->at("mcpUpstreams")) {
        quorvel::MCPDeclaredLocalServer server;
        server.name = json::requireString(entry, "name");
        server.command = json::optionalString(entry, "command").value_or("");
        server.arguments = json::optionalStringArray(entry, "args").value_or(std::vector<std::string>{});
        server.workspaceRoot = quorvel::standardizedPath(root.string());
        server.endpoint = json::optionalString(entry, "url");
        servers.push_back(std::move(server));
    }
    return servers;
}

} // namespace

int main(int argc, char** argv) {
    fs::path home;
    fs::path configHome;
    std::vector<fs::path> tools;
    std::vector<fs::path> workspaces;
    bool includeDisabled = false;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        // Moves the loop's own index, so a value is not read again as an option: with "--home H"
        // the index goes from 1 to 2 and the loop continues at 3. The next word is taken whatever
        // it looks like, even if it starts with "--".
        const auto next = [&]() -> std::string {
            if (index + 1 >= argc) {
                std::cerr << "missing value for " << argument << "\n";
                // Status 2 marks a usage error, as in the returns below.
                std::exit(2);
            }
            return argv[++index];
        };
        if (argument == "--home") {
            home = next();
        } else if (argument == "--config-home") {
            configHome = next();
        } else if (argument == "--tool") {
            tools.emplace_back(next());
        } else if (argument == "--workspace") {
            workspaces.emplace_back(next());
        } else if (argument == "--include-disabled") {
            includeDisabled = true;
        } else {
            std::cerr << "unknown argument " << argument << "\n";
            return 2;
        }
    }
    // Also refuses an empty value given to --home.
    if (home.empty()) {
        std::cerr << "--home is required\n";
        return 2;
    }
    // Settled after the loop because the options may come in any order and the default depends on
    // the home folder.
    if (configHome.empty()) {
        configHome = home / ".config";
    }
    std::vector<quorvel::MCPClientConfigLocation> locations =
        quorvel::MCPClientConfigScanner::userGlobalLocations(home, configHome);
    // Project locations follow the user's own in one list, so a single scan covers both.
    for (quorvel::MCPClientConfigLocation& location :
         quorvel::MCPClientConfigScanner::projectLocations(workspaces, home)) {
        locations.push_back(std::move(location));
    }
    // Collected from all workspaces before the scan, which takes the declarations together and not
    // per workspace.
    std::vector<quorvel::MCPDeclaredLocalServer> declared;
    for (const fs::path& workspace : workspaces) {
        for (quorvel::MCPDeclaredLocalServer& server : declaredServers(workspace)) {
            declared.push_back(std::move(server));
        }
    }
    const quorvel::MCPClientConfigScanner scanner(
        quorvel::MCPClientConfigScanner::installedCommandCheck(tools));
    // Made an array from the start, so a scan without findings still prints a JSON array.
    json::Json out = json::Json::array();
    for (const quorvel::MCPClientServerFinding& finding :
         scanner.scan(declared, locations, includeDisabled)) {
        out.push_back(finding.toJson());
    }
    std::cout << json::dump(out, json::Style::pretty) << "\n";
    return 0;
}
