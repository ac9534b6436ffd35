#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterContent.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The panels of an expanded workspace card, as the screen draws them: the
// checks, the project rows and tiles, the effective environment with its
// filter, key search, table and paging, and the secret bindings as chips.
// Every text is final here; the screen's model computes them from a card's
// fingerprint alone, and the links' and buttons' actions are its own.
namespace quorvel {

enum class WorkspaceEnvironmentFilter { all, needsAttention, inUse, notUsed };

// What a link or button of the panels asks the screen's model for.
struct WorkspaceDetailAction {
    enum class Kind {
        // A next step of the checks ("setup", "update", "sync",
        // "add-bindings"), by its raw value.
        guidanceStep,
        showVaultItem,
        showVaultFolder,
        showAccessCenter,
        addBindings,
        clearEnvironmentFilters,
        showMoreEntries,
        showAllEntries,
        showMoreBindings,
        showAllBindings,
        removeBinding,
        // Opens or closes Project details.
        toggleProjectDetails,
    };
    Kind kind = Kind::addBindings;
    // The step's raw value, the item's ID, the folder, or the binding's
    // position.
    std::string value{};
    friend bool operator==(const WorkspaceDetailAction&, const WorkspaceDetailAction&) = default;
};

struct WorkspaceDetailLink {
    std::string title;
    std::string help;
    WorkspaceDetailAction action;
    friend bool operator==(const WorkspaceDetailLink&, const WorkspaceDetailLink&) = default;
};

// "Showing 10 of 23", "Show more", "Show all".
struct WorkspaceDetailPaging {
    std::string text;
    std::string moreAccessibilityLabel;
    std::string allAccessibilityLabel;
    WorkspaceDetailAction more;
    WorkspaceDetailAction all;
    friend bool operator==(const WorkspaceDetailPaging&, const WorkspaceDetailPaging&) = default;
};

struct WorkspaceCardDetails {
    struct Checks {
        // 0 ready, 1 needs attention, 2 synced but not linked here.
        int level = 0;
        std::string primary;
        std::optional<std::string> secondary;
        std::string issueSummary;
        // The next steps the first two lines name, each a link where its
        // title stands in them.
        std::vector<WorkspaceGuidanceStep> steps;
        std::string accessibilityValue;
        friend bool operator==(const Checks&, const Checks&) = default;
    };
    struct ProjectRow {
        std::string symbol;
        std::string title;
        std::string path;
        friend bool operator==(const ProjectRow&, const ProjectRow&) = default;
    };
    struct Tile {
        std::string symbol;
        std::string title;
        std::string value;
        bool isValueSecondary = false;
        // The value as a link instead of text.
        std::optional<WorkspaceDetailLink> link;
        std::string help;
        std::string accessibilityLabel;
        friend bool operator==(const Tile&, const Tile&) = default;
    };
    struct EntryRow {
        std::string key;
        // The Vault item column's text, a link when it names an item.
        std::string itemText;
        std::optional<WorkspaceDetailLink> itemLink;
        std::string source;
        std::string environment;
        std::string status;
        ColorToken statusColor = ColorToken::success;
        std::optional<std::string> issueDetail;
        std::string accessibilityValue;
        friend bool operator==(const EntryRow&, const EntryRow&) = default;
    };
    struct FilterOption {
        WorkspaceEnvironmentFilter filter = WorkspaceEnvironmentFilter::all;
        std::string label;
        bool isSelected = false;
        friend bool operator==(const FilterOption&, const FilterOption&) = default;
    };
    struct Environment {
        std::string title;
        std::string activeEnvironment;
        std::string summaryText;
        // The workspace knows only Default: how to add an environment.
        std::optional<std::string> noEnvironmentsHint;
        std::optional<WorkspaceDetailLink> openVault;
        bool offersAddBindings = false;
        std::optional<std::string> issueText;
        std::vector<FilterOption> filterOptions;
        std::string search;
        bool showsItemColumn = false;
        std::vector<EntryRow> rows;
        // "No entries match this filter." with "Clear filters".
        bool showsEmptyState = false;
        std::optional<WorkspaceDetailPaging> paging;
        std::string accessibilityLabel;
        friend bool operator==(const Environment&, const Environment&) = default;
    };
    struct Chip {
        std::size_t index = 0;
        std::string name;
        bool isMissing = false;
        bool isOutside = false;
        std::string accessibilityLabel;
        std::string help;
        std::string removeAccessibilityLabel;
        friend bool operator==(const Chip&, const Chip&) = default;
    };
    struct Bindings {
        std::size_t count = 0;
        bool isAddEnabled = true;
        std::string addHelp;
        std::optional<std::string> emptyText;
        std::vector<Chip> chips;
        std::optional<WorkspaceDetailPaging> paging;
        std::vector<std::string> legend;
        std::string accessibilityLabel;
        friend bool operator==(const Bindings&, const Bindings&) = default;
    };

    Checks checks;
    // Whether Project details, the toggle after the checks, is open.
    bool isProjectDetailsExpanded = false;
    // While Project details is open.
    std::vector<ProjectRow> projectRows;
    std::vector<Tile> tiles;
    std::optional<Environment> environment;
    std::optional<Bindings> bindings;
    friend bool operator==(const WorkspaceCardDetails&, const WorkspaceCardDetails&) = default;
};

// What the panels are drawn from: the card's content and its view state.
struct WorkspaceCardDetailsInputs {
    const WorkspaceCardContent& summary;
    const WorkspaceAgentContent& agenticStatus;
    bool isProjectDetailsExpanded = false;
    WorkspaceEnvironmentFilter filter = WorkspaceEnvironmentFilter::all;
    std::string_view search{};
    std::int64_t visibleEntryCount = 10;
    std::int64_t visibleBindingCount = 10;
    // The card's last action left a command to run next.
    bool hasNextCommand = false;
};

WorkspaceCardDetails workspaceCardDetails(const WorkspaceCardDetailsInputs& inputs);

// The Project details toggle's texts: its title, the hint it shows only
// while closed, and what a screen reader says of it.
inline constexpr std::string_view projectDetailsTitle = "Project details";
inline constexpr std::string_view projectDetailsClosedHint =
    "Project, vault folder, agent integrations, grants, env files";
inline std::string_view projectDetailsAccessibilityValue(bool open) {
    return open ? "Expanded" : "Collapsed";
}
inline std::string_view projectDetailsAccessibilityHint(bool open) {
    return open ? "Hides project details" : "Shows project details";
}

// The help of the Environment column: what Default, All and a named
// environment mean.
inline constexpr std::string_view environmentScopeHelpText =
    "Default: items with no environment tag, available only when no named environment is active. All: "
    "available in Default and every named environment. Named, such as Production: available only while it "
    "is active.";

std::string workspaceEnvironmentEntryDetail(const WorkspaceEnvironmentEntryContent& entry,
                                            std::string_view workspaceFolder);
std::vector<WorkspaceEnvironmentEntryContent>
filteredEnvironmentEntries(const std::vector<WorkspaceEnvironmentEntryContent>& entries,
                           WorkspaceEnvironmentFilter filter, std::string_view search);
std::string_view environmentFilterLabel(WorkspaceEnvironmentFilter filter);

} // namespace quorvel
