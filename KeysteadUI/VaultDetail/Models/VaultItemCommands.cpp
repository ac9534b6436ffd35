/*
 * Builds the quorvel command lines offered for vault items, folders and workspaces, and decides
 * whether a scraped item came from another machine. For commands, availableCommandActions says
 * which actions a type and scope allow, generatedCommandText writes one line for an action, and
 * the list builders above it narrow the choice for the generator and the copy chip. Names and
 * paths are checked for deceptive characters and shell-quoted before they enter a line. Machine
 * identity combines the recorded machine.json with the system host name, and isOtherMachine
 * compares it with what the item recorded.
 */
#include "KeysteadUI/VaultDetail/Models/VaultItemCommands.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace quorvel {

namespace {

using Action = QuorvelCommandAction;
using ItemType = QuorvelCommandItemType;

// Both views borrow their text, so the words they point to must outlive the command being built.
struct TypeWords {
    std::string_view plural;
    std::string_view singular;
};

// The vault's kind of a command item type; none for one-time codes and
// workspaces, which are no vault items.
const VaultItemKind* vaultKindOf(ItemType type) noexcept {
    // Searches through commandItemType instead of keeping a reverse table, so the two directions
    // cannot drift apart.
    for (const VaultItemKind& kind : vaultItemKinds) {
        if (commandItemType(kind.type) == type) {
            return &kind;
        }
    }
    return nullptr;
}

// One-time codes have no vault kind and need their own words. A workspace gets empty words, which
// never reach a line because generatedCommandText returns its commands before asking for them.
TypeWords typeWords(ItemType type) {
    if (type == ItemType::otp) {
        return {"otp", "otp"};
    }
    if (const VaultItemKind* kind = vaultKindOf(type)) {
        return {kind->generatedListWord, kind->generatedItemWord};
    }
    return {};
}

// Characters that a terminal or an editor acts on rather than shows.
bool isUnsafeInCommand(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto decoded = platform::text::decodeScalar(text, index);
        const char32_t scalar = decoded.scalar;
        // Beyond control characters these are the bidirectional marks, embeddings, overrides and
        // isolates. They reorder what is displayed, so a pasted line could read differently from
        // what the shell runs.
        if (platform::text::isControlCharacter(scalar) || (scalar >= 0x202A && scalar <= 0x202E) ||
            (scalar >= 0x2066 && scalar <= 0x2069) || scalar == 0x200E || scalar == 0x200F ||
            scalar == 0x061C) {
            return true;
        }
        // Advances by the decoded length, so a multi-byte character is judged once as a whole.
        index += decoded.length;
    }
    return false;
}

// Adds spaces and no quoting: words holding user text must already have passed through
// shellQuoted.
std::string joinedCommandWords(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// Brings host names from different sources to one form: " Studio.local " becomes "Studio".
// Trimming comes first so that the suffix is really at the end, and a name with nothing left, such
// as ".local", counts as absent.
std::optional<std::string> trimmedHost(std::optional<std::string> host) {
    if (!host) {
        return std::nullopt;
    }
    auto text = platform::text::trimWhitespace(*host);
    if (text.ends_with(".local")) {
        text.resize(text.size() - 6);
    }
    if (platform::text::isBlank(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

// vaultKindOf inverts this mapping by searching it, so each vault type needs a command type of its
// own. The return after the switch covers a value outside the enumerators.
QuorvelCommandItemType commandItemType(VaultItemType type) noexcept {
    switch (type) {
    case VaultItemType::password:
        return ItemType::password;
    case VaultItemType::apiKey:
        return ItemType::apiKey;
    case VaultItemType::certificate:
        return ItemType::certificate;
    case VaultItemType::secureNote:
        return ItemType::note;
    case VaultItemType::sshKey:
        return ItemType::sshKey;
    }
    return ItemType::password;
}

// Inside single quotes a POSIX shell treats everything literally except the quote itself. That one
// closes the string, adds a double-quoted quote and reopens it: it's becomes 'it'"'"'s'. An empty
// value still yields '' and so remains an argument.
std::string shellQuoted(std::string_view value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\"'\"'";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

namespace {

// Checks the item name even when the scope is a folder, so a bad name suppresses the folder's
// commands too.
bool isUnsafeScope(const QuorvelCommandScope& scope) {
    return isUnsafeInCommand(scope.itemName) || (scope.folderPath && isUnsafeInCommand(*scope.folderPath));
}

} // namespace

// Vault types take their word from the kind table; the two types outside the vault are spelled out
// here. commandItemTypeFromRawValue reads these words back, so they must stay distinct.
std::string_view rawValue(QuorvelCommandItemType type) noexcept {
    if (const VaultItemKind* kind = vaultKindOf(type)) {
        return kind->generatorWord;
    }
    return type == ItemType::otp ? "otp" : type == ItemType::workspace ? "workspace" : std::string_view{};
}

std::string_view label(QuorvelCommandItemType type) noexcept {
    switch (type) {
    case ItemType::otp:
        return "OTP";
    case ItemType::password:
        return "Password";
    case ItemType::apiKey:
        return "API Key";
    case ItemType::certificate:
        return "Certificate";
    case ItemType::note:
        return "Note";
    case ItemType::sshKey:
        return "SSH Key";
    case ItemType::workspace:
        return "Workspace";
    }
    return {};
}

// Matches the exact spelling rawValue gives; any other text yields nullopt.
std::optional<QuorvelCommandItemType> commandItemTypeFromRawValue(std::string_view raw) noexcept {
    for (const auto type : allCommandItemTypes) {
        if (rawValue(type) == raw) {
            return type;
        }
    }
    return std::nullopt;
}

// For list, get, load and exec this word is also the verb in the generated command, so changing it
// changes what users paste. The workspace commands spell out their own verbs.
std::string_view rawValue(QuorvelCommandAction action) noexcept {
    switch (action) {
    case Action::list:
        return "list";
    case Action::get:
        return "get";
    case Action::load:
        return "load";
    case Action::exec:
        return "exec";
    case Action::sync:
        return "sync";
    case Action::initWorkspace:
        return "initWorkspace";
    case Action::run:
        return "run";
    }
    return {};
}

std::string_view label(QuorvelCommandAction action) noexcept {
    switch (action) {
    case Action::list:
        return "List";
    case Action::get:
        return "Get";
    case Action::load:
        return "Load";
    case Action::exec:
        return "Exec";
    case Action::sync:
        return "Sync";
    case Action::initWorkspace:
        return "Init";
    case Action::run:
        return "Run";
    }
    return {};
}

// The gate for command generation: generatedCommandText refuses an action not listed here. The
// order is the order in which commands are shown, and with list first, copyChipDefaultCommand
// falls back to it when get is missing. Getting needs a single item, while workspace commands need
// a folder.
std::vector<QuorvelCommandAction> availableCommandActions(QuorvelCommandItemType type,
                                                          const QuorvelCommandScope& scope) {
    switch (type) {
    case ItemType::otp:
    case ItemType::sshKey:
        return scope.isFolder ? std::vector{Action::list} : std::vector{Action::list, Action::get};
    case ItemType::password:
    case ItemType::apiKey:
    case ItemType::certificate:
    case ItemType::note:
        return scope.isFolder ? std::vector{Action::list, Action::load, Action::exec}
                              : std::vector{Action::list, Action::get, Action::load, Action::exec};
    case ItemType::workspace:
        return scope.isFolder ? std::vector{Action::sync, Action::initWorkspace, Action::run}
                              : std::vector<Action>{};
    }
    return {};
}

// Gives empty text when the action is not offered or the scope holds unsafe characters. For a
// one-time code named Mail, get gives: quorvel get otp 'Mail' --copy. Listing the folder Work
// gives: quorvel list otp --folder 'Work' --format table.
std::string generatedCommandText(QuorvelCommandItemType type, QuorvelCommandAction action,
                                 const QuorvelCommandScope& scope, bool includeAllMachines) {
    const auto offered = availableCommandActions(type, scope);
    if (std::find(offered.begin(), offered.end(), action) == offered.end() || isUnsafeScope(scope)) {
        return {};
    }
    const auto path = scope.folderPath.value_or("");
    switch (action) {
    case Action::sync:
        return "quorvel workspace sync --folder " + shellQuoted(path);
    case Action::initWorkspace:
        return "quorvel workspace init --yes --env-file .env --folder " + shellQuoted(path);
    case Action::run:
        return "quorvel workspace run -- <command>";
    default:
        break;
    }
    const auto words = typeWords(type);
    std::vector<std::string> line{"quorvel", std::string(rawValue(action)),
                                  std::string(action == Action::list ? words.plural : words.singular)};
    // Listing is never narrowed to one item, so the name is left out even when the scope is an
    // item.
    if (action != Action::list && !scope.isFolder) {
        line.push_back(shellQuoted(scope.itemName));
    }
    // Getting a one-time code takes --copy in place of the folder, even if the scope has one.
    const bool getsOtp = action == Action::get && type == ItemType::otp;
    if (getsOtp) {
        line.push_back("--copy");
    } else if (scope.folderPath) {
        line.push_back("--folder");
        line.push_back(shellQuoted(*scope.folderPath));
    }
    // Getting one item never widens to other machines, whatever the caller asked for.
    if (includeAllMachines && action != Action::get) {
        line.push_back("--all-machines");
    }
    if (action == Action::list) {
        line.insert(line.end(), {"--format", "table"});
    } else if (action == Action::exec) {
        // Must come last, since what follows the bare -- belongs to the command to run. The
        // placeholder is literal text for the user to replace.
        line.insert(line.end(), {"--", "<command>"});
    }
    return joinedCommandWords(line);
}

std::vector<QuorvelGeneratedCommand>
generatedCommands(QuorvelCommandItemType type, const QuorvelCommandScope& scope, bool includeAllMachines) {
    // Without this early return the list would hold entries with a label and an empty command.
    if (isUnsafeScope(scope)) {
        return {};
    }
    std::vector<QuorvelGeneratedCommand> commands;
    for (const auto action : availableCommandActions(type, scope)) {
        commands.push_back({action, std::string(label(action)),
                            generatedCommandText(type, action, scope, includeAllMachines)});
    }
    return commands;
}

// The generator's list is the generated one without load; the other actions keep their order.
std::vector<QuorvelGeneratedCommand>
commandGeneratorVerb(QuorvelCommandItemType type, const QuorvelCommandScope& scope, bool includeAllMachines) {
    auto commands = generatedCommands(type, scope, includeAllMachines);
    std::erase_if(commands,
                  [](const QuorvelGeneratedCommand& command) { return command.action == Action::load; });
    return commands;
}

// Keeps list, get and exec, so a workspace request, which offers none of them, yields no choices.
std::vector<QuorvelGeneratedCommand> copyChipChoices(const VaultItemCommandRequest& request) {
    std::vector<QuorvelGeneratedCommand> choices;
    for (auto& command :
         commandGeneratorVerb(request.selectedType, request.scope, request.includeAllMachines)) {
        if (command.action == Action::list || command.action == Action::get ||
            command.action == Action::exec) {
            choices.push_back(std::move(command));
        }
    }
    return choices;
}

// Prefers get, the command for the item itself. A folder has none, so its first choice is used; no
// choices give empty text.
std::string copyChipDefaultCommand(const std::vector<QuorvelGeneratedCommand>& choices) {
    for (const auto& choice : choices) {
        if (choice.action == Action::get) {
            return choice.command;
        }
    }
    return choices.empty() ? std::string() : choices.front().command;
}

// Reads at most 64 KiB of the recorded identity. A missing, unreadable or malformed file is not an
// error: the identity then has no machine id and uses the system host name.
QuorvelCommandMachineIdentity QuorvelCommandMachineIdentity::read(const std::filesystem::path& homeFolder,
                                                                  std::optional<std::string> systemHostName) {
    QuorvelCommandMachineIdentity identity;
    std::optional<std::string> recordedHost;
    bool hostRecorded = false;
    std::error_code error;
    if (const auto text =
            platform::files::readRegularFile(homeFolder / ".quorvel" / "machine.json", 64 * 1024, error)) {
        if (const auto value = platform::json::tryParse(*text); value && value->is_object()) {
            try {
                identity.machineId = platform::json::optionalString(*value, "machineId");
                recordedHost = platform::json::optionalString(*value, "hostname");
                // Set after both fields were read, so an exception from either leaves it false and
                // the system name is used.
                hostRecorded = recordedHost.has_value();
            } catch (const std::exception&) {
                // Drops an id read before the failure, so a partly readable record is not half
                // trusted.
                identity.machineId.reset();
                recordedHost.reset();
            }
        }
    }
    // A blank recorded name stays blank: the tool wrote it on purpose.
    identity.hostName = trimmedHost(hostRecorded ? std::move(recordedHost) : std::move(systemHostName));
    return identity;
}

QuorvelCommandMachineIdentity QuorvelCommandMachineIdentity::current() {
    // Zeroed, and filled with one byte less than its size, so the name is terminated even if
    // gethostname cuts it off. If the call fails, the host stays unset.
    char name[HOST_NAME_MAX + 1] = {};
    std::optional<std::string> host;
    if (::gethostname(name, sizeof name - 1) == 0) {
        host = std::string(name);
    }
    const char* home = std::getenv("HOME");
    return read(home ? std::filesystem::path(home) : std::filesystem::path(), std::move(host));
}

// Answers true only for a scraped item with a recorded machine id that neither the id nor the host
// name ties to this machine. With no usable id on record there is nothing to compare, and the
// answer is false.
bool QuorvelCommandMachineIdentity::isOtherMachine(bool isScraped,
                                                   const std::optional<std::string>& scrapeMachineName,
                                                   const std::optional<std::string>& scrapeMachineId,
                                                   const QuorvelCommandMachineIdentity& identity) {
    if (!isScraped || !scrapeMachineId || platform::text::isBlank(*scrapeMachineId)) {
        return false;
    }
    const auto recordedId = platform::text::trimWhitespace(*scrapeMachineId);
    // A matching id settles it, but a different or missing local id does not: the names are still
    // compared.
    if (identity.machineId && !platform::text::isBlank(*identity.machineId)) {
        if (platform::text::trimWhitespace(*identity.machineId) == recordedId) {
            return false;
        }
    }
    const auto recordedName = trimmedHost(scrapeMachineName);
    const auto hostName = trimmedHost(identity.hostName);
    // Equal names outweigh differing ids: an item from "Studio.local" counts as local on "studio".
    // If either name is absent, the item counts as foreign.
    if (recordedName && hostName &&
        platform::text::lowercased(*recordedName) == platform::text::lowercased(*hostName)) {
        return false;
    }
    return true;
}

// Shortens a path below Workspaces to its first two parts: " Workspaces / app/api" gives
// "Workspaces/app". Blank parts are dropped before counting, so doubled or leading slashes do not
// matter. "Workspaces" alone, or another first folder, has no badge.
std::optional<std::string> workspaceFolderBadgeText(std::string_view folderPath) {
    std::vector<std::string> parts;
    for (const auto part : platform::text::components(folderPath, '/')) {
        auto trimmed = platform::text::trimWhitespace(part);
        if (!trimmed.empty()) {
            parts.push_back(std::move(trimmed));
        }
    }
    if (parts.size() >= 2 && parts[0] == "Workspaces") {
        return "Workspaces/" + parts[1];
    }
    return std::nullopt;
}

} // namespace quorvel
