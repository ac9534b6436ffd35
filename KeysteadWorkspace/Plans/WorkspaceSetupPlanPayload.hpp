#pragma once

#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"

#include "KeysteadWire/ImportHelper/VaultImportContext.hpp"

#include "Platform/Files/JsonFwd.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The setup plan the command-line tool prints for a project, and the
// choices the setup wizard hands back to it. The two documents and the
// command lines are the whole contract between the app and the tool: the
// tool scans and rewrites, the app only reviews.
namespace quorvel {

enum class WorkspaceSetupWizardMode { initWorkspace, update };
enum class WorkspaceSetupSecretAction { create, update, reuse, skip };

inline constexpr WorkspaceSetupSecretAction allWorkspaceSetupSecretActions[] = {
    WorkspaceSetupSecretAction::create, WorkspaceSetupSecretAction::update, WorkspaceSetupSecretAction::reuse,
    WorkspaceSetupSecretAction::skip};

// The case whose raw value is exactly `text`, the cases' raw values given
// in the enumeration's order.
template <class Enum, std::size_t N>
std::optional<Enum> enumFromRawValue(std::string_view text, const std::string_view (&names)[N]) noexcept {
    for (std::size_t index = 0; index < N; ++index) {
        if (names[index] == text) {
            return static_cast<Enum>(index);
        }
    }
    return std::nullopt;
}

std::string_view rawValue(WorkspaceSetupWizardMode mode) noexcept;
std::string_view rawValue(WorkspaceSetupSecretAction action) noexcept;
std::optional<WorkspaceSetupWizardMode> workspaceSetupWizardModeFromRawValue(std::string_view text) noexcept;
std::optional<WorkspaceSetupSecretAction>
workspaceSetupSecretActionFromRawValue(std::string_view text) noexcept;

struct WorkspaceSetupEnvFile;
struct WorkspaceSetupEnvironmentConflict;

struct WorkspaceSetupWorkspace {
    std::string name;
    std::string root;
    std::string quorvelFolder;

    static WorkspaceSetupWorkspace fromJson(const platform::json::Json& value);
    platform::json::Json toJson() const;
    friend bool operator==(const WorkspaceSetupWorkspace&, const WorkspaceSetupWorkspace&) = default;
};

struct WorkspaceSetupPlanSecret {
    std::string id;
    std::string key;
    std::string itemName;
    std::int64_t lineNumber = 0;
    std::string type;
    std::string confidence;
    bool selected = false;
    bool selectedByDefault = false;
    WorkspaceSetupSecretAction action = WorkspaceSetupSecretAction::create;
    bool hasConflict = false;
    std::optional<std::string> conflict;
    std::string storePath;
    std::string replacementLine;
    std::optional<std::vector<std::string>> environments;
    std::optional<std::vector<std::string>> environmentOverride;
    std::optional<VaultImportCategory> category;
    std::optional<std::map<VaultImportCategory, std::string>> replacementLinesByCategory;
    std::optional<VaultImportCategory> categoryOverride;

    // The kind of vault item the row becomes: the chosen category, the
    // proposed one, else what the detected type words.
    WorkspaceQuorvelReference::ItemType vaultItemType() const;
    // The row's own choice, else its file's, else what the tool proposed.
    std::vector<std::string> effectiveEnvironments(const WorkspaceSetupEnvFile& file) const;
    // The line that replaces the plain value, for the chosen category.
    const std::string& effectiveReplacementLine() const;
    friend bool operator==(const WorkspaceSetupPlanSecret&, const WorkspaceSetupPlanSecret&) = default;
};

struct WorkspaceSetupEnvFile {
    std::string id;
    std::string relativePath;
    bool selected = false;
    bool selectedByDefault = false;
    std::int64_t quorvelReferenceCount = 0;
    std::vector<WorkspaceSetupPlanSecret> reviewItems;
    std::optional<std::string> suggestedEnvironment;
    std::optional<bool> environmentSuggestionConfirmed;
    // Absent: none chosen, which differs from an empty list.
    std::optional<std::vector<std::string>> selectedEnvironments;

    // The file's own environments: the chosen ones, else a confirmed
    // suggestion, else none.
    std::vector<std::string> fileEnvironments() const;
    bool isSuggestionConfirmed() const;
    friend bool operator==(const WorkspaceSetupEnvFile&, const WorkspaceSetupEnvFile&) = default;
};

struct WorkspaceSetupAgentRule {
    std::string id;
    std::string label;
    std::string targetPath;
    bool selected = false;
    bool selectedByDefault = false;
    std::string state;
    friend bool operator==(const WorkspaceSetupAgentRule&, const WorkspaceSetupAgentRule&) = default;
};

struct WorkspaceSetupReference {
    std::string relativePath;
    std::string itemType;
    std::string item;
    std::optional<std::string> folderPath;
    std::string displayLine;
    friend bool operator==(const WorkspaceSetupReference&, const WorkspaceSetupReference&) = default;
};

struct WorkspaceSetupPlanPayload {
    std::int64_t schemaVersion = 1;
    WorkspaceSetupWizardMode mode = WorkspaceSetupWizardMode::initWorkspace;
    WorkspaceSetupWorkspace workspace;
    std::vector<WorkspaceSetupEnvFile> envFiles;
    std::vector<std::string> removedEnvFiles;
    std::vector<WorkspaceSetupAgentRule> agentRules;
    std::vector<WorkspaceSetupReference> missingReferences;
    std::vector<WorkspaceSetupReference> unverifiedReferences;

    // The whole document or nothing: a missing required key, a wrong type
    // or an unknown raw value fails it (platform::json::JsonError).
    static WorkspaceSetupPlanPayload decode(std::string_view text);
    static std::optional<WorkspaceSetupPlanPayload> tryDecode(std::string_view text) noexcept;
    // The document the tool prints.
    platform::json::Json toJson() const;

    // What the review checks against the vault before anything is applied.
    // None of these reads a file or runs a command; an absent index means
    // the vault's metadata has not been loaded.
    std::optional<WorkspaceVaultReferenceIndex::Candidate>
    vaultMatch(const WorkspaceSetupPlanSecret& secret, const WorkspaceSetupEnvFile& file,
               const WorkspaceVaultReferenceIndex* index) const;
    void setSecretIncluded(bool included, std::ptrdiff_t envIndex, std::ptrdiff_t secretIndex,
                           const WorkspaceVaultReferenceIndex* index);
    void reconcileActions(const WorkspaceVaultReferenceIndex* index,
                          const WorkspaceSetupPlanPayload* previous);
    std::size_t includedSecretCount() const;
    struct ReferenceIssues {
        std::vector<WorkspaceSetupReference> missing;
        std::vector<WorkspaceSetupReference> unverified;
        friend bool operator==(const ReferenceIssues&, const ReferenceIssues&) = default;
    };
    ReferenceIssues referenceIssues(const WorkspaceVaultReferenceIndex* index) const;
    // By the earlier row's variable name, the files of two included rows
    // that would write the same vault item.
    std::map<std::string, std::set<std::string>> duplicateItemWrites() const;
    std::vector<WorkspaceSetupEnvironmentConflict>
    environmentConflicts(const std::map<std::string, std::string>& envFileContents,
                         const WorkspaceVaultReferenceIndex* index) const;

    friend bool operator==(const WorkspaceSetupPlanPayload&, const WorkspaceSetupPlanPayload&) = default;
};

// A variable that would end with conflicting values in some environment
// once the setup is applied; computed, never carried in a document.
struct WorkspaceSetupEnvironmentConflict {
    std::string variableName;
    std::vector<std::string> files;
    bool writesSameItem = false;
    bool involvesPlainValue = false;
    std::vector<std::string> skippedFiles;
    friend bool operator==(const WorkspaceSetupEnvironmentConflict&,
                           const WorkspaceSetupEnvironmentConflict&) = default;
};

struct WorkspaceSetupSecretSelection {
    std::string id;
    WorkspaceSetupSecretAction action = WorkspaceSetupSecretAction::skip;
    std::vector<std::string> selectedEnvironments;
    std::optional<VaultImportCategory> category;
    friend bool operator==(const WorkspaceSetupSecretSelection&,
                           const WorkspaceSetupSecretSelection&) = default;
};

struct WorkspaceSetupEnvFileSelection {
    std::string relativePath;
    bool selected = false;
    std::vector<std::string> environments;
    std::vector<WorkspaceSetupSecretSelection> secrets;
    friend bool operator==(const WorkspaceSetupEnvFileSelection&,
                           const WorkspaceSetupEnvFileSelection&) = default;
};

struct WorkspaceSetupAgentRuleSelection {
    std::string id;
    bool selected = false;
    friend bool operator==(const WorkspaceSetupAgentRuleSelection&,
                           const WorkspaceSetupAgentRuleSelection&) = default;
};

struct WorkspaceSetupSelectionPayload {
    std::int64_t schemaVersion = 1;
    WorkspaceSetupWizardMode mode = WorkspaceSetupWizardMode::initWorkspace;
    std::string quorvelFolder;
    std::vector<WorkspaceSetupEnvFileSelection> envFiles;
    std::vector<WorkspaceSetupAgentRuleSelection> agentRules;

    WorkspaceSetupSelectionPayload() = default;
    // Every file, row and rule of the plan, in plan order, chosen or not.
    WorkspaceSetupSelectionPayload(const WorkspaceSetupPlanPayload& plan, WorkspaceSetupWizardMode mode);

    // The selection of a setup that writes the workspace's configuration
    // and moves no secret.
    static WorkspaceSetupSelectionPayload configurationOnly(WorkspaceSetupPlanPayload plan);

    platform::json::Json toJson() const;
    static WorkspaceSetupSelectionPayload decode(std::string_view text);

    friend bool operator==(const WorkspaceSetupSelectionPayload&,
                           const WorkspaceSetupSelectionPayload&) = default;
};

// A selection document kept in the user's private temporary folder for one
// apply run: written atomically under a fresh name, removed when the run
// is over (or when this goes away), a failure to remove ignored.
class WorkspaceSelectionFile {
public:
    // Throws std::filesystem::filesystem_error or std::system_error when
    // the folder or the file cannot be written.
    static WorkspaceSelectionFile write(std::string_view namePrefix, const platform::json::Json& document);
    WorkspaceSelectionFile(WorkspaceSelectionFile&& other) noexcept;
    WorkspaceSelectionFile& operator=(WorkspaceSelectionFile&& other) noexcept;
    WorkspaceSelectionFile(const WorkspaceSelectionFile&) = delete;
    WorkspaceSelectionFile& operator=(const WorkspaceSelectionFile&) = delete;
    ~WorkspaceSelectionFile();

    const std::filesystem::path& path() const { return path_; }
    void remove() noexcept;

    static constexpr std::string_view setupPrefix = "quorvel-workspace-selection-";
    static constexpr std::string_view syncPrefix = "quorvel-workspace-sync-selection-";

private:
    explicit WorkspaceSelectionFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

} // namespace quorvel
