#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/SessionCommands.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <functional>
#include <ostream>
#include <string>
#include <system_error>

namespace quorvel::cli {

// Puts a secret on the clipboard, marked as one for the clipboard managers
// that honour the mark.
using SecretCopier = std::function<std::error_code(const platform::SecretBytes& secret)>;

// get and load: asks the bridge for one secret, under this terminal's CLI
// session when it has one, and prints it alone (table), prints its record
// (json) or copies it. The secret goes nowhere else: not to standard error,
// not into a message.
int runRead(Verb verb, const ReadArguments& read, OutputFormat format, BridgeClient& bridge,
            const ClientFacts& facts, SessionTools& session, const SecretCopier& copy, std::ostream& out,
            std::ostream& err);

} // namespace quorvel::cli
