// The grant snapshot reply read straight from its text: every reply it takes
// reads as the generic decoder reads it, and everything it leaves (a bad
// value, a shape it cannot vouch for) the generic decoder reads or refuses
// exactly as before.

#include "Quorvel/AccessCenter/GrantSnapshotReplyReader.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::grant_snapshot_reply_reader_tests {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;
using Reply = BridgeResponse<AgentJITGrantSnapshotPayload>;

// Holds a fast reader of grant snapshot replies against the generic decoder. Replies come from two
// sources: grants built in code and encoded by the bridge's coder, and JSON text put together by
// hand, which can be malformed in ways the encoder would not produce. For each document a table
// says whether the fast reader takes it, and where it does, its value must equal the generic
// decoder's. A second test does the same with thousands of grants, then spoils one of them and
// expects both to refuse.
const Uuid requestID = *Uuid::parse("C2000000-0000-4000-8000-000000000001");
// The same identifier as requestID, as text for the replies written by hand.
const std::string requestText = "C2000000-0000-4000-8000-000000000001";

// The parse result is dereferenced unchecked, so the text must be a valid ISO 8601 time in whole
// seconds.
platform::Date dateOf(std::string_view text) {
    return *platform::parseISO8601(text, platform::FractionalSeconds::refused);
}

// Completes the last group of the UUID with two digits: n = 1 gives 10 + 1 = 11 and an identifier
// ending in 000000000111. The group needs exactly twelve digits, so n has to stay between 0 and
// 89; 90 would add a third digit and the unchecked parse would have no value.
Uuid grantID(int n) {
    return *Uuid::parse("C2000000-0000-4000-8000-0000000001" + std::to_string(10 + n));
}

// Grants of every shape the bridge keeps: named items, a folder, the top
// level, a scope derived from the requested items, a revoked one, an MCP
// proxy's with its runtime context, environment scopes of both kinds, a
// caller with every detail.
AgentJITGrantSnapshotPayload variedSnapshot() {
    // Every time in the snapshot is counted from this fixed moment, so the encoded text does not
    // depend on when the test runs.
    const auto created = dateOf("2026-03-01T10:00:00Z");
    // All ten texts are filled in by position, each with a different value, so a reader that mixed
    // up two of them would give an unequal fingerprint.
    AgentJITCallerFingerprint full{"claude",
                                   "com.anthropic.claude",
                                   "TEAM",
                                   "Developer ID",
                                   "zsh",
                                   "org.zsh",
                                   "code",
                                   "com.code",
                                   "tty:/dev/pts/3",
                                   "/home/dev/project"};
    AgentJITCallerFingerprint plainCaller;
    plainCaller.processName = "codex";
    // Two stored items of different types. The same identifiers, 50 and 51, come back in the
    // requested items of the first grant.
    AgentJITResourceScope::Items named{AgentJITItemIdentity::stored("password", grantID(50)),
                                       AgentJITItemIdentity::stored("api-key", grantID(51))};
    // The context nests a caller that has a confidence and a session of its own. The outer
    // confidence is "ambiguous" and the inner one "high", so taking one level for the other would
    // show up in the comparison.
    const auto context = AgentRuntimeContext::fromJson(platform::json::parse(
        R"({"agentType":"quorvel-mcp","attributionConfidence":"ambiguous","caller":{"agentID":"a1",)"
        R"("attributionConfidence":"high","sessionID":"s1"},"platform":"claude-code","sessionID":"s1"})"));
    // The first grant carries an item name with quotation marks, which JSON has to escape, another
    // in Cyrillic letters, and an item without a folder. The second has a runtime context and an
    // upstream command but no items. The third names a requested item and no resource scope.
    // Between them the optional members occur both present and absent.
    std::vector<AgentJITGrant> active = {
        AgentJITGrant::make(
            {.id = grantID(1),
             .agentName = "Claude Code",
             .callerFingerprint = full,
             .folderScope = AgentJITFolderScope::folder("team/db"),
             .resourceScope = AgentJITResourceScope{named},
             .capabilities = {AgentJITCapability::exec, AgentJITCapability::list},
             .createdAt = created,
             .expiresAt = created + 12h,
             .lastUsedAt = created + 1h,
             .requestedItems = {{"password", grantID(50).uppercaseString(), "db \"main\"", "team/db"},
                                {"api-key", grantID(51).uppercaseString(), "ключ", std::nullopt}},
             .approvedBy = "mac-panel",
             .environmentScope = EnvironmentAccessScope::named("staging")}),
        AgentJITGrant::make({.id = grantID(2),
                             .agentName = "MCP proxy",
                             .callerFingerprint = plainCaller,
                             .folderScope = AgentJITFolderScope::root(),
                             .capabilities = {AgentJITCapability::mcpAdmission},
                             .createdAt = created,
                             .expiresAt = created + 30min,
                             .agentRuntimeContext = context,
                             .approvedBy = "mcp-proxy",
                             .environmentScope = EnvironmentAccessScope::defaultOnly(),
                             .mcpUpstreamCommand = "npx -y @modelcontextprotocol/server-memory"}),
        AgentJITGrant::make({.id = grantID(3),
                             .agentName = "Codex",
                             .callerFingerprint = plainCaller,
                             .folderScope = AgentJITFolderScope::folder("team"),
                             .capabilities = {AgentJITCapability::exec},
                             .createdAt = created,
                             .expiresAt = created + 1h,
                             .requestedItems = {{"note", grantID(52).uppercaseString(), "n", "team"}},
                             .approvedBy = "cli"}),
    };
    // Revoked 90 minutes before the fixed moment, which lies between its creation at two hours
    // before and its expiry at one hour before.
    std::vector<AgentJITGrant> history = {
        AgentJITGrant::make({.id = grantID(4),
                             .agentName = "Codex",
                             .callerFingerprint = plainCaller,
                             .folderScope = AgentJITFolderScope::folder("ops"),
                             .capabilities = {AgentJITCapability::exec},
                             .createdAt = created - 2h,
                             .expiresAt = created - 1h,
                             .revokedAt = created - 90min,
                             .approvedBy = "mac-panel"})};
    return {std::move(active), std::move(history)};
}

// One grant's text with the given members in place of the folder and
// resource scopes, or beside them; a reply holding it as its one active
// grant.
std::string grantWith(const std::string& members,
                      const std::string& folderScope = R"({"kind":"folder","path":"team"})") {
    // The members are bare text without braces, and the comma before them is added just when there
    // are some. Nothing checks them, so a caller can repeat a key the grant already has or leave a
    // value malformed. The folder scope is a whole JSON object and replaces the default one.
    return R"({"agentName":"Codex","approvedBy":"cli","callerFingerprint":{"processName":"codex"},)"
           R"("capabilities":["exec"],"createdAt":"2026-03-01T10:00:00Z","expiresAt":"2026-03-01T11:00:00Z",)"
           R"("folderScope":)" +
           folderScope + R"(,"id":"C2000000-0000-4000-8000-000000000111")" + (members.empty() ? "" : ",") +
           members + "}";
}
std::string replyAround(const std::string& payload) {
    return R"({"id":")" + requestText + R"(","payload":)" + payload + "}";
}
// The text lands between the brackets of the active list as it stands. It may therefore be one
// grant, two with a comma between them, or a piece of one; the history is empty in each case.
std::string snapshotAround(const std::string& grant) {
    return replyAround(R"({"active":[)" + grant + R"(],"history":[]})");
}

// The generic decoder's value, or its error.
std::variant<Reply, std::string> genericallyDecoded(const std::string& document) {
    // The result is a variant: index 0 holds the decoded reply and index 1 the text of the error.
    // The tests tell acceptance from refusal by that index.
    try {
        return BridgeCoder::decode<Reply>(std::string_view(document));
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

TEST(GrantSnapshotReplyReader, ReadsWhatTheGenericDecoderReadsAndLeavesItTheRest) {
    const auto varied = BridgeResponseBuilder::success(requestID, variedSnapshot());
    // A well-formed reply with an error in place of a snapshot. The table expects the fast reader
    // to leave it alone.
    const auto refusal = BridgeResponseBuilder::failure<AgentJITGrantSnapshotPayload>(
        requestID, BridgeErrorCode::policyDenied, "No grants for you");
    struct Case {
        const char* name;
        std::string document;
        // Whether the plain reader takes it, rather than leaving it to the
        // generic decoder.
        bool plain;
    };
    // A row marked false promises just that the fast reader gives the document up; the loop does
    // not go on to ask the generic decoder about it. The rows near the end are about finding where
    // one grant stops and the next begins. Brackets, braces and escaped quotes inside a text must
    // not count as structure, while a doubled comma, a missing one or a brace too many must make
    // the reader give up.
    const std::vector<Case> cases = {
        {"the bridge's reply of every kind of grant", BridgeCoder::encode(varied), true},
        {"no grants",
         BridgeCoder::encode(BridgeResponseBuilder::success(requestID, AgentJITGrantSnapshotPayload{})),
         true},
        {"keys in another order, spaced out",
         " {\n \"payload\" : { \"history\" : [ ] , \"active\" : [ " + grantWith("") +
             " ] } ,\r\n\t\"id\" : \"" + requestText + "\" }\n",
         true},
        {"keys nobody reads", snapshotAround(grantWith(R"("later":{"a":[true,null,"x"]})")), true},
        {"a folder path written loosely",
         snapshotAround(grantWith("", R"({"kind":"folder","path":"/team//db/"})")), true},
        {"a top level with a path nobody reads",
         snapshotAround(grantWith("", R"({"kind":"root","path":"x"})")), true},
        {"a resource scope with keys nobody reads beside its value",
         snapshotAround(grantWith(R"("resourceScope":{"folder":{"_0":{"kind":"root"},"_1":"x"}})")), true},
        {"an upstream command to clean",
         snapshotAround(grantWith(R"("mcpUpstreamCommand":"  npx server\t")")), true},
        {"a null optional", snapshotAround(grantWith(R"("revokedAt":null)")), false},
        {"an unknown capability",
         snapshotAround(grantWith("").replace(grantWith("").find("exec"), 4, "sign")), false},
        {"a folder path that normalises to nothing",
         snapshotAround(grantWith("", R"({"kind":"folder","path":"/"})")), false},
        {"a folder without a path", snapshotAround(grantWith("", R"({"kind":"folder"})")), false},
        {"an unknown folder kind", snapshotAround(grantWith("", R"({"kind":"vault"})")), false},
        {"a resource scope of two cases",
         snapshotAround(grantWith(R"("resourceScope":{"folder":{"_0":{"kind":"root"}},"items":{"_0":[]}})")),
         false},
        {"a resource scope without its value", snapshotAround(grantWith(R"("resourceScope":{"items":{}})")),
         false},
        {"a resource scope of no case", snapshotAround(grantWith(R"("resourceScope":{})")), false},
        {"a bad runtime context",
         snapshotAround(grantWith(R"("agentRuntimeContext":{"attributionConfidence":"certain"})")), false},
        {"an environment scope of both kinds",
         snapshotAround(grantWith(R"("environmentScope":{"defaultOnly":{},"named":{"_0":"prod"}})")), false},
        {"a bad item identity",
         snapshotAround(grantWith(R"("resourceScope":{"items":{"_0":[{"id":"nope","type":"password"}]}})")),
         false},
        {"a key given twice", snapshotAround(grantWith(R"("agentName":"again")")), false},
        {"a missing required key",
         snapshotAround(grantWith("").replace(grantWith("").find(R"("approvedBy":"cli",)"), 18, "")), false},
        {"a missing history", replyAround(R"({"active":[]})"), false},
        {"a fractional date", snapshotAround(grantWith(R"("lastUsedAt":"2026-03-01T10:30:00.5Z")")), false},
        {"a refusal", BridgeCoder::encode(refusal), false},
        {"a missing identifier", R"({"payload":{"active":[],"history":[]}})", false},
        {"text after the document", snapshotAround(grantWith("")) + " {}", false},
        {"a cut-off document", snapshotAround(grantWith("")).substr(0, 120), false},
        {"not an object", "[]", false},
        {"two grants", snapshotAround(grantWith("") + " , " + grantWith("")), true},
        {"a grant holding brackets and escapes in its texts",
         snapshotAround(grantWith(R"("later":["npx \"[srv]\" {a},\\", {"b]": "}"}])")), true},
        {"an empty place between grants", snapshotAround(grantWith("") + ",," + grantWith("")), false},
        {"a comma after the last grant", snapshotAround(grantWith("") + ","), false},
        {"two grants without a comma", snapshotAround(grantWith("") + " " + grantWith("")), false},
        {"a grant that closes twice", snapshotAround(grantWith("") + "}"), false},
        {"a grant that is not closed", snapshotAround(grantWith("").substr(0, grantWith("").size() - 1)),
         false},
        {"a grant cut inside a text", replyAround(R"({"active":[{"id":")"), false},
    };
    for (const auto& [name, document, plain] : cases) {
        // Puts the name of the row into each failure message below, since the checks themselves do
        // not mention it.
        SCOPED_TRACE(name);
        const auto read = readPlainGrantSnapshotReply(document);
        EXPECT_EQ(read.has_value(), plain);
        // Nothing to compare for a document that was given up, and dereferencing the empty result
        // further down would be undefined.
        if (!read) {
            continue;
        }
        const auto expected = genericallyDecoded(document);
        // Has to be fatal: std::get<0> on the next line throws when the variant holds an error.
        // The message is evaluated just on failure, when index 1 is the one in use.
        ASSERT_EQ(expected.index(), 0U) << std::get<1>(expected);
        EXPECT_EQ(*read, std::get<0>(expected));
    }
    // The reply of every kind comes back whole.
    const auto read = readPlainGrantSnapshotReply(BridgeCoder::encode(varied));
    // This compares with the reply built in code instead of a decoded one. A member that both
    // decoders lost in the same way would pass the comparison in the loop and fail here.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, varied);
}

// Thousands of grants are read in runs at once: they come back in their
// order, and one bad grant in a late run still leaves the whole document to
// the generic decoder.
TEST(GrantSnapshotReplyReader, ThousandsOfGrantsComeBackInOrderAndOneBadOneGivesTheReplyUp) {
    // Supplies the three active grants that the loop below repeats, and the history.
    const auto varied = variedSnapshot();
    AgentJITGrantSnapshotPayload many;
    for (std::size_t n = 0; n < 5000; ++n) {
        // Takes the three shapes in turn, so grants 0, 3 and 6 are alike, and so on up to 4999,
        // which has the shape of index 4999 % 3 = 1.
        AgentJITGrant grant = varied.active[n % varied.active.size()];
        // A fresh identifier for each copy. Without it, two grants of the same shape could change
        // places and the comparison would not notice.
        grant.id = Uuid::random();
        many.active.push_back(std::move(grant));
    }
    many.history = varied.history;
    const std::string document = BridgeCoder::encode(BridgeResponseBuilder::success(requestID, many));
    const auto read = readPlainGrantSnapshotReply(document);
    ASSERT_TRUE(read.has_value());
    // The payload is optional in a reply, and the comparison below dereferences it.
    ASSERT_TRUE(read->payload.has_value());
    EXPECT_EQ(*read->payload, many);

    std::string spoiled = document;
    // Searches backwards from the history key for the last "exec" among the active grants, which
    // relies on the encoder writing the active list first. Grant 4999 has the MCP proxy's shape
    // and no such capability, so the one hit is grant 4998, whose index 4998 % 3 = 0 picks the
    // first shape. Both quoted words are six characters long, so nothing else in the text moves.
    spoiled.replace(spoiled.rfind(R"("exec")", spoiled.find(R"("history")")), 6, R"("sign")");
    EXPECT_FALSE(readPlainGrantSnapshotReply(spoiled).has_value());
    // Index 1 is the error: the generic decoder refuses the unknown capability as well, so giving
    // the reply up did not hide a document that would have been readable.
    EXPECT_EQ(genericallyDecoded(spoiled).index(), 1U);
}

} // namespace
} // namespace quorvel::grant_snapshot_reply_reader_tests
