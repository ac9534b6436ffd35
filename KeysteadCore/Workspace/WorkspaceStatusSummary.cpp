#include "KeysteadCore/Workspace/WorkspaceStatusSummary.hpp"

#include <algorithm>

namespace quorvel {

namespace {

template <class Item, class Text>
std::string listText(const std::vector<Item>& items, Text text) {
    if (items.empty()) {
        return "none";
    }
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) {
            out += ", ";
        }
        out += text(item);
    }
    return out;
}

std::string counted(int count, const std::string& noun) {
    return std::to_string(count) + noun + (count == 1 ? "" : "s");
}

} // namespace

std::string WorkspaceStatusSummary::healthDetailText() const {
    std::string out;
    for (const auto& part : healthDetailParts) {
        out += (out.empty() ? "" : " - ") + part;
    }
    return out;
}

std::string WorkspaceStatusSummary::text() const {
    return managedEnvFilesText + " " + envBindingsText + " " + agentRulesText + " " + healthSummary + " " +
           healthDetailText();
}

namespace WorkspaceStatusSummaryRenderer {

std::string managedEnvFilesText(const std::vector<WorkspaceStatusManagedEnvFile>& files) {
    return listText(files, [](const auto& file) { return file.relativePath; });
}

std::string envBindingsText(const std::vector<WorkspaceStatusEnvBinding>& bindings) {
    return listText(bindings, [](const auto& binding) { return binding.name; });
}

std::string agentRulesText(const std::vector<WorkspaceStatusAgentRule>& rules) {
    return listText(
        rules, [](const auto& rule) { return rule.title + (rule.isInstalled ? " installed" : " missing"); });
}

std::string healthSummary(int missingEnvFiles, int missingAgentRules, int missingReferences,
                          int environmentIssues, int folderMissing) {
    const bool ready = missingEnvFiles <= 0 && missingAgentRules <= 0 && missingReferences <= 0 &&
                       environmentIssues <= 0 && folderMissing <= 0;
    return ready ? "Ready" : "Needs attention";
}

std::vector<std::string> healthDetailParts(int missingEnvFiles, int missingAgentRules, int missingReferences,
                                           int environmentIssues, bool folderMissing, int referenceTotal) {
    std::vector<std::string> out;
    if (missingEnvFiles >= 1) {
        out.push_back(counted(missingEnvFiles, " missing env file"));
    }
    if (missingAgentRules >= 1) {
        out.push_back(counted(missingAgentRules, " missing agent rule"));
    }
    if (missingReferences >= 1) {
        out.push_back(counted(missingReferences, " missing Quorvel reference"));
    }
    if (environmentIssues >= 1) {
        out.push_back(counted(environmentIssues, " environment resolution issue"));
    }
    if (folderMissing) {
        out.push_back("missing Quorvel folder");
    }
    out.push_back(counted(referenceTotal, " quorvel:// ref"));
    return out;
}

WorkspaceStatusSummary render(const std::vector<WorkspaceStatusManagedEnvFile>& managedEnvFiles,
                              const std::vector<WorkspaceStatusEnvBinding>& envBindings,
                              const std::vector<WorkspaceStatusAgentRule>& agentRules,
                              int missingReferenceCount, int environmentIssueCount,
                              const WorkspaceStatusWorkspaceFolder& workspaceFolder) {
    const auto missingFiles = static_cast<int>(
        std::ranges::count_if(managedEnvFiles, [](const auto& file) { return file.isMissing; }));
    const auto missingRules = static_cast<int>(
        std::ranges::count_if(agentRules, [](const auto& rule) { return !rule.isInstalled; }));
    int referenceTotal = static_cast<int>(envBindings.size());
    for (const auto& file : managedEnvFiles) {
        referenceTotal += file.quorvelReferenceCount;
    }
    return {.managedEnvFilesText = managedEnvFilesText(managedEnvFiles),
            .envBindingsText = envBindingsText(envBindings),
            .agentRulesText = agentRulesText(agentRules),
            .healthSummary = healthSummary(missingFiles, missingRules, missingReferenceCount,
                                           environmentIssueCount, workspaceFolder.isMissing ? 1 : 0),
            .healthDetailParts =
                healthDetailParts(missingFiles, missingRules, missingReferenceCount, environmentIssueCount,
                                  workspaceFolder.isMissing, referenceTotal)};
}

} // namespace WorkspaceStatusSummaryRenderer

} // namespace quorvel
