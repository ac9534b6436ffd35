/*
 * Feeds byte streams to MCPEventStreamParser one byte at a time and checks the events it yields,
 * what it refuses and how it takes damaged input. The tests go through eventsOf, which makes a new
 * parser for each stream, so no state passes between cases. A refusal leaves eventsOf as a thrown
 * MCPManagementError, and the events gathered before it are lost.
 */
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPEventStreamParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// The events a whole stream yields, each as its data text.
std::vector<std::string> eventsOf(const std::string& stream) {
    MCPEventStreamParser parser;
    std::vector<std::string> events;
    for (const char c : stream) {
        // An event comes out on the byte that completes it, and nothing is flushed at the end of
        // the stream. An event without data is a present but empty value, so it still adds "" to
        // the list.
        if (auto event = parser.consume(static_cast<std::uint8_t>(c))) {
            events.emplace_back(event->begin(), event->end());
        }
    }
    return events;
}

TEST(MCPEventStreamParser, YieldsTheDataOfEveryEvent) {
    struct Row {
        std::string name;
        std::string stream;
        std::vector<std::string> events;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // Events are compared by number as well as text, so a "\r\n" pair taken for two line ends
    // would show up as an extra event. In the last row the mark becomes part of the field name,
    // which is then not "data", so the second event is empty.
    const std::vector<Row> rows = {
        {"line feeds", "data: a\n\ndata: b\n\n", {"a", "b"}},
        {"carriage returns and line feeds", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
        {"carriage returns", "data: a\r\rdata: b\r\r", {"a", "b"}},
        {"mixed line ends", "data: a\r\n\ndata: b\r\n\r", {"a", "b"}},
        {"two data lines", "data: one\ndata: two\n\n", {"one\ntwo"}},
        {"no space after the colon", "data:whole\n\n", {"whole"}},
        {"two spaces after the colon", "data:  kept\n\n", {" kept"}},
        {"other fields and comments", ": comment\nevent: message\nid: 4\nretry: 10\ndata: x\n\n", {"x"}},
        {"no data line", "event: ping\n\n", {""}},
        {"field names are case-sensitive", "Data: x\n\n", {""}},
        {"unfinished event", "data: a\n", {}},
        {"byte-order mark at the start", bom + "data: a\n\n", {"a"}},
        {"byte-order mark on a later line", "data: a\n\n" + bom + "data: b\n\n", {"a", ""}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(eventsOf(row.stream), row.events) << row.name;
    }
}

TEST(MCPEventStreamParser, RefusesOversizedEventsAndLinesThatAreNotUTF8) {
    const std::size_t limit = MCPEventStreamParser::kMaximumEventBytes;
    // "data: " takes 6 bytes and the two line feeds 2, so limit - 8 letters make exactly the
    // limit. The field name and line ends count towards it, not just the data.
    const std::string exactly = "data: " + std::string(limit - 8, 'a') + "\n\n";
    ASSERT_EQ(exactly.size(), limit);
    // The count starts again with every event.
    EXPECT_EQ(eventsOf(exactly + exactly).size(), 2u);

    struct Row {
        std::string name;
        std::string stream;
        MCPManagementError::Case failure;
    };
    // The first row has 6 + (limit - 7) + 2 = limit + 1 bytes. The second has no line end at all,
    // so the limit has to apply while a line is still being read.
    const std::vector<Row> rows = {
        {"one byte over", "data: " + std::string(limit - 7, 'a') + "\n\n", MCPManagementError::Case::busy},
        {"a line that never ends", std::string(limit + 1, 'a'), MCPManagementError::Case::busy},
        {"not UTF-8", "data: \xFF\n\n", MCPManagementError::Case::invalidRequest},
    };
    for (const Row& row : rows) {
        try {
            eventsOf(row.stream);
            ADD_FAILURE() << row.name << ": no failure";
        } catch (const MCPManagementError& error) {
            EXPECT_EQ(error.kind(), row.failure) << row.name;
        }
    }
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// Every truncation and every flipped byte of good streams either yields
// events or fails with the parser's own error.
TEST(MCPEventStreamParser, SurvivesEveryTruncationAndFlippedByte) {
    // Between them the streams hold a byte-order mark, all three line ends, a comment, joined data
    // lines and a two-byte character, so cuts and flips land inside each of these.
    const std::vector<std::string> streams = {
        "\xEF\xBB\xBF"
        "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\r\n\r\n",
        ": keep-alive\nevent: message\ndata: one\ndata: two\r\rdata:\xC3\xA9\n\n",
    };
    for (const std::string& stream : streams) {
        std::vector<std::string> inputs;
        for (std::size_t length = 0; length <= stream.size(); ++length) {
            inputs.push_back(stream.substr(0, length));
        }
        for (std::size_t at = 0; at < stream.size(); ++at) {
            // The masks change the lowest bit, the highest bit and all bits: 'd' (0x64) becomes
            // 0x65, 0xE4 and 0x9B.
            for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
                std::string flipped = stream;
                flipped[at] = static_cast<char>(static_cast<unsigned char>(flipped[at]) ^ mask);
                inputs.push_back(std::move(flipped));
            }
        }
        for (const std::string& input : inputs) {
            try {
                for (const auto& event : eventsOf(input)) {
                    EXPECT_LE(event.size(), input.size());
                }
            } catch (const MCPManagementError& error) {
                // Damage may only make a stream invalid; a size refusal, which is busy, fails the
                // test.
                EXPECT_EQ(error.kind(), MCPManagementError::Case::invalidRequest);
            }
        }
    }
}

} // namespace
} // namespace quorvel
