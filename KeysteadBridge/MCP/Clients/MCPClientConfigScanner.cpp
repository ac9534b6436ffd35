/*
 * Finds the MCP servers that AI clients have configured and rates each against the servers the
 * workspaces declare. The location functions list the files; scan reads them through one
 * FileCache, parses Codex TOML or the other clients' JSON into observed servers, drops disabled
 * ones unless asked to keep them, and works out which entries override others. finding then gives
 * each remaining entry its status and wrap advice. A file that exists but cannot be used becomes a
 * skipped finding and does not end the scan. The path and file caches last for one scan.
 */
#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"

#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/Common/MCPCodexToml.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/CodeSigning/CodeIdentityManifest.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;
namespace fs = std::filesystem;

namespace {

using Location = MCPClientConfigLocation;
using Observed = MCPClientConfigScanner::ObservedServer;

std::string keyText(const json::JsonString& key) {
    return std::string(key.data(), key.size());
}

// Gives null for a non-object as well as for an absent key, so callers can look up without
// checking the type first. The pointer refers into `object` and is valid only as long as that is.
const json::Json* member(const json::Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Blank text counts as absent: with "url": "  " an entry is judged by its command, as if it had no
// url.
std::optional<std::string> nonEmptyTrimmedText(const json::Json* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    std::string trimmed = text::trimWhitespace(jsonText(*value));
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Judges by command name and argument shape alone: `mcp proxy` and `mcp proxy --upstream x` pass,
// `mcp serve` does not. It only decides how the environment is counted; whether the command really
// is the installed tool is settled later, in finding.
bool launchesStdioProxy(std::string_view command, const std::vector<std::string>& arguments) {
    if (MCPUpstreamCommandRules::commandName(command) != "quorvel") {
        return false;
    }
    const std::optional<std::vector<std::string>> stripped =
        MCPProxyClientLaunch::removingWorkspaceArgument(arguments);
    if (!stripped) {
        return false;
    }
    const std::vector<std::string>& a = *stripped;
    return (a.size() == 2 && a[0] == "mcp" && a[1] == "proxy") ||
           (a.size() == 4 && a[0] == "mcp" && a[1] == "proxy" && a[2] == "--upstream");
}

// Gives nothing for an entry with neither an endpoint nor a command string, or with malformed
// arguments. The caller then skips that entry and keeps its neighbours.
std::optional<Observed> jsonServer(const std::string& name, const json::Json& entry,
                                   const Location& location) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    Observed server;
    server.name = name;
    server.location = location;
    server.endpoint = nonEmptyTrimmedText(member(entry, "url"));
    // "serverUrl" is a fallback for Antigravity alone; a usable "url" wins when both are present.
    if (!server.endpoint && location.source == MCPClientConfigSource::antigravity) {
        server.endpoint = nonEmptyTrimmedText(member(entry, "serverUrl"));
    }
    const json::Json* command = member(entry, "command");
    // A missing or non-string command is accepted only beside an endpoint, and server.command then
    // stays empty.
    if (command != nullptr && command->is_string()) {
        server.command = jsonText(*command);
    } else if (!server.endpoint) {
        return std::nullopt;
    }
    if (const json::Json* args = member(entry, "args")) {
        // Bad arguments drop the whole entry. finding compares argument lists exactly, so a
        // shortened list could match a declaration that the real launch does not.
        if (!args->is_array()) {
            return std::nullopt;
        }
        for (const json::Json& argument : *args) {
            if (!argument.is_string()) {
                return std::nullopt;
            }
            server.arguments.push_back(jsonText(argument));
        }
    }
    const json::Json* env = member(entry, "env");
    if (env != nullptr && env->is_object()) {
        if (const json::Json* upstream = member(*env, "QUORVEL_MCP_UPSTREAM");
            upstream && upstream->is_string()) {
            server.upstreamEnvironmentName = jsonText(*upstream);
        }
        if (const json::Json* launch = member(*env, "QUORVEL_MCP_LAUNCH")) {
            // A record of the wrong type becomes empty text, not an absent value. finding needs
            // that difference to report QUORVEL_MCP_LAUNCH when a record is there but no upstream
            // comes out of it.
            server.recoveryValue = launch->is_string() ? jsonText(*launch) : std::string();
        }
        // Decides whether WORKSPACE_FOLDER_PATHS is counted. With QUORVEL_MCP_UPSTREAM,
        // WORKSPACE_FOLDER_PATHS and TOKEN set, a proxy launch counts 1 variable and any other
        // launch counts 2.
        const bool proxy = launchesStdioProxy(server.command, server.arguments);
        for (const auto& variable : env->items()) {
            const std::string key = keyText(variable.key());
            if (key == "QUORVEL_MCP_UPSTREAM" || key == "QUORVEL_MCP_LAUNCH" ||
                (proxy && key == "WORKSPACE_FOLDER_PATHS")) {
                continue;
            }
            ++server.childEnvironmentCount;
        }
    }
    const json::Json* enabled = member(entry, "enabled");
    const json::Json* disabled = member(entry, "disabled");
    // "enabled": false wins whatever "disabled" says. With "enabled": true or a non-boolean,
    // "disabled" still decides, so true in both switches the server off.
    if (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) {
        server.isDisabled = true;
    } else if (disabled != nullptr && disabled->is_boolean()) {
        server.isDisabled = disabled->get<bool>();
    }
    // The entry is kept and the keys are only noted; a single one is enough to make describeWrap
    // refuse eligibility.
    for (const std::string& key : MCPClientConfigScanner::unsupportedLaunchKeys) {
        if (entry.contains(std::string_view(key))) {
            server.unsupportedKeys.push_back(key);
        }
    }
    return server;
}

std::optional<std::string> unsupportedTOMLLaunchKey(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string key = unquotedTOMLKey(line.substr(0, equals));
    if (MCPClientConfigScanner::unsupportedLaunchKeys.contains(key)) {
        return key;
    }
    return std::nullopt;
}

// Two absent roots count as equal, so a declaration without a root can match an entry seen outside
// any workspace.
bool sameRoot(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a == b;
}

// A file path with no control characters, usable as a label.
bool isShowablePath(std::string_view path) {
    return !path.empty() && !text::containsControlOrFormatCharacter(path);
}

} // namespace

MCPClientConfigLocation MCPClientConfigLocation::make(MCPClientConfigSource source, fs::path file,
                                                      std::string displayPath, MCPClientConfigScope scope,
                                                      std::optional<std::string> workspaceRoot,
                                                      std::optional<std::string> workspacePathLabel) {
    MCPClientConfigLocation location;
    location.source = source;
    location.fileURL = std::move(file);
    location.displayPath = std::move(displayPath);
    location.scope = scope;
    // Roots are later compared as plain strings and used as map keys, so they are brought to one
    // form here.
    if (workspaceRoot) {
        location.workspaceRoot = standardizedPath(*workspaceRoot);
    }
    location.workspacePathLabel = std::move(workspacePathLabel);
    // Knows only two ranks; projectLocations sets the third, claudeLocalScope, on the finished
    // location.
    location.rank = scope == MCPClientConfigScope::project ? Rank::projectFile : Rank::userGlobal;
    return location;
}

std::string homeRelativeLabel(std::string_view path, const fs::path& home) {
    const std::string homePath = standardizedPath(home.string());
    if (path == homePath) {
        return "~";
    }
    // The slash test keeps siblings apart: for home /home/ann, /home/ann/x becomes ~/x, but
    // /home/anna/x stays whole. A home of "/" shortens nothing except "/" itself, which was
    // handled above.
    if (homePath != "/" && path.starts_with(homePath) && path.size() > homePath.size() &&
        path[homePath.size()] == '/') {
        return "~" + std::string(path.substr(homePath.size()));
    }
    return std::string(path);
}

// Whitespace around the text is forgiven, but a control or format character left inside rejects
// the value outright. Over-long text is shortened, not rejected.
std::optional<std::string> boundedDisplayText(std::string_view value, std::size_t limit) {
    std::string trimmed = text::trimWhitespace(value);
    if (trimmed.empty() || text::containsControlOrFormatCharacter(trimmed)) {
        return std::nullopt;
    }
    // The limit counts graphemes, not bytes, so the cut does not split a multi-byte character.
    trimmed.resize(text::graphemePrefixLength(trimmed, limit));
    return trimmed;
}

std::string strippingJSONComments(std::string_view input) {
    enum class State { code, string, escape, lineComment, blockComment };
    std::string out;
    out.reserve(input.size());
    State state = State::code;
    for (std::size_t index = 0; index < input.size(); ++index) {
        const char c = input[index];
        const char next = index + 1 < input.size() ? input[index + 1] : '\0';
        switch (state) {
        case State::code:
            if (c == '"') {
                state = State::string;
                out.push_back(c);
            } else if (c == '/' && next == '/') {
                state = State::lineComment;
                ++index;
            } else if (c == '/' && next == '*') {
                state = State::blockComment;
                ++index;
            } else {
                out.push_back(c);
            }
            break;
        case State::string:
            out.push_back(c);
            if (c == '\\') {
                state = State::escape;
            } else if (c == '"') {
                state = State::code;
            }
            break;
        // Takes the character after a backslash unseen. Without this state the \" in "a\"//b"
        // would end the string, and the rest would be cut off as a comment.
        case State::escape:
            out.push_back(c);
            state = State::string;
            break;
        case State::lineComment:
            // The newline survives, so the lines before and after the comment stay separate.
            if (c == '\n') {
                out.push_back(c);
                state = State::code;
            }
            break;
        case State::blockComment:
            if (c == '*' && next == '/') {
                state = State::code;
                ++index;
            }
            break;
        }
    }
    return out;
}

// An empty check is allowed: finding tests it before calling, and then no entry counts as the
// installed tool.
MCPClientConfigScanner::MCPClientConfigScanner(ProxyCommandCheck isInstalledCommandLineTool)
    : isInstalledCommandLineTool_(std::move(isInstalledCommandLineTool)) {}

// Resolves the installed paths once and stores them in the returned function, whereas each command
// is resolved when it is checked. Paths that do not resolve are left out; if none is left, the
// check answers false to everything.
MCPClientConfigScanner::ProxyCommandCheck
MCPClientConfigScanner::installedCommandCheck(std::vector<fs::path> installedToolPaths) {
    std::vector<std::string> resolved;
    for (const fs::path& path : installedToolPaths) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer) != nullptr) {
            resolved.emplace_back(buffer);
        }
    }
    return [resolved = std::move(resolved)](std::string_view command) {
        const std::string trimmed = text::trimWhitespace(command);
        std::optional<std::string> candidate;
        // An absolute command is taken as it is and a bare name is searched in PATH. A relative
        // one with a slash, such as ./quorvel, gets no candidate and fails, because the folder it
        // would start from is not known here.
        if (trimmed.starts_with('/')) {
            candidate = trimmed;
        } else if (!trimmed.empty() && trimmed.find('/') == std::string::npos) {
            const char* searchPath = std::getenv("PATH");
            std::string_view folders = searchPath != nullptr ? searchPath : "";
            // Stops at the first executable, even if it is another program: with PATH=/a:/b, an
            // executable /a/quorvel hides the installed /b/quorvel, much as it would at launch.
            // Empty and relative folders are passed over.
            while (!candidate && !folders.empty()) {
                const std::size_t colon = folders.find(':');
                const std::string_view folder = folders.substr(0, colon);
                folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
                if (!folder.empty() && folder.front() == '/') {
                    const std::string path = std::string(folder) + "/" + trimmed;
                    if (::access(path.c_str(), X_OK) == 0) {
                        candidate = path;
                    }
                }
            }
        }
        if (!candidate) {
            return false;
        }
        char buffer[PATH_MAX];
        if (::realpath(candidate->c_str(), buffer) == nullptr) {
            return false;
        }
        // Both sides have gone through realpath, so a symbolic link to the installed tool matches,
        // and a different file with the same name does not.
        return std::find(resolved.begin(), resolved.end(), std::string(buffer)) != resolved.end();
    };
}

std::vector<fs::path> MCPClientConfigScanner::installedCommandLineToolPaths() {
    std::vector<fs::path> paths;
    const fs::path manifestPath = platform::CodeSigning::installedManifestPath();
    if (const std::optional<platform::CodeIdentityManifest> manifest =
            platform::CodeIdentityManifest::loadTrusted(manifestPath)) {
        if (const auto* tool = manifest->executableWithIdentifier("quorvel")) {
            paths.emplace_back(tool->path);
        }
    }
    // Added whether or not the manifest named a tool. The prefix lies three levels above the
    // manifest: /p/x/y/m leads to /p/bin/quorvel. The path need not exist, since
    // installedCommandCheck drops what it cannot resolve.
    paths.push_back(manifestPath.parent_path().parent_path().parent_path() / "bin" / "quorvel");
    return paths;
}

std::vector<Location> MCPClientConfigScanner::userGlobalLocations(const fs::path& home,
                                                                  const fs::path& configHome) {
    using Source = MCPClientConfigSource;
    const std::string homePath = standardizedPath(home.string());
    const std::string configPath = standardizedPath(configHome.string());
    const auto inHome = [&](Source source, std::string_view relative) {
        return Location::make(source, fs::path(homePath) / relative, "~/" + std::string(relative),
                              MCPClientConfigScope::userGlobal, std::nullopt, std::nullopt);
    };
    const auto inConfig = [&](Source source, std::string_view relative) {
        // The config folder may lie outside home, so the label is worked out from the full path:
        // /home/ann/.config/Code/User/mcp.json is shown with "~", /srv/cfg/Code/User/mcp.json in
        // full.
        const fs::path file = fs::path(configPath) / relative;
        return Location::make(source, file, homeRelativeLabel(file.string(), home),
                              MCPClientConfigScope::userGlobal, std::nullopt, std::nullopt);
    };
    return {
        inHome(Source::codex, ".codex/config.toml"),
        inHome(Source::claude, ".claude.json"),
        inHome(Source::cursor, ".cursor/mcp.json"),
        inHome(Source::devin, ".config/devin/mcp_config.json"),
        inHome(Source::antigravity, ".gemini/config/mcp_config.json"),
        inConfig(Source::vscode, "Code/User/mcp.json"),
        inConfig(Source::vscode, "Code - Insiders/User/mcp.json"),
        inConfig(Source::vscode, "Windsurf/User/mcp.json"),
        inConfig(Source::claudeDesktop, "Claude/claude_desktop_config.json"),
    };
}

std::vector<Location> MCPClientConfigScanner::userGlobalLocations(const fs::path& home) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; an unset, empty or relative one falls back to
    // ~/.config.
    if (configHome != nullptr && configHome[0] == '/') {
        return userGlobalLocations(home, configHome);
    }
    return userGlobalLocations(home, home / ".config");
}

// A new root yields six locations: the five project files and the root's local scope inside
// ~/.claude.json. Whether the files exist is left to readLocation.
std::vector<Location> MCPClientConfigScanner::projectLocations(const std::vector<fs::path>& roots,
                                                               const fs::path& home) {
    using Source = MCPClientConfigSource;
    static constexpr std::pair<Source, std::string_view> projectFiles[] = {
        {Source::codex, ".codex/config.toml"},
        {Source::claude, ".mcp.json"},
        {Source::cursor, ".cursor/mcp.json"},
        {Source::vscode, ".vscode/mcp.json"},
        {Source::antigravity, ".agents/mcp_config.json"},
    };
    // Holds file paths and, under a prefix, canonical project keys. The prefix keeps a key from
    // being mistaken for a file already listed.
    std::set<std::string> produced;
    std::vector<Location> locations;
    const std::string homePath = standardizedPath(home.string());
    for (const fs::path& given : roots) {
        const std::string root = standardizedPath(given.string());
        const std::string label = homeRelativeLabel(root, home);
        for (const auto& [source, relative] : projectFiles) {
            const fs::path file = fs::path(root) / relative;
            if (!produced.insert(file.string()).second) {
                continue;
            }
            locations.push_back(Location::make(source, file, homeRelativeLabel(file.string(), home),
                                               MCPClientConfigScope::project, root, label));
        }
        // The local scope is told apart by canonical path, the files above by their spelling. Two
        // spellings of one folder may therefore list its files twice, but its local scope once.
        const std::string key = canonicalWorkspacePath(root);
        if (!produced.insert("claude-local-scope:" + key).second) {
            continue;
        }
        Location local =
            Location::make(Source::claude, fs::path(homePath) / ".claude.json",
                           "~/.claude.json (local scope)", MCPClientConfigScope::project, root, label);
        // A set key is what sends jsonServersIn to the matching "projects" entries; without it the
        // location would read as the user's own top-level servers.
        local.projectKey = key;
        local.rank = Location::Rank::claudeLocalScope;
        locations.push_back(std::move(local));
    }
    return locations;
}

std::optional<json::Json> decodedClientJSON(std::string_view bytes, MCPClientConfigSource source) {
    if (source != MCPClientConfigSource::vscode) {
        return parseClientJSON(bytes);
    }
    // Must run before the comments are removed: invalid bytes inside a comment would vanish with
    // it and go unnoticed.
    if (!text::isValidUTF8(bytes)) {
        return std::nullopt;
    }
    return parseClientJSON(strippingJSONComments(bytes));
}

// Takes the same two routes as decodedClientJSON but reports a failure by throwing. Change both
// together, or they will disagree about which files decode.
json::Json decodedClientJSONOrThrow(std::string_view bytes, MCPClientConfigSource source) {
    if (source != MCPClientConfigSource::vscode) {
        return parseClientJSONOrThrow(bytes);
    }
    if (!text::isValidUTF8(bytes)) {
        throw json::JsonError("document", "not UTF-8 text");
    }
    return parseClientJSONOrThrow(strippingJSONComments(bytes));
}

// ~/.claude.json stands for the user's own servers, for every project's
// local scope and for the servers switched off, and is often a megabyte of
// history: read and decoded once per scan instead of once per location. It
// also gives every location of a scan the same version of the file.
struct MCPClientConfigScanner::FileCache {
    struct File {
        // False when stat fails, a dangling link included; `read` is then never filled.
        bool present = false;
        MCPConfigRead read;
        // Decoded on first use, apart for VS Code's reading (comments
        // allowed) and everyone else's.
        std::map<bool, std::optional<json::Json>> documents;
    };

    // Reads a path on first request and remembers the outcome, failures included, so nothing is
    // retried within a scan. The reference stays valid while more files are added, because
    // std::map does not move its elements.
    File& file(const fs::path& path) {
        auto [found, inserted] = files.try_emplace(path.native());
        File& entry = found->second;
        if (inserted) {
            struct ::stat info {};
            entry.present = ::stat(path.c_str(), &info) == 0;
            if (entry.present) {
                entry.read = readBoundedConfigFile(path);
            }
        }
        return entry;
    }

    // Null when the bytes do not decode.
    static const json::Json* document(File& file, MCPClientConfigSource source) {
        // The caller must have made sure that read.bytes is set, as it is dereferenced below
        // without a check.
        const bool vscode = source == MCPClientConfigSource::vscode;
        auto [found, inserted] = file.documents.try_emplace(vscode);
        // A failed decode is stored as an empty optional, so undecodable bytes are parsed once per
        // reading, not once per location.
        if (inserted) {
            found->second = decodedClientJSON(*file.read.bytes, source);
        }
        return found->second ? &*found->second : nullptr;
    }

    // Keyed by the path as written: two spellings of one file are two entries and may hold
    // different versions of it.
    std::map<std::string, File> files;
};

// The shorter overloads supply fresh caches, so a single call sees the file as it is now; scan
// passes its own caches to share them across locations.
MCPClientConfigScanner::LocationRead MCPClientConfigScanner::readLocation(const Location& location) const {
    CanonicalPathCache paths;
    return readLocation(location, paths);
}

MCPClientConfigScanner::LocationRead MCPClientConfigScanner::readLocation(const Location& location,
                                                                          CanonicalPathCache& paths) const {
    FileCache files;
    return readLocation(location, paths, files);
}

MCPClientConfigScanner::LocationRead MCPClientConfigScanner::readLocation(const Location& location,
                                                                          CanonicalPathCache& paths,
                                                                          FileCache& files) const {
    FileCache::File& file = files.file(location.fileURL);
    if (!file.present) {
        return Absent{};
    }
    const MCPConfigRead& read = file.read;
    if (!read.bytes) {
        if (read.failure == MCPConfigReadFailure::tooLarge) {
            return Failed{std::string(tooLargeReason)};
        }
        // stat found the file but the read did not: it went away in between, which counts as
        // absent, not as a failure.
        if (read.failure == MCPConfigReadFailure::missing) {
            return Absent{};
        }
        return Failed{std::string(unparsableReason)};
    }
    if (location.source == MCPClientConfigSource::codex) {
        // Has to come before codexServers, which reads line by line and would report a server
        // defined twice as two servers.
        if (!text::isValidUTF8(*read.bytes) || hasDuplicateCodexServerDefinitions(*read.bytes)) {
            return Failed{std::string(duplicateReason)};
        }
        return Servers{codexServers(*read.bytes, location)};
    }
    std::optional<std::vector<Observed>> servers =
        jsonServersIn(FileCache::document(file, location.source), location, &paths);
    if (!servers) {
        return Failed{std::string(unparsableReason)};
    }
    return Servers{std::move(*servers)};
}

std::optional<std::vector<Observed>> MCPClientConfigScanner::jsonServers(std::string_view bytes,
                                                                         const Location& location,
                                                                         CanonicalPathCache* paths) {
    const std::optional<json::Json> root = decodedClientJSON(bytes, location.source);
    return jsonServersIn(root ? &*root : nullptr, location, paths);
}

std::optional<std::vector<Observed>> MCPClientConfigScanner::jsonServersIn(const json::Json* root,
                                                                           const Location& location,
                                                                           CanonicalPathCache* paths) {
    // No value means the document cannot be used, and readLocation reports a failure. An empty
    // list means a valid document that configures no servers.
    if (root == nullptr || !root->is_object()) {
        return std::nullopt;
    }
    std::vector<Observed> servers;
    const auto add = [&](const json::Json& object, std::set<std::string>* seen) {
        for (const auto& entry : object.items()) {
            std::string name = keyText(entry.key());
            // The name is taken before the entry is parsed, so even a malformed first entry hides
            // a later one with the same name.
            if (seen != nullptr && !seen->insert(name).second) {
                continue;
            }
            if (std::optional<Observed> server = jsonServer(name, entry.value(), location)) {
                servers.push_back(std::move(*server));
            }
        }
    };
    if (location.projectKey) {
        const json::Json* projects = member(*root, "projects");
        if (projects == nullptr || !projects->is_object()) {
            return servers;
        }
        std::set<std::string> seen;
        // Several keys can match one project. They share `seen`, so the first match that has a
        // server name wins and later ones only add new names.
        for (const std::string& key : matchingProjectKeys(*projects, *location.projectKey, paths)) {
            const json::Json* mcpServers = member(projects->at(std::string_view(key)), "mcpServers");
            if (mcpServers != nullptr && mcpServers->is_object()) {
                add(*mcpServers, &seen);
            }
        }
        return servers;
    }
    // VS Code keeps its servers under "servers", the other JSON clients under "mcpServers".
    const json::Json* object =
        member(*root, location.source == MCPClientConfigSource::vscode ? "servers" : "mcpServers");
    if (object != nullptr && object->is_object()) {
        add(*object, nullptr);
    }
    return servers;
}

// Walks the lines with one pending server: its table header opens it, key lines fill it, and a
// header outside it or the end of the input closes it. Lines met while nothing is pending are
// skipped.
std::vector<Observed> MCPClientConfigScanner::codexServers(std::string_view input, const Location& location) {
    struct Pending {
        std::string name;
        std::optional<std::string> command;
        std::optional<std::string> url;
        std::vector<std::string> arguments;
        std::optional<std::string> upstream;
        std::optional<std::string> recovery;
        bool disabled = false;
        std::set<std::string> unsupported;
        int environmentCount = 0;
    };
    std::vector<Observed> servers;
    std::optional<Pending> current;
    bool inEnvironment = false;
    // Keeps the pending server only if it has a command or a url. It resets `current` either way,
    // so calling it with nothing pending does no harm.
    const auto finish = [&] {
        if (current && (current->command || current->url)) {
            Observed server;
            server.name = current->name;
            server.command = current->command.value_or("");
            server.arguments = current->arguments;
            server.upstreamEnvironmentName = current->upstream;
            server.recoveryValue = current->recovery;
            server.location = location;
            server.isDisabled = current->disabled;
            server.unsupportedKeys.assign(current->unsupported.begin(), current->unsupported.end());
            server.childEnvironmentCount = current->environmentCount;
            server.endpoint = current->url;
            servers.push_back(std::move(server));
        }
        current.reset();
    };
    for (const std::string_view rawLine : splitTOMLLines(input, false)) {
        const std::string_view line = trimSpacesAndTabs(rawLine);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            const std::optional<std::vector<std::string>> path = tomlTableHeaderPath(line);
            // [mcp_servers.docs] gives the path {mcp_servers, docs} and starts "docs", after
            // storing the server before it.
            if (path && path->size() == 2 && (*path)[0] == "mcp_servers" && !(*path)[1].empty()) {
                finish();
                current = Pending{};
                current->name = (*path)[1];
                inEnvironment = false;
            } else if (path && path->size() == 3 && (*path)[0] == "mcp_servers" && !(*path)[1].empty() &&
                       (*path)[2] == "env") {
                // The env table belongs to the server still pending, so this branch must not call
                // finish(); doing so would store the server without its environment.
                inEnvironment = current && current->name == (*path)[1];
            } else {
                // Any other header closes the server, even a deeper one such as
                // [mcp_servers.docs.other]. The keys below it are then ignored and cannot
                // overwrite the server's own command or args.
                finish();
                inEnvironment = false;
            }
            continue;
        }
        if (!current) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = unquotedTOMLKey(line.substr(0, equals));
        const std::string_view value = trimSpacesAndTabs(line.substr(equals + 1));
        if (inEnvironment) {
            if (key == "QUORVEL_MCP_UPSTREAM") {
                current->upstream = tomlStringValue(value);
            } else if (key == "QUORVEL_MCP_LAUNCH") {
                // As in jsonServer, a value that is not a string becomes empty text, so the record
                // still counts as present.
                current->recovery = tomlStringValue(value).value_or("");
            } else {
                ++current->environmentCount;
            }
            continue;
        }
        if (key == "env") {
            const std::optional<std::map<std::string, std::string>> entries = tomlInlineTableEntries(value);
            if (!entries) {
                // An inline env that cannot be parsed is noted as an unsupported key. The server
                // stays visible, but describeWrap will not offer to wrap an environment it cannot
                // account for.
                current->unsupported.insert("env");
                continue;
            }
            current->upstream.reset();
            current->recovery.reset();
            for (const auto& [name, raw] : *entries) {
                if (name == "QUORVEL_MCP_UPSTREAM") {
                    current->upstream = tomlStringValue(raw);
                } else if (name == "QUORVEL_MCP_LAUNCH") {
                    current->recovery = tomlStringValue(raw).value_or("");
                } else {
                    ++current->environmentCount;
                }
            }
        } else if (key == "url") {
            current->url = tomlStringValue(value);
        } else if (key == "command") {
            current->command = tomlStringValue(value);
        } else if (key == "args") {
            current->arguments = tomlStringArrayValue(value).value_or(std::vector<std::string>{});
        } else if (key == "enabled") {
            current->disabled = value == "false";
        } else if (const std::optional<std::string> unsupported = unsupportedTOMLLaunchKey(line)) {
            // A set, so a key that appears twice is reported once, and the list comes out sorted.
            current->unsupported.insert(*unsupported);
        }
    }
    // No header follows the last table, so without this call the last server would be lost.
    finish();
    return servers;
}

// Maps each canonical project path to the names its "disabledMcpjsonServers" lists. A missing or
// unusable file gives an empty map, so nothing is then treated as switched off by it.
std::map<std::string, std::set<std::string>>
MCPClientConfigScanner::claudeDisabledServers(const std::vector<Location>& locations) const {
    CanonicalPathCache paths;
    return claudeDisabledServers(locations, paths);
}

std::map<std::string, std::set<std::string>>
MCPClientConfigScanner::claudeDisabledServers(const std::vector<Location>& locations,
                                              CanonicalPathCache& paths) const {
    FileCache files;
    return claudeDisabledServers(locations, paths, files);
}

std::map<std::string, std::set<std::string>>
MCPClientConfigScanner::claudeDisabledServers(const std::vector<Location>& locations,
                                              CanonicalPathCache& paths, FileCache& files) const {
    std::map<std::string, std::set<std::string>> disabled;
    // The lists sit in the user-global Claude file, so the caller has to include that location;
    // with project locations alone the result is empty.
    const auto location = std::find_if(locations.begin(), locations.end(), [](const Location& candidate) {
        return candidate.source == MCPClientConfigSource::claude &&
               candidate.scope == MCPClientConfigScope::userGlobal;
    });
    if (location == locations.end()) {
        return disabled;
    }
    // With the caches of scan this is the same entry readLocation uses, so the servers and the
    // switched-off names come from one version of the file.
    FileCache::File& file = files.file(location->fileURL);
    if (!file.read.bytes) {
        return disabled;
    }
    const json::Json* root = FileCache::document(file, location->source);
    const json::Json* projects = root != nullptr ? member(*root, "projects") : nullptr;
    if (projects == nullptr || !projects->is_object()) {
        return disabled;
    }
    for (const auto& project : projects->items()) {
        const json::Json* names = member(project.value(), "disabledMcpjsonServers");
        // A list with a single non-string element is ignored as a whole, not in part.
        if (names == nullptr || !names->is_array() || names->empty() ||
            !std::all_of(names->begin(), names->end(),
                         [](const json::Json& name) { return name.is_string(); })) {
            continue;
        }
        // Keys that lead to the same canonical path add to one set, so a name disabled under
        // either spelling is disabled for the project.
        std::set<std::string>& set = disabled[paths.canonical(keyText(project.key()))];
        for (const json::Json& name : *names) {
            set.insert(jsonText(name));
        }
    }
    return disabled;
}

std::optional<MCPClientConfigScanner::WrapLaunch>
MCPClientConfigScanner::directLaunchRules(std::string_view command,
                                          const std::vector<std::string>& arguments) {
    // Splitting comes first because all later checks look at the program and its arguments
    // separately, and the size limits apply to the split arguments.
    const std::optional<MCPUpstreamCommandRules::Launch> normalized =
        MCPUpstreamCommandRules::splitJoinedLaunch(command, arguments);
    if (!normalized) {
        return std::nullopt;
    }
    const std::optional<std::string> wrappable =
        MCPUpstreamCommandRules::wrappableCommand(normalized->command);
    // The system's own tool is refused, so a proxy is never placed in front of another proxy.
    if (!wrappable || MCPUpstreamCommandRules::commandName(*wrappable) == "quorvel") {
        return std::nullopt;
    }
    if (normalized->arguments.size() > MCPUpstreamValidator::maximumArguments) {
        return std::nullopt;
    }
    for (const std::string& argument : normalized->arguments) {
        if (argument.size() > MCPUpstreamValidator::maximumArgumentBytes ||
            text::containsControlOrFormatCharacter(argument) ||
            text::lowercased(argument).find("quorvel://") != std::string::npos) {
            return std::nullopt;
        }
    }
    // The inline-shell check needs the whole command line, with the program as element 0. It
    // covers launches where the program is not itself a shell.
    std::vector<std::string> line{*wrappable};
    line.insert(line.end(), normalized->arguments.begin(), normalized->arguments.end());
    if (MCPUpstreamCommandRules::isShell(*wrappable) ||
        MCPUpstreamCommandRules::runsInlineShellCommand(line)) {
        return std::nullopt;
    }
    return WrapLaunch{*wrappable, normalized->arguments};
}

std::optional<MCPClientConfigScanner::WrapLaunch>
MCPClientConfigScanner::wrapLaunch(std::string_view serverName, std::string_view command,
                                   const std::vector<std::string>& arguments,
                                   MCPClientServerAdmissionStatus status, bool isProxyLaunch) {
    // An entry already behind the proxy has nothing left to wrap, and the name has to satisfy the
    // upstream naming rules.
    if (status == MCPClientServerAdmissionStatus::admittedWrapped || isProxyLaunch ||
        !MCPUpstreamValidator::isValidName(serverName)) {
        return std::nullopt;
    }
    return directLaunchRules(command, arguments);
}

namespace {

// A server the client reaches over HTTP: shown only on this computer's
// loopback, admitted when its workspace declares it behind its protected
// endpoint.
std::optional<MCPClientServerFinding> localHTTPFinding(MCPClientServerFinding out, const Observed& entry,
                                                       const std::optional<std::string>& workspaceRoot,
                                                       const std::optional<std::string>& workspacePathLabel,
                                                       bool disabled,
                                                       const std::vector<MCPDeclaredLocalServer>& declared) {
    using Status = MCPClientServerAdmissionStatus;
    const Location& location = entry.location;
    const std::string& endpoint = *entry.endpoint;
    const std::optional<platform::URL> url = platform::URL::parse(endpoint);
    // Tests the text as written, so https: and an upper-case HTTP: both give no finding.
    if (!url || !endpoint.starts_with("http:")) {
        return std::nullopt;
    }
    const std::string host = url->host().value_or("");
    if (host != "localhost" && host != "127.0.0.1" && host != "::1" && host != "[::1]") {
        return std::nullopt;
    }
    const std::optional<std::string> name = boundedDisplayText(entry.name, 128);
    if (!name) {
        return std::nullopt;
    }
    const MCPDeclaredLocalServer* match = nullptr;
    // The first declaration of the same workspace with the same name, ignoring case, is taken; the
    // endpoints are compared only afterwards.
    for (const MCPDeclaredLocalServer& candidate : declared) {
        if (text::equalsIgnoringCase(candidate.name, *name) &&
            sameRoot(candidate.workspaceRoot, workspaceRoot)) {
            match = &candidate;
            break;
        }
    }
    // Say a declaration has endpoint E and protected endpoint P. An enabled entry for P is
    // admittedWrapped, one for E is directBypass, and one for another address is unadmitted. A
    // disabled entry is reported as disabled in each case.
    if (match != nullptr && match->protectedEndpoint == endpoint) {
        out.status = disabled ? Status::disabled : Status::admittedWrapped;
    } else if (disabled) {
        out.status = Status::disabled;
    } else {
        out.status =
            match != nullptr && match->endpoint == endpoint ? Status::directBypass : Status::unadmitted;
    }
    out.serverName = *name;
    out.commandLabel = "HTTP";
    if (match != nullptr) {
        out.declaredUpstreamName = match->name;
    }
    out.workspacePathLabel = workspacePathLabel;
    out.configFilePath = location.fileURL.string();
    // An endpoint the validator refuses is left out, but the finding itself is still reported.
    if (MCPLocalHTTPEndpointValidator::isValid(endpoint)) {
        out.localHTTPEndpoint = endpoint;
    }
    return out;
}

// The upstream a launch of the installed tool's stdio proxy names, when it
// is a valid one.
std::optional<std::string> proxiedUpstream(const Observed& entry) {
    std::optional<std::string> proxied;
    if (const std::optional<std::vector<std::string>> stripped =
            MCPProxyClientLaunch::removingWorkspaceArgument(entry.arguments)) {
        const std::vector<std::string>& a = *stripped;
        // An explicit --upstream decides alone; the environment name is consulted only for the
        // plain `mcp proxy` form. An invalid name gives nothing and does not fall back to the
        // other source.
        if (a.size() == 4 && a[0] == "mcp" && a[1] == "proxy" && a[2] == "--upstream") {
            proxied = a[3];
        } else if (a.size() == 2 && a[0] == "mcp" && a[1] == "proxy") {
            proxied = entry.upstreamEnvironmentName;
        }
        if (proxied && !MCPUpstreamValidator::isValidName(*proxied)) {
            proxied.reset();
        }
    }
    return proxied;
}

// The direct launch a proxy launch of the entry would run, or why it cannot
// be wrapped.
void describeWrap(MCPClientServerFinding& out, const Observed& entry, const std::string& name,
                  bool isProxyLaunch, const std::optional<MCPUpstreamConfig>& restored, bool disabled) {
    // Reads out.status, so finding has to set the status before calling this.
    const std::optional<MCPClientConfigScanner::WrapLaunch> launch =
        MCPClientConfigScanner::wrapLaunch(name, entry.command, entry.arguments, out.status, isProxyLaunch);
    if (launch) {
        out.wrapCommand = launch->command;
        out.wrapArguments = launch->arguments;
        // The command is filled in even when the entry is not eligible, so it can be shown beside
        // the reason. A disabled entry is ineligible without a block reason.
        out.isWrapEligible = entry.unsupportedKeys.empty() && !disabled;
        if (!entry.unsupportedKeys.empty()) {
            out.wrapBlockReason = MCPClientWrapBlockReason::unsupportedLaunchKey;
        }
    } else {
        // A proxy launch cannot be wrapped again; it shows the direct launch recovered from its
        // record, if there is one.
        if (restored) {
            out.wrapCommand = restored->command;
            out.wrapArguments = restored->args;
        }
        out.wrapBlockReason = entry.unsupportedKeys.empty()
                                  ? MCPUpstreamCommandRules::wrapBlockReason(entry.command, entry.arguments)
                                  : std::optional(MCPClientWrapBlockReason::unsupportedLaunchKey);
    }
}

} // namespace

std::optional<MCPClientServerFinding>
MCPClientConfigScanner::finding(const Contextual& server, bool disabled,
                                const std::vector<MCPDeclaredLocalServer>& declared) const {
    using Status = MCPClientServerAdmissionStatus;
    const Observed& entry = *server.entry;
    const Location& location = entry.location;
    MCPClientServerFinding out;
    out.source = location.source;
    out.configPathLabel = location.displayPath;
    out.configScope = location.scope;
    out.projectKey = location.projectKey;
    out.precedence = server.precedence;

    // Checked first, so an entry with both a url and a command is treated as an HTTP server and
    // its command is ignored.
    if (entry.endpoint) {
        return localHTTPFinding(std::move(out), entry, server.workspaceRoot, server.workspacePathLabel,
                                disabled, declared);
    }

    const std::optional<std::string> name = boundedDisplayText(entry.name, 128);
    const std::string last = lastPathComponent(entry.command);
    const std::optional<std::string> label = boundedDisplayText(last, 128);
    if (!name || !label || !isShowablePath(location.displayPath)) {
        return std::nullopt;
    }
    // Only the installed command-line tool is the stdio proxy (or the
    // system's own server); a program that merely shares its name is a
    // direct launch like any other.
    const bool isTool =
        last == "quorvel" && isInstalledCommandLineTool_ && isInstalledCommandLineTool_(entry.command);
    // This entry runs the system's own server, so it is left out, not reported as unadmitted.
    if (isTool && entry.arguments == std::vector<std::string>{"mcp", "serve"}) {
        return std::nullopt;
    }
    const std::optional<std::string> proxied = isTool ? proxiedUpstream(entry) : std::nullopt;
    // The tool started as a proxy without a valid upstream name does not count as a proxy launch
    // and is rated further down like a direct one.
    const bool isProxyLaunch =
        isTool && MCPProxyClientLaunch::isProxyLaunchArguments(entry.arguments) && proxied;
    std::optional<MCPUpstreamConfig> restored;
    if (isProxyLaunch && entry.unsupportedKeys.empty()) {
        restored = MCPProxyClientLaunch::upstreamFromLaunchRecord(entry.recoveryValue, *proxied);
    }
    // Narrowed to the entry's own root first, so a server of the same name declared in another
    // workspace can neither match nor admit it.
    std::vector<const MCPDeclaredLocalServer*> workspace;
    for (const MCPDeclaredLocalServer& candidate : declared) {
        if (sameRoot(candidate.workspaceRoot, server.workspaceRoot)) {
            workspace.push_back(&candidate);
        }
    }
    const MCPDeclaredLocalServer* match = nullptr;
    // The command is compared by its last component and the arguments exactly: npx matches
    // /usr/bin/npx, but ["a"] does not match ["a", "b"].
    for (const MCPDeclaredLocalServer* candidate : workspace) {
        if (text::equalsIgnoringCase(candidate->name, entry.name) &&
            lastPathComponent(candidate->command) == last && candidate->arguments == entry.arguments) {
            match = candidate;
            break;
        }
    }
    const MCPDeclaredLocalServer* proxiedDeclaration = nullptr;
    if (proxied) {
        for (const MCPDeclaredLocalServer* candidate : workspace) {
            if (text::equalsIgnoringCase(candidate->name, *proxied)) {
                proxiedDeclaration = candidate;
                break;
            }
        }
    }
    // The order matters: disabled hides every other status, a declared proxied upstream beats a
    // direct match, and what remains is unadmitted. A proxy to an undeclared upstream thus ends as
    // unadmitted, with the name it asked for still shown.
    if (disabled) {
        out.status = Status::disabled;
        out.declaredUpstreamName =
            proxied ? proxied : (match ? std::optional<std::string>(match->name) : std::nullopt);
    } else if (proxiedDeclaration != nullptr) {
        out.status = Status::admittedWrapped;
        out.declaredUpstreamName = proxiedDeclaration->name;
    } else if (match != nullptr) {
        out.status = Status::directBypass;
        out.declaredUpstreamName = match->name;
    } else {
        out.status = Status::unadmitted;
        out.declaredUpstreamName = proxied;
    }
    describeWrap(out, entry, *name, isProxyLaunch, restored, disabled);
    if (out.status == Status::admittedWrapped) {
        // Compared exactly, not ignoring case, because the name was copied from one of these
        // declarations a few lines earlier.
        const auto exact =
            std::find_if(workspace.begin(), workspace.end(), [&](const MCPDeclaredLocalServer* candidate) {
                return candidate->name == out.declaredUpstreamName;
            });
        if (exact != workspace.end()) {
            out.hasAdvertisedCatalog = (*exact)->hasAdvertisedCatalog;
            out.canRecordCatalog = (*exact)->canRecordCatalog;
        }
    }
    out.unsupportedLaunchKeys = entry.unsupportedKeys;
    // Reports a record that is present but gave no upstream, which includes the case where
    // unsupported keys kept it from being tried.
    if (isProxyLaunch && entry.recoveryValue && !restored) {
        out.unsupportedLaunchKeys.emplace_back("QUORVEL_MCP_LAUNCH");
    }
    out.serverName = *name;
    out.commandLabel = *label;
    out.isQuorvelProxyLaunch = isProxyLaunch;
    if (server.workspacePathLabel) {
        out.workspacePathLabel = boundedDisplayText(*server.workspacePathLabel, 512);
    }
    out.childEnvironmentCount = entry.childEnvironmentCount;
    // A path with control characters is left out while the finding stays; the label, by contrast,
    // was required above.
    if (isShowablePath(location.fileURL.string())) {
        out.configFilePath = location.fileURL.string();
    }
    return out;
}

std::vector<MCPClientServerFinding>
MCPClientConfigScanner::scan(const std::vector<MCPDeclaredLocalServer>& declared,
                             const std::vector<Location>& locations, bool includeDisabled) const {
    CanonicalPathCache paths;
    FileCache files;
    // Built before the locations are read and through the same caches, so ~/.claude.json is loaded
    // once for both purposes.
    const std::map<std::string, std::set<std::string>> disabledMap =
        claudeDisabledServers(locations, paths, files);
    const auto listedDisabled = [&](const std::string& root, const std::string& name) {
        const auto found = disabledMap.find(paths.canonical(root));
        return found != disabledMap.end() && found->second.contains(name);
    };
    // The disabled lists apply to servers from a project's .mcp.json only; a local-scope or
    // user-global server of the same name stays on.
    const auto fromClaudeProjectFile = [](const Observed& server) {
        return server.location.source == MCPClientConfigSource::claude &&
               server.location.rank == Location::Rank::projectFile;
    };

    std::vector<MCPClientServerFinding> configurationFindings;
    std::vector<Observed> observed;
    for (const Location& location : locations) {
        LocationRead read = readLocation(location, paths, files);
        // A failed location becomes a placeholder finding, so the user sees which file was not
        // read. An absent file matches neither branch and leaves no trace.
        if (auto* failed = std::get_if<Failed>(&read)) {
            MCPClientServerFinding finding;
            finding.source = location.source;
            finding.serverName = "(config)";
            finding.commandLabel = failed->reason;
            finding.status = MCPClientServerAdmissionStatus::skipped;
            finding.configPathLabel = location.displayPath;
            finding.configScope = location.scope;
            finding.precedence = MCPClientConfigPrecedence::conditional;
            finding.workspacePathLabel = location.workspacePathLabel;
            finding.configFilePath = location.fileURL.string();
            finding.projectKey = location.projectKey;
            configurationFindings.push_back(std::move(finding));
        } else if (auto* servers = std::get_if<Servers>(&read)) {
            for (Observed& server : servers->servers) {
                observed.push_back(std::move(server));
            }
        }
    }

    std::vector<Observed> kept;
    for (Observed& server : observed) {
        const bool disabled =
            server.isDisabled || (fromClaudeProjectFile(server) && server.location.workspaceRoot &&
                                  listedDisabled(*server.location.workspaceRoot, server.name));
        // Happens before the ranks are computed: a dropped entry overrides nothing. With
        // includeDisabled it stays and can still mark others as overridden.
        if (disabled && !includeDisabled) {
            continue;
        }
        kept.push_back(std::move(server));
    }

    std::map<std::string, std::string> labels;
    std::set<std::string> roots;
    for (const Location& location : locations) {
        if (location.workspaceRoot) {
            roots.insert(*location.workspaceRoot);
            // Assignment here and try_emplace below mean that a location's label is preferred to
            // the bare path a declaration supplies.
            labels[*location.workspaceRoot] = location.workspacePathLabel.value_or(*location.workspaceRoot);
        }
    }
    for (const MCPDeclaredLocalServer& server : declared) {
        if (server.workspaceRoot) {
            roots.insert(*server.workspaceRoot);
            labels.try_emplace(*server.workspaceRoot, *server.workspaceRoot);
        }
    }

    // Holds the highest rank seen for each client, server name and root. The client is part of the
    // key, so a Cursor entry never overrides a Codex one.
    std::map<std::tuple<MCPClientConfigSource, std::string, std::string>, int> highestRank;
    for (const Observed& server : kept) {
        if (server.location.scope == MCPClientConfigScope::project && server.location.workspaceRoot) {
            int& rank =
                highestRank
                    .try_emplace({server.location.source, server.name, *server.location.workspaceRoot}, 0)
                    .first->second;
            rank = std::max(rank, static_cast<int>(server.location.rank));
        }
    }

    std::vector<MCPClientServerFinding> findings;
    const auto add = [&](const Contextual& contextual) {
        const Observed& entry = *contextual.entry;
        const bool disabled = entry.isDisabled || (fromClaudeProjectFile(entry) && contextual.workspaceRoot &&
                                                   listedDisabled(*contextual.workspaceRoot, entry.name));
        if (std::optional<MCPClientServerFinding> result = finding(contextual, disabled, declared)) {
            findings.push_back(std::move(*result));
        }
    };
    // The findings are built through pointers into `kept`, which must not change from here on.
    for (const Observed& server : kept) {
        const Location& location = server.location;
        if (location.scope == MCPClientConfigScope::project) {
            MCPClientConfigPrecedence precedence = MCPClientConfigPrecedence::effective;
            if (location.workspaceRoot) {
                const auto found = highestRank.find({location.source, server.name, *location.workspaceRoot});
                // If "docs" is in both a project's .mcp.json and its local scope, the entry with
                // the lower rank is marked overridden. Equal ranks override neither.
                if (found != highestRank.end() && static_cast<int>(location.rank) < found->second) {
                    precedence = MCPClientConfigPrecedence::overridden;
                }
            }
            add({&server, location.workspaceRoot,
                 location.workspacePathLabel ? location.workspacePathLabel : location.workspaceRoot,
                 precedence});
        } else if (!roots.empty()) {
            // A user-global server applies in every known workspace, so it gives a finding per
            // root: with three roots and a project entry of that name in one, two findings are
            // effective and one is overridden.
            for (const std::string& root : roots) {
                const bool overridden = highestRank.contains({location.source, server.name, root});
                add({&server, root, labels.count(root) ? labels.at(root) : root,
                     overridden ? MCPClientConfigPrecedence::overridden
                                : MCPClientConfigPrecedence::effective});
            }
        } else {
            // Without any root there is nothing to compare against, so the precedence remains
            // conditional.
            add({&server, std::nullopt, std::nullopt, MCPClientConfigPrecedence::conditional});
        }
    }
    for (MCPClientServerFinding& finding : configurationFindings) {
        findings.push_back(std::move(finding));
    }
    // The sort is stable, so findings that compare equal keep the order in which the locations
    // were given.
    std::stable_sort(findings.begin(), findings.end(), MCPClientServerFinding::precedes);
    return findings;
}

} // namespace quorvel
