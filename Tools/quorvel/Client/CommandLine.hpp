#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"
#include "KeysteadWire/Records/AgentJITPreflightPayload.hpp"
#include "KeysteadWire/Records/CapabilityCommand.hpp"
#include "KeysteadWire/Records/EnvironmentAccessScope.hpp"

#include "Platform/Files/Uuid.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the command line of `quorvel` asks for.
namespace quorvel::cli {

enum class Verb {
    ping,
    status,
    unlock,
    lock,
    auditVerify,
    access,
    add,
    edit,
    convert,
    deleteItem,
    get,
    load,
    list,
    request,
    exec,
    chromeAutofill,
    workspaceGuard,
    // init, update, reset, env add|remove
    workspace,
    // export otp
    exportAccounts
};
enum class OutputFormat { table, json };

enum class AccessAction { create, list, revoke, validate };

// What `quorvel access …` asks for.
struct AccessArguments {
    AccessAction action = AccessAction::list;
    // create: the credential's name.
    std::optional<std::string> name;
    // create: the folders it may read; none: the whole vault.
    std::vector<std::string> folders;
    // In the order given.
    std::vector<CapabilityCommand> allowedCommands;
    std::int64_t ttlSeconds = 3600;
    std::optional<EnvironmentAccessScope> environmentScope;
    std::optional<std::int64_t> maximumUses;
    // list: ended credentials too.
    bool includeAll = false;
    // revoke: the credential.
    std::optional<platform::Uuid> credentialID;
    // validate: the command to validate for.
    CapabilityCommand command = CapabilityCommand::read;

    friend bool operator==(const AccessArguments&, const AccessArguments&) = default;
};

// The kinds of vault items, as typed.
using ItemKind = VaultItemType;

// What `quorvel add|edit|convert|delete …` asks for. Secrets are never
// arguments: they come from standard input or a prompt that does not echo.
struct WriteArguments {
    // None only for `delete --folder <path>`, which deletes the folder.
    std::optional<ItemKind> kind;
    // The item's name, or for edit, convert and delete any text that names
    // one item.
    std::optional<std::string> name;
    // add: the folder of the new item; edit: the folder to move it to;
    // delete without a kind: the folder to delete.
    std::optional<std::string> folder;

    friend bool operator==(const WriteArguments&, const WriteArguments&) = default;
};

// What `quorvel get` and `quorvel load` ask for.
struct ReadArguments {
    // One of the six secret reads.
    BridgeRequestType type = BridgeRequestType::getPassword;
    std::string name;
    // The folder the named item is in; for load without a name, the folder
    // whose items are read.
    std::optional<std::string> folder;
    bool copy = false;
    // For the browser's native host (get password|otp --format json
    // --chrome-native-host): the request says so, and the record printed is
    // the one the host reads.
    bool chromeNativeHost = false;
    // What the host says the read is for (--site, --extension-origin), for
    // the approval panel to name.
    std::optional<std::string> browserSite = std::nullopt;
    std::optional<std::string> browserExtensionOrigin = std::nullopt;
    // load --folder without a name: every item of the kind there. With
    // --all-machines, also those collected on other computers.
    bool allMachines = false;

    // load of a folder's items rather than of one.
    bool readsFolder() const { return name.empty() && folder.has_value(); }

    friend bool operator==(const ReadArguments&, const ReadArguments&) = default;
};

// The read of a kind word as people and the app type it ("password",
// "api-keys", "cert", "ssh"...).
std::optional<BridgeRequestType> readTypeOfKind(std::string_view kind);

// The kinds `list` can be narrowed to: OTP accounts, then the vault's kinds
// in their order.
enum class ListKind { otp, passwords, apiKeys, certificates, notes, sshKeys };

// The kind a user typed, in any of its spellings; none for another word.
std::optional<ListKind> listKindNamed(std::string_view word);

// The vault's kind of a list kind (none for OTP accounts), and back.
constexpr std::optional<VaultItemType> vaultItemTypeOf(ListKind kind) noexcept {
    if (kind == ListKind::otp) {
        return std::nullopt;
    }
    return allVaultItemTypes[static_cast<std::size_t>(kind) - 1];
}
constexpr ListKind listKindOf(VaultItemType type) noexcept {
    return static_cast<ListKind>(static_cast<std::size_t>(type) + 1);
}

// What `quorvel list …` asks for.
struct ListArguments {
    // None: every kind.
    std::optional<ListKind> kind{};
    // Items in this vault folder or below it.
    std::optional<std::string> folder{};
    // Items collected on other computers too.
    bool allMachines = false;

    friend bool operator==(const ListArguments&, const ListArguments&) = default;
};

// Where the secret of one reference goes, when the command line says more
// than the reference: the variable it named, or the field of the item.
struct ExecVariable {
    // None: named after the item.
    std::optional<std::string> name;
    // The login's username instead of its password.
    bool username = false;

    friend bool operator==(const ExecVariable&, const ExecVariable&) = default;
};

// What `quorvel exec` asks for. A reference that names an item by name and
// gives a folder (isFolderScoped, with a query) names the item of that name
// in the folder; one with a folder and no query, every item of its kind
// there.
struct ExecArguments {
    std::vector<AgentJITPreflightReference> references;
    std::optional<std::string> environment;
    std::vector<std::string> command;
    // By the index of their reference; references the map lacks go into the
    // variable named after their item.
    std::map<std::size_t, ExecVariable> variables{};
    // A folder's items collected on other computers too.
    bool allMachines = false;
    // Only what no environment restricts (the workspace run's
    // --default-only); the command line itself never sets it.
    bool defaultOnly = false;

    friend bool operator==(const ExecArguments&, const ExecArguments&) = default;
};

// What `quorvel export otp` asks for: every OTP account with its secret as
// one account export file, sealed with a password that is asked for, never
// given as an argument, when `encrypt`.
struct ExportArguments {
    // None: the bridge's suggested file name in the working folder.
    std::optional<std::string> output;
    bool encrypt = false;

    friend bool operator==(const ExportArguments&, const ExportArguments&) = default;
};

// What `quorvel chrome-autofill matches …` asks for.
struct ChromeAutofillArguments {
    std::string host;
    std::optional<std::string> currentURL;
    // "password" or "otp"; none: both.
    std::optional<std::string> kind;
    // Run by the browser's native host: the request says so.
    bool nativeHost = false;

    friend bool operator==(const ChromeAutofillArguments&, const ChromeAutofillArguments&) = default;
};

// One reference as typed: "<kind>:<name or ID>" names one item,
// "<kinds>:<folder>" every item of the kind in the folder and below it ("/"
// the top level), and "quorvel://<kind>/<name or ID>[/<field>][?folder=F]"
// one item as `quorvel request`, workspace files and the app's copied paths
// name it (the folder picks among items of one name; an ID needs none).
// "<VARIABLE>=" before an item's reference names the variable its secret
// goes into. The message when it is none of these.
struct ParsedExecReference {
    AgentJITPreflightReference reference;
    std::optional<ExecVariable> variable;
};
std::variant<ParsedExecReference, std::string> parseExecReference(std::string_view text);

// A shell variable's name: letters, digits and "_", not starting with a digit.
bool isVariableName(std::string_view name);

std::string_view verbName(Verb verb) noexcept;

struct Invocation {
    // None: the tool itself (its help or version).
    std::optional<Verb> verb;
    OutputFormat format = OutputFormat::table;
    bool help = false;
    bool version = false;
    // What `access` asks for.
    std::optional<AccessArguments> access;
    // What add, edit, convert and delete ask for.
    std::optional<WriteArguments> write;
    // What `get` and `load` ask for.
    std::optional<ReadArguments> read;
    // What `list` asks for.
    std::optional<ListArguments> list;
    // What `exec` asks for.
    std::optional<ExecArguments> exec{};
    // What `chrome-autofill` asks for.
    std::optional<ChromeAutofillArguments> chromeAutofill{};
    // What `export` asks for.
    std::optional<ExportArguments> exportAccounts{};
    // `workspace guard --print-env`.
    bool printGuardEnvironment = false;
    // The words after "workspace" of its other commands, checked.
    std::optional<std::vector<std::string>> workspaceWords{};

    friend bool operator==(const Invocation&, const Invocation&) = default;
};

// A command line the tool cannot run: the message, then a hint, on one line.
struct UsageError {
    std::string message;

    friend bool operator==(const UsageError&, const UsageError&) = default;
};

// The arguments after the program's name.
std::variant<Invocation, UsageError> parseCommandLine(const std::vector<std::string>& arguments);

// The help of the tool, or of one verb.
std::string helpText(std::optional<Verb> verb);

} // namespace quorvel::cli
