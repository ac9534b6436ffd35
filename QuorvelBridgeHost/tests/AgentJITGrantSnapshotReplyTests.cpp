// The grant snapshot reply written in parts is the very document the bridge
// coder writes for the same reply, whatever the grants hold.

#include "QuorvelBridgeHost/Grants/AgentJITGrantSnapshotReply.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::agent_jit_grant_snapshot_reply_tests {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;

// Both writers get this one request id, so two replies can differ only through how the payload was
// written.
const Uuid requestID = *Uuid::parse("D3000000-0000-4000-8000-000000000001");

// The parse result is dereferenced unchecked, so the text must be a valid date in whole seconds.
platform::Date dateOf(std::string_view text) {
    return *platform::parseISO8601(text, platform::FractionalSeconds::refused);
}

// Adding n to a twelve-digit base keeps the last group of the UUID at twelve digits: n = 7 gives
// 100000000007, where a bare 7 would not parse.
Uuid grantID(int n) {
    return *Uuid::parse("D3000000-0000-4000-8000-" + std::to_string(100000000000 + n));
}

// The reference text: the reply built as a response object and encoded in one go.
std::string coderReply(const AgentJITGrantSnapshotPayload& payload) {
    return BridgeCoder::encode(BridgeResponseBuilder::success(requestID, payload));
}

// The view belongs to a temporary reply, so its bytes are copied into a string before the
// statement ends.
std::string partsReply(const AgentJITGrantSnapshotPayload& payload) {
    return std::string(encodedSnapshotReply(requestID, payload).view());
}

// Texts the writer must escape or pass as they are: quotes, backslashes,
// slashes, control characters, letters beyond ASCII, an emoji, and bytes
// that are no UTF-8.
const std::vector<std::string> awkwardTexts = {
    "plain",    "say \"hi\" \\ back",     "a/b//c", "tab\tline\nreturn\r\b\f\x01\x1f",
    "ключ 🔑 ñ", "bad \xff\xfe utf8 \xc3", ""};

// A grant of the shape `n` picks (every optional field absent or present),
// its texts taken from the awkward ones.
AgentJITGrant grantOfShape(int n) {
    // A second of its own for each n keeps the dates of neighbouring grants apart.
    const auto created = dateOf("2026-03-01T10:00:00Z") + std::chrono::seconds(n);
    // Seven texts against conditions on n modulo 2 to 6: the shapes repeat after 60 grants, shape
    // and text together after 420.
    const auto& text = awkwardTexts[static_cast<std::size_t>(n) % awkwardTexts.size()];
    AgentJITCallerFingerprint caller;
    caller.processName = "claude " + text;
    // Odd n keep a caller with nothing but a process name; even n replace it with a filled one.
    if (n % 2 == 0) {
        caller = AgentJITCallerFingerprint{
            "claude",         "com.anthropic.claude", "TEAM", "Developer ID", "zsh", "org.zsh", "code", text,
            "tty:/dev/pts/3", "/home/dev/" + text};
    }
    AgentJITGrant::Fields fields{.id = grantID(n),
                                 .agentName = "Agent " + text,
                                 .callerFingerprint = caller,
                                 .folderScope = n % 3 == 0 ? AgentJITFolderScope::root()
                                                           : AgentJITFolderScope::folder("team/" + text),
                                 .capabilities = {AgentJITCapability::exec},
                                 .createdAt = created,
                                 .expiresAt = created + 12h,
                                 .approvedBy = text};
    // The two requested items differ in their last field, one with a folder and one without. The
    // offsets 5000 and 6000 keep item ids clear of the grant ids, which stay below 3000 here.
    if (n % 4 == 1) {
        fields.capabilities.insert(AgentJITCapability::list);
        fields.requestedItems = {{"password", grantID(n + 5000).uppercaseString(), "db " + text, "team/db"},
                                 {"api-key", grantID(n + 6000).uppercaseString(), text, std::nullopt}};
        fields.lastUsedAt = created + 1h;
        fields.environmentScope = EnvironmentAccessScope::named("staging " + text);
    }
    // Runs after the branch above and may overwrite it: n = 17 meets both conditions, keeps its
    // requested items and ends with the default environment scope.
    if (n % 5 == 2) {
        fields.resourceScope = AgentJITResourceScope{
            AgentJITResourceScope::Items{AgentJITItemIdentity::stored("password", grantID(n + 7000))}};
        fields.revokedAt = created + 2min;
        fields.environmentScope = EnvironmentAccessScope::defaultOnly();
    }
    // Assigns the capabilities instead of adding to them, so n = 9, which gained a second one
    // above, ends with MCP admission alone.
    if (n % 6 == 3) {
        fields.capabilities = {AgentJITCapability::mcpAdmission};
        fields.agentRuntimeContext = AgentRuntimeContext::fromJson(platform::json::parse(
            R"({"agentType":"quorvel-mcp","attributionConfidence":"ambiguous","caller":{"agentID":"a1",)"
            R"("attributionConfidence":"high","sessionID":"s1"},"platform":"claude-code","sessionID":"s/1"})"));
        fields.mcpUpstreamCommand = "npx -y @modelcontextprotocol/server-memory " + text;
    }
    return AgentJITGrant::make(std::move(fields));
}

// Makes grants first to first + count - 1. The history list starts where the active one stops, so
// no id appears in both.
std::vector<AgentJITGrant> grantsOfShapes(int first, int count) {
    std::vector<AgentJITGrant> grants;
    for (int n = first; n < first + count; ++n) {
        grants.push_back(grantOfShape(n));
    }
    return grants;
}

TEST(AgentJITGrantSnapshotReplyTests, IsTheCodersDocumentForEveryShapeAndSize) {
    struct Case {
        const char* name;
        int active;
        int history;
    };
    // Sizes of one part and of several, with the end of the active list
    // inside a part, at a part's edge, and with one list empty.
    for (const Case& size :
         {Case{"nothing", 0, 0}, Case{"one active", 1, 0}, Case{"one ended", 0, 1},
          Case{"every shape", 30, 12}, Case{"several parts", 1'234, 1'766},
          Case{"only active, several parts", 2'048, 0}, Case{"only ended, several parts", 0, 2'049}}) {
        SCOPED_TRACE(size.name);
        const AgentJITGrantSnapshotPayload payload{grantsOfShapes(0, size.active),
                                                   grantsOfShapes(size.active, size.history)};
        // Compared as whole strings, so a difference in key order, escaping or separators fails as
        // much as a wrong value.
        const auto expected = coderReply(payload);
        EXPECT_EQ(partsReply(payload), expected);
        // The document still reads back as the same snapshot.
        EXPECT_EQ(
            BridgeCoder::decode<BridgeResponse<AgentJITGrantSnapshotPayload>>(std::string_view(expected))
                .payload->active.size(),
            static_cast<std::size_t>(size.active));
    }
}

TEST(AgentJITGrantSnapshotReplyTests, AGrantThatCannotBeWrittenFailsAsTheCoderDoes) {
    auto unwritable = grantOfShape(1);
    // The scope takes "/" without complaint and the field is set after the grant was made, so the
    // error arises when the grant is written.
    unwritable.folderScope = AgentJITFolderScope::folder("/");
    // With no others the bad grant is the first one written; with 900 before it, the failure comes
    // after much of the list has been handled.
    for (const std::size_t others : {std::size_t{0}, std::size_t{900}}) {
        SCOPED_TRACE(others);
        AgentJITGrantSnapshotPayload payload{grantsOfShapes(0, static_cast<int>(others)), {}};
        payload.active.push_back(unwritable);
        // Asserted first: unless the coder itself refuses this grant, there is no failure for the
        // parts writer to match.
        ASSERT_THROW(coderReply(payload), JsonError);
        EXPECT_THROW(partsReply(payload), JsonError);
    }
}

} // namespace
} // namespace quorvel::agent_jit_grant_snapshot_reply_tests
