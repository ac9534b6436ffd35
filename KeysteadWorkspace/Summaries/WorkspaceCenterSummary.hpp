#pragma once

#include "KeysteadWorkspace/Environments/WorkspaceEnvironmentPreview.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"
#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceGuidanceAction.hpp"

#include "KeysteadCore/Workspace/WorkspaceStatusSummary.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Everything the app knows about one workspace at one moment, computed from
// the files of its project root and two snapshots of the vault (the
// reference index and the known vault folders). Loading never throws:
// every unreadable or invalid file becomes a value of the summary.
namespace quorvel {

struct WorkspaceManagedEnvFile {
    std::string relativePath;
    bool isMissing = false;
    std::int64_t quorvelReferenceCount = 0;
    std::int64_t missingQuorvelReferenceCount = 0;
    std::int64_t rebindableQuorvelReferenceCount = 0;
    std::vector<std::string> duplicateEnvBindingNames;
    bool hasWorkspaceFolderScopedQuorvelReference = false;
    std::vector<std::string> environments;
    friend bool operator==(const WorkspaceManagedEnvFile&, const WorkspaceManagedEnvFile&) = default;
};

struct WorkspaceCenterSummary {
    struct EnvBinding {
        std::string name;
        std::string reference;
        std::int64_t missingQuorvelReferenceCount = 0;
        std::int64_t rebindableQuorvelReferenceCount = 0;
        bool hasWorkspaceFolderScopedQuorvelReference = false;
        bool isOutsideWorkspaceFolder = false;
        friend bool operator==(const EnvBinding&, const EnvBinding&) = default;
    };
    struct AgentRule {
        std::string name;
        std::string title;
        bool isInstalled = false;
        friend bool operator==(const AgentRule&, const AgentRule&) = default;
    };

    std::string rootPath;
    std::string name;
    std::string folder;
    std::int64_t schemaVersion = 1;
    std::vector<WorkspaceManagedEnvFile> envFiles;
    std::vector<EnvBinding> envBindings;
    std::vector<AgentRule> agentRules;
    bool guardAutoTabsEnabled = true;
    bool isWorkspaceFolderMissing = false;
    bool hasVaultItemsInWorkspaceFolder = false;
    std::int64_t missingQuorvelReferenceCount = 0;
    std::int64_t rebindableQuorvelReferenceCount = 0;
    std::vector<std::string> availableEnvironments;
    std::optional<std::string> activeEnvironment;
    std::optional<WorkspaceEnvironmentPreview> environmentPreview;
    bool isSetupMissing = false;
    bool isConfigInvalid = false;
    bool isProjectLinkMissing = false;

    using Dependencies = std::vector<std::filesystem::path>;

    // None when the project file cannot be read; otherwise the summary and
    // the files whose change can change it, in a fixed order.
    static std::optional<std::pair<WorkspaceCenterSummary, Dependencies>>
    load(const std::filesystem::path& root, const std::optional<std::set<std::string>>& knownVaultFolders,
         const WorkspaceVaultReferenceIndex* index,
         const std::optional<std::filesystem::path>& homeDirectory);
    static WorkspaceCenterSummary invalidConfig(const std::filesystem::path& root);
    // None unless `folder` is an existing folder without a project file.
    static std::optional<WorkspaceCenterSummary> setupMissing(const std::filesystem::path& folder);

    // What the user reads about the workspace's health; pure, from the
    // fields above alone.
    std::int64_t referenceCount() const;
    bool hasWorkspaceFolderScopedReference() const;
    std::vector<std::string> missingEnvFilePaths() const;
    // (binding name, env file) for every name an env file sets again.
    std::vector<std::pair<std::string, std::string>> duplicateBindings() const;
    // Unavailable-item issues count only beyond the missing references.
    std::int64_t environmentIssueCount() const;
    std::vector<std::string> envBindingNames() const;
    // 0 in order, 1 needs attention, 2 synced but not linked here.
    int attentionLevel() const;
    WorkspaceStatusSummary statusSummary(bool includeWorkspaceFolder) const;
    std::optional<std::string> statusBadge() const;
    std::string referenceCountText() const;
    std::string statusLine() const;
    std::string statusTitle() const;
    std::string issueSummary() const;
    struct Guidance {
        std::optional<std::string> primary;
        std::optional<std::string> secondary;
        friend bool operator==(const Guidance&, const Guidance&) = default;
    };
    Guidance guidanceTexts() const;
    std::optional<std::string> guidanceText() const;
    std::string rebindGuidance() const;
    // The steps whose titles occur in `text` and that fit this workspace.
    std::vector<WorkspaceGuidanceAction> guidanceActions(std::string_view text) const;
    std::string description() const;

    friend bool operator==(const WorkspaceCenterSummary&, const WorkspaceCenterSummary&) = default;
};

// Why the workspace's secrets cannot be shared; none when they can.
std::optional<std::string> workspaceShareIssues(const WorkspaceCenterSummary& summary);

// The outcome of the last action run from a workspace's card.
struct WorkspaceCardStatus {
    std::string message;
    bool isFailure = false;
    std::optional<std::string> nextCommand;
    friend bool operator==(const WorkspaceCardStatus&, const WorkspaceCardStatus&) = default;
};

// A workspace folder's items exported with their secrets, on their way to
// the export sheet that encrypts them; wiped when dropped.
struct WorkspaceSharePayload {
    std::string workspaceName;
    std::string folder;
    platform::SecretBytes data;

    std::string identity() const { return workspaceName + ":" + folder; }
    friend bool operator==(const WorkspaceSharePayload&, const WorkspaceSharePayload&) = default;
};

std::optional<WorkspaceCenterSummary::EnvBinding>
makeEnvBindingSummary(std::string_view name, std::string_view reference, std::string_view workspaceFolder,
                      const WorkspaceVaultReferenceIndex* index);
std::vector<WorkspaceEnvironmentPreview::Reference>
makeEnvironmentPreviewReferences(const WorkspaceConfigFile& config, const std::filesystem::path& root);
bool isWorkspaceFolderMissing(std::string_view folder,
                              const std::optional<std::set<std::string>>& knownVaultFolders);
std::vector<std::string> projectAgentRulePaths(std::string_view identifier);
std::string agentRuleTitle(std::string_view identifier);
std::optional<std::string> globalAgentRulePath(std::string_view identifier);
// Lower case, runs of anything but letters and digits as one "-";
// "workspace" when nothing is left. Names the exported bundle's file.
std::string workspaceBundleSlug(std::string_view name);

} // namespace quorvel
