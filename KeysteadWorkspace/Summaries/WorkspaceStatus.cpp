/*
 * Turns the fields of a workspace summary into the badge, status line, guidance and sharing
 * message that the user reads, and maps guidance steps to and from links. Small predicates and
 * counts come first, and the badge, attention level and guidance share them so that they agree on
 * what is wrong. The texts report one problem at a time in a fixed order of precedence, with
 * invalid, unlinked and unset-up workspaces dealt with before the rest. Guidance sentences quote
 * menu titles word for word, because guidanceActions finds the steps by searching the text for
 * those titles. Nothing here reads files or changes a summary.
 */
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceGuidanceAction.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

using Summary = WorkspaceCenterSummary;
using platform::text::joined;
using IssueKind = WorkspaceEnvironmentIssue::Kind;

// Second advice for a missing vault folder or env file. It holds the title of the update step
// verbatim, so changing one without the other would lose the step's link.
constexpr std::string_view fallbackGuidance = "Or choose Update env files & agent rules from the \u2026 menu "
                                              "to refresh workspace refs, or Delete workspace "
                                              "if this project should no longer be managed.";

// "1 <one>" or "<n> <many>".
std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
    // Just 1 takes the singular: 0 gives "0 secrets" and 2 gives "2 secrets".
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

bool folderCondition(const Summary& summary) {
    // A missing folder matters when something points into it, or when env files are managed but
    // hold no reference and there are no bindings either. A workspace whose references all lead to
    // other folders is not bothered with it.
    return summary.isWorkspaceFolderMissing && (summary.hasWorkspaceFolderScopedReference() ||
                                                (!summary.envFiles.empty() && summary.referenceCount() == 0));
}

bool unreferencedItemsCondition(const Summary& summary) {
    // The vault folder has items, yet no env file or binding refers to anything. A single
    // reference, even to another folder, is enough to end this condition.
    return summary.hasVaultItemsInWorkspaceFolder && summary.referenceCount() == 0;
}

std::int64_t missingAgentRuleCount(const Summary& summary) {
    return std::ranges::count_if(summary.agentRules, [](const auto& rule) { return !rule.isInstalled; });
}

std::string missingReferenceGuidance(const Summary& summary) {
    const std::int64_t missing = summary.missingQuorvelReferenceCount;
    const std::string subject = counted(missing, "Quorvel reference", "Quorvel references");
    const std::string verb = missing == 1 ? "is missing from the vault." : "are missing from the vault.";
    // The advice depends on which kinds of source the workspace has, not on which of them holds
    // the missing reference. With env files and bindings both present, the last text covers the
    // two.
    if (!summary.envFiles.empty() && summary.envBindings.empty()) {
        return subject + " in managed env files " + verb +
               " If you still have the original value, restore it in the env file and choose Update env "
               "files & "
               "agent rules.";
    }
    if (summary.envFiles.empty() && !summary.envBindings.empty()) {
        return subject + " in workspace secret bindings " + verb +
               " Add the missing item in Quorvel and bind it again with Add secret bindings from the \u2026 "
               "menu.";
    }
    return subject + " in managed env files or workspace secret bindings " + verb +
           " For env files, restore the original value and choose Update env files & agent rules, add the "
           "missing "
           "item in Quorvel, or edit the env file to point at an existing item. For workspace secret "
           "bindings, bind "
           "the item again with Add secret bindings from the \u2026 menu, or remove the binding with its "
           "\u00d7 on "
           "the workspace card.";
}

// The text of an invalid, not linked or not set up workspace, in that
// order of precedence.
std::optional<std::string> specialStateText(const Summary& summary, std::string_view invalid,
                                            std::string_view notLinked, std::string_view notSetUp) {
    if (summary.isConfigInvalid) {
        return std::string(invalid);
    }
    if (summary.isProjectLinkMissing) {
        return std::string(notLinked);
    }
    if (summary.isSetupMissing) {
        return std::string(notSetUp);
    }
    return std::nullopt;
}

} // namespace

std::int64_t Summary::referenceCount() const {
    // Each binding counts as one, whatever its reference looks like, while an env file adds just
    // its values with the reference prefix. Two bindings and a file with 3 such values make 5.
    std::int64_t count = static_cast<std::int64_t>(envBindings.size());
    for (const auto& file : envFiles) {
        count += file.quorvelReferenceCount;
    }
    return count;
}

bool Summary::hasWorkspaceFolderScopedReference() const {
    return std::ranges::any_of(envFiles,
                               &WorkspaceManagedEnvFile::hasWorkspaceFolderScopedQuorvelReference) ||
           std::ranges::any_of(envBindings, &EnvBinding::hasWorkspaceFolderScopedQuorvelReference);
}

std::vector<std::string> Summary::missingEnvFilePaths() const {
    std::vector<std::string> paths;
    for (const auto& file : envFiles) {
        if (file.isMissing) {
            paths.push_back(file.relativePath);
        }
    }
    return paths;
}

std::vector<std::pair<std::string, std::string>> Summary::duplicateBindings() const {
    // A name set again in two env files gives two pairs. They follow the order of the env files,
    // and the first pair is the one that the badge and guidance name.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& file : envFiles) {
        for (const auto& name : file.duplicateEnvBindingNames) {
            pairs.emplace_back(name, file.relativePath);
        }
    }
    return pairs;
}

std::int64_t Summary::environmentIssueCount() const {
    if (!environmentPreview) {
        return 0;
    }
    const auto& issues = environmentPreview->issues;
    const auto unavailable = std::ranges::count_if(
        issues, [](const auto& issue) { return issue.kind == IssueKind::missingReference; });
    // The preview also reports references that the vault lacks, and those are already in the
    // missing count, so just the surplus is added. With 5 issues, 3 of them unavailable items, and
    // 2 missing references, the result is 2 + 1 = 3. With 4 missing references the surplus would
    // be negative, so it is held at 0 and the result is 2.
    return static_cast<std::int64_t>(issues.size()) - unavailable +
           std::max<std::int64_t>(0, unavailable - missingQuorvelReferenceCount);
}

std::vector<std::string> Summary::envBindingNames() const {
    std::vector<std::string> names;
    for (const auto& binding : envBindings) {
        names.push_back(binding.name);
    }
    return names;
}

int Summary::attentionLevel() const {
    // Tested first, so a workspace that is not linked here gets 2 whatever else its fields say.
    if (isProjectLinkMissing) {
        return 2;
    }
    // Besides the two setup states, these are the same conditions that statusBadge tests. A
    // condition added to one belongs in the other, or a card would ask for attention without
    // saying why.
    const bool attention = isConfigInvalid || isSetupMissing || folderCondition(*this) ||
                           !missingEnvFilePaths().empty() || !duplicateBindings().empty() ||
                           unreferencedItemsCondition(*this) || missingQuorvelReferenceCount >= 1 ||
                           environmentIssueCount() >= 1 || missingAgentRuleCount(*this) >= 1;
    return attention ? 1 : 0;
}

WorkspaceStatusSummary Summary::statusSummary(bool includeWorkspaceFolder) const {
    std::vector<WorkspaceStatusManagedEnvFile> files;
    for (const auto& file : envFiles) {
        files.push_back({file.relativePath, file.isMissing, static_cast<int>(file.quorvelReferenceCount)});
    }
    std::vector<WorkspaceStatusEnvBinding> bindings;
    for (const auto& name : envBindingNames()) {
        bindings.push_back({name});
    }
    std::vector<WorkspaceStatusAgentRule> rules;
    for (const auto& rule : agentRules) {
        rules.push_back({rule.title, rule.isInstalled});
    }
    return WorkspaceStatusSummaryRenderer::render(
        files, bindings, rules, static_cast<int>(missingQuorvelReferenceCount),
        static_cast<int>(environmentIssueCount()), {includeWorkspaceFolder && folderCondition(*this)});
}

// Reports the first problem that applies, in the same order as guidanceTexts, so that badge and
// advice speak of the same one. The invalid, unlinked and not set up states have no badge here;
// statusLine deals with them before it asks for one.
std::optional<std::string> Summary::statusBadge() const {
    if (folderCondition(*this)) {
        return "Vault folder missing";
    }
    if (const auto missing = missingEnvFilePaths(); !missing.empty()) {
        return missing.size() == 1 ? missing.front() + " missing"
                                   : std::to_string(missing.size()) + " env files missing";
    }
    // Names the first duplicate alone, to keep the badge short. The others surface as the earlier
    // ones are resolved.
    if (const auto duplicates = duplicateBindings(); !duplicates.empty()) {
        return duplicates.front().first + " also set in " + duplicates.front().second;
    }
    if (unreferencedItemsCondition(*this)) {
        return "Vault items not in workspace config";
    }
    if (missingQuorvelReferenceCount >= 1) {
        return counted(missingQuorvelReferenceCount, "secret missing from vault",
                       "secrets missing from vault");
    }
    if (const auto issues = environmentIssueCount(); issues >= 1) {
        // A count of at least one implies that a preview exists, so it can be dereferenced here.
        // Unavailable items are left out of the kinds, and the text says "conflict" when conflicts
        // are all that remains. If the count comes from unavailable items alone, the set is empty
        // and the general wording is used.
        std::set<IssueKind> kinds;
        for (const auto& issue : environmentPreview->issues) {
            if (issue.kind != IssueKind::missingReference) {
                kinds.insert(issue.kind);
            }
        }
        return kinds == std::set<IssueKind>{IssueKind::conflict}
                   ? counted(issues, "environment conflict", "environment conflicts")
                   : counted(issues, "environment issue", "environment issues");
    }
    if (const auto rules = missingAgentRuleCount(*this); rules >= 1) {
        return counted(rules, "agent rule missing", "agent rules missing");
    }
    return std::nullopt;
}

std::string Summary::referenceCountText() const {
    std::int64_t fromFiles = 0;
    for (const auto& file : envFiles) {
        fromFiles += file.quorvelReferenceCount;
    }
    const auto bindings = static_cast<std::int64_t>(envBindings.size());
    std::string text = counted(fromFiles + bindings, "secret", "secrets");
    // The split is shown when both sources contribute. Two bindings and 3 file references read "5
    // secrets (2 bindings + 3 from env files)", while one binding alone reads "1 secret".
    if (bindings >= 1 && fromFiles >= 1) {
        text += " (" + counted(bindings, "binding", "bindings") + " + " + std::to_string(fromFiles) +
                " from env files)";
    }
    return text;
}

std::string Summary::statusLine() const {
    // These states replace the whole line, since the counts and environments that follow would say
    // little about such a workspace.
    if (auto special = specialStateText(*this, "Workspace config invalid", "Local project not linked",
                                        "Workspace setup missing")) {
        return std::move(*special);
    }
    // The order is badge, folder, env files, environment, secret count, with absent parts left
    // out. A healthy workspace in folder "API" with no env files, environment "dev" and one
    // binding reads "API · Environment: dev · 1 secret".
    std::vector<std::string> pieces;
    if (auto badge = statusBadge()) {
        pieces.push_back(std::move(*badge));
    }
    pieces.push_back(folder);
    if (!envFiles.empty()) {
        pieces.push_back(statusSummary(true).managedEnvFilesText);
    }
    if (activeEnvironment) {
        pieces.push_back("Environment: " + *activeEnvironment);
    } else if (!availableEnvironments.empty()) {
        pieces.push_back("Environment: Default environment");
    }
    pieces.push_back(referenceCountText());
    return joined(pieces, " \u00b7 ");
}

std::string Summary::statusTitle() const {
    if (auto special = specialStateText(*this, "Needs attention", "Not linked here", "Setup needed")) {
        return std::move(*special);
    }
    // The rendered summary is not given duplicates or unreferenced vault items, so these two must
    // be caught here before its health text is used.
    if (unreferencedItemsCondition(*this) || !duplicateBindings().empty()) {
        return "Needs attention";
    }
    return statusSummary(true).healthSummary;
}

std::string Summary::issueSummary() const {
    if (auto special =
            specialStateText(*this, "workspace config is invalid", "local project path is not linked",
                             "workspace setup metadata is missing")) {
        return std::move(*special);
    }
    // Duplicates are not among the values passed to the renderer, so they are reported here, ahead
    // of its details.
    if (const auto duplicates = duplicateBindings(); !duplicates.empty()) {
        return "duplicate secret binding " + duplicates.front().first + " in " + duplicates.front().second;
    }
    // Passing false keeps the missing vault folder out of these details, whereas statusTitle
    // includes it.
    return joined(statusSummary(false).healthDetailParts, " \u00b7 ");
}

std::string Summary::rebindGuidance() const {
    const std::int64_t rebindable = rebindableQuorvelReferenceCount;
    // Rebindable references are also counted as missing, so the difference is what cannot be
    // repaired by pointing at an existing item. With 3 missing and 1 rebindable, the text speaks
    // of 1 unresolved reference and then of the remaining 2. Callers check that at least one is
    // rebindable, as zero would still produce a sentence.
    const std::int64_t remaining = missingQuorvelReferenceCount - rebindable;
    std::string text =
        rebindable == 1
            ? "1 Quorvel reference is unresolved, but vault folder " + folder +
                  " already holds item with the same name under a different item type or name. Choose Sync "
                  "secrets "
                  "with vault from the \u2026 menu and apply Repair config to point it at the existing item."
            : std::to_string(rebindable) + " Quorvel references are unresolved, but vault folder " + folder +
                  " already holds items with the same names under a different item type or name. Choose Sync "
                  "secrets with vault from the \u2026 menu and apply Repair config to point them at the "
                  "existing "
                  "items.";
    // When all missing references can be rebound, the remainder is 0 and no second sentence is
    // added.
    if (remaining == 1) {
        text +=
            " The remaining 1 reference is missing from the vault: add the item in Quorvel, or restore the "
            "original value and choose Update env files & agent rules.";
    } else if (remaining >= 2) {
        text += " The remaining " + std::to_string(remaining) +
                " references are missing from the vault: add the items in Quorvel, or restore the original "
                "values "
                "and choose Update env files & agent rules.";
    }
    return text;
}

Summary::Guidance Summary::guidanceTexts() const {
    // Returns at the first state that applies, so the order of the tests is the order of
    // precedence and must follow statusBadge. The primary text says what to do, and the secondary
    // one, where present, offers another way.
    const std::string fallback(fallbackGuidance);
    if (isConfigInvalid) {
        return {"Fix .quorvel/workspace.json or restore it from version control.",
                "Or remove it and choose Setup from the \u2026 menu to recreate workspace metadata."};
    }
    if (isProjectLinkMissing) {
        return {"Vault folder " + folder +
                    " is synced from Quorvel, but no local project is linked on this computer yet. Choose "
                    "Link project "
                    "and select your local clone to connect it \u2014 nothing is broken.",
                std::nullopt};
    }
    if (isSetupMissing) {
        return {
            "Workspace setup metadata is missing. Choose Setup from the \u2026 menu to manage this project "
            "again.",
            "Or choose Delete workspace if it should no longer appear here."};
    }
    if (folderCondition(*this)) {
        return {"Vault folder " + folder + " is missing. Restore or recreate it in the vault.", fallback};
    }
    // The list stays in scope for the else branch too, so the paths are gathered once for both
    // wordings.
    if (const auto missing = missingEnvFilePaths(); missing.size() == 1) {
        return {"Managed env file " + missing.front() + " is missing. Restore it.", fallback};
    } else if (missing.size() >= 2) {
        return {"Managed env files " + joined(missing, ", ") + " are missing. Restore them.", fallback};
    }
    if (const auto duplicates = duplicateBindings(); !duplicates.empty()) {
        const auto& [name, path] = duplicates.front();
        return {"Workspace secret binding " + name + " is also defined in " + path + ". Remove " + name +
                    " from " + path + ".",
                "Or remove the " + name +
                    " binding with its \u00d7 on the workspace card to use the env file value."};
    }
    if (unreferencedItemsCondition(*this)) {
        return {
            "Vault folder " + folder +
                " has items, but .quorvel/workspace.json has no Quorvel references. Choose Sync secrets with "
                "vault from the \u2026 menu and add the local extras to config.",
            std::nullopt};
    }
    // Has to come before the test for missing references, which is true for these as well and
    // would hide the simpler repair.
    if (rebindableQuorvelReferenceCount >= 1) {
        return {rebindGuidance(), std::nullopt};
    }
    if (missingQuorvelReferenceCount >= 1) {
        // The two single-source cases get a second way out. With both sources the primary text
        // already lists the alternatives, so none is added.
        std::optional<std::string> secondary;
        if (!envFiles.empty() && envBindings.empty()) {
            secondary =
                "Or add the missing item in Quorvel, or edit the env file to point at an existing item.";
        } else if (envFiles.empty() && !envBindings.empty()) {
            secondary = "Or remove the binding with its \u00d7 on the workspace card.";
        }
        return {missingReferenceGuidance(*this), secondary};
    }
    if (environmentIssueCount() >= 1) {
        const auto texts = environmentPreview
                               ? WorkspaceEnvironmentPreview::issueTexts(environmentPreview->issues)
                               : std::nullopt;
        // When the issues yield no text of their own, a general phrase opens the sentence instead.
        // Neither supplies the closing full stop, which is appended here.
        return {
            texts.value_or("Workspace environment resolution needs attention") +
                ". Review Effective environment details, then update the conflicting binding, restore CLI "
                "access, or select an available environment before running workspace commands.",
            std::nullopt};
    }
    if (missingAgentRuleCount(*this) >= 1) {
        return {
            "Agent integrations are missing. Choose Update env files & agent rules from the \u2026 menu to "
            "reinstall Quorvel-managed agent integrations.",
            std::nullopt};
    }
    // Both texts are empty when nothing needs doing, and guidanceText then returns none.
    return {};
}

std::optional<std::string> Summary::guidanceText() const {
    const auto [primary, secondary] = guidanceTexts();
    if (!primary) {
        return std::nullopt;
    }
    // The secondary text follows after one space and is never returned without a primary one.
    return secondary ? *primary + " " + *secondary : *primary;
}

std::vector<WorkspaceGuidanceAction> Summary::guidanceActions(std::string_view text) const {
    std::vector<WorkspaceGuidanceAction> actions;
    // Walks the fixed list and not the text, so the result keeps the list's order and holds a step
    // once at most, however often its title occurs. Both tests must pass: a title in the text is
    // ignored when the step does not suit the workspace's state.
    for (const auto action : WorkspaceGuidanceActions::all) {
        bool fits = false;
        switch (action) {
        case WorkspaceGuidanceAction::setup:
            fits = isSetupMissing;
            break;
        case WorkspaceGuidanceAction::update:
        case WorkspaceGuidanceAction::sync:
            // Both work on an existing setup, so they are offered whenever setup is not what is
            // missing, an invalid config included.
            fits = !isSetupMissing;
            break;
        case WorkspaceGuidanceAction::addBindings:
            // Stricter than the steps above: a binding needs a linked project and a config that
            // can be read.
            fits = !isProjectLinkMissing && !isSetupMissing && !isConfigInvalid;
            break;
        }
        // Letter case matters here. "Workspace setup metadata is missing" alone does not offer
        // Setup, but "Choose Setup from the menu" does.
        if (fits && text.find(WorkspaceGuidanceActions::title(action)) != std::string_view::npos) {
            actions.push_back(action);
        }
    }
    return actions;
}

std::string Summary::description() const {
    const auto status = statusSummary(true);
    // A one-line text of the summary's names, counts and health. It gives the numbers of bindings
    // and references through the rendered texts and does not add the references themselves.
    return joined({name, folder, status.managedEnvFilesText, status.envBindingsText, status.agentRulesText,
                   statusTitle(), issueSummary()},
                  " ");
}

std::optional<std::string> workspaceShareIssues(const Summary& summary) {
    // The tests run from the most basic obstacle to the most specific, and the first that applies
    // is the message. A project that is not linked here, missing env files and agent rules do not
    // block sharing by themselves.
    if (summary.isConfigInvalid) {
        return "Fix workspace config before sharing.";
    }
    if (summary.isSetupMissing) {
        return "Set up this workspace before sharing.";
    }
    // Asked before the folder test, so from here on there is at least one reference.
    if (summary.referenceCount() == 0) {
        return "No workspace secrets to share. Commit .quorvel/workspace.json and choose Update env files & "
               "agent "
               "rules on the receiving Mac.";
    }
    // Uses the flag itself and not folderCondition: a share exports the folder's items, so the
    // folder must exist even if the references lead elsewhere.
    if (summary.isWorkspaceFolderMissing) {
        return "Restore vault folder " + summary.folder + " before sharing workspace secrets.";
    }
    if (summary.missingQuorvelReferenceCount >= 1) {
        return "Fix " +
               counted(summary.missingQuorvelReferenceCount, "missing Quorvel reference",
                       "missing Quorvel references") +
               " before sharing.";
    }
    return std::nullopt;
}

namespace WorkspaceGuidanceActions {

std::string_view rawValue(WorkspaceGuidanceAction action) {
    // These texts are the host part of the links and are read back by fromRawValue, so they must
    // stay distinct and unchanged for existing links to keep working. The return after the switch
    // covers values outside the enumerators.
    switch (action) {
    case WorkspaceGuidanceAction::setup:
        return "setup";
    case WorkspaceGuidanceAction::update:
        return "update";
    case WorkspaceGuidanceAction::sync:
        return "sync";
    case WorkspaceGuidanceAction::addBindings:
        return "add-bindings";
    }
    return "setup";
}

std::string_view title(WorkspaceGuidanceAction action) {
    // The guidance sentences above contain these titles literally. Renaming one means changing
    // those sentences as well, or guidanceActions no longer finds the step.
    switch (action) {
    case WorkspaceGuidanceAction::setup:
        return "Setup";
    case WorkspaceGuidanceAction::update:
        return "Update env files & agent rules";
    case WorkspaceGuidanceAction::sync:
        return "Sync secrets with vault";
    case WorkspaceGuidanceAction::addBindings:
        return "Add secret bindings";
    }
    return "Setup";
}

std::optional<WorkspaceGuidanceAction> fromRawValue(std::string_view text) {
    // Compares with rawValue over the shared list, which keeps both directions in step. An action
    // left out of that list could be neither read from a link nor offered in guidance.
    for (const auto action : all) {
        if (rawValue(action) == text) {
            return action;
        }
    }
    return std::nullopt;
}

std::optional<WorkspaceGuidanceAction> fromLink(std::string_view url) {
    const std::string prefix = std::string(linkScheme) + "://";
    if (!url.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view rest = url.substr(prefix.size());
    return fromRawValue(rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size())));
}

} // namespace WorkspaceGuidanceActions

} // namespace quorvel
