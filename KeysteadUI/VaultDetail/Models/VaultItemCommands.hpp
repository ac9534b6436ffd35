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
inline constexpr QuorvelCommandItemType allCommandItemTypes[] = {
    QuorvelCommandItemType::otp,         QuorvelCommandItemType::password, QuorvelCommandItemType::apiKey,
    QuorvelCommandItemType::certificate, QuorvelCommandItemType::note,     QuorvelCommandItemType::sshKey,
    QuorvelCommandItemType::workspace};
std::string_view rawValue(QuorvelCommandItemType type) noexcept;
std::string_view label(QuorvelCommandItemType type) noexcept;
std::optional<QuorvelCommandItemType> commandItemTypeFromRawValue(std::string_view raw) noexcept;

enum class QuorvelCommandAction { list, get, load, exec, sync, initWorkspace, run };
inline constexpr QuorvelCommandAction allCommandActions[] = {
    QuorvelCommandAction::list, QuorvelCommandAction::get,  QuorvelCommandAction::load,
    QuorvelCommandAction::exec, QuorvelCommandAction::sync, QuorvelCommandAction::initWorkspace,
    QuorvelCommandAction::run};
std::string_view rawValue(QuorvelCommandAction action) noexcept;
std::string_view label(QuorvelCommandAction action) noexcept;

struct QuorvelCommandScope {
    // The item scope: its name and folder; the folder scope: the folder's
    // path in folderPath and no name.
    std::string itemName;
    std::optional<std::string> folderPath;
    bool isFolder = false;
    friend bool operator==(const QuorvelCommandScope&, const QuorvelCommandScope&) = default;

    static QuorvelCommandScope item(std::string name, std::optional<std::string> folderPath) {
        return {std::move(name), std::move(folderPath), false};
    }
    static QuorvelCommandScope folder(std::string path) { return {{}, std::move(path), true}; }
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

// The actions offered for a type in a scope, in the pickers' order.
std::vector<QuorvelCommandAction> availableCommandActions(QuorvelCommandItemType type,
                                                          const QuorvelCommandScope& scope);

// One command line, or nothing when the action is not offered. A name or
// folder that holds a control or bidi-override character gets none: pasted
// into a terminal it could act as escapes.
std::string generatedCommandText(QuorvelCommandItemType type, QuorvelCommandAction action,
                                 const QuorvelCommandScope& scope, bool includeAllMachines);

// Every offered action's command line, in the pickers' order.
std::vector<QuorvelGeneratedCommand>
generatedCommands(QuorvelCommandItemType type, const QuorvelCommandScope& scope, bool includeAllMachines);

// The commands of an item the panes copy: the generated ones without Load.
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
