/*
 * Rewrites the entries in AI clients' configuration files so that they start their servers through
 * the Quorvel proxy, or prints the plan for doing so. A run finds the workspace folder, loads the
 * servers declared there and scans the client files; the findings are sorted into unreadable
 * files, entries to wrap and entries to leave alone. Changes are planned for all targets before
 * the first write, and each is planned again just before its own. Plans go to one stream and
 * troubles to the other, and a single failed target or unreadable file is enough to turn the exit
 * status to failure.
 */
#include "QuorvelMCPCLI/MCPWrapCommand.hpp"

#include "KeysteadBridge/MCP/Clients/MCPClientConfigScanner.hpp"
#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientWrap.hpp"
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPWorkspaceStore.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace quorvel::cli {

namespace fs = std::filesystem;

namespace {

using Wrap = MCPLocalMCPClientWrap;
using Finding = MCPClientServerFinding;

constexpr int success = 0;
// Also the status of a run that wrapped some targets and failed on others.
constexpr int failure = 1;
constexpr int usage = 2;

} // namespace

// Lets the errors of loadDefinitions through; declaredServers below turns them into messages. A
// definition without a command gets an empty command string, while the endpoint simply stays unset
// without a URL.
std::vector<MCPDeclaredLocalServer> mcpDeclaredServers(const fs::path& root) {
    std::vector<MCPDeclaredLocalServer> declared;
    for (const MCPServerDefinition& definition : MCPWorkspaceStore::loadDefinitions(root)) {
        MCPDeclaredLocalServer server;
        server.name = definition.upstream.name;
        server.command = definition.upstream.command.value_or("");
        server.arguments = definition.upstream.args;
        server.workspaceRoot = definition.identity.workspacePath;
        server.endpoint = definition.upstream.url;
        declared.push_back(std::move(server));
    }
    return declared;
}

std::vector<MCPClientServerFinding> mcpClientEntries(const std::vector<MCPDeclaredLocalServer>& declared,
                                                     const fs::path& root, const fs::path& home,
                                                     const fs::path& tool) {
    // Global and project locations are scanned as one list, so one client can yield several
    // entries for the same server; wrapTargets settles on one of them.
    std::vector<MCPClientConfigLocation> locations = MCPClientConfigScanner::userGlobalLocations(home);
    for (MCPClientConfigLocation& location : MCPClientConfigScanner::projectLocations({root}, home)) {
        locations.push_back(std::move(location));
    }
    const MCPClientConfigScanner scanner(MCPClientConfigScanner::installedCommandCheck({tool}));
    return scanner.scan(declared, locations, false);
}

namespace {

// An entry the workspace declares that its client still launches directly.
bool wantsWrap(const Finding& finding) {
    return finding.status == MCPClientServerAdmissionStatus::directBypass;
}

// A direct launch of a server the workspace does not declare: the proxy
// starts only declared servers, so wrapping it would stop it from starting.
bool isUndeclaredLaunch(const Finding& finding) {
    // An entry that already goes through the proxy, one with a local HTTP endpoint and one
    // labelled HTTP are not direct launches, so they are not reported as left alone.
    return finding.status == MCPClientServerAdmissionStatus::unadmitted && !finding.isQuorvelProxyLaunch &&
           !finding.localHTTPEndpoint && finding.commandLabel != "HTTP";
}

std::string where(const Finding& finding) {
    return std::string(displayName(finding.source)) + " (" + finding.configPathLabel + ")";
}

} // namespace

fs::path mcpWorkspaceFolder(const fs::path& workingDirectory) {

    // From /home/u/app/src the search tries that folder, then /home/u/app, /home/u, /home and /.
    // The parent of a root is the root itself, which ends the loop. The starting folder is
    // returned then, so the result does not prove that a workspace file exists there. An error
    // while looking at a folder counts as no file.
    for (fs::path folder = workingDirectory;; folder = folder.parent_path()) {
        std::error_code error;
        if (fs::is_regular_file(folder / MCPWorkspaceStore::configFolder / MCPWorkspaceStore::configFileName,
                                error)) {
            return folder;
        }
        if (folder == folder.parent_path()) {
            return workingDirectory;
        }
    }
}

// The client names are written by hand here and again in the error for --client, so a client added
// to or removed from the parser has to be changed in both.
const char* const mcpWrapHelpText =
    "Usage: quorvel mcp wrap [--server <name>] [--client <client>] [--write]\n"
    "\n"
    "Rewrites the MCP entries of AI clients (Claude, Codex, Cursor, Devin, Visual Studio Code,\n"
    "Antigravity, Claude Desktop) so that they start the server through `quorvel mcp proxy`.\n"
    "The workspace is the nearest folder at or above this one that holds .quorvel/workspace.json.\n"
    "\n"
    "Only the servers that workspace declares are wrapped: the proxy starts no other server.\n"
    "\n"
    "Without --write the plan is printed and nothing is written; with --write every client file\n"
    "is read first, and nothing is written unless all of them can be read; a planned file is\n"
    "written unless it changed since it was read.\n"
    "\n"
    "Options:\n"
    "  --server <name>    only the entries of this server (by default every declared server with\n"
    "                     an entry that launches directly)\n"
    "  --client <client>  only this client's entries: codex, claude, cursor, devin, vscode,\n"
    "                     antigravity, claude-desktop\n"
    "  --write            write the changes\n"
    "  --help             show this text\n";

std::variant<MCPWrapArguments, MCPWrapUsageError>
parseMCPWrapArguments(const std::vector<std::string>& arguments) {
    // Parsing stops at the first bad argument, even one that follows --help. A repeated option
    // keeps its last value.
    MCPWrapArguments parsed;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Moves the loop's own index forward, so that the value is not read again as an option: in
        // "--server docs --write" it takes docs at index 1 and the loop goes on at 2. At the end
        // of the list it leaves the index alone and gives none.
        const auto value = [&]() -> std::optional<std::string> {
            if (index + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return arguments[++index];
        };
        if (argument == "--write") {
            parsed.write = true;
        } else if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (argument == "--server") {
            parsed.server = value();
            // In "--server --write" the second word is taken as the name and refused here, since a
            // name starts with a letter. A forgotten value thus ends in an error and does not
            // swallow the next option.
            if (!parsed.server || !MCPUpstreamValidator::isValidName(*parsed.server)) {
                return MCPWrapUsageError{
                    "--server needs a server name (a letter, then letters, digits, _ or -)."};
            }
        } else if (argument == "--client") {
            const std::optional<std::string> name = value();
            parsed.client = name ? parseMCPClientConfigSource(*name) : std::nullopt;
            // quorvelCatalog is a value of the same enum but not among the clients offered here,
            // so it is refused like an unknown word.
            if (!parsed.client || *parsed.client == MCPClientConfigSource::quorvelCatalog) {
                return MCPWrapUsageError{
                    "--client needs one of codex, claude, cursor, devin, vscode, antigravity, "
                    "claude-desktop."};
            }
        } else {
            return MCPWrapUsageError{"unknown argument \"" + argument +
                                     "\" for mcp wrap (see quorvel mcp wrap --help)."};
        }
    }
    return parsed;
}

namespace {

// The servers the workspace declares, none declared where it has no file
// yet; none, said on `err`, when its file cannot be read.
// What a workspace file the declarations cannot be read from lacks.
std::optional<std::string> workspaceFileLack(const fs::path& file) {
    // Called only after loading has failed, to give a more exact reason than the error does. When
    // there is none, the caller prints the error's own description.
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return MCPWorkspaceStore::outlineLack(text);
}

std::optional<std::vector<MCPDeclaredLocalServer>> declaredServers(const fs::path& root, const fs::path& file,
                                                                   std::ostream& err) {
    // An empty optional means the trouble has been told on err and the run must stop; an empty
    // vector means nothing is declared and the run goes on. system_error derives from
    // std::exception, so its handler must stay ahead of the general one for the missing-file case
    // to be reached.
    try {
        return mcpDeclaredServers(root);
    } catch (const MCPManagementError& error) {
        // When the file does not exist, this error is no failure: control leaves the handler and
        // reaches the empty list at the end.
        if (fs::exists(file)) {
            // The file and what it lacks, for the person to mend it.
            if (const auto lack = workspaceFileLack(file)) {
                err << "quorvel: The workspace file " << file.string() << " cannot be read: it " << *lack
                    << ". Add it, then run quorvel mcp wrap again.\n";
            } else {
                err << "quorvel: The workspace file " << file.string()
                    << " cannot be read: " << error.description() << "\n";
            }
            return std::nullopt;
        }
    } catch (const MCPUpstreamValidationError& error) {
        // An entry the checks refuse: which value, what is wrong with it and
        // what to write instead.
        err << "quorvel: The workspace file " << file.string() << " cannot be used: " << error.description()
            << " Then run quorvel mcp wrap again.\n";
        return std::nullopt;
    } catch (const std::system_error& error) {
        // The error code sets a missing file apart from other system errors, such as a denied
        // permission, because the remedy differs: the person has to create the file, not mend it.
        if (error.code() == std::errc::no_such_file_or_directory) {
            // Nothing of this system writes the file yet: the person does.
            err << "quorvel: No Quorvel workspace declares MCP servers here: there is no " << file.string()
                << ", nor a .quorvel/workspace.json in a folder above. Create it, declaring the servers the "
                   "proxy "
                   "may start, for example\n"
                   "  {\"schemaVersion\": 2, \"workspace\": {\"name\": \"app\", \"quorvelFolder\": "
                   "\"App\"},\n"
                   "   \"managedEnvFiles\": [],\n"
                   "   \"mcpUpstreams\": [{\"name\": \"docs\", \"command\": \"npx\", \"args\": [\"-y\", "
                   "\"docs-mcp\"]}]}\n"
                   "then run quorvel mcp wrap again.\n";
            return std::nullopt;
        }
        err << "quorvel: The workspace file " << file.string() << " cannot be read: " << error.what() << "\n";
        return std::nullopt;
    } catch (const std::exception& error) {
        err << "quorvel: The workspace file " << file.string() << " cannot be read: " << error.what() << "\n";
        return std::nullopt;
    }
    return std::vector<MCPDeclaredLocalServer>{};
}

// The entries a run wraps, and those it leaves alone since the workspace
// does not declare their server.
struct WrapTargets {
    std::vector<Finding> targets;
    std::vector<Finding> leftAlone;
};

WrapTargets wrapTargets(const std::vector<Finding>& entries, const MCPWrapArguments& arguments) {
    WrapTargets out;
    auto& targets = out.targets;
    auto& leftAlone = out.leftAlone;
    // Entries are grouped by client before names are compared: docs in both codex and cursor can
    // give two targets, docs twice in cursor gives at most one. Targets come out in the order of
    // allMCPClientConfigSources.
    for (const MCPClientConfigSource source : allMCPClientConfigSources) {
        std::vector<Finding> ofSource;
        std::vector<std::string> names;
        for (const Finding& finding : entries) {
            if (finding.source != source) {
                continue;
            }
            ofSource.push_back(finding);
            // With --server the name alone decides, whatever the entry's status or eligibility.
            // Without it, an entry must launch its server directly and be eligible for a wrap.
            const bool wanted = arguments.server ? finding.serverName == *arguments.server
                                                 : (wantsWrap(finding) || isUndeclaredLaunch(finding)) &&
                                                       finding.isWrapEligible;
            if (wanted && std::find(names.begin(), names.end(), finding.serverName) == names.end()) {
                names.push_back(finding.serverName);
            }
        }
        for (const std::string& name : names) {
            // selectTarget is given all findings of this client, not only the wanted ones, so its
            // choice may be another entry than the one that put the name on the list. That is why
            // the status is tested again below.
            const std::optional<Finding> target = Wrap::selectTarget(name, ofSource);
            if (!target) {
                continue;
            }
            // Tested ahead of --server, so naming an undeclared server does not force a wrap: its
            // entry is still left alone.
            if (isUndeclaredLaunch(*target)) {
                leftAlone.push_back(*target);
            } else if (arguments.server || wantsWrap(*target)) {
                targets.push_back(*target);
            }
        }
    }
    return out;
}

// Reports a failure on err itself and returns none, so callers only have to set their status. An
// exception other than the wrap's own is told as a file that cannot be read, named by its path, or
// by its label when the finding has no path.
std::optional<Wrap::Plan> plannedChange(const Finding& target, const std::string& tool, const fs::path& home,
                                        std::ostream& err) {
    try {
        return Wrap::globalChanges(target, tool, std::nullopt, home);
    } catch (const MCPLocalMCPClientWrapError& error) {
        err << "quorvel: " << target.serverName << " in " << where(target) << ": " << error.description()
            << "\n";
    } catch (const std::exception& error) {
        err << "quorvel: " << target.serverName << " in " << where(target) << ": "
            << target.configFilePath.value_or(target.configPathLabel) << " cannot be read: " << error.what()
            << "\n";
    }
    return std::nullopt;
}

void showPlan(std::ostream& out, const Finding& target, const Wrap::Plan& plan) {
    out << "Wrap " << target.serverName << " in " << where(target) << "\n"
        << "File: " << plan.fileURL.string() << "\n"
        << "Before:\n"
        << plan.existingSnippet << "\n"
        << "After:\n"
        << Wrap::maskedReviewSnippet(plan.replacementSnippet) << "\n";
}

} // namespace

int runMCPWrap(const MCPWrapArguments& arguments, const MCPWrapSetting& setting, std::ostream& out,
               std::ostream& err) {
    // Comes before the checks, so the help can be shown without an installed tool or a workspace.
    if (arguments.help) {
        out << mcpWrapHelpText;
        return success;
    }
    const std::optional<std::string> tool = MCPLocalMCPWrapRecipe::validatedCommand(setting.tool.string());
    // The tool's path goes into the planned entries, and a client may start them from any folder,
    // where a relative path would point elsewhere.
    if (!tool || !setting.tool.is_absolute()) {
        err << "quorvel: The installed command-line tool could not be found.\n";
        return failure;
    }
    const fs::path root = mcpWorkspaceFolder(setting.workingDirectory);
    const fs::path file = root / MCPWorkspaceStore::configFolder / MCPWorkspaceStore::configFileName;
    const std::optional<std::vector<MCPDeclaredLocalServer>> declared = declaredServers(root, file, err);
    if (!declared) {
        return failure;
    }
    std::vector<Finding> findings;
    for (const Finding& finding : mcpClientEntries(*declared, root, setting.home, setting.tool)) {
        // Filtering by client before the unreadable files are set apart means that, with --client
        // cursor, a broken codex file is neither reported nor able to stop the run.
        if (!arguments.client || finding.source == *arguments.client) {
            findings.push_back(finding);
        }
    }

    // Files the scan could not read may hold entries of their own: the run
    // names them and, rather than protect some servers and not others,
    // writes nothing.
    std::vector<Finding> unreadable;
    std::vector<Finding> entries;
    for (Finding& finding : findings) {
        if (finding.status == MCPClientServerAdmissionStatus::skipped) {
            unreadable.push_back(std::move(finding));
        } else {
            entries.push_back(std::move(finding));
        }
    }

    // One target per server and client: each client starts its own entry.
    const WrapTargets chosen = wrapTargets(entries, arguments);
    const std::vector<Finding>& targets = chosen.targets;
    const std::vector<Finding>& leftAlone = chosen.leftAlone;
    for (const Finding& entry : leftAlone) {
        out << "Left alone: " << entry.serverName << " in " << where(entry)
            << ": the workspace does not declare it, and the proxy starts only the servers "
            << (root / MCPWorkspaceStore::configFolder / MCPWorkspaceStore::configFileName).string()
            << " declares.\n";
    }
    // Declared entries that start their server directly and that no wrap
    // can take, each with the answer the Access Center gives.
    for (const Finding& entry : entries) {
        // When no server is named, wrapTargets passes over ineligible entries without a word; here
        // the person learns of them and of the reason.
        const auto because = entry.unprotectableBecause();
        if (entry.status == MCPClientServerAdmissionStatus::directBypass && !entry.isWrapEligible &&
            because && (!arguments.server || entry.serverName == *arguments.server)) {
            out << "Not wrapped: " << entry.serverName << " in " << where(entry) << ": " << *because << "\n";
        }
    }
    int status = success;
    for (const Finding& file : unreadable) {
        err << "quorvel: " << file.configFilePath.value_or(file.configPathLabel) << " ("
            << displayName(file.source) << ") cannot be read: " << file.commandLabel << ".\n";
        // The run goes on after this, so a plan for the readable files is still shown, but the
        // status check ahead of the write loop stops a run with --write.
        status = failure;
    }
    // No target for a server asked for by name is a failure, while without a name it only means
    // there is nothing to do.
    if (arguments.server && targets.empty()) {
        err << "quorvel: No client entry of " << *arguments.server << " can be wrapped"
            << (arguments.client ? " in " + std::string(displayName(*arguments.client)) : std::string())
            << ".\n";
        return failure;
    }
    if (targets.empty()) {
        // Held back after an unreadable file, since nobody knows whether that file has entries to
        // wrap.
        if (status == success) {
            out << "No client entry needs wrapping.\n";
        }
        return status;
    }

    // Every file is read and every change planned before anything is
    // written; the writes then plan each change again, since two changes
    // may edit one file.
    const auto planned = [&](const Finding& target) {
        return plannedChange(target, *tool, setting.home, err);
    };
    const auto show = [&](const Finding& target, const Wrap::Plan& plan) { showPlan(out, target, plan); };
    // This pass does not stop at the first failure, so all files that need mending are named in
    // one run. With --write it shows no plan, because the plan that counts is made in the loop
    // below.
    for (const Finding& target : targets) {
        const std::optional<Wrap::Plan> plan = planned(target);
        if (!plan) {
            status = failure;
        } else if (!arguments.write) {
            show(target, *plan);
            out << "\n";
        }
    }
    if (!arguments.write) {
        out << "Nothing was written. Run quorvel mcp wrap --write to apply this plan.\n";
        return status;
    }
    if (status != success) {
        err << "quorvel: Nothing was written: mend the files named above (or choose a client with --client) "
               "and run quorvel mcp wrap --write again.\n";
        return status;
    }
    for (const Finding& target : targets) {
        // If docs and search are both entries of one file, the plan made for search in the first
        // pass predates the write for docs. Planning again starts from the file as that write left
        // it.
        const std::optional<Wrap::Plan> plan = planned(target);
        if (!plan) {
            status = failure;
            continue;
        }
        show(target, *plan);
        try {
            Wrap::apply(*plan, *tool, setting.home);
            out << "Wrapped " << target.serverName << " in " << where(target) << ".\n";
        } catch (const MCPLocalMCPClientWrapError& error) {
            err << "quorvel: " << target.serverName << " in " << where(target) << ": " << error.description()
                << "\n";
            // A refused write neither undoes the earlier ones nor stops the later ones; the exit
            // status and the message on err are what tell of it.
            status = failure;
        }
        out << "\n";
    }
    return status;
}

} // namespace quorvel::cli
