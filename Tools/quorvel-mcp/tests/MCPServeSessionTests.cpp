// Quorvel's own MCP server as a client speaks to it, over tools that only
// say what they were asked.

#include "QuorvelMCPCLI/MCPServeSession.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace quorvel::mcpcli {
namespace {

namespace json = platform::json;

// Stands in for the real tools and keeps each call it gets, so a test can tell a request the
// session rejected itself from one that reached a tool.
class EchoTools final : public MCPServeTools {
public:
    json::Json descriptors() const override {
        return json::Json::array({json::Json{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}});
    }
    std::optional<MCPServeToolResult> call(const std::string& name, const json::Json& arguments) override {
        // Recorded before the name is checked, so calls to unknown tools are counted as well.
        calls.emplace_back(name, arguments);
        if (name != "echo") {
            // No result means there is no such tool, which the session reports as a protocol
            // error. A tool that ran and failed gives a result with its error flag set instead.
            return std::nullopt;
        }
        // The mere presence of `fail` sets the error flag, whatever its value.
        return MCPServeToolResult{arguments.value("text", std::string()), arguments.contains("fail")};
    }
    std::vector<std::pair<std::string, json::Json>> calls;
};

// Gives null when the session stays silent, which cannot be mistaken for an answer because answers
// are objects.
json::Json answerTo(MCPServeSession& session, const json::Json& message) {
    const auto answer = session.handleLine(json::dump(message));
    return answer ? json::parse(*answer) : json::Json();
}

TEST(MCPServeSession, ItAnswersTheProtocolsMethodsAndRunsTheTools) {
    EchoTools tools;
    MCPServeSession session(tools, "1.2.3");
    // `result` lists just the keys that must match. The row for an unknown version, for example,
    // checks the version alone.
    struct Case {
        std::string name;
        json::Json message;
        json::Json result;
    };
    const std::vector<Case> cases = {
        {"a known version is kept",
         {{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "initialize"},
          {"params", {{"protocolVersion", "2025-03-26"}}}},
         {{"protocolVersion", "2025-03-26"},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", "quorvel"}, {"version", "1.2.3"}}}}},
        {"an unknown one gets the server's",
         {{"jsonrpc", "2.0"},
          {"id", 2},
          {"method", "initialize"},
          {"params", {{"protocolVersion", "2099-01-01"}}}},
         {{"protocolVersion", "2025-06-18"}}},
        {"ping", {{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}}, json::Json::object()},
        {"the tools",
         {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}},
         {{"tools", tools.descriptors()}}},
        {"a call",
         {{"jsonrpc", "2.0"},
          {"id", 4},
          {"method", "tools/call"},
          {"params", {{"name", "echo"}, {"arguments", {{"text", "hi"}}}}}},
         {{"content", json::Json::array({json::Json{{"type", "text"}, {"text", "hi"}}})},
          {"isError", false}}},
        {"a failed call",
         {{"jsonrpc", "2.0"},
          {"id", 5},
          {"method", "tools/call"},
          {"params", {{"name", "echo"}, {"arguments", {{"text", "no"}, {"fail", true}}}}}},
         {{"content", json::Json::array({json::Json{{"type", "text"}, {"text", "no"}}})}, {"isError", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Json answer = answerTo(session, c.message);
        EXPECT_EQ(answer.value("jsonrpc", std::string()), "2.0");
        // The id has to come back with its type kept: a number in most rows, the string `p` for
        // ping.
        EXPECT_EQ(answer["id"], c.message["id"]);
        ASSERT_TRUE(answer.contains("result")) << json::dump(answer);
        for (const auto& [key, value] : c.result.items()) {
            EXPECT_EQ(answer["result"][key], value) << key;
        }
        // With no expected keys the loop above checks nothing, so an empty result is compared as a
        // whole.
        if (c.result.empty()) {
            EXPECT_EQ(answer["result"], json::Json::object());
        }
    }
    // Two rows use `tools/call`; the others are answered without running a tool.
    EXPECT_EQ(tools.calls.size(), 2U);
}

TEST(MCPServeSession, NotificationsAreNotAnsweredAndMistakesGetTheirErrors) {
    EchoTools tools;
    MCPServeSession session(tools, "1");
    // Three lines that get no answer: a notification, which has no id; a response, which has an id
    // but no method; and a line with nothing but whitespace and a carriage return.
    EXPECT_FALSE(session.handleLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_FALSE(session.handleLine(R"({"jsonrpc":"2.0","id":9,"result":{}})"));
    EXPECT_FALSE(session.handleLine("  \r"));
    struct Case {
        std::string line;
        json::Json id;
        int code;
    };
    // The codes are JSON-RPC's own: -32700 for a parse error, -32600 for an invalid request,
    // -32601 for an unknown method and -32602 for bad parameters. An array gets the same answer as
    // broken JSON. In both of those rows there is no id to repeat, so it is null.
    for (const Case& c : std::vector<Case>{
             {"{not json", nullptr, -32700},
             {"[1, 2]", nullptr, -32700},
             {R"({"jsonrpc":"2.0","id":1})", 1, -32600},
             {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})", 2, -32601},
             {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})", 3, -32602},
             {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{}})", 4, -32602},
             {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":[1]}})", 5,
              -32602},
         }) {
        SCOPED_TRACE(c.line);
        const auto answer = session.handleLine(c.line);
        ASSERT_TRUE(answer);
        const json::Json error = json::parse(*answer);
        EXPECT_EQ(error["id"], c.id);
        EXPECT_EQ(error["error"]["code"], c.code);
    }
    // The unknown tool was asked for; the malformed calls never reached one.
    ASSERT_EQ(tools.calls.size(), 1U);
    EXPECT_EQ(tools.calls[0].first, "nope");
}

// Over pipes: messages split across reads and several in one read are all
// answered in order, and a line past the limit is refused without being
// kept.
TEST(MCPServeSession, ThePipesLinesAreAnsweredInOrderAndAnOversizedOneIsRefused) {
    EchoTools tools;
    MCPServeSession session(tools, "1");
    int input[2];
    int output[2];
    // `input` runs from client to server and `output` back; index 0 is the reading end and index 1
    // the writing end. Close-on-exec keeps the ends out of child programs, where an inherited
    // writing end would hold back the end of input.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // The session returns 0 once the client closes its end. Closing `output[1]` afterwards is what
    // ends the read loop below, which would otherwise wait forever.
    std::thread server([&] {
        EXPECT_EQ(serveMCPSession(session, input[0], output[1]), 0);
        ::close(output[1]);
    });
    // The client needs its own thread because a pipe holds a limited amount: writing the huge line
    // blocks until the server reads, while the main thread has to be free to take the answers.
    std::thread client([&] {
        const std::string first = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
        (void)::write(input[1], first.data(), 10);
        // The pause gives the server time to read the first 10 bytes on their own. The expected
        // answers are the same if it does not.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Ends the first message and adds the second in one write, so a single read can hold both.
        const std::string rest =
            first.substr(10) + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n";
        (void)::write(input[1], rest.data(), rest.size());
        // Ten bytes over the limit and no newline, so the server has to give up on the line before
        // it sees its end.
        const std::string huge(MCPServeSession::maximumMessageBytes + 10, 'x');
        for (std::size_t at = 0; at < huge.size(); at += 65536) {
            (void)::write(input[1], huge.data() + at, std::min<std::size_t>(65536, huge.size() - at));
        }
        // The leading newline ends the oversized line. The ping after it shows that the session
        // picks up again at the next line.
        const std::string last = std::string("\n") + R"({"jsonrpc":"2.0","id":3,"method":"ping"})" + "\n";
        (void)::write(input[1], last.data(), last.size());
        ::close(input[1]);
    });
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    // The read ends are closed only after both threads are done, so neither can be using a
    // descriptor that is already closed.
    client.join();
    server.join();
    ::close(input[0]);
    ::close(output[0]);
    std::vector<json::Json> answers;
    // Only text ended by a newline counts as an answer, so a missing last newline would show up as
    // a wrong count.
    for (std::size_t start = 0, end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
        answers.push_back(json::parse(said.substr(start, end - start)));
    }
    // Three pings and one refusal: the huge line is answered once, however many reads it took.
    ASSERT_EQ(answers.size(), 4U) << said;
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_EQ(answers[1]["id"], 2);
    EXPECT_EQ(answers[2]["error"]["code"], -32700);
    EXPECT_EQ(answers[3]["id"], 3);
}

} // namespace
} // namespace quorvel::mcpcli
