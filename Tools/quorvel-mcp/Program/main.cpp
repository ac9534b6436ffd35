// The MCP commands of quorvel, which the tool hands `quorvel mcp …` to.

#include "QuorvelMCPCLI/MCPProxyCommand.hpp"

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/SessionCommands.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"

#include "KeysteadBridge/MCP/MCPProxyChildRegistry.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// As in the tool: a process that made itself non-dumpable cannot be traced
// by LeakSanitizer's exit check.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

constexpr std::string_view usage = "Usage: quorvel mcp proxy [--upstream <name>] [--workspace <path>]\n";

} // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    using namespace quorvel::cli;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // arguments[0] is "mcp".
    if (arguments.size() < 2 || arguments[1] == "--help" || arguments[1] == "-h") {
        std::cout << usage;
        return arguments.size() < 2 ? ExitStatus::usage : ExitStatus::success;
    }
    if (arguments[1] != "proxy") {
        std::cerr << "quorvel: unknown MCP command \"" << arguments[1] << "\"; see quorvel mcp --help.\n";
        return ExitStatus::usage;
    }
    const auto parsed = mcpcli::parseMCPProxyArguments({arguments.begin() + 2, arguments.end()});
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        std::cerr << "quorvel: " << *message << "\n";
        return ExitStatus::usage;
    }
    const auto& proxyArguments = std::get<mcpcli::MCPProxyArguments>(parsed);
    if (proxyArguments.help) {
        std::cout << mcpcli::mcpProxyHelp();
        return ExitStatus::success;
    }
    try {
        // Standard output is the MCP stream: nothing else may be written
        // there, and the transport's notes are for the bridge's log.
        platform::setMinimumLogLevel(platform::LogLevel::fault);
        platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
        const auto installation = platform::XPCRuntime::install(runtime);
        BridgeClient bridge(platform::XPCRuntime::shared());
        if (!bridge.waitUntilAccepted(quickRequestTimeout)) {
            std::cerr << "quorvel: The Quorvel bridge is not running. " << BridgeClient::startHint() << "\n";
            return ExitStatus::unavailable;
        }
        if (const auto refused = bridge.refusedServer()) {
            std::cerr << "quorvel: The Quorvel bridge at " << refused->string()
                      << " is not the installed one.\n";
            return ExitStatus::failure;
        }
        // The bridge has read what this process runs; from here on it holds
        // secrets, so the user's other programs may not look inside.
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            std::cerr << "quorvel: cannot close this process to other programs.\n";
            return ExitStatus::failure;
        }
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
        return mcpcli::runMCPProxy(proxyArguments, bridge, ClientFacts::current(processes), session,
                                   recordChild, STDIN_FILENO, STDOUT_FILENO, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return ExitStatus::failure;
}
