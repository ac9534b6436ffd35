#pragma once

#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the tool tells the bridge about where a request comes from.
namespace quorvel::cli {

// The facts of this run the context is made of.
struct ClientFacts {
    platform::ProcessEnvironment environment;
    bool standardInputIsTerminal = false;
    // A pipe, or a socket as some runtimes give a child for its input.
    bool standardInputIsPipe = false;
    // Where a person sees the tool's prompts and errors, whatever its input.
    bool standardErrorIsTerminal = false;
    std::optional<std::string> sessionScope;
    std::optional<std::string> workingDirectory;
    // This run's words, "quorvel" and its arguments.
    std::vector<std::string> commandLine;
    platform::Date now{};
    // Who the calling agent is, when the tool speaks for one that says so
    // itself (Quorvel's own MCP server for its session and call); none for
    // a run of the tool.
    std::optional<Json> agentRuntimeContext;

    // This process's own facts.
    static ClientFacts current(const platform::ProcessTable& processes);
};

// "SSH_CONNECTION" or "SSH_TTY" is set.
bool isSSHSession(const platform::ProcessEnvironment& environment);
// One of the usual CI variables is set to something other than "false" or
// "0".
bool isContinuousIntegration(const platform::ProcessEnvironment& environment);
// The CI variables `isContinuousIntegration` looks at.
// Test hook: tests clear these from the environments they start programs in.
std::span<const std::string_view> continuousIntegrationVariables();

// The context of a request of `requestedCommand`: whether a person sees the
// tool (its standard error is a terminal) and whether its input is piped,
// SSH and CI, the session scope and working directory, the current
// security protocol version, the agent runtime context when the facts hold
// one and, from "QUORVEL_ACCESS_CREDENTIAL", the automation credential; and
// the command line the tool runs as fullCommand, with every value in
// `injected` and every secret its arguments carry masked, before it leaves
// the tool.
BridgeContext makeContext(const ClientFacts& facts, std::string_view requestedCommand,
                          const InjectedValues& injected = {});

} // namespace quorvel::cli
