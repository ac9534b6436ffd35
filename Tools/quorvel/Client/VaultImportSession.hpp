#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/ImportScan.hpp"

#include "KeysteadWire/ImportHelper/VaultImportContext.hpp"
#include "KeysteadWire/Records/VaultImportPayload.hpp"

#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

// `quorvel vault-import-session`: the helper the app starts for one import.
// It scans, writes one preview line, reads the app's one selection line,
// saves the selection through one vaultImport request and writes how that
// ended. Secrets travel only in the request: the lines the app shows carry
// names, paths and counts.
namespace quorvel::cli {

struct VaultImportSessionArguments {
    VaultImportMode mode = VaultImportMode::scrape;
    std::string path;
    std::optional<std::string> folder;
    bool recursive = false;
    bool allValues = false;
    friend bool operator==(const VaultImportSessionArguments&, const VaultImportSessionArguments&) = default;
};

// The arguments after the command name, in the order the app writes them;
// a message saying what is wrong otherwise.
std::variant<VaultImportSessionArguments, std::string>
parseVaultImportSessionArguments(const std::vector<std::string>& arguments);

// What this machine tells the bridge it is.
struct ImportMachine {
    std::string name;
    std::string identifier;
    std::string hostname;
};

// Sends the request; the bridge's result, or the text of its refusal (or of
// why no reply came) unchanged.
using VaultImportSaver =
    std::function<std::variant<VaultImportResult, std::string>(const VaultImportPayload&)>;

// The one vaultImport request through the tool's connection, as the import
// helper's: its context names the session command.
VaultImportSaver bridgeImportSaver(BridgeClient& bridge, ClientFacts facts);

// This machine's name, the identifier the bridge records scraped items
// with, and its host name. The identifier is the tool's own for this
// computer (~/.quorvel/machine.json under `homeDirectory`, made when
// missing), so that `quorvel list` counts the items as this computer's; it
// is empty only when that file can be neither read nor written.
ImportMachine currentImportMachine(const std::filesystem::path& homeDirectory);
// The same for $HOME; with no HOME the identifier is empty.
ImportMachine currentImportMachine();

// What an adopted key's file holds once it is replaced: no key, and the
// marker by which the agent knows the file no longer serves OpenSSH.
std::string managedKeyStub(std::string_view keyName);

// One session; the exit status. `out` gets the event lines.
int runVaultImportSession(const VaultImportSessionArguments& arguments, std::istream& in, std::ostream& out,
                          const VaultImportSaver& save, const SSHPublicKeyDeriver& derive,
                          const ImportMachine& machine);

// The failed event for arguments that cannot be used; the exit status.
int reportUnusableImportArguments(const std::string& message, std::ostream& out);

} // namespace quorvel::cli
