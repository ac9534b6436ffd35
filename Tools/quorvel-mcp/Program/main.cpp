// The MCP commands of quorvel, which the tool hands `quorvel mcp …` to.

#include "QuorvelMCPCLI/MCPCatalogCommand.hpp"
#include "QuorvelMCPCLI/MCPConfigureCommand.hpp"
#include "QuorvelMCPCLI/MCPManagerCommands.hpp"
#include "QuorvelMCPCLI/MCPProxyCommand.hpp"
#include "QuorvelMCPCLI/MCPProxyTarget.hpp"
#include "QuorvelMCPCLI/MCPServeSession.hpp"
#include "QuorvelMCPCLI/MCPServeTools.hpp"
#include "QuorvelMCPCLI/MCPWrapCommand.hpp"
#include "QuorvelMCPCLI/WorkspaceResetClients.hpp"
#include "QuorvelMCPCLI/WorkspaceRunCommands.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ExecCommand.hpp"
#include "QuorvelCLI/ExecRecording.hpp"
#include "QuorvelCLI/ListCommand.hpp"
#include "QuorvelCLI/SessionCommands.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"
#include "QuorvelCLI/WorkspaceCommands.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"
#include "KeysteadData/Workspaces/WorkspaceKnownRootsStore.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <variant>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// As in the tool: a process that made itself non-dumpable cannot be traced
// by LeakSanitizer's exit check.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

constexpr std::string_view usage =
    "Usage: quorvel mcp proxy [--upstream <name>] [--workspace <path>]\n"
    "       quorvel mcp catalog --server <name> [--workspace <path>] [--write]\n"
    "       quorvel mcp wrap [--server <name>] [--client <client>] [--write]\n"
    "       quorvel mcp serve [--workspace <path>]\n"
    "       quorvel mcp configure --client <client>\n"
    "       quorvel mcp start [--no-open] | stop | status | restart\n"
    "\n"
    "Commands:\n"
    "  proxy    run a workspace's local MCP server behind Quorvel (AI clients start it)\n"
    "  catalog  record the tools of a workspace's MCP server\n"
    "  wrap     route AI clients' MCP entries through the stdio proxy\n"
    "  serve    Quorvel's own MCP tools over stdio (AI clients start it)\n"
    "  configure  print the entry that starts Quorvel's own MCP tools in an AI client\n"
    "  start    start Quorvel MCP Manager in the app and open its portal\n"
    "  stop     stop Quorvel MCP Manager\n"
    "  status   whether Quorvel MCP Manager runs, and where its portal is\n"
    "  restart  stop Quorvel MCP Manager and start it again\n"
    "\n"
    "Run quorvel mcp <command> --help for its options.\n";

// The tool that became this program, which client entries start: beside
// this program's folder in a build tree, in the install's bin folder.
std::filesystem::path toolPath() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "quorvel";
    }
    if (self.parent_path().filename() == "mcp") {
        return self.parent_path().parent_path() / "quorvel";
    }
    return self.parent_path().parent_path().parent_path() / "bin" / "quorvel";
}

int runWrap(const std::vector<std::string>& arguments) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const auto parsed = parseMCPWrapArguments(arguments);
    if (const auto* error = std::get_if<MCPWrapUsageError>(&parsed)) {
        std::cerr << "quorvel: " << error->message << "\n";
        return ExitStatus::usage;
    }
    try {
        return runMCPWrap(std::get<MCPWrapArguments>(parsed),
                          {platform::paths::homeDirectory(), std::filesystem::current_path(), toolPath()},
                          std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return ExitStatus::failure;
}

int runConfigure(const std::vector<std::string>& arguments) {
    using namespace quorvel;
    const auto parsed = mcpcli::parseMCPConfigureArguments(arguments);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        std::cerr << "quorvel: " << *message << "\n";
        return cli::ExitStatus::usage;
    }
    const auto& configure = std::get<mcpcli::MCPConfigureArguments>(parsed);
    if (configure.help) {
        std::cout << mcpcli::mcpConfigureHelp();
        return cli::ExitStatus::success;
    }
    try {
        return mcpcli::runMCPConfigure(
            configure, {platform::paths::homeDirectory(), std::filesystem::current_path(), toolPath()},
            std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return cli::ExitStatus::failure;
}

std::optional<int> unlessAccepted(quorvel::cli::BridgeClient& bridge);

// The MCP integrations switch. Behind the protection boundary it lives
// where only the group's programs reach, so the bridge, which reads it
// there, answers it; a copy in the user's own settings, which any program
// of the user can write, counts for nothing. In development mode the user's
// settings file is the one every program reads. None after saying why it
// cannot be read.
std::optional<bool> mcpAccessSwitch() {
    using namespace quorvel;
    using namespace quorvel::cli;
    const auto self = platform::ProcessInfo().executablePath(platform::ProcessInfo::currentProcessID());
    if (!self || !platform::boundaryServiceOfInstall(*self)) {
        platform::UserDefaults settings{std::string(MCPAccessSettings::suiteName)};
        return MCPAccessSettings::isEnabled(settings);
    }
    platform::setMinimumLogLevel(platform::LogLevel::fault);
    platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
    const auto installation = platform::XPCRuntime::install(runtime);
    BridgeClient bridge(platform::XPCRuntime::shared());
    if (unlessAccepted(bridge)) {
        return std::nullopt;
    }
    using Call = BridgeClientCall<BridgeRequestType::ping>;
    const auto reply = Call::call(bridge, BridgeRequest{}, quickRequestTimeout);
    if (!reply || reply.value().response.error || !reply.value().response.payload) {
        std::cerr << "quorvel: The Quorvel bridge did not say whether MCP integrations is on.\n";
        return std::nullopt;
    }
    return reply.value().response.payload->mcpAccessEnabled.value_or(false);
}

int runCatalog(const std::vector<std::string>& arguments) {
    using namespace quorvel;
    const auto parsed = mcpcli::parseMCPCatalogArguments(arguments);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        std::cerr << "quorvel: " << *message << "\n";
        return cli::ExitStatus::usage;
    }
    const auto& catalogArguments = std::get<mcpcli::MCPCatalogArguments>(parsed);
    if (catalogArguments.help) {
        std::cout << mcpcli::mcpCatalogHelp();
        return cli::ExitStatus::success;
    }
    try {
        const std::optional<bool> accessEnabled = mcpAccessSwitch();
        if (!accessEnabled) {
            return cli::ExitStatus::failure;
        }
        mcpcli::MCPCatalogContext context;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (const auto equals = text.find('='); equals != std::string_view::npos) {
                context.environment.emplace(text.substr(0, equals), text.substr(equals + 1));
            }
        }
        context.workingDirectory = std::filesystem::current_path();
        context.accessEnabled = *accessEnabled;
        return mcpcli::runMCPCatalog(catalogArguments, context, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return cli::ExitStatus::failure;
}

// The exit status when no bridge took the connection, or not the installed
// one; none once the bridge has.
std::optional<int> unlessAccepted(quorvel::cli::BridgeClient& bridge) {
    using namespace quorvel::cli;
    if (!bridge.waitUntilAccepted(quickRequestTimeout)) {
        std::cerr << "quorvel: The Quorvel bridge is not running. " << BridgeClient::startHint() << "\n";
        return ExitStatus::unavailable;
    }
    if (const auto refused = bridge.refusedServer()) {
        std::cerr << "quorvel: The Quorvel bridge at " << refused->string() << " is not the installed one.\n";
        return ExitStatus::failure;
    }
    return std::nullopt;
}

// Runs `work` over a connection the installed bridge accepted, or says why
// there is none. The log is kept to faults: for the proxy, standard output
// is the MCP stream, where nothing else may be written, and the
// transport's notes are for the bridge's log.
template <class Work>
int withInstalledBridge(Work&& work) {
    using namespace quorvel;
    using namespace quorvel::cli;
    try {
        platform::setMinimumLogLevel(platform::LogLevel::fault);
        platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
        const auto installation = platform::XPCRuntime::install(runtime);
        BridgeClient bridge(platform::XPCRuntime::shared());
        if (const auto status = unlessAccepted(bridge)) {
            return *status;
        }
        return work(bridge);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return ExitStatus::failure;
}

int runManager(quorvel::mcpcli::MCPManagerVerb verb, const std::vector<std::string>& arguments) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const auto parsed = mcpcli::parseMCPManagerArguments(verb, arguments);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        std::cerr << "quorvel: " << *message << "\n";
        return ExitStatus::usage;
    }
    const auto& managerArguments = std::get<mcpcli::MCPManagerArguments>(parsed);
    if (managerArguments.help) {
        std::cout << mcpcli::mcpManagerHelp(verb);
        return ExitStatus::success;
    }
    return withInstalledBridge([&](BridgeClient& bridge) {
        // Once the manager too has read what this process runs, the user's
        // other programs may not look inside it for the manager's nonce.
        const auto closeToOthers = [] { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); };
        return mcpcli::runMCPManagerCommand(managerArguments, bridge, platform::XPCRuntime::shared(),
                                            closeToOthers, std::cout, std::cerr);
    });
}

// How long a command of the run tool may take, and how much of its output
// is kept.
constexpr std::chrono::minutes servedCommandPatience{10};
constexpr std::size_t servedCommandOutput = 4 * 1024 * 1024;

// What a memory file holds, at most `limit` bytes of it.
std::string readBack(int descriptor, std::size_t limit) {
    std::string text;
    char buffer[8192];
    ::lseek(descriptor, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(
                                std::min<std::size_t>(static_cast<std::size_t>(got), limit - text.size())));
        if (text.size() >= limit) {
            break;
        }
    }
    return text;
}

// A run under the serve session's grants is recorded as an agent's exec is:
// the command is this process's traced child. This process's standard
// output is the MCP session's, so while the command runs its output and
// error go to memory files instead, which become the tool's answer.
quorvel::mcpcli::MCPServeRunOutput
runRecordedServedCommand(const std::vector<std::string>& command,
                         const std::vector<std::pair<std::string, quorvel::platform::SecretBytes>>& variables,
                         const quorvel::cli::ExecRun& run, const quorvel::cli::ActivityReporter& report,
                         const std::filesystem::path& folder, quorvel::mcpcli::MCPServeRunOutput output) {
    using namespace quorvel;
    const int outputFile = ::memfd_create("quorvel-served-output", MFD_CLOEXEC);
    const int errorFile = ::memfd_create("quorvel-served-error", MFD_CLOEXEC);
    std::error_code error;
    const auto previousFolder = std::filesystem::current_path(error);
    if (outputFile < 0 || errorFile < 0 || error || ::chdir(folder.c_str()) != 0) {
        for (const int file : {outputFile, errorFile}) {
            if (file >= 0) {
                ::close(file);
            }
        }
        output.exitStatus = 126;
        output.standardError = "quorvel: the command cannot be run in " + folder.string() + ".";
        return output;
    }
    std::cout.flush();
    std::cerr.flush();
    const int savedOutput = ::dup(STDOUT_FILENO);
    const int savedError = ::dup(STDERR_FILENO);
    ::dup2(outputFile, STDOUT_FILENO);
    ::dup2(errorFile, STDERR_FILENO);
    cli::ExecRun here = run;
    here.workingDirectory = folder.string();
    std::ostringstream said;
    output.exitStatus = cli::runAndRecord(command, variables, here, report, {}, said);
    std::cout.flush();
    std::cerr.flush();
    ::dup2(savedOutput, STDOUT_FILENO);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedOutput);
    ::close(savedError);
    // Each run goes into its own folder first, and the session names none
    // relative to this one: a folder gone meanwhile changes nothing.
    (void)::chdir(previousFolder.c_str());
    output.standardOutput = readBack(outputFile, servedCommandOutput);
    output.standardError = readBack(errorFile, servedCommandOutput) + said.str();
    ::close(outputFile);
    ::close(errorFile);
    return output;
}

// A command of the run tool: under the session's grants recorded as an
// agent's exec is, else run by itself; its output is kept for the answer,
// never this process's stream.
quorvel::mcpcli::MCPServeRunOutput
runServedCommand(const std::vector<std::string>& command,
                 const std::vector<std::pair<std::string, quorvel::platform::SecretBytes>>& variables,
                 const std::optional<quorvel::cli::ExecRun>& run,
                 const quorvel::cli::ActivityReporter& report, const std::filesystem::path& folder) {
    using namespace quorvel;
    mcpcli::MCPServeRunOutput output;
    for (const auto& variable : variables) {
        output.injected.push_back(variable.second);
    }
    if (run) {
        return runRecordedServedCommand(command, variables, *run, report, folder, std::move(output));
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const auto& variable) {
            return text.starts_with(variable.first + "=");
        });
        if (!replaced) {
            environment.emplace_back(text);
        }
    }
    for (const auto& [name, value] : variables) {
        environment.push_back(name + "=" + std::string(value.view()));
    }
    platform::ProcessLaunch launch;
    launch.environment = std::move(environment);
    launch.workingDirectory = folder;
    launch.executable = command.front().find('/') != std::string::npos
                            ? std::filesystem::path(command.front())
                            : platform::findExecutable(command.front()).value_or(command.front());
    launch.arguments.assign(command.begin() + 1, command.end());
    std::error_code error;
    const auto ended = platform::runProcess(
        std::move(launch), {.maximumOutputSize = servedCommandOutput, .timeout = servedCommandPatience},
        error);
    if (!ended) {
        output.exitStatus = 127;
        output.standardError = "quorvel: \"" + command.front() + "\" could not be started.";
        return output;
    }
    output.standardOutput = ended->standardOutput;
    output.standardError = ended->standardError;
    output.exitStatus = ended->termination.reason == platform::ProcessTermination::Reason::exit
                            ? ended->termination.status
                            : 128 + ended->termination.status;
    if (ended->timedOut) {
        output.standardError += "\nquorvel: the command was stopped after 10 minutes.";
    }
    return output;
}

constexpr std::string_view serveHelp =
    "Usage: quorvel mcp serve [--workspace <path>]\n"
    "\n"
    "Quorvel's own MCP server over stdio, for the editor of an AI client to start\n"
    "(quorvel mcp configure --client <client> prints its entry). Its tools show the\n"
    "workspace, list the metadata of the vault items with CLI access and run commands\n"
    "through workspace run; each call runs under a just-in-time grant you approve in\n"
    "Quorvel and can revoke in the Access Center, and no tool returns a secret. Do not\n"
    "start it from a sandboxed agent shell.\n"
    "\n"
    "Options:\n"
    "  --workspace <path>   The workspace to serve; else WORKSPACE_FOLDER_PATHS, else the\n"
    "                       nearest folder above this one with .quorvel/workspace.json\n"
    "  --help               This help\n";

int runServe(const std::vector<std::string>& arguments) {
    using namespace quorvel;
    using namespace quorvel::cli;
    mcpcli::MCPProxyArguments located;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (arguments[index] == "--help" || arguments[index] == "-h") {
            std::cout << serveHelp;
            return ExitStatus::success;
        }
        if (arguments[index] == "--workspace" && index + 1 < arguments.size()) {
            located.workspace = arguments[++index];
            continue;
        }
        std::cerr << "quorvel: unknown option \"" << arguments[index]
                  << "\" (see quorvel mcp serve --help).\n";
        return ExitStatus::usage;
    }
    // Grants are bound to the folder the caller runs in: the server enters
    // its workspace first, as the proxy does. Without one it still lists
    // the vault's items.
    std::optional<std::filesystem::path> workspace;
    {
        const platform::ProcessInfo processes;
        const auto facts = ClientFacts::current(processes);
        const auto found = mcpcli::mcpProxyWorkspaceRoot(
            located, facts.environment, facts.workingDirectory.value_or("/"), "Quorvel's tools");
        if (const auto* root = std::get_if<std::filesystem::path>(&found);
            root && ::chdir(root->c_str()) == 0) {
            workspace = *root;
        }
    }
    return withInstalledBridge([&](BridgeClient& bridge) {
        // The bridge has read what this process runs; from here on it may
        // hold secrets, so the user's other programs may not look inside.
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            std::cerr << "quorvel: cannot close this process to other programs.\n";
            return ExitStatus::failure;
        }
        const platform::ProcessInfo processes;
        SessionTokenStore tokens(SessionTokenStore::defaultFolder());
        // Standard input carries MCP, so no code can be asked for there.
        SessionTools session{tokens,
                             [](std::string_view) -> std::optional<std::string> { return std::nullopt; }};
        mcpcli::MCPServeBridgeVault vault(bridge, ClientFacts::current(processes), session, runServedCommand);
        mcpcli::MCPServeWorkspaceTools tools(vault, workspace, thisMachineID());
        mcpcli::MCPServeSession served(tools, QUORVEL_VERSION);
        return mcpcli::serveMCPSession(served, STDIN_FILENO, STDOUT_FILENO);
    });
}

// `quorvel workspace reset`: the tool's reset, after the AI clients' entries
// wrapped for the workspace's servers are restored (or, in a preview,
// named), since without the workspace's file their proxy starts nothing.
// Help is answered before the words are read as the command's options, so
// that it never depends on which options the command takes.
bool asksForHelp(const std::vector<std::string>& words) {
    return std::ranges::any_of(words,
                               [](const std::string& word) { return word == "--help" || word == "-h"; });
}

// Answers help and usage errors, then runs `work` with the bridge
// connected and this process closed to the user's other programs: the
// client and env files a workspace command reads may hold values, and the
// bridge has read what this process runs by then.
template <class Work>
int withWorkspaceBridge(const std::vector<std::string>& words, Work&& work) {
    using namespace quorvel;
    using namespace quorvel::cli;
    if (asksForHelp(words)) {
        std::cout << workspaceCommandHelp();
        return ExitStatus::success;
    }
    const auto parsed = parseWorkspaceCommand(words);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "quorvel: " << error->message << "\n";
        return ExitStatus::usage;
    }
    const auto& command = std::get<WorkspaceCommand>(parsed);
    try {
        platform::setMinimumLogLevel(platform::LogLevel::fault);
        platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
        const auto installation = platform::XPCRuntime::install(runtime);
        BridgeClient bridge(platform::XPCRuntime::shared());
        (void)bridge.waitUntilAccepted(quickRequestTimeout);
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            std::cerr << "quorvel: cannot close this process to other programs.\n";
            return ExitStatus::failure;
        }
        return work(command, bridge);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return ExitStatus::failure;
}

int runWorkspaceReset(const std::vector<std::string>& words) {
    using namespace quorvel;
    using namespace quorvel::cli;
    return withWorkspaceBridge(words, [](const WorkspaceCommand& command, BridgeClient& bridge) {
        const auto host = WorkspaceHost::current();
        const auto root = validatedWorkspaceRoot(host);
        if (const auto* project = std::get_if<std::filesystem::path>(&root);
            project && std::holds_alternative<WorkspaceConfigFile>(readWorkspaceProject(*project))) {
            const auto entries = wrappedClientEntries(*project, host.home, toolPath());
            if (command.dryRun) {
                previewClientRestores(entries, std::cout);
            } else if (!restoreClientEntries(entries, std::cout, std::cerr)) {
                return ExitStatus::failure;
            }
        }
        const platform::ProcessInfo processes;
        return runWorkspaceCommand(
            command, host, [&]() -> BridgeCaller& { return bridge; }, ClientFacts::current(processes),
            std::cout, std::cerr);
    });
}

// `quorvel workspace init`: the tool's init, then the project is linked on
// this computer as the app's setup wizard links it, among the known roots
// the Workspace Center and the MCP manager's portal list.
int runWorkspaceInit(const std::vector<std::string>& words) {
    using namespace quorvel;
    using namespace quorvel::cli;
    return withWorkspaceBridge(words, [](const WorkspaceCommand& command, BridgeClient& bridge) {
        const auto host = WorkspaceHost::current();
        const platform::ProcessInfo processes;
        const int status = runWorkspaceCommand(
            command, host, [&]() -> BridgeCaller& { return bridge; }, ClientFacts::current(processes),
            std::cout, std::cerr);
        if (status != ExitStatus::success || command.planJSON || command.localPreview) {
            return status;
        }
        const auto root = validatedWorkspaceRoot(host);
        if (const auto* project = std::get_if<std::filesystem::path>(&root);
            project && std::holds_alternative<WorkspaceConfigFile>(readWorkspaceProject(*project))) {
            try {
                WorkspaceKnownRootsStore().addRoot(project->string());
            } catch (const std::exception& error) {
                std::cerr << "quorvel: The project is set up, but the Workspace Center could not be told of "
                             "it: "
                          << error.what() << " Link it there with Link project.\n";
            }
        }
        return status;
    });
}

// `quorvel workspace status|run|env …`. The bridge reads the workspace of
// this process from its working folder as each request arrives, so this
// process stays open to that until the workspace's items are known; it
// closes itself to the user's other programs before any secret is read.
int runWorkspace(const std::vector<std::string>& words) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const auto parsed = parseWorkspaceRunArguments(words);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "quorvel: " << error->message << "\n";
        return ExitStatus::usage;
    }
    const auto& arguments = std::get<WorkspaceRunArguments>(parsed);
    if (arguments.help) {
        std::cout << workspaceRunHelp(arguments.action);
        return ExitStatus::success;
    }
    try {
        platform::setMinimumLogLevel(platform::LogLevel::fault);
        const auto home = platform::paths::homeDirectory();
        const auto found = findWorkspaceProject(std::filesystem::current_path(), home);
        if (const auto* why = std::get_if<std::string>(&found)) {
            std::cerr << "quorvel: " << *why << "\n";
            return ExitStatus::failure;
        }
        const auto& project = std::get<WorkspaceProject>(found);
        const platform::ProcessInfo processes;
        platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
        const auto installation = platform::XPCRuntime::install(runtime);
        BridgeClient bridge(platform::XPCRuntime::shared());
        (void)bridge.waitUntilAccepted(quickRequestTimeout);
        if (const auto refused = bridge.refusedServer()) {
            std::cerr << "quorvel: The Quorvel bridge at " << refused->string()
                      << " is not the installed one.\n";
            return ExitStatus::failure;
        }
        const auto exec = [&](const ExecArguments& run) -> int {
            if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
                std::cerr << "quorvel: cannot close this process to other programs.\n";
                return ExitStatus::failure;
            }
            if (run.references.empty()) {
                const int status = replaceProcessWithCommand(run.command, {});
                std::cerr << "quorvel: \"" << run.command.front() << "\" could not be started.\n";
                return status;
            }
            SessionTokenStore tokens(SessionTokenStore::defaultFolder());
            SessionTools session{tokens, askForCodeAtTheTerminal};
            return runExec(run, bridge, ClientFacts::current(processes), session, startCommand, std::cerr);
        };
        return runWorkspaceEnvironmentCommand(
            arguments, project, bridgeMetadataLookup(bridge, ClientFacts::current(processes), project), exec,
            home, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return ExitStatus::failure;
}

} // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "workspace") {
        if (arguments.size() > 1 && arguments[1] == "reset") {
            return runWorkspaceReset({arguments.begin() + 1, arguments.end()});
        }
        if (arguments.size() > 1 && arguments[1] == "init") {
            return runWorkspaceInit({arguments.begin() + 1, arguments.end()});
        }
        return runWorkspace({arguments.begin() + 1, arguments.end()});
    }
    // arguments[0] is "mcp".
    if (arguments.size() < 2 || arguments[1] == "--help" || arguments[1] == "-h") {
        std::cout << usage;
        return arguments.size() < 2 ? ExitStatus::usage : ExitStatus::success;
    }
    if (arguments[1] == "catalog") {
        return runCatalog({arguments.begin() + 2, arguments.end()});
    }
    if (arguments[1] == "wrap") {
        return runWrap({arguments.begin() + 2, arguments.end()});
    }
    if (arguments[1] == "configure") {
        return runConfigure({arguments.begin() + 2, arguments.end()});
    }
    if (arguments[1] == "serve") {
        return runServe({arguments.begin() + 2, arguments.end()});
    }
    if (const auto verb = mcpcli::mcpManagerVerb(arguments[1])) {
        return runManager(*verb, {arguments.begin() + 2, arguments.end()});
    }
    if (arguments[1] != "proxy") {
        std::cerr << "quorvel: unknown mcp command \"" << arguments[1] << "\" (see quorvel mcp --help).\n";
        return ExitStatus::usage;
    }
    const auto parsed = mcpcli::parseMCPProxyArguments({arguments.begin() + 2, arguments.end()});
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        std::cerr << "quorvel: " << *message << "\n";
        return ExitStatus::usage;
    }
    auto proxyArguments = std::get<mcpcli::MCPProxyArguments>(parsed);
    if (proxyArguments.help) {
        std::cout << mcpcli::mcpProxyHelp();
        return ExitStatus::success;
    }
    // The bridge keeps the working directory of a caller it accepts, and
    // the Access Center and MCP Manager place an admission in the workspace
    // that directory lies in: the proxy enters the workspace it serves
    // before it connects, wherever the client started it. Without one, the
    // proxy reports why once connected.
    {
        const platform::ProcessInfo processes;
        const auto facts = ClientFacts::current(processes);
        const auto located = mcpcli::mcpProxyWorkspaceRoot(
            proxyArguments, facts.environment, facts.workingDirectory.value_or("/"), "the server");
        if (const auto* root = std::get_if<std::filesystem::path>(&located)) {
            if (::chdir(root->c_str()) != 0) {
                std::cerr << "quorvel: cannot enter the workspace " << root->string() << ".\n";
                return ExitStatus::failure;
            }
            proxyArguments.workspace = *root;
        }
    }
    return withInstalledBridge([&](BridgeClient& bridge) {
        // A second connection, taken before this process closes itself to
        // others (the bridge reads what it runs as it takes it), for the
        // requests a person answers.
        BridgeClient asking(platform::XPCRuntime::shared());
        if (const auto status = unlessAccepted(asking)) {
            return *status;
        }
        // The bridge has read what this process runs; from here on it holds
        // secrets, so the user's other programs may not look inside.
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            std::cerr << "quorvel: cannot close this process to other programs.\n";
            return ExitStatus::failure;
        }
        // Servers of earlier proxies that are gone (killed, say) end here,
        // and their records go.
        MCPProxyChildRegistry::reapOrphanedChildren(MCPProxyChildRegistry::defaultFileURL(),
                                                    MCPProxyChildRegistry::isRecordedProxyAlive, 2.0);
        const platform::ProcessInfo processes;
        SessionTokenStore tokens(SessionTokenStore::defaultFolder());
        // Standard input carries MCP, so no code can be asked for there.
        SessionTools session{tokens,
                             [](std::string_view) -> std::optional<std::string> { return std::nullopt; }};
        // Revoking the admission, or this proxy's death, ends the server
        // through the registry the bridge and the app read.
        const auto recordChild = [](const platform::Uuid& grant, pid_t group, bool running) {
            const auto file = MCPProxyChildRegistry::defaultFileURL();
            if (running) {
                MCPProxyChildRegistry::registerChild({grant}, group, group, ::getpid(), file,
                                                     platform::systemClock().now());
            } else {
                MCPProxyChildRegistry::removeRecords(group, file);
            }
        };
        return mcpcli::runMCPProxy(proxyArguments, bridge, asking, ClientFacts::current(processes), session,
                                   recordChild, STDIN_FILENO, STDOUT_FILENO, std::cerr);
    });
}
