/*
 * Returns a client entry from the Quorvel proxy launch to the direct launch its workspace
 * declares. plan() rejects findings that are not protected or are overridden, finds the workspace
 * root, takes the launch from the declaration there, and records the client file's checksum with
 * both snippets. apply() repeats the validation, reads the declaration and the file again, and
 * writes once both still match the plan. JSON entries are rebuilt from the bytes just read, while
 * a Codex table is replaced by the planned snippet text. Reading, lookup and table editing come
 * from MCPLocalMCPClientWrap, whose errors are mapped to this class's own.
 */
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientUnwrap.hpp"

#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"
#include "KeysteadBridge/MCP/Common/MCPCodexToml.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPLocalMCPWorkspaceDeclaration.hpp"

#include <algorithm>
#include <map>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

using Unwrap = MCPLocalMCPClientUnwrap;
using Error = MCPLocalMCPClientUnwrapError;
using Wrap = MCPLocalMCPClientWrap;
using Json = json::Json;
using Source = MCPClientConfigSource;

[[noreturn]] void fail(Error::Case kind) {
    throw Error(kind);
}

// plan() and apply() both start here, before either reads a file. An entry that is neither
// protected nor the winning one reports notProtected, because that check comes first.
void validate(const MCPClientServerFinding& finding) {
    if (!finding.isQuorvelProxyLaunch) {
        fail(Error::Case::notProtected);
    }
    if (finding.precedence == MCPClientConfigPrecedence::overridden) {
        fail(Error::Case::overriddenByProject);
    }
}

// The name the proxy was told to serve can differ from the name of the client's entry, and the
// workspace declares the former. An entry "db" whose declared upstream is "postgres" is looked up
// as "postgres"; without a declared upstream, "db" is used.
std::string upstreamName(const MCPClientServerFinding& finding) {
    return finding.declaredUpstreamName.value_or(finding.serverName);
}

// The declaration restores a direct launch only when that launch passes the
// same rules a wrap applies to the launches it takes over: whatever a
// workspace file declares lands in a client's configuration here.
MCPLocalMCPWorkspaceDeclaration::DeclaredLaunch declaredLaunch(const std::string& name,
                                                               const fs::path& root) {
    const std::optional<MCPLocalMCPWorkspaceDeclaration::DeclaredLaunch> launch =
        MCPLocalMCPWorkspaceDeclaration::declaredLaunch(name, root);
    if (!launch) {
        fail(Error::Case::missingDeclaration);
    }
    const std::optional<MCPClientConfigScanner::WrapLaunch> rules =
        MCPClientConfigScanner::directLaunchRules(launch->command, launch->arguments);
    // The rules must accept the launch and also hand it back unchanged. If they yield another
    // command or argument list, the declared form is not the one a wrap would work with, and it is
    // refused the same way as an absent declaration.
    if (!rules || rules->command != launch->command || rules->arguments != launch->arguments) {
        fail(Error::Case::missingDeclaration);
    }
    return *launch;
}

std::string readClientFile(const fs::path& file) {
    try {
        return Wrap::readClientFile(file);
    } catch (const MCPLocalMCPClientWrapError& error) {
        // Two wrap errors keep their meaning and the others become malformedConfig. fail() is
        // noreturn, so no case runs on into the next.
        switch (error.kind()) {
        case MCPLocalMCPClientWrapError::Case::configTooLarge:
            fail(Error::Case::configTooLarge);
        case MCPLocalMCPClientWrapError::Case::missingFile:
            fail(Error::Case::missingFile);
        default:
            fail(Error::Case::malformedConfig);
        }
    }
}

// Starts from the existing entry so that members outside the four launch keys survive the restore.
// plan() uses this for the JSON snippet and apply() for the entry it writes, so the two follow the
// same rules.
Json directEntry(const Json& existing, Source client, const std::string& command,
                 const std::vector<std::string>& arguments) {
    Json entry = existing.is_object() ? existing : Json::object();
    // The environment has to be gathered before the erase below takes env out of the entry. An env
    // that is not an object contributes nothing and is dropped with it.
    Json environment = Json::object();
    if (const auto own = entry.find("env"); own != entry.end() && own->is_object()) {
        for (const auto& variable : own->items()) {
            const std::string_view key(variable.key().data(), variable.key().size());
            // With one proxy name and PORT in env, PORT alone is carried over. If env holds
            // nothing but proxy names, the map stays empty and the restored entry has no env
            // member.
            if (std::find(std::begin(Wrap::proxyEnvironmentKeys), std::end(Wrap::proxyEnvironmentKeys),
                          key) == std::end(Wrap::proxyEnvironmentKeys)) {
                environment[variable.key()] = variable.value();
            }
        }
    }
    for (const char* key : {"command", "args", "env", "type"}) {
        entry.erase(key);
    }
    entry["command"] = command;
    // A launch without arguments leaves args out instead of writing an empty array; the old args
    // are already erased, so the proxy's cannot linger.
    if (!arguments.empty()) {
        Json args = Json::array();
        for (const std::string& argument : arguments) {
            args.push_back(argument);
        }
        entry["args"] = std::move(args);
    }
    // The entry's own values go back with it; the proxy's names have no
    // meaning to the server.
    if (!environment.empty()) {
        entry["env"] = std::move(environment);
    }
    // The old type was erased for each client, since it described the previous launch; VS Code is
    // the one that gets it written back.
    if (client == Source::vscode) {
        entry["type"] = "stdio";
    }
    return entry;
}

// For Codex this text is more than a preview: apply() splices it into the file, so it must be
// complete TOML with real environment values. For JSON clients apply() rebuilds the entry and does
// not read the snippet.
std::string replacementSnippet(const MCPClientServerFinding& finding, std::string_view bytes,
                               const MCPLocalMCPWorkspaceDeclaration::DeclaredLaunch& launch) {
    if (finding.source == Source::quorvelCatalog) {
        return {};
    }
    if (finding.source == Source::codex) {
        std::optional<std::map<std::string, std::string>> own =
            Wrap::codexOwnEnvironment(bytes, finding.serverName);
        // No map means some value could not be read back as a plain string. If the finding counted
        // environment variables, rewriting the table would lose one, so the restore stops; with a
        // count of zero it goes on with an empty environment.
        if (!own && finding.childEnvironmentCount > 0) {
            fail(Error::Case::malformedConfig);
        }
        return Unwrap::restoredCodexTable(finding.serverName, launch.command, launch.arguments,
                                          Wrap::keptCodexLines(bytes, finding.serverName),
                                          own.value_or(std::map<std::string, std::string>{}));
    }
    // In plan(), existingSnippet has already thrown for a missing or ambiguous entry, so the empty
    // object matters for an entry that exists but is not an object. The snippet then holds just
    // the launch.
    Json existing = Json::object();
    if (const std::optional<Json> root = decodedClientJSON(bytes, finding.source);
        root && root->is_object()) {
        Wrap::JSONServerLookup lookup =
            Wrap::lookupServer(*root, finding.source, finding.projectKey, finding.serverName);
        if (lookup.kind == Wrap::JSONServerLookup::Kind::unique && lookup.entry.is_object()) {
            existing = std::move(lookup.entry);
        }
    }
    return clientJSONText(directEntry(existing, finding.source, launch.command, launch.arguments));
}

} // namespace

// checksumMismatch and overriddenByProject have their own text because the wrap's wording speaks
// of wrapping. A value outside the enumerators leaves the switch and gives empty text.
std::string_view errorText(MCPLocalMCPClientUnwrapErrorCase error) noexcept {
    switch (error) {
    case Error::Case::notProtected:
        return "This launch does not run the Quorvel proxy, so it has no protection to remove.";
    case Error::Case::overriddenByProject:
        return "This user-global entry is not the launch that wins. Restore the project file instead.";
    case Error::Case::missingDeclaration:
        return "This launch's workspace does not declare the upstream as a stdio command, so the launch "
               "Quorvel "
               "replaced is not recorded there. Restore the client entry by hand.";
    case Error::Case::declarationChanged:
        return "The workspace declaration changed while you were reviewing this restore. Scan again.";
    // What goes wrong with the client's file reads as it does for a wrap.
    case Error::Case::missingFile:
        return errorText(MCPLocalMCPClientWrapErrorCase::missingFile);
    case Error::Case::configTooLarge:
        return errorText(MCPLocalMCPClientWrapErrorCase::configTooLarge);
    case Error::Case::malformedConfig:
        return errorText(MCPLocalMCPClientWrapErrorCase::malformedConfig);
    case Error::Case::checksumMismatch:
        return "The client file changed since this restore was planned. Scan again.";
    case Error::Case::writeFailed:
        return errorText(MCPLocalMCPClientWrapErrorCase::writeFailed);
    }
    return {};
}

std::string MCPLocalMCPClientUnwrap::restoredCodexTable(
    std::string_view serverName, std::string_view command, const std::vector<std::string>& arguments,
    const std::vector<std::string>& keptLines, const std::map<std::string, std::string>& environment) {
    // The text begins with a line break because codexServerTable appends it straight after the
    // command line, which has none at its end. With no arguments it is empty and the table gets no
    // args line.
    const std::string launchLines =
        arguments.empty() ? std::string() : "\nargs = " + MCPLocalMCPWrapRecipe::tomlStringArray(arguments);
    return MCPLocalMCPWrapRecipe::codexServerTable(serverName, command, launchLines, keptLines, environment);
}

// Picks the known root a finding belongs to and does not return a folder that is missing from
// knownRoots. plan() reports an empty result as missingDeclaration.
std::optional<fs::path> MCPLocalMCPClientUnwrap::workspaceRoot(const MCPClientServerFinding& finding,
                                                               const std::vector<fs::path>& knownRoots,
                                                               const fs::path& home) {
    std::vector<std::string> roots;
    for (const fs::path& root : knownRoots) {
        roots.push_back(standardizedPath(root.string()));
    }
    // Without a label, a single known root is the only clear answer; with none, or with two or
    // more, the result is empty. Entries are counted as given, so one folder listed twice counts
    // as two.
    if (!finding.workspacePathLabel) {
        return roots.size() == 1 ? std::optional<fs::path>(roots.front()) : std::nullopt;
    }
    const std::string& label = *finding.workspacePathLabel;
    const std::string homePath = standardizedPath(home.string());
    std::string folder;
    // With home /home/u, "~/work/app" becomes /home/u/work/app. Dropping two characters removes
    // the slash as well as the tilde: joining with a path that starts with a slash would discard
    // the home part. Other relative labels are refused, as nothing here says what they are
    // relative to.
    if (label == "~") {
        folder = homePath;
    } else if (label.starts_with("~/")) {
        folder = (fs::path(homePath) / label.substr(2)).string();
    } else if (label.starts_with('/')) {
        folder = label;
    } else {
        return std::nullopt;
    }
    // Both sides are compared in canonical form so that two spellings of one folder can match. The
    // first matching root is returned in its standardized spelling, not in the canonical one.
    const std::string canonical = canonicalWorkspacePath(standardizedPath(folder));
    for (const std::string& root : roots) {
        if (canonicalWorkspacePath(root) == canonical) {
            return fs::path(root);
        }
    }
    return std::nullopt;
}

// Computes the restore without writing anything. The declaration is settled before the client file
// is read, so a missing declaration is reported even when the file is missing too.
Unwrap::Plan MCPLocalMCPClientUnwrap::plan(const MCPClientServerFinding& finding,
                                           const std::vector<fs::path>& knownRoots,
                                           const std::optional<fs::path>& fileURL, const fs::path& home) {
    validate(finding);
    const std::optional<fs::path> root = workspaceRoot(finding, knownRoots, home);
    if (!root) {
        fail(Error::Case::missingDeclaration);
    }
    const MCPLocalMCPWorkspaceDeclaration::DeclaredLaunch launch =
        declaredLaunch(upstreamName(finding), *root);
    const fs::path file = fileURL ? *fileURL : Wrap::configFileURL(finding, home);
    const std::string bytes = readClientFile(file);
    Plan plan;
    plan.finding = finding;
    plan.fileURL = file;
    // Taken over the same bytes both snippets are made from. apply() compares it with a fresh
    // read, which ties the written change to the text that was planned.
    plan.checksum = Wrap::checksum(bytes);
    try {
        // The false demands that the entry is present: a restore has nothing to work on otherwise.
        // Whatever the wrap helper throws here is reported as malformedConfig.
        plan.existingSnippet = Wrap::existingSnippet(finding, bytes, false);
    } catch (const MCPLocalMCPClientWrapError&) {
        fail(Error::Case::malformedConfig);
    }
    plan.replacementSnippet = replacementSnippet(finding, bytes, launch);
    // This is the root the declaration reports, and apply() hands it to declaredLaunch when it
    // reads the declaration again.
    plan.workspaceRoot = launch.workspaceRoot;
    plan.command = launch.command;
    plan.arguments = launch.arguments;
    plan.declaredEnvironmentCount = launch.environmentCount;
    return plan;
}

// Everything up to replaceClientFile works on copies in memory, so a failure before that call
// leaves the client file as it was.
void MCPLocalMCPClientUnwrap::apply(const Plan& plan) {
    validate(plan.finding);
    const MCPLocalMCPWorkspaceDeclaration::DeclaredLaunch launch =
        declaredLaunch(upstreamName(plan.finding), plan.workspaceRoot);
    // What gets written must be the launch the plan holds. If the plan has two arguments and the
    // workspace now declares three, the restore stops here. For the environment the number of
    // variables is compared, not their names or values.
    if (launch.command != plan.command || launch.arguments != plan.arguments ||
        launch.environmentCount != plan.declaredEnvironmentCount) {
        fail(Error::Case::declarationChanged);
    }
    const std::string bytes = readClientFile(plan.fileURL);
    // Comes before any editing, so the entry rebuilt below is taken from the bytes the plan was
    // made from.
    if (Wrap::checksum(bytes) != plan.checksum) {
        fail(Error::Case::checksumMismatch);
    }
    std::string replacement;
    const MCPClientServerFinding& finding = plan.finding;
    if (finding.source == Source::quorvelCatalog) {
        fail(Error::Case::notProtected);
    } else if (finding.source == Source::codex) {
        std::optional<std::string> replaced =
            Wrap::replacingCodexTable(bytes, finding.serverName, plan.replacementSnippet);
        if (!replaced) {
            fail(Error::Case::malformedConfig);
        }
        replacement = std::move(*replaced);
    } else {
        std::optional<Json> root = decodedClientJSON(bytes, finding.source);
        if (!root || !root->is_object()) {
            fail(Error::Case::malformedConfig);
        }
        const Wrap::JSONServerLookup lookup =
            Wrap::lookupServer(*root, finding.source, finding.projectKey, finding.serverName);
        if (lookup.kind != Wrap::JSONServerLookup::Kind::unique) {
            fail(Error::Case::malformedConfig);
        }
        // The entry is built before root is moved into settingServerEntry, which consumes the
        // document. It starts from the entry found in the file, so the client's other settings go
        // back with it.
        Json entry = directEntry(lookup.entry, finding.source, plan.command, plan.arguments);
        try {
            replacement = clientJSONText(Wrap::settingServerEntry(
                std::move(*root), finding.source, finding.projectKey, finding.serverName, std::move(entry)));
        } catch (const std::exception&) {
            fail(Error::Case::writeFailed);
        }
    }
    try {
        replaceClientFile(plan.fileURL, replacement);
    } catch (const std::exception&) {
        fail(Error::Case::writeFailed);
    }
}

std::optional<MCPClientServerFinding>
MCPLocalMCPClientUnwrap::selectTarget(std::string_view serverName,
                                      const std::vector<MCPClientServerFinding>& findings) {
    // Uses the wrap's choice of winner with another filter: the entry must currently launch the
    // proxy. Disabled findings are not filtered out here, as they are when a wrap picks its
    // target.
    return Wrap::winningFinding(serverName, findings, [](const MCPClientServerFinding& finding) {
        return finding.isQuorvelProxyLaunch;
    });
}

} // namespace quorvel
