#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/SessionCommands.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace quorvel::cli {

// Where a secret comes from: standard input when it is not a terminal, or
// a prompt on the terminal that does not echo. Called with the prompt text;
// none when nothing could be read.
using SecretSource = std::function<std::optional<platform::SecretBytes>(const std::string& prompt)>;

// A one-line secret ends where the line does: the newline that `echo` or a
// file adds is not part of it.
platform::SecretBytes withoutFinalNewline(const platform::SecretBytes& secret);

// Reads every byte of standard input, or, when it is a terminal, one line
// typed with echo off after showing the prompt on standard error.
std::optional<platform::SecretBytes> readSecretFromStandardInput(const std::string& prompt);

// `quorvel add|edit|convert|delete`. Secrets travel only in the request
// body, never in the command line the bridge records. A request goes with
// the terminal's kept CLI session, through the pairing ceremony when the
// bridge asks for it, and a session an approval opens is kept.
int runWrite(Verb verb, const WriteArguments& arguments, OutputFormat format, BridgeClient& bridge,
             const ClientFacts& facts, const SecretSource& secrets, SessionTools& session, std::ostream& out,
             std::ostream& err);

} // namespace quorvel::cli
