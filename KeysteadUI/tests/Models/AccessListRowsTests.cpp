/*
 * Checks the rows, labels and cards that the access lists show for SSH requests, grants, attempts,
 * MCP grants and direct CLI use. Small builders make each kind of record around one shared clock,
 * and ids() reduces a list to its row IDs so that a whole order can be compared at once. The first
 * tests cover merging, sorting and grouping of rows. The later ones cover the texts built from
 * single records, and the last puts grouping, item lookup and texts together in a card's preview.
 */
#include "KeysteadUI/AccessCenter/Models/AccessGrantCards.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessGrantLabels.hpp"
#include "KeysteadUI/AccessCenter/Models/AccessListRows.hpp"

#include "AccessTestIds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace access_list_rows_tests {

using namespace std::chrono_literals;

using access_test_ids::now;
using access_test_ids::uuid;

// The scope kind is what most tests vary. A platform name can be added to turn the same terminal
// caller into an agent's.
SSHJITCallerBinding caller(SSHJITCallerScopeKind kind, std::optional<std::string> platform = std::nullopt) {
    SSHJITCallerBinding binding;
    binding.scopeID = "scope";
    binding.scopeKind = kind;
    binding.processID = 4242;
    binding.displayName = "zsh";
    binding.agentPlatform = std::move(platform);
    return binding;
}

SSHJITPendingRequest pending(int n, platform::Date created) {
    SSHJITPendingRequest request;
    request.id = uuid(n);
    request.keyName = "deploy";
    request.createdAt = created;
    request.expiresAt = created + 5min;
    request.caller = caller(SSHJITCallerScopeKind::terminal);
    return request;
}

// The approval number is the ID of the request that led to this grant. An attempt with that same
// ID is hidden from the list, because the grant already shows it.
SSHJITGrant sshGrant(int n, int approval, platform::Date created) {
    SSHJITGrant grant;
    grant.id = uuid(n);
    grant.approvalID = uuid(approval);
    grant.keyName = "deploy";
    grant.createdAt = created;
    grant.approvedExpiresAt = created + 1h;
    grant.effectiveExpiresAt = created + 1h;
    grant.caller = caller(SSHJITCallerScopeKind::agentProcess);
    return grant;
}

SSHJITTerminalAttempt attempt(int n, platform::Date completed) {
    SSHJITTerminalAttempt made;
    made.id = uuid(n);
    made.keyName = "deploy";
    made.completedAt = completed;
    made.caller = caller(SSHJITCallerScopeKind::process);
    return made;
}

// By default the reads share item, process and approval, so two of them differ only in time unless
// a test says otherwise. The time is given in fractions of a second, which the clock's own
// duration does not accept implicitly, hence the cast.
BridgeAuditRecord read(double secondsAfter, std::string itemID = "11111111-1111-4111-8111-111111111111",
                       std::int32_t pid = 700) {
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = std::move(itemID);
    record.itemName = "GitHub";
    record.approvedBy = "session";
    record.requestedCommand = "get password";
    record.timestamp = now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::duration<double>(secondsAfter));
    CallerIdentity identity;
    identity.pid = pid;
    record.caller = identity;
    return record;
}

// Row IDs start with the kind of row, so comparing them checks both which rows are there and what
// kind they are.
std::vector<std::string> ids(const std::vector<AgentGrantListItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(item.id);
    }
    return out;
}

TEST(AccessListRows, SSHRowsOrderNewestFirstThenByIdAndHideAttemptsShownElsewhere) {
    const auto at = now - 10min;
    // Attempt 1 is the pending request's, attempt 2 became grant 20's: both
    // show only through them. The rest tie at one time and order by id.
    const auto items =
        sshListItems({pending(1, at)}, {sshGrant(20, 2, at)},
                     {attempt(1, now), attempt(2, now), attempt(3, at), attempt(4, now - 1min)});
    // Attempt 4 is a minute old and leads. The other three share one time and are ordered by the
    // whole ID string, so the prefix decides before the number: attempt, grant, pending, although
    // the pending request has the lowest number.
    EXPECT_EQ(ids(items), (std::vector<std::string>{
                              "ssh-attempt:" + uuid(4).uppercaseString(),
                              "ssh-attempt:" + uuid(3).uppercaseString(),
                              "ssh-grant:" + uuid(20).uppercaseString(),
                              "ssh-pending:" + uuid(1).uppercaseString(),
                          }));
}

TEST(AccessListRows, MixedRowsSortStablyAndDatelessHTTPGrantsGoLast) {
    MCPHTTPGrantSummary dated;
    dated.id = uuid(5);
    dated.createdAt = now - 1h;
    // Its creation date is left unset. It goes into the list first and has to come out last.
    MCPHTTPGrantSummary dateless;
    dateless.id = uuid(6);
    auto agent = AgentJITGrant::make({.id = uuid(7), .createdAt = now - 2min, .expiresAt = now + 1h});
    // The HTTP grant 5 and the SSH attempt 8 are both an hour old. The grant comes first, which
    // agrees with the order they were given in and with the order of their IDs.
    std::vector<AgentGrantListItem> items = {
        AgentGrantListItem::httpGrant(dateless), AgentGrantListItem::httpGrant(dated),
        AgentGrantListItem::grant(agent), AgentGrantListItem::sshAttempt(attempt(8, now - 1h))};
    sortGrantListItemsForDisplay(items);
    EXPECT_EQ(ids(items), (std::vector<std::string>{
                              "grant:" + uuid(7).uppercaseString(),
                              "http:" + uuid(5).uppercaseString(),
                              "ssh-attempt:" + uuid(8).uppercaseString(),
                              "http:" + uuid(6).uppercaseString(),
                          }));
}

TEST(AccessListRows, SessionsOrderByExpiryThenScopeWithNoScopeFirst) {
    // The session that ends last must come first. The other two end together, and the one without
    // a scope goes before the one with a scope, so they have to change places from the order given
    // here.
    std::vector<BridgeActiveSession> sessions(3);
    sessions[0].scope = "tty:/dev/pts/2";
    sessions[0].expiresAt = now + 1h;
    sessions[1].expiresAt = now + 1h;
    sessions[2].scope = "tty:/dev/pts/1";
    sessions[2].expiresAt = now + 2h;
    sortActiveSessionsForDisplay(sessions);
    EXPECT_EQ(sessions[0].scope, std::optional<std::string>("tty:/dev/pts/1"));
    EXPECT_EQ(sessions[1].scope, std::nullopt);
    EXPECT_EQ(sessions[2].scope, std::optional<std::string>("tty:/dev/pts/2"));
}

TEST(AccessListRows, ActivityGroupsMeasureTheWindowFromTheGroupsFirstRecord) {
    const auto sizes = [](const std::vector<BridgeAuditRecord>& records) {
        std::vector<std::size_t> out;
        for (const auto& group : directCLIActivityGroups(records)) {
            out.push_back(group.size());
        }
        return out;
    };
    // Differs from a plain read at half a second only by its environment, and the next one only by
    // having no caller. Both are well inside the time window, so a split must come from that one
    // difference.
    auto otherEnvironment = read(0.5);
    otherEnvironment.environmentScope = EnvironmentAccessScope::named("prod");
    auto noCaller = read(0.5);
    noCaller.caller.reset();
    // Each row lists reads by time and the expected group sizes. A read joins if it is at most two
    // seconds after the group's first one: with 0, 1.5 and 3.0 the last is only 1.5 seconds after
    // its neighbour but 3 after the first, so the sizes are 2 and 1. In the last row the third
    // read matches the first, but the read in between has closed that group.
    const struct {
        const char* name;
        std::vector<BridgeAuditRecord> records;
        std::vector<std::size_t> groups;
    } cases[] = {
        {"none", {}, {}},
        {"exactly two seconds joins", {read(0), read(2.0)}, {2}},
        {"two and a half seconds splits", {read(0), read(2.5)}, {1, 1}},
        {"window from the first", {read(0), read(1.5), read(3.0)}, {2, 1}},
        {"other process", {read(0), read(0.5, "11111111-1111-4111-8111-111111111111", 701)}, {1, 1}},
        {"one without caller", {read(0), noCaller}, {1, 1}},
        {"other environment", {read(0), otherEnvironment}, {1, 1}},
        {"never reopened", {read(0), otherEnvironment, read(1)}, {1, 1, 1}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(sizes(testCase.records), testCase.groups) << testCase.name;
    }
}

TEST(AccessListRows, CallersSplitIntoAgentsAndPeople) {
    using K = SSHJITCallerScopeKind;
    // A terminal or a plain process is a person's unless an agent platform is named, as in the
    // "codex" row. Agent processes and shared IDE processes are agents' even without one. Each
    // binding here is exactly one of the two.
    const struct {
        SSHJITCallerBinding binding;
        bool agent;
        bool human;
    } cases[] = {
        {caller(K::terminal), false, true},          {caller(K::process), false, true},
        {caller(K::terminal, "codex"), true, false}, {caller(K::agentProcess), true, false},
        {caller(K::sharedIDEProcess), true, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(isAgentSSHCaller(testCase.binding), testCase.agent) << rawValue(testCase.binding.scopeKind);
        EXPECT_EQ(isHumanSSHCaller(testCase.binding), testCase.human) << rawValue(testCase.binding.scopeKind);
    }
}

TEST(AccessListRows, SSHTextsFollowTheirTables) {
    // Each byte becomes two lower-case digits, so 10 is written 0a and the leading zero is kept.
    EXPECT_EQ(fingerprintText(ByteString{10, 255, 3}), "0a:ff:03");
    EXPECT_TRUE(hexByteStrings({}).empty());

    // The text depends first on whether a session may be approved at all. If it may, but no
    // duration is offered, the approval covers this request alone.
    auto request = pending(1, now);
    EXPECT_EQ(sshPendingDurationText(request), "Approval required for each request");
    request.allowsSession = true;
    EXPECT_EQ(sshPendingDurationText(request), "Approval duration: this request");
    // The largest unit that divides the time evenly is used, so nothing is rounded: 3600 seconds
    // are 1h, 5400 are 90m and not an hour and a half, and 61 stay seconds.
    for (const auto& [seconds, text] :
         std::vector<std::pair<std::int64_t, std::string>>{{3600, "1h"}, {5400, "90m"}, {61, "61s"}}) {
        request.offeredDurationSeconds = seconds;
        EXPECT_EQ(sshPendingDurationText(request), "Approval duration: " + text);
    }

    // Made two hours ago with a lifetime of one hour, so this grant ran out an hour before now.
    // The status checks below rely on that.
    auto grant = sshGrant(2, 3, now - 2h);
    // Only a count of one takes the singular; zero is "0 times".
    for (const auto& [count, text] :
         std::vector<std::pair<std::int64_t, std::string>>{{0, "0 times"}, {1, "1 time"}, {2, "2 times"}}) {
        grant.useCount = count;
        EXPECT_EQ(sshGrantApprovalText(grant), "Approved on this computer's approval panel · used " + text);
    }
    // Revoked after it had already run out: it expired.
    grant.revokedAt = now - 10min;
    EXPECT_EQ(sshGrantStatusText(grant, grant.status(now), now, InsightCalendar::fixedOffset(0s)), "expired");
    // Moving the expiry an hour past now puts the revocation inside the grant's lifetime, so now
    // it is what ended the grant. The row is no longer live, although the expiry alone would leave
    // it an hour.
    grant.effectiveExpiresAt = now + 1h;
    EXPECT_EQ(sshGrantStatusText(grant, grant.status(now), now, InsightCalendar::fixedOffset(0s)), "revoked");
    EXPECT_FALSE(isLiveSSHListItem(AgentGrantListItem::sshGrant(grant), now));

    auto finished = attempt(4, now);
    finished.decision = SSHJITTerminalDecision::approvedSession;
    EXPECT_EQ(sshTerminalDecisionText(finished), "Approved for session");
    // The place of approval is added to the decision only once a source such as the paired phone
    // is set. Without one the text ends after the decision.
    finished.approvalSource = SSHJITApprovalSource{SSHJITApprovalSourceKind::pairedIPhone, {}, {}};
    EXPECT_EQ(sshTerminalDecisionText(finished), "Approved for session on the paired phone");
    EXPECT_EQ(sshTerminalExecutionText(SSHJITTerminalExecution::deliveryFailed),
              "Signature generated; delivery failed");
}

TEST(AccessGrantLabels, ItemTypesCapabilitiesAndScopes) {
    // The key is trimmed before it is looked up. One without a label of its own is shown
    // capitalised, as "otp" becomes "Otp", and a blank one falls back to "Vault item".
    for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{{"api-key", "API key"},
                                                                                     {"ssh", "SSH key"},
                                                                                     {"otp", "Otp"},
                                                                                     {"  file ", "File"},
                                                                                     {"  ", "Vault item"}}) {
        EXPECT_EQ(requestedItemTypeLabel(key), label) << key;
    }
    // The capabilities were given the other way round, so the text has an order of its own and
    // does not change with the caller's.
    EXPECT_EQ(agentJITCapabilityListText({AgentJITCapability::list, AgentJITCapability::exec}), "exec, list");

    auto grant = AgentJITGrant::make({
        .id = uuid(1),
        .capabilities = {AgentJITCapability::exec, AgentJITCapability::list},
        .expiresAt = now + 1h,
        .requestedItems = {{"password", uuid(11).uppercaseString(), "GitHub", "Work"},
                           {"password", uuid(12).uppercaseString(), "GitLab", " Work "},
                           {"note", "not-a-uuid", "Recovery", std::nullopt}},
    });
    // The item without a UUID is no part of the grant's scope; the folders
    // count every requested item, " Work " as "Work" and the root as one.
    EXPECT_EQ(agentGrantScopeText(grant), "exec, list · 2 items across 2 folders");
    // The entry "not-a-uuid" is still shown, in its place and with a line of its own. It just has
    // no parsed ID, so code that uses itemID must expect it to be absent.
    const auto items = requestedItemsForDisplay(grant);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].itemID, uuid(11));
    EXPECT_EQ(items[2].itemID, std::nullopt);
    EXPECT_EQ(requestedItemLine(items[2]), "Note · Recovery · Root");
    // The wants text names all three items, unlike the scope text, which counted two. It also
    // keeps the folder as it was requested, so the spaces around "Work" appear here, while the
    // folder count ignored them.
    EXPECT_EQ(agentGrantWantsText(grant), "Wants: 3 items (GitHub +2). Password · GitHub · Work. Password · "
                                          "GitLab ·  Work . Note · Recovery · Root");

    // When admission is the only capability, a fixed sentence replaces the capability and item
    // counts, even though the grant still holds its three items.
    grant.capabilities = {AgentJITCapability::mcpAdmission};
    EXPECT_EQ(agentGrantScopeText(grant), "Local MCP server admission only");
    // Spaces and the line break at the ends are removed. A path with nothing left after that gives
    // no text at all, not an empty label.
    EXPECT_EQ(sessionPathText("  /home/sam/app \n"), "Session path: /home/sam/app");
    EXPECT_EQ(sessionPathText(" "), std::nullopt);
    EXPECT_EQ(grantDetailHelpText("Call"), std::nullopt);
}

TEST(AccessGrantLabels, LifetimeRingAndCountdown) {
    struct Case {
        platform::Date created;
        platform::Date expires;
        std::optional<platform::Date> revoked;
        double fraction;
    };
    // The fraction is the time left over the whole lifetime: 15 of 60 minutes give 0.25. In the
    // second row the expiry lies before the creation, so there is no lifetime to divide by, and
    // the ring stays full until the expiry. A grant that has expired or been revoked shows zero,
    // even if, as in the last row, half its time was left.
    for (const auto& [created, expires, revoked, fraction] : std::vector<Case>{
             {now - 45min, now + 15min, std::nullopt, 0.25},
             // A lifetime of none at all: full while it lasts.
             {now + 2h, now + 1h, std::nullopt, 1},
             {now - 2h, now - 1h, std::nullopt, 0},
             {now - 1h, now + 1h, now - 1min, 0},
         }) {
        const auto grant = AgentJITGrant::make(
            {.id = uuid(1), .createdAt = created, .expiresAt = expires, .revokedAt = revoked});
        EXPECT_DOUBLE_EQ(agentGrantLifetimeFraction(grant, grant.status(now), now), fraction)
            << platform::secondsSince1970(created);
    }
    // 3723 seconds are one hour, two minutes and three seconds. Parts of a second round up, so
    // 59.2 shows as a full minute and zero appears only when the time is really over. A negative
    // time shows as zero too.
    EXPECT_EQ(countdownText(3723), "1:02:03");
    EXPECT_EQ(countdownText(59.2), "0:01:00") << "a second begun still counts";
    EXPECT_EQ(countdownText(-5), "0:00:00");
}

TEST(AccessGrantLabels, WantsRowCollapsesTwoOrMoreItems) {
    // Two items start collapsed: the lines are hidden, and the summary names the first item and
    // counts the rest.
    GrantWantsRow row{
        {{"Password", "GitHub", "Work", std::nullopt}, {"Note", "Recovery", std::nullopt, std::nullopt}}};
    EXPECT_EQ(row.buttonText(), "2 items");
    EXPECT_EQ(row.collapsedSummary(), "GitHub +1");
    EXPECT_EQ(row.accessibilityValue(), "2 items, GitHub +1");
    EXPECT_TRUE(row.visibleLines().empty());
    // Expanding swaps the summary for the lines, and the accessibility value says so in place of
    // the summary.
    row.expanded = true;
    EXPECT_EQ(row.collapsedSummary(), std::nullopt);
    EXPECT_EQ(row.accessibilityValue(), "2 items, expanded");
    EXPECT_EQ(row.visibleLines().size(), 2u);
    // With a single item there is nothing to collapse, so the button has no text and the line is
    // shown. Parts that are absent are left out of a line; here type, name and folder are there.
    row.items.pop_back();
    EXPECT_EQ(row.buttonText(), "");
    EXPECT_EQ(row.visibleLines(), std::vector<std::string>{"Password · GitHub · Work"});
}

TEST(AccessGrantLabels, DirectCLISessionAndActivityTexts) {
    BridgeActiveSession session;
    // No capabilities are set yet, so the scope text opens with "CLI session" instead of a list of
    // them. Once they are set below, they take its place.
    session.requestedItems = {
        {"password", "a", "A", std::nullopt}, {"note", "b", "B", "Team"}, {"ssh", "c", "C", std::nullopt}};
    EXPECT_EQ(directCLISessionScopeText(session), "CLI session · 3 items");
    session.capabilities = {AgentJITCapability::exec, AgentJITCapability::list};
    session.requestedItems.resize(1);
    EXPECT_EQ(directCLISessionScopeText(session), "exec, list · 1 item");
    EXPECT_EQ(directCLISessionTitle(session), "Direct CLI session");
    // Without a terminal name the text is "Unknown", and the liveness passed with it is not shown.
    EXPECT_EQ(terminalStatusText(std::nullopt, TerminalLiveness::closed), "Terminal: Unknown");
    EXPECT_EQ(terminalStatusText("pts/3", TerminalLiveness::active), "Terminal: pts/3 - Active");

    // The same password read twice, its id once in upper case, and a
    // second password: two items, the folder found among the vault's items.
    const std::string first = "aaaaaaaa-1111-4111-8111-111111111111";
    auto upper = read(0.5, "AAAAAAAA-1111-4111-8111-111111111111");
    auto second = read(1, "bbbbbbbb-1111-4111-8111-111111111111");
    // With no name in the record, the item's ID is used as its name.
    second.itemName.reset();
    const std::vector<BridgeAuditRecord> group = {read(0, first), upper, second};
    const std::vector<AgentJITGrantItemReference> known = {
        {"password", "AAAAAAAA-1111-4111-8111-111111111111", "GitHub", "Work"}};
    // IDs are compared without regard to case, both between the records and against the known
    // items. The records carry no folder, so "Work" can only come from the known item, whose ID is
    // in upper case.
    const auto items = directCLIActivityItems(group, known);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].folderPath, std::optional<std::string>("Work"));
    EXPECT_EQ(items[1].name, "bbbbbbbb-1111-4111-8111-111111111111");
    EXPECT_EQ(directCLIActivityTitle(group.front()), "quorvel get password");
    EXPECT_EQ(directCLIActivityScopeText(group, known), "Get Password · 2 items");
    // An empty group has no first record to take a command from, so a general text stands in.
    EXPECT_EQ(directCLIActivityScopeText({}, known), "Direct CLI");
}

TEST(AccessGrantCards, TheDirectCLICardsPreviewTheirWholeStoryOnHover) {
    BridgeActiveSession session;
    // The card shows only the device part of this scope, /dev/pts/4; the session number after it
    // does not appear in the terminal line.
    session.scope = "tty:/dev/pts/4:sid:4242";
    session.expiresAt = now + 25min;
    session.origin = BridgeSessionOrigin{4242, "zsh", std::nullopt};
    session.requestedItems = {{"password", "a", "GitHub", "Work"}};
    session.approvedBy = "session";
    const std::map<platform::Uuid, std::vector<AgentCommandFinding>> findings;
    const std::vector<AgentCommandEvent> events;
    const std::map<platform::Uuid, std::vector<BridgeAuditRecord>> sshRecords;
    const std::set<platform::Uuid> none;
    // Everything but the clock and the calendar is empty, and the terminal lookup answers active
    // for any argument, so the test needs no real terminal.
    const GrantCardContext context{now,        InsightCalendar::fixedOffset(0s),
                                   findings,   events,
                                   sshRecords, none,
                                   none,       [](const auto&) { return TerminalLiveness::active; }};
    // The start of the preview is compared as one string, which fixes the order of its lines:
    // title, scope, terminal, wants. For the expiry only the line's label is looked for, not the
    // date after it.
    const auto card = directCLISessionCard(session, context);
    EXPECT_TRUE(
        card.preview.starts_with("zsh\nScope: CLI session · 1 item\nTerminal: /dev/pts/4 - Active\nWants: "))
        << card.preview;
    EXPECT_NE(card.preview.find("\nExpires: "), std::string::npos) << card.preview;

    // Both reads are of the same item, so the card counts one item. No known items are given, so
    // the name comes from the records.
    const auto activity = directCLIActivityCard({read(0), read(1)}, {});
    EXPECT_TRUE(activity.preview.starts_with("quorvel get password\nScope: Get Password · 1 item\nWants: "))
        << activity.preview;
    EXPECT_NE(activity.preview.find("\nApproved by session - "), std::string::npos) << activity.preview;
}

} // namespace access_list_rows_tests
} // namespace quorvel
