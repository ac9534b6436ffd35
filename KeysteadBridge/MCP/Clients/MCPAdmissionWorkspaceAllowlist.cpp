/*
 * Climbs from each working directory to the nearest .quorvel/workspace.json and turns the stdio
 * entries of its "mcpUpstreams" array into declared local servers. configFileURL picks the file
 * for both public list functions; declaredLocalServers then reads, decodes, filters and
 * deduplicates. The JSON helpers report a wrong shape by throwing, and the exception is caught per
 * file, so one bad file leaves the servers of the others in place. Nothing is kept between calls.
 */
#include "KeysteadBridge/MCP/Clients/MCPAdmissionWorkspaceAllowlist.hpp"

#include "Platform/Files/Json.hpp"

#include <fstream>
#include <set>
#include <sstream>

namespace quorvel::MCPAdmissionWorkspaceAllowlist {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// The part of one "mcpUpstreams" element the allowlist reads; a listed key
// of the wrong type fails the whole file.
struct Upstream {
    std::string name;
    std::optional<std::string> transport;
    std::optional<std::string> url;
    std::optional<std::string> command;
    std::vector<std::string> args;
    bool hasEnvironment = false;
    bool hasAdvertisedCatalog = false;
};

Upstream decodeUpstream(const json::Json& value) {
    const auto& object = json::requireObject(value, "mcpUpstreams");
    Upstream upstream;
    upstream.name = json::requireString(object, "name");
    upstream.transport = json::optionalString(object, "transport");
    upstream.url = json::optionalString(object, "url");
    upstream.command = json::optionalString(object, "command");
    upstream.args = json::optionalStringArray(object, "args").value_or(std::vector<std::string>{});
    if (const auto* environment = json::optionalObjectMember(object, "env")) {
        const auto& entries = json::requireObject(*environment, "env");
        // The entries are only type-checked here: a value that is not a string throws, and no name
        // or value of the environment is stored.
        for (const auto& [key, entry] : entries.items()) {
            (void)json::asString(entry, "env." + key);
        }
        // An empty "env" object counts as no environment, so such a server still gets
        // canRecordCatalog.
        upstream.hasEnvironment = !entries.empty();
    }
    if (const auto* tools = json::optionalObjectMember(object, "tools")) {
        const auto& lists = json::requireObject(*tools, "tools");
        for (const char* key : {"allow", "approve"}) {
            const auto names = json::optionalStringArray(lists, key);
            // One non-empty list is enough: "allow": [] with "approve": ["x"] gives true, two
            // empty or absent lists give false.
            upstream.hasAdvertisedCatalog = upstream.hasAdvertisedCatalog || (names && !names->empty());
        }
    }
    return upstream;
}

std::optional<std::string> readSmallFile(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // Checked before opening, so an oversized file is never loaded; one of exactly 1,048,576 bytes
    // still passes.
    if (error || size > maximumFileBytes) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

} // namespace

std::optional<fs::path> configFileURL(const fs::path& workingDirectory) {
    // Appending "" makes "/a/b" and "/a/b/" both normalise to "/a/b/", and the step below then
    // drops the slash. Otherwise the first parent_path() would only remove the slash and spend one
    // step of the search on the same folder.
    fs::path current = (workingDirectory / "").lexically_normal();
    if (current.has_relative_path() && current.filename().empty()) {
        current = current.parent_path();
    }
    for (int step = 0; step < maximumSearchDepth; ++step) {
        const fs::path candidate = current / ".quorvel" / "workspace.json";
        std::error_code error;
        // symlink_status does not follow links, so a dangling link also counts as the governing
        // file and ends the search.
        if (fs::exists(fs::symlink_status(candidate, error))) {
            return candidate;
        }
        const fs::path parent = current.parent_path();
        // The filesystem root is its own parent, which ends the climb there.
        if (parent == current) {
            return std::nullopt;
        }
        current = parent;
    }
    return std::nullopt;
}

std::vector<fs::path> governingWorkspaceRoots(const std::vector<std::string>& workingDirectories) {
    std::vector<fs::path> roots;
    std::set<std::string> seen;
    for (const auto& directory : workingDirectories) {
        if (const auto file = configFileURL(directory)) {
            // Two steps up from the file: /w/.quorvel/workspace.json gives /w.
            const fs::path root = file->parent_path().parent_path();
            if (seen.insert(root.string()).second) {
                roots.push_back(root);
            }
        }
    }
    return roots;
}

std::vector<MCPDeclaredLocalServer> declaredLocalServers(const std::vector<std::string>& workingDirectories) {
    std::set<std::string> visited;
    std::set<std::string> keys;
    std::vector<MCPDeclaredLocalServer> servers;
    for (const auto& directory : workingDirectories) {
        const auto file = configFileURL(directory);
        // Directories below one root lead to the same file. It is marked before it is read, so a
        // file that fails is not tried again in this call.
        if (!file || !visited.insert(file->string()).second) {
            continue;
        }
        const auto text = readSmallFile(*file);
        if (!text) {
            continue;
        }
        // Collected apart from the result, so an element that fails late also discards the good
        // ones decoded before it.
        std::vector<Upstream> upstreams;
        try {
            const auto document = json::parse(*text);
            for (const auto& element : json::requireArray(json::requireObject(document), "mcpUpstreams")) {
                upstreams.push_back(decodeUpstream(element));
            }
        } catch (const std::exception&) {
            continue;
        }
        const std::string root = file->parent_path().parent_path().lexically_normal().string();
        for (const auto& upstream : upstreams) {
            // A missing transport counts as stdio; an entry with a url or without a command is
            // passed over, not treated as an error.
            if (upstream.transport.value_or("stdio") != "stdio" || upstream.url || !upstream.command) {
                continue;
            }
            // The zero bytes keep the parts apart: name "a" with command "bc" must not give the
            // same key as name "ab" with command "c".
            std::string key = root + '\0' + upstream.name + '\0' + *upstream.command + '\0';
            for (std::size_t n = 0; n < upstream.args.size(); ++n) {
                key += (n == 0 ? "" : std::string(1, '\0')) + upstream.args[n];
            }
            if (!keys.insert(key).second) {
                continue;
            }
            MCPDeclaredLocalServer server;
            server.name = upstream.name;
            server.command = *upstream.command;
            server.arguments = upstream.args;
            server.workspaceRoot = root;
            server.hasAdvertisedCatalog = upstream.hasAdvertisedCatalog;
            server.canRecordCatalog = !upstream.hasEnvironment;
            servers.push_back(std::move(server));
        }
    }
    return servers;
}

} // namespace quorvel::MCPAdmissionWorkspaceAllowlist
