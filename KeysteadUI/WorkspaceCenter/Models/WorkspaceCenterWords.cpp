/*
 * Turns workspace summaries and temporary workspace records into the texts and values the
 * Workspace Center shows. snapshot words a whole listing and card words a single summary; both
 * reuse a card worded earlier when its summary is the same object or has equal values. The earlier
 * cards live in last_, guarded by lock_, and snapshot replaces that map once the new one is
 * complete. Temporary workspaces are worded by separate functions that keep no state and take the
 * current time from the caller where it matters.
 */
#include "KeysteadUI/WorkspaceCenter/Models/WorkspaceCenterWords.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceGuidanceAction.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

namespace quorvel {

namespace {

using Preview = WorkspaceEnvironmentPreview;

// 0 is in use, 1 is set aside, 2 needs attention. environmentContent counts group 0 and puts group
// 2 first, so these numbers carry meaning there. A state not named here, such as conflict or
// missingReference, lands in group 2, and so will a newly added one until it gets a case.
int stateGroup(Preview::State state) {
    switch (state) {
    case Preview::State::effective:
    case Preview::State::scoped:
    case Preview::State::scopedOverride:
        return 0;
    case Preview::State::overridden:
    case Preview::State::inactive:
        return 1;
    default:
        return 2;
    }
}

std::optional<WorkspaceEnvironmentContent> environmentContent(const std::optional<Preview>& preview) {
    if (!preview) {
        return std::nullopt;
    }
    WorkspaceEnvironmentContent content;
    content.activeEnvironment = preview->activeEnvironment;
    // Literal values show only when they conflict; what needs attention
    // comes first, each group in the preview's order.
    std::vector<WorkspaceEnvironmentEntryContent> attention;
    // Holds groups 0 and 1 together in the preview's order; they are not sorted against each
    // other.
    std::vector<WorkspaceEnvironmentEntryContent> others;
    for (const auto& entry : preview->entries) {
        if (entry.isLiteral && entry.state != Preview::State::conflict) {
            continue;
        }
        WorkspaceEnvironmentEntryContent shown{entry.id,
                                               entry.variableName,
                                               entry.itemName,
                                               entry.folderPath,
                                               std::string(Preview::label(entry.state)),
                                               stateGroup(entry.state)};
        // get_if gives null when the source is not a managed env file, and the entry is then shown
        // as a binding.
        const auto* file = std::get_if<Preview::ManagedEnvFile>(&entry.source);
        shown.sourceText = file != nullptr ? file->relativePath : std::string("Binding");
        // A missing reference shows a dash even if it lists environments; an entry with no
        // environments belongs to the default one.
        shown.environmentText = entry.state == Preview::State::missingReference ? std::string("\u2014")
                                : entry.environments.empty() ? std::string("Default environment")
                                                             : joinedAfterFirst(entry.environments, ", ");
        if (entry.itemID) {
            shown.itemID = entry.itemID->uppercaseString();
        }
        shown.issueDetail = entry.issueDetail;
        shown.isScoped =
            entry.state == Preview::State::scoped || entry.state == Preview::State::scopedOverride;
        (shown.group == 2 ? attention : others).push_back(std::move(shown));
    }
    // Entries A effective, B conflict, C inactive come out as B, A, C, and the summary counts "1
    // effective".
    content.entries = std::move(attention);
    content.entries.insert(content.entries.end(), others.begin(), others.end());
    // Without metadata the counts are withheld, but the entries and issue texts are still filled
    // in.
    if (!preview->isMetadataAvailable) {
        content.summaryText = "Vault metadata unavailable";
    } else {
        // Literals skipped above are not in this count. The attention number below comes from the
        // preview's issues, not from group 2, so it can differ from the number of entries listed
        // first.
        const auto inUse = std::count_if(content.entries.begin(), content.entries.end(),
                                         [](const auto& entry) { return entry.group == 0; });
        content.summaryText = std::to_string(inUse) + " effective";
        if (!preview->issues.empty()) {
            content.summaryText += " · " + std::to_string(preview->issues.size()) + " need attention";
        }
    }
    content.issueText = Preview::issueTexts(preview->issues);
    return content;
}

// A managed env file as the project tile names it: its path, its
// environments and how many references it holds, or that it is missing.
std::string managedEnvFileText(const WorkspaceManagedEnvFile& file) {
    // A missing file shows neither environments nor a count. A present one reads like "app/.env ·
    // Dev, Prod (2 quorvel refs)", with "1 quorvel ref" as the only singular; zero takes the
    // plural.
    if (file.isMissing) {
        return file.relativePath + " (missing)";
    }
    std::string text = file.relativePath;
    if (!file.environments.empty()) {
        text += " \u00B7 " + joinedAfterFirst(file.environments, ", ");
    }
    return text + " (" + std::to_string(file.quorvelReferenceCount) + " quorvel ref" +
           (file.quorvelReferenceCount == 1 ? "" : "s") + ")";
}

} // namespace

// The separator depends on the text so far, not on the position, so empty parts at the front leave
// no trace: "", "a", "b" with ", " gives "a, b". An empty part further on does: "a", "", "b" gives
// "a, , b". No parts give an empty string.
std::string joinedAfterFirst(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

// WorkspaceCenterWords reuses the result for as long as the summary compares equal. Anything read
// here from outside the summary, such as the time or a setting, would therefore go stale on a
// reused card.
WorkspaceCardContent workspaceCardContent(const WorkspaceCenterSummary& summary) {
    WorkspaceCardContent content;
    content.rootPath = summary.rootPath;
    content.name = summary.name;
    content.folder = summary.folder;
    content.attentionLevel = summary.attentionLevel();
    content.statusTitle = summary.statusTitle();
    content.statusLine = summary.statusLine();
    content.isProjectLinkMissing = summary.isProjectLinkMissing;
    content.isSetupMissing = summary.isSetupMissing;
    content.isConfigInvalid = summary.isConfigInvalid;
    content.isWorkspaceFolderMissing = summary.isWorkspaceFolderMissing;
    content.guardAutoTabsEnabled = summary.guardAutoTabsEnabled;
    content.availableEnvironments = summary.availableEnvironments;
    content.activeEnvironment = summary.activeEnvironment;
    const auto guidance = summary.guidanceTexts();
    content.guidancePrimary = guidance.primary;
    content.guidanceSecondary = guidance.secondary;
    content.issueSummary = summary.issueSummary();
    // Steps exist only when there is a guidance text to derive them from. Each pairs a title with
    // the action's raw value, which identifies the action apart from its wording.
    if (const auto text = summary.guidanceText()) {
        for (const auto action : summary.guidanceActions(*text)) {
            content.guidanceSteps.push_back({std::string(WorkspaceGuidanceActions::title(action)),
                                             std::string(WorkspaceGuidanceActions::rawValue(action))});
        }
    }
    content.environment = environmentContent(summary.environmentPreview);
    content.envBindingNames = summary.envBindingNames();
    const auto status = summary.statusSummary(true);
    content.envBindingsText = status.envBindingsText;
    for (const auto& binding : summary.envBindings) {
        content.envBindings.push_back({binding.name, binding.reference, binding.missingQuorvelReferenceCount,
                                       binding.isOutsideWorkspaceFolder});
    }
    std::vector<std::string> fileTexts;
    // Paths and texts are filled in the same order, but a path stays bare while its text carries
    // environments, counts or the missing mark.
    for (const auto& file : summary.envFiles) {
        content.envFilePaths.push_back(file.relativePath);
        fileTexts.push_back(managedEnvFileText(file));
    }
    content.managedEnvFilesText = fileTexts.empty() ? std::string("None") : joinedAfterFirst(fileTexts, ", ");
    content.agentRulesText = status.agentRulesText;
    content.missingEnvFilePaths = summary.missingEnvFilePaths();
    content.shareIssue = workspaceShareIssues(summary);
    return content;
}

WorkspaceAgentContent workspaceAgentContent(const WorkspaceAgenticStatus& status) {
    // Filled by position, so the order must follow the fields of WorkspaceAgentContent.
    return {status.activeGrantCount, status.statusBadge(), status.capabilitySummary(), status.grantDetails};
}

// Looks in next, then in last_, and words the card only if neither has it. next belongs to the
// running snapshot and needs no lock.
SharedWorkspaceCard WorkspaceCenterWords::cardOf(const std::shared_ptr<const WorkspaceCenterSummary>& summary,
                                                 std::map<std::string, Worded>& next) {
    const auto& root = summary->rootPath;
    // Catches a selected workspace that shares its summary object with a listed one, so it is not
    // worded twice.
    if (const auto found = next.find(root); found != next.end() && found->second.summary == summary) {
        return found->second.content;
    }
    std::map<std::string, Worded>::node_type kept;
    {
        // The lock covers only the extraction. The node then belongs to this call, so comparing
        // and wording happen without holding up card(). Meanwhile card() does not find this root
        // and words it itself.
        const std::lock_guard guard(lock_);
        kept = last_.extract(root);
    }
    // The same object, or one made anew with the same values (a
    // placeholder, a link found again): its words stand, moved on to the
    // next refresh as they were held.
    if (kept && (kept.mapped().summary == summary || *kept.mapped().summary == *summary)) {
        // Holding the newer object lets the next refresh match by pointer, and lets go of the
        // older one.
        kept.mapped().summary = summary;
        // Taken before the node moves into next, which leaves kept empty.
        auto content = kept.mapped().content;
        // Inserting a node does not replace an entry with the same key, so an earlier one for this
        // root has to go first.
        next.erase(root);
        next.insert(std::move(kept));
        return content;
    }
    SharedWorkspaceCard content = workspaceCardContent(*summary);
    next.insert_or_assign(root, Worded{summary, content});
    return content;
}

// Reads last_ but never stores into it: a card worded here is worded again on the next call, until
// a snapshot has taken in an equal summary.
SharedWorkspaceCard WorkspaceCenterWords::card(const std::shared_ptr<const WorkspaceCenterSummary>& summary) {
    {
        const std::lock_guard guard(lock_);
        if (const auto found = last_.find(summary->rootPath);
            found != last_.end() &&
            (found->second.summary == summary || *found->second.summary == *summary)) {
            return found->second.content;
        }
    }
    return workspaceCardContent(*summary);
}

WorkspaceCenterSnapshot WorkspaceCenterWords::snapshot(const WorkspaceCenterListing& listing) {
    WorkspaceCenterSnapshot snapshot;
    std::map<std::string, Worded> next;
    for (const auto& card : listing.workspaces) {
        snapshot.workspaces.push_back(cardOf(card.summary, next));
        snapshot.agentStatuses[card.summary->rootPath] = workspaceAgentContent(card.agent);
    }
    snapshot.selectedRootPath = listing.selectedRootPath;
    // The selected workspace need not be among the listed ones. It comes second, so its agent
    // status wins when both have the same root.
    if (listing.selected) {
        snapshot.selectedWorkspace = *cardOf(listing.selected->summary, next);
        snapshot.agentStatuses[listing.selected->summary->rootPath] =
            workspaceAgentContent(listing.selected->agent);
    }
    snapshot.recentRoots = listing.recentRoots;
    const std::lock_guard guard(lock_);
    // Replacing the whole map drops the cards of roots that left the listing, so it does not grow
    // from one refresh to the next.
    last_ = std::move(next);
    return snapshot;
}

// Rounds up to whole minutes and never goes below one, so time already run out still reads "1m".
// 61 seconds give (61 + 59) / 60 = 2, "2m"; 3541 seconds give 60 minutes, "1h"; 5400 give "1h
// 30m". Hours are not turned into days: 90000 seconds read "25h".
std::string temporaryWorkspaceDurationText(std::chrono::seconds remaining) {
    const auto seconds = std::max<std::int64_t>(remaining.count(), 0);
    const auto minutes = std::max<std::int64_t>((seconds + 59) / 60, 1);
    const auto hours = minutes / 60;
    const auto rest = minutes % 60;
    if (hours == 0) {
        return std::to_string(rest) + "m";
    }
    return rest == 0 ? std::to_string(hours) + "h"
                     : std::to_string(hours) + "h " + std::to_string(rest) + "m";
}

std::string temporaryWorkspaceBindingsText(const TemporaryWorkspaceRecord& record) {
    std::vector<std::string> names;
    for (const auto& binding : record.bindings) {
        // Marks items that were adopted; temporaryWorkspaceDeleteMessage leaves the same ones out
        // of what it says is deleted.
        names.push_back(binding.envName + (binding.adopted ? " (your item)" : ""));
    }
    return joinedAfterFirst(names, " · ");
}

// The text is fixed for the given now and does not count down; it has to be made again to stay
// current.
std::string temporaryWorkspacePhaseText(const TemporaryWorkspaceRecord& record, platform::Date now) {
    const auto until = [&](platform::Date end) {
        return std::chrono::duration_cast<std::chrono::seconds>(end - now);
    };
    // A grace time still ahead means the agent has stopped. The hard limit can come sooner and
    // then decides: with grace for 5 more minutes and a hard limit in 3, the text says "Deletes in
    // 3m".
    if (record.graceUntil && *record.graceUntil > now) {
        return "The agent stopped. Deletes in " +
               temporaryWorkspaceDurationText(until(std::min(*record.graceUntil, record.hardExpiresAt))) +
               " unless you keep it.";
    }
    return "Deletes when the agent stops, and in " +
           temporaryWorkspaceDurationText(until(record.hardExpiresAt)) + " at the latest.";
}

// For a new API_KEY and an adopted DB_URL in /src/app this gives "Deletes API_KEY from the vault.
// The agent's access in app ends now. Items you already had are not changed." If all bindings are
// adopted, or there are none, nothing is said to be deleted.
std::string temporaryWorkspaceDeleteMessage(const TemporaryWorkspaceRecord& record) {
    std::vector<std::string> names;
    for (const auto& binding : record.bindings) {
        if (!binding.adopted) {
            names.push_back(binding.envName);
        }
    }
    // filename() is empty for a path ending in "/", so the root has to come without one for the
    // folder to be named.
    const auto access =
        "The agent's access in " + std::filesystem::path(record.repoRoot).filename().string() + " ends now.";
    if (names.empty()) {
        return access + " Your items are not changed.";
    }
    return "Deletes " + joinedAfterFirst(names, ", ") + " from the vault. " + access +
           " Items you already had are not changed.";
}

TemporaryWorkspaceContent temporaryWorkspaceContent(const TemporaryWorkspaceRecord& record,
                                                    platform::Date now) {
    // Filled by position: most values are strings, so two swapped ones would still compile. The
    // any_of value is false for a record with no bindings. The last value says only that a grace
    // time is set, even one already past, unlike the test in temporaryWorkspacePhaseText.
    return {record.id.uppercaseString(),
            record.repoRoot,
            record.vaultFolder,
            record.agentPlatform,
            temporaryWorkspaceBindingsText(record),
            temporaryWorkspacePhaseText(record, now),
            temporaryWorkspaceDeleteMessage(record),
            std::filesystem::path(record.repoRoot).filename().string(),
            std::any_of(record.bindings.begin(), record.bindings.end(),
                        [](const auto& binding) { return !binding.adopted; }),
            record.graceUntil.has_value()};
}

} // namespace quorvel
