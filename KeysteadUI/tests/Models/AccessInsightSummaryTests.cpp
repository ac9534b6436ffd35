/*
 * Checks the figures that AccessInsightSummary derives from grants, sessions, audit records and
 * known items. Most summary tests fill a Fixture, which holds the inputs and passes them to
 * compute() with a fixed clock and a UTC calendar; a test can change one field and compute again.
 * The breakdown tests call the static steps directly, some of them feeding the directory from
 * makeItemDirectory into makeFolderBreakdowns. Between them they pin down which records count as
 * human or agent use, where the time windows end, how a focus narrows the input and how ties are
 * ordered.
 */
#include "KeysteadUI/AccessCenter/Models/AccessInsightSummary.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel {
namespace insight_summary_tests {

using namespace std::chrono_literals;

// Eight hours into a UTC day, so records one or two hours old still fall on the last day of the
// daily counts.
const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000); // 2027-01-15T08:00:00Z
const InsightCalendar utc = InsightCalendar::fixedOffset(0s);

// Gives the same UUID for the same number, which lets a record name its grant by number alone. The
// buffer holds the 36 characters and the terminator, and n must not be negative or the text is no
// longer a run of digits.
platform::Uuid uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *platform::Uuid::parse(text);
}

AgentJITGrantItemReference item(std::string id, std::string name,
                                std::optional<std::string> folder = std::nullopt) {
    return {"password", std::move(id), std::move(name), std::move(folder)};
}

// Live at now unless an earlier expiry is passed, as the tests for expired grants do with now -
// 1h. The grant has no runtime context, so its agent can be told only by the name "Claude Code".
AgentJITGrant grant(int n, AgentJITFolderScope scope, std::vector<AgentJITGrantItemReference> items = {},
                    platform::Date expires = now + 1h) {
    return AgentJITGrant::make({.id = uuid(n),
                                .agentName = "Claude Code",
                                .folderScope = std::move(scope),
                                .capabilities = {AgentJITCapability::exec},
                                .createdAt = now - 2h,
                                .expiresAt = expires,
                                .requestedItems = std::move(items),
                                .approvedBy = "biometric"});
}

// The default approval "jit" makes a record count as agent use even without a grant ID, so tests
// about dates or folders need not name a grant.
BridgeAuditRecord record(BridgeRequestType command, std::string itemID, platform::Date at,
                         std::string approvedBy = "jit",
                         std::optional<platform::Uuid> grantID = std::nullopt) {
    BridgeAuditRecord made;
    made.command = command;
    made.itemId = std::move(itemID);
    made.timestamp = at;
    made.approvedBy = std::move(approvedBy);
    made.agentJITGrantID = grantID;
    return made;
}

// Inputs of one summary with everything empty by default. Nothing is cached: each compute() reads
// the fields as they are at that moment, so a test may change them between calls.
struct Fixture {
    std::vector<AgentJITGrant> grants;
    std::vector<BridgeActiveSession> sessions;
    std::vector<BridgeAuditRecord> records;
    std::vector<AgentCommandFinding> findings;
    std::vector<AgentJITGrantItemReference> known;
    bool includeHuman = false;
    std::optional<AccessInsightFocus> focus;

    AccessInsightSummary compute(int days = 14) const {
        return AccessInsightSummary::compute({.grants = grants,
                                              .sessions = sessions,
                                              .auditRecords = records,
                                              .findings = findings,
                                              .knownItems = known,
                                              .includeHumanSessions = includeHuman,
                                              .focus = focus,
                                              .now = now,
                                              .dayCount = days,
                                              .calendar = utc});
    }
};

TEST(AccessInsightSummary, EmptyInputsGiveZerosAndFourteenEmptyDays) {
    const auto summary = Fixture{}.compute();
    EXPECT_EQ(summary.activeGrantCount, 0);
    EXPECT_FALSE(summary.lastUsedAt);
    EXPECT_FALSE(summary.topCallerName);
    EXPECT_FALSE(summary.topAgentName);
    // Days without records are present as zeros, so the list is as long as the day count asked
    // for. A count of zero gives an empty list.
    EXPECT_EQ(summary.dailyCounts, std::vector<std::int64_t>(14, 0));
    EXPECT_FALSE(summary.hasActivity());
    EXPECT_TRUE(Fixture{}.compute(0).dailyCounts.empty());
    EXPECT_EQ(Fixture{}.compute(), Fixture{}.compute()) << "equal inputs give equal summaries";
}

TEST(AccessInsightSummary, ClassifiesRecordsByApprovalAndGrant) {
    struct Case {
        std::string approvedBy;
        bool hasGrant;
        BridgeRequestType command;
        bool human;
        bool insight;
    };
    // Approval names match without regard to case but are not trimmed: "JIT" and "Biometric"
    // count, " biometric" does not. Automation is left out even when it has a grant, while an
    // otherwise unknown approval counts only because of its grant. The last row is use without
    // being human access. Human records that have no grant count as insight records too.
    const std::vector<Case> cases = {
        {"AUTOMATION", true, BridgeRequestType::getPassword, false, false},
        {"JIT", false, BridgeRequestType::getPassword, false, true},
        {"other", true, BridgeRequestType::getPassword, false, true},
        {"other", false, BridgeRequestType::getPassword, false, false},
        {"Biometric", false, BridgeRequestType::getPassword, true, true},
        {" biometric", false, BridgeRequestType::getPassword, false, false},
        {"session", false, BridgeRequestType::list, true, true},
        {"paired-human", true, BridgeRequestType::getNote, false, true},
    };
    for (const auto& test : cases) {
        // Item and time are the same in each case, so only the approval, the grant and the command
        // can change the answer.
        const auto made = record(test.command, "x", now, test.approvedBy,
                                 test.hasGrant ? std::optional(uuid(1)) : std::nullopt);
        EXPECT_EQ(AccessInsightSummary::isHumanAccessRecord(made), test.human) << test.approvedBy;
        EXPECT_EQ(AccessInsightSummary::isInsightRecord(made), test.insight) << test.approvedBy;
    }
}

TEST(AccessInsightSummary, TheThirtyDayWindowIncludesBothEndsAndTheFutureOnlyMovesLastUse) {
    Fixture fixture;
    // Thirty days are 30 × 86,400 = 2,592,000 seconds. The record of exactly that age counts and
    // the one a second older does not; the records one and two hours old make up the total of
    // three.
    fixture.records = {record(BridgeRequestType::getPassword, "a", now - 2'592'000s),
                       record(BridgeRequestType::getPassword, "a", now - 2'592'001s),
                       record(BridgeRequestType::getPassword, "a", now + 1s),
                       record(BridgeRequestType::getPassword, "a", now - 1h),
                       record(BridgeRequestType::getPassword, "a", now - 2h)};
    const auto summary = fixture.compute();
    EXPECT_EQ(summary.totalLast30Days, 3) << "both ends count, the future and the day before do not";
    // The future record is left out of the total but still sets the last use.
    EXPECT_EQ(summary.lastUsedAt, now + 1s);
    // The recent list runs from newest to oldest and also takes in the future record. It ends at
    // three entries, so the record on the thirty-day edge, fourth by age, is counted in the total
    // but not listed.
    ASSERT_EQ(summary.recentRecords.size(), 3u);
    EXPECT_EQ(summary.recentRecords[0].timestamp, now + 1s);
    EXPECT_EQ(summary.recentRecords[2].timestamp, now - 2h);
    EXPECT_EQ(summary.dailyCounts.back(), 2) << "the future record is in no day";
}

TEST(AccessInsightSummary, DaysFollowTheCalendarsTimeZone) {
    const auto midnight = platform::dateFromSecondsSince1970(1'799'971'200); // 2027-01-15T00:00:00Z
    // One record a minute before midnight UTC and one exactly on it, to show that a day includes
    // its first instant.
    const std::vector<BridgeAuditRecord> records = {
        record(BridgeRequestType::getPassword, "a", midnight - 1min),
        record(BridgeRequestType::getPassword, "a", midnight)};
    // The counts run from the oldest day to today. In UTC the two records fall on the 14th and the
    // 15th, giving 0, 1, 1.
    const auto counts = AccessInsightSummary::dailyCountsOf(records, now, 3, utc);
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 1, 1}));
    // Two hours further east the same instants read 01:59 and 02:00 on the 15th, so both land on
    // the last day.
    const auto east = AccessInsightSummary::dailyCountsOf(records, now, 3, InsightCalendar::fixedOffset(2h));
    EXPECT_EQ(east, (std::vector<std::int64_t>{0, 0, 2}));
}

TEST(AccessInsightSummary, SessionsCountOnlyWithoutAFocusAndHumanReadsAlways) {
    Fixture fixture;
    fixture.sessions.resize(3);
    // The approval "biometric" without a grant makes this a human read. It counts as direct CLI
    // activity whatever the switch says; the switch decides only whether the record itself is
    // listed.
    fixture.records = {record(BridgeRequestType::getPassword, "a", now - 1h, "biometric")};
    EXPECT_EQ(fixture.compute().activeDirectCLISessionCount, 3);
    EXPECT_EQ(fixture.compute().directCLIActivityCountLast30Days, 1);
    EXPECT_TRUE(fixture.compute().humanActivityRecords.empty()) << "the switch is off";
    fixture.includeHuman = true;
    EXPECT_EQ(fixture.compute().humanActivityRecords.size(), 1u);
    // With a focus set the three sessions no longer count, although the human switch is still on.
    fixture.focus = AccessInsightFocus::item(item("A", "Item"));
    EXPECT_EQ(fixture.compute().activeDirectCLISessionCount, 0);
}

TEST(AccessInsightSummary, MostFrequentNamePrefersTheFirstToReachTheCount) {
    // Both names occur twice. B gets its second vote at the third entry and A only at the fourth,
    // so B wins the tie although A was seen first.
    EXPECT_EQ(AccessInsightSummary::mostFrequentName({"A", "B", "B", "A"}), "B");
    // Empty names get no vote, so a list of nothing else has no most frequent name.
    EXPECT_EQ(AccessInsightSummary::mostFrequentName({"", ""}), std::nullopt);
}

TEST(AccessInsightSummary, TheTopCallerFallsBackToTheUsedGrantsAgentNames) {
    Fixture fixture;
    // The expired grant is listed twice on purpose: if unused expired grants had a vote, "Old"
    // would win by two to one. The live grant counts even though no record uses it.
    auto expiredNeverUsed = grant(2, AgentJITFolderScope::root(), {}, now - 1h);
    expiredNeverUsed.agentName = "Old";
    fixture.grants = {grant(1, AgentJITFolderScope::root()), expiredNeverUsed, expiredNeverUsed};
    EXPECT_EQ(fixture.compute().topCallerName, "Claude Code");
}

// A grant whose agent told no runtime context still names its agent: the
// insights do not call the agent they list "Unknown".
TEST(AccessInsightSummary, TheTopAgentFallsBackToTheUsedGrantsAgentNames) {
    Fixture fixture;
    fixture.grants = {grant(1, AgentJITFolderScope::root())};
    EXPECT_EQ(fixture.compute().topAgentName, "Claude Code");
    auto described = grant(2, AgentJITFolderScope::root());
    described.agentName = "Codex";
    // Only the first argument is set, so the attribution has to work without a session or a
    // sub-agent.
    described.agentRuntimeContext =
        AgentRuntimeContext("codex", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    fixture.grants.push_back(described);
    // Checks that the plain agent name gives way, without fixing the text that replaces it.
    EXPECT_NE(fixture.compute().topAgentName, "Claude Code")
        << "an attribution from a runtime context comes first";
}

TEST(AccessInsightSummary, AFolderFocusTakesInGrantsItemsSubfoldersAndRootPreflights) {
    Fixture fixture;
    // The first grant belongs to the focus twice over, by its own scope and by the item it asks
    // for. The grant for Home must stay out, which is why one active grant is expected and not
    // two.
    fixture.grants = {grant(1, AgentJITFolderScope::folder("Work"), {item("g-item", "Grant item", "Work")}),
                      grant(2, AgentJITFolderScope::folder("Home"))};
    // These supply the folders for records that carry only an item ID. Work/Sub lies below the
    // focus, Home does not.
    fixture.known = {item("deep", "Deep", "Work/Sub"), item("elsewhere", "Elsewhere", "Home")};
    fixture.records = {
        record(BridgeRequestType::getPassword, "x", now - 1h, "jit", uuid(1)),      // the scope's grant
        record(BridgeRequestType::getPassword, "G-ITEM", now - 2h, "jit"),          // a requested item
        record(BridgeRequestType::getPassword, "deep", now - 3h, "biometric"),      // a subfolder's item
        record(BridgeRequestType::getPassword, "elsewhere", now - 4h, "biometric"), // another folder
    };
    // The spaces and the trailing slash must be dropped before comparing, or this focus would
    // match nothing in "Work". Three of the four records then belong to it, one of them through
    // "G-ITEM", which matches g-item without regard to case.
    fixture.focus = AccessInsightFocus::folder(AgentJITFolderScope::folder(" Work /"));
    const auto summary = fixture.compute();
    EXPECT_EQ(summary.totalLast30Days, 3);
    EXPECT_EQ(summary.activeGrantCount, 1);

    Fixture root;
    // This record has no grant and an item ID that no list knows, so its command and the name
    // "Root" are what remains to tie it to the root folder.
    auto preflight = record(BridgeRequestType::agentJITPreflight, "unknown", now - 1h, "jit");
    preflight.itemName = "Root";
    root.records = {preflight};
    root.focus = AccessInsightFocus::folder(AgentJITFolderScope::root());
    EXPECT_EQ(root.compute().totalLast30Days, 1);
}

TEST(AccessInsightBreakdowns, TheGrantsCopyOfAnItemWinsOverTheKnownItem) {
    // The two IDs differ only by case and must share one entry, kept under the lower-case key.
    // Where both sources know the item, the grant's name is used.
    const auto directory = AccessInsightSummary::makeItemDirectory(
        {grant(1, AgentJITFolderScope::root(), {item("ABC", "From grant")})}, {item("abc", "Known")});
    ASSERT_EQ(directory.size(), 1u);
    EXPECT_EQ(directory.at("abc").name, "From grant");
}

TEST(AccessInsightBreakdowns, UnknownSecretReadsBecomeItemsAndListsNever) {
    // No grant or known item describes K1, so the reference is made from the record: the type
    // comes from the command, the name from the record, and the ID keeps its case. The list record
    // has an ID as well but reads no secret, so it makes no item.
    auto read = record(BridgeRequestType::getAPIKey, "K1", now - 1h);
    read.itemName = "Stripe";
    const std::vector<BridgeAuditRecord> records = {read, record(BridgeRequestType::list, "L1", now - 1h)};
    const auto items = AccessInsightSummary::makeItemBreakdowns({}, records, {}, {});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].reference, (AgentJITGrantItemReference{"api-key", "K1", "Stripe", std::nullopt}));
    EXPECT_EQ(items[0].eventCount, 1);

    // An item that was only asked for is not listed, since there is neither a record nor a used ID
    // for it.
    const auto unread = AccessInsightSummary::makeItemBreakdowns(
        {grant(1, AgentJITFolderScope::root(), {item("U", "Unread")})}, {}, {}, {});
    EXPECT_TRUE(unread.empty());
    // The last argument holds IDs in lower case, and "u" marks the item "U" as used. That is
    // enough to list it without a single record.
    const auto used = AccessInsightSummary::makeItemBreakdowns(
        {grant(1, AgentJITFolderScope::root(), {item("U", "Unread")})}, {}, {}, {"u"});
    EXPECT_EQ(used.size(), 1u);
}

TEST(AccessInsightBreakdowns, FoldersDropIdleScopesAndSortByEventsGrantsAndLabel) {
    // Only the first grant has run out, and with no record of its use its folder is dropped, even
    // though it names an item. The others are live and keep their rows with no events at all.
    const std::vector<AgentJITGrant> grants = {
        grant(1, AgentJITFolderScope::folder("Idle"), {item("i", "I")}, now - 1h), // expired, never used
        grant(2, AgentJITFolderScope::folder("B")),
        grant(3, AgentJITFolderScope::folder("A")),
        grant(4, AgentJITFolderScope::folder("/")),
    };
    // The folder " / " is blank once spaces and slashes are gone, so this item belongs to the
    // root.
    const auto directory = AccessInsightSummary::makeItemDirectory(grants, {item("top", "Top", " / ")});
    const std::vector<BridgeAuditRecord> records = {record(BridgeRequestType::getPassword, "top", now - 1h)};
    const auto folders = AccessInsightSummary::makeFolderBreakdowns(grants, records, directory, now);
    std::vector<std::string> labels;
    for (const auto& folder : folders) {
        // Label and ID are joined because the grant scoped to "/" has an empty label but the same
        // ID as the root, and the label alone tells the two rows apart.
        labels.push_back(folder.label() + "/" + folder.id());
    }
    // Root leads with its one event. The other three tie at no events and one grant each, so the
    // label decides, and the empty one sorts before A and B.
    EXPECT_EQ(labels, (std::vector<std::string>{"Root/__root__", "/__root__", "A/A", "B/B"}));
    EXPECT_EQ(folders[0].eventCount, 1);
    EXPECT_EQ(folders[0].itemCount, 1);
}

TEST(AccessInsightBreakdowns, PlatformCountsMeetUnderTheDisplayName) {
    // One source names the platform by its key "claude", the other has only the agent name "Claude
    // Code". Each adds one, and both must end in a single row with a count of two.
    auto fromHook = record(BridgeRequestType::getPassword, "a", now);
    fromHook.agentRuntimeContext =
        AgentRuntimeContext("claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto byName = grant(1, AgentJITFolderScope::root());
    const auto counts = AccessInsightSummary::makePlatformCounts({fromHook}, {byName});
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].count, 2);
    EXPECT_EQ(counts[0].platform, "claude");
}

TEST(AccessInsightBreakdowns, UsedByNamesOnlyOtherSubAgents) {
    auto own = grant(1, AgentJITFolderScope::root());
    own.agentRuntimeContext =
        AgentRuntimeContext("claude", std::string("s"), std::nullopt, std::string("agent-a"),
                            std::string("reviewer"), std::nullopt);
    // Same grant and same sub-agent as the one that asked for it, so there is nothing to tell and
    // no text is made.
    auto same = record(BridgeRequestType::getPassword, "a", now, "jit", own.id);
    same.agentRuntimeContext = own.agentRuntimeContext;
    EXPECT_EQ(agentGrantUsedByText(own, {same}, {}), std::nullopt);
    auto other = same;
    other.agentRuntimeContext =
        AgentRuntimeContext("claude", std::string("s"), std::nullopt, std::string("agent-b"),
                            std::string("explorer"), std::nullopt);
    // Once a second sub-agent has used the grant, the text names both, the grant's own included.
    // Explorer comes before reviewer although its record is the later one in the list, so the
    // records' order does not decide.
    EXPECT_EQ(agentGrantUsedByText(own, {same, other}, {}),
              "Used by: explorer (agent-b), reviewer (agent-a)");
}

} // namespace insight_summary_tests
} // namespace quorvel
