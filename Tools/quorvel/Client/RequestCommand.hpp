#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "KeysteadWire/Records/TemporarySecretPayloads.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// `quorvel request`: a coding agent asks the person for secrets the vault
// lacks. The person types or picks them in the app; the agent receives only
// references, which its commands resolve, and the values made for it are
// deleted when it is done.
namespace quorvel::cli {

// The arguments after "request". The workspace root is the working
// directory unless --workspace-root names one.
std::variant<TemporarySecretRequestPayload, UsageError>
parseRequest(const std::vector<std::string>& arguments, const std::string& workingDirectory);

// The arguments of a command line whose verb is request; none when the
// command line has no request verb.
std::optional<std::vector<std::string>> requestArguments(const std::vector<std::string>& commandLine);

int runRequest(const TemporarySecretRequestPayload& payload, OutputFormat format, BridgeClient& bridge,
               const ClientFacts& facts, std::ostream& out, std::ostream& err);

std::string requestHelpText();

} // namespace quorvel::cli
