#pragma once

#include <string>
#include <vector>

// The lines a workspace's status shows: its managed env files, environment
// bindings and agent rules, and a health verdict with its reasons.
namespace quorvel {

struct WorkspaceStatusManagedEnvFile {
    std::string relativePath;
    bool isMissing = false;
    // How many of its values are quorvel:// references.
    int quorvelReferenceCount = 0;
    friend bool operator==(const WorkspaceStatusManagedEnvFile&,
                           const WorkspaceStatusManagedEnvFile&) = default;
};

struct WorkspaceStatusEnvBinding {
    std::string name;
    friend bool operator==(const WorkspaceStatusEnvBinding&, const WorkspaceStatusEnvBinding&) = default;
};

struct WorkspaceStatusAgentRule {
    std::string title;
    bool isInstalled = false;
    friend bool operator==(const WorkspaceStatusAgentRule&, const WorkspaceStatusAgentRule&) = default;
};

// Whether the workspace's vault folder is missing.
struct WorkspaceStatusWorkspaceFolder {
    bool isMissing = false;
    friend bool operator==(const WorkspaceStatusWorkspaceFolder&,
                           const WorkspaceStatusWorkspaceFolder&) = default;
};

struct WorkspaceStatusSummary {
    std::string managedEnvFilesText;
    std::string envBindingsText;
    std::string agentRulesText;
    std::string healthSummary;
    std::vector<std::string> healthDetailParts;

    // The parts joined with " - ".
    std::string healthDetailText() const;
    // The four texts and the detail text, one space apart.
    std::string text() const;

    friend bool operator==(const WorkspaceStatusSummary&, const WorkspaceStatusSummary&) = default;
};

namespace WorkspaceStatusSummaryRenderer {

WorkspaceStatusSummary render(const std::vector<WorkspaceStatusManagedEnvFile>& managedEnvFiles,
                              const std::vector<WorkspaceStatusEnvBinding>& envBindings,
                              const std::vector<WorkspaceStatusAgentRule>& agentRules,
                              int missingReferenceCount, int environmentIssueCount,
                              const WorkspaceStatusWorkspaceFolder& workspaceFolder);

std::string managedEnvFilesText(const std::vector<WorkspaceStatusManagedEnvFile>& files);
std::string envBindingsText(const std::vector<WorkspaceStatusEnvBinding>& bindings);
std::string agentRulesText(const std::vector<WorkspaceStatusAgentRule>& rules);
// "Ready" when every count is zero or less, otherwise "Needs attention".
std::string healthSummary(int missingEnvFiles, int missingAgentRules, int missingReferences,
                          int environmentIssues, int folderMissing);
std::vector<std::string> healthDetailParts(int missingEnvFiles, int missingAgentRules, int missingReferences,
                                           int environmentIssues, bool folderMissing, int referenceTotal);

} // namespace WorkspaceStatusSummaryRenderer

} // namespace quorvel
