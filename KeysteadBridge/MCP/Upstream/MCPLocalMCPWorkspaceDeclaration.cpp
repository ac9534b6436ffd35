#include "KeysteadBridge/MCP/Upstream/MCPLocalMCPWorkspaceDeclaration.hpp"

#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace json = platform::json;
namespace text = platform::text;
namespace fs = std::filesystem;

namespace {

using Declaration = MCPLocalMCPWorkspaceDeclaration;
using Error = MCPLocalMCPWorkspaceDeclarationError;

[[noreturn]] void fail(Error::Case kind, std::string name = {}) {
    throw Error(kind, std::move(name));
}

std::optional<std::vector<std::string>> stringsOf(const json::Json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const json::Json& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        out.push_back(jsonText(element));
    }
    return out;
}

// The first entry named like `name` ignoring case; entries without a text
// name are passed over.
const json::Json* entryNamed(const json::Json& upstreams, std::string_view name) {
    const std::string wanted = text::lowercased(name);
    for (const json::Json& entry : upstreams) {
        const auto found = entry.find("name");
        if (found != entry.end() && found->is_string() && text::lowercased(jsonText(*found)) == wanted) {
            return &entry;
        }
    }
    return nullptr;
}

// Appends the entry to the workspace file, working from the folder's
// descriptors once the file is known to lie inside the workspace, so no link
// can redirect the read or the write.
Declaration::Outcome writeDeclaration(std::string_view serverName, const std::string& command,
                                      const std::vector<std::string>& arguments, const fs::path& root) {
    // A name the store would refuse would make the whole file unreadable.
    if (!MCPUpstreamValidator::isValidName(serverName)) {
        fail(Error::Case::notWrapEligible);
    }
    const fs::path resolved = MCPWorkspaceStore::workspaceFileURL(root).parent_path().parent_path();
    const platform::files::Descriptor rootFolder(
        ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!rootFolder.isOpen()) {
        fail(errno == ENOENT ? Error::Case::missingConfig : Error::Case::writeFailed);
    }
    const platform::files::Descriptor folder(
        ::openat(rootFolder.get(), ".quorvel", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder.isOpen()) {
        if (errno == ELOOP || errno == ENOTDIR) {
            throw MCPManagementError(MCPManagementError::Case::invalidRequest);
        }
        fail(errno == ENOENT ? Error::Case::missingConfig : Error::Case::writeFailed);
    }
    struct ::stat info {};
    if (::fstatat(folder.get(), "workspace.json", &info, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(errno == ENOENT ? Error::Case::missingConfig : Error::Case::configTooLarge);
    }
    if (S_ISLNK(info.st_mode)) {
        fail(Error::Case::writeFailed);
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > maximumMCPConfigFileSize) {
        fail(Error::Case::configTooLarge);
    }
    const MCPConfigRead read = readBoundedConfigFileAt(folder.get(), "workspace.json");
    if (!read.bytes) {
        fail(read.failure == MCPConfigReadFailure::tooLarge ||
                     read.failure == MCPConfigReadFailure::notRegularFile
                 ? Error::Case::configTooLarge
                 : Error::Case::malformedConfig);
    }
    std::optional<json::Json> document = parseClientJSON(*read.bytes);
    if (!document || !document->is_object()) {
        fail(Error::Case::malformedConfig);
    }
    json::Json upstreams = json::Json::array();
    if (const auto found = document->find("mcpUpstreams"); found != document->end()) {
        const bool emptyObject = found->is_object() && found->empty();
        if (!emptyObject &&
            (!found->is_array() ||
             !std::all_of(found->begin(), found->end(), [](const json::Json& e) { return e.is_object(); }))) {
            fail(Error::Case::malformedConfig);
        }
        if (!emptyObject) {
            upstreams = *found;
        }
    }
    if (const json::Json* existing = entryNamed(upstreams, serverName)) {
        const auto existingCommand = existing->find("command");
        const auto existingArgs = existing->find("args");
        const std::vector<std::string> existingArguments =
            existingArgs == existing->end() ? std::vector<std::string>{}
                                            : stringsOf(*existingArgs).value_or(std::vector<std::string>{});
        if (existingCommand != existing->end() && existingCommand->is_string() &&
            jsonText(*existingCommand) == command && existingArguments == arguments) {
            return Declaration::Outcome::alreadyDeclared;
        }
        fail(Error::Case::duplicateName, std::string(serverName));
    }
    json::Json entry = json::Json::object();
    entry["name"] = std::string(serverName);
    entry["command"] = command;
    entry["env"] = json::Json::object();
    if (!arguments.empty()) {
        json::Json args = json::Json::array();
        for (const std::string& argument : arguments) {
            args.push_back(argument);
        }
        entry["args"] = std::move(args);
    }
    upstreams.push_back(std::move(entry));
    (*document)["mcpUpstreams"] = std::move(upstreams);
    const std::string bytes = clientJSONText(*document);
    const std::error_code written = platform::files::replaceAtomicallyAt(
        folder.get(), "workspace.json",
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), info.st_mode & 0777);
    if (written) {
        fail(Error::Case::writeFailed);
    }
    return Declaration::Outcome::declared;
}

} // namespace

MCPLocalMCPWorkspaceDeclarationError::MCPLocalMCPWorkspaceDeclarationError(Case kind, std::string name)
    : kind_(kind), name_(std::move(name)) {
    switch (kind) {
    case Case::duplicateName:
        description_ = "mcpUpstreams already has a different entry named " + name_ + ".";
        break;
    case Case::notWrapEligible:
        description_ = "This local MCP server cannot be declared as stdio policy.";
        break;
    case Case::missingWorkspace:
        description_ = "Initialize a managed Quorvel workspace first.";
        break;
    case Case::missingConfig:
        description_ = "Workspace config .quorvel/workspace.json was not found.";
        break;
    case Case::configTooLarge:
        description_ = "Workspace config is larger than 1 MiB.";
        break;
    case Case::malformedConfig:
        description_ = "Workspace config is not valid JSON.";
        break;
    case Case::writeFailed:
        description_ = "Could not write workspace config.";
        break;
    }
}

std::optional<fs::path> Declaration::enclosingWorkspaceRoot(const fs::path& path) {
    fs::path folder = standardizedPath(path.string());
    for (int looked = 0; looked < maximumEnclosingDepth; ++looked) {
        std::error_code error;
        if (fs::exists(folder / configRelativePath, error)) {
            return folder;
        }
        const fs::path parent = folder.parent_path();
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    return std::nullopt;
}

std::string Declaration::displayName(const fs::path& root) {
    const std::string fallback = lastPathComponent(root.string());
    try {
        const std::optional<json::Json> document =
            parseClientJSON(MCPWorkspaceStore::readWorkspaceFile(root));
        if (!document || !document->is_object()) {
            return fallback;
        }
        const auto workspace = document->find("workspace");
        if (workspace == document->end() || !workspace->is_object()) {
            return fallback;
        }
        const auto name = workspace->find("name");
        if (name == workspace->end() || !name->is_string()) {
            return fallback;
        }
        const std::string trimmed = text::trimWhitespace(jsonText(*name));
        if (trimmed.empty() || text::containsControlOrFormatCharacter(trimmed)) {
            return fallback;
        }
        return trimmed.substr(0, text::graphemePrefixLength(trimmed, maximumDisplayNameLength));
    } catch (const std::exception&) {
        return fallback;
    }
}

std::vector<Declaration::CandidateWorkspace>
Declaration::candidateWorkspaces(const std::vector<std::string>& knownPaths,
                                 const std::vector<std::string>& preferredPaths) {
    std::set<std::string> taken;
    std::vector<CandidateWorkspace> out;
    const auto collect = [&](const std::vector<std::string>& paths, bool preferred) {
        for (const std::string& path : paths) {
            const std::optional<fs::path> root = enclosingWorkspaceRoot(path);
            if (root && taken.insert(root->string()).second) {
                out.push_back({*root, displayName(*root), preferred});
            }
        }
    };
    collect(preferredPaths, true);
    collect(knownPaths, false);
    return out;
}

std::set<std::string> Declaration::preselectedRoots(const std::vector<CandidateWorkspace>& candidates) {
    std::set<std::string> out;
    for (const CandidateWorkspace& candidate : candidates) {
        if (candidate.isPreferred) {
            out.insert(candidate.root.string());
        }
    }
    if (out.empty() && !candidates.empty()) {
        out.insert(candidates.front().root.string());
    }
    return out;
}

Declaration::Outcome Declaration::declareLaunch(std::string_view serverName, std::string_view command,
                                                const std::vector<std::string>& arguments,
                                                const fs::path& root) {
    const std::optional<MCPUpstreamCommandRules::Launch> launch =
        MCPUpstreamCommandRules::splitJoinedLaunch(command, arguments);
    if (!launch) {
        fail(Error::Case::notWrapEligible);
    }
    const std::optional<std::string> normalized = MCPUpstreamCommandRules::normalizedCommand(launch->command);
    if (!normalized) {
        fail(Error::Case::notWrapEligible);
    }
    const MCPUpstreamConfig upstream = MCPProxyClientLaunch::addingFilesystemRoot(
        MCPUpstreamConfig::stdio(std::string(serverName), *normalized, launch->arguments), root);
    return writeDeclaration(serverName, upstream.command.value_or(*normalized), upstream.args, root);
}

Declaration::Outcome Declaration::declare(const MCPClientServerFinding& finding, const fs::path& root) {
    if (!finding.isWrapEligible || finding.status == MCPClientServerAdmissionStatus::admittedWrapped ||
        !finding.wrapCommand) {
        fail(Error::Case::notWrapEligible);
    }
    return declareLaunch(finding.serverName, *finding.wrapCommand, finding.wrapArguments, root);
}

std::vector<Declaration::WorkspaceDeclaration>
Declaration::workspaceDeclaration(const MCPClientServerFinding& finding, const std::vector<fs::path>& roots) {
    std::set<std::string> handled;
    std::vector<WorkspaceDeclaration> out;
    for (const fs::path& given : roots) {
        const fs::path root = standardizedPath(given.string());
        if (!handled.insert(root.string()).second) {
            continue;
        }
        try {
            out.push_back({root, declare(finding, root)});
        } catch (const Error& error) {
            out.push_back({root, error});
        } catch (const std::exception&) {
            out.push_back({root, Error(Error::Case::writeFailed)});
        }
    }
    return out;
}

bool Declaration::isDeclarableLaunch(std::string_view command, const std::vector<std::string>& arguments) {
    if (MCPUpstreamCommandRules::normalizedCommand(command) != std::optional<std::string>(command) ||
        arguments.size() > MCPUpstreamValidator::maximumArguments) {
        return false;
    }
    std::vector<std::string> line{std::string(command)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    if (MCPUpstreamCommandRules::runsInlineShellCommand(line)) {
        return false;
    }
    return std::none_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.size() > MCPUpstreamValidator::maximumArgumentBytes ||
               text::containsControlOrFormatCharacter(argument) ||
               text::lowercased(argument).find("quorvel://") != std::string::npos;
    });
}

std::optional<Declaration::DeclaredLaunch> Declaration::declaredLaunch(std::string_view upstreamName,
                                                                       const fs::path& workspaceRoot) {
    const fs::path root = standardizedPath(workspaceRoot.string());
    std::optional<json::Json> document;
    try {
        document = parseClientJSON(MCPWorkspaceStore::readWorkspaceFile(root));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto upstreams = document->find("mcpUpstreams");
    if (upstreams == document->end() || !upstreams->is_array() ||
        !std::all_of(upstreams->begin(), upstreams->end(),
                     [](const json::Json& e) { return e.is_object(); })) {
        return std::nullopt;
    }
    const json::Json* entry = entryNamed(*upstreams, upstreamName);
    if (entry == nullptr) {
        return std::nullopt;
    }
    const auto transport = entry->find("transport");
    if ((transport != entry->end() && transport->is_string() && jsonText(*transport) != "stdio") ||
        entry->contains("url")) {
        return std::nullopt;
    }
    const auto command = entry->find("command");
    if (command == entry->end() || !command->is_string()) {
        return std::nullopt;
    }
    DeclaredLaunch launch{root, jsonText(*command), {}, 0};
    if (const auto args = entry->find("args"); args != entry->end()) {
        std::optional<std::vector<std::string>> arguments = stringsOf(*args);
        if (!arguments) {
            return std::nullopt;
        }
        launch.arguments = std::move(*arguments);
    }
    if (const auto env = entry->find("env"); env != entry->end()) {
        if (!env->is_object() || !std::all_of(env->begin(), env->end(),
                                              [](const json::Json& value) { return value.is_string(); })) {
            return std::nullopt;
        }
        launch.environmentCount = static_cast<int>(env->size());
    }
    if (!isDeclarableLaunch(launch.command, launch.arguments)) {
        return std::nullopt;
    }
    return launch;
}

} // namespace quorvel
