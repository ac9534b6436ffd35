#include "QuorvelCLI/WorkspaceCommandSupport.hpp"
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

namespace quorvel::cli::workspace {

namespace {

// Changes whenever the file is written: a selection made for another
// version of the file does not apply to it.
std::string fileVersion(const fs::path& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) {
        return "0";
    }
    return std::to_string(facts.st_ino) + "-" + std::to_string(facts.st_size) + "-" +
           std::to_string(facts.st_mtim.tv_sec) + "." + std::to_string(facts.st_mtim.tv_nsec);
}

std::string referenceByName(VaultImportCategory category, std::string_view name, std::string_view folder) {
    const std::string encoded = platform::percentEncode(name);
    return category == VaultImportCategory::password
               ? "quorvel://password/" + encoded + "/password" + folderQuery(folder)
               : "quorvel://api-key/" + encoded + "/key" + folderQuery(folder);
}

// The agent tools a setup offers, each with the rule file it writes into
// the project and whether that file, or the tool's global rules in `home`,
// hold Quorvel's block already. Those the project file lists stay chosen;
// `agents` adds to them.
std::vector<WorkspaceSetupAgentRule> planAgentRules(const fs::path& root, const fs::path& home,
                                                    const std::optional<WorkspaceConfigFile>& config,
                                                    const std::vector<std::string>& agents) {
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
        const auto listed = [&](std::string_view identifier) {
            return (config && config->agents &&
                    std::ranges::find(config->agents->rules, identifier) != config->agents->rules.end()) ||
                   std::ranges::find(agents, identifier) != agents.end();
        };
        WorkspaceSetupAgentRule rule;
        rule.id = std::string(tool.identifier);
        rule.label = std::string(tool.title);
        rule.targetPath = std::string(tool.projectFiles[0]);
        rule.selectedByDefault =
            listed(tool.identifier) ||
            std::ranges::any_of(workspaceAgentTools, [&](const WorkspaceAgentTool& alias) {
                return !alias.isOffered && alias.title == tool.title && listed(alias.identifier);
            });
        rule.selected = rule.selectedByDefault;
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

} // namespace

// The vault's kind an import category names: its words are the kind's.
const VaultItemKind& importCategoryKind(VaultImportCategory category) {
    return vaultItemKind(category == VaultImportCategory::password ? VaultItemType::password
                                                                   : VaultItemType::apiKey);
}

bool hasControlCharacter(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// A vault folder path as typed: pieces trimmed, empty ones dropped; none
// when a piece is "." or ".." or anything holds a control character.
std::optional<std::string> cleanFolder(std::string_view path) {
    if (hasControlCharacter(path)) {
        return std::nullopt;
    }
    std::string cleaned;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        std::string_view piece = path.substr(start, slash - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) {
            piece.remove_suffix(1);
        }
        if (piece == "." || piece == "..") {
            return std::nullopt;
        }
        if (!piece.empty()) {
            cleaned += (cleaned.empty() ? "" : "/") + std::string(piece);
        }
        start = slash + 1;
    }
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
    for (const auto& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        if (name != ".env" && !name.starts_with(".env.")) {
            continue;
        }
        if (name.ends_with(".example") || name.ends_with(".sample")) {
            continue;
        }
        struct stat facts {};
        if (::lstat(entry.path().c_str(), &facts) == 0 && S_ISREG(facts.st_mode)) {
            names.push_back(name);
        }
    }
    std::ranges::sort(names);
    return names;
}

std::string folderQuery(std::string_view folder) {
    return "?folder=" + platform::percentEncode(folder);
}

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
    struct stat facts {};
    return ::lstat(workspaceConfigPath(root).c_str(), &facts) == 0;
}

// Why a command needing the workspace stops: the reason the project file
// cannot be used.
int reportNoWorkspace(const fs::path& root, std::ostream& err) {
    err << "quorvel: " << std::get<std::string>(readWorkspaceProject(root)) << "\n";
    return ExitStatus::failure;
}

WorkspaceSetupReference existingReference(const std::string& file, const std::string& name,
                                          std::string_view value) {
    std::string_view rest = value.substr(workspaceReferenceScheme.size());
    const std::string_view query =
        rest.find('?') == rest.npos ? std::string_view() : rest.substr(rest.find('?') + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::string_view kind = rest.substr(0, rest.find('/'));
    std::string_view item =
        rest.find('/') == rest.npos ? std::string_view() : rest.substr(rest.find('/') + 1);
    item = item.substr(0, item.find('/'));
    WorkspaceSetupReference reference{file, std::string(kind),
                                      platform::percentDecode(item).value_or(std::string(item)), std::nullopt,
                                      name + "=" + std::string(value)};
    if (query.starts_with("folder=")) {
        const std::string_view folder =
            query.substr(7, query.find('&') == query.npos ? query.npos : query.find('&') - 7);
        reference.folderPath = platform::percentDecode(folder);
    }
    return reference;
}

Scanned scanProject(const fs::path& root, WorkspaceSetupWizardMode mode,
                    const std::optional<std::string>& folder, bool allValues,
                    const std::vector<std::string>& onlyEnvFiles, const std::vector<std::string>& agents,
                    const fs::path& home) {
    Scanned scanned;
    const auto config = readConfig(root);
    WorkspaceSetupPlanPayload& plan = scanned.plan;
    plan.mode = mode;
    plan.workspace.root = root.string();
    plan.workspace.name = config ? config->workspace.name : root.filename().string();
    plan.workspace.quorvelFolder =
        folder ? *folder : (config ? config->workspace.quorvelFolder : "Workspaces/" + plan.workspace.name);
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
        const std::string version = fileVersion(path);
        ImportScanOptions options;
        options.path = path;
        options.allValues = allValues;
        auto scan = scanForImport(options, {});
        ScannedFile file{name, {}, std::move(scan.items)};
        if (auto content = scan.contents.find(path.string()); content != scan.contents.end()) {
            file.content = std::move(content->second);
        } else {
            std::error_code error;
            auto bytes = platform::files::readBoundedFile(path, options.maximumFileSize, error);
            file.content = bytes ? std::move(*bytes) : SecretBytes();
        }
        WorkspaceSetupEnvFile envFile;
        envFile.id = name;
        envFile.relativePath = name;
        envFile.selected = true;
        envFile.selectedByDefault = true;
        if (config && config->envFileEnvironments) {
            if (const auto chosen = config->envFileEnvironments->find(name);
                chosen != config->envFileEnvironments->end()) {
                envFile.selectedEnvironments = chosen->second;
            }
        }
        for (const auto& entry : EnvFileParser::parse(file.content.view())) {
            if (std::string_view(entry.value).starts_with(workspaceReferenceScheme)) {
                ++envFile.quorvelReferenceCount;
                plan.unverifiedReferences.push_back(existingReference(name, entry.name, entry.value));
            }
        }
        for (const ImportCandidate& candidate : file.candidates) {
            const std::size_t offset = candidate.valueRange ? candidate.valueRange->first : 0;
            const auto line =
                1 + std::count(file.content.view().begin(), file.content.view().begin() + offset, '\n');
            const VaultImportCategory category = candidate.category.value_or(VaultImportCategory::apiKey);
            WorkspaceSetupPlanSecret secret;
            secret.id = version + ":" + std::to_string(line) + ":" + candidate.name;
            secret.key = candidate.name;
            secret.itemName = candidate.name;
            secret.lineNumber = line;
            secret.type = std::string(importCategoryKind(category).setupWord);
            secret.confidence = looksLikeSecretName(candidate.name) ? "high" : "low";
            secret.selected = true;
            secret.selectedByDefault = true;
            secret.action = Action::create;
            secret.storePath = plan.workspace.quorvelFolder + "/" + candidate.name;
            secret.category = category;
            std::map<VaultImportCategory, std::string> lines;
            for (const VaultImportCategory each : allVaultImportCategories) {
                lines[each] = candidate.name + "=" +
                              referenceByName(each, candidate.name, plan.workspace.quorvelFolder);
            }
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
    const fs::path folder = root / ".quorvel";
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) == 0) {
        if (!S_ISDIR(facts.st_mode)) {
            throw std::system_error(std::make_error_code(std::errc::not_a_directory), folder.string());
        }
    } else if (::mkdir(folder.c_str(), 0755) != 0) {
        throw std::system_error(errno, std::generic_category(), "create " + folder.string());
    }
    json::Json document = json::Json::object();
    std::error_code error;
    if (const auto bytes = readWorkspaceConfigBytes(root, error)) {
        if (auto parsed = json::tryParse(*bytes); parsed && parsed->is_object()) {
            document = std::move(*parsed);
        }
    }
    change(document);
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

BridgeRequest draftRequest(const ClientFacts& facts) {
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, "workspace");
    return draft;
}

// A file of the project that a setup may write: every folder on its way an
// ordinary folder of the project, never a link that would lead the write
// elsewhere.
bool staysInProject(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    for (const auto& part : relative.parent_path()) {
        at /= part;
        struct stat facts {};
        if (::lstat(at.c_str(), &facts) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISDIR(facts.st_mode)) {
            return false;
        }
    }
    return true;
}

// The vault's passwords and API keys, or none when the bridge cannot be
// asked: the rows then say they were not verified instead of guessing.
std::optional<BridgeListPayload> listVault(const WorkspaceBridgeConnect& connect, const ClientFacts& facts) {
    using Call = BridgeClientCall<BridgeRequestType::list>;
    try {
        BridgeRequest draft = draftRequest(facts);
        const platform::Uuid requestID = draft.id;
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

void markSecretsAlreadyStored(WorkspaceSetupPlanPayload& plan,
                              const std::optional<BridgeListPayload>& vault) {
    if (!vault) {
        return;
    }
    const std::string& folder = plan.workspace.quorvelFolder;
    std::set<std::string> stored;
    const auto collect = [&](const auto& list) {
        for (const auto& entry : list) {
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

} // namespace quorvel::cli::workspace
