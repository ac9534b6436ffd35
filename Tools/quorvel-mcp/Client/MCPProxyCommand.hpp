#pragma once

#include "QuorvelMCPCLI/MCPProxyTarget.hpp"

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/SessionCommands.hpp"

#include <functional>
#include <ostream>
#include <string>
#include <sys/types.h>

namespace quorvel::mcpcli {

// Told of the server's process group once it runs, and again (with
// `running` false) when it has ended, so that revoking the admission can
// stop it.
using MCPProxyChildRecorder =
    std::function<void(const platform::Uuid& admissionGrant, pid_t processGroup, bool running)>;

// `quorvel mcp proxy`: admits the declared server through the bridge,
// starts it in a process group of its own with its vault variables in its
// environment (never on a command line, never on disk), and relays MCP's
// stdio messages between standard input and output and the server under
// the server's tool policy, reporting every call. The requests a person
// answers go on `asking`, which is abandoned once the client has gone.
// Returns the exit status.
int runMCPProxy(const MCPProxyArguments& arguments, cli::BridgeClient& bridge, cli::BridgeClient& asking,
                const cli::ClientFacts& facts, cli::SessionTools& session,
                const MCPProxyChildRecorder& recordChild, int input, int output, std::ostream& err);

std::string mcpProxyHelp();

} // namespace quorvel::mcpcli
