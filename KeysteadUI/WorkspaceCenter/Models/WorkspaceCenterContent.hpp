#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the Workspace Center shows of the workspaces, as the app's workspace
// loaders computed it: every text is final here, so the screen's model
// orders, filters, pages and describes cards from these values alone.
namespace quorvel {

// One variable of a workspace's effective environment.
struct WorkspaceEnvironmentEntryContent {
    std::string id;
    std::string variableName;
    std::optional<std::string> itemName;
    std::optional<std::string> folderPath;
    // The state's label ("Effective", "Unresolved", …).
    std::string stateLabel;
    // 0 in use, 1 not used, 2 needs attention: the filter groups.
    int group = 0;
    // Where the value is declared: the env file's path, or "Binding".
    std::string sourceText{};
    // Its environments, "Default environment" for none, "—" for an item
    // that is not found.
    std::string environmentText{};
    // The vault item it takes, for "Show in Vault".
    std::optional<std::string> itemID{};
    std::optional<std::string> issueDetail{};
    // In use for a named environment rather than for Default.
    bool isScoped = false;
    friend bool operator==(const WorkspaceEnvironmentEntryContent&,
                           const WorkspaceEnvironmentEntryContent&) = default;
};

struct WorkspaceEnvironmentContent {
    std::optional<std::string> activeEnvironment;
    // "3 effective · 1 need attention" or "Vault metadata unavailable".
    std::string summaryText;
    std::optional<std::string> issueText;
    // The display entries, those that need attention first.
    std::vector<WorkspaceEnvironmentEntryContent> entries;
    friend bool operator==(const WorkspaceEnvironmentContent&, const WorkspaceEnvironmentContent&) = default;
};

// A next step a guidance line names: its menu title and its raw value.
struct WorkspaceGuidanceStep {
    std::string title;
    std::string rawValue;
    friend bool operator==(const WorkspaceGuidanceStep&, const WorkspaceGuidanceStep&) = default;
};

// One binding of the project file, as a card offers it for removal.
struct WorkspaceEnvBindingContent {
    std::string name;
    // As the project file stores it: the removal names this pair.
    std::string reference;
    std::int64_t missingReferenceCount = 0;
    bool isOutsideWorkspaceFolder = false;
    friend bool operator==(const WorkspaceEnvBindingContent&, const WorkspaceEnvBindingContent&) = default;
};

struct WorkspaceCardContent {
    std::string rootPath;
    std::string name;
    std::string folder;
    // 0 ready, 1 needs attention, 2 synced but not linked here.
    int attentionLevel = 0;
    std::string statusTitle;
    std::string statusLine;
    bool isProjectLinkMissing = false;
    bool isSetupMissing = false;
    bool isConfigInvalid = false;
    bool isWorkspaceFolderMissing = false;
    bool guardAutoTabsEnabled = true;
    std::vector<std::string> availableEnvironments;
    std::optional<std::string> activeEnvironment;
    // The checks: the primary guidance ("All workspace checks passed."
    // when none), the secondary one, the issue summary, and the steps the
    // lines name.
    std::optional<std::string> guidancePrimary;
    std::optional<std::string> guidanceSecondary;
    std::string issueSummary;
    std::vector<WorkspaceGuidanceStep> guidanceSteps;
    std::optional<WorkspaceEnvironmentContent> environment;
    std::vector<std::string> envBindingNames;
    std::string envBindingsText;
    std::vector<WorkspaceEnvBindingContent> envBindings;
    std::vector<std::string> envFilePaths;
    std::vector<std::string> missingEnvFilePaths;
    // The project tiles' values: the agent rules' states, and each managed
    // env file with its environments and reference count.
    std::string agentRulesText{};
    std::string managedEnvFilesText{};
    // Why the workspace's secrets cannot be shared; none when they can.
    std::optional<std::string> shareIssue;

    bool isPseudoRoot() const;
    friend bool operator==(const WorkspaceCardContent&, const WorkspaceCardContent&) = default;
};

// A card's content as refreshes hand it on: shared, so a card that did not
// change is the very object the last refresh handed out, known unchanged
// without a look at its texts. Compared by value; never changed in place.
class SharedWorkspaceCard {
public:
    SharedWorkspaceCard() : SharedWorkspaceCard(WorkspaceCardContent()) {}
    // NOLINTNEXTLINE(google-explicit-constructor): a card is its content.
    SharedWorkspaceCard(WorkspaceCardContent content)
        : content_(std::make_shared<const WorkspaceCardContent>(std::move(content))) {}

    const WorkspaceCardContent& operator*() const noexcept { return *content_; }
    const WorkspaceCardContent* operator->() const noexcept { return content_.get(); }
    bool isSameObject(const SharedWorkspaceCard& other) const noexcept { return content_ == other.content_; }

    friend bool operator==(const SharedWorkspaceCard& a, const SharedWorkspaceCard& b) {
        return a.content_ == b.content_ || *a.content_ == *b.content_;
    }

private:
    std::shared_ptr<const WorkspaceCardContent> content_;
};

struct WorkspaceAgentContent {
    std::int64_t activeGrantCount = 0;
    std::string statusBadge;
    std::string capabilitySummary;
    // One line per active grant, for the project's "Active grants" tile.
    std::vector<std::string> grantDetails{};
    friend bool operator==(const WorkspaceAgentContent&, const WorkspaceAgentContent&) = default;
};

// A temporary workspace an agent's request made, with its texts as of the
// refresh.
struct TemporaryWorkspaceContent {
    std::string id;
    std::string repoRoot;
    std::string vaultFolder;
    std::string agentPlatform;
    std::string bindingsText;
    std::string phaseText;
    std::string deleteMessage;
    // The last component of the project folder.
    std::string displayName;
    // Some binding is a value the agent stored, not an item the person had.
    bool canKeep = false;
    // The agent stopped: the phase text takes the badge's colour.
    bool isInGrace = false;
    friend bool operator==(const TemporaryWorkspaceContent&, const TemporaryWorkspaceContent&) = default;
};

// Everything one refresh produced.
struct WorkspaceCenterSnapshot {
    std::vector<SharedWorkspaceCard> workspaces;
    std::map<std::string, WorkspaceAgentContent> agentStatuses;
    std::vector<std::string> recentRoots;
    std::optional<std::string> selectedRootPath;
    std::optional<WorkspaceCardContent> selectedWorkspace;
    std::vector<TemporaryWorkspaceContent> temporaryWorkspaces;
    // Why the agent grants could not be read; the rest was loaded without
    // them.
    std::optional<std::string> grantError;
    friend bool operator==(const WorkspaceCenterSnapshot&, const WorkspaceCenterSnapshot&) = default;
};

// The outcome of the last action run from a card.
struct WorkspaceCardStatusContent {
    std::string message;
    bool isFailure = false;
    std::optional<std::string> nextCommand;
    friend bool operator==(const WorkspaceCardStatusContent&, const WorkspaceCardStatusContent&) = default;
};

} // namespace quorvel
