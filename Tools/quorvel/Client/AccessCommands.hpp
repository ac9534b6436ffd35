#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace quorvel::cli {

// This machine's identity for automation credentials: the "machineId" of
// ~/.quorvel/machine.json, written with a new random identifier (mode 0600)
// when the file has none. Throws when the file cannot be written.
std::string loadOrCreateMachineID(const std::filesystem::path& homeDirectory,
                                  platform::crypto::RandomSource& random);

// `quorvel access create|list|revoke|validate`. The token that create
// receives is printed once and kept nowhere.
int runAccess(const AccessArguments& arguments, OutputFormat format, BridgeClient& bridge,
              const ClientFacts& facts, std::ostream& out, std::ostream& err);

} // namespace quorvel::cli
