#include "QuorvelCLI/WorkspaceCommands.hpp"
#include "QuorvelCLI/AgentRules.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ImportScan.hpp"
#include "QuorvelCLI/VaultImportSession.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceAgentTools.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadCore/EnvFile/EnvFileParser.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadWire/Records/BridgeListPayload.hpp"
#include "KeysteadWire/Records/WorkspaceMigrationPayload.hpp"
#include "KeysteadWire/Records/WorkspaceRestorePayload.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::SecretBytes;
using Action = WorkspaceSetupSecretAction;

namespace {

constexpr std::string_view missingWorkspace = "No Quorvel workspace found";
// Marks a value as a reference instead of a plaintext secret. existingReference cuts this many
// characters off the front, so a value handed to it has to be at least this long:
// std::string_view::substr throws when the start lies past the end.
constexpr std::string_view workspaceReferenceScheme = "quorvel://";
// A selection the app writes is a few kilobytes per env file.
constexpr std::size_t selectionSizeLimit = std::size_t{16} << 20;

// The pointer to the help is appended after a space, so the message passed in has to be a finished
// sentence with its own full stop.
UsageError workspaceUsage(std::string message) {
    return UsageError{std::move(message) + " See quorvel workspace --help."};
}

// The vault's kind an import category names: its words are the kind's.
const VaultItemKind& importCategoryKind(VaultImportCategory category) {
    // Whatever is not a password counts as an API key here. referenceByName and setupMigrationItem
    // split the categories the same way, so a new category has to be added in these places
    // together.
    return vaultItemKind(category == VaultImportCategory::password ? VaultItemType::password
                                                                   : VaultItemType::apiKey);
}

bool hasControlCharacter(std::string_view text) {
    // The byte is taken as unsigned char on purpose: UTF-8 bytes from 0x80 up would be negative in
    // a signed char, compare as below 0x20, and make a name with accented letters look like one
    // with control characters.
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// A vault folder path as typed: pieces trimmed, empty ones dropped; none
// when a piece is "." or ".." or anything holds a control character.
std::optional<std::string> cleanFolder(std::string_view path) {
    // The whole path is tested before it is cut, so a newline in any piece refuses the path as a
    // whole instead of being carried into a folder name.
    if (hasControlCharacter(path)) {
        return std::nullopt;
    }
    std::string cleaned;
    std::size_t start = 0;
    // The bound is "<=" so that the piece after the last slash, or a path without a slash, gets
    // its turn. With "Work // api" the pieces are "Work ", "" and " api", and the result is
    // "Work/api".
    while (start <= path.size()) {
        // Without another slash find gives npos, which std::min turns into the end of the path.
        // start then becomes size + 1 below, and that ends the loop.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        std::string_view piece = path.substr(start, slash - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) {
            piece.remove_suffix(1);
        }
        // Tested after trimming, so " .. " is refused just as ".." is. A piece that merely
        // contains dots, such as "v1..2", is an ordinary name.
        if (piece == "." || piece == "..") {
            return std::nullopt;
        }
        if (!piece.empty()) {
            cleaned += (cleaned.empty() ? "" : "/") + std::string(piece);
        }
        start = slash + 1;
    }
    // Input such as "" or " / " leaves no piece at all. Returning none here means a folder that
    // came through this function has at least one named piece.
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return cleaned;
}

// The env files of a project: regular files named ".env" or ".env.*" in
// the root itself, examples and samples left out; links are not followed.
std::vector<std::string> discoverEnvFiles(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload turns a root that cannot be opened into an empty range, so the
    // caller sees a project without env files instead of an exception.
    for (const auto& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        // The dot after ".env" is part of the test: ".env.local" is taken, while ".envrc" is left
        // out.
        if (name != ".env" && !name.starts_with(".env.")) {
            continue;
        }
        if (name.ends_with(".example") || name.ends_with(".sample")) {
            continue;
        }
        struct stat facts {};
        // lstat looks at the name itself, so a link to a regular file is reported as a link and
        // fails S_ISREG. Values are therefore not picked up through a link.
        if (::lstat(entry.path().c_str(), &facts) == 0 && S_ISREG(facts.st_mode)) {
            names.push_back(name);
        }
    }
    // A directory is read in no particular order. Sorting gives the plan, the messages and the
    // project file the same order on repeated runs.
    std::ranges::sort(names);
    return names;
}

// Changes whenever the file is written: a selection made for another
// version of the file does not apply to it.
std::string fileVersion(const fs::path& path) {
    // Joins inode, size and modification time down to the nanosecond, for example
    // "812-40-1700000000.5". Replacing the file by a rename changes the inode even where size and
    // time happen to agree. A file that cannot be looked at gives "0". scanProject puts the result
    // at the front of every secret's id.
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) {
        return "0";
    }
    return std::to_string(facts.st_ino) + "-" + std::to_string(facts.st_size) + "-" +
           std::to_string(facts.st_mtim.tv_sec) + "." + std::to_string(facts.st_mtim.tv_nsec);
}

// The folder is percent-encoded so that a space or "&" in its name cannot end the query early.
// existingReference is the reader of this form: it cuts at the first "&" and decodes.
std::string folderQuery(std::string_view folder) {
    return "?folder=" + platform::percentEncode(folder);
}

std::string referenceByName(VaultImportCategory category, std::string_view name, std::string_view folder) {
    const std::string encoded = platform::percentEncode(name);
    return category == VaultImportCategory::password
               ? "quorvel://password/" + encoded + "/password" + folderQuery(folder)
               : "quorvel://api-key/" + encoded + "/key" + folderQuery(folder);
}

// None covers two cases, no project file and one that cannot be used. Code that must tell them
// apart asks projectFileIsPresent, and reportNoWorkspace fetches the reason that is dropped here.
std::optional<WorkspaceConfigFile> readConfig(const fs::path& root) {
    auto read = readWorkspaceProject(root);
    if (auto* config = std::get_if<WorkspaceConfigFile>(&read)) {
        return std::move(*config);
    }
    return std::nullopt;
}

// The project file when it is there, a workspace or not: a command that
// writes it must not take a file it cannot read for none.
bool projectFileIsPresent(const fs::path& root) {
    // lstat succeeds for a link whose target is gone as well, so a dangling link counts as present
    // and is not taken for an empty place to write to.
    struct stat facts {};
    return ::lstat(workspaceConfigPath(root).c_str(), &facts) == 0;
}

// Why a command needing the workspace stops: the reason the project file
// cannot be used.
int reportNoWorkspace(const fs::path& root, std::ostream& err) {
    // To be called only after readConfig gave none: std::get throws when the project file turns
    // out to be usable, as the variant then holds a config and no message.
    err << "quorvel: " << std::get<std::string>(readWorkspaceProject(root)) << "\n";
    return ExitStatus::failure;
}

WorkspaceSetupReference existingReference(const std::string& file, const std::string& name,
                                          std::string_view value) {
    std::string_view rest = value.substr(workspaceReferenceScheme.size());
    // Has to be taken before rest is cut at its first "?" or "#" below, as the query is gone from
    // rest after that.
    const std::string_view query =
        rest.find('?') == rest.npos ? std::string_view() : rest.substr(rest.find('?') + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::string_view kind = rest.substr(0, rest.find('/'));
    std::string_view item =
        rest.find('/') == rest.npos ? std::string_view() : rest.substr(rest.find('/') + 1);
    item = item.substr(0, item.find('/'));
    // An item that is not valid percent-encoding is kept as it was written instead of being lost,
    // so a row for it can still show what the file says.
    WorkspaceSetupReference reference{file, std::string(kind),
                                      platform::percentDecode(item).value_or(std::string(item)), std::nullopt,
                                      name + "=" + std::string(value)};
    // The folder is recognised as the first parameter of the query. When it is absent or cannot be
    // decoded folderPath stays none, which planSync later counts as a reference outside the
    // workspace folder.
    if (query.starts_with("folder=")) {
        // 7 is the length of "folder=". In "folder=Work&x=1" the "&" stands at 11, so 11 - 7 = 4
        // characters, "Work", are taken; without an "&" everything to the end is.
        const std::string_view folder =
            query.substr(7, query.find('&') == query.npos ? query.npos : query.find('&') - 7);
        reference.folderPath = platform::percentDecode(folder);
    }
    return reference;
}

// One env file as it was read in a single scan. The candidates' value ranges are byte positions in
// content, so the two must stay together: a rewrite against bytes read at another time would cut
// in the wrong places.
struct ScannedFile {
    std::string relativePath;
    SecretBytes content;
    // Runs parallel to reviewItems of the same file in the plan, one candidate per row in the same
    // order. addSetupFileChanges finds the candidate by the row's index, so neither list may be
    // sorted or filtered alone.
    std::vector<ImportCandidate> candidates;
};

// The plan is what gets printed and chosen from; files holds the bytes behind it, keyed by the env
// file's relative path. planSync takes files out of the plan but leaves them in the map, so the
// map may hold more entries than the plan has env files.
struct Scanned {
    WorkspaceSetupPlanPayload plan;
    std::map<std::string, ScannedFile> files;
};

// The agent tools a setup offers, each with the rule file it writes into
// the project and whether that file, or the tool's global rules in `home`,
// hold Quorvel's block already. Those the project file lists stay chosen;
// `agents` adds to them.
std::vector<WorkspaceSetupAgentRule> planAgentRules(const fs::path& root, const fs::path& home,
                                                    const std::optional<WorkspaceConfigFile>& config,
                                                    const std::vector<std::string>& agents) {
    // A rule file that is missing or cannot be read counts as one without the block, so its tool
    // is shown as not installed.
    const auto holds = [](const fs::path& within, const fs::path& file, const AgentRulesBlock& block) {
        std::error_code error;
        const auto text = readProjectFile(within, file, projectFileSizeLimit, error);
        return text && holdsAgentRules(*text, block);
    };
    std::vector<WorkspaceSetupAgentRule> rules;
    for (const auto& tool : workspaceAgentTools) {
        if (!tool.isOffered) {
            continue;
        }
        // A tool is chosen in advance when the project file lists it or the command line named it.
        // Both sources are compared by identifier.
        const auto listed = [&](std::string_view identifier) {
            return (config && config->agents &&
                    std::ranges::find(config->agents->rules, identifier) != config->agents->rules.end()) ||
                   std::ranges::find(agents, identifier) != agents.end();
        };
        WorkspaceSetupAgentRule rule;
        rule.id = std::string(tool.identifier);
        rule.label = std::string(tool.title);
        // The first of a tool's project files is the one a setup writes. The others count when
        // applyAgentRules looks for a listed tool behind a file and when a reset searches for
        // blocks.
        rule.targetPath = std::string(tool.projectFiles[0]);
        // A tool that is not offered gets no row of its own, yet its identifier may be listed. It
        // then chooses the offered tool with the same title, so an older or alternative identifier
        // keeps its effect.
        rule.selectedByDefault =
            listed(tool.identifier) ||
            std::ranges::any_of(workspaceAgentTools, [&](const WorkspaceAgentTool& alias) {
                return !alias.isOffered && alias.title == tool.title && listed(alias.identifier);
            });
        rule.selected = rule.selectedByDefault;
        // The project's own block is looked for first, so a tool with rules in both places is
        // shown as "installed". Without a home folder the global rules are not looked at.
        if (holds(root, root / rule.targetPath, projectAgentRules())) {
            rule.state = "installed";
        } else if (!home.empty() && holds(home, home / tool.globalFile, globalAgentRules())) {
            rule.state = "global rules installed";
        } else {
            rule.state = "not installed";
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// Reads the project and proposes a setup, changing nothing. An empty onlyEnvFiles takes in every
// env file found, and an empty home leaves the global agent rules unchecked. The result keeps the
// bytes of each file taken in, so applying the plan does not need a second read of the secrets.
Scanned scanProject(const fs::path& root, WorkspaceSetupWizardMode mode,
                    const std::optional<std::string>& folder, bool allValues,
                    const std::vector<std::string>& onlyEnvFiles = {},
                    const std::vector<std::string>& agents = {}, const fs::path& home = {}) {
    Scanned scanned;
    const auto config = readConfig(root);
    WorkspaceSetupPlanPayload& plan = scanned.plan;
    plan.mode = mode;
    plan.workspace.root = root.string();
    plan.workspace.name = config ? config->workspace.name : root.filename().string();
    // A folder given by the caller wins, then the one in the project file, then a default made
    // from the name. A first setup in /src/shop without --folder therefore gets "Workspaces/shop".
    // The folder is used as given; cleaning it is the caller's part.
    plan.workspace.quorvelFolder =
        folder ? *folder : (config ? config->workspace.quorvelFolder : "Workspaces/" + plan.workspace.name);
    // The unfiltered list is kept beside names because the removed files are worked out from it.
    // Compared with the filtered list, a managed file left out by --env-file would be reported as
    // gone from the project.
    const std::vector<std::string> present = discoverEnvFiles(root);
    std::vector<std::string> names = present;
    if (!onlyEnvFiles.empty()) {
        std::erase_if(names, [&](const std::string& name) {
            return std::ranges::find(onlyEnvFiles, name) == onlyEnvFiles.end();
        });
    }
    plan.agentRules = planAgentRules(root, home, config, agents);
    if (config) {
        for (const std::string& managed : config->managedEnvFiles) {
            if (!(std::ranges::find(present, managed) != present.end())) {
                plan.removedEnvFiles.push_back(managed);
            }
        }
    }
    for (const std::string& name : names) {
        const fs::path path = root / name;
        // Taken before the content is read. If the file is written between the two steps, the ids
        // carry the earlier version, and a later apply finds no match and refuses. The other order
        // could give ids of the new version to rows of the old content.
        const std::string version = fileVersion(path);
        ImportScanOptions options;
        options.path = path;
        options.allValues = allValues;
        auto scan = scanForImport(options, {});
        ScannedFile file{name, {}, std::move(scan.items)};
        // The very bytes the scan worked on are taken over when it kept them, since the
        // candidates' ranges point into them.
        if (auto content = scan.contents.find(path.string()); content != scan.contents.end()) {
            file.content = std::move(content->second);
        } else {
            // When the scan handed back no bytes for the path, the file is read here under the
            // same size limit, so that its existing references can still be counted. One that
            // cannot be read goes on as empty content.
            std::error_code error;
            auto bytes = platform::files::readBoundedFile(path, options.maximumFileSize, error);
            file.content = bytes ? std::move(*bytes) : SecretBytes();
        }
        WorkspaceSetupEnvFile envFile;
        envFile.id = name;
        envFile.relativePath = name;
        envFile.selected = true;
        envFile.selectedByDefault = true;
        // Environments chosen in an earlier setup are shown again, so applying the plan unchanged
        // does not drop them.
        if (config && config->envFileEnvironments) {
            if (const auto chosen = config->envFileEnvironments->find(name);
                chosen != config->envFileEnvironments->end()) {
                envFile.selectedEnvironments = chosen->second;
            }
        }
        for (const auto& entry : EnvFileParser::parse(file.content.view())) {
            // Values that are references already are counted and listed as unverified, because no
            // vault is asked during a scan. planSync does the comparison with the vault.
            if (std::string_view(entry.value).starts_with(workspaceReferenceScheme)) {
                ++envFile.quorvelReferenceCount;
                plan.unverifiedReferences.push_back(existingReference(name, entry.name, entry.value));
            }
        }
        for (const ImportCandidate& candidate : file.candidates) {
            // A candidate without a range is given the start of the file, which makes its line
            // number 1.
            const std::size_t offset = candidate.valueRange ? candidate.valueRange->first : 0;
            const auto line =
                1 + std::count(file.content.view().begin(), file.content.view().begin() + offset, '\n');
            const VaultImportCategory category = candidate.category.value_or(VaultImportCategory::apiKey);
            WorkspaceSetupPlanSecret secret;
            // Version, line and name together make the id, for example
            // "812-40-1700000000.5:2:TOKEN". The line keeps two entries of one name apart, and the
            // version ties a selection to the exact file that was previewed.
            secret.id = version + ":" + std::to_string(line) + ":" + candidate.name;
            secret.key = candidate.name;
            secret.itemName = candidate.name;
            secret.lineNumber = line;
            secret.type = std::string(importCategoryKind(category).setupWord);
            // The name alone decides the confidence, and the row is selected either way.
            secret.confidence = looksLikeSecretName(candidate.name) ? "high" : "low";
            secret.selected = true;
            secret.selectedByDefault = true;
            secret.action = Action::create;
            secret.storePath = plan.workspace.quorvelFolder + "/" + candidate.name;
            secret.category = category;
            // A line is prepared for every category, so a selection that changes a row from API
            // key to password finds the matching preview line in the plan already.
            std::map<VaultImportCategory, std::string> lines;
            for (const VaultImportCategory each : allVaultImportCategories) {
                lines[each] = candidate.name + "=" +
                              referenceByName(each, candidate.name, plan.workspace.quorvelFolder);
            }
            // Read out before the map is moved on the next line; the other way round the lookup
            // would run on a moved-from map.
            secret.replacementLine = lines[category];
            secret.replacementLinesByCategory = std::move(lines);
            envFile.reviewItems.push_back(std::move(secret));
        }
        plan.envFiles.push_back(std::move(envFile));
        scanned.files.emplace(name, std::move(file));
    }
    return scanned;
}

// The project file with the workspace's folder and env files set, every
// other key kept; written in one atomic step, never through a link.
void writeProjectFile(const fs::path& root, const std::function<void(json::Json&)>& change) {
    // change is handed the whole document to edit in place. Failures leave this function as
    // exceptions, before or during the replacement, so callers wrap it in a try block and turn
    // them into a message.
    const fs::path folder = root / ".quorvel";
    struct stat facts {};
    // lstat shows a link as a link, so a .quorvel that is a link to some other folder is refused
    // here instead of leading the project file elsewhere.
    if (::lstat(folder.c_str(), &facts) == 0) {
        if (!S_ISDIR(facts.st_mode)) {
            throw std::system_error(std::make_error_code(std::errc::not_a_directory), folder.string());
        }
    } else if (::mkdir(folder.c_str(), 0755) != 0) {
        throw std::system_error(errno, std::generic_category(), "create " + folder.string());
    }
    // With no file yet, the document starts as an empty object. Callers have already stopped at a
    // project file that is there but unusable, so this start does not take the place of one that
    // holds something.
    json::Json document = json::Json::object();
    std::error_code error;
    if (const auto bytes = readWorkspaceConfigBytes(root, error)) {
        if (auto parsed = json::tryParse(*bytes); parsed && parsed->is_object()) {
            document = std::move(*parsed);
        }
    }
    change(document);
    // The span passed below points into this string without owning it, so the text has to live
    // until the replacement is done.
    std::string text = json::dump(document, json::Style::pretty) + "\n";
    platform::files::replaceAtomically(
        workspaceConfigPath(root), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        {0644, true});
}

json::Json stringArray(const std::vector<std::string>& values) {
    json::Json array = json::Json::array();
    for (const auto& value : values) {
        array.push_back(value);
    }
    return array;
}

// Every request gets a fresh ID. Callers copy draft.id before they move the draft into the call,
// because answerOf needs the ID afterwards to go with the reply.
BridgeRequest draftRequest(const ClientFacts& facts) {
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, "workspace");
    return draft;
}

// The planned rewrite of one env file. ranges[i] and kinds[i] belong to the same secret: its byte
// range in the scanned content, the ID made up for its migration item, and its kind. That ID is
// not yet the vault's; StoredSetupSecrets::stored leads from one to the other.
struct PlannedWrite {
    std::string relativePath;
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, platform::Uuid>> ranges;
    std::vector<WorkspaceMigrationPayload::Kind> kinds;
};

// The selection file the app wrote, read into `selection`; false, with
// the message, when it cannot be read or is not a `what`.
template <typename Selection>
bool readSelection(const std::string& path, std::string_view what, Selection& selection, std::ostream& err) {
    std::error_code error;
    // The path comes from the command line, so the size is limited before anything is decoded.
    const auto bytes = platform::files::readRegularFile(path, selectionSizeLimit, error);
    if (!bytes) {
        err << "quorvel: The selection " << path << " could not be read.\n";
        return false;
    }
    try {
        // Assigned only once decoding has succeeded. After a failure selection still holds what
        // the caller put in, which is the proposed plan, so a caller must stop on false instead of
        // going on with it.
        selection = Selection::decode(*bytes);
    } catch (const std::exception&) {
        err << "quorvel: The selection " << path << " is not a " << what << ".\n";
        return false;
    }
    return true;
}

// What became of the agent rules a selection chose: the identifiers the
// project file lists from now on, and whether a rule file could not be
// written.
struct AgentRuleOutcome {
    std::vector<std::string> rules;
    // A failure with a rule file does not stop a setup. applySetupSelection still writes the
    // project file and lets this flag decide the exit status.
    bool failed = false;
};

// A file of the project that a setup may write: every folder on its way an
// ordinary folder of the project, never a link that would lead the write
// elsewhere.
bool staysInProject(const fs::path& root, const fs::path& relative) {
    // Walks down the folders above the file one by one: for "a/b/rules.md" it looks at "a" and
    // then at "a/b". The last piece, the file itself, is not examined here.
    fs::path at = root;
    for (const auto& part : relative.parent_path()) {
        at /= part;
        struct stat facts {};
        if (::lstat(at.c_str(), &facts) != 0) {
            // Below a folder that does not exist there can be no link either, so a missing folder
            // is accepted and the walk ends. Any other error, such as missing permission, counts
            // as a refusal.
            return errno == ENOENT;
        }
        if (!S_ISDIR(facts.st_mode)) {
            return false;
        }
    }
    return true;
}

// Writes Quorvel's block into the rule file of each chosen agent tool and
// takes it out of the files of the tools no longer chosen, unless a chosen
// one reads the same file.
AgentRuleOutcome applyAgentRules(const WorkspaceSetupPlanPayload& plan,
                                 const WorkspaceSetupSelectionPayload& selection,
                                 const std::optional<WorkspaceConfigFile>& config, const fs::path& root,
                                 std::ostream& out, std::ostream& err) {
    AgentRuleOutcome outcome;
    // Sets, because two tools may share one rule file: it is then changed once, and a file that
    // one tool wants and another drops can be found in both.
    std::set<std::string> wanted;
    std::set<std::string> dropped;
    for (const WorkspaceSetupAgentRuleSelection& chosen : selection.agentRules) {
        // Selections are matched against the tools of this plan. An unknown identifier is reported
        // and makes the outcome a failure, while the remaining tools are still dealt with.
        const auto rule = std::ranges::find(plan.agentRules, chosen.id, &WorkspaceSetupAgentRule::id);
        if (rule == plan.agentRules.end()) {
            err << "quorvel: The agent tool \"" << chosen.id
                << "\" is not one a setup configures; its rules were left out.\n";
            outcome.failed = true;
            continue;
        }
        if (chosen.selected) {
            outcome.rules.push_back(rule->id);
            wanted.insert(rule->targetPath);
        } else {
            dropped.insert(rule->targetPath);
        }
    }
    // Installs or removes the block in one file and says whether that worked. The folders on the
    // way are tested first, as the change below would otherwise follow a link among them.
    const auto change = [&](const std::string& file, bool install) {
        const fs::path relative(file);
        std::optional<std::string> failure;
        if (!staysInProject(root, relative)) {
            failure = "Not changing " + (root / relative).string() +
                      ": a folder on its way is a link or no folder.";
        } else {
            failure = changeAgentRuleFile(root / relative, install, projectAgentRules(), 0755);
        }
        if (failure) {
            err << "quorvel: " << *failure << "\n";
            outcome.failed = true;
            return false;
        }
        return true;
    };
    for (const auto& file : wanted) {
        if (change(file, true)) {
            out << file << ": Quorvel agent rules are in place.\n";
        }
    }
    // A file is changed back only when the project listed a tool for it.
    for (const auto& file : dropped) {
        const bool listed = config && config->agents &&
                            std::ranges::any_of(config->agents->rules, [&](const std::string& identifier) {
                                const auto* tool = workspaceAgentTool(identifier);
                                return tool != nullptr && std::ranges::find(tool->projectFiles, file) !=
                                                              tool->projectFiles.end();
                            });
        // The order of the conditions matters: change writes to the disk, so it comes last and
        // runs only for a file that no chosen tool needs and that the project had listed a tool
        // for.
        if (!wanted.contains(file) && listed && change(file, false)) {
            out << file << ": Quorvel agent rules were taken out.\n";
        }
    }
    // Rules the project lists for tools no setup offers stay listed.
    if (config && config->agents) {
        for (const auto& identifier : config->agents->rules) {
            const auto* tool = workspaceAgentTool(identifier);
            // These identifiers have no row in the plan, so a selection cannot speak for them.
            // Dropping them would make an unrelated setup erase entries from the project file. The
            // second test avoids listing one twice.
            if ((tool == nullptr || !tool->isOffered) &&
                std::ranges::find(outcome.rules, identifier) == outcome.rules.end()) {
                outcome.rules.push_back(identifier);
            }
        }
    }
    return outcome;
}

// What a setup selection asks of the vault and of the env files.
struct SetupChanges {
    WorkspaceMigrationPayload migration;
    std::vector<PlannedWrite> writes;
    std::vector<std::string> managed;
    std::map<std::string, std::vector<std::string>> environmentsByFile;
};

// The vault item for one chosen secret of a file.
WorkspaceMigrationPayload::Item setupMigrationItem(const Scanned& scanned,
                                                   const WorkspaceSetupEnvFileSelection& chosen,
                                                   const WorkspaceSetupPlanSecret& row,
                                                   const WorkspaceSetupSecretSelection& secret,
                                                   const ImportCandidate& candidate, bool direct) {
    // A category in the selection overrides the planned one. The plan's category can be read
    // without a check because scanProject sets it on every row it makes.
    const VaultImportCategory category = secret.category ? *secret.category : *row.category;
    WorkspaceMigrationPayload::Item item;
    // A provisional ID that links this item to its range in the file. The vault answers with it as
    // sourceID beside the ID it stored the item under.
    item.id = platform::Uuid::random();
    item.kind = category == VaultImportCategory::password ? WorkspaceMigrationPayload::Kind::password
                                                          : WorkspaceMigrationPayload::Kind::apiKey;
    item.name = row.itemName;
    item.value = SecretBytes(candidate.value.view());
    // An explicit update is kept in any run. A direct run turns the proposed create into reuse, so
    // running a setup again keeps stored values; create is sent only when the caller is not
    // direct, as with an applied selection or a sync.
    item.action = secret.action == Action::update            ? WorkspaceMigrationPayload::Action::update
                  : secret.action == Action::reuse || direct ? WorkspaceMigrationPayload::Action::reuse
                                                             : WorkspaceMigrationPayload::Action::create;
    item.environments = secret.selectedEnvironments;
    item.notes = "From " + chosen.relativePath + " of " + scanned.plan.workspace.name;
    return item;
}

// Adds the chosen secrets of one managed file to `changes`, with the file's
// backup and its planned rewrite.
int addSetupFileChanges(const Scanned& scanned, const WorkspaceSetupEnvFileSelection& chosen,
                        const WorkspaceSetupEnvFile& planned, bool direct, const fs::path& root,
                        SetupChanges& changes, std::ostream& err) {
    // at() finds the entry because the caller has matched this path against the plan, and
    // scanProject adds a map entry for every env file it plans.
    const ScannedFile& file = scanned.files.at(chosen.relativePath);
    PlannedWrite write{chosen.relativePath, {}, {}};
    for (const WorkspaceSetupSecretSelection& secret : chosen.secrets) {
        // Since an id begins with the file's version, any write after the preview changes the ids
        // of the new scan, and an older selection no longer matches. It is refused before the
        // vault has been asked.
        const auto row = std::ranges::find(planned.reviewItems, secret.id, &WorkspaceSetupPlanSecret::id);
        if (row == planned.reviewItems.end()) {
            err << "quorvel: " << chosen.relativePath
                << " changed after the preview. Run the preview again; nothing was changed.\n";
            return ExitStatus::failure;
        }
        // A skipped secret goes neither to the vault nor into the rewrite; its value stays in the
        // file as it is.
        if (secret.action == Action::skip) {
            continue;
        }
        // The row's place in the plan is also the candidate's place in the scanned file, and the
        // candidate is what holds the value and its byte range.
        const auto index = static_cast<std::size_t>(row - planned.reviewItems.begin());
        const ImportCandidate& candidate = file.candidates[index];
        WorkspaceMigrationPayload::Item item =
            setupMigrationItem(scanned, chosen, *row, secret, candidate, direct);
        write.ranges.push_back({*candidate.valueRange, item.id});
        write.kinds.push_back(item.kind);
        changes.migration.items.push_back(std::move(item));
    }
    // With nothing to move the file needs no backup and no write permission. The caller has
    // already recorded it as managed, so it is listed in the project file all the same.
    if (write.ranges.empty()) {
        return ExitStatus::success;
    }
    const fs::path path = root / chosen.relativePath;
    // Write bits all off say the file is not to be written, also to
    // an owner the system would let replace it.
    struct stat facts {};
    // Tested while still planning, because the rewrite comes after the vault has stored the
    // values. A read-only file found that late would leave secrets in the vault and no reference
    // to them. The mask 0222 covers the write bits of owner, group and others, so mode 0444 is
    // refused for root as well.
    if (::stat(path.c_str(), &facts) != 0 || (facts.st_mode & 0222) == 0 ||
        ::access(path.c_str(), W_OK) != 0 || ::access(root.c_str(), W_OK) != 0) {
        err << "quorvel: " << chosen.relativePath
            << " is read-only, so it cannot hold references. Nothing was changed.\n";
        return ExitStatus::failure;
    }
    // The backup is the content as scanned, still with its values, under the absolute path.
    // runReset builds the same root / file string to ask for it, so the two have to stay alike.
    changes.migration.backups.push_back({path.string(), SecretBytes(file.content.view())});
    changes.writes.push_back(std::move(write));
    return ExitStatus::success;
}

// Fills changes and touches nothing else, which is why its messages can promise that nothing was
// changed. It stops at the first problem; changes is then incomplete and must not be carried out.
int planSetupChanges(const Scanned& scanned, const WorkspaceSetupSelectionPayload& selection, bool direct,
                     const fs::path& root, SetupChanges& changes, std::ostream& err) {
    for (const WorkspaceSetupEnvFileSelection& chosen : selection.envFiles) {
        const auto planned = std::ranges::find(scanned.plan.envFiles, chosen.relativePath,
                                               &WorkspaceSetupEnvFile::relativePath);
        if (planned == scanned.plan.envFiles.end()) {
            err << "quorvel: " << chosen.relativePath
                << " is not an env file of this project any more. Run the preview again; nothing was "
                   "changed.\n";
            return ExitStatus::failure;
        }
        // A file that is not selected is passed over, but setupManagedFiles still keeps it in the
        // project file if an earlier setup managed it.
        if (!chosen.selected) {
            continue;
        }
        changes.managed.push_back(chosen.relativePath);
        // Recorded only when the selection names environments. Without them an earlier entry for
        // the file in the project file stays as it is.
        if (!chosen.environments.empty()) {
            changes.environmentsByFile[chosen.relativePath] = chosen.environments;
        }
        if (const int status = addSetupFileChanges(scanned, chosen, *planned, direct, root, changes, err);
            status != ExitStatus::success) {
            return status;
        }
    }
    return ExitStatus::success;
}

// What the vault said of the secrets it took.
struct StoredSetupSecrets {
    // From the ID this client made for an item to the ID the vault holds it under.
    // rewriteSetupFiles looks references up here.
    std::map<platform::Uuid, platform::Uuid> stored;
    std::size_t reused = 0;
    std::vector<std::string> reusedNames;
};

// A folder as a person types it into a shell: plain when it can be.
std::string typedInShell(const std::string& text) {
    // The text is left bare when it consists of letters, digits, "/", ".", "_" and "-". An empty
    // text is not plain either and becomes a pair of quotes, so the printed command keeps its
    // argument.
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-';
    });
    if (plain) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot stand inside single quotes in a shell, so the quoting is closed,
        // an escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// What a setup that stopped while storing leaves in the vault, and the ways
// on: the env files still hold every value, so nothing is lost either way.
void reportSecretsLeftStored(const std::string& folder, std::ostream& err) {
    err << "quorvel: Any secrets the setup stored before it stopped stay in the vault folder " << folder
        << ", and the env files still hold their values. Run the setup again to finish it (it keeps what "
           "it stored), or remove them: quorvel list --folder "
        << typedInShell(folder)
        << " shows them with their IDs, and quorvel delete password <ID> or quorvel delete api-key <ID> "
           "removes each.\n";
}

// Sends the collected items and backups in one request and fills secrets from the reply. Success
// means that each item sent has a vault ID in secrets.stored; on any other status no env file may
// be rewritten.
int storeSetupSecrets(const WorkspaceMigrationPayload& migration, const WorkspaceBridgeConnect& connect,
                      const ClientFacts& facts, StoredSetupSecrets& secrets, std::ostream& err) {
    // Without items the bridge is not contacted at all, so a setup that only changes environments
    // or agent rules works without an approval.
    if (migration.items.empty()) {
        return ExitStatus::success;
    }
    using Call = BridgeClientCall<BridgeRequestType::workspaceMigrate>;
    BridgeRequest draft = draftRequest(facts);
    // Copied before the draft is moved into the call.
    const platform::Uuid requestID = draft.id;
    int status = ExitStatus::success;
    auto called = Call::call(connect(), std::move(draft), migration, approvalTimeout);
    // Refused before it started (declined, not allowed), the bridge stored
    // nothing; stopped on its way, or with its answer lost, it keeps what it
    // stored before (it takes nothing back), which the person is told.
    const bool refusedBeforeStoring =
        called && called.value().response.error &&
        (called.value().response.error->code == BridgeErrorCode::notAuthorized ||
         called.value().response.error->code == BridgeErrorCode::policyDenied ||
         called.value().response.error->code == BridgeErrorCode::requiresApproval);
    // Moves called away, so refusedBeforeStoring has to be worked out above from the response that
    // is still in place.
    const auto reply =
        answerOf<BridgeRequestType::workspaceMigrate>(std::move(called), requestID, err, status);
    if (!reply) {
        err << "quorvel: No env file was rewritten.\n";
        if (!refusedBeforeStoring) {
            reportSecretsLeftStored(migration.folder, err);
        }
        return status;
    }
    for (const auto& item : reply->response.payload->items) {
        secrets.stored[item.sourceID] = item.itemID;
        if (item.outcome == WorkspaceMigrationResult::Outcome::reused) {
            ++secrets.reused;
            // The reply names items by ID, so the name for the report is looked up among the items
            // that were sent.
            const auto source =
                std::ranges::find(migration.items, item.sourceID, &WorkspaceMigrationPayload::Item::id);
            if (source != migration.items.end()) {
                secrets.reusedNames.push_back(source->name);
            }
        }
    }
    // Runs over what was sent, not over what came back, so a missing confirmation is noticed. It
    // must pass before any rewrite: a value would otherwise be taken out of its file with no known
    // copy to refer to.
    for (const auto& item : migration.items) {
        if (!secrets.stored.contains(item.id)) {
            err << "quorvel: The vault did not confirm every secret. No env file was rewritten.\n";
            return ExitStatus::failure;
        }
    }
    return ExitStatus::success;
}

// Puts each stored secret's reference in its file in place of the value.
int rewriteSetupFiles(const Scanned& scanned, const std::vector<PlannedWrite>& writes,
                      const std::map<platform::Uuid, platform::Uuid>& stored, const std::string& folder,
                      const fs::path& root, std::size_t& replaced, std::ostream& out, std::ostream& err) {
    // Works file by file and stops at the first failure. Files rewritten before that keep their
    // references, and the caller returns without writing the project file.
    for (const PlannedWrite& write : writes) {
        const ScannedFile& file = scanned.files.at(write.relativePath);
        std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> replacements;
        for (std::size_t index = 0; index < write.ranges.size(); ++index) {
            const auto& [range, source] = write.ranges[index];
            // The migration and the import payload have separate kind types, so the kind is
            // translated before a reference can be built.
            const auto kind = write.kinds[index] == WorkspaceMigrationPayload::Kind::password
                                  ? VaultImportPayload::Kind::password
                                  : VaultImportPayload::Kind::apiKey;
            // The reference uses the vault's ID rather than the name shown in the preview, so it
            // does not depend on the name being unique. at() relies on storeSetupSecrets having
            // confirmed every item.
            replacements.push_back({range, vaultReference(kind, stored.at(source)) + folderQuery(folder)});
        }
        // The ranges are byte positions in the scanned content, so the replacements are made in
        // those bytes and not in a fresh read of the file.
        const SecretBytes rewritten = withReplacements(file.content.view(), std::move(replacements));
        if (const auto why =
                rewriteImportedFile(root / write.relativePath, file.content.view(), rewritten.view())) {
            err << "quorvel: " << write.relativePath << " was not rewritten: " << *why
                << ". Its secrets are in the vault; its backup is kept there too.\n";
            return ExitStatus::failure;
        }
        replaced += write.ranges.size();
        out << write.relativePath << ": " << write.ranges.size()
            << (write.ranges.size() == 1 ? " value now uses a quorvel:// reference.\n"
                                         : " values now use quorvel:// references.\n");
    }
    return ExitStatus::success;
}

// The managed files from now on: the chosen ones, with the earlier ones
// still present.
std::vector<std::string> setupManagedFiles(const SetupChanges& changes,
                                           const std::optional<WorkspaceConfigFile>& config,
                                           const fs::path& root) {
    // With .env chosen now and .env, .env.local and .env.old managed before, of which .env.old no
    // longer exists, the result is .env and .env.local. A setup limited by --env-file thus does
    // not drop the other managed files.
    std::vector<std::string> files = changes.managed;
    const std::vector<std::string> present = discoverEnvFiles(root);
    if (config) {
        for (const auto& earlier : config->managedEnvFiles) {
            if (!(std::ranges::find(files, earlier) != files.end()) &&
                (std::ranges::find(present, earlier) != present.end())) {
                files.push_back(earlier);
            }
        }
    }
    std::ranges::sort(files);
    return files;
}

void writeSetupProjectFile(const Scanned& scanned, const SetupChanges& changes,
                           const std::vector<std::string>& agentRules,
                           const std::optional<WorkspaceConfigFile>& config, const std::string& folder,
                           const fs::path& root) {
    writeProjectFile(root, [&](json::Json& document) {
        // An existing version number is kept, because runEnvBinding follows it when it decides how
        // many bindings a name may have. A new file starts at 2.
        if (!document.contains("schemaVersion")) {
            document["schemaVersion"] = 2;
        }
        // When no tool is left the key is removed, so the project file does not carry an empty
        // list.
        if (!agentRules.empty()) {
            json::Json rules = json::Json::object();
            rules["rules"] = stringArray(agentRules);
            document["agents"] = std::move(rules);
        } else {
            document.erase("agents");
        }
        json::Json workspace = json::Json::object();
        workspace["name"] = scanned.plan.workspace.name;
        workspace["quorvelFolder"] = folder;
        document["workspace"] = std::move(workspace);
        document["managedEnvFiles"] = stringArray(setupManagedFiles(changes, config, root));
        // The existing map is taken as the start, so files outside this selection keep their
        // environments; the loop overwrites the entries of the files the selection gave
        // environments for.
        json::Json environments =
            document.contains("envFileEnvironments") && document["envFileEnvironments"].is_object()
                ? document["envFileEnvironments"]
                : json::Json::object();
        for (const auto& [file, names] : changes.environmentsByFile) {
            environments[json::JsonString(file.data(), file.size())] = stringArray(names);
        }
        // No key is added for an empty map, which leaves a project that uses no environments
        // without one.
        if (!environments.empty()) {
            document["envFileEnvironments"] = std::move(environments);
        }
    });
}

void reportSetup(const StoredSetupSecrets& secrets, std::size_t replaced, bool rewroteFiles,
                 const std::optional<WorkspaceConfigFile>& config, const std::string& folder,
                 const fs::path& root, std::ostream& out) {
    // replaced counts the values exchanged for references in the files. The reused count further
    // down comes from the vault and covers a part of the same secrets, so the two numbers are not
    // to be added.
    out << "Moved " << replaced << (replaced == 1 ? " secret" : " secrets") << " into the vault folder "
        << folder << ".\n";
    if (secrets.reused > 0) {
        out << secrets.reused << (secrets.reused == 1 ? " was" : " were")
            << " already in the vault folder and kept the stored value.\n";
        // A first setup that finds its secrets there already follows one
        // that stopped midway (or a person who stored them by hand): the
        // stored values may not be the env files' current ones.
        if (!config && !secrets.reusedNames.empty()) {
            std::string names;
            for (const auto& name : secrets.reusedNames) {
                names += (names.empty() ? "" : ", ") + name;
            }
            out << "Found in " << folder
                << " before this setup, left by an earlier setup of this project that did not finish or "
                   "stored there before: "
                << names << ". Check that their stored values are the ones you want.\n";
        }
    }
    // Backups are added together with the planned writes, so a run without writes has none to
    // mention.
    if (rewroteFiles) {
        out << "The env files as they were are kept as backups in the vault; quorvel workspace reset "
               "restores "
               "them.\n";
    }
    out << "Wrote " << workspaceConfigPath(root).string() << ".\n";
}

// Carries out a setup selection against the files as `scanned` read
// them: the vault takes the values and backups first, and only then are
// the files rewritten and the project file written.
int applySetupSelection(const Scanned& scanned, const WorkspaceSetupSelectionPayload& selection,
                        const std::optional<WorkspaceConfigFile>& config, bool direct, const fs::path& root,
                        const WorkspaceHost& host, const WorkspaceBridgeConnect& connect,
                        const ClientFacts& facts, std::ostream& out, std::ostream& err) {
    // From here on the cleaned folder is used in the request, the references and the project file
    // alike. Mixing in selection.quorvelFolder could write "Work/" in one place and "Work" in
    // another.
    const auto folder = cleanFolder(selection.quorvelFolder);
    if (!folder) {
        err << "quorvel: The vault folder must be a path without \".\" or \"..\" pieces or control "
               "characters.\n";
        return ExitStatus::usage;
    }
    SetupChanges changes;
    changes.migration.folder = *folder;
    changes.migration.hostname = host.hostname;
    changes.migration.machineID = host.machineID;
    changes.migration.machineName = host.machineName;
    // Checks every chosen file before the vault is asked, so an outdated selection costs no
    // approval and leaves nothing stored.
    if (const int status = planSetupChanges(scanned, selection, direct, root, changes, err);
        status != ExitStatus::success) {
        return status;
    }
    StoredSetupSecrets secrets;
    // The values have to be in the vault before a file loses them. On failure the env files are
    // still as they were.
    if (const int status = storeSetupSecrets(changes.migration, connect, facts, secrets, err);
        status != ExitStatus::success) {
        return status;
    }
    std::size_t replaced = 0;
    if (const int status =
            rewriteSetupFiles(scanned, changes.writes, secrets.stored, *folder, root, replaced, out, err);
        status != ExitStatus::success) {
        return status;
    }
    // Comes after the env files because a failure here is not fatal: it is printed, the project
    // file is still written, and only the exit status tells of it.
    const AgentRuleOutcome agents = applyAgentRules(scanned.plan, selection, config, root, out, err);
    try {
        // By now the env files hold references, so a failed write leaves a rewritten project
        // without an updated project file. Nothing is rolled back.
        writeSetupProjectFile(scanned, changes, agents.rules, config, *folder, root);
    } catch (const std::exception& error) {
        err << "quorvel: The project file could not be written: " << error.what() << "\n";
        return ExitStatus::failure;
    }
    reportSetup(secrets, replaced, !changes.writes.empty(), config, *folder, root, out);
    return agents.failed ? ExitStatus::failure : ExitStatus::success;
}

// Both are defined further down beside the sync code and declared here because runSetup needs them
// for its plan output.
std::optional<BridgeListPayload> listVault(const WorkspaceBridgeConnect& connect, const ClientFacts& facts);
void markSecretsAlreadyStored(WorkspaceSetupPlanPayload& plan, const std::optional<BridgeListPayload>& vault);

int runSetup(const WorkspaceCommand& command, const fs::path& root, const WorkspaceHost& host,
             const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
             std::ostream& err) {
    const auto mode = command.action == WorkspaceCommand::Action::init
                          ? WorkspaceSetupWizardMode::initWorkspace
                          : WorkspaceSetupWizardMode::update;
    const auto config = readConfig(root);
    // A project file that is there but cannot be used is never written over.
    if (!config && (mode == WorkspaceSetupWizardMode::update || projectFileIsPresent(root))) {
        return reportNoWorkspace(root, err);
    }
    // Checked before the scan, so a plan for a folder that an apply would refuse is not printed.
    if (command.folder && !cleanFolder(*command.folder)) {
        err << "quorvel: The vault folder must be a path without \".\" or \"..\" pieces or control "
               "characters.\n";
        return ExitStatus::usage;
    }
    // scanProject silently leaves out names it does not find, so a mistyped --env-file would end
    // as a setup of nothing. The names are therefore compared with the files on disk here and the
    // known ones listed.
    if (!command.envFiles.empty()) {
        const std::vector<std::string> present = discoverEnvFiles(root);
        for (const std::string& named : command.envFiles) {
            if (std::ranges::find(present, named) == present.end()) {
                std::string known;
                for (const std::string& file : present) {
                    known += (known.empty() ? "" : ", ") + file;
                }
                err << "quorvel: --env-file " << named << " names no env file of this project; "
                    << (known.empty() ? std::string("it has none.") : "its env files are " + known + ".")
                    << "\n";
                return ExitStatus::failure;
            }
        }
    }
    Scanned scanned = scanProject(root, mode, command.folder ? cleanFolder(*command.folder) : std::nullopt,
                                  command.allValues, command.envFiles, command.agents, host.home);
    // Comes before the apply options and returns, so --plan-json writes nothing even when
    // --apply-json is given too.
    if (command.planJSON) {
        // A first setup's secrets that the vault folder holds already (as an
        // init stopped midway leaves them) are told as conflicts: a direct
        // run keeps their stored values. A local preview asks no bridge.
        if (!config && !command.localPreview) {
            markSecretsAlreadyStored(scanned.plan, listVault(connect, facts));
        }
        out << json::dump(scanned.plan.toJson(), json::Style::pretty) << "\n";
        return ExitStatus::success;
    }
    // A direct run applies the plan as proposed: an item already in the
    // vault folder keeps its stored value instead of being refused.
    const bool direct = !command.applyJSON;
    // Starts as the plan's own proposals, which is the selection of a direct run. With
    // --apply-json the file replaces it as a whole, and its ids are compared with the scan just
    // made.
    WorkspaceSetupSelectionPayload selection(scanned.plan, mode);
    if (command.applyJSON && !readSelection(*command.applyJSON, "workspace selection", selection, err)) {
        return ExitStatus::failure;
    }
    return applySetupSelection(scanned, selection, config, direct, root, host, connect, facts, out, err);
}

// The project's rule files that hold Quorvel's block, whichever tool put it
// there, in the order of the tools.
std::vector<std::string> projectRuleFilesWithRules(const fs::path& root) {
    // Goes through the tools that are not offered too and through every file of each, without
    // regard to what the project file lists, so a block is found even when its tool was dropped
    // from the list.
    std::vector<std::string> found;
    for (const auto& tool : workspaceAgentTools) {
        for (const auto file : tool.projectFiles) {
            const std::string name(file);
            // Tools may share a file, so a name already found is not added twice. The test for
            // links comes before the file is read.
            if (name.empty() || std::ranges::find(found, name) != found.end() ||
                !staysInProject(root, fs::path(name))) {
                continue;
            }
            std::error_code error;
            const auto text = readProjectFile(root, root / name, projectFileSizeLimit, error);
            if (text && holdsAgentRules(*text, projectAgentRules())) {
                found.push_back(name);
            }
        }
    }
    return found;
}

// Takes Quorvel's block out of each file; a file that held nothing else was
// the setup's own and goes with it. False when one could not be changed.
bool takeOutProjectRules(const fs::path& root, const std::vector<std::string>& files, std::ostream& out,
                         std::ostream& err) {
    bool changedAll = true;
    for (const auto& file : files) {
        // A failure is remembered and the loop goes on, so one unwritable rule file does not keep
        // the block in the others.
        if (const auto failure = changeAgentRuleFile(root / file, false, projectAgentRules(), 0755)) {
            err << "quorvel: " << *failure << "\n";
            changedAll = false;
            continue;
        }
        std::error_code error;
        // symlink_status looks at the name itself, so a link to an empty file is left alone. error
        // is tested after file_size because that call sets it.
        if (fs::is_regular_file(fs::symlink_status(root / file, error)) &&
            fs::file_size(root / file, error) == 0 && !error) {
            fs::remove(root / file, error);
        }
        out << file << ": Quorvel agent rules were taken out.\n";
    }
    return changedAll;
}

// Gets all backups from the bridge in one request before it changes anything, then restores the
// env files, takes out the agent rules and removes the project file. A single file that fails does
// not stop the rest; it is reported and shows in the exit status. A dry run follows the same path
// up to the first change.
int runReset(const WorkspaceCommand& command, const fs::path& root, const WorkspaceHost& host,
             const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
             std::ostream& err) {
    const auto config = readConfig(root);
    if (!config) {
        return reportNoWorkspace(root, err);
    }
    std::vector<std::string> files;
    for (const auto& managed : config->managedEnvFiles) {
        // These names come from the project file, which may have been written by anyone, and are
        // joined to the root below. Names that do not pass the test are neither asked for nor
        // written.
        if (WorkspaceConfigFile::isUsableManagedEnvFile(managed)) {
            files.push_back(managed);
        }
    }
    WorkspaceRestorePayload restore;
    // files, restore.paths and the answer are matched by position from here on, so the paths have
    // to be added in the order of files.
    for (const auto& file : files) {
        restore.paths.push_back((root / file).string());
    }
    restore.machineID = host.machineID;
    restore.hostname = host.hostname;
    restore.preview = command.dryRun;
    std::vector<WorkspaceRestoreResult::File> answered;
    // Without managed files the bridge is not asked; the rules and the project file can still be
    // removed.
    if (!restore.paths.empty()) {
        using Call = BridgeClientCall<BridgeRequestType::workspaceRestore>;
        BridgeRequest draft = draftRequest(facts);
        const platform::Uuid requestID = draft.id;
        int status = ExitStatus::success;
        const auto reply = answerOf<BridgeRequestType::workspaceRestore>(
            Call::call(connect(), std::move(draft), restore, approvalTimeout), requestID, err, status);
        if (!reply) {
            err << "quorvel: Nothing was reset.\n";
            return status;
        }
        answered = reply->response.payload->files;
        // The loops below index answered with positions in files, so a reply of another length is
        // refused before any of them runs.
        if (answered.size() != files.size()) {
            err << "quorvel: The bridge's answer names other files. Nothing was reset.\n";
            return ExitStatus::failure;
        }
    }
    // A file that cannot be read counts as one without references.
    const auto holdsReferences = [&](const std::string& file) {
        std::error_code error;
        const auto content = readProjectFile(root, root / file, projectFileSizeLimit, error);
        return content && content->find(workspaceReferenceScheme) != std::string::npos;
    };
    const std::vector<std::string> ruleFiles = projectRuleFilesWithRules(root);
    if (command.dryRun) {
        out << "Remove workspace config: " << workspaceConfigPath(root).string() << "\n";
        if (!ruleFiles.empty()) {
            out << "Agent rule artifacts:\n";
            for (const auto& file : ruleFiles) {
                out << "- " << file << ": remove the Quorvel agent rules block\n";
            }
        }
        if (!files.empty()) {
            out << "Managed env files:\n";
            for (const auto& file : files) {
                out << "- " << file << "\n";
            }
            out << "Env file restore:\n";
            for (std::size_t index = 0; index < files.size(); ++index) {
                out << "- " << files[index]
                    << (answered[index].hasBackup ? ": restore from Quorvel scrape backup\n"
                                                  : ": restore unavailable\n");
            }
            std::string unusable;
            // A file without a backup matters only when it still holds references, since nothing
            // can turn them back into values once the workspace is gone. One with plain values
            // loses nothing.
            for (std::size_t index = 0; index < files.size(); ++index) {
                if (!answered[index].hasBackup && holdsReferences(files[index])) {
                    unusable += (unusable.empty() ? "" : ", ") + files[index];
                }
            }
            if (!unusable.empty()) {
                out << "Orphaned env files:\n"
                    << unusable
                    << " would keep unusable quorvel:// references: no backup holds their values.\n";
            }
        }
        return ExitStatus::success;
    }
    std::vector<std::string> stillReferencing;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const auto& file = files[index];
        // A real reset needs the content itself as well as the mark that a backup exists. Without
        // it the file stays as it is and is remembered if it still holds references.
        if (!answered[index].hasBackup || !answered[index].content) {
            if (holdsReferences(file)) {
                stillReferencing.push_back(file);
            }
            continue;
        }
        std::error_code error;
        // The present content is read first because rewriteImportedFile takes both the old and the
        // new bytes.
        const auto present = platform::files::readBoundedFile(root / file, projectFileSizeLimit, error);
        if (!present) {
            err << "quorvel: " << file << " could not be read; it was left as it is.\n";
            stillReferencing.push_back(file);
            continue;
        }
        if (const auto why =
                rewriteImportedFile(root / file, present->view(), answered[index].content->view())) {
            err << "quorvel: " << file << " was not restored: " << *why << ".\n";
            // Counted with the files still referencing, so the reset ends with a failure status
            // although the remaining steps are carried out.
            stillReferencing.push_back(file);
            continue;
        }
        out << "Restored " << file << " from its Quorvel backup.\n";
    }
    const bool rulesOut = takeOutProjectRules(root, ruleFiles, out, err);
    std::error_code error;
    // Done after the env files, as the list of managed files is stored in this file. A file
    // already gone sets no error with this overload, so that case passes as removed.
    fs::remove(workspaceConfigPath(root), error);
    if (error) {
        err << "quorvel: The workspace config could not be removed: " << error.message() << "\n";
        return ExitStatus::failure;
    }
    fs::remove(root / ".quorvel", error); // only when empty
    out << "Removed the workspace config.\n";
    // Checked only now, so a rule file that could not be changed does not keep the project file in
    // place.
    if (!rulesOut) {
        return ExitStatus::failure;
    }
    if (!stillReferencing.empty()) {
        std::string joined;
        for (const auto& file : stillReferencing) {
            joined += (joined.empty() ? "" : ", ") + file;
        }
        out << joined << (stillReferencing.size() == 1 ? " has" : " have")
            << " no backup and still hold quorvel:// references after reset.\n";
        return ExitStatus::failure;
    }
    return ExitStatus::success;
}

// Adds or removes one name and reference pair in the project file without asking the vault whether
// the item exists. The document is edited as JSON instead of being written out from the decoded
// config, so keys of a binding that this code does not know are kept.
int runEnvBinding(const WorkspaceCommand& command, const fs::path& root, std::ostream& out,
                  std::ostream& err) {
    const auto config = readConfig(root);
    if (!config) {
        return reportNoWorkspace(root, err);
    }
    bool changed = false;
    try {
        writeProjectFile(root, [&](json::Json& document) {
            json::Json bindings = json::Json::array();
            if (document.contains("envBindings") && document["envBindings"].is_array()) {
                bindings = document["envBindings"];
            }
            json::Json kept = json::Json::array();
            // Compares a stored entry with the command, by name alone or by name and reference.
            // Entries that are not objects or have no name match nothing and are therefore kept.
            const auto same = [&](const json::Json& binding, bool byNameOnly) {
                return binding.is_object() && binding.contains("name") && binding["name"] == command.name &&
                       (byNameOnly ||
                        (binding.contains("reference") && binding["reference"] == command.reference));
            };
            const bool add = command.action == WorkspaceCommand::Action::envAdd;
            // Schema 1 holds one binding per name; schema 2 may bind a name
            // once per environment, so a new pair is appended.
            const bool onePerName = config->schemaVersion == 1;
            for (const auto& binding : bindings) {
                // An add drops what it replaces and appends the new pair below. With A bound to x,
                // adding A to y leaves only y in schema 1 and both in schema 2; adding the
                // identical pair again leaves one copy in either. A removal drops entries whose
                // name and reference both match.
                if (same(binding, add && onePerName) || (add && same(binding, false))) {
                    // During an add a dropped entry is merely replaced, so changed is set here for
                    // removals and below for the new pair.
                    changed = changed || !add;
                    continue;
                }
                kept.push_back(binding);
            }
            if (add) {
                json::Json binding = json::Json::object();
                binding["name"] = command.name;
                binding["reference"] = command.reference;
                kept.push_back(std::move(binding));
                changed = true;
            }
            document["envBindings"] = std::move(kept);
        });
    } catch (const std::exception& error) {
        err << "quorvel: The project file could not be written: " << error.what() << "\n";
        return ExitStatus::failure;
    }
    if (command.action == WorkspaceCommand::Action::envAdd) {
        out << "Added workspace env binding " << command.name << ".\n";
        return ExitStatus::success;
    }
    // Nothing to remove is what the caller asked for: the app's binding sheet
    // retries a removal whose answer it lost and reads this line as done.
    if (!changed) {
        out << "No workspace env binding " << command.name << " matches that reference.\n";
        return ExitStatus::success;
    }
    out << "Removed workspace env binding " << command.name << ".\n";
    return ExitStatus::success;
}

// Whether `folder` is `parent` or lies below it.
bool folderIsWithin(std::string_view folder, std::string_view parent) {
    // The slash is required after the parent's name: "Work/api" lies within "Work", while
    // "Workshop" does not, as its fifth character is "s". The size test comes first so that the
    // index stays inside the text.
    return folder == parent ||
           (folder.size() > parent.size() && folder.starts_with(parent) && folder[parent.size()] == '/');
}

// The vault's passwords and API keys, or none when the bridge cannot be
// asked: the rows then say they were not verified instead of guessing.
std::optional<BridgeListPayload> listVault(const WorkspaceBridgeConnect& connect, const ClientFacts& facts) {
    using Call = BridgeClientCall<BridgeRequestType::list>;
    try {
        BridgeRequest draft = draftRequest(facts);
        const platform::Uuid requestID = draft.id;
        // Takes the messages answerOf would print. A vault that cannot be asked is no error for
        // the caller, which goes on with unverified rows or unmarked secrets.
        std::ostringstream quiet;
        int status = ExitStatus::success;
        auto reply = answerOf<BridgeRequestType::list>(
            Call::call(connect(), std::move(draft), approvalTimeout), requestID, quiet, status);
        if (!reply || !reply->response.payload) {
            return std::nullopt;
        }
        return std::move(*reply->response.payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Turns the proposed create of a secret into reuse when the folder already holds an item of its
// name. Without a vault answer the plan is left as it was, so a missing mark does not prove that
// there is no conflict.
void markSecretsAlreadyStored(WorkspaceSetupPlanPayload& plan,
                              const std::optional<BridgeListPayload>& vault) {
    if (!vault) {
        return;
    }
    const std::string& folder = plan.workspace.quorvelFolder;
    std::set<std::string> stored;
    const auto collect = [&](const auto& list) {
        for (const auto& entry : list) {
            // The folder has to be the same; items in folders below it do not count. Passwords and
            // API keys go into one set, so a name stored under the other kind is marked too.
            if (entry.common.folderPath == folder) {
                stored.insert(entry.name);
            }
        }
    };
    collect(vault->passwords);
    collect(vault->apiKeys);
    for (WorkspaceSetupEnvFile& file : plan.envFiles) {
        for (WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            if (!stored.contains(secret.itemName)) {
                continue;
            }
            secret.hasConflict = true;
            secret.action = WorkspaceSetupSecretAction::reuse;
            secret.conflict = "Already in " + folder +
                              " before this setup, left by an earlier setup of this project that did not "
                              "finish or stored there before; a direct run keeps the stored value.";
        }
    }
}

// The rows shown for a sync together with the scan they were made from. The scan is kept because
// rows that move a plaintext value are carried out by applySetupSelection on those same bytes.
struct SyncPlan {
    Scanned scanned;
    WorkspaceSyncPlanPayload plan;
    std::string folder;
};

std::string syncItemType(VaultImportCategory category) {
    return std::string(importCategoryKind(category).typeWord);
}

// A variable name for a vault item the workspace does not bind yet.
std::string variableNameFor(std::string_view itemName) {
    // Works byte by byte with plain ASCII ranges, so the locale has no say. "my key-2" becomes
    // MY_KEY_2, and "2fa" becomes _2FA because a variable name cannot begin with a digit. An empty
    // name gives "_". A letter of two UTF-8 bytes gives two underscores.
    std::string name;
    for (const char c : itemName) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        name += plain ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : '_';
    }
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) {
        name.insert(name.begin(), '_');
    }
    return name;
}

// The rows of a workspace against its vault folder: every reference of the
// managed env files and of the bindings, every item of the folder that
// nothing references, and every plaintext secret added to a managed file
// since its setup.
SyncPlan planSync(const fs::path& root, const WorkspaceConfigFile& config, const std::string& folder,
                  const std::optional<BridgeListPayload>& vault) {
    // Scanned without the wish for all values, so a sync proposes what the scan itself takes for
    // secrets. The folder is passed in and thus overrides the one in the project file.
    SyncPlan sync{scanProject(root, WorkspaceSetupWizardMode::update, folder, false), {}, folder};
    WorkspaceSetupPlanPayload& setup = sync.scanned.plan;
    // Env files that no setup has taken on are not part of a sync. They leave the plan only; their
    // bytes stay in scanned.files.
    std::erase_if(setup.envFiles, [&](const WorkspaceSetupEnvFile& file) {
        return std::ranges::find(config.managedEnvFiles, file.relativePath) == config.managedEnvFiles.end();
    });
    WorkspaceSyncPlanPayload& plan = sync.plan;
    plan.workspace = setup.workspace;
    // IDs, as uppercase text, of the vault items some reference leads to. referenceRow fills it
    // and extras reads it, so the files and the bindings have to be gone through before the
    // vault's lists.
    std::set<std::string> referencedItems;

    // Finds an item by ID or by name, as references come in both forms, and gives back its ID and
    // present name. The first match in the list wins, and the folder is not compared here.
    const auto findItem = [&](const std::string& kind,
                              const std::string& item) -> std::optional<std::pair<std::string, std::string>> {
        if (!vault) {
            return std::nullopt;
        }
        const auto match = [&](const auto& list) -> std::optional<std::pair<std::string, std::string>> {
            for (const auto& entry : list) {
                // For an item that is no valid ID parse gives none, which equals no entry's ID, so
                // the name decides.
                if (platform::Uuid::parse(item) == entry.id || entry.name == item) {
                    return std::pair{entry.id.uppercaseString(), entry.name};
                }
            }
            return std::nullopt;
        };
        return kind == "password" ? match(vault->passwords) : match(vault->apiKeys);
    };
    const auto referenceRow = [&](std::string id, const std::string& name, const std::string& value,
                                  const std::optional<std::string>& file,
                                  std::optional<std::vector<std::string>> environments) {
        const WorkspaceSetupReference reference = existingReference(file.value_or(""), name, value);
        WorkspaceSyncRowPayload row;
        row.id = std::move(id);
        row.envName = name;
        row.itemName = reference.item;
        row.itemType = reference.itemType;
        row.expectedReference = value;
        row.folderPath = reference.folderPath.value_or("");
        row.sourceEnvFile = file;
        row.sourceEnvironments = std::move(environments);
        // Tested before the vault is considered: a reference into another folder, or one that
        // names no folder, is none of this workspace's business whether or not the vault answered.
        if (!reference.folderPath || !folderIsWithin(*reference.folderPath, folder)) {
            row.status = WorkspaceSyncStatus::external;
        } else if (!vault) {
            row.status = WorkspaceSyncStatus::unverified;
            // Without an answer from the vault the row is shown but proposes nothing, so a direct
            // sync passes over it.
            row.action = WorkspaceSyncAction::skip;
        } else if (const auto found = findItem(reference.itemType, reference.item)) {
            row.status = WorkspaceSyncStatus::satisfied;
            // The reference may name the item by its ID; the row then shows the name the vault has
            // for it.
            row.itemName = found->second;
            row.localReference = value;
            referencedItems.insert(found->first);
        } else {
            row.status = WorkspaceSyncStatus::missingLocally;
            row.selected = true;
        }
        plan.rows.push_back(std::move(row));
    };

    for (const WorkspaceSetupEnvFile& file : setup.envFiles) {
        const ScannedFile& scanned = sync.scanned.files.at(file.relativePath);
        std::optional<std::vector<std::string>> environments = file.selectedEnvironments;
        for (const auto& entry : EnvFileParser::parse(scanned.content.view())) {
            if (std::string_view(entry.value).starts_with(workspaceReferenceScheme)) {
                referenceRow("reference:" + file.relativePath + ":" + entry.name, entry.name,
                             std::string(std::string_view(entry.value)), file.relativePath, environments);
            }
        }
        // The id is taken over from the setup plan, file version included. runSync uses it to find
        // the same secret again when it turns chosen rows into a setup selection.
        for (const WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            WorkspaceSyncRowPayload row;
            row.id = secret.id;
            row.envName = secret.key;
            row.itemName = secret.itemName;
            row.itemType = syncItemType(secret.category.value_or(VaultImportCategory::apiKey));
            row.folderPath = folder;
            row.status = WorkspaceSyncStatus::missingLocally;
            row.sourceEnvFile = file.relativePath;
            row.sourceEnvironments = environments;
            row.selected = true;
            // The value is in the file: it moves into the vault and the file
            // keeps a reference, as a setup would do.
            row.action = WorkspaceSyncAction::moveExisting;
            plan.rows.push_back(std::move(row));
        }
    }
    for (const WorkspaceConfigFile::EnvBinding& binding :
         config.envBindings.value_or(std::vector<WorkspaceConfigFile::EnvBinding>{})) {
        // A binding belongs to the project and not to an env file, so the row has neither a source
        // file nor environments.
        referenceRow("binding:" + binding.name + ":" + binding.reference, binding.name, binding.reference,
                     std::nullopt, std::nullopt);
    }
    // Unreferenced items can be told only from a vault listing. Without one the plan has no such
    // rows at all.
    if (vault) {
        const auto extras = [&](const auto& list, std::string_view kind,
                                VaultImportPayload::Kind referenceKind) {
            for (const auto& entry : list) {
                const auto& itemFolder = entry.common.folderPath;
                // Items without a folder, items outside the workspace folder and items that a
                // reference above already led to are left out.
                if (!itemFolder || !folderIsWithin(*itemFolder, folder) ||
                    referencedItems.contains(entry.id.uppercaseString())) {
                    continue;
                }
                WorkspaceSyncRowPayload row;
                row.id = "item:" + entry.id.uppercaseString();
                row.envName = variableNameFor(entry.name);
                row.itemName = entry.name;
                row.itemType = std::string(kind);
                // Set on every row with the status localExtra; runSync relies on that when it
                // binds such a row. The item's own folder is used, which may lie below the
                // workspace folder.
                row.localReference = vaultReference(referenceKind, entry.id) + folderQuery(*itemFolder);
                row.folderPath = *itemFolder;
                row.status = WorkspaceSyncStatus::localExtra;
                row.action = WorkspaceSyncAction::addToConfig;
                plan.rows.push_back(std::move(row));
            }
        };
        extras(vault->passwords, vaultItemKind(VaultItemType::password).typeWord,
               VaultImportPayload::Kind::password);
        extras(vault->apiKeys, vaultItemKind(VaultItemType::apiKey).typeWord,
               VaultImportPayload::Kind::apiKey);
    }
    return sync;
}

// Compares the workspace with its vault folder and carries out the chosen rows. Moves go through
// applySetupSelection like a setup, bindings through runEnvBinding. When the vault cannot be
// listed a plan is still printed, with its references inside the folder marked unverified.
int runSync(const WorkspaceCommand& command, const fs::path& root, const WorkspaceHost& host,
            const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
            std::ostream& err) {
    const auto config = readConfig(root);
    if (!config) {
        return reportNoWorkspace(root, err);
    }
    // The folder from the project file is cleaned just like a typed one, as that file may have
    // been edited by hand.
    const auto folder = cleanFolder(command.folder ? *command.folder : config->workspace.quorvelFolder);
    if (!folder) {
        err << "quorvel: The vault folder must be a path without \".\" or \"..\" pieces or control "
               "characters.\n";
        return ExitStatus::usage;
    }
    SyncPlan sync = planSync(root, *config, *folder, listVault(connect, facts));
    if (command.planJSON) {
        out << json::dump(sync.plan.toJson(), json::Style::pretty) << "\n";
        return ExitStatus::success;
    }
    // A direct run carries out the rows as the plan proposes them.
    WorkspaceSyncSelectionPayload selection(sync.plan);
    if (command.applyJSON && !readSelection(*command.applyJSON, "workspace sync selection", selection, err)) {
        return ExitStatus::failure;
    }
    // Every chosen row is checked before anything changes.
    std::set<std::string> moved;
    // Points into sync.plan.rows, so that vector must not grow or be reordered until the bindings
    // have been added.
    std::vector<const WorkspaceSyncRowPayload*> bound;
    for (const WorkspaceSyncRowSelection& chosen : selection.rows) {
        // Rows are found by id in the plan just made. A row of an older review whose file has been
        // written since has another id and stops the sync.
        const auto row = std::ranges::find(sync.plan.rows, chosen.id, &WorkspaceSyncRowPayload::id);
        if (row == sync.plan.rows.end()) {
            err << "quorvel: The workspace changed after the review. Refresh the review; nothing was "
                   "changed.\n";
            return ExitStatus::failure;
        }
        // The choice has to fit the row: a move needs a row that proposes one, a binding needs an
        // item nothing references. none and skip pass without effect, and every other combination
        // is refused.
        if (chosen.action == WorkspaceSyncAction::moveExisting &&
            row->action == WorkspaceSyncAction::moveExisting) {
            moved.insert(row->id);
        } else if (chosen.action == WorkspaceSyncAction::addToConfig &&
                   row->status == WorkspaceSyncStatus::localExtra) {
            bound.push_back(&*row);
        } else if (chosen.action != WorkspaceSyncAction::none && chosen.action != WorkspaceSyncAction::skip) {
            err << "quorvel: " << row->envName << " cannot be synced with " << rawValue(chosen.action)
                << " here. Choose another action; nothing was changed.\n";
            return ExitStatus::failure;
        }
    }
    if (!moved.empty()) {
        // A copy of the setup plan is reduced to the chosen rows by setting the others to skip.
        // Nothing is erased, so the ids still match the untouched scan that is passed along with
        // it.
        WorkspaceSetupPlanPayload chosen = sync.scanned.plan;
        chosen.workspace.quorvelFolder = *folder;
        for (WorkspaceSetupEnvFile& file : chosen.envFiles) {
            for (WorkspaceSetupPlanSecret& secret : file.reviewItems) {
                if (!moved.contains(secret.id)) {
                    secret.action = Action::skip;
                }
            }
        }
        // direct is false here, so a moved secret goes out as create and not as reuse. A vault
        // item of the same name is therefore not silently taken in place of the value in the file.
        const int status = applySetupSelection(
            sync.scanned, WorkspaceSetupSelectionPayload(chosen, WorkspaceSetupWizardMode::update), config,
            false, root, host, connect, facts, out, err);
        if (status != ExitStatus::success) {
            return status;
        }
    }
    // Runs after the moves because those write the project file as well; runEnvBinding reads it
    // anew each time and adds to what is there. If one binding fails, the earlier ones stay.
    for (const WorkspaceSyncRowPayload* row : bound) {
        WorkspaceCommand add;
        add.action = WorkspaceCommand::Action::envAdd;
        add.name = row->envName;
        add.reference = *row->localReference;
        if (const int status = runEnvBinding(add, root, out, err); status != ExitStatus::success) {
            return status;
        }
    }
    out << "Synced " << moved.size() + bound.size() << (moved.size() + bound.size() == 1 ? " row" : " rows")
        << " of the workspace with the vault folder " << *folder << ".\n";
    return ExitStatus::success;
}

} // namespace

// Gives back either a complete command or a message with the way to the help, and does not look at
// the disk except for nothing: names of env files are checked later by runSetup. An unknown option
// is an error instead of being ignored, so a mistyped --plan-json cannot turn a preview into a
// real run.
std::variant<WorkspaceCommand, UsageError> parseWorkspaceCommand(const std::vector<std::string>& words) {
    WorkspaceCommand command;
    if (words.empty()) {
        return workspaceUsage(
            "\"workspace\" needs a command: init, update, status, run, sync, reset, env or guard.");
    }
    const std::string& verb = words.front();
    std::size_t index = 1;
    if (verb == "init" || verb == "update") {
        command.action = verb == "init" ? WorkspaceCommand::Action::init : WorkspaceCommand::Action::update;
        for (; index < words.size(); ++index) {
            const std::string& word = words[index];
            // An option that needs a value but stands last falls through to the unknown option
            // message. The next word is taken as the value whatever it is, so "--folder --yes"
            // names a folder "--yes".
            const bool hasValue = index + 1 < words.size();
            if (word == "--plan-json") {
                command.planJSON = true;
            } else if (word == "--all-values") {
                command.allValues = true;
            } else if (word == "--local-preview") {
                command.localPreview = true;
            } else if (word == "--yes") {
                // A direct run applies the plan as proposed; --yes says so
                // outright, as scripts and pasted commands do.
            } else if ((word == "--folder" || word == "--apply-json" || word == "--agent" ||
                        word == "--env-file") &&
                       hasValue) {
                const std::string& value = words[++index];
                if (word == "--folder") {
                    command.folder = value;
                } else if (word == "--apply-json") {
                    command.applyJSON = value;
                } else if (word == "--env-file") {
                    // Normalised so that "./.env" becomes ".env", the form discoverEnvFiles
                    // returns and runSetup compares with.
                    command.envFiles.push_back(fs::path(value).lexically_normal().string());
                } else {
                    // Any known identifier is accepted, also of a tool that is not offered;
                    // planAgentRules then chooses the offered tool with the same title. The
                    // message lists the offered ones.
                    const auto* tool = workspaceAgentTool(value);
                    if (tool == nullptr) {
                        std::string known;
                        for (const auto& offered : workspaceAgentTools) {
                            if (offered.isOffered) {
                                known += (known.empty() ? "" : ", ") + std::string(offered.identifier);
                            }
                        }
                        return workspaceUsage("Unknown agent tool \"" + value + "\": use " + known + ".");
                    }
                    command.agents.push_back(std::string(tool->identifier));
                }
            } else {
                return workspaceUsage("Unknown option \"" + word + "\" for workspace " + verb + ".");
            }
        }
        return command;
    }
    if (verb == "sync") {
        command.action = WorkspaceCommand::Action::sync;
        for (; index < words.size(); ++index) {
            const std::string& word = words[index];
            const bool hasValue = index + 1 < words.size();
            if (word == "--plan-json") {
                command.planJSON = true;
            } else if ((word == "--folder" || word == "--apply-json") && hasValue) {
                (word == "--folder" ? command.folder : command.applyJSON) = words[++index];
            } else {
                return workspaceUsage("Unknown option \"" + word + "\" for workspace sync.");
            }
        }
        return command;
    }
    if (verb == "reset") {
        command.action = WorkspaceCommand::Action::reset;
        for (; index < words.size(); ++index) {
            if (words[index] == "--dry-run") {
                command.dryRun = true;
            } else if (words[index] == "--yes") {
                command.confirmed = true;
            } else {
                return workspaceUsage("Unknown option \"" + words[index] + "\" for workspace reset.");
            }
        }
        // A reset has to be asked for with --yes or previewed with --dry-run. When both are given
        // the dry run wins, since runReset returns before its first change.
        if (!command.dryRun && !command.confirmed) {
            return workspaceUsage(
                "workspace reset rewrites the env files: add --yes, or --dry-run to see what it "
                "would do.");
        }
        return command;
    }
    // Has to stand before the env branch, which knows add and remove only. "env list" would
    // otherwise be answered with the usage of the wrong commands.
    if (isWorkspaceModelCommand(words) && verb != "reset" && verb != "init") {
        // The tool hands these on when they come first on its command line.
        return workspaceUsage("Give the options of workspace " + verb + " after it.");
    }
    if (verb == "env") {
        // Positional only: a name or reference from a cloned project file
        // that begins with "-" is still a name or a reference.
        if (words.size() != 4 || (words[1] != "add" && words[1] != "remove")) {
            return workspaceUsage("Use quorvel workspace env add|remove NAME REFERENCE, or env "
                                  "list|use NAME|clear|validate.");
        }
        command.action =
            words[1] == "add" ? WorkspaceCommand::Action::envAdd : WorkspaceCommand::Action::envRemove;
        command.name = words[2];
        command.reference = words[3];
        if (!isVariableName(command.name)) {
            return workspaceUsage("\"" + command.name + "\" is no variable name.");
        }
        // With this test a binding added here is long enough for existingReference to cut the
        // scheme off when a sync reads it back.
        if (!command.reference.starts_with(workspaceReferenceScheme) ||
            hasControlCharacter(command.reference)) {
            return workspaceUsage("A binding's reference begins with quorvel://.");
        }
        return command;
    }
    return workspaceUsage("Unknown workspace command \"" + verb +
                          "\": use init, update, status, run, sync, reset, env or guard.");
}

// Covers commands such as status and run too, which parseWorkspaceCommand does not turn into a
// command. The agent tools are typed out in this text, while the parser's error message builds its
// list from workspaceAgentTools, so a newly offered tool has to be added here by hand.
std::string workspaceCommandHelp() {
    return "Usage: quorvel workspace init|update [--folder <vault folder>] [--env-file <file>]... [--agent "
           "<tool>]...\n"
           "                                     [--all-values] [--yes] [--plan-json] [--apply-json <file>]\n"
           "       quorvel workspace status\n"
           "       quorvel workspace run [--environment <name> | --default-only] [--dry-run] -- "
           "<command>...\n"
           "       quorvel workspace env list | use <name> | use Default | clear | validate\n"
           "       quorvel workspace sync [--folder <vault folder>] [--plan-json] [--apply-json <file>]\n"
           "       quorvel workspace reset --dry-run|--yes\n"
           "       quorvel workspace env add|remove NAME REFERENCE\n"
           "       quorvel workspace guard --print-env\n"
           "\n"
           "init and update move the secrets of the project's .env files into the vault folder, replace\n"
           "each value with its quorvel:// reference and write .quorvel/workspace.json; the files as they\n"
           "were are kept as backups in the vault. --env-file takes only the files named, --agent writes\n"
           "Quorvel's rules into the project's rule file of that coding agent (claude-code, codex, cursor,\n"
           "copilot, devin, antigravity), --plan-json prints what they would do and changes nothing; in\n"
           "it a first setup's secret that the vault folder holds already has \"hasConflict\": true, the\n"
           "action \"reuse\" and a \"conflict\" that says so. status shows the workspace, its files and\n"
           "whether it is ready; run runs a command with the workspace's references resolved into its\n"
           "environment (see quorvel workspace run --help); env lists, keeps and checks the environment\n"
           "those references resolve for. sync compares the references with the vault folder and moves\n"
           "secrets added since into it. reset puts the backed-up files back and removes the workspace\n"
           "config. No value is ever printed.\n";
}

// Gives the decoded config or a finished sentence that callers print as it is. The error codes are
// told apart so that a file which is too large, no regular file or unreadable is not mistaken for
// a missing one. A decoded config must also pass isValid, so callers that get one need no further
// check of its form.
std::variant<WorkspaceConfigFile, std::string> readWorkspaceProject(const fs::path& root) {
    const fs::path file = workspaceConfigPath(root);
    std::error_code error;
    const auto bytes = readWorkspaceConfigBytes(root, error);
    if (!bytes) {
        if (error == std::errc::no_such_file_or_directory) {
            return std::string(missingWorkspace) + " in " + root.string() + ".";
        }
        if (error == std::errc::file_too_large) {
            return "The project file " + file.string() + " is larger than " +
                   std::to_string(WorkspaceConfigFile::sizeLimit / (1024 * 1024)) +
                   " MiB, more than a workspace file holds; it was not read.";
        }
        if (error == std::errc::invalid_argument) {
            return "The project file " + file.string() + " is not a regular file; it was not read.";
        }
        if (error == std::errc::permission_denied) {
            return "The project file " + file.string() +
                   " cannot be read: it is not readable, or it leads out of the project.";
        }
        return "The project file " + file.string() + " cannot be read: " + error.message() + ".";
    }
    auto config = WorkspaceConfigFile::decode(*bytes);
    if (!config || !config->isValid()) {
        return "The project file " + file.string() + " is not a workspace file this tool reads.";
    }
    return std::move(*config);
}

// Walks from the directory upwards and returns the first folder with a project file that also
// qualifies as a root. From /home/me/shop/api it finds /home/me/shop. The file's presence is
// enough here; whether it can be used shows when it is read. None means there is no such folder,
// or that the directory could not be resolved.
std::optional<fs::path> nearestWorkspaceRoot(const fs::path& directory, const fs::path& home) {
    std::error_code error;
    // Resolving links first makes each parent_path step lead to the real parent and lets the
    // comparison with the resolved home work.
    fs::path current = fs::canonical(directory, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path ownHome = fs::weakly_canonical(home, error);
    // Neither the file system root nor the home folder is tested, in keeping with
    // validatedWorkspaceRoot, which refuses both as a workspace.
    while (current != current.root_path() && current != ownHome) {
        struct stat facts {};
        if (::lstat(workspaceConfigPath(current).c_str(), &facts) == 0 &&
            isWorkspaceRootCandidate(current, home)) {
            return current;
        }
        struct stat here {};
        struct stat parent {};
        // Comes after the test for a project file, so the folder at a mount point is still looked
        // at itself before the walk ends there.
        if (::stat(current.c_str(), &here) != 0 || ::stat(current.parent_path().c_str(), &parent) != 0 ||
            here.st_dev != parent.st_dev) {
            // What lies above a mount point is another file system's.
            return std::nullopt;
        }
        current = current.parent_path();
    }
    return std::nullopt;
}

// True for status, run, reset and init, and for env followed by list, use, clear or validate. A
// bare env, env add and env remove give false and are left to parseWorkspaceCommand.
bool isWorkspaceModelCommand(const std::vector<std::string>& words) {
    if (words.empty()) {
        return false;
    }
    // init also records the project among the known roots, kept in a store
    // this tool does not link.
    if (words[0] == "status" || words[0] == "run" || words[0] == "reset" || words[0] == "init") {
        return true;
    }
    return words[0] == "env" && words.size() > 1 &&
           (words[1] == "list" || words[1] == "use" || words[1] == "clear" || words[1] == "validate");
}

WorkspaceHost WorkspaceHost::current() {
    WorkspaceHost host;
    host.workingDirectory = fs::current_path();
    host.home = platform::paths::homeDirectory();
    // The moved secrets are recorded under the tool's own identifier for
    // this computer, the one `quorvel list` keeps items of, so that the
    // list shows them without --all-machines.
    auto machine = currentImportMachine(host.home);
    host.hostname = std::move(machine.hostname);
    // Copied from host.hostname, because machine.hostname has just been moved from.
    host.machineName = host.hostname;
    host.machineID = std::move(machine.identifier);
    // An empty identifier is replaced by the host name. Setup sends this value with the backups
    // and reset sends it when asking for them, so it has to come out the same in both runs.
    if (host.machineID.empty()) {
        host.machineID = host.hostname;
    }
    return host;
}

// Gives the resolved working directory, or a sentence saying why it cannot be a workspace. Later
// code joins paths to this root and sends them to the vault as keys of the backups, so a resolved
// form matters: the same project reached through a link gets the same paths.
std::variant<fs::path, std::string> validatedWorkspaceRoot(const WorkspaceHost& host) {
    std::error_code error;
    const fs::path root = fs::canonical(host.workingDirectory, error);
    if (error) {
        return "The folder " + host.workingDirectory.string() + " cannot be read.";
    }
    const fs::path home = fs::weakly_canonical(host.home, error);
    struct stat here {};
    struct stat parent {};
    // A folder on another device than its parent is where a file system is mounted. The file
    // system root is its own parent and passes this test, which is why it is compared separately
    // below.
    const bool mountPoint = ::stat(root.c_str(), &here) == 0 &&
                            ::stat(root.parent_path().c_str(), &parent) == 0 && here.st_dev != parent.st_dev;
    if (root == root.root_path() || root == home || mountPoint) {
        return "A workspace is a project folder, not " + root.string() + ".";
    }
    return root;
}

// The proposal alone, for callers that want to show it. The scanned bytes are dropped with the
// Scanned, and no vault is asked, so secrets already stored there are not marked as conflicts. The
// folder is used as given.
WorkspaceSetupPlanPayload planWorkspaceSetup(const fs::path& root, WorkspaceSetupWizardMode mode,
                                             const std::optional<std::string>& folder, bool allValues,
                                             const std::vector<std::string>& agents, const fs::path& home) {
    return scanProject(root, mode, folder, allValues, {}, agents, home).plan;
}

// The single entry for parsed commands. The root is checked here once, so the runners can take the
// path they are given as a resolved project folder.
int runWorkspaceCommand(const WorkspaceCommand& command, const WorkspaceHost& host,
                        const WorkspaceBridgeConnect& connect, const ClientFacts& facts, std::ostream& out,
                        std::ostream& err) {
    const auto root = validatedWorkspaceRoot(host);
    if (const auto* refused = std::get_if<std::string>(&root)) {
        err << "quorvel: " << *refused << "\n";
        return ExitStatus::failure;
    }
    const fs::path& project = std::get<fs::path>(root);
    switch (command.action) {
    case WorkspaceCommand::Action::init:
    case WorkspaceCommand::Action::update:
        return runSetup(command, project, host, connect, facts, out, err);
    case WorkspaceCommand::Action::reset:
        return runReset(command, project, host, connect, facts, out, err);
    case WorkspaceCommand::Action::envAdd:
    case WorkspaceCommand::Action::envRemove:
        return runEnvBinding(command, project, out, err);
    case WorkspaceCommand::Action::sync:
        return runSync(command, project, host, connect, facts, out, err);
    }
    // Reached for an action without a case above, which then ends as a failure and changes
    // nothing.
    return ExitStatus::failure;
}

} // namespace quorvel::cli
