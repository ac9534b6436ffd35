#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/PrivateTemporaryDirectory.hpp"
#include "Platform/Files/Uuid.hpp"

#include <span>
#include <system_error>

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

WorkspaceSetupPlanSecret readSecret(const json::Json& value) {
    const json::Json& object = json::requireObject(value, "secret");
    WorkspaceSetupPlanSecret secret;
    secret.id = json::requireString(object, "id");
    secret.key = json::requireString(object, "key");
    secret.itemName = json::requireString(object, "itemName");
    secret.lineNumber = json::requireInt64(object, "lineNumber");
    secret.type = json::requireString(object, "type");
    secret.confidence = json::requireString(object, "confidence");
    secret.selected = json::requireBool(object, "selected");
    secret.selectedByDefault = json::requireBool(object, "selectedByDefault");
    secret.action = json::requireRawValue(object, "action", workspaceSetupSecretActionFromRawValue);
    secret.hasConflict = json::requireBool(object, "hasConflict");
    secret.conflict = json::optionalString(object, "conflict");
    secret.storePath = json::requireString(object, "storePath");
    secret.replacementLine = json::requireString(object, "replacementLine");
    secret.environments = json::optionalStringArray(object, "environments");
    secret.environmentOverride = json::optionalStringArray(object, "environmentOverride");
    secret.category = json::optionalRawValue(object, "category", vaultImportCategoryFromRawValue);
    if (!json::isAbsent(object, "replacementLinesByCategory")) {
        secret.replacementLinesByCategory = readCategoryLines(object);
    }
    secret.categoryOverride =
        json::optionalRawValue(object, "categoryOverride", vaultImportCategoryFromRawValue);
    return secret;
}

WorkspaceSetupEnvFile readEnvFile(const json::Json& value) {
    const json::Json& object = json::requireObject(value, "env file");
    WorkspaceSetupEnvFile file;
    file.id = json::requireString(object, "id");
    file.relativePath = json::requireString(object, "relativePath");
    file.selected = json::requireBool(object, "selected");
    file.selectedByDefault = json::requireBool(object, "selectedByDefault");
    file.quorvelReferenceCount = json::requireInt64(object, "quorvelReferenceCount");
    file.reviewItems = json::readArrayMember(object, "reviewItems", readSecret);
    file.suggestedEnvironment = json::optionalString(object, "suggestedEnvironment");
    file.environmentSuggestionConfirmed = json::optionalBool(object, "environmentSuggestionConfirmed");
    file.selectedEnvironments = json::optionalStringArray(object, "selectedEnvironments");
    return file;
}

WorkspaceSetupAgentRule readAgentRule(const json::Json& value) {
    const json::Json& object = json::requireObject(value, "agent rule");
    return {json::requireString(object, "id"),
            json::requireString(object, "label"),
            json::requireString(object, "targetPath"),
            json::requireBool(object, "selected"),
            json::requireBool(object, "selectedByDefault"),
            json::requireString(object, "state")};
}

WorkspaceSetupReference readReference(const json::Json& value) {
    const json::Json& object = json::requireObject(value, "reference");
    return {json::requireString(object, "relativePath"), json::requireString(object, "itemType"),
            json::requireString(object, "item"), json::optionalString(object, "folderPath"),
            json::requireString(object, "displayLine")};
}

json::Json stringArray(const std::vector<std::string>& values) {
    json::Json array = json::Json::array();
    for (const std::string& value : values) {
        array.push_back(value);
    }
    return array;
}

json::Json secretJson(const WorkspaceSetupPlanSecret& secret) {
    json::Json object = json::Json::object();
    object["id"] = secret.id;
    object["key"] = secret.key;
    object["itemName"] = secret.itemName;
    object["lineNumber"] = secret.lineNumber;
    object["type"] = secret.type;
    object["confidence"] = secret.confidence;
    object["selected"] = secret.selected;
    object["selectedByDefault"] = secret.selectedByDefault;
    object["action"] = std::string(rawValue(secret.action));
    object["hasConflict"] = secret.hasConflict;
    json::putOptional(object, "conflict", secret.conflict);
    object["storePath"] = secret.storePath;
    object["replacementLine"] = secret.replacementLine;
    json::putOptional(object, "environments", secret.environments);
    json::putOptional(object, "environmentOverride", secret.environmentOverride);
    if (secret.category) {
        object["category"] = std::string(rawValue(*secret.category));
    }
    if (secret.replacementLinesByCategory) {
        json::Json pairs = json::Json::array();
        for (const auto& [category, line] : *secret.replacementLinesByCategory) {
            pairs.push_back(std::string(rawValue(category)));
            pairs.push_back(line);
        }
        object["replacementLinesByCategory"] = std::move(pairs);
    }
    if (secret.categoryOverride) {
        object["categoryOverride"] = std::string(rawValue(*secret.categoryOverride));
    }
    return object;
}

json::Json referenceJson(const WorkspaceSetupReference& reference) {
    json::Json object = json::Json::object();
    object["relativePath"] = reference.relativePath;
    object["itemType"] = reference.itemType;
    object["item"] = reference.item;
    json::putOptional(object, "folderPath", reference.folderPath);
    object["displayLine"] = reference.displayLine;
    return object;
}

} // namespace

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
    const json::Json& object = json::requireObject(value, "workspace");
    return {json::requireString(object, "name"), json::requireString(object, "root"),
            json::requireString(object, "quorvelFolder")};
}

json::Json WorkspaceSetupWorkspace::toJson() const {
    json::Json object = json::Json::object();
    object["name"] = name;
    object["root"] = root;
    object["quorvelFolder"] = quorvelFolder;
    return object;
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
    const json::Json document = json::parse(text, setupParseBudget);
    const json::Json& object = json::requireObject(document, "plan");
    WorkspaceSetupPlanPayload plan;
    plan.schemaVersion = json::requireInt64(object, "schemaVersion");
    plan.mode = json::requireRawValue(object, "mode", workspaceSetupWizardModeFromRawValue);
    plan.workspace = json::readObjectMember(object, "workspace", WorkspaceSetupWorkspace::fromJson);
    plan.envFiles = json::readArrayMember(object, "envFiles", readEnvFile);
    plan.removedEnvFiles = json::requireStringArray(object, "removedEnvFiles");
    plan.agentRules = json::readArrayMember(object, "agentRules", readAgentRule);
    plan.missingReferences = json::readArrayMember(object, "missingReferences", readReference);
    plan.unverifiedReferences = json::readArrayMember(object, "unverifiedReferences", readReference);
    return plan;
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
    json::Json object = json::Json::object();
    object["schemaVersion"] = schemaVersion;
    object["mode"] = std::string(rawValue(mode));
    object["workspace"] = workspace.toJson();
    json::Json files = json::Json::array();
    for (const WorkspaceSetupEnvFile& file : envFiles) {
        json::Json fileObject = json::Json::object();
        fileObject["id"] = file.id;
        fileObject["relativePath"] = file.relativePath;
        fileObject["selected"] = file.selected;
        fileObject["selectedByDefault"] = file.selectedByDefault;
        fileObject["quorvelReferenceCount"] = file.quorvelReferenceCount;
        json::Json rows = json::Json::array();
        for (const WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            rows.push_back(secretJson(secret));
        }
        fileObject["reviewItems"] = std::move(rows);
        json::putOptional(fileObject, "suggestedEnvironment", file.suggestedEnvironment);
        if (file.environmentSuggestionConfirmed) {
            fileObject["environmentSuggestionConfirmed"] = *file.environmentSuggestionConfirmed;
        }
        json::putOptional(fileObject, "selectedEnvironments", file.selectedEnvironments);
        files.push_back(std::move(fileObject));
    }
    object["envFiles"] = std::move(files);
    object["removedEnvFiles"] = stringArray(removedEnvFiles);
    json::Json rules = json::Json::array();
    for (const WorkspaceSetupAgentRule& rule : agentRules) {
        json::Json ruleObject = json::Json::object();
        ruleObject["id"] = rule.id;
        ruleObject["label"] = rule.label;
        ruleObject["targetPath"] = rule.targetPath;
        ruleObject["selected"] = rule.selected;
        ruleObject["selectedByDefault"] = rule.selectedByDefault;
        ruleObject["state"] = rule.state;
        rules.push_back(std::move(ruleObject));
    }
    object["agentRules"] = std::move(rules);
    json::Json missing = json::Json::array();
    for (const WorkspaceSetupReference& reference : missingReferences) {
        missing.push_back(referenceJson(reference));
    }
    object["missingReferences"] = std::move(missing);
    json::Json unverified = json::Json::array();
    for (const WorkspaceSetupReference& reference : unverifiedReferences) {
        unverified.push_back(referenceJson(reference));
    }
    object["unverifiedReferences"] = std::move(unverified);
    return object;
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
    json::Json object = json::Json::object();
    object["schemaVersion"] = schemaVersion;
    object["mode"] = std::string(rawValue(mode));
    object["quorvelFolder"] = quorvelFolder;
    json::Json files = json::Json::array();
    for (const WorkspaceSetupEnvFileSelection& file : envFiles) {
        json::Json fileObject = json::Json::object();
        fileObject["relativePath"] = file.relativePath;
        fileObject["selected"] = file.selected;
        fileObject["environments"] = stringArray(file.environments);
        json::Json secrets = json::Json::array();
        for (const WorkspaceSetupSecretSelection& secret : file.secrets) {
            json::Json secretObject = json::Json::object();
            secretObject["id"] = secret.id;
            secretObject["action"] = std::string(rawValue(secret.action));
            secretObject["selectedEnvironments"] = stringArray(secret.selectedEnvironments);
            if (secret.category) {
                secretObject["category"] = std::string(rawValue(*secret.category));
            }
            secrets.push_back(std::move(secretObject));
        }
        fileObject["secrets"] = std::move(secrets);
        files.push_back(std::move(fileObject));
    }
    object["envFiles"] = std::move(files);
    json::Json rules = json::Json::array();
    for (const WorkspaceSetupAgentRuleSelection& rule : agentRules) {
        json::Json ruleObject = json::Json::object();
        ruleObject["id"] = rule.id;
        ruleObject["selected"] = rule.selected;
        rules.push_back(std::move(ruleObject));
    }
    object["agentRules"] = std::move(rules);
    return object;
}

WorkspaceSetupSelectionPayload WorkspaceSetupSelectionPayload::decode(std::string_view text) {
    const json::Json document = json::parse(text, setupParseBudget);
    const json::Json& object = json::requireObject(document, "selection");
    WorkspaceSetupSelectionPayload selection;
    selection.schemaVersion = json::requireInt64(object, "schemaVersion");
    selection.mode = json::requireRawValue(object, "mode", workspaceSetupWizardModeFromRawValue);
    selection.quorvelFolder = json::requireString(object, "quorvelFolder");
    selection.envFiles = json::readArrayMember(object, "envFiles", [](const json::Json& value) {
        const json::Json& file = json::requireObject(value, "env file");
        WorkspaceSetupEnvFileSelection out{json::requireString(file, "relativePath"),
                                           json::requireBool(file, "selected"),
                                           json::requireStringArray(file, "environments"),
                                           {}};
        out.secrets = json::readArrayMember(file, "secrets", [](const json::Json& secretValue) {
            const json::Json& secret = json::requireObject(secretValue, "secret");
            return WorkspaceSetupSecretSelection{
                json::requireString(secret, "id"),
                json::requireRawValue(secret, "action", workspaceSetupSecretActionFromRawValue),
                json::requireStringArray(secret, "selectedEnvironments"),
                json::optionalRawValue(secret, "category", vaultImportCategoryFromRawValue)};
        });
        return out;
    });
    selection.agentRules = json::readArrayMember(object, "agentRules", [](const json::Json& value) {
        const json::Json& rule = json::requireObject(value, "agent rule");
        return WorkspaceSetupAgentRuleSelection{json::requireString(rule, "id"),
                                                json::requireBool(rule, "selected")};
    });
    return selection;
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
