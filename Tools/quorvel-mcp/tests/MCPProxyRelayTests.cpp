/*
 * Feeds single JSON-RPC lines to the relay, with no server process behind it, and checks the step
 * that comes back: whether to forward, ask or refuse, the line to send and the call events to
 * report. A forwarded call stays open in the relay until an answer, a cancellation or an
 * abandonment closes it, so the order of lines within a test matters. Request ids link the two
 * directions, while an invocation id links the events of one call. The last test covers the text
 * derived from a server's command words.
 */
#include "QuorvelMCPCLI/MCPProxyRelay.hpp"
#include "QuorvelMCPCLI/MCPProxyTarget.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel::mcpcli {
namespace {

namespace json = platform::json;
using Kind = MCPProxyClientStep::Kind;

// One tool per list, so a name can be allowed, held for approval, denied or, like `unknown`, in no
// list at all.
MCPUpstreamToolPolicy policy() {
    MCPUpstreamToolPolicy tools;
    tools.allow = {"echo"};
    tools.approve = {"add"};
    tools.deny = {"printEnv"};
    return tools;
}

// The tool name is inserted without JSON escaping, so it must not contain a quote or a backslash.
// The same arguments give the same bytes, which lets the approval test compare whole lines.
std::string call(int id, std::string_view tool) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
           std::string(tool) + R"(","arguments":{}}})";
}

TEST(MCPProxyRelay, TheToolPolicyDecidesEachCallBeforeTheServerSeesIt) {
    const std::string denied = "MCP request was rejected: the server's tool policy denies the tool ";
    const std::string unnamed = " is not named in the server's tool policy. To allow it, name it under the "
                                "server's Tool policy in MCP Manager (run quorvel mcp start).";
    struct Case {
        std::string tool;
        Kind kind;
        // The refusal's message.
        std::string message = {};
    };
    // The last name is cut after 80 of its own characters: `a`, the mark, `b` and 77 of the 100
    // `x`. The mark counts as one there, although its escaped form takes eight.
    for (const auto& [tool, kind, message] : std::vector<Case>{
             {"echo", Kind::forward},
             {"add", Kind::askApproval},
             {"printEnv", Kind::refuse,
              denied +
                  "\"printEnv\". To allow it, change the server's Tool policy in MCP Manager (run quorvel "
                  "mcp start)."},
             {"unknown", Kind::refuse, "MCP request was rejected: the tool \"unknown\"" + unnamed},
             {"", Kind::refuse, "MCP request was rejected: the tool \"\"" + unnamed},
             // The client's name shown without the mark that turns text
             // around, and cut.
             {"a\u202Eb" + std::string(100, 'x'), Kind::refuse,
              "MCP request was rejected: the tool \"a\\u{202E}b" + std::string(77, 'x') + "…\"" + unnamed}}) {
        // A new relay for each row, so id 7 can be used again and no open call carries over.
        MCPProxyRelay relay(policy());
        const auto step = relay.fromClient(call(7, tool));
        EXPECT_EQ(step.kind, kind) << tool;
        // For a refusal `line` is the reply to the client and not the request. It has to repeat
        // the id 7, or the client could not match it to its call.
        if (kind == Kind::refuse) {
            const auto reply = json::parse(step.line);
            EXPECT_EQ(reply["id"], 7);
            EXPECT_EQ(reply["error"]["code"], MCPProxyRelay::toolCallRefused);
            EXPECT_EQ(reply["error"]["message"], message);
            // A denied call reports this one event and no `started` before it, as nothing was
            // sent.
            ASSERT_EQ(step.events.size(), 1U);
            EXPECT_EQ(step.events[0].outcome, MCPProxyCallOutcome::denied);
        }
    }
}

TEST(MCPProxyRelay, ACallIsFollowedUntilTheServerAnswersIt) {
    // One relay serves the whole test. Each part closes the call it opened, which the count at the
    // end relies on.
    MCPProxyRelay relay(policy());
    const auto sent = relay.fromClient(call(1, "echo"));
    ASSERT_EQ(sent.kind, Kind::forward);
    ASSERT_EQ(sent.events.size(), 1U);
    EXPECT_EQ(sent.events[0].outcome, MCPProxyCallOutcome::started);

    // A notification and another id finish nothing.
    EXPECT_TRUE(relay.fromUpstream(R"({"jsonrpc":"2.0","method":"notifications/progress"})").events.empty());
    // Id 2 has not been sent yet, so this answer matches no open call, and call 1 has to stay
    // open.
    EXPECT_TRUE(relay.fromUpstream(R"({"jsonrpc":"2.0","id":2,"result":{}})").events.empty());
    const auto answered = relay.fromUpstream(R"({"jsonrpc":"2.0","id":1,"result":{"content":[]}})");
    ASSERT_EQ(answered.events.size(), 1U);
    // The invocation id has to be the one from the `started` event, so the start and the end of a
    // call can be paired without the JSON-RPC id.
    EXPECT_EQ(answered.events[0],
              (MCPProxyCallEvent{"echo", MCPProxyCallOutcome::succeeded, sent.events[0].invocationID}));

    (void)relay.fromClient(call(2, "echo"));
    const auto failed = relay.fromUpstream(R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"x"}})");
    ASSERT_EQ(failed.events.size(), 1U);
    EXPECT_EQ(failed.events[0].outcome, MCPProxyCallOutcome::mcpError);

    (void)relay.fromClient(call(3, "echo"));
    // A cancellation is a notification without an id of its own and names the call in `requestId`.
    // It closes the call here and is still forwarded, so the server hears of it too.
    const auto cancelled =
        relay.fromClient(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
    EXPECT_EQ(cancelled.kind, Kind::forward);
    ASSERT_EQ(cancelled.events.size(), 1U);
    EXPECT_EQ(cancelled.events[0].outcome, MCPProxyCallOutcome::cancelled);

    (void)relay.fromClient(call(4, "echo"));
    // Calls 1 to 3 are already closed, so only call 4 is left to report.
    const auto abandoned = relay.abandonAll();
    ASSERT_EQ(abandoned.size(), 1U);
    EXPECT_EQ(abandoned[0].outcome, MCPProxyCallOutcome::upstreamUnavailable);
}

TEST(MCPProxyRelay, AnApprovedCallGoesOnAndARefusedOneIsAnsweredHere) {
    MCPProxyRelay relay(policy());
    // The relay hands the held call back to its caller, who passes the same step to `approved` or
    // `refused`. The step therefore carries all that either one needs.
    const auto asked = relay.fromClient(call(5, "add"));
    ASSERT_EQ(asked.kind, Kind::askApproval);
    EXPECT_EQ(asked.toolName, "add");
    const auto approved = relay.approved(asked);
    EXPECT_EQ(approved.kind, Kind::forward);
    // The original line goes on byte for byte, not a new serialisation of it.
    EXPECT_EQ(approved.line, call(5, "add"));
    ASSERT_EQ(approved.events.size(), 1U);
    EXPECT_EQ(approved.events[0].invocationID, asked.invocationID);

    const auto again = relay.fromClient(call(6, "add"));
    const auto refused = relay.refused(again);
    EXPECT_EQ(refused.kind, Kind::refuse);
    // The held step is enough to answer the client under its own id, 6.
    EXPECT_EQ(json::parse(refused.line)["id"], 6);
    ASSERT_EQ(refused.events.size(), 1U);
    EXPECT_EQ(refused.events[0].outcome, MCPProxyCallOutcome::denied);
}

TEST(MCPProxyRelay, TheClientSeesOnlyTheToolsItMayCallAndNoBatch) {
    MCPProxyRelay relay(policy());
    (void)relay.fromClient(R"({"jsonrpc":"2.0","id":"list-1","method":"tools/list"})");
    // The answer repeats the string id of the list request sent just before. Of its four tools,
    // `echo` (allowed) and `add` (needs approval) stay in their order, while `printEnv` (denied)
    // and `other` (not named) are dropped.
    const auto listed = relay.fromUpstream(
        R"({"jsonrpc":"2.0","id":"list-1","result":{"tools":[{"name":"echo"},{"name":"printEnv"},{"name":"add"},{"name":"other"}]}})");
    const auto tools = json::parse(listed.line)["result"]["tools"];
    ASSERT_EQ(tools.size(), 2U);
    EXPECT_EQ(tools[0]["name"], "echo");
    EXPECT_EQ(tools[1]["name"], "add");

    // The code is the one for an invalid request and not for a refused tool, although `printEnv`
    // is denied: the array is turned away as a whole, even with a single call in it.
    const auto batch = relay.fromClient("[" + call(8, "printEnv") + "]");
    EXPECT_EQ(batch.kind, Kind::refuse);
    EXPECT_EQ(json::parse(batch.line)["error"]["code"], MCPProxyRelay::invalidRequest);
    // What is not JSON goes to the server, which answers it.
    EXPECT_EQ(relay.fromClient("not json").kind, Kind::forward);
}

TEST(MCPProxyTarget, TheCommandBindingIsWhatTheBridgeAccepts) {
    const auto binding = mcpUpstreamCommandBinding({"npx", "-y", "@modelcontextprotocol/server-everything"});
    EXPECT_TRUE(binding.starts_with("npx -y @modelcontextprotocol/server-everything [argv-sha256:"));
    // 14 is the length of ` [argv-sha256:`, 64 that of a SHA-256 digest in hex, and 1 the closing
    // bracket.
    EXPECT_EQ(binding.size(),
              std::string("npx -y @modelcontextprotocol/server-everything").size() + 14 + 64 + 1);
    // Words that read alike joined still bind apart.
    EXPECT_NE(mcpUpstreamCommandBinding({"a b"}), mcpUpstreamCommandBinding({"a", "b"}));
    // Uncut, this would be at least 402 characters of words and 79 of digest part, 481 in all, so
    // it has to be shortened to 256. The second word checks that a line break never reaches the
    // text as it is.
    const auto longest = mcpUpstreamCommandBinding({std::string(400, 'x'), "\n"});
    EXPECT_EQ(longest.size(), 256U);
    EXPECT_EQ(longest.find('\n'), std::string::npos);
}

} // namespace
} // namespace quorvel::mcpcli
