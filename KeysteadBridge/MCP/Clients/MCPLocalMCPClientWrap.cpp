/*
 * Makes a client's MCP entry start the Quorvel proxy instead of the server, with a record of the
 * former launch in its environment when there is one. Planning reads the client file, takes a
 * checksum and builds snippets; apply() rechecks the checksums, has the full new text ready in
 * memory and then writes. JSON clients go through lookupServer, wrappedEntry and
 * settingServerEntry, while Codex TOML is edited as text by replacing one table's byte range. A
 * user-global editor entry is planned as two linked changes, one global and one in a project file.
 */
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"

#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/Common/MCPCodexToml.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;
namespace fs = std::filesystem;

namespace {

using Wrap = MCPLocalMCPClientWrap;
using WrapError = MCPLocalMCPClientWrapError;
using Json = json::Json;
using Source = MCPClientConfigSource;

// The mask is three bullets whatever the value, so it does not give away the length either.
constexpr std::string_view maskText = "\u2022\u2022\u2022";

[[noreturn]] void failWrap(WrapError::Case kind) {
    throw WrapError(kind);
}

// A member that exists but is null, a string or an array counts as absent. Callers rely on that to
// follow a true result with at() and member lookups.
bool isObjectMember(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return false;
    }
    const auto found = object.find(std::string_view(key));
    return found != object.end() && found->is_object();
}

// Lookups and writes must agree on this key. Writing under the other name would leave the entry in
// a container that the lookup here does not search.
std::string_view serversKey(Source client) {
    return client == Source::vscode ? "servers" : "mcpServers";
}

// Only line breaks at the two ends are removed. Spaces and tabs stay, so the indentation of the
// first remaining line is preserved.
std::string_view trimLineBreaks(std::string_view value) {
    const auto isBreak = [](char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!value.empty() && isBreak(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isBreak(value.back())) {
        value.remove_suffix(1);
    }
    return value;
}

// "~" is the home folder, "~/x" a path under it.
std::string expandHome(std::string_view label, const fs::path& home) {
    const std::string homePath = standardizedPath(home.string());
    if (label == "~") {
        return homePath;
    }
    if (label.starts_with("~/")) {
        return (fs::path(homePath) / label.substr(2)).string();
    }
    // Other labels come back unchanged, relative ones included; workspaceURL checks for the
    // leading slash itself.
    return std::string(label);
}

// Strict for every client, VS Code's commented files included: a rewrite
// replaces the whole file, and the comments would go with it.
std::optional<Json> parseObject(std::string_view bytes) {
    std::optional<Json> root = parseClientJSON(bytes);
    // A document such as [] or 3 can be valid JSON and is still refused, because the callers look
    // members up by name.
    if (!root || !root->is_object()) {
        return std::nullopt;
    }
    return root;
}

Json parseObjectOrFail(std::string_view bytes) {
    std::optional<Json> root = parseObject(bytes);
    if (!root) {
        failWrap(WrapError::Case::malformedConfig);
    }
    return std::move(*root);
}

bool isProxyKey(std::string_view key) {
    return std::find(std::begin(MCPLocalMCPClientWrap::proxyEnvironmentKeys),
                     std::end(MCPLocalMCPClientWrap::proxyEnvironmentKeys),
                     key) != std::end(MCPLocalMCPClientWrap::proxyEnvironmentKeys);
}

// Removes the launch members that wrappedEntry sets anew and keeps the rest, such as cwd or a
// client's own options. An entry that is not an object is treated as an empty one.
Json withoutLaunchKeys(const Json& entry) {
    Json base = entry.is_object() ? entry : Json::object();
    for (const std::string_view key : {"command", "args", "env", "type"}) {
        base.erase(std::string(key).c_str());
    }
    return base;
}

// The entry's own environment stays beside the proxy's keys: the client
// passes it to the proxy, which hands it on to the server it starts, so a
// protected server runs with the values it had. Only the proxy's own three
// names are the proxy's to set.
Json wrappedEntry(const Json& existing, Source client, std::string_view serverName, std::string_view command,
                  const std::optional<std::string>& workspacePath,
                  const std::optional<std::string>& recoveryValue) {
    Json entry = withoutLaunchKeys(existing);
    // Old values under the proxy's names are left behind. An optional one that is not set again
    // below, such as the workspace path, is therefore absent from the new entry instead of stale.
    Json env = Json::object();
    if (existing.is_object()) {
        if (const auto own = existing.find("env"); own != existing.end() && own->is_object()) {
            for (const auto& variable : own->items()) {
                if (!isProxyKey(std::string_view(variable.key().data(), variable.key().size()))) {
                    env[variable.key()] = variable.value();
                }
            }
        }
    }
    // The arguments are the same two words for each wrapped server, so the environment is what
    // tells the proxy which upstream to start.
    env["QUORVEL_MCP_UPSTREAM"] = std::string(serverName);
    if (workspacePath) {
        env["WORKSPACE_FOLDER_PATHS"] = *workspacePath;
    }
    if (recoveryValue) {
        env["QUORVEL_MCP_LAUNCH"] = *recoveryValue;
    }
    entry["command"] = std::string(command);
    // prepareWorkspaceBinding recognizes a wrapped entry by exactly these two arguments, and
    // codexTable writes the same pair. A change here has to be made in those places too.
    entry["args"] = Json::array({"mcp", "proxy"});
    entry["env"] = std::move(env);
    if (client == Source::vscode) {
        entry["type"] = "stdio";
    }
    return entry;
}

std::string snippetText(const Json& value) {
    return clientJSONText(value);
}

// Works on a copy: names in env stay readable and their values are replaced, whatever their type
// and the proxy's own included. Members outside env are left as they are.
Json maskedEntry(const Json& entry) {
    Json masked = entry;
    if (masked.is_object()) {
        const auto env = masked.find("env");
        if (env != masked.end() && env->is_object()) {
            for (auto& variable : env->items()) {
                variable.value() = std::string(maskText);
            }
        }
    }
    return masked;
}

// Turns whatever replaceClientFile throws into writeFailed, so callers of this class meet a single
// error type.
void writeReplacing(const fs::path& path, std::string_view bytes) {
    try {
        replaceClientFile(path, bytes);
    } catch (const std::exception&) {
        failWrap(WrapError::Case::writeFailed);
    }
}

bool wrapFileExists(const fs::path& path) {
    struct ::stat info {};
    // stat follows symbolic links, so a link whose target is gone counts as absent, and so does a
    // path that cannot be examined. A folder counts as present; readClientFile then decides
    // whether it can be read.
    return ::stat(path.c_str(), &info) == 0;
}

std::string standardizedFile(const fs::path& path) {
    return standardizedPath(path.string());
}

} // namespace

std::string_view errorText(MCPLocalMCPClientWrapErrorCase error) noexcept {
    switch (error) {
    case WrapError::Case::notWrapEligible:
        return "This local MCP server cannot be wrapped as a stdio proxy launch.";
    case WrapError::Case::overriddenByProject:
        return "This user-global entry is not the launch that wins. Wrap the project file instead.";
    case WrapError::Case::missingFile:
        return "The scanned client file is no longer present.";
    case WrapError::Case::configTooLarge:
        return "Client config is larger than 1 MiB.";
    case WrapError::Case::malformedConfig:
        return "Client config is not valid or does not contain this server.";
    case WrapError::Case::checksumMismatch:
        return "The client file changed since this wrap was planned. Scan again.";
    case WrapError::Case::writeFailed:
        return "Could not write the client file.";
    case WrapError::Case::missingWorkspaceBinding:
        return "Select a managed workspace before protecting this client launch.";
    }
    return {};
}

// Trimming comes first, so blanks around the command are forgiven, while a control or format
// character inside it is not. An empty result makes the wrap fail as notWrapEligible.
std::optional<std::string> MCPLocalMCPWrapRecipe::proxyCommand(std::string_view command) {
    std::string trimmed = text::trimWhitespace(command);
    if (trimmed.empty() || text::containsControlOrFormatCharacter(trimmed)) {
        return std::nullopt;
    }
    return trimmed;
}

// The separator goes before each element except the first, so there is no trailing comma, and an
// empty list gives [].
std::string MCPLocalMCPWrapRecipe::tomlStringArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) {
            out += ", ";
        }
        out += tomlQuoted(values[index]);
    }
    return out + "]";
}

std::string MCPLocalMCPWrapRecipe::codexTable(std::string_view serverName, std::string_view command,
                                              const std::map<std::string, std::string>& environment,
                                              const std::vector<std::string>& keptLines) {
    // The fixed lines begin with a line break because the command line before them has none at its
    // end. env_vars holds variable names without values, so no certificate path ends up in the
    // file.
    return codexServerTable(serverName, command,
                            "\nargs = [\"mcp\", \"proxy\"]\nenv_vars = [\"NODE_EXTRA_CA_CERTS\", "
                            "\"REQUESTS_CA_BUNDLE\", \"SSL_CERT_FILE\"]",
                            keptLines, environment);
}

// The order of the parts matters in TOML: a key belongs to the last header above it. Kept lines
// therefore have to come before the .env header; placed after it, a setting such as a timeout
// would be read as an environment variable.
std::string MCPLocalMCPWrapRecipe::codexServerTable(std::string_view serverName, std::string_view command,
                                                    std::string_view launchLines,
                                                    const std::vector<std::string>& keptLines,
                                                    const std::map<std::string, std::string>& environment) {
    std::string out = "[mcp_servers." + tomlKey(serverName) + "]\ncommand = " + tomlQuoted(command);
    out += launchLines;
    for (const std::string& line : keptLines) {
        out += "\n" + line;
    }
    return out + codexEnvironmentTable(serverName, environment);
}

// An empty map gives empty text, so no bare .env header is written. The map iterates in key order,
// which makes the output the same each time for the same variables.
std::string
MCPLocalMCPWrapRecipe::codexEnvironmentTable(std::string_view serverName,
                                             const std::map<std::string, std::string>& environment) {
    std::string out;
    if (!environment.empty()) {
        out += "\n\n[mcp_servers." + tomlKey(serverName) + ".env]";
        for (const auto& [key, value] : environment) {
            out += "\n" + tomlKey(key) + " = " + tomlQuoted(value);
        }
    }
    return out;
}

// Hashes the raw bytes, not the parsed content. A file that was merely reformatted therefore
// counts as changed, and a plan made before that is refused.
std::string MCPLocalMCPClientWrap::checksum(std::string_view bytes) {
    return sha256Hex(bytes);
}

// readBoundedConfigFile reports failure as a value; this turns it into the exceptions the rest of
// the class uses. The failure reason is looked at only when there are no bytes, so an empty file
// that was read counts as a success.
std::string MCPLocalMCPClientWrap::readClientFile(const fs::path& file) {
    MCPConfigRead read = readBoundedConfigFile(file);
    if (read.bytes) {
        return std::move(*read.bytes);
    }
    switch (read.failure) {
    case MCPConfigReadFailure::tooLarge:
    case MCPConfigReadFailure::notRegularFile:
        failWrap(WrapError::Case::configTooLarge);
    case MCPConfigReadFailure::missing:
    case MCPConfigReadFailure::unreadable:
        break;
    }
    failWrap(WrapError::Case::missingFile);
}

fs::path MCPLocalMCPClientWrap::configFileURL(const MCPClientServerFinding& finding, const fs::path& home) {
    // An absolute path recorded in the finding wins. The display label is the fallback, and it may
    // carry text that is not part of the path.
    if (finding.configFilePath && finding.configFilePath->starts_with('/')) {
        return *finding.configFilePath;
    }
    std::string_view label = finding.configPathLabel;
    static constexpr std::string_view localScope = " (local scope)";
    // "~/settings.json (local scope)" loses the 14 characters of the suffix, space included, and
    // then expands to settings.json in the home folder. Left in place, the suffix would become
    // part of the file name.
    if (label.ends_with(localScope)) {
        label.remove_suffix(localScope.size());
    }
    return expandHome(label, home);
}

// Gives the folder that goes into WORKSPACE_FOLDER_PATHS, for the sources that get such a binding:
// project entries of VS Code and Cursor, plus Claude Desktop and the catalog. For others the
// result is empty even if the finding has a workspace label.
std::optional<std::string> MCPLocalMCPClientWrap::workspacePath(const MCPClientServerFinding& finding,
                                                                const fs::path& home) {
    const bool projectEditor = (finding.source == Source::vscode || finding.source == Source::cursor) &&
                               finding.configScope == MCPClientConfigScope::project;
    const bool needsBinding =
        finding.source == Source::claudeDesktop || finding.source == Source::quorvelCatalog;
    if (!(projectEditor || needsBinding) || !finding.workspacePathLabel ||
        finding.workspacePathLabel->empty()) {
        return std::nullopt;
    }
    const std::string& label = *finding.workspacePathLabel;
    // With home /home/u, "~/app" becomes /home/u/app. Dropping both leading characters keeps the
    // join below the home folder, since a right-hand side that starts with a slash would replace
    // it.
    std::string path = label.starts_with("~/")
                           ? (fs::path(standardizedPath(home.string())) / label.substr(2)).string()
                           : label;
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    return path;
}

// Answers for any source and scope, unlike workspacePath, and standardizes the result. The launch
// records are built from this path, while the entry's environment takes the one from
// workspacePath.
std::optional<fs::path> MCPLocalMCPClientWrap::workspaceURL(const MCPClientServerFinding& finding,
                                                            const fs::path& home) {
    if (!finding.workspacePathLabel || finding.workspacePathLabel->empty()) {
        return std::nullopt;
    }
    const std::string path = expandHome(*finding.workspacePathLabel, home);
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    return fs::path(standardizedPath(path));
}

std::optional<std::string>
MCPLocalMCPClientWrap::validateServerName(const std::vector<std::string>& arguments,
                                          const std::optional<std::string>& environmentName) {
    return MCPProxyClientLaunch::proxiedUpstreamName(arguments, environmentName);
}

// Being overridden is checked first, so such an entry reports overriddenByProject even if it is
// not eligible either. apply() runs these checks again with the plan's own workspace path.
void MCPLocalMCPClientWrap::validateForWrap(const MCPClientServerFinding& finding, const fs::path& home,
                                            const std::optional<std::string>& givenWorkspacePath) {
    if (finding.precedence == MCPClientConfigPrecedence::overridden) {
        failWrap(WrapError::Case::overriddenByProject);
    }
    if (!finding.isWrapEligible || !MCPUpstreamValidator::isValidName(finding.serverName)) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    // For these two sources a workspace must come from somewhere: the path passed in or the
    // finding's label. Either one is enough, and the label is not consulted when a path was given.
    if ((finding.source == Source::claudeDesktop || finding.source == Source::quorvelCatalog) &&
        !givenWorkspacePath && !workspacePath(finding, home)) {
        failWrap(WrapError::Case::missingWorkspaceBinding);
    }
}

// The result points into root, so it is valid as long as root lives and is not modified. It is
// null when a step on the way is missing or is not an object. The project key is matched exactly,
// without the alias search that lookupServer does for Claude.
const Json* MCPLocalMCPClientWrap::serversObject(const Json& root, Source client,
                                                 const std::optional<std::string>& projectKey) {
    const Json* base = &root;
    if (projectKey) {
        if (!isObjectMember(root, "projects") || !isObjectMember(root.at("projects"), *projectKey)) {
            return nullptr;
        }
        base = &root.at("projects").at(std::string_view(*projectKey));
    }
    if (!isObjectMember(*base, serversKey(client))) {
        return nullptr;
    }
    return &*base->find(serversKey(client));
}

// Finds an entry and copies it out, so the result does not depend on root afterwards. The lookup
// is returned untouched when nothing is found, which means its default state has to stand for a
// missing entry.
Wrap::JSONServerLookup MCPLocalMCPClientWrap::lookupServer(const Json& root, Source client,
                                                           const std::optional<std::string>& projectKey,
                                                           std::string_view serverName) {
    JSONServerLookup lookup;
    if (client == Source::claude && projectKey) {
        if (!isObjectMember(root, "projects")) {
            return lookup;
        }
        const Json& projects = root.at("projects");
        std::vector<const Json*> found;
        // One folder can appear under more than one project key, so each matching key is searched
        // and the hits are collected before deciding.
        for (const std::string& key : matchingProjectKeys(projects, *projectKey)) {
            const Json& project = projects.at(std::string_view(key));
            if (isObjectMember(project, "mcpServers")) {
                const Json& servers = project.at("mcpServers");
                if (const auto entry = servers.find(std::string_view(serverName)); entry != servers.end()) {
                    found.push_back(&*entry);
                }
            }
        }
        // If two keys match the folder and one of them holds the server, the lookup is unique. If
        // both hold it, the count is 2 and the result is ambiguous: choosing one could edit an
        // entry that the client does not use.
        if (found.size() == 1) {
            lookup.kind = JSONServerLookup::Kind::unique;
            lookup.entry = *found.front();
        } else if (found.size() > 1) {
            lookup.kind = JSONServerLookup::Kind::ambiguous;
        }
        return lookup;
    }
    if (const Json* servers = serversObject(root, client, projectKey)) {
        // Presence is enough here: an entry that is null or a string also counts as unique. Code
        // that needs its members has to check is_object() first, as replacementSnippet does.
        if (const auto entry = servers->find(serverName); entry != servers->end()) {
            lookup.kind = JSONServerLookup::Kind::unique;
            lookup.entry = *entry;
        }
    }
    return lookup;
}

// Takes the document by value and returns the changed one, keeping the other servers and settings.
// Containers missing on the way are created, so the same method replaces an entry and adds a new
// one.
Json MCPLocalMCPClientWrap::settingServerEntry(Json root, Source client,
                                               const std::optional<std::string>& projectKey,
                                               std::string_view serverName, Json entry) {
    const std::string name(serverName);
    if (client == Source::claude && projectKey) {
        Json projects = isObjectMember(root, "projects") ? root.at("projects") : Json::object();
        const std::string canonical = canonicalWorkspacePath(*projectKey);
        // The entry ends up under the canonical key alone. This server is erased from each alias
        // while its other servers stay; a copy left behind would make the next lookupServer call
        // find two and report them as ambiguous.
        for (const std::string& key : matchingProjectKeys(projects, *projectKey)) {
            if (key == canonical) {
                continue;
            }
            // An alias is always left with a servers object; an empty one
            // says the folder's servers live under its canonical key.
            Json& project = projects[key.c_str()];
            if (project.is_object()) {
                if (!isObjectMember(project, "mcpServers")) {
                    project["mcpServers"] = Json::object();
                }
                project["mcpServers"].erase(name.c_str());
            }
        }
        // A canonical key that is new, or that holds something other than an object, is turned
        // into an empty object before the servers are added. Existing settings of the project are
        // kept.
        Json& project = projects[canonical.c_str()];
        if (!project.is_object()) {
            project = Json::object();
        }
        if (!isObjectMember(project, "mcpServers")) {
            project["mcpServers"] = Json::object();
        }
        project["mcpServers"][name.c_str()] = std::move(entry);
        root["projects"] = std::move(projects);
        return root;
    }
    const std::string key(serversKey(client));
    const Json* existing = serversObject(root, client, projectKey);
    // The servers are copied, changed and put back as a whole, so the neighbours of this entry
    // survive. A missing container starts out empty.
    Json servers = existing != nullptr ? *existing : Json::object();
    servers[name.c_str()] = std::move(entry);
    // With a project key the container goes back inside that project, the place serversObject read
    // it from; without one it belongs at the top level.
    if (projectKey) {
        Json projects = isObjectMember(root, "projects") ? root.at("projects") : Json::object();
        Json& project = projects[projectKey->c_str()];
        if (!project.is_object()) {
            project = Json::object();
        }
        project[key.c_str()] = std::move(servers);
        root["projects"] = std::move(projects);
    } else {
        root[key.c_str()] = std::move(servers);
    }
    return root;
}

std::optional<std::pair<std::size_t, std::size_t>>
MCPLocalMCPClientWrap::codexTableRange(std::string_view input, std::string_view serverName) {
    std::optional<std::size_t> start;
    for (const std::string_view line : splitTOMLLines(input, false)) {
        const std::string_view trimmed = trimSpacesAndTabs(line);
        if (trimmed.empty() || trimmed.front() != '[') {
            continue;
        }
        // A leading bracket does not prove a header. Lines for which no header path can be read
        // are passed over and neither open nor close the range.
        const std::optional<std::vector<std::string>> path = tomlTableHeaderPath(trimmed);
        if (!path) {
            continue;
        }
        // This subtraction needs the lines to be views into input itself. If splitTOMLLines
        // returned pieces of a copy, the offset would be meaningless.
        const std::size_t offset = static_cast<std::size_t>(line.data() - input.data());
        // Two or more parts are accepted so that [mcp_servers.db.env] counts as part of db.
        // Comparing whole parts also keeps a server named db2 apart from db.
        const bool ours = path->size() >= 2 && (*path)[0] == "mcp_servers" && (*path)[1] == serverName;
        if (start) {
            if (!ours) {
                return std::make_pair(*start, offset);
            }
        } else if (ours) {
            start = offset;
        }
    }
    if (start) {
        return std::make_pair(*start, input.size());
    }
    return std::nullopt;
}

// The flag carries state from one line to the next, so lines must be passed in file order,
// starting with false. [mcp_servers.db.env] has three parts ending in env and switches it on; any
// other header switches it off.
std::string MCPLocalMCPClientWrap::maskTOMLLine(std::string_view line, bool& insideEnvironmentTable) {
    const std::string_view trimmed = trimSpacesAndTabs(line);
    if (const std::optional<std::vector<std::string>> path = tomlTableHeaderPath(trimmed)) {
        insideEnvironmentTable = path->size() == 3 && (*path)[2] == "env";
        return std::string(line);
    }
    const std::size_t equals = trimmed.find('=');
    if (trimmed.starts_with('#') || equals == std::string_view::npos) {
        return std::string(line);
    }
    const std::string_view key = trimSpacesAndTabs(trimmed.substr(0, equals));
    if (key.empty()) {
        return std::string(line);
    }
    // The indentation and the key are kept and the value is replaced, so a reader can still see
    // which variables are set.
    const std::string indentation(line.substr(0, line.find_first_not_of(" \t")));
    if (insideEnvironmentTable) {
        return indentation + std::string(key) + " = \"" + std::string(maskText) + "\"";
    }
    // An inline env table sits on one line with its names and values together, so it is replaced
    // whole and the names go as well.
    if (unquotedTOMLKey(key) == "env") {
        return indentation + std::string(key) + " = {} # values redacted";
    }
    return std::string(line);
}

// Owns the flag that maskTOMLLine updates and so starts each table outside an environment section.
// The break is written before each line except the first, which adds none at the end.
std::string MCPLocalMCPClientWrap::maskedCodexTable(std::string_view table) {
    bool inside = false;
    std::string out;
    bool first = true;
    for (const std::string_view line : splitTOMLLines(table, true)) {
        if (!first) {
            out.push_back('\n');
        }
        first = false;
        out += maskTOMLLine(line, inside);
    }
    return out;
}

// Collects the settings in the server's own table that a rewrite should carry over, for both the
// wrap and the unwrap. With command = "npx" and a timeout = 20 line, the timeout alone is kept.
// The list is empty when there is nothing to keep, and also when the text is not valid UTF-8,
// defines a server twice or lacks the table.
std::vector<std::string> MCPLocalMCPClientWrap::keptCodexLines(std::string_view bytes,
                                                               std::string_view serverName) {
    if (!text::isValidUTF8(bytes) || hasDuplicateCodexServerDefinitions(bytes)) {
        return {};
    }
    const auto range = codexTableRange(bytes, serverName);
    if (!range) {
        return {};
    }
    // The writer sets command, args, env_vars and the environment itself where they are needed.
    // TOML rejects a key defined twice, so a kept copy of one of them would break the new table.
    // cwd is dropped as well.
    static constexpr std::string_view dropped[] = {"command", "args", "env_vars", "env", "cwd"};
    std::vector<std::string> kept;
    bool opened = false;
    for (const std::string_view line :
         splitTOMLLines(trimLineBreaks(bytes.substr(range->first, range->second - range->first)), false)) {
        const std::string_view trimmed = trimSpacesAndTabs(line);
        // The first header opens the server's own table and the second ends the scan. Settings in
        // sub-tables are therefore not returned.
        if (tomlTableHeaderPath(trimmed)) {
            if (opened) {
                break;
            }
            opened = true;
            continue;
        }
        if (!opened || trimmed.starts_with('#')) {
            continue;
        }
        const std::size_t equals = trimmed.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = unquotedTOMLKey(trimmed.substr(0, equals));
        if (std::find(std::begin(dropped), std::end(dropped), key) == std::end(dropped)) {
            kept.emplace_back(trimmed);
        }
    }
    return kept;
}

// The snippets are the wrap's own pretty-printed JSON and TOML, one member
// per line, so a line-by-line reading finds every environment member.
std::string MCPLocalMCPClientWrap::maskedReviewSnippet(std::string_view snippet) {
    static constexpr std::string_view mask = "\u2022\u2022\u2022";
    std::string out;
    // The state runs across lines: it turns on at the opening of an env section and off at a
    // closing brace or the next table header.
    bool insideEnvironment = false;
    std::size_t start = 0;
    // Line breaks are copied one for one. For "a" followed by a break, the second round starts at
    // 2 with an empty line, finds end equal to the size and stops, so the text keeps its length.
    while (start <= snippet.size()) {
        std::size_t end = snippet.find('\n', start);
        if (end == std::string_view::npos) {
            end = snippet.size();
        }
        std::string line(snippet.substr(start, end - start));
        // On a blank line the search finds nothing and returns the largest possible index. The min
        // brings that down to the line's size, so substr gives an empty string instead of
        // throwing.
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (trimmed.starts_with("\"env\" : {") ||
            (trimmed.starts_with("[mcp_servers.") && trimmed.ends_with(".env]"))) {
            // An empty env object opens and closes on one line. It ends with a brace, so the state
            // stays off and the members after it are not masked.
            insideEnvironment = !trimmed.ends_with("}");
        } else if (trimmed.starts_with('}') || trimmed.starts_with('[')) {
            insideEnvironment = false;
        } else if (insideEnvironment) {
            const bool json = trimmed.starts_with('"');
            // For "PORT" : "5432" the closing quote is at 5, so the name is the 4 characters from
            // index 1. For PORT = "5432" the first space is at 4, and the name is the 4 characters
            // from index 0.
            const std::size_t nameEnd = json ? trimmed.find('"', 1) : trimmed.find_first_of(" =");
            const std::string name =
                trimmed.substr(json ? 1 : 0, nameEnd == std::string::npos ? 0 : nameEnd - (json ? 1 : 0));
            const std::string_view separatorText =
                json ? std::string_view(R"(" : )") : std::string_view(" = ");
            const std::size_t separator = line.find(separatorText);
            // The proxy's own variables stay readable, since they show what the change does. For
            // the rest, the part up to and including the separator is kept, and a trailing comma
            // is put back so the JSON still reads correctly.
            if (!isProxyKey(name) && separator != std::string::npos) {
                const bool comma = line.ends_with(',');
                line = line.substr(0, separator + separatorText.size()) + "\"" + std::string(mask) + "\"" +
                       (comma ? "," : "");
            }
        }
        out += line;
        if (end == snippet.size()) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Reads the server's environment from either TOML spelling, an env sub-table or an inline env
// value, without the proxy's names. No map means a value was found that cannot be carried over. An
// empty map means nothing was found, which includes invalid text, duplicate definitions and a
// missing table. Callers treat the two differently.
std::optional<std::map<std::string, std::string>>
MCPLocalMCPClientWrap::codexOwnEnvironment(std::string_view bytes, std::string_view serverName) {
    std::map<std::string, std::string> environment;
    if (!text::isValidUTF8(bytes) || hasDuplicateCodexServerDefinitions(bytes)) {
        return environment;
    }
    const auto range = codexTableRange(bytes, serverName);
    if (!range) {
        return environment;
    }
    // Returns false when a value cannot be carried over, which ends the whole read. A proxy name
    // returns true without being stored, because a wrap sets those itself and an unwrap drops
    // them.
    const auto keep = [&](const std::string& key, std::string_view raw) {
        if (isProxyKey(key)) {
            return true;
        }
        const std::string_view trimmed = trimSpacesAndTabs(raw);
        // A multi-line string goes on past the line in hand, so its full value is not available
        // here. Refusing it avoids storing a fragment.
        if (trimmed.starts_with("\"\"\"") || trimmed.starts_with("'''")) {
            return false;
        }
        std::optional<std::string> value = tomlStringValue(trimmed);
        if (!value) {
            return false;
        }
        environment[key] = std::move(*value);
        return true;
    };
    // 0 before the server's header, 1 in its own keys, 2 in its env table,
    // 3 in another of its sub-tables.
    int where = 0;
    for (const std::string_view line :
         splitTOMLLines(bytes.substr(range->first, range->second - range->first), false)) {
        const std::string_view trimmed = trimSpacesAndTabs(line);
        if (const std::optional<std::vector<std::string>> path = tomlTableHeaderPath(trimmed)) {
            where = path->size() == 2 ? 1 : (path->size() == 3 && (*path)[2] == "env" ? 2 : 3);
            continue;
        }
        const std::size_t equals = trimmed.find('=');
        // Keys in other sub-tables are not environment variables, even if they look like them, so
        // they are skipped along with comments and lines without an equals sign.
        if (where == 0 || where == 3 || trimmed.starts_with('#') || equals == std::string_view::npos) {
            continue;
        }
        const std::string key = unquotedTOMLKey(trimmed.substr(0, equals));
        const std::string_view value = trimmed.substr(equals + 1);
        if (where == 2) {
            if (!key.empty() && !keep(key, value)) {
                return std::nullopt;
            }
        } else if (key == "env") {
            // env = { A = "1", B = "2" } is split into two raw values, and each goes through the
            // same check as a line of an env table. One value that cannot be kept rejects the
            // whole environment.
            const std::optional<std::map<std::string, std::string>> entries =
                tomlInlineTableEntries(trimSpacesAndTabs(value));
            if (!entries) {
                return std::nullopt;
            }
            for (const auto& [name, raw] : *entries) {
                if (!keep(name, raw)) {
                    return std::nullopt;
                }
            }
        }
    }
    return environment;
}

// Swaps the server's table for the snippet and copies the text before and after it byte for byte,
// so comments and other tables are untouched. The result is empty if the input is not valid UTF-8,
// defines a server twice or has no such table.
std::optional<std::string> MCPLocalMCPClientWrap::replacingCodexTable(std::string_view input,
                                                                      std::string_view serverName,
                                                                      std::string_view snippet) {
    if (!text::isValidUTF8(input) || hasDuplicateCodexServerDefinitions(input)) {
        return std::nullopt;
    }
    const auto range = codexTableRange(input, serverName);
    if (!range) {
        return std::nullopt;
    }
    std::string out(input.substr(0, range->first));
    // The snippet's outer line breaks are trimmed and exactly one is added, so the next header
    // starts on its own line. Blank lines that stood before that header belonged to the range and
    // are gone.
    out += trimLineBreaks(snippet);
    out += "\n";
    out += input.substr(range->second);
    // The check runs again on the finished text, because the splice could introduce a duplicate
    // that the input did not have.
    if (hasDuplicateCodexServerDefinitions(out)) {
        return std::nullopt;
    }
    return out;
}

// Shows the entry as it stands, with environment values masked. For JSON clients allowMissing
// decides what an absent entry means: an error when one is to be changed, or notPresentSnippet
// when one is to be added. Callers compare against that text to learn that the name is free. An
// ambiguous lookup fails either way.
std::string MCPLocalMCPClientWrap::existingSnippet(const MCPClientServerFinding& finding,
                                                   std::string_view bytes, bool allowMissing) {
    if (finding.source == Source::quorvelCatalog) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    if (finding.source == Source::codex) {
        if (!text::isValidUTF8(bytes) || hasDuplicateCodexServerDefinitions(bytes)) {
            failWrap(WrapError::Case::malformedConfig);
        }
        const auto range = codexTableRange(bytes, finding.serverName);
        if (!range) {
            failWrap(WrapError::Case::malformedConfig);
        }
        return maskedCodexTable(trimLineBreaks(bytes.substr(range->first, range->second - range->first)));
    }
    const std::optional<Json> root = parseObject(bytes);
    if (!root) {
        failWrap(WrapError::Case::malformedConfig);
    }
    const JSONServerLookup lookup =
        lookupServer(*root, finding.source, finding.projectKey, finding.serverName);
    switch (lookup.kind) {
    case JSONServerLookup::Kind::unique:
        return snippetText(maskedEntry(lookup.entry));
    case JSONServerLookup::Kind::missing:
        if (allowMissing) {
            return std::string(notPresentSnippet);
        }
        break;
    case JSONServerLookup::Kind::ambiguous:
        break;
    }
    failWrap(WrapError::Case::malformedConfig);
}

// The result is not masked. For Codex, apply() writes this very text into the file; for JSON
// clients it shows the entry that wrappedDocument builds from the same parts.
std::string MCPLocalMCPClientWrap::replacementSnippet(const MCPClientServerFinding& finding,
                                                      std::string_view command, std::string_view bytes,
                                                      const std::optional<std::string>& workspacePath,
                                                      const std::optional<std::string>& recoveryValue) {
    const std::optional<std::string> proxy = MCPLocalMCPWrapRecipe::proxyCommand(command);
    if (!proxy || finding.source == Source::quorvelCatalog) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    if (finding.source == Source::codex) {
        // The table's own values stay in its env table beside the proxy's;
        // a value this writer could not give back as it was stops the wrap
        // rather than being lost.
        std::optional<std::map<std::string, std::string>> own =
            codexOwnEnvironment(bytes, finding.serverName);
        // A count of zero means the scan saw no variables, so there is nothing to lose and the
        // wrap goes on with an empty environment.
        if (!own) {
            if (finding.childEnvironmentCount > 0) {
                failWrap(WrapError::Case::notWrapEligible);
            }
            own.emplace();
        }
        std::map<std::string, std::string> environment = std::move(*own);
        // Set after the table's own values are in the map, so the proxy's names win. The workspace
        // path plays no part for Codex.
        environment["QUORVEL_MCP_UPSTREAM"] = finding.serverName;
        if (recoveryValue) {
            environment["QUORVEL_MCP_LAUNCH"] = *recoveryValue;
        }
        return MCPLocalMCPWrapRecipe::codexTable(finding.serverName, *proxy, environment,
                                                 keptCodexLines(bytes, finding.serverName));
    }
    // A file that cannot be parsed, or one without the entry, leaves this empty and yields a bare
    // proxy launch. Planning a new entry depends on that.
    Json existing = Json::object();
    if (const std::optional<Json> root = parseObject(bytes)) {
        JSONServerLookup lookup = lookupServer(*root, finding.source, finding.projectKey, finding.serverName);
        if (lookup.kind == JSONServerLookup::Kind::unique && lookup.entry.is_object()) {
            existing = std::move(lookup.entry);
        }
    }
    return snippetText(
        wrappedEntry(existing, finding.source, finding.serverName, *proxy, workspacePath, recoveryValue));
}

// Builds the full text of a JSON client file with the entry wrapped, using the same wrappedEntry
// as the snippet. A missing entry is added instead of refused, whereas an ambiguous one fails
// because there is no telling which to replace.
std::string MCPLocalMCPClientWrap::wrappedDocument(std::string_view bytes, Source client,
                                                   std::string_view serverName, std::string_view command,
                                                   const std::optional<std::string>& workspacePath,
                                                   const std::optional<std::string>& projectKey,
                                                   const std::optional<std::string>& recoveryValue) {
    const std::optional<std::string> proxy = MCPLocalMCPWrapRecipe::proxyCommand(command);
    if (!proxy) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    std::optional<Json> root = parseObject(bytes);
    if (!root) {
        failWrap(WrapError::Case::malformedConfig);
    }
    const JSONServerLookup lookup = lookupServer(*root, client, projectKey, serverName);
    if (lookup.kind == JSONServerLookup::Kind::ambiguous) {
        failWrap(WrapError::Case::malformedConfig);
    }
    const Json existing = lookup.kind == JSONServerLookup::Kind::unique ? lookup.entry : Json::object();
    // Built before root is moved into settingServerEntry below, which consumes the document.
    Json entry = wrappedEntry(existing, client, serverName, *proxy, workspacePath, recoveryValue);
    try {
        return clientJSONText(
            settingServerEntry(std::move(*root), client, projectKey, serverName, std::move(entry)));
    } catch (const std::exception&) {
        failWrap(WrapError::Case::writeFailed);
    }
}

// Plans the wrap of an entry found by a scan and writes nothing. User-global entries of VS Code
// and Cursor take another path, because their plan also involves a project file.
Wrap::Plan MCPLocalMCPClientWrap::globalChanges(const MCPClientServerFinding& finding,
                                                std::string_view command,
                                                const std::optional<fs::path>& fileURL,
                                                const fs::path& home) {
    if ((finding.source == Source::vscode || finding.source == Source::cursor) &&
        finding.configScope == MCPClientConfigScope::userGlobal) {
        return planUserGlobal(finding, command, fileURL, home);
    }
    validateForWrap(finding, home, std::nullopt);
    const fs::path file = fileURL ? *fileURL : configFileURL(finding, home);
    if (!wrapFileExists(file)) {
        failWrap(WrapError::Case::missingFile);
    }
    const std::string bytes = readClientFile(file);
    Plan plan;
    plan.finding = finding;
    plan.fileURL = file;
    plan.checksum = checksum(bytes);
    plan.workspacePath = workspacePath(finding, home);
    // The record is made from the finding's own command and arguments, the launch that is being
    // replaced. The command parameter is the proxy's and appears only in the replacement.
    plan.recoveryValue = MCPProxyClientLaunch::launchRecord(
        finding.serverName, finding.wrapCommand, finding.wrapArguments, workspaceURL(finding, home));
    plan.replacementSnippet =
        replacementSnippet(finding, command, bytes, plan.workspacePath, plan.recoveryValue);
    plan.existingSnippet = existingSnippet(finding, bytes, false);
    return plan;
}

// Carries out a plan after checking that the files still have the bytes it was made from. Both
// checksums are verified and the replacement text is complete before the first write.
void MCPLocalMCPClientWrap::apply(const Plan& plan, std::string_view command, const fs::path& home) {
    validateForWrap(plan.finding, home, plan.workspacePath);
    std::string bytes;
    if (wrapFileExists(plan.fileURL)) {
        bytes = readClientFile(plan.fileURL);
    } else if (plan.checksum == checksum("{}")) {
        bytes = "{}";
    } else {
        failWrap(WrapError::Case::missingFile);
    }
    if (checksum(bytes) != plan.checksum) {
        failWrap(WrapError::Case::checksumMismatch);
    }
    // The global file is the second half of the same plan. Checking it here, before either file is
    // touched, means that an edit to one of them stops both changes.
    if (plan.globalChange) {
        if (checksum(readClientFile(plan.globalChange->fileURL)) != plan.globalChange->checksum) {
            failWrap(WrapError::Case::checksumMismatch);
        }
    }
    std::string replacement;
    // Both texts of a two-file plan were computed while planning and are used as they are; the
    // checksums above show that they still fit the files.
    if (plan.globalChange) {
        replacement = plan.globalChange->projectReplacement;
    } else if (plan.finding.source == Source::codex) {
        std::optional<std::string> replaced =
            replacingCodexTable(bytes, plan.finding.serverName, plan.replacementSnippet);
        if (!replaced) {
            failWrap(WrapError::Case::malformedConfig);
        }
        replacement = std::move(*replaced);
    } else if (plan.finding.source == Source::quorvelCatalog) {
        failWrap(WrapError::Case::notWrapEligible);
    } else {
        replacement = wrappedDocument(bytes, plan.finding.source, plan.finding.serverName, command,
                                      plan.workspacePath, plan.finding.projectKey, plan.recoveryValue);
    }
    if (plan.globalChange) {
        writeReplacing(plan.globalChange->fileURL, plan.globalChange->replacement);
    }
    // The project folder may not have its .vscode or .cursor directory yet. The call returns
    // something that tests true on failure, and new directories are open to the owner alone.
    if (platform::files::createDirectories(plan.fileURL.parent_path(), 0700)) {
        failWrap(WrapError::Case::writeFailed);
    }
    writeReplacing(plan.fileURL, replacement);
}

std::optional<MCPClientServerFinding>
MCPLocalMCPClientWrap::selectTarget(std::string_view serverName,
                                    const std::vector<MCPClientServerFinding>& findings) {
    return winningFinding(serverName, findings, [](const MCPClientServerFinding& finding) {
        // A user-global editor entry that already runs the proxy can still be chosen, because
        // planUserGlobal can add the project copy for it. A disabled entry is not chosen in either
        // case.
        const bool editorProxy = (finding.source == Source::vscode || finding.source == Source::cursor) &&
                                 finding.configScope == MCPClientConfigScope::userGlobal &&
                                 finding.isQuorvelProxyLaunch;
        return (finding.isWrapEligible || editorProxy) &&
               finding.status != MCPClientServerAdmissionStatus::disabled;
    });
}

// A project entry beats the others wherever it stands in the list. For findings global A, project
// B and global C under one name, A is remembered and B is returned; without B the answer is A, the
// first in order. Names are compared exactly, and overridden entries do not take part.
std::optional<MCPClientServerFinding>
MCPLocalMCPClientWrap::winningFinding(std::string_view serverName,
                                      const std::vector<MCPClientServerFinding>& findings,
                                      const std::function<bool(const MCPClientServerFinding&)>& eligible) {
    std::optional<MCPClientServerFinding> first;
    for (const MCPClientServerFinding& finding : findings) {
        if (finding.serverName != serverName || finding.precedence == MCPClientConfigPrecedence::overridden ||
            !eligible(finding)) {
            continue;
        }
        if (finding.configScope == MCPClientConfigScope::project) {
            return finding;
        }
        if (!first) {
            first = finding;
        }
    }
    return first;
}

// Plans two edits as one: the global entry becomes a proxy launch without a workspace, and the
// project file gets a wrapped copy bound to the folder. Nothing is written here; both new texts
// travel in the plan to apply().
Wrap::Plan MCPLocalMCPClientWrap::planUserGlobal(const MCPClientServerFinding& finding,
                                                 std::string_view command,
                                                 const std::optional<fs::path>& fileURL,
                                                 const fs::path& home) {
    if (finding.precedence == MCPClientConfigPrecedence::overridden) {
        failWrap(WrapError::Case::overriddenByProject);
    }
    // An entry that is already a proxy launch is accepted although it is not eligible for an
    // ordinary wrap, since the project copy may still be needed.
    if ((!finding.isWrapEligible && !finding.isQuorvelProxyLaunch) ||
        finding.status == MCPClientServerAdmissionStatus::disabled) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    if (!finding.workspacePathLabel) {
        failWrap(WrapError::Case::missingWorkspaceBinding);
    }
    const std::string& label = *finding.workspacePathLabel;
    const std::string folder = label.starts_with("~/")
                                   ? (fs::path(standardizedPath(home.string())) / label.substr(2)).string()
                                   : label;
    // The project file's location is built from this folder, so a relative label has nowhere to
    // point and is reported as a missing binding.
    if (!folder.starts_with('/')) {
        failWrap(WrapError::Case::missingWorkspaceBinding);
    }
    const fs::path globalFile = fileURL ? *fileURL : configFileURL(finding, home);
    const std::string globalBytes = readClientFile(globalFile);
    Json globalRoot = parseObjectOrFail(globalBytes);
    const std::string container(serversKey(finding.source));
    if (!globalRoot.is_object() || !isObjectMember(globalRoot, container) ||
        !isObjectMember(globalRoot.at(std::string_view(container)), finding.serverName)) {
        failWrap(WrapError::Case::malformedConfig);
    }
    // Copied before the document changes, because the project entry further down starts from the
    // entry as it stood.
    const Json globalEntry =
        globalRoot.at(std::string_view(container)).at(std::string_view(finding.serverName));
    Json globalCopy = globalEntry;
    // cwd is removed from the global entry, which is bound to no folder, and stays in the project
    // copy.
    globalCopy.erase("cwd");
    globalRoot[container.c_str()][finding.serverName.c_str()] = globalCopy;
    // This record names no workspace, in contrast to the one for the project entry below.
    const std::optional<std::string> globalRecovery = MCPProxyClientLaunch::launchRecord(
        finding.serverName, finding.wrapCommand, finding.wrapArguments, std::nullopt);
    const std::string globalReplacement =
        wrappedDocument(clientJSONText(globalRoot), finding.source, finding.serverName, command, std::nullopt,
                        std::nullopt, globalRecovery);

    const fs::path projectFile =
        fs::path(folder) / (finding.source == Source::vscode ? ".vscode/mcp.json" : ".cursor/mcp.json");
    // With the home folder as workspace, Cursor's project file and its global file are the same.
    // The two edits would then land in one file and the second would overwrite the first.
    if (standardizedFile(projectFile) == standardizedFile(globalFile)) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    // The plan carries a finding for the project entry that is about to exist, not for the global
    // one. Scope, paths and eligibility are set to match, because apply() validates this copy and
    // would refuse one marked as overridden or not eligible.
    MCPClientServerFinding copy = finding;
    copy.status = MCPClientServerAdmissionStatus::unadmitted;
    copy.configPathLabel = projectFile.string();
    copy.configScope = MCPClientConfigScope::project;
    copy.precedence = MCPClientConfigPrecedence::effective;
    copy.workspacePathLabel = folder;
    copy.isQuorvelProxyLaunch = false;
    copy.isWrapEligible = true;
    copy.wrapBlockReason.reset();
    copy.hasAdvertisedCatalog = true;
    copy.canRecordCatalog = false;
    copy.unsupportedLaunchKeys.clear();
    copy.configFilePath = projectFile.string();
    copy.projectKey.reset();
    copy.localHTTPEndpoint.reset();
    validateForWrap(copy, home, std::nullopt);

    // An absent project file is read as {}, and apply() recognizes exactly that text's checksum as
    // a file to be created.
    const auto readProject = [&] {
        return wrapFileExists(projectFile) ? readClientFile(projectFile) : std::string("{}");
    };
    const std::string projectBytes = readProject();
    const std::optional<std::string> projectPath = workspacePath(copy, home);
    const std::optional<std::string> projectRecovery = MCPProxyClientLaunch::launchRecord(
        finding.serverName, finding.wrapCommand, finding.wrapArguments, workspaceURL(copy, home));
    (void)replacementSnippet(copy, command, projectBytes, projectPath, projectRecovery);
    // The server must not be in the project file yet. apply() writes the prepared project text as
    // a whole, so an entry already there would be replaced without having been shown.
    if (existingSnippet(copy, projectBytes, true) != notPresentSnippet) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    const std::string projectChecksum = checksum(projectBytes);
    // Read a second time to notice a change made while planning. The new text is built from this
    // reading, whose checksum equals the one the plan records.
    const std::string reread = readProject();
    if (checksum(reread) != projectChecksum) {
        failWrap(WrapError::Case::checksumMismatch);
    }
    Json projectRoot = parseObjectOrFail(reread);
    if (!projectRoot.is_object()) {
        failWrap(WrapError::Case::malformedConfig);
    }
    if (!isObjectMember(projectRoot, container)) {
        projectRoot[container.c_str()] = Json::object();
    }
    // Projects commit these files: the copy carries no environment values,
    // which stay in the user's own file alone.
    Json projectEntry = globalEntry;
    projectEntry.erase("env");
    // The copy is inserted first and wrapped afterwards, so wrappedDocument finds it as the
    // existing entry and carries its other settings, such as cwd, into the result.
    projectRoot[container.c_str()][finding.serverName.c_str()] = std::move(projectEntry);
    const std::string withEntry = clientJSONText(projectRoot);
    const std::string projectReplacement = wrappedDocument(
        withEntry, finding.source, finding.serverName, command, projectPath, std::nullopt, projectRecovery);

    const std::string header = "\nGlobal entry (" + globalFile.string() + "):\n";
    Plan plan;
    plan.finding = copy;
    plan.fileURL = projectFile;
    plan.checksum = projectChecksum;
    // The preview covers both files in one text: the project part, a header with the global file's
    // path, then the global entry with its values masked.
    plan.existingSnippet =
        std::string(notPresentSnippet) + header + existingSnippet(finding, globalBytes, false);
    // The project part is not masked, but withEntry had its env removed, so the variables it shows
    // are the ones the proxy sets. The global part goes through existingSnippet, which masks.
    plan.replacementSnippet = replacementSnippet(copy, command, withEntry, projectPath, projectRecovery) +
                              header + existingSnippet(finding, globalReplacement, false);
    plan.workspacePath = projectPath;
    plan.recoveryValue = projectRecovery;
    // Holds the checksum of the global file as read at the start, which apply() verifies before
    // writing either file.
    plan.globalChange =
        GlobalChange{globalFile, checksum(globalBytes), globalReplacement, projectReplacement};
    return plan;
}

// Chooses where a new entry goes, from the most specific place to the most general, and may return
// a file that does not exist yet. Clients without a JSON configuration are refused.
MCPClientConfigLocation MCPLocalMCPClientWrap::locationForNewEntry(Source client,
                                                                   std::string_view workspacePathText,
                                                                   const fs::path& home) {
    if (!isJSONClient(client)) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    std::vector<MCPClientConfigLocation> project;
    for (MCPClientConfigLocation& location :
         MCPClientConfigScanner::projectLocations({fs::path(standardizedPath(workspacePathText))}, home)) {
        if (location.source == client) {
            project.push_back(std::move(location));
        }
    }
    // These two editors take the first project location whether or not its file exists; the others
    // need an existing file to be given a project location without a project key.
    if ((client == Source::vscode || client == Source::cursor) && !project.empty()) {
        return project.front();
    }
    for (const MCPClientConfigLocation& location : project) {
        if (!location.projectKey && wrapFileExists(location.fileURL)) {
            return location;
        }
    }
    // A location with a project key is a section inside a file, not a file of its own. It is
    // passed over above and serves Claude here, before the global locations are considered.
    if (client == Source::claude) {
        for (const MCPClientConfigLocation& location : project) {
            if (location.projectKey) {
                return location;
            }
        }
    }
    std::vector<MCPClientConfigLocation> global;
    for (MCPClientConfigLocation& location : MCPClientConfigScanner::userGlobalLocations(home)) {
        if (location.source == client) {
            global.push_back(std::move(location));
        }
    }
    if (global.empty()) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    // An existing file is preferred, so a second one is not created beside it. If there is none,
    // the first location in the list is used.
    for (const MCPClientConfigLocation& location : global) {
        if (wrapFileExists(location.fileURL)) {
            return location;
        }
    }
    return global.front();
}

// Plans an entry that is not in the client's file yet. It fills in a finding as a scan would have
// reported it, so that validation, snippets and apply() work the same way as for an entry that was
// found.
Wrap::Plan MCPLocalMCPClientWrap::plan(Source client, std::string_view serverName,
                                       std::string_view workspacePathText, std::string_view command,
                                       const fs::path& home,
                                       const std::optional<MCPUpstreamConfig>& upstream) {
    if (!MCPUpstreamValidator::isValidName(serverName)) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    const MCPClientConfigLocation location = locationForNewEntry(client, workspacePathText, home);
    MCPClientServerFinding finding;
    finding.source = client;
    finding.serverName = std::string(serverName);
    finding.commandLabel = "quorvel mcp proxy";
    finding.status = MCPClientServerAdmissionStatus::unadmitted;
    finding.declaredUpstreamName = std::string(serverName);
    finding.configPathLabel = location.displayPath;
    finding.configScope = location.scope;
    finding.precedence = MCPClientConfigPrecedence::effective;
    finding.workspacePathLabel = location.workspacePathLabel;
    // validateForWrap demands a workspace for Claude Desktop. When the location brings none, the
    // folder given by the caller takes its place.
    if (!finding.workspacePathLabel && client == Source::claudeDesktop) {
        finding.workspacePathLabel = std::string(workspacePathText);
    }
    finding.wrapCommand = upstream && upstream->command ? *upstream->command : std::string("quorvel");
    finding.wrapArguments = upstream ? upstream->args : std::vector<std::string>{"mcp", "proxy"};
    finding.isWrapEligible = true;
    finding.configFilePath = location.fileURL.string();
    finding.projectKey = location.projectKey;
    validateForWrap(finding, home, std::nullopt);

    const std::string bytes =
        wrapFileExists(location.fileURL) ? readClientFile(location.fileURL) : std::string("{}");
    Plan plan;
    plan.finding = finding;
    plan.fileURL = location.fileURL;
    plan.checksum = checksum(bytes);
    plan.workspacePath = workspacePath(finding, home);
    plan.recoveryValue = MCPProxyClientLaunch::launchRecord(
        serverName, finding.wrapCommand, finding.wrapArguments, workspaceURL(finding, home));
    plan.replacementSnippet =
        replacementSnippet(finding, command, bytes, plan.workspacePath, plan.recoveryValue);
    plan.existingSnippet = existingSnippet(finding, bytes, true);
    // Adding must not take over an entry of the same name, so anything but the notPresentSnippet
    // text stops the plan.
    if (plan.existingSnippet != notPresentSnippet) {
        failWrap(WrapError::Case::notWrapEligible);
    }
    return plan;
}

// Prepares, without writing, the binding of a wrapped VS Code or Cursor project entry to its
// actual folder. An empty result means that the entry does not qualify or is not in the expected
// form; a file that cannot be read still throws.
std::optional<MCPPreparedFileChange>
MCPLocalMCPClientWrap::prepareWorkspaceBinding(const MCPClientServerFinding& finding, const fs::path& home) {
    const std::optional<std::string> path = workspacePath(finding, home);
    if (finding.precedence != MCPClientConfigPrecedence::effective ||
        finding.status != MCPClientServerAdmissionStatus::admittedWrapped || !finding.isQuorvelProxyLaunch ||
        (finding.source != Source::vscode && finding.source != Source::cursor) ||
        finding.configScope != MCPClientConfigScope::project || !path) {
        return std::nullopt;
    }
    const fs::path file = configFileURL(finding, home);
    const std::string bytes = readClientFile(file);
    Json root = decodedClientJSONOrThrow(bytes, finding.source);
    const std::string container(serversKey(finding.source));
    if (!root.is_object() || !isObjectMember(root, container) ||
        !isObjectMember(root.at(std::string_view(container)), finding.serverName)) {
        return std::nullopt;
    }
    // This reference and the iterators below point into root, so the assignment through env near
    // the end changes the document that is then serialized.
    Json& entry = root[container.c_str()][finding.serverName.c_str()];
    const auto command = entry.find("command");
    const auto args = entry.find("args");
    const auto env = entry.find("env");
    const auto disabled = entry.find("disabled");
    if (command == entry.end() || !command->is_string() || args == entry.end() || !args->is_array() ||
        env == entry.end() || !env->is_object() ||
        (disabled != entry.end() && disabled->is_boolean() && disabled->get<bool>())) {
        return std::nullopt;
    }
    const std::string commandText = jsonText(*command);
    // Only the last path component counts. In "/opt/bin/quorvel" the last slash is at 8, and the
    // text from 9 is "quorvel"; a bare "quorvel" has no slash and is compared whole.
    const std::size_t slash = commandText.rfind('/');
    if ((slash == std::string::npos ? commandText : commandText.substr(slash + 1)) != "quorvel") {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (const Json& argument : *args) {
        if (!argument.is_string()) {
            return std::nullopt;
        }
        arguments.push_back(jsonText(argument));
    }
    // The arguments must be exactly the two a wrap writes. An entry with extra ones is not
    // touched.
    if (arguments != std::vector<std::string>{"mcp", "proxy"}) {
        return std::nullopt;
    }
    std::optional<std::string> environmentName;
    if (const auto upstream = env->find("QUORVEL_MCP_UPSTREAM");
        upstream != env->end() && upstream->is_string()) {
        environmentName = jsonText(*upstream);
    }
    const std::optional<std::string> name = validateServerName(arguments, environmentName);
    // The name in the file must still be the one the scan reported, apart from letter case. If
    // not, the finding describes an older state of the entry.
    if (!name || !finding.declaredUpstreamName ||
        text::lowercased(*name) != text::lowercased(*finding.declaredUpstreamName)) {
        return std::nullopt;
    }
    // A missing binding or the editor's ${workspaceFolder} placeholder is replaced. A concrete
    // path, or a value that is not a string, is left alone and ends the preparation.
    if (const auto bound = env->find("WORKSPACE_FOLDER_PATHS");
        bound != env->end() && !(bound->is_string() && jsonText(*bound) == "${workspaceFolder}")) {
        return std::nullopt;
    }
    (*env)["WORKSPACE_FOLDER_PATHS"] = *path;
    // The bytes as read go along with the new text, so the prepared change holds both the old and
    // the new content of the file.
    return MCPPreparedFileChange{resolvedFolderPath(file), bytes, clientJSONText(root)};
}

} // namespace quorvel
