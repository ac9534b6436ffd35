#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"

#include "KeysteadWire/Coding/RecordFields.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/PrivateTemporaryDirectory.hpp"
#include "Platform/Files/Uuid.hpp"

#include <span>
#include <system_error>
#include <tuple>

namespace quorvel {

namespace json = platform::json;

namespace {

// A plan of many env files and rows is a few hundred kilobytes; a document
// far beyond that is not the tool's.
constexpr std::size_t setupParseBudget = 256 * 1024 * 1024;

constexpr std::string_view setupModeNames[] = {"init", "update"};
constexpr std::string_view setupActionNames[] = {"create", "update", "reuse", "skip"};

std::map<VaultImportCategory, std::string> readCategoryLines(const json::Json& object) {
    const json::Json& array = json::requireArray(object, "replacementLinesByCategory");
    if (array.size() % 2 != 0) {
        throw json::JsonError("replacementLinesByCategory", "expected pairs of a category and a line");
    }
    std::map<VaultImportCategory, std::string> lines;
    for (std::size_t index = 0; index < array.size(); index += 2) {
        const std::string key =
            json::asString(array[index], json::elementPath("replacementLinesByCategory", index));
        const auto category = vaultImportCategoryFromRawValue(key);
        if (!category) {
            throw json::JsonError(json::elementPath("replacementLinesByCategory", index),
                                  "unknown value \"" + key + "\"");
        }
        lines[*category] =
            json::asString(array[index + 1], json::elementPath("replacementLinesByCategory", index + 1));
    }
    return lines;
}

} // namespace

// The coders of the documents' values and their records' lists of fields.
namespace setup_plan_fields {

using record_fields::codedBy;
using record_fields::field;
using record_fields::StoredRawValue;
using Mode = StoredRawValue<WorkspaceSetupWizardMode, workspaceSetupWizardModeFromRawValue>;
using Action = StoredRawValue<WorkspaceSetupSecretAction, workspaceSetupSecretActionFromRawValue>;
using Category = StoredRawValue<VaultImportCategory, vaultImportCategoryFromRawValue>;

template <typename Record, const auto& fields, const std::string_view& what>
using ListOf = record_fields::RecordsOf<Record, fields, what>;

// The lines by category travel as one flat list of category, line pairs.
struct CategoryLines {
    static json::Json encode(const std::map<VaultImportCategory, std::string>& lines) {
        json::Json pairs = json::Json::array();
        for (const auto& [category, line] : lines) {
            pairs.push_back(std::string(rawValue(category)));
            pairs.push_back(line);
        }
        return pairs;
    }
    static std::optional<std::map<VaultImportCategory, std::string>> optional(const json::Json& object,
                                                                              std::string_view key) {
        if (json::isAbsent(object, key)) {
            return std::nullopt;
        }
        return readCategoryLines(object);
    }
};

struct Workspace {
    static json::Json encode(const WorkspaceSetupWorkspace& workspace) { return workspace.toJson(); }
    static WorkspaceSetupWorkspace require(const json::Json& object, std::string_view key) {
        return json::readObjectMember(object, key, WorkspaceSetupWorkspace::fromJson);
    }
};

constexpr std::string_view secretWhat = "secret";
constexpr std::string_view envFileWhat = "env file";
constexpr std::string_view agentRuleWhat = "agent rule";
constexpr std::string_view referenceWhat = "reference";

using W = WorkspaceSetupWorkspace;
constexpr auto workspace = std::make_tuple(field("name", &W::name), field("root", &W::root),
                                           field("quorvelFolder", &W::quorvelFolder));

using Secret = WorkspaceSetupPlanSecret;
constexpr auto secret = std::make_tuple(
    field("id", &Secret::id), field("key", &Secret::key), field("itemName", &Secret::itemName),
    field("lineNumber", &Secret::lineNumber), field("type", &Secret::type),
    field("confidence", &Secret::confidence), field("selected", &Secret::selected),
    field("selectedByDefault", &Secret::selectedByDefault), codedBy<Action>(field("action", &Secret::action)),
    field("hasConflict", &Secret::hasConflict), field("conflict", &Secret::conflict),
    field("storePath", &Secret::storePath), field("replacementLine", &Secret::replacementLine),
    field("environments", &Secret::environments), field("environmentOverride", &Secret::environmentOverride),
    codedBy<Category>(field("category", &Secret::category)),
    codedBy<CategoryLines>(field("replacementLinesByCategory", &Secret::replacementLinesByCategory)),
    codedBy<Category>(field("categoryOverride", &Secret::categoryOverride)));

using File = WorkspaceSetupEnvFile;
constexpr auto envFile =
    std::make_tuple(field("id", &File::id), field("relativePath", &File::relativePath),
                    field("selected", &File::selected), field("selectedByDefault", &File::selectedByDefault),
                    field("quorvelReferenceCount", &File::quorvelReferenceCount),
                    codedBy<ListOf<Secret, secret, secretWhat>>(field("reviewItems", &File::reviewItems)),
                    field("suggestedEnvironment", &File::suggestedEnvironment),
                    field("environmentSuggestionConfirmed", &File::environmentSuggestionConfirmed),
                    field("selectedEnvironments", &File::selectedEnvironments));

using Rule = WorkspaceSetupAgentRule;
constexpr auto agentRule =
    std::make_tuple(field("id", &Rule::id), field("label", &Rule::label),
                    field("targetPath", &Rule::targetPath), field("selected", &Rule::selected),
                    field("selectedByDefault", &Rule::selectedByDefault), field("state", &Rule::state));

using Reference = WorkspaceSetupReference;
constexpr auto reference =
    std::make_tuple(field("relativePath", &Reference::relativePath), field("itemType", &Reference::itemType),
                    field("item", &Reference::item), field("folderPath", &Reference::folderPath),
                    field("displayLine", &Reference::displayLine));
using References = ListOf<Reference, reference, referenceWhat>;

using Plan = WorkspaceSetupPlanPayload;
constexpr auto plan =
    std::make_tuple(field("schemaVersion", &Plan::schemaVersion), codedBy<Mode>(field("mode", &Plan::mode)),
                    codedBy<Workspace>(field("workspace", &Plan::workspace)),
                    codedBy<ListOf<File, envFile, envFileWhat>>(field("envFiles", &Plan::envFiles)),
                    field("removedEnvFiles", &Plan::removedEnvFiles),
                    codedBy<ListOf<Rule, agentRule, agentRuleWhat>>(field("agentRules", &Plan::agentRules)),
                    codedBy<References>(field("missingReferences", &Plan::missingReferences)),
                    codedBy<References>(field("unverifiedReferences", &Plan::unverifiedReferences)));

using SecretChoice = WorkspaceSetupSecretSelection;
constexpr auto secretSelection =
    std::make_tuple(field("id", &SecretChoice::id), codedBy<Action>(field("action", &SecretChoice::action)),
                    field("selectedEnvironments", &SecretChoice::selectedEnvironments),
                    codedBy<Category>(field("category", &SecretChoice::category)));

using FileChoice = WorkspaceSetupEnvFileSelection;
constexpr auto envFileSelection = std::make_tuple(
    field("relativePath", &FileChoice::relativePath), field("selected", &FileChoice::selected),
    field("environments", &FileChoice::environments),
    codedBy<ListOf<SecretChoice, secretSelection, secretWhat>>(field("secrets", &FileChoice::secrets)));

using RuleChoice = WorkspaceSetupAgentRuleSelection;
constexpr auto agentRuleSelection =
    std::make_tuple(field("id", &RuleChoice::id), field("selected", &RuleChoice::selected));

using Selection = WorkspaceSetupSelectionPayload;
constexpr auto selection = std::make_tuple(
    field("schemaVersion", &Selection::schemaVersion), codedBy<Mode>(field("mode", &Selection::mode)),
    field("quorvelFolder", &Selection::quorvelFolder),
    codedBy<ListOf<FileChoice, envFileSelection, envFileWhat>>(field("envFiles", &Selection::envFiles)),
    codedBy<ListOf<RuleChoice, agentRuleSelection, agentRuleWhat>>(
        field("agentRules", &Selection::agentRules)));

} // namespace setup_plan_fields

std::string_view rawValue(WorkspaceSetupWizardMode mode) noexcept {
    return setupModeNames[static_cast<int>(mode)];
}
std::string_view rawValue(WorkspaceSetupSecretAction action) noexcept {
    return setupActionNames[static_cast<int>(action)];
}
std::optional<WorkspaceSetupWizardMode> workspaceSetupWizardModeFromRawValue(std::string_view text) noexcept {
    return enumFromRawValue<WorkspaceSetupWizardMode>(text, setupModeNames);
}
std::optional<WorkspaceSetupSecretAction>
workspaceSetupSecretActionFromRawValue(std::string_view text) noexcept {
    return enumFromRawValue<WorkspaceSetupSecretAction>(text, setupActionNames);
}

WorkspaceSetupWorkspace WorkspaceSetupWorkspace::fromJson(const json::Json& value) {
    return record_fields::decode<WorkspaceSetupWorkspace>(value, "workspace", setup_plan_fields::workspace);
}

json::Json WorkspaceSetupWorkspace::toJson() const {
    return record_fields::encode(*this, setup_plan_fields::workspace);
}

bool WorkspaceSetupEnvFile::isSuggestionConfirmed() const {
    return environmentSuggestionConfirmed.value_or(false) && suggestedEnvironment.has_value();
}

std::vector<std::string> WorkspaceSetupEnvFile::fileEnvironments() const {
    if (selectedEnvironments) {
        return *selectedEnvironments;
    }
    if (isSuggestionConfirmed()) {
        return {*suggestedEnvironment};
    }
    return {};
}

WorkspaceSetupPlanPayload WorkspaceSetupPlanPayload::decode(std::string_view text) {
    return record_fields::decode<WorkspaceSetupPlanPayload>(json::parse(text, setupParseBudget), "plan",
                                                            setup_plan_fields::plan);
}

std::optional<WorkspaceSetupPlanPayload>
WorkspaceSetupPlanPayload::tryDecode(std::string_view text) noexcept {
    try {
        return decode(text);
    } catch (...) {
        return std::nullopt;
    }
}

json::Json WorkspaceSetupPlanPayload::toJson() const {
    return record_fields::encode(*this, setup_plan_fields::plan);
}

WorkspaceSetupSelectionPayload::WorkspaceSetupSelectionPayload(const WorkspaceSetupPlanPayload& plan,
                                                               WorkspaceSetupWizardMode mode)
    : mode(mode), quorvelFolder(plan.workspace.quorvelFolder) {
    for (const WorkspaceSetupEnvFile& file : plan.envFiles) {
        WorkspaceSetupEnvFileSelection selection{
            file.relativePath, file.selected, file.fileEnvironments(), {}};
        for (const WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            std::vector<std::string> environments;
            if (secret.environmentOverride) {
                environments = *secret.environmentOverride;
            } else if (file.selectedEnvironments) {
                environments = *file.selectedEnvironments;
            } else if (file.isSuggestionConfirmed()) {
                environments = {*file.suggestedEnvironment};
            } else if (secret.environments) {
                environments = *secret.environments;
            }
            selection.secrets.push_back(
                {secret.id, secret.action, std::move(environments), secret.categoryOverride});
        }
        envFiles.push_back(std::move(selection));
    }
    for (const WorkspaceSetupAgentRule& rule : plan.agentRules) {
        agentRules.push_back({rule.id, rule.selected});
    }
}

WorkspaceSetupSelectionPayload
WorkspaceSetupSelectionPayload::configurationOnly(WorkspaceSetupPlanPayload plan) {
    for (WorkspaceSetupEnvFile& file : plan.envFiles) {
        file.selected = false;
        for (WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            secret.action = WorkspaceSetupSecretAction::skip;
        }
    }
    for (WorkspaceSetupAgentRule& rule : plan.agentRules) {
        rule.selected = false;
    }
    return WorkspaceSetupSelectionPayload(plan, WorkspaceSetupWizardMode::initWorkspace);
}

json::Json WorkspaceSetupSelectionPayload::toJson() const {
    return record_fields::encode(*this, setup_plan_fields::selection);
}

WorkspaceSetupSelectionPayload WorkspaceSetupSelectionPayload::decode(std::string_view text) {
    return record_fields::decode<WorkspaceSetupSelectionPayload>(json::parse(text, setupParseBudget),
                                                                 "selection", setup_plan_fields::selection);
}

WorkspaceSelectionFile WorkspaceSelectionFile::write(std::string_view namePrefix,
                                                     const json::Json& document) {
    const std::filesystem::path folder = platform::paths::privateTemporaryDirectory();
    const std::string name = std::string(namePrefix) + platform::Uuid::random().uppercaseString() + ".json";
    const std::string text = json::dump(document, json::Style::pretty);
    WorkspaceSelectionFile file(folder / name);
    platform::files::replaceAtomically(
        file.path_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        {0600, false});
    return file;
}

WorkspaceSelectionFile::WorkspaceSelectionFile(WorkspaceSelectionFile&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

WorkspaceSelectionFile& WorkspaceSelectionFile::operator=(WorkspaceSelectionFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

WorkspaceSelectionFile::~WorkspaceSelectionFile() {
    remove();
}

void WorkspaceSelectionFile::remove() noexcept {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        path_.clear();
    }
}

} // namespace quorvel
