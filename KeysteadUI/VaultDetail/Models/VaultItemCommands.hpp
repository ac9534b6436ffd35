#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Uuid.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command lines a detail pane offers for its item, and what decides
// whether they reach every machine's copy of it.
namespace quorvel {

enum class QuorvelCommandItemType { otp, password, apiKey, certificate, note, sshKey, workspace };
QuorvelCommandItemType commandItemType(VaultItemType type) noexcept;

enum class QuorvelCommandAction { list, get, load, exec, sync, initWorkspace, run };

struct QuorvelCommandScope {
    // The item scope: its name and folder.
    std::string itemName;
    std::optional<std::string> folderPath;
    friend bool operator==(const QuorvelCommandScope&, const QuorvelCommandScope&) = default;
};

// What the command lines are generated for: the item's kind, its name and
// folder, and whether they reach every machine's copy of it.
struct VaultItemCommandRequest {
    platform::Uuid id;
    std::string title;
    std::vector<QuorvelCommandItemType> itemTypes;
    QuorvelCommandItemType selectedType = QuorvelCommandItemType::password;
    QuorvelCommandScope scope;
    bool includeAllMachines = false;
};

struct QuorvelGeneratedCommand {
    QuorvelCommandAction action = QuorvelCommandAction::list;
    std::string title;
    std::string command;
    friend bool operator==(const QuorvelGeneratedCommand&, const QuorvelGeneratedCommand&) = default;
};

// A value inside single quotes, each quote in it written '"'"'.
std::string shellQuoted(std::string_view value);

// The commands of an item the panes copy: List, Get and Exec for the
// vault's secret kinds, List and Get for OTP accounts and SSH keys. A name or folder that
// holds a control or bidi-override character gets none: pasted into a
// terminal it could act as escapes.
std::vector<QuorvelGeneratedCommand>
commandGeneratorVerb(QuorvelCommandItemType type, const QuorvelCommandScope& scope, bool includeAllMachines);

// What the copy chip offers: List, Get and Exec in the generator's order;
// its click copies Get, else the first, else nothing.
std::vector<QuorvelGeneratedCommand> copyChipChoices(const VaultItemCommandRequest& request);
std::string copyChipDefaultCommand(const std::vector<QuorvelGeneratedCommand>& choices);

struct QuorvelCommandMachineIdentity {
    std::optional<std::string> machineId;
    std::optional<std::string> hostName;

    // ~/.quorvel/machine.json ("machineId", "hostname"), else the system's
    // host name; trimmed, ".local" dropped, blank counting as none.
    static QuorvelCommandMachineIdentity read(const std::filesystem::path& homeFolder,
                                              std::optional<std::string> systemHostName);
    static QuorvelCommandMachineIdentity current();

    // Whether an item was scraped on another machine.
    static bool isOtherMachine(bool isScraped, const std::optional<std::string>& scrapeMachineName,
                               const std::optional<std::string>& scrapeMachineId,
                               const QuorvelCommandMachineIdentity& identity);
};

// "Workspaces/<name>" for a folder inside the vault's Workspaces folder.
std::optional<std::string> workspaceFolderBadgeText(std::string_view folderPath);

} // namespace quorvel
