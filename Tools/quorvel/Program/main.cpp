// quorvel: the command-line client of the Quorvel bridge.

#include "QuorvelCLI/AccessCommands.hpp"
#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ListCommand.hpp"
#include "QuorvelCLI/ReadCommands.hpp"
#include "QuorvelCLI/SessionCommands.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"
#include "QuorvelCLI/WriteCommands.hpp"

#include "Platform/Clipboard/Clipboard.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION names the version of this build"
#endif

int main(int argc, char** argv) {
    using namespace quorvel;
    using namespace quorvel::cli;
    try {
        // The transport's own notes are for the bridge's log, not this
        // tool's user; failures reach the user as the tool's messages.
        platform::setMinimumLogLevel(platform::LogLevel::fault);
        const auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (const auto* error = std::get_if<UsageError>(&parsed)) {
            std::cerr << "quorvel: " << error->message << "\n";
            return ExitStatus::usage;
        }
        const auto& invocation = std::get<Invocation>(parsed);
        if (invocation.help) {
            std::cout << helpText(invocation.verb);
            return ExitStatus::success;
        }
        if (invocation.version) {
            std::cout << "quorvel " << QUORVEL_VERSION << "\n";
            return ExitStatus::success;
        }
        // One call at a time, each waited for: the waiting thread reads
        // the reply itself.
        platform::XPCRuntime runtime(platform::XPCRuntime::callerDriven);
        const auto installation = platform::XPCRuntime::install(runtime);
        BridgeClient bridge(platform::XPCRuntime::shared());
        const platform::ProcessInfo processes;
        if (invocation.access) {
            return runAccess(*invocation.access, invocation.format, bridge, ClientFacts::current(processes),
                             std::cout, std::cerr);
        }
        const auto verb = *invocation.verb;
        if (invocation.write || invocation.read || invocation.list || verb == Verb::unlock ||
            verb == Verb::lock) {
            SessionTokenStore tokens(SessionTokenStore::defaultFolder());
            SessionTools session{tokens, [](std::string_view prompt) -> std::optional<std::string> {
                                     std::cerr << prompt << std::flush;
                                     std::string line;
                                     if (!std::getline(std::cin, line)) {
                                         return std::nullopt;
                                     }
                                     return line;
                                 }};
            if (invocation.list) {
                return runList(*invocation.list, invocation.format, bridge, ClientFacts::current(processes),
                               session, std::cout, std::cerr);
            }
            if (invocation.write) {
                return runWrite(verb, *invocation.write, invocation.format, bridge,
                                ClientFacts::current(processes), readSecretFromStandardInput, session,
                                std::cout, std::cerr);
            }
            if (invocation.read) {
                return runRead(verb, *invocation.read, invocation.format, bridge,
                               ClientFacts::current(processes), session, platform::copySecretToClipboard,
                               std::cout, std::cerr);
            }
            return runSessionVerb(verb, invocation.format, bridge, ClientFacts::current(processes), session,
                                  std::cout, std::cerr);
        }
        return runVerb(*invocation.verb, invocation.format, bridge, ClientFacts::current(processes),
                       std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "quorvel: " << error.what() << "\n";
    }
    return ExitStatus::failure;
}
