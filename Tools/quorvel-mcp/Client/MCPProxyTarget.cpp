/*
 * Works out which declared MCP server a proxy run stands in front of and gathers what is needed to
 * start it. The command-line words become options first; resolving then picks the server name,
 * finds the workspace, loads its definitions and splits the server's environment into plain values
 * and vault reads. Those reads are only described here, for the caller to carry out. Failures
 * foreseen here come back as the string half of a variant, worded for display, so a caller must
 * check which half it holds.
 */
#include "QuorvelMCPCLI/MCPProxyTarget.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Text/Text.hpp"

#include <system_error>

namespace quorvel::mcpcli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view upstreamVariable = "QUORVEL_MCP_UPSTREAM";
constexpr std::string_view workspaceVariable = "WORKSPACE_FOLDER_PATHS";

std::optional<std::string> targetVariable(const platform::ProcessEnvironment& environment,
                                          std::string_view name) {
    const auto found = environment.find(name);
    // A variable that is set but empty counts as unset, so the next source is tried.
    if (found == environment.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second;
}

bool hasWorkspaceFile(const fs::path& folder) {
    std::error_code error;
    // The overload with an error code returns false instead of throwing when a folder is missing
    // or cannot be examined, so the search upward simply goes on.
    return fs::is_regular_file(folder / MCPWorkspaceStore::configFolder / MCPWorkspaceStore::configFileName,
                               error);
}

// The read type of a reference's kind and the field the read gives first.
std::optional<std::string> readKind(std::string_view type) {
    // These three names are the same in a reference and in a read; only `cert` needs translating.
    // With any other kind, the whole target is refused.
    if (type == "password" || type == "api-key" || type == "note") {
        return std::string(type);
    }
    if (type == "cert") {
        return "certificate";
    }
    return std::nullopt;
}

} // namespace

std::variant<MCPProxyArguments, std::string>
parseMCPProxyArguments(const std::vector<std::string>& arguments) {
    MCPProxyArguments parsed;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& word = arguments[index];
        // Help does not end the parsing, so an unknown word after it still gives the error
        // message.
        if (word == "--help" || word == "-h") {
            parsed.help = true;
        } else if (word == "--upstream" || word == "--workspace") {
            if (index + 1 >= arguments.size()) {
                return word + " needs a value.";
            }
            // Stepping the index consumes the value, so it is never read as an option itself:
            // `--upstream --help` names a server `--help`. When an option is repeated, the last
            // value stands.
            const auto& value = arguments[++index];
            if (word == "--upstream") {
                parsed.upstream = value;
            } else {
                if (!value.starts_with("/")) {
                    return "--workspace takes an absolute path.";
                }
                parsed.workspace = value;
            }
        } else {
            return "Unknown argument \"" + word + "\".";
        }
    }
    return parsed;
}

// Builds a readable label and a digest of the exact words. The words {"a b"} and {"a", "b"} both
// read `a b`, but the digest is taken over `a b\0` in one case and `a\0b\0` in the other, so the
// bindings differ.
std::string mcpUpstreamCommandBinding(const std::vector<std::string>& commandLine) {
    std::string words;
    std::string joined;
    for (const auto& word : commandLine) {
        words += word;
        words.push_back('\0');
        if (!joined.empty()) {
            joined.push_back(' ');
        }
        joined += word;
    }
    // The label is for people; control characters would make the bridge
    // refuse it, and the digest still tells the real words apart.
    for (char& c : joined) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    const std::string marker = " [argv-sha256:" + sha256Hex(words) + "]";
    constexpr std::size_t limit = 256;
    // The marker takes 79 bytes: 14 before the digest, 64 hex digits and the closing bracket. That
    // leaves 177 bytes for the words, and only they are ever cut, never the digest.
    const std::size_t room = limit - marker.size();
    if (joined.size() > room) {
        joined.resize(room);
        // Never end inside a UTF-8 sequence.
        while (!joined.empty() && (static_cast<unsigned char>(joined.back()) & 0xC0) == 0x80) {
            joined.pop_back();
        }
        // The loop above has removed the continuation bytes, so a lead byte may now stand alone
        // and has to go too. A character that happened to end exactly at the cut is also dropped,
        // which costs a little text but keeps the label valid.
        if (!joined.empty() && static_cast<unsigned char>(joined.back()) >= 0xC0) {
            joined.pop_back();
        }
    }
    // Trimming runs after the cut and the replacement of control characters, since both can leave
    // spaces at the end. A label with nothing left becomes `mcp`.
    while (!joined.empty() && joined.back() == ' ') {
        joined.pop_back();
    }
    if (joined.empty()) {
        joined = "mcp";
    }
    return joined + marker;
}

std::optional<fs::path> nearestWorkspaceRoot(const fs::path& folder) {
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        if (hasWorkspaceFile(at)) {
            return at;
        }
        // The parent of the root is the root itself, so without this test the loop would never
        // end. The root is still checked for a workspace file first; a relative path ends on the
        // empty path instead.
        if (at == at.root_path()) {
            break;
        }
    }
    return std::nullopt;
}

std::variant<fs::path, std::string> mcpProxyWorkspaceRoot(const MCPProxyArguments& arguments,
                                                          const platform::ProcessEnvironment& environment,
                                                          const fs::path& workingDirectory,
                                                          std::string_view server) {
    if (arguments.workspace) {
        // A relative one is taken from where the proxy was started, which
        // it leaves for its workspace.
        return (workingDirectory / *arguments.workspace).lexically_normal();
    }
    // The variable outranks the search: once it is set, a value that is not absolute is an error
    // and does not fall back to the nearest folder.
    if (const auto folders = targetVariable(environment, workspaceVariable)) {
        if (!folders->starts_with("/")) {
            return std::string("WORKSPACE_FOLDER_PATHS holds no absolute path.");
        }
        return fs::path(*folders);
    }
    if (auto root = nearestWorkspaceRoot(workingDirectory)) {
        return std::move(*root);
    }
    return "No Quorvel workspace declares " + std::string(server) + ": no .quorvel/workspace.json above " +
           workingDirectory.string() + ".";
}

std::variant<MCPProxyTarget, std::string>
resolveMCPProxyTarget(const MCPProxyArguments& arguments, const platform::ProcessEnvironment& environment,
                      const fs::path& workingDirectory) {
    // The option wins over the environment variable.
    const auto name = arguments.upstream ? arguments.upstream : targetVariable(environment, upstreamVariable);
    if (!name) {
        return "No MCP server named: set QUORVEL_MCP_UPSTREAM or pass --upstream <name>.";
    }
    if (!MCPProxyClientLaunch::validUpstreamName(name)) {
        return "\"" + *name + "\" is not an MCP server name.";
    }
    const auto located = mcpProxyWorkspaceRoot(arguments, environment, workingDirectory, *name);
    if (const auto* message = std::get_if<std::string>(&located)) {
        return *message;
    }
    const fs::path root = std::get<fs::path>(located);

    std::vector<MCPServerDefinition> definitions;
    try {
        definitions = MCPWorkspaceStore::loadDefinitions(root);
    } catch (const MCPManagementError& error) {
        return "The workspace file of " + root.string() +
               " cannot be used: " + std::string(error.description());
    } catch (const std::exception& error) {
        return "The workspace file of " + root.string() + " cannot be read: " + error.what();
    }
    // Names are compared without regard to case, so `GitHub` finds `github`. If two definitions
    // differ only in case, the first one loaded is taken.
    const auto wanted = platform::text::lowercased(*name);
    const auto found = std::find_if(definitions.begin(), definitions.end(), [&](const auto& definition) {
        return platform::text::lowercased(definition.identity.upstreamName) == wanted;
    });
    if (found == definitions.end()) {
        return "MCP server " + *name + " is not declared in " +
               (fs::path(root) / MCPWorkspaceStore::configFolder / MCPWorkspaceStore::configFileName)
                   .string() +
               ".";
    }
    const auto& upstream = found->upstream;
    if (!upstream.isLocalProcess() || !upstream.command) {
        return "MCP server " + *name +
               " is not a local command; AI clients reach it through Quorvel's HTTP proxy.";
    }

    MCPProxyTarget target;
    // The name and workspace come from the definition rather than from what was typed, so the
    // target carries the declared spelling.
    target.upstreamName = found->identity.upstreamName;
    target.workspaceRoot = found->identity.workspacePath;
    target.definition = *found;
    // The binding is computed from this same vector, so the label covers exactly the command and
    // arguments that are to be started, in their order.
    target.commandLine.push_back(*upstream.command);
    target.commandLine.insert(target.commandLine.end(), upstream.args.begin(), upstream.args.end());
    target.commandBinding = mcpUpstreamCommandBinding(target.commandLine);
    for (const auto& [key, value] : upstream.env) {
        if (classifyMCPSecretReference(value) != MCPUpstreamSecretReferenceClassification::permitted) {
            target.plainVariables.emplace_back(key, value);
            continue;
        }
        const auto reference = MCPHeaderReference::parse(value);
        const auto kind = readKind(reference.type);
        if (!kind) {
            // One variable that cannot be read fails the whole target, so the server is not
            // started with part of its environment missing.
            return "The variable " + key + " of MCP server " + *name + " names an unsupported item kind.";
        }
        AgentJITPreflightReference read;
        read.type = *kind;
        read.query = reference.item;
        read.folderPath = reference.folder;
        read.isFolderScoped = false;
        // The read names the item; the field is kept beside it because it is applied to what the
        // read returns.
        target.secretVariables.push_back({key, std::move(read), reference.field});
    }
    return target;
}

} // namespace quorvel::mcpcli
