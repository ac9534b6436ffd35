// The MCP commands of quorvel, which the tool hands `quorvel mcp …` to.

#include "QuorvelMCPCLI/ExecRecording.hpp"
#include "QuorvelMCPCLI/MCPCatalogCommand.hpp"
#include "QuorvelMCPCLI/MCPManagerCommands.hpp"
#include "QuorvelMCPCLI/MCPProxyCommand.hpp"
#include "QuorvelMCPCLI/MCPProxyTarget.hpp"
#include "QuorvelMCPCLI/MCPWrapCommand.hpp"
#include "QuorvelMCPCLI/WorkspaceResetClients.hpp"
#include "QuorvelMCPCLI/WorkspaceRunCommands.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ExecCommand.hpp"
#include "QuorvelCLI/SessionCommands.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"
#include "QuorvelCLI/WorkspaceCommands.hpp"

#include "KeysteadBridge/MCP/Upstream/MCPProxyChildRegistry.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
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
    "       quorvel mcp start [--no-open] | stop | status | restart\n"
    "\n"
    "Commands:\n"
    "  proxy    run a workspace's local MCP server behind Quorvel (AI clients start it)\n"
    "  catalog  record the tools of a workspace's MCP server\n"
    "  wrap     route AI clients' MCP entries through the stdio proxy\n"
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

// `quorvel workspace reset`: the tool's reset, after the AI clients' entries
// wrapped for the workspace's servers are restored (or, in a preview,
// named), since without the workspace's file their proxy starts nothing.
int runWorkspaceReset(const std::vector<std::string>& words) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const auto parsed = parseWorkspaceCommand(words);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "quorvel: " << error->message << "\n";
        return ExitStatus::usage;
    }
    if (std::ranges::any_of(words,
                            [](const std::string& word) { return word == "--help" || word == "-h"; })) {
        std::cout << workspaceCommandHelp();
        return ExitStatus::success;
    }
    const auto& command = std::get<WorkspaceCommand>(parsed);
    try {
        platform::setMinimumLogLevel(platform::LogLevel::fault);
        platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
        const auto installation = platform::XPCRuntime::install(runtime);
        BridgeClient bridge(platform::XPCRuntime::shared());
        (void)bridge.waitUntilAccepted(quickRequestTimeout);
        // Client files and env files may hold values: the bridge has read
        // what this process runs, and the user's other programs may not look
        // inside it from here on.
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            std::cerr << "quorvel: cannot close this process to other programs.\n";
            return ExitStatus::failure;
        }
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
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return ExitStatus::failure;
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
            // This program is the one that records an agent's command.
            const auto start = [](const std::vector<std::string>& command,
                                  const std::vector<std::pair<std::string, platform::SecretBytes>>& variables,
                                  const std::optional<ExecRun>& recorded) {
                if (!recorded) {
                    return replaceProcessWithCommand(command, variables);
                }
                std::error_code error;
                const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
                return error ? 126 : handToRecorder(self, command, variables, *recorded);
            };
            if (run.references.empty()) {
                const int status = start(run.command, {}, std::nullopt);
                std::cerr << "quorvel: \"" << run.command.front() << "\" could not be started.\n";
                return status;
            }
            SessionTokenStore tokens(SessionTokenStore::defaultFolder());
            SessionTools session{tokens, askForCodeAtTheTerminal};
            return runExec(run, bridge, ClientFacts::current(processes), session, start, std::cerr);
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
    // An agent's exec under a grant, handed over to be run and recorded.
    if (!arguments.empty() && arguments[0] == "exec") {
        return runRecordedExec({arguments.begin() + 1, arguments.end()}, std::cerr);
    }
    if (!arguments.empty() && arguments[0] == "workspace") {
        if (arguments.size() > 1 && arguments[1] == "reset") {
            return runWorkspaceReset({arguments.begin() + 1, arguments.end()});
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
