/*
 * Turns access grants, audit records and known items into the figures of the insight summary:
 * totals, folder, item and platform rankings, daily counts and top names. Control runs from
 * compute, which narrows grants and records to the focus, sorts the records newest first, and
 * hands the same narrowed lists to the builder functions. Those builders meet on lower-cased item
 * ids, so every lookup goes through insightLowerID. Several steps depend on the newest-first
 * order, and the item directory has to exist before records can be matched to a folder.
 */
#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessGrantLabels.hpp"

#include "KeysteadBridge/Activity/AgentAttributionPresentation.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadWire/Envelope/BridgeRequestDescription.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <unordered_set>

namespace quorvel {

namespace {

// Thirty days of 86,400 seconds each, a fixed span rather than calendar days. The daily counts use
// calendar days instead, so the two can cut off at different moments.
constexpr auto insightWindowLength = std::chrono::seconds(2'592'000);

// Item ids are UUID texts nearly always: those lower-case without ICU.
std::string insightLowerID(std::string_view text) {
    std::string lowered(text);
    for (char& character : lowered) {
        // The first byte outside ASCII drops the half-lowered copy and lowers the whole original
        // text, so the result does not depend on where that byte stands.
        if (static_cast<unsigned char>(character) >= 0x80) {
            return platform::text::lowercased(text);
        }
        if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character - 'A' + 'a');
        }
    }
    return lowered;
}

// The key under which two scopes that are the same folder meet.
std::string insightScopeKey(const AgentJITFolderScope& scope) {
    // The leading byte keeps a scope without a path apart from one whose normalized path comes out
    // empty: the first gives the single byte 1, the second the single byte 2.
    if (!scope.path) {
        return std::string("\x01", 1);
    }
    return "\x02" + scope.normalizedPath().value_or("");
}

// The scope of a directory entry: its folder when anything is left of the
// path, else the top level.
AgentJITFolderScope insightEntryScope(const AgentJITGrantItemReference& entry) {
    return AgentJITFolderScope::fromPath(entry.folderPath);
}

// This text is more than a label: recordsOfFocus compares it with a record's item name and the
// folder order sorts by it. Changing the word for the top level changes which records match there.
std::string insightScopeLabel(const AgentJITFolderScope& scope) {
    if (!scope.path) {
        return "Root";
    }
    return scope.normalizedPath().value_or("");
}

// Works as a running maximum. An absent date leaves the kept one alone, an absent kept date takes
// the first one offered, and equal dates change nothing.
void keepLaterDate(std::optional<platform::Date>& into, const std::optional<platform::Date>& date) {
    if (date && (!into || *date > *into)) {
        into = date;
    }
}

// Both ends are inclusive: a date exactly thirty days old counts, and so does one equal to now. A
// date later than now does not.
bool isInInsightWindow(platform::Date date, platform::Date now) {
    return date >= now - insightWindowLength && date <= now;
}

// Folds an empty text into an absent one, so that callers need to test just one case.
std::optional<std::string> nonEmptyInsightText(const std::optional<std::string>& text) {
    return text && !text->empty() ? text : std::nullopt;
}

// The platform's display name, or the identifier itself.
std::string insightPlatformLabel(const std::string& platform) {
    return AgentAttributionPresentation::clientDisplayName(platform).value_or(platform);
}

} // namespace

// Numbers days by the local calendar date, counted from 1 January 1970. Reading the local year,
// month and day as a plain date makes neighbouring days differ by exactly one, even when a clock
// change makes a day 23 or 25 hours long.
InsightCalendar InsightCalendar::current() {
    return {[](platform::Date date) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
        std::tm local{};
        localtime_r(&seconds, &local);
        // The C library counts years from 1900 and months from 0, hence the two corrections; the
        // day of the month already starts at 1.
        const std::chrono::year_month_day day{std::chrono::year(local.tm_year + 1900),
                                              std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                              std::chrono::day(static_cast<unsigned>(local.tm_mday))};
        return static_cast<std::int64_t>(std::chrono::sys_days(day).time_since_epoch().count());
    }};
}

// Test hook: tests fix the calendar's offset so day boundaries do not follow the machine's zone.
InsightCalendar InsightCalendar::fixedOffset(std::chrono::seconds offsetFromUTC) {
    return {[offsetFromUTC](platform::Date date) {
        // Rounds down rather than toward zero, so one second before the epoch is day -1 and not
        // day 0. With an offset of 3,600 seconds, 23:30 UTC on day 0 becomes 00:30 on day 1.
        const auto shifted = std::chrono::floor<std::chrono::days>(date + offsetFromUTC);
        return static_cast<std::int64_t>(shifted.time_since_epoch().count());
    }};
}

std::string insightFocusDisplayName(const AccessInsightFocus& focus) {
    if (const auto* scope = focus.folderScope()) {
        return insightScopeLabel(*scope);
    }
    // Relies on a focus holding an item whenever it holds no folder scope, because the pointer is
    // used without a test.
    return focus.itemReference()->name;
}

// A scope without a path, or with a path that normalizes to nothing, gets one fixed id, so the
// result is not left empty for want of a path.
std::string AccessInsightFolderBreakdown::id() const {
    const auto normalized = scope.path ? scope.normalizedPath() : std::nullopt;
    return normalized ? *normalized : "__root__";
}

std::string AccessInsightFolderBreakdown::label() const {
    return insightScopeLabel(scope);
}

// Returns true when a belongs before b, and the larger count goes first. A folder with 5 events
// and no active grant precedes one with 4 events and 9 active grants; labels decide, ascending,
// when both counts are equal.
bool AccessInsightFolderBreakdown::areInIncreasingOrder(const AccessInsightFolderBreakdown& a,
                                                        const AccessInsightFolderBreakdown& b) {
    if (a.eventCount != b.eventCount) {
        return a.eventCount > b.eventCount;
    }
    if (a.activeGrantCount != b.activeGrantCount) {
        return a.activeGrantCount > b.activeGrantCount;
    }
    return a.label() < b.label();
}

// Lower-cased so that ids differing just in letter case name the same row, as they do in the
// directory and the tallies.
std::string AccessInsightItemBreakdown::id() const {
    return insightLowerID(reference.id);
}

// Scans all the given records for this one item and counts every match, whatever its command. The
// cost is one pass per item, which is why makeItemBreakdowns tallies all items in a single pass
// instead.
AccessInsightItemBreakdown AccessInsightItemBreakdown::make(const AgentJITGrantItemReference& reference,
                                                            const std::vector<BridgeAuditRecord>& records) {
    AccessInsightItemBreakdown breakdown{reference, 0, std::nullopt};
    const std::string key = insightLowerID(reference.id);
    for (const auto& record : records) {
        if (insightLowerID(record.itemId) == key) {
            ++breakdown.eventCount;
            keepLaterDate(breakdown.lastUsedAt, record.timestamp);
        }
    }
    return breakdown;
}

bool AccessInsightItemBreakdown::areInIncreasingOrder(const AccessInsightItemBreakdown& a,
                                                      const AccessInsightItemBreakdown& b) {
    if (a.eventCount != b.eventCount) {
        return a.eventCount > b.eventCount;
    }
    // A missing date stands in as the earliest possible one, so with equal event counts an item
    // without a last use sorts after those that have one.
    const auto aUsed = a.lastUsedAt.value_or(platform::Date::min());
    const auto bUsed = b.lastUsedAt.value_or(platform::Date::min());
    if (aUsed != bUsed) {
        return aUsed > bUsed;
    }
    return a.reference.name < b.reference.name;
}

// The MCP grant count is not tested because compute takes it from the active grants, so it cannot
// be above zero while activeGrantCount is zero.
bool AccessInsightSummary::hasActivity() const noexcept {
    return activeGrantCount > 0 || activeDirectCLISessionCount > 0 || mcpServerInstanceCount > 0 ||
           mcpReviewWarningCount > 0 || directCLIActivityCountLast30Days > 0 || requestedItemCount > 0 ||
           totalLast30Days > 0;
}

// A grant id or SSH agent data rules a record out before anything else is looked at. What remains
// must be a secret read or a list request, approved by one of three exact words compared without
// regard to case.
bool AccessInsightSummary::isHumanAccessRecord(const BridgeAuditRecord& record) {
    if (record.agentJITGrantID || record.sshAgent) {
        return false;
    }
    if (!isSecretRead(record.command) && record.command != BridgeRequestType::list) {
        return false;
    }
    const std::string approval = platform::text::lowercased(record.approvedBy);
    return approval == "biometric" || approval == "session" || approval == "paired-human";
}

bool AccessInsightSummary::isInsightRecord(const BridgeAuditRecord& record) {
    if (isHumanAccessRecord(record)) {
        return true;
    }
    // Tested before the grant id, so a record approved by automation stays out even when it
    // carries one. The human check above cannot have let it in, since it accepts other approval
    // words.
    if (platform::text::equalsIgnoringCase(record.approvedBy, "automation")) {
        return false;
    }
    if (record.agentJITGrantID) {
        return true;
    }
    // Lets in records without a grant id whose approval still says they came through a grant.
    return platform::text::equalsIgnoringCase(record.approvedBy, "jit");
}

// Prefers the parent process over the calling process and adds the host process when its name
// differs. A parent "zsh" under a host "Terminal" gives "zsh via Terminal"; with equal names the
// parent stands alone. SSH agent data is consulted when the record has no caller, the instigator
// before the peer.
std::optional<std::string> AccessInsightSummary::callerName(const BridgeAuditRecord& record) {
    if (record.caller) {
        const auto& caller = *record.caller;
        if (!caller.parentProcess) {
            return caller.processName;
        }
        const std::string& parent = caller.parentProcess->processName;
        if (caller.hostProcess && caller.hostProcess->processName != parent) {
            return parent + " via " + caller.hostProcess->processName;
        }
        return parent;
    }
    if (record.sshAgent) {
        if (record.sshAgent->instigator) {
            return record.sshAgent->instigator->name;
        }
        if (record.sshAgent->peer) {
            return record.sshAgent->peer->name;
        }
    }
    return std::nullopt;
}

// Empty names are skipped, and a list with no other names gives no result. On a tie the name that
// reached the top count first wins: for A, B, B, A the answer is B, because A's second mention
// equals the best count without exceeding it.
std::optional<std::string> AccessInsightSummary::mostFrequentName(const std::vector<std::string>& names) {
    std::unordered_map<std::string, std::int64_t> counts;
    // Points into the caller's list, which stays unchanged during the loop; the name is copied on
    // return.
    const std::string* best = nullptr;
    std::int64_t bestCount = 0;
    for (const auto& name : names) {
        if (name.empty()) {
            continue;
        }
        const std::int64_t count = ++counts[name];
        if (count > bestCount) {
            bestCount = count;
            best = &name;
        }
    }
    return best ? std::optional<std::string>(*best) : std::nullopt;
}

// The result runs from the oldest day to today. With dayCount 7, a record from today lands at
// index 6, one from six days ago at index 0, and one from seven days ago is left out.
std::vector<std::int64_t> AccessInsightSummary::dailyCountsOf(const std::vector<BridgeAuditRecord>& records,
                                                              platform::Date now, int dayCount,
                                                              const InsightCalendar& calendar) {
    if (dayCount < 1) {
        return {};
    }
    std::vector<std::int64_t> counts(static_cast<std::size_t>(dayCount), 0);
    const std::int64_t today = calendar.dayNumber(now);
    for (const auto& record : records) {
        // A time later today has the same day number as now, so the day difference alone would let
        // it through.
        if (record.timestamp > now) {
            continue;
        }
        const std::int64_t days = today - calendar.dayNumber(record.timestamp);
        if (days >= 0 && days < dayCount) {
            ++counts[static_cast<std::size_t>(dayCount - 1 - days)];
        }
    }
    return counts;
}

std::vector<AgentJITGrantItemReference>
AccessInsightSummary::uniqueRequestedItems(const std::vector<AgentJITGrant>& grants) {
    std::vector<AgentJITGrantItemReference> items;
    std::unordered_set<std::string> seen;
    for (const auto& grant : grants) {
        for (const auto& item : grant.requestedItems) {
            // The first mention of an id wins and keeps its place, so the items stay in grant
            // order and keep the name and folder of that first mention.
            if (seen.insert(insightLowerID(item.id)).second) {
                items.push_back(item);
            }
        }
    }
    return items;
}

AccessInsightItemDirectory
AccessInsightSummary::makeItemDirectory(const std::vector<AgentJITGrant>& grants,
                                        const std::vector<AgentJITGrantItemReference>& knownItems) {
    AccessInsightItemDirectory directory;
    // Known items go in first so that the grants' own references, written afterwards, replace them
    // under the same id. When several grants mention an item, the first mention is the one that
    // replaces.
    for (const auto& item : knownItems) {
        directory.insert_or_assign(insightLowerID(item.id), item);
    }
    for (const auto& item : uniqueRequestedItems(grants)) {
        directory.insert_or_assign(insightLowerID(item.id), item);
    }
    return directory;
}

std::vector<AccessInsightFolderBreakdown>
AccessInsightSummary::makeFolderBreakdowns(const std::vector<AgentJITGrant>& grants,
                                           const std::vector<BridgeAuditRecord>& records,
                                           const AccessInsightItemDirectory& directory, platform::Date now) {
    // Working state for one folder while records are assigned to it. The grant pointers refer to
    // the caller's list, which must not change during the call.
    struct Scope {
        AgentJITFolderScope scope;
        std::vector<const AgentJITGrant*> grants;
        std::unordered_set<std::string> itemIDs;
        AccessInsightFolderBreakdown breakdown;
    };
    std::vector<Scope> scopes;
    std::unordered_map<std::string, std::size_t> scopeIndex;
    // Hands out indexes instead of references because adding a scope may reallocate the vector.
    // The first scope seen under a key is the one kept for display.
    const auto addScope = [&](const AgentJITFolderScope& scope) {
        const auto [found, added] = scopeIndex.try_emplace(insightScopeKey(scope), scopes.size());
        if (added) {
            scopes.push_back(Scope{scope, {}, {}, {scope, 0, 0, 0, std::nullopt}});
        }
        return found->second;
    };
    for (const auto& grant : grants) {
        scopes[addScope(grant.folderScope)].grants.push_back(&grant);
    }
    for (const auto& record : records) {
        // Just secret reads may open a folder that no grant names. Other commands are still
        // counted further down, for folders that exist by then.
        if (!isSecretRead(record.command)) {
            continue;
        }
        if (const auto entry = directory.find(insightLowerID(record.itemId)); entry != directory.end()) {
            addScope(insightEntryScope(entry->second));
        }
    }

    // Which scopes a requested item or a grant points at.
    std::unordered_map<std::string, std::vector<std::size_t>> scopesOfRequestedItem;
    std::map<platform::Uuid, std::size_t> scopeOfGrant;
    for (std::size_t index = 0; index < scopes.size(); ++index) {
        auto& scope = scopes[index];
        for (const auto* grant : scope.grants) {
            scopeOfGrant.emplace(grant->id, index);
        }
        // Starts afresh for each scope, so an item requested by two grants of one folder lists
        // that folder once, while an item requested in two folders lists both.
        std::unordered_set<std::string> seen;
        for (const auto* grant : scope.grants) {
            for (const auto& item : grant->requestedItems) {
                if (!seen.insert(insightLowerID(item.id)).second) {
                    continue;
                }
                const std::string key = insightLowerID(item.id);
                scope.itemIDs.insert(key);
                scopesOfRequestedItem[key].push_back(index);
            }
        }
        for (const auto* grant : scope.grants) {
            if (grant->status(now) == AgentJITGrantStatus::active) {
                ++scope.breakdown.activeGrantCount;
            }
        }
    }
    // A directory entry's folder lies within the same scopes every time:
    // worked out once per folder path.
    std::map<std::optional<std::string>, std::vector<std::size_t>> scopesOfFolderPath;
    // Results are cached, so scopes must be complete before the first call; a scope added later
    // would be missing from the cached lists. The returned reference survives later calls because
    // a std::map does not move its elements on insertion.
    const auto scopesContaining =
        [&](const std::optional<std::string>& path) -> const std::vector<std::size_t>& {
        const auto [found, added] = scopesOfFolderPath.try_emplace(path);
        if (added) {
            for (std::size_t index = 0; index < scopes.size(); ++index) {
                if (isFolderPathWithin(path, scopes[index].scope.path)) {
                    found->second.push_back(index);
                }
            }
        }
        return found->second;
    };

    std::vector<std::size_t> attributed;
    // A record reaches folders by three routes: the grant it names, the scopes that requested its
    // item, and the scopes containing the item's folder. It can therefore count for several
    // folders, and the folder counts may add up to more than the number of records.
    for (const auto& record : records) {
        attributed.clear();
        if (record.agentJITGrantID) {
            if (const auto found = scopeOfGrant.find(*record.agentJITGrantID); found != scopeOfGrant.end()) {
                attributed.push_back(found->second);
            }
        }
        const std::string key = insightLowerID(record.itemId);
        if (const auto found = scopesOfRequestedItem.find(key); found != scopesOfRequestedItem.end()) {
            attributed.insert(attributed.end(), found->second.begin(), found->second.end());
        }
        const auto entry = directory.find(key);
        if (entry != directory.end()) {
            const auto& within = scopesContaining(entry->second.folderPath);
            attributed.insert(attributed.end(), within.begin(), within.end());
        }
        // Several routes often lead to the same folder, and each folder may count the record once.
        // Indexes 2, 0, 2, 0, 2 sort to 0, 0, 2, 2, 2 and shrink to 0, 2; std::unique needs the
        // sorting because it drops just neighbouring repeats.
        std::sort(attributed.begin(), attributed.end());
        attributed.erase(std::unique(attributed.begin(), attributed.end()), attributed.end());
        for (const std::size_t index : attributed) {
            auto& scope = scopes[index];
            ++scope.breakdown.eventCount;
            keepLaterDate(scope.breakdown.lastUsedAt, record.timestamp);
            // An item that is not in the directory still counts as an event but does not add to
            // the folder's item count here.
            if (entry != directory.end()) {
                scope.itemIDs.insert(insightLowerID(entry->second.id));
            }
        }
    }

    std::vector<AccessInsightFolderBreakdown> breakdowns;
    for (auto& scope : scopes) {
        auto& breakdown = scope.breakdown;
        breakdown.itemCount = static_cast<std::int64_t>(scope.itemIDs.size());
        // Grant dates stand in just for a folder without any records; otherwise the last use comes
        // from the records alone.
        if (breakdown.eventCount == 0) {
            for (const auto* grant : scope.grants) {
                keepLaterDate(breakdown.lastUsedAt, grant->lastUsedAt);
            }
        }
        // Drops folders whose grants are all inactive and unused. Without records or active
        // grants, a known last use is enough to keep the row.
        if (breakdown.activeGrantCount == 0 && breakdown.eventCount == 0 && !breakdown.lastUsedAt) {
            continue;
        }
        breakdowns.push_back(std::move(breakdown));
    }
    // Stable, so folders that tie on both counts and label stay in the order in which they were
    // first met.
    std::stable_sort(breakdowns.begin(), breakdowns.end(),
                     AccessInsightFolderBreakdown::areInIncreasingOrder);
    return breakdowns;
}

std::vector<AccessInsightItemBreakdown> AccessInsightSummary::makeItemBreakdowns(
    const std::vector<AgentJITGrant>& grants, const std::vector<BridgeAuditRecord>& records,
    const AccessInsightItemDirectory& directory, const std::set<std::string>& usedItemIDs) {
    // Candidates are the requested items first, then items seen in secret reads that no grant
    // requested. The key set holds lower-cased ids and keeps an item from being listed twice.
    std::vector<AgentJITGrantItemReference> candidates = uniqueRequestedItems(grants);
    std::unordered_set<std::string> keys;
    for (const auto& item : candidates) {
        keys.insert(insightLowerID(item.id));
    }
    // Every record's item, counted once.
    struct Use {
        std::int64_t count = 0;
        std::optional<platform::Date> lastUsedAt;
    };
    std::unordered_map<std::string, Use> uses;
    for (const auto& record : records) {
        const std::string key = insightLowerID(record.itemId);
        auto& use = uses[key];
        ++use.count;
        keepLaterDate(use.lastUsedAt, record.timestamp);
        // The tally above has already run by this point, so every command counts toward an item's
        // events, while just a secret read can make an unrequested item a candidate.
        if (!isSecretRead(record.command) || keys.contains(key)) {
            continue;
        }
        keys.insert(key);
        if (const auto entry = directory.find(key); entry != directory.end()) {
            candidates.push_back(entry->second);
        } else {
            // An item unknown to the directory is rebuilt from the record: its kind follows from
            // the command, its id doubles as the name when no name was recorded, and its folder
            // stays absent.
            candidates.push_back(AgentJITGrantItemReference{
                auditItemKindKey(record.command, AuditSignatureKind::keyItsSignedWith), record.itemId,
                record.itemName.value_or(record.itemId), std::nullopt});
        }
    }
    std::vector<AccessInsightItemBreakdown> breakdowns;
    for (const auto& reference : candidates) {
        const std::string key = insightLowerID(reference.id);
        AccessInsightItemBreakdown breakdown{reference, 0, std::nullopt};
        if (const auto use = uses.find(key); use != uses.end()) {
            breakdown.eventCount = use->second.count;
            breakdown.lastUsedAt = use->second.lastUsedAt;
        }
        // An item without records is shown if a grant that is active or has been used requested
        // it. Items requested just by unused, inactive grants drop out.
        if (breakdown.eventCount >= 1 || usedItemIDs.contains(key)) {
            breakdowns.push_back(std::move(breakdown));
        }
    }
    std::stable_sort(breakdowns.begin(), breakdowns.end(), AccessInsightItemBreakdown::areInIncreasingOrder);
    return breakdowns;
}

std::vector<AccessInsightPlatformCount>
AccessInsightSummary::makePlatformCounts(const std::vector<BridgeAuditRecord>& records,
                                         const std::vector<AgentJITGrant>& grants) {
    struct Bucket {
        std::int64_t count = 0;
        std::optional<std::string> platform;
    };
    std::map<std::string, Bucket> buckets;
    // Buckets are keyed by display label, so different identifiers with the same label add up in
    // one row, which keeps the first identifier met.
    const auto count = [&](const std::string& label, const std::optional<std::string>& platform) {
        auto [found, added] = buckets.try_emplace(label, Bucket{0, platform});
        ++found->second.count;
        if (!found->second.platform) {
            found->second.platform = platform;
        }
    };
    const auto contextPlatform = [](const std::optional<AgentRuntimeContext>& context) {
        return context ? nonEmptyInsightText(context->platform()) : std::nullopt;
    };
    for (const auto& record : records) {
        if (const auto platform = contextPlatform(record.agentRuntimeContext)) {
            count(insightPlatformLabel(*platform), platform);
        }
    }
    // Each grant adds one of its own on top of the records, so a grant and two records on one
    // platform give 3. The agent's name is used when the context tells no platform, translated to
    // a platform where one is known for it.
    for (const auto& grant : grants) {
        if (const auto platform = contextPlatform(grant.agentRuntimeContext)) {
            count(insightPlatformLabel(*platform), platform);
        } else if (!grant.agentName.empty()) {
            const std::string candidate =
                agentPlatformForClientName(grant.agentName).value_or(grant.agentName);
            if (!candidate.empty()) {
                count(insightPlatformLabel(candidate), candidate);
            }
        }
    }
    std::vector<AccessInsightPlatformCount> counts;
    for (auto& [label, bucket] : buckets) {
        counts.push_back({label, bucket.count, bucket.platform});
    }
    // Labels are unique here because they were the map's keys, so count and then label settle the
    // order completely.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.count != b.count ? a.count > b.count : a.label < b.label;
    });
    return counts;
}

namespace {

using Inputs = AccessInsightSummary::Inputs;

std::vector<AgentJITGrant> grantsOfFocus(const Inputs& inputs) {
    const auto& focus = inputs.focus;
    std::vector<AgentJITGrant> focusedGrants;
    for (const auto& grant : inputs.grants) {
        bool keep = true;
        if (focus && focus->itemReference()) {
            const std::string wanted = insightLowerID(focus->itemReference()->id);
            keep = std::any_of(grant.requestedItems.begin(), grant.requestedItems.end(),
                               [&](const auto& item) { return insightLowerID(item.id) == wanted; });
        } else if (focus && focus->folderScope()) {
            // Demands the very same scope, so a grant for a subfolder is not among the grants of
            // its parent. The choice of records is wider and also follows the item's folder.
            keep = grant.folderScope == *focus->folderScope();
        }
        if (keep) {
            focusedGrants.push_back(grant);
        }
    }
    return focusedGrants;
}

// The insight records of the focus, newest first.
std::vector<BridgeAuditRecord> recordsOfFocus(const Inputs& inputs,
                                              const AccessInsightItemDirectory& directory) {
    const auto& focus = inputs.focus;
    std::vector<BridgeAuditRecord> insightRecords;
    for (const auto& record : inputs.auditRecords) {
        if (AccessInsightSummary::isInsightRecord(record)) {
            insightRecords.push_back(record);
        }
    }
    std::vector<BridgeAuditRecord> records;
    if (!focus) {
        records = std::move(insightRecords);
    } else if (const auto* item = focus->itemReference()) {
        const std::string wanted = insightLowerID(item->id);
        // Moves the matches out of the local list, which is not read again afterwards.
        for (auto& record : insightRecords) {
            if (insightLowerID(record.itemId) == wanted) {
                records.push_back(std::move(record));
            }
        }
    } else {
        // Reached when the focus holds no item, so it has to hold a folder scope. Grants are taken
        // from the inputs directly, by the same equality test as in grantsOfFocus.
        const auto& scope = *focus->folderScope();
        std::vector<AgentJITGrant> scopeGrants;
        std::set<platform::Uuid> scopeGrantIDs;
        for (const auto& grant : inputs.grants) {
            if (grant.folderScope == scope) {
                scopeGrants.push_back(grant);
                scopeGrantIDs.insert(grant.id);
            }
        }
        std::unordered_set<std::string> scopeItemIDs;
        for (const auto& item : AccessInsightSummary::uniqueRequestedItems(scopeGrants)) {
            scopeItemIDs.insert(insightLowerID(item.id));
        }
        const std::string label = insightScopeLabel(scope);
        for (auto& record : insightRecords) {
            const std::string key = insightLowerID(record.itemId);
            bool keep = false;
            // The tests run from strongest evidence to weakest, and the first that applies
            // decides. An item found in the directory but lying outside the folder is rejected
            // there, without trying the name match that follows.
            if (record.agentJITGrantID && scopeGrantIDs.contains(*record.agentJITGrantID)) {
                keep = true;
            } else if (scopeItemIDs.contains(key)) {
                keep = true;
            } else if (const auto entry = directory.find(key); entry != directory.end()) {
                keep = isFolderPathWithin(entry->second.folderPath, scope.path);
            } else {
                // Last resort for preflight records whose item is not in the directory: they match
                // when their item name equals the folder's label.
                keep = record.command == BridgeRequestType::agentJITPreflight && record.itemName &&
                       *record.itemName == label;
            }
            if (keep) {
                records.push_back(std::move(record));
            }
        }
    }
    // compute reads the last use from the front and countMCPActivity stops at its first match, so
    // both break if this order changes. Records with equal times keep their input order.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });

    return records;
}

// The MCP proxy's instances, its latest sensitive activity and the warnings
// of its grants' sessions.
void countMCPActivity(AccessInsightSummary& summary, const Inputs& inputs,
                      const std::vector<const AgentJITGrant*>& mcpGrants,
                      const std::map<platform::Uuid, std::string>& mcpSessions,
                      const std::vector<BridgeAuditRecord>& records) {
    const platform::Date now = inputs.now;
    std::set<std::string> instances;
    std::optional<platform::Date> latestMCP;
    for (const auto* grant : mcpGrants) {
        // One date inside the window is enough: creation, last use or revocation. An active grant
        // counts regardless of its age.
        const bool recent = grant->status(now) == AgentJITGrantStatus::active ||
                            isInInsightWindow(grant->createdAt, now) ||
                            (grant->lastUsedAt && isInInsightWindow(*grant->lastUsedAt, now)) ||
                            (grant->revokedAt && isInInsightWindow(*grant->revokedAt, now));
        if (recent) {
            // A set of session ids, so two grants of one session count as a single instance. The
            // lookup throws for a grant without a session, so the list and the map must be filled
            // together, as compute does.
            instances.insert(mcpSessions.at(grant->id));
        }
        for (const auto& date :
             {std::optional<platform::Date>(grant->createdAt), grant->lastUsedAt, grant->revokedAt}) {
            if (date && *date <= now) {
                keepLaterDate(latestMCP, date);
            }
        }
    }
    summary.mcpServerInstanceCount = static_cast<std::int64_t>(instances.size());
    for (const auto& record : records) {
        if (record.agentJITGrantID && mcpSessions.contains(*record.agentJITGrantID)) {
            keepLaterDate(latestMCP, record.timestamp);
            // The records are newest first, so the first match is the latest one and the rest need
            // no look.
            break;
        }
    }
    summary.latestMCPSensitiveActivityAt = latestMCP;
    summary.mcpReviewWarningCount = std::count_if(
        inputs.findings.begin(), inputs.findings.end(), [&](const AgentCommandFinding& finding) {
            // Findings are not narrowed to the focus beforehand; the session map does it, since it
            // holds just the focused grants. Informational findings are not counted as warnings.
            return finding.agentJITGrantID && mcpSessions.contains(*finding.agentJITGrantID) &&
                   finding.severity != AgentCommandFindingSeverity::info;
        });
}

// The caller and the agent named most often, by the records and else by the
// grants used.
void nameTopCallers(AccessInsightSummary& summary, const std::vector<BridgeAuditRecord>& records,
                    const std::vector<AgentJITGrant>& usedGrants) {
    std::vector<std::string> callers;
    for (const auto& record : records) {
        if (auto name = AccessInsightSummary::callerName(record)) {
            callers.push_back(std::move(*name));
        }
    }
    summary.topCallerName = AccessInsightSummary::mostFrequentName(callers);
    // Grant names are a fallback here: a single named caller among the records is enough to leave
    // them out. The agent's name below is worked out differently, from records and grants
    // together.
    if (!summary.topCallerName) {
        std::vector<std::string> names;
        for (const auto& grant : usedGrants) {
            names.push_back(grant.agentName);
        }
        summary.topCallerName = AccessInsightSummary::mostFrequentName(names);
    }
    std::vector<std::string> agents;
    const auto agentLabel = [](const std::optional<AgentRuntimeContext>& context) {
        return context ? agentAttributionForInsight(context->platform(), context->agentType())
                       : agentAttributionForInsight(std::nullopt, std::nullopt);
    };
    for (const auto& record : records) {
        if (auto label = agentLabel(record.agentRuntimeContext)) {
            agents.push_back(std::move(*label));
        }
    }
    for (const auto& grant : usedGrants) {
        if (auto label = agentLabel(grant.agentRuntimeContext)) {
            agents.push_back(std::move(*label));
        }
    }
    summary.topAgentName = AccessInsightSummary::mostFrequentName(agents);
    if (!summary.topAgentName) {
        // Grants whose agent told no runtime context still name the agent
        // that asked: the insights name it too rather than "Unknown".
        std::vector<std::string> names;
        for (const auto& grant : usedGrants) {
            names.push_back(grant.agentName);
        }
        summary.topAgentName = AccessInsightSummary::mostFrequentName(names);
    }
}

} // namespace

// The order of steps matters: the directory precedes the records, the MCP sessions precede the
// counts that look them up, and the item list precedes the count taken from it.
AccessInsightSummary AccessInsightSummary::compute(const Inputs& inputs) {
    const platform::Date now = inputs.now;
    const auto& focus = inputs.focus;
    AccessInsightSummary summary;

    // 1, 2, 3: the insight records, the grants of the focus, the items.
    const std::vector<AgentJITGrant> focusedGrants = grantsOfFocus(inputs);
    // Built from all grants, not just the focused ones, so a record can be placed in its folder
    // even when another folder's grant is the one that names the item.
    const auto directory = makeItemDirectory(inputs.grants, inputs.knownItems);

    // 4, 5: the records of the focus, newest first.
    const std::vector<BridgeAuditRecord> records = recordsOfFocus(inputs, directory);

    // 6 to 8.
    std::vector<AgentJITGrant> activeGrants;
    std::vector<AgentJITGrant> usedGrants;
    for (const auto& grant : focusedGrants) {
        const bool active = grant.status(now) == AgentJITGrantStatus::active;
        if (active) {
            activeGrants.push_back(grant);
        }
        // Used means active now or used at any time, so an expired grant with a last use still
        // contributes names, platforms and items.
        if (active || grant.lastUsedAt) {
            usedGrants.push_back(grant);
        }
    }
    std::map<platform::Uuid, std::string> mcpSessions;
    std::vector<const AgentJITGrant*> mcpGrants;
    // The MCP list keeps pointers into focusedGrants, which is const and lives until the function
    // returns.
    for (const auto& grant : focusedGrants) {
        if (auto session = mcpAccessSessionID(grant)) {
            mcpSessions.emplace(grant.id, std::move(*session));
            mcpGrants.push_back(&grant);
        }
    }

    // 9, 10.
    summary.totalLast30Days = std::count_if(records.begin(), records.end(), [&](const auto& record) {
        return isInInsightWindow(record.timestamp, now);
    });
    summary.activeGrantCount = static_cast<std::int64_t>(activeGrants.size());
    summary.activeMCPGrantCount =
        std::count_if(activeGrants.begin(), activeGrants.end(),
                      [&](const auto& grant) { return mcpSessions.contains(grant.id); });

    // 11 to 13: the MCP proxy.
    countMCPActivity(summary, inputs, mcpGrants, mcpSessions, records);

    // 14, 15: direct command-line use.
    summary.activeDirectCLISessionCount = focus ? 0 : static_cast<std::int64_t>(inputs.sessions.size());
    for (const auto& record : records) {
        if (!isHumanAccessRecord(record)) {
            continue;
        }
        if (isInInsightWindow(record.timestamp, now)) {
            ++summary.directCLIActivityCountLast30Days;
        }
        // The thirty-day count above is kept either way; the flag governs just the list, which
        // also takes records older than the window.
        if (inputs.includeHumanSessions) {
            summary.humanActivityRecords.push_back(record);
        }
    }

    // 16.
    if (!records.empty()) {
        summary.lastUsedAt = records.front().timestamp;
    }
    // A grant may carry a later use than the newest record, or there may be no records at all, so
    // the grants are merged in.
    for (const auto& grant : focusedGrants) {
        keepLaterDate(summary.lastUsedAt, grant.lastUsedAt);
    }

    // 17, 18.
    summary.topFolders = makeFolderBreakdowns(focusedGrants, records, directory, now);
    std::set<std::string> usedItemIDs;
    for (const auto& item : uniqueRequestedItems(usedGrants)) {
        usedItemIDs.insert(insightLowerID(item.id));
    }
    summary.topItems = makeItemBreakdowns(focusedGrants, records, directory, usedItemIDs);
    // Counts the item rows that survived the filter, including items read without being requested,
    // and not the raw requests of the grants.
    summary.requestedItemCount = static_cast<std::int64_t>(summary.topItems.size());

    // 19, 20: who called most.
    nameTopCallers(summary, records, usedGrants);

    // 21, 22.
    summary.platformCounts = makePlatformCounts(records, usedGrants);
    summary.dailyCounts = dailyCountsOf(records, now, inputs.dayCount, inputs.calendar);
    // Takes the three newest records, or fewer when there are not that many; the limit keeps the
    // end iterator within the list.
    summary.recentRecords.assign(records.begin(),
                                 records.begin() + std::min<std::ptrdiff_t>(3, records.size()));
    summary.focus = focus;
    return summary;
}

} // namespace quorvel
