/*
 * Turns a workspace card's content and view state into the finished texts, rows, chips and links
 * of its detail panels. workspaceCardDetails is the entry point: it builds the checks every time,
 * the project rows and tiles only while that section is open, and then the environment table and
 * the bindings, either of which can be absent. The functions keep no state, so whatever a panel
 * shows has to arrive through the inputs. Long lists are cut to the inputs' visible counts, and
 * links carry an action as data instead of running anything.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCardDetails.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

namespace card_details {

using Action = WorkspaceDetailAction;
using Details = WorkspaceCardDetails;

constexpr std::int64_t pageSize = 10;
constexpr std::array allFilters{WorkspaceEnvironmentFilter::all, WorkspaceEnvironmentFilter::needsAttention,
                                WorkspaceEnvironmentFilter::inUse, WorkspaceEnvironmentFilter::notUsed};

// Clamps a visible count to what exists: 20 visible of 23 gives 20, 20 of 7 gives 7. A negative
// count becomes 0 before the cast, since as an unsigned number it would turn huge and show
// everything.
std::size_t shownCount(std::int64_t visible, std::size_t total) {
    return std::min(total, static_cast<std::size_t>(std::max<std::int64_t>(visible, 0)));
}

// Callers ask for paging only when shown is below total, so a list shown in full has none. The
// actions carry just a kind; the visible count itself is part of the inputs.
WorkspaceDetailPaging paging(std::size_t shown, std::size_t total, bool entries) {
    if (entries) {
        return {"Showing " + std::to_string(shown) + " of " + std::to_string(total),
                "Show 10 more environment entries",
                "Show all environment entries",
                {Action::Kind::showMoreEntries},
                {Action::Kind::showAllEntries}};
    }
    return {"Showing " + std::to_string(shown) + " of " + std::to_string(total),
            "Show 10 more secret bindings",
            "Show all secret bindings",
            {Action::Kind::showMoreBindings},
            {Action::Kind::showAllBindings}};
}

// guidancePrimary decides the whole block. Without it the text is the all-passed line, and a
// secondary line or steps left in the summary are dropped, so no next step stands beside a message
// that nothing is wrong. The level and issue summary are copied either way.
Details::Checks checks(const WorkspaceCardDetailsInputs& inputs) {
    const auto& s = inputs.summary;
    Details::Checks out;
    out.level = s.attentionLevel;
    out.primary = s.guidancePrimary.value_or("All workspace checks passed.");
    if (s.guidancePrimary && s.guidanceSecondary) {
        out.secondary = s.guidanceSecondary;
    }
    out.issueSummary = s.issueSummary;
    if (s.guidancePrimary) {
        out.steps = s.guidanceSteps;
    }
    std::string guidance = s.guidancePrimary.value_or("All workspace checks passed.");
    if (s.guidancePrimary && s.guidanceSecondary) {
        guidance += " " + *s.guidanceSecondary;
    }
    out.accessibilityValue = s.statusTitle + ". " + guidance + " " + s.issueSummary;
    return out;
}

std::vector<Details::Tile> tiles(const WorkspaceCardDetailsInputs& inputs) {
    const auto& s = inputs.summary;
    // The label is made here from the title and value, so code that changes the value afterwards
    // must redo the label. The lower-case word none is the one value rewritten: under Agent
    // integrations it reads "Agent integrations: None".
    const auto tile = [](std::string symbol, std::string title, std::string value) {
        Details::Tile made;
        made.symbol = std::move(symbol);
        made.title = std::move(title);
        made.value = value == "none" ? "None" : std::move(value);
        made.accessibilityLabel = made.title + ": " + made.value;
        return made;
    };
    std::vector<Details::Tile> out;
    out.push_back(tile("sparkles", "Agent integrations", s.agentRulesText));
    if (s.isProjectLinkMissing) {
        auto local = tile("link", "Local project", "Not linked");
        local.isValueSecondary = true;
        out.push_back(std::move(local));
    } else {
        const auto& grants = inputs.agenticStatus.grantDetails;
        auto active = tile("person.crop.circle.badge.checkmark", "Active grants",
                           grants.empty() ? "None active" : platform::text::joined(grants, ", "));
        if (grants.empty()) {
            active.isValueSecondary = true;
        } else {
            active.link = WorkspaceDetailLink{
                active.value, inputs.agenticStatus.capabilitySummary, {Action::Kind::showAccessCenter}};
            active.help = inputs.agenticStatus.capabilitySummary;
        }
        out.push_back(std::move(active));
    }
    out.push_back(tile("doc.text", "Managed env files", s.managedEnvFilesText));
    return out;
}

// Groups are tested before scope, so a scoped entry in group 2 is still a warning. Scope only
// tells info from success for the rest, which is where group 0, the one the inUse filter keeps,
// ends up.
ColorToken stateColor(const WorkspaceEnvironmentEntryContent& entry) {
    if (entry.group == 2) {
        return ColorToken::warning;
    }
    if (entry.group == 1) {
        return ColorToken::textSecondary;
    }
    return entry.isScoped ? ColorToken::info : ColorToken::success;
}

std::optional<Details::Environment> environment(const WorkspaceCardDetailsInputs& inputs) {
    const auto& s = inputs.summary;
    // Entries are checked before filtering: a workspace with none has no panel, while one whose
    // entries are all filtered away keeps the panel and shows the empty state.
    if (!s.environment || s.environment->entries.empty()) {
        return std::nullopt;
    }
    const auto& preview = *s.environment;
    Details::Environment out;
    out.title = "Effective environment";
    out.activeEnvironment = preview.activeEnvironment.value_or("Default environment");
    out.summaryText = preview.summaryText;
    out.accessibilityLabel = "Effective environment: " + preview.summaryText;
    if (s.availableEnvironments.empty() && !s.activeEnvironment) {
        out.noEnvironmentsHint =
            "Only the Default environment so far. To add one such as Production, tag this workspace's items "
            "with it in Vault, or choose New environment… on a row in Add secret bindings.";
        out.openVault = WorkspaceDetailLink{"Open Vault",
                                            "Open Vault to tag " + s.folder + " items with an environment",
                                            {Action::Kind::showVaultFolder, s.folder}};
        out.offersAddBindings = !s.isProjectLinkMissing && !s.isSetupMissing && !s.isConfigInvalid;
    }
    out.issueText = preview.issueText;
    for (const auto filter : allFilters) {
        // The counts stay what the filters keep with no search.
        const auto kept = filteredEnvironmentEntries(preview.entries, filter, "");
        out.filterOptions.push_back(
            {filter, std::string(environmentFilterLabel(filter)) + " " + std::to_string(kept.size()),
             filter == inputs.filter});
    }
    out.search = std::string(inputs.search);
    // Filter and search run before the cut, so the visible count and the paging text refer to
    // matches. With 40 entries, 23 matches and a visible count of 10, the text is "Showing 10 of
    // 23".
    const auto filtered = filteredEnvironmentEntries(preview.entries, inputs.filter, inputs.search);
    const auto shown = shownCount(inputs.visibleEntryCount, filtered.size());
    std::vector<std::string> details;
    for (std::size_t index = 0; index < shown; ++index) {
        details.push_back(workspaceEnvironmentEntryDetail(filtered[index], s.folder));
        // One row with text is enough to show the column. Only the rows on show count, so showing
        // more of them can make the column appear.
        out.showsItemColumn = out.showsItemColumn || !details.back().empty();
    }
    for (std::size_t index = 0; index < shown; ++index) {
        const auto& entry = filtered[index];
        Details::EntryRow row;
        row.key = entry.variableName;
        row.itemText = details[index];
        // Text without an item ID stays plain, since the action needs the ID as its value. An ID
        // without text gets no link either, as the link would have no title.
        if (!details[index].empty() && entry.itemID) {
            row.itemLink = WorkspaceDetailLink{
                details[index], "Show in Vault", {Action::Kind::showVaultItem, *entry.itemID}};
        }
        row.source = entry.sourceText;
        row.environment = entry.environmentText;
        row.status = entry.stateLabel;
        row.statusColor = stateColor(entry);
        row.issueDetail = entry.issueDetail;
        std::vector<std::string> value{entry.stateLabel, entry.sourceText};
        // An em dash stands for no environment to name, so it is left out of the spoken text while
        // the visible column keeps it.
        if (entry.environmentText != "\u2014") {
            value.push_back(entry.environmentText);
        }
        if (!details[index].empty()) {
            value.push_back(details[index]);
        }
        if (entry.issueDetail) {
            value.push_back(*entry.issueDetail);
        }
        row.accessibilityValue = platform::text::joined(value, ", ");
        out.rows.push_back(std::move(row));
    }
    out.showsEmptyState = filtered.empty();
    if (shown < filtered.size()) {
        out.paging = paging(shown, filtered.size(), true);
    }
    return out;
}

std::optional<Details::Bindings> bindings(const WorkspaceCardDetailsInputs& inputs,
                                          const std::string& bindingsText) {
    const auto& s = inputs.summary;
    // With the project unlinked the panel is still shown, even if setup is missing too, and adding
    // is then disabled. An invalid config hides it in every case, and missing setup hides it for a
    // linked project.
    if (s.isConfigInvalid || (s.isSetupMissing && !s.isProjectLinkMissing)) {
        return std::nullopt;
    }
    Details::Bindings out;
    out.count = s.envBindings.size();
    // After the return above only a missing link can make this false, which is why the help text
    // below tests that alone.
    out.isAddEnabled = !s.isProjectLinkMissing && !s.isSetupMissing && !s.isConfigInvalid;
    out.addHelp = s.isProjectLinkMissing
                      ? "Link this workspace to a local project folder before adding secret "
                        "bindings."
                      : "Add secret bindings from vault items.";
    out.accessibilityLabel = "Workspace secret bindings: " + bindingsText;
    const auto shown = shownCount(inputs.visibleBindingCount, s.envBindings.size());
    if (shown == 0) {
        out.emptyText =
            "No secret bindings yet. Add an existing vault item, or use Store Clipboard in Quorvel "
            "for a new secret.";
    }
    for (std::size_t index = 0; index < shown; ++index) {
        const auto& binding = s.envBindings[index];
        Details::Chip chip;
        // The chips are a prefix of envBindings in its own order, so this index is also the
        // position in the summary's list. Sorting or filtering the chips would break that.
        chip.index = index;
        chip.name = binding.name;
        chip.isMissing = binding.missingReferenceCount > 0;
        chip.isOutside = binding.isOutsideWorkspaceFolder;
        std::vector<std::string> label{binding.name};
        std::vector<std::string> help;
        if (chip.isMissing) {
            label.emplace_back("vault item missing");
            help.emplace_back("This vault item is missing.");
        }
        if (chip.isOutside) {
            label.emplace_back("outside workspace folder");
            help.emplace_back("This item lives outside this workspace folder.");
        }
        chip.accessibilityLabel = platform::text::joined(label, ", ");
        chip.help = platform::text::joined(help, " ");
        chip.removeAccessibilityLabel = "Remove binding " + binding.name;
        out.chips.push_back(std::move(chip));
    }
    if (shown < s.envBindings.size()) {
        out.paging = paging(shown, s.envBindings.size(), false);
    }
    // The legend looks at every binding, the hidden ones too.
    if (std::ranges::any_of(s.envBindings, &WorkspaceEnvBindingContent::isOutsideWorkspaceFolder)) {
        out.legend.emplace_back("↗ lives outside this workspace folder.");
    }
    if (std::ranges::any_of(s.envBindings,
                            [](const auto& binding) { return binding.missingReferenceCount > 0; })) {
        out.legend.emplace_back("A highlighted name means the vault item is missing.");
    }
    return out;
}

} // namespace card_details

WorkspaceCardDetails workspaceCardDetails(const WorkspaceCardDetailsInputs& inputs) {
    const auto& s = inputs.summary;
    WorkspaceCardDetails details;
    details.checks = card_details::checks(inputs);
    details.isProjectDetailsExpanded = inputs.isProjectDetailsExpanded;
    if (inputs.isProjectDetailsExpanded) {
        if (!s.isProjectLinkMissing) {
            details.projectRows.push_back({"folder", "Linked project", s.rootPath});
        }
        details.projectRows.push_back({"folder.badge.gearshape",
                                       s.isWorkspaceFolderMissing ? "Missing vault folder" : "Vault folder",
                                       s.folder});
        details.tiles = card_details::tiles(inputs);
    }
    details.environment = card_details::environment(inputs);
    details.bindings = card_details::bindings(inputs, s.envBindingsText);
    return details;
}

// Names only what differs from the row and its workspace. Variable TOKEN from item Mail in folder
// Shared gives "Mail · Shared"; an item called TOKEN in the workspace's own folder gives an empty
// text, which leaves the row without a link.
std::string workspaceEnvironmentEntryDetail(const WorkspaceEnvironmentEntryContent& entry,
                                            std::string_view workspaceFolder) {
    std::vector<std::string> parts;
    if (entry.itemName && *entry.itemName != entry.variableName) {
        parts.push_back(*entry.itemName);
    }
    if (entry.folderPath && *entry.folderPath != workspaceFolder) {
        parts.push_back(*entry.folderPath);
    }
    return platform::text::joined(parts, " · ");
}

// Returns copies in their given order. A group outside 0 to 2 passes only under the filter all,
// and the search looks at the variable name, not at the item, folder or source.
std::vector<WorkspaceEnvironmentEntryContent>
filteredEnvironmentEntries(const std::vector<WorkspaceEnvironmentEntryContent>& entries,
                           WorkspaceEnvironmentFilter filter, std::string_view search) {
    // Trimmed first, so a search of spaces alone counts as no search.
    const auto query = platform::text::trimWhitespace(search);
    std::vector<WorkspaceEnvironmentEntryContent> kept;
    for (const auto& entry : entries) {
        const bool inGroup = filter == WorkspaceEnvironmentFilter::all ||
                             (filter == WorkspaceEnvironmentFilter::needsAttention && entry.group == 2) ||
                             (filter == WorkspaceEnvironmentFilter::inUse && entry.group == 0) ||
                             (filter == WorkspaceEnvironmentFilter::notUsed && entry.group == 1);
        if (inGroup &&
            (query.empty() || platform::text::localizedCaseInsensitiveContains(entry.variableName, query))) {
            kept.push_back(entry);
        }
    }
    return kept;
}

std::string_view environmentFilterLabel(WorkspaceEnvironmentFilter filter) {
    switch (filter) {
    case WorkspaceEnvironmentFilter::all:
        return "All";
    case WorkspaceEnvironmentFilter::needsAttention:
        return "Needs attention";
    case WorkspaceEnvironmentFilter::inUse:
        return "In use";
    case WorkspaceEnvironmentFilter::notUsed:
        return "Not used";
    }
    return "All";
}

} // namespace quorvel
