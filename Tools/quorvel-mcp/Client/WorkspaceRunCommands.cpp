/*
 * Carries out the status, run and env commands of a workspace. The words are parsed into
 * arguments, the project is found from the working folder, and the command handlers then gather
 * the project's references, ask the bridge for the items behind them and work out what each
 * variable resolves to in one environment. Handlers take the bridge and the starting of a command
 * as callables, and write to the streams they are given. Bridge answers carry item metadata;
 * secrets are left to the exec callable, which gets item IDs and variable names.
 */
#include "QuorvelMCPCLI/WorkspaceRunCommands.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/WorkspaceCommands.hpp"

#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentPreview.hpp"
#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentSelectionSnapshot.hpp"
#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"
#include "Platform/UTF8/UTF8.hpp"
#include "Platform/UTF8/VisibleText.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>

namespace quorvel::cli {

namespace {

namespace fs = std::filesystem;
using Action = WorkspaceRunArguments::Action;
using Preview = WorkspaceEnvironmentPreview;
using State = Preview::State;
using ItemType = WorkspaceQuorvelReference::ItemType;

// The name shown and accepted for having no environment. Inside this code that state is an empty
// optional, so the word itself is turned into one while parsing and is not passed on as a tag.
constexpr std::string_view defaultEnvironment = "Default";
// The most references one workspaceMetadata request may name.
constexpr std::size_t referenceLimit = 512;

UsageError runUsage(std::string message, std::string_view command) {
    return UsageError{std::move(message) + " See quorvel workspace " + std::string(command) + " --help."};
}

bool isHelp(std::string_view word) {
    return word == "--help" || word == "-h";
}

// Reads the words from index 1 on, since words[0] is "run". Options count only before the command:
// in "run --dry-run -- npm test --help" the loop stops behind "--" at index 3 and the command
// becomes "npm test --help", its own --help untouched.
std::variant<WorkspaceRunArguments, UsageError> parseRun(const std::vector<std::string>& words) {
    WorkspaceRunArguments arguments;
    arguments.action = Action::run;
    std::size_t index = 1;
    for (; index < words.size(); ++index) {
        const std::string_view word = words[index];
        if (word == "--") {
            // Steps over "--" so that it does not become the command's first word. A later "--"
            // belongs to the command and stays in it.
            ++index;
            break;
        }
        if (isHelp(word)) {
            arguments.help = true;
        } else if (word == "--dry-run") {
            arguments.dryRun = true;
        } else if (word == "--default-only") {
            arguments.defaultOnly = true;
        } else if (word == "--environment" || word.starts_with("--environment=")) {
            std::string value;
            if (word == "--environment") {
                if (index + 1 == words.size()) {
                    return runUsage("--environment needs an environment name.", "run");
                }
                // The next word is the name whatever it looks like, even one that begins with a
                // dash. Moving the index here keeps the loop from reading it again as an option.
                value = words[++index];
            } else {
                value = std::string(word.substr(std::string_view("--environment=").size()));
            }
            if (platform::text::isBlank(value)) {
                return runUsage("--environment needs an environment name.", "run");
            }
            // Given twice, the last name holds.
            arguments.environment = std::move(value);
        } else if (word.starts_with("-")) {
            return runUsage("Unknown option \"" + std::string(word) + "\" for workspace run.", "run");
        } else {
            // The command begins at its first word, "--" or not.
            break;
        }
    }
    // The index is at the command's first word, or at the end when there is none; the range is
    // then empty and the check for a missing command below catches it.
    arguments.command.assign(words.begin() + static_cast<std::ptrdiff_t>(index), words.end());
    // Help is returned before the checks on the whole line, so "run --help" is not refused for
    // lacking a command. An unknown option in front of the command has already been refused in the
    // loop.
    if (arguments.help) {
        return arguments;
    }
    if (arguments.environment && arguments.defaultOnly) {
        return runUsage("Give --environment or --default-only, not both.", "run");
    }
    // "--environment default" means the same as --default-only and becomes it here, whatever its
    // case and outer spaces. This stands after the check for both options, so that giving both is
    // refused even when the name is Default.
    if (arguments.environment &&
        platform::text::equalsIgnoringCase(platform::text::trimWhitespace(*arguments.environment),
                                           defaultEnvironment)) {
        arguments.environment.reset();
        arguments.defaultOnly = true;
    }
    if (arguments.command.empty()) {
        return runUsage("workspace run needs a command after \"--\".", "run");
    }
    return arguments;
}

// Needs at least two words, "env" and its verb; parseWorkspaceRunArguments calls it only then.
// Help words are picked out at any position, and the rest are judged by how many names the verb
// takes.
std::variant<WorkspaceRunArguments, UsageError> parseEnv(const std::vector<std::string>& words) {
    WorkspaceRunArguments arguments;
    const std::string& verb = words[1];
    std::vector<std::string> positional;
    for (std::size_t index = 2; index < words.size(); ++index) {
        if (isHelp(words[index])) {
            arguments.help = true;
        } else {
            // Positional: an environment named "-x" is still a name.
            positional.push_back(words[index]);
        }
    }
    // The last case takes whatever is not list, use or clear, as the verb itself is not checked
    // here.
    arguments.action = verb == "list"    ? Action::envList
                       : verb == "use"   ? Action::envUse
                       : verb == "clear" ? Action::envClear
                                         : Action::envValidate;
    // Asking for help wins over missing or extra names: "env use --help" gives the help, not a
    // usage error.
    if (arguments.help) {
        return arguments;
    }
    if (arguments.action == Action::envUse) {
        if (positional.size() != 1 || platform::text::isBlank(positional[0])) {
            return runUsage("workspace env use needs one environment name, or Default.", "env");
        }
        if (platform::text::equalsIgnoringCase(platform::text::trimWhitespace(positional[0]),
                                               defaultEnvironment)) {
            arguments.defaultOnly = true;
        } else {
            // Kept as typed. Trimming and matching against the workspace's own spelling wait until
            // the known environments have been loaded.
            arguments.environment = positional[0];
        }
        return arguments;
    }
    if (!positional.empty()) {
        return runUsage("workspace env " + verb + " takes no argument \"" + positional[0] + "\".", "env");
    }
    return arguments;
}

// A reference as a workspace's files write it, from its parts.
std::string referenceText(const WorkspaceQuorvelReference& reference) {
    // Builds type word, encoded query and field as path parts, then the folder as a query. The
    // query and folder are percent-encoded because they hold names a person chose, in which a
    // space or a question mark would otherwise break the reference.
    std::string text = "quorvel://" + std::string(WorkspaceQuorvelReference::typeWord(reference.itemType)) +
                       "/" + platform::percentEncode(reference.query);
    // The field is always written out, with the type's default where the reference names none, so
    // a dry run shows exactly which field a variable would take.
    text +=
        "/" + (reference.field ? *reference.field
                               : std::string(WorkspaceQuorvelReference::defaultField(reference.itemType)));
    if (reference.folderPath) {
        text += "?folder=" + platform::percentEncode(*reference.folderPath);
    }
    return text;
}

WorkspaceMetadataItemType metadataType(ItemType type) {
    // Without a default label the compiler can point out a new item type that has no case here.
    // The return after the switch serves a value outside the enumerators.
    switch (type) {
    case ItemType::password:
        return WorkspaceMetadataItemType::password;
    case ItemType::apiKey:
        return WorkspaceMetadataItemType::apiKey;
    case ItemType::certificate:
        return WorkspaceMetadataItemType::certificate;
    case ItemType::note:
        return WorkspaceMetadataItemType::note;
    case ItemType::ssh:
        return WorkspaceMetadataItemType::ssh;
    }
    return WorkspaceMetadataItemType::password;
}

// The item type that exec is asked for. SSH keys have none, and runCommand takes the empty result
// as the sign to leave the variable out of the command's environment.
std::optional<VaultItemType> vaultType(ItemType type) {
    switch (type) {
    case ItemType::password:
        return VaultItemType::password;
    case ItemType::apiKey:
        return VaultItemType::apiKey;
    case ItemType::certificate:
        return VaultItemType::certificate;
    case ItemType::note:
        return VaultItemType::secureNote;
    case ItemType::ssh:
        return std::nullopt;
    }
    return std::nullopt;
}

// The references the bridge is asked about: each once, and only those it
// can look up, which name their item by ID or give its folder.
std::vector<WorkspaceMetadataReference>
metadataReferences(const std::vector<Preview::Reference>& references) {
    std::vector<WorkspaceMetadataReference> asked;
    std::unordered_set<WorkspaceMetadataReference> seen;
    for (const auto& reference : references) {
        // An entry without a parsed reference has nothing the bridge could look up.
        if (!reference.reference || asked.size() == referenceLimit) {
            continue;
        }
        const auto& parsed = *reference.reference;
        // A bare item name without a folder is passed over here, while the same name with a folder
        // is asked about, and an ID needs no folder.
        if (!parsed.folderPath && !platform::Uuid::parse(parsed.query)) {
            continue;
        }
        // The field is not part of the request, so two references to the username and the password
        // of one item are equal here and are asked about once.
        WorkspaceMetadataReference one{metadataType(parsed.itemType), parsed.query, parsed.folderPath};
        // The set takes a copy first, so that the value can still be moved into the list, which
        // keeps the order of the references.
        if (seen.insert(one).second) {
            asked.push_back(std::move(one));
        }
    }
    return asked;
}

// Adds one answer's items to the list, turning the five kinds into one shape. The caller keeps
// `seen` across answers: an item that two requests both return is listed once, as the first answer
// gave it.
void addItems(const BridgeListPayload& payload, std::vector<WorkspaceVaultReferenceIndex::Item>& items,
              std::set<platform::Uuid>& seen) {
    const auto add = [&](ItemType type, const auto& item, const std::string& name, bool hasSecret) {
        if (seen.insert(item.id).second) {
            items.push_back({type, item.id, name, item.common.folderPath, item.common.environments,
                             item.common.isCliEnabled, hasSecret});
        }
    };
    for (const auto& item : payload.passwords) {
        // A bridge that does not say whether the item has a secret is taken to mean that it has
        // one. Certificates, notes and SSH keys have no such mark read here and count as having
        // one.
        add(ItemType::password, item, item.name, item.hasSecret.value_or(true));
    }
    for (const auto& item : payload.apiKeys) {
        add(ItemType::apiKey, item, item.name, item.hasSecret.value_or(true));
    }
    for (const auto& item : payload.certificates) {
        add(ItemType::certificate, item, item.name, true);
    }
    for (const auto& item : payload.notes) {
        add(ItemType::note, item, item.title, true);
    }
    for (const auto& item : payload.sshKeys) {
        add(ItemType::ssh, item, item.name, true);
    }
}

// What the bridge let the workspace see, as the workspace model reads it.
struct VaultView {
    std::optional<WorkspaceVaultReferenceIndex> index;
    std::vector<WorkspaceVaultReferenceIndex::Item> items;
    // Why there is no index.
    std::string unavailable;

    // Null when the vault could not be checked. The pointer leads into this object, so it holds
    // only while the view stays alive and in place.
    const WorkspaceVaultReferenceIndex* pointer() const { return index ? &*index : nullptr; }
};

// One answer per request, the items of all of them together.
VaultView
askVault(const WorkspaceMetadataLookup& lookup, const WorkspaceProject& project,
         const std::vector<std::pair<WorkspaceMetadataMode, std::vector<WorkspaceMetadataReference>>>& asks,
         std::string_view command) {
    VaultView view;
    std::set<platform::Uuid> seen;
    for (const auto& [mode, references] : asks) {
        // Each request carries the workspace's own vault folder and the name of the command that
        // asks.
        auto answer = lookup({project.config.workspace.quorvelFolder, mode, references}, command);
        // The first refusal ends it and drops the items of earlier answers. A half-filled index
        // would make items of the refused request look missing from the vault instead of
        // unchecked.
        if (auto* why = std::get_if<std::string>(&answer)) {
            view.unavailable = std::move(*why);
            view.items.clear();
            return view;
        }
        addItems(std::get<BridgeListPayload>(answer), view.items, seen);
    }
    // Built once after the last answer, so that it covers the items of all requests.
    view.index.emplace(view.items);
    return view;
}

// A reference that does not come from an env file is a binding of the workspace's file, so two
// kinds of source are enough for the text.
std::string sourceText(const Preview::Source& source) {
    if (const auto* file = std::get_if<Preview::ManagedEnvFile>(&source)) {
        return file->relativePath;
    }
    return ".quorvel/workspace.json";
}

// The states in which an entry supplies its variable's value in the environment looked at.
// runCommand takes the first such entry of a variable, and env validate counts them as effective.
bool isInUse(State state) {
    return state == State::effective || state == State::scoped || state == State::scopedOverride;
}

bool needsAttention(State state) {
    // Relies on the order of the State enumerators: conflict and all that follow it need
    // attention. Where a new state is placed in that enum decides whether it stops a run and fails
    // env validate.
    return state >= State::conflict;
}

// A name from the project's files or the vault as the terminal shows it:
// no control or format character of it reaches the terminal, as none
// reaches the app's screens.
std::string visible(std::string_view text) {
    return platform::text::makeControlCharactersVisible(text);
}

// A text this tool put together from such names, its own lines kept.
std::string visibleLines(std::string_view text) {
    std::vector<std::string> lines;
    // Split before marking, because a line break is itself a control character and would be marked
    // with the rest.
    for (const auto line : platform::text::components(text, '\n')) {
        lines.push_back(visible(line));
    }
    return platform::text::joined(lines, "\n");
}

// Columns padded to one width each, the last unpadded; every cell shown
// with its marks visible.
void printColumns(std::vector<std::vector<std::string>> rows, std::ostream& out,
                  std::string_view indent = "") {
    // Marks go in before the widths are measured, since a mark can be longer than the character it
    // stands for. The rows are taken by value, so the caller's cells stay as they were.
    for (auto& row : rows) {
        for (auto& cell : row) {
            cell = visible(cell);
        }
    }
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // The last cell of a row sets no width, as nothing follows it. Written as column + 1 <
        // size, the test also holds for an empty row, where size - 1 would wrap around.
        for (std::size_t column = 0; column + 1 < row.size(); ++column) {
            widths.resize(std::max(widths.size(), column + 1));
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (const auto& row : rows) {
        out << indent;
        for (std::size_t column = 0; column < row.size(); ++column) {
            out << row[column];
            if (column + 1 < row.size()) {
                // Two spaces part the widest cell from the next column. With first cells "A" and
                // "LONG" the width is 4, so "A" is followed by 4 - 1 + 2 = 5 spaces and "LONG" by
                // 2. The difference cannot fall below zero, because this cell was among those
                // measured.
                out << std::string(widths[column] - row[column].size() + 2, ' ');
            }
        }
        out << "\n";
    }
}

std::string environmentName(const std::optional<std::string>& environment) {
    return environment ? *environment : std::string(defaultEnvironment);
}

// Loads the project's summary with whatever the vault view holds; without an index the pointer is
// null and the summary is made without vault items. Only the summary of the loaded pair is kept.
std::optional<WorkspaceCenterSummary> summaryOf(const WorkspaceProject& project, const VaultView& vault,
                                                const fs::path& home) {
    auto loaded = WorkspaceCenterSummary::load(project.root, std::nullopt, vault.pointer(), home);
    if (!loaded) {
        return std::nullopt;
    }
    return std::move(loaded->first);
}

// The environment the workspace's items and env files know by `name`, in
// their spelling; none when none is named so.
std::optional<std::string> knownEnvironment(const WorkspaceCenterSummary& summary, std::string_view name) {
    const std::string wanted = platform::text::trimWhitespace(name);
    for (const auto& environment : summary.availableEnvironments) {
        // Asked with a list of one environment at a time, so that a match also tells which one it
        // was. The same comparison marks the environment in use in env list.
        if (VaultEnvironmentTags::contains(wanted, {environment})) {
            return environment;
        }
    }
    return std::nullopt;
}

// Names the environments that would have been accepted, or says that there is only Default. Both
// the typed name and the tags may hold control characters and so pass through visible. The result
// is the failure status for the caller to return.
int refuseUnknownEnvironment(const WorkspaceCenterSummary& summary, std::string_view name,
                             std::ostream& err) {
    err << "quorvel: No vault item or env file of the workspace " << visible(summary.name) << " is tagged \""
        << visible(name) << "\"; "
        << (summary.availableEnvironments.empty()
                ? std::string("it has only the Default environment.")
                : "its environments are " +
                      visible(platform::text::joined(summary.availableEnvironments, ", ")) + ".")
        << " quorvel workspace env list shows them.\n";
    return ExitStatus::failure;
}

int reportUnavailable(const VaultView& vault, std::ostream& err) {
    err << "quorvel: The workspace's vault items could not be checked: " << visible(vault.unavailable)
        << "\n";
    return ExitStatus::failure;
}

// The entries a person reads: those that need attention first, literal
// values only where they conflict.
std::vector<const Preview::Entry*> shownEntries(const Preview& preview) {
    std::vector<const Preview::Entry*> shown;
    // Two passes over the same entries: those that need attention, then the others, each in
    // declared order. An entry meets the test in just one of the passes, so none is listed twice.
    // The pointers lead into the preview, which has to outlive the list.
    for (const bool attention : {true, false}) {
        for (const auto& entry : preview.entries) {
            if ((!entry.isLiteral || entry.state == State::conflict) &&
                needsAttention(entry.state) == attention) {
                shown.push_back(&entry);
            }
        }
    }
    return shown;
}

// Four cells: the variable, where it is declared, its state with any detail after a colon, and the
// item with its folder. The item cell is empty for an entry without an item name.
std::vector<std::string> entryRow(const Preview::Entry& entry) {
    std::string state(Preview::label(entry.state));
    if (entry.issueDetail) {
        state += ": " + *entry.issueDetail;
    }
    std::string item;
    if (entry.itemName) {
        item = *entry.itemName + (entry.folderPath ? " in " + *entry.folderPath : std::string());
    }
    return {entry.variableName, sourceText(entry.source), state, item};
}

// The one command here that goes on when the bridge gives no answer: the project's own facts are
// still shown, with the reason in a row of its own. The other lookups in this code end their
// command with a failure.
int runStatus(const WorkspaceProject& project, const WorkspaceMetadataLookup& lookup, const fs::path& home,
              std::ostream& out) {
    const auto references = makeEnvironmentPreviewReferences(project.config, project.root);
    const VaultView vault =
        askVault(lookup, project, {{WorkspaceMetadataMode::status, metadataReferences(references)}},
                 "workspace status");
    const auto summary = summaryOf(project, vault, home);
    if (!summary) {
        return ExitStatus::failure;
    }
    const auto status = summary->statusSummary(true);
    Rows rows = {{"Workspace", summary->name},
                 {"Root", project.root.string()},
                 {"Vault folder", summary->folder},
                 {"Environment", environmentName(summary->activeEnvironment)},
                 {"Env files", status.managedEnvFilesText},
                 {"Env bindings", status.envBindingsText},
                 {"Agent rules", status.agentRulesText},
                 {"Health", status.healthSummary},
                 {"Details", status.healthDetailText()}};
    // A missing index is told apart from an empty one, so "not checked" is not mistaken for "no
    // items". Issues are shown only when there was a vault to judge the references against.
    if (!vault.index) {
        rows.emplace_back("Vault items", "not checked: " + vault.unavailable);
    } else if (summary->environmentPreview) {
        if (const auto issues = Preview::issueTexts(summary->environmentPreview->issues)) {
            rows.emplace_back("Issues", *issues);
        }
    }
    // Done in one place for all rows, so that a row added above is covered too. visibleLines keeps
    // the breaks of values that run over several lines.
    for (auto& row : rows) {
        row.second = visibleLines(row.second);
    }
    printTable(std::move(rows), out);
    if (vault.index) {
        if (vault.items.empty()) {
            out << "\nNo vault item the workspace refers to has CLI access.\n";
        } else {
            out << "\nVault items the workspace refers to, with CLI access:\n";
            std::vector<std::vector<std::string>> items;
            for (const auto& item : vault.items) {
                items.push_back({std::string(WorkspaceQuorvelReference::typeWord(item.itemType)), item.name,
                                 item.folderPath.value_or("/"),
                                 item.environments.empty()
                                     ? std::string(defaultEnvironment)
                                     : platform::text::joined(item.environments, ", ")});
            }
            printColumns(items, out, "  ");
        }
    }
    return ExitStatus::success;
}

// Lists Default first, then the known environments, then what each binding resolves to in the
// environment in use. It asks the bridge twice, once without references and once with them;
// addItems drops the items that come back in both answers.
int runEnvList(const WorkspaceProject& project, const WorkspaceMetadataLookup& lookup, const fs::path& home,
               std::ostream& out, std::ostream& err) {
    const auto references = makeEnvironmentPreviewReferences(project.config, project.root);
    // The folder's items name the environments; the references, the
    // items the bindings take.
    const VaultView vault = askVault(lookup, project,
                                     {{WorkspaceMetadataMode::status, {}},
                                      {WorkspaceMetadataMode::validate, metadataReferences(references)}},
                                     "workspace env list");
    if (!vault.index) {
        return reportUnavailable(vault, err);
    }
    const auto summary = summaryOf(project, vault, home);
    if (!summary) {
        return ExitStatus::failure;
    }
    const auto& active = summary->activeEnvironment;
    out << "Environments of " << visible(summary->name) << " (* in use):\n";
    // No active environment means that Default is in use, so the star goes to exactly this line
    // then and to none of the lines below.
    out << (active ? "  " : "* ") << defaultEnvironment << "\n";
    for (const auto& environment : summary->availableEnvironments) {
        const bool chosen = active && VaultEnvironmentTags::contains(*active, {environment});
        out << (chosen ? "* " : "  ") << visible(environment) << "\n";
    }
    if (summary->environmentPreview) {
        out << "\nBindings in " << visible(environmentName(active)) << ":\n";
        std::vector<std::vector<std::string>> rows;
        for (const auto* entry : shownEntries(*summary->environmentPreview)) {
            rows.push_back(entryRow(*entry));
        }
        printColumns(rows, out, "  ");
    } else {
        out << "\nThe workspace binds no variable.\n";
    }
    return ExitStatus::success;
}

// Serves both env use and env clear: an empty environment returns the workspace to Default.
// Whether the name is known is for the caller to check. A failure to write the selection becomes a
// message and the failure status instead of leaving as an exception.
int setEnvironment(const WorkspaceProject& project, const std::optional<std::string>& environment,
                   std::ostream& out, std::ostream& err) {
    try {
        WorkspaceEnvironmentSelectionSnapshot::setActiveEnvironment(environment, project.root);
    } catch (const std::exception& error) {
        err << "quorvel: The workspace's environment could not be kept: " << error.what() << "\n";
        return ExitStatus::failure;
    }
    out << "The workspace " << visible(project.config.workspace.name) << " uses "
        << visible(environmentName(environment)) << " from now on.\n";
    return ExitStatus::success;
}

int runEnvUse(const WorkspaceRunArguments& arguments, const WorkspaceProject& project,
              const WorkspaceMetadataLookup& lookup, const fs::path& home, std::ostream& out,
              std::ostream& err) {
    // Default always exists, so it is set without asking the bridge and works when the vault
    // cannot be reached. Past this point the environment holds a name, since parseEnv sets either
    // the one or the other.
    if (arguments.defaultOnly) {
        return setEnvironment(project, std::nullopt, out, err);
    }
    const auto references = makeEnvironmentPreviewReferences(project.config, project.root);
    const VaultView vault =
        askVault(lookup, project, {{WorkspaceMetadataMode::validate, metadataReferences(references)}},
                 "workspace env use");
    if (!vault.index) {
        return reportUnavailable(vault, err);
    }
    const auto summary = summaryOf(project, vault, home);
    if (!summary) {
        return ExitStatus::failure;
    }
    const auto known = knownEnvironment(*summary, *arguments.environment);
    if (!known) {
        return refuseUnknownEnvironment(*summary, *arguments.environment, err);
    }
    // Keeps the workspace's own spelling of the name, not the typed one.
    return setEnvironment(project, known, out, err);
}

// Resolves the references in the environment kept for this project and reports through the exit
// status, so that a script can rely on it. It changes nothing, and a vault that could not be
// checked is a failure, not a pass.
int runEnvValidate(const WorkspaceProject& project, const WorkspaceMetadataLookup& lookup, std::ostream& out,
                   std::ostream& err) {
    const auto references = makeEnvironmentPreviewReferences(project.config, project.root);
    const VaultView vault =
        askVault(lookup, project, {{WorkspaceMetadataMode::validate, metadataReferences(references)}},
                 "workspace env validate");
    if (!vault.index) {
        return reportUnavailable(vault, err);
    }
    const auto active = WorkspaceEnvironmentSelectionSnapshot::activeEnvironment(project.root);
    const auto preview = Preview::compute(references, vault.pointer(), active);
    out << "Environment: " << visible(environmentName(active)) << "\n";
    std::vector<std::vector<std::string>> rows;
    std::size_t inUse = 0;
    std::size_t attention = 0;
    for (const auto* entry : shownEntries(preview)) {
        rows.push_back(entryRow(*entry));
        // With the states effective, scoped and conflict the counts become 2 and 1; the line then
        // reads "2 effective · 1 need attention" and the command exits with the failure status.
        inUse += isInUse(entry->state) ? 1 : 0;
        attention += needsAttention(entry->state) ? 1 : 0;
    }
    printColumns(rows, out);
    out << inUse << " effective";
    if (attention > 0) {
        out << " · " << attention << " need attention";
    }
    out << "\n";
    if (const auto issues = Preview::issueTexts(preview.issues)) {
        out << "Issues: " << visibleLines(*issues) << "\n";
    }
    // Issues of the preview as a whole fail the check too, even when no single entry needs
    // attention.
    return attention == 0 && preview.issues.empty() ? ExitStatus::success : ExitStatus::failure;
}

// How deep the folder of an entry's env file lies when the command runs in
// `here` (relative to the root): none when that folder's values are not
// the command's, since it runs elsewhere. Bindings and the root's own env
// files count for every folder.
std::optional<std::size_t> depthFor(const Preview::Source& source, const fs::path& here) {
    const auto* file = std::get_if<Preview::ManagedEnvFile>(&source);
    if (file == nullptr) {
        return 0;
    }
    // Normalized so that "./apps/.env" and "apps/.env" give the same folder. A file in the root
    // itself gives an empty folder, so the loop does not run and the depth is 0.
    const fs::path folder = fs::path(file->relativePath).lexically_normal().parent_path();
    std::size_t depth = 0;
    auto at = here.begin();
    // Every part of the folder has to match the start of `here`. Running in "apps/web", the file
    // "apps/web/.env" gives 2 and "apps/.env" gives 1, while "apps/api/.env" gives none because
    // "api" is not "web".
    for (const auto& part : folder) {
        if (at == here.end() || *at != part) {
            return std::nullopt;
        }
        ++at;
        ++depth;
    }
    return depth;
}

// A variable settled for the run, with the texts a dry run prints. The two pointers lead into the
// preview and the list of references in runCommand, so both have to outlive it.
struct RunVariable {
    std::string name;
    std::string source;
    std::string reference;
    const Preview::Entry* entry = nullptr;
    const Preview::Reference* declared = nullptr;
};

// What a run would put into the command's environment, and from where.
void printDryRun(const WorkspaceProject& project, const std::optional<std::string>& environment,
                 const std::vector<RunVariable>& variables, std::ostream& out) {
    // Prints names and reference texts only; the secrets have not been read at this point.
    out << "Workspace " << visible(project.config.workspace.name) << ", vault folder "
        << visible(project.config.workspace.quorvelFolder) << ", environment "
        << visible(environmentName(environment)) << "\n";
    if (variables.empty()) {
        out << "No variable of the workspace holds a quorvel:// reference.\n";
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& variable : variables) {
        rows.push_back({variable.name, variable.source, variable.reference});
    }
    printColumns(rows, out);
}

// Resolves the project's references, settles on one entry per variable and hands the command to
// `exec`. Nothing is started until the vault has answered, the environment is known and no
// variable has a problem, so a command does not run with part of its secrets missing.
int runCommand(const WorkspaceRunArguments& arguments, const WorkspaceProject& project,
               const WorkspaceMetadataLookup& lookup, const WorkspaceExec& exec, const fs::path& home,
               std::ostream& out, std::ostream& err) {
    const auto references = makeEnvironmentPreviewReferences(project.config, project.root);
    const VaultView vault =
        askVault(lookup, project, {{WorkspaceMetadataMode::validate, metadataReferences(references)}},
                 "workspace run");
    if (!vault.index) {
        err << "quorvel: The workspace's vault items could not be checked: " << visible(vault.unavailable)
            << " Nothing was run.\n";
        return ExitStatus::failure;
    }
    // Empty stands for Default. A name on the command line comes first and has to be one the
    // workspace knows; --default-only leaves this empty on purpose; without either, the kept
    // selection applies. A name given here holds for this run and is not stored.
    std::optional<std::string> environment;
    if (arguments.environment) {
        const auto summary = summaryOf(project, vault, home);
        const auto known = summary ? knownEnvironment(*summary, *arguments.environment) : std::nullopt;
        if (!known) {
            return summary ? refuseUnknownEnvironment(*summary, *arguments.environment, err)
                           : ExitStatus::failure;
        }
        environment = known;
    } else if (!arguments.defaultOnly) {
        environment = WorkspaceEnvironmentSelectionSnapshot::activeEnvironment(project.root);
    }
    const auto preview = Preview::compute(references, vault.pointer(), environment);

    // Leads from an entry of the preview back to the reference it was made from, by their shared
    // ID. It holds pointers into `references`, which must not change from here on.
    std::map<std::string, const Preview::Reference*> declared;
    for (const auto& reference : references) {
        declared[reference.id] = &reference;
    }
    std::error_code error;
    // The working folder relative to the root, the form depthFor compares with. The comparison is
    // of path text alone, so it counts on a root in canonical form. In the root itself the result
    // is "."; then only env files directly in the root apply, along with the bindings.
    const fs::path here =
        fs::weakly_canonical(project.workingDirectory, error).lexically_relative(project.root);

    // Per variable, the entries of the nearest env file folder that holds
    // one applying to the environment, in the order they were declared: a
    // nearer value of another environment leaves the farther one in force.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::size_t, std::vector<const Preview::Entry*>>> byVariable;
    for (const auto& entry : preview.entries) {
        const auto depth = depthFor(entry.source, here);
        // Left out: files of folders the command does not run in, plain values, which are no
        // secrets to fetch, and entries for another environment. A plain value in conflict stays
        // in, because the conflict has to stop the run.
        if (!depth || (entry.isLiteral && entry.state != State::conflict) || entry.state == State::inactive) {
            continue;
        }
        // Adds the variable with this depth, or leaves what is there and returns it for the
        // comparison below.
        auto [found, added] =
            byVariable.try_emplace(entry.variableName, *depth, std::vector<const Preview::Entry*>{});
        if (added) {
            // For a command in "apps/web", take KEY from ".env" at depth 0, then from "apps/.env"
            // at 1, with one in "apps/web/.env" that is inactive. The first is added, the second
            // replaces it, and the third was skipped above, so "apps/.env" decides.
            order.push_back(entry.variableName);
        } else if (*depth > found->second.first) {
            // A nearer folder discards all that was gathered farther out, problems included: a
            // conflict in the root's file does not stop a run that no longer uses it.
            found->second = {*depth, {}};
        } else if (*depth < found->second.first) {
            continue;
        }
        // Reached by a new variable, a nearer folder or an equal depth. Entries of equal depth are
        // all kept, so that a conflict among them can be seen.
        found->second.second.push_back(&entry);
    }
    std::vector<RunVariable> variables;
    std::vector<std::string> problems;
    for (const auto& name : order) {
        const auto& entries = byVariable.at(name).second;
        // The first entry, in declared order, whose state meets the test, or null.
        const auto first = [&](auto wanted) -> const Preview::Entry* {
            const auto found =
                std::ranges::find_if(entries, [&](const Preview::Entry* e) { return wanted(e->state); });
            return found == entries.end() ? nullptr : *found;
        };
        const auto* conflict = first([](State state) { return state == State::conflict; });
        const auto* used = first(isInUse);
        // A conflict outweighs an entry in use, since it leaves open which value was meant.
        // Without either, a state that needs attention is reported; a variable with none of these
        // is passed over without a message and does not stop the run.
        if (conflict != nullptr || used == nullptr) {
            if (const auto* shown = conflict != nullptr ? conflict : first(needsAttention)) {
                problems.push_back(name + " (" + sourceText(shown->source) +
                                   "): " + std::string(Preview::label(shown->state)) +
                                   (shown->issueDetail ? ": " + *shown->issueDetail : std::string()));
            }
            continue;
        }
        // Each entry's ID has to be that of a declared reference; at() throws where operator[]
        // would add a null pointer.
        const auto* reference = declared.at(used->id);
        variables.push_back({name, sourceText(used->source),
                             reference->reference ? referenceText(*reference->reference) : std::string(),
                             used, reference});
    }
    // Problems were gathered over all variables, so one run names every one of them. A dry run
    // ends here with the same failure status, which lets it serve as a check before the real run.
    if (!problems.empty()) {
        for (const auto& problem : problems) {
            err << "quorvel: " << visible(problem) << "\n";
        }
        err << "quorvel: " << (problems.size() == 1 ? "A variable" : "Variables")
            << " of the workspace cannot be resolved in " << visible(environmentName(environment)) << "; "
            << (arguments.dryRun ? "that is what a run would stop at." : "nothing was run.") << "\n";
        return ExitStatus::failure;
    }
    if (arguments.dryRun) {
        printDryRun(project, environment, variables, out);
        return ExitStatus::success;
    }
    // exec takes a list of references and, keyed by position in that list, the variable each one
    // fills. The two have to stay in step.
    ExecArguments run;
    run.command = arguments.command;
    for (const auto& variable : variables) {
        const auto& parsed = *variable.declared->reference;
        const auto type = vaultType(parsed.itemType);
        // Skipped before anything is added, so positions stay without gaps: with A, an SSH key and
        // C, A gets 0 and C gets 1. The command still runs, only without this variable.
        if (!type) {
            // An SSH key signs through the agent: its secret goes into no
            // environment.
            err << "quorvel: " << visible(variable.name)
                << " names an SSH key, which signs through Quorvel's SSH agent; it is not put into the "
                   "command's environment.\n";
            continue;
        }
        // The key is the list's size before the push below, which is the position the new
        // reference is about to take. The flag is true only when the field is the username of a
        // password item.
        run.variables[run.references.size()] =
            ExecVariable{variable.name, *type == VaultItemType::password && parsed.field == "username"};
        // Names the item by the ID the preview resolved, not by the name in the file, so exec
        // fetches the very item that was checked, even where another one shares its name.
        run.references.push_back({std::string(vaultItemKind(*type).typeWord),
                                  variable.entry->itemID->uppercaseString(), std::nullopt, false});
    }
    // What exec returns becomes the exit status of the command line.
    return exec(run);
}

} // namespace

// Chooses the parser by the first word. The two parsers called here read from a fixed position
// after it, so the words have to be passed on whole.
std::variant<WorkspaceRunArguments, UsageError>
parseWorkspaceRunArguments(const std::vector<std::string>& words) {
    if (words.empty()) {
        return UsageError{"\"workspace\" needs a command. See quorvel workspace --help."};
    }
    if (words[0] == "run") {
        return parseRun(words);
    }
    // The size is checked first because parseEnv reads the verb at index 1.
    if (words[0] == "env" && words.size() > 1) {
        return parseEnv(words);
    }
    WorkspaceRunArguments arguments;
    arguments.action = Action::status;
    // Status takes help words and nothing else. Unlike with env, a help word does not excuse
    // others: "status --help x" is refused for "x".
    for (std::size_t index = 1; index < words.size(); ++index) {
        if (!isHelp(words[index])) {
            return runUsage("workspace status takes no argument \"" + words[index] + "\".", "status");
        }
        arguments.help = true;
    }
    return arguments;
}

// One text for run, one for status and one shared by the four env actions, which leave the switch
// to reach it. Behavior described here is carried out by the parsers and handlers above, so a
// change to an option or exit status has to be made in both places.
std::string workspaceRunHelp(Action action) {
    switch (action) {
    case Action::run:
        return "Usage: quorvel workspace run [--environment <name> | --default-only] [--dry-run] -- "
               "<command>...\n"
               "\n"
               "Runs the command with the workspace's secrets in its environment: each binding of\n"
               ".quorvel/workspace.json and each quorvel:// reference of its managed env files, resolved "
               "for\n"
               "the workspace's environment, goes into the variable it is bound to. The workspace is the "
               "one\n"
               "of this folder, or of the nearest folder above it with a .quorvel/workspace.json. The "
               "secrets\n"
               "are read as quorvel exec reads them: typed at your terminal, the command is approved once "
               "in\n"
               "a panel on this computer's display; a coding agent is given a grant, and what its command\n"
               "does is recorded for the grant. They are never on the command line or on disk.\n"
               "\n"
               "  --environment <name>  Resolve for this environment, for this run only\n"
               "  --default-only        Resolve for Default (items without an environment), for this run "
               "only\n"
               "  --dry-run             Run nothing; print the workspace and environment on one line, then "
               "one\n"
               "                        line per variable: its name, its source (the env file, or\n"
               "                        .quorvel/workspace.json) and its reference. Never a value.\n"
               "\n"
               "Without either option, the environment quorvel workspace env use keeps applies. When a\n"
               "variable cannot be resolved (its item is missing, has no CLI access, or two references\n"
               "conflict), each is named on standard error and nothing is run.\n"
               "\n"
               "Exit status: the command's own; 1 when a variable cannot be resolved, the bridge refuses or\n"
               "there is no workspace; 2 for a command line it cannot read; 126 or 127 when the command\n"
               "cannot be started.\n"
               "\n"
               "  quorvel workspace run --dry-run -- npm test\n"
               "  quorvel workspace run --environment staging -- ./deploy.sh\n";
    case Action::status:
        return "Usage: quorvel workspace status\n"
               "\n"
               "Shows the workspace of this folder: its vault folder, the environment it uses, its managed\n"
               "env files, bindings and agent rules, whether it is ready or what needs attention, and the\n"
               "vault items its references name that have CLI access (kind, name, folder, environments).\n"
               "Never a value. Without a bridge the vault items are not checked.\n";
    case Action::envList:
    case Action::envUse:
    case Action::envClear:
    case Action::envValidate:
        break;
    }
    return "Usage: quorvel workspace env list\n"
           "       quorvel workspace env use <name> | Default\n"
           "       quorvel workspace env clear\n"
           "       quorvel workspace env validate\n"
           "\n"
           "The environment the workspace's references resolve for on this computer (kept in\n"
           "~/.quorvel/workspace-environments.json, not in the project).\n"
           "\n"
           "  list      Default, the environments of the workspace's vault items and env files (the one in\n"
           "            use marked with *), then each binding and what it resolves to\n"
           "  use       Keep an environment the workspace knows; Default returns to items without one\n"
           "  clear     Return to Default\n"
           "  validate  Check every binding in the environment in use; exits with 1 when one needs\n"
           "            attention\n"
           "\n"
           "For one run instead: quorvel workspace run --environment <name> | --default-only -- <command>.\n";
}

// Gives the project, or a sentence saying why there is none, without the "quorvel: " that messages
// on the error stream begin with.
std::variant<WorkspaceProject, std::string> findWorkspaceProject(const fs::path& workingDirectory,
                                                                 const fs::path& home) {
    const auto root = nearestWorkspaceRoot(workingDirectory, home);
    if (!root) {
        return "No Quorvel workspace found in " + workingDirectory.string() +
               " or the folders above it. Set one up with quorvel workspace init, or in the Workspace "
               "Center.";
    }
    auto config = readWorkspaceProject(*root);
    if (auto* why = std::get_if<std::string>(&config)) {
        return std::move(*why);
    }
    // The working folder is kept beside the root because run needs both: the root to read the
    // files, the working folder to decide which env files apply to the command.
    return WorkspaceProject{*root, std::get<WorkspaceConfigFile>(std::move(config)), workingDirectory};
}

WorkspaceMetadataLookup bridgeMetadataLookup(BridgeCaller& bridge, const ClientFacts& facts,
                                             const WorkspaceProject& project) {
    // The bridge is held by reference and has to outlive the returned callable. Facts and project
    // are copied, so they may go away earlier.
    return [&bridge, facts,
            project](const WorkspaceMetadataRequestPayload& body,
                     std::string_view requestedCommand) -> std::variant<BridgeListPayload, std::string> {
        using Call = BridgeClientCall<BridgeRequestType::workspaceMetadata>;
        BridgeRequest draft;
        draft.id = platform::Uuid::random();
        draft.context = makeContext(facts, requestedCommand);
        // Tells the bridge which workspace is asking: its name, its vault folder and the last part
        // of the root's path, not the full path.
        draft.context.workspaceContext =
            WorkspaceRuntimeContext(project.config.workspace.name, project.root.filename().string(),
                                    project.config.workspace.quorvelFolder);
        // Read before the draft is moved into the call below; the answer is matched against it
        // afterwards.
        const platform::Uuid requestID = draft.id;
        // Collects the message for a failed call as text instead of printing it, so that each
        // command can place it in a sentence or a table row of its own.
        std::ostringstream why;
        int status = ExitStatus::success;
        auto reply = answerOf<BridgeRequestType::workspaceMetadata>(
            Call::call(bridge, std::move(draft), body, quickRequestTimeout), requestID, why, status);
        if (!reply) {
            std::string message = why.str();
            constexpr std::string_view prefix = "quorvel: ";
            // The commands put their own "quorvel: " in front. Left in, a reason such as "quorvel:
            // No answer." would show the prefix twice in one line; here it becomes "No answer.",
            // with the line break at its end trimmed as well.
            if (message.starts_with(prefix)) {
                message.erase(0, prefix.size());
            }
            return platform::text::trimWhitespace(message);
        }
        return std::move(*reply->response.payload);
    };
}

// Hands each handler only what it needs. Setting Default, by env clear or env use, makes no
// lookup, and run is the only action that is given `exec`, so no other one can start a command.
int runWorkspaceEnvironmentCommand(const WorkspaceRunArguments& arguments, const WorkspaceProject& project,
                                   const WorkspaceMetadataLookup& lookup, const WorkspaceExec& exec,
                                   const fs::path& home, std::ostream& out, std::ostream& err) {
    switch (arguments.action) {
    case Action::status:
        return runStatus(project, lookup, home, out);
    case Action::run:
        return runCommand(arguments, project, lookup, exec, home, out, err);
    case Action::envList:
        return runEnvList(project, lookup, home, out, err);
    case Action::envUse:
        return runEnvUse(arguments, project, lookup, home, out, err);
    case Action::envClear:
        return setEnvironment(project, std::nullopt, out, err);
    case Action::envValidate:
        return runEnvValidate(project, lookup, out, err);
    }
    // Reached only by a value outside the enumerators, which fails instead of passing as success.
    return ExitStatus::failure;
}

} // namespace quorvel::cli
