#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/SessionCommands.hpp"
#include "QuorvelCLI/WriteCommands.hpp"

#include <ostream>

namespace quorvel::cli {

// `quorvel export otp`: asks the bridge for the account export, with the
// terminal's kept CLI session and through the pairing ceremony when the
// bridge asks for it, and writes the file it answers with to a new file
// readable by the user alone, never over one that exists. With --encrypt
// the password comes from `secrets`, asked twice when `typedAtTerminal`;
// the export's bytes never reach `out`.
int runExport(const ExportArguments& arguments, OutputFormat format, BridgeClient& bridge,
              const ClientFacts& facts, const SecretSource& secrets, bool typedAtTerminal,
              SessionTools& session, std::ostream& out, std::ostream& err);

} // namespace quorvel::cli
