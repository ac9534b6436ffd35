/*
 * Checks how secrets are masked in MCP replies and how replies are read from an upstream server.
 * The concealment tests call static functions on data in memory. The fixture tests run real HTTP
 * exchanges against one Python process, which is started once for the suite and prints its port as
 * its first output line; without a port they are skipped. The last test needs no server, because
 * each of its requests must be refused.
 */
#include "MCPHTTPTestSupport.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPUpstreamConnection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using platform::json::Json;
using testing::bytesOf;
using testing::textOf;

// The paths in the table of reply-reading cases spell this limit out as 4194304 and one more as
// 4194305, so they have to change together with the constant.
constexpr std::size_t kLimit = MCPHTTPUpstreamConnection::kMaximumReplyBytes;

// Returns the parsed result, so the rows compare JSON values and not spacing, and output that is
// not valid JSON fails the test.
Json concealed(const std::string& reply, const std::vector<std::string>& secrets) {
    const auto bytes = MCPHTTPUpstreamConnection::concealSecrets(bytesOf(reply), secrets);
    return platform::json::parse(textOf(bytes));
}

// Masking "abc" before "abcdef" would turn "key=abcdef;" into "key=<concealed by quorvel>def;" and
// show the rest of the longer secret. The row lists the shorter one first, so the order of the
// list must not matter.
TEST(MCPHTTPConcealment, MasksEverySecretInTextsAndNamesLongestFirst) {
    struct Row {
        std::string name;
        std::string reply;
        std::vector<std::string> secrets;
        std::string expected;
    };
    // A number containing a secret becomes a string, since the mask cannot stand inside a JSON
    // number: -912345678.5 keeps "-9" and ".5" around it, while 42 stays a number. 1.2345678e7 is
    // matched in its plain form 12345678.0, which is why ".0" is left over. In the last row the
    // secret is the final two of the three bytes of a euro sign, so each of the two signs is
    // replaced whole.
    const std::vector<Row> rows = {
        {"a longer secret that starts with a shorter one",
         R"({"a":"key=abcdef;","b":"abc abc"})",
         {"abc", "abcdef"},
         R"({"a":"key=<concealed by quorvel>;","b":"<concealed by quorvel> <concealed by quorvel>"})"},
        {"longest by characters, not bytes",
         R"(["ééé-x"])",
         {"ééé", "ééé-"},
         R"(["<concealed by quorvel>x"])"},
        {"an empty secret changes nothing", R"({"a":"text"})", {""}, R"({"a":"text"})"},
        {"no secrets still re-encodes",
         R"({ "a" : [1, 2.5, true, null] })",
         {},
         R"({"a":[1,2.5,true,null]})"},
        {"member names and nested values",
         R"({"Bearer s3cret":{"list":["s3cret",{"deep":"xs3cretx"}],"n":42}})",
         {"s3cret"},
         R"({"Bearer <concealed by quorvel>":{"list":["<concealed by quorvel>",{"deep":"x<concealed by quorvel>x"}],"n":42}})"},
        // A secret of digits sent back as a number is no less the secret.
        {"a number that is a secret",
         R"({"a":12345678,"b":[12345678],"n":42})",
         {"12345678"},
         R"({"a":"<concealed by quorvel>","b":["<concealed by quorvel>"],"n":42})"},
        {"a number holding a secret",
         R"({"a":-912345678.5})",
         {"12345678"},
         R"({"a":"-9<concealed by quorvel>.5"})"},
        {"a number spelled otherwise",
         R"([1.2345678e7, 99999999999999999999e0])",
         {"12345678", "99999999999999999999"},
         R"(["<concealed by quorvel>.0", "<concealed by quorvel>"])"},
        {"matching is case-sensitive",
         R"(["SECRET secret"])",
         {"secret"},
         R"(["SECRET <concealed by quorvel>"])"},
        // A secret's bytes that are no whole character take the characters
        // they are part of, and leave no replacement character behind that
        // spells them again.
        {"a secret of a character's first byte",
         "[\"a\xEF\xBF\xBD"
         "b\"]",
         {"\xEF"},
         R"(["a<concealed by quorvel>b"])"},
        {"a secret of a character's last bytes",
         "[\"a\xE2\x82\xAC\xE2\x82\xAC"
         "b\"]",
         {"\x82\xAC"},
         R"(["a<concealed by quorvel><concealed by quorvel>b"])"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(concealed(row.reply, row.secrets), platform::json::parse(row.expected)) << row.name;
    }
}

TEST(MCPHTTPConcealment, RefusesOversizedRepliesAndAnythingButAnObjectOrArray) {
    // The brackets and quotes take four bytes, so the text fills the reply to exactly the limit,
    // which is still accepted.
    std::string exactly = "[\"" + std::string(kLimit - 4, 'a') + "\"]";
    ASSERT_EQ(exactly.size(), kLimit);
    EXPECT_NO_THROW(MCPHTTPUpstreamConnection::concealSecrets(bytesOf(exactly), {"b"}));
    try {
        // The added space leaves the JSON valid, so only the size can cause the refusal. With no
        // secrets given, it also shows that the limit holds when there is nothing to mask.
        MCPHTTPUpstreamConnection::concealSecrets(bytesOf(exactly + " "), {});
        ADD_FAILURE() << "an oversized reply was concealed";
    } catch (const MCPManagementError& error) {
        EXPECT_EQ(error.kind(), MCPManagementError::Case::busy);
    }
    // The second and third inputs are valid JSON but bare scalars, and the last is empty; each is
    // refused with the same error as malformed text.
    for (const std::string reply : {"{not json", "\"secret\"", "7", ""}) {
        EXPECT_THROW(MCPHTTPUpstreamConnection::concealSecrets(bytesOf(reply), {"secret"}),
                     platform::json::JsonError)
            << reply;
    }
}

// Every truncation and every flipped byte of a good reply is concealed or
// refused with the JSON reader's error; what comes out never holds the
// secret.
TEST(MCPHTTPConcealment, SurvivesEveryTruncationAndFlippedByte) {
    // The secret appears as a member name, inside a longer text and twice in one string, so the
    // damage below falls in and around each kind of place.
    const std::string reply =
        R"({"jsonrpc":"2.0","id":1,"result":{"s3cret":["x s3cret",1.5,null,{"k":"s3cretos3cret"}]}})";
    std::vector<std::string> inputs;
    // The bound is inclusive: the inputs run from the empty text to the whole undamaged reply.
    for (std::size_t length = 0; length <= reply.size(); ++length) {
        inputs.push_back(reply.substr(0, length));
    }
    for (std::size_t at = 0; at < reply.size(); ++at) {
        // The reply is plain ASCII, so 0x01 yields another ASCII byte, while 0x80 and 0xFF set the
        // high bit and leave a byte that is no UTF-8 character by itself. For 's' (0x73) the
        // results are 0x72, 0xF3 and 0x8C.
        for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
            std::string flipped = reply;
            flipped[at] = static_cast<char>(static_cast<unsigned char>(flipped[at]) ^ mask);
            inputs.push_back(std::move(flipped));
        }
    }
    for (const std::string& input : inputs) {
        // Refusal is an accepted outcome, hence the empty handler. An exception of another type
        // escapes it and fails the test.
        try {
            const auto shown = MCPHTTPUpstreamConnection::concealSecrets(bytesOf(input), {"s3cret"});
            EXPECT_EQ(textOf(shown).find("s3cret"), std::string::npos) << input;
        } catch (const platform::json::JsonError&) {
        }
    }
}

TEST(MCPHTTPConcealment, ConcealsAParsedValue) {
    const Json value = platform::json::parse(R"({"k":["tok","x"],"n":1})");
    EXPECT_EQ(MCPHTTPUpstreamConnection::concealValue(value, {"tok"}),
              platform::json::parse(R"({"k":["<concealed by quorvel>","x"],"n":1})"));
    // Unlike concealSecrets, concealValue accepts a bare scalar. The number 3 does not contain "4"
    // and stays a number, and a boolean is left alone even when its spelling is a secret.
    EXPECT_EQ(MCPHTTPUpstreamConnection::concealValue(Json(3), {"4"}), Json(3));
    EXPECT_EQ(MCPHTTPUpstreamConnection::concealValue(Json(true), {"true"}), Json(true));
}

// A real HTTP server of its own process, shared by the tests of the suite.
class MCPHTTPUpstreamConnectionTest : public ::testing::Test {
protected:
    // Each early return leaves port_ at 0, which SetUp() takes as the sign to skip.
    static void SetUpTestSuite() {
        const auto python = platform::findExecutable("python3");
        if (!python) {
            return;
        }
        platform::ProcessLaunch launch;
        launch.executable = *python;
        launch.arguments = {QUORVEL_TEST_DATA_DIR "/mcp-upstream-server.py"};
        launch.standardInput = platform::StandardStream::pipe;
        launch.standardOutput = platform::StandardStream::pipe;
        std::error_code error;
        // Ownership passes to the raw static pointer here, and TearDownTestSuite() deletes it.
        upstream_ = platform::Process::launch(launch, error).release();
        if (error || !upstream_) {
            upstream_ = nullptr;
            return;
        }
        std::string line;
        char c = 0;
        // Blocks until the server has printed its line, closed its output or the read fails.
        // Reading single bytes takes nothing beyond the newline.
        while (::read(upstream_->standardOutput(), &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        port_ = line.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(line));
    }

    static void TearDownTestSuite() {
        if (upstream_) {
            // The input is closed before the wait; in the other order this side would wait while
            // still holding the server's input open.
            upstream_->closeStandardInput();
            upstream_->waitUntilExit();
            delete upstream_;
            upstream_ = nullptr;
        }
    }

    void SetUp() override {
        if (port_ == 0) {
            GTEST_SKIP() << "python3 cannot serve the test upstream";
        }
    }

    static std::string url(std::string_view path) {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // A failed send is only a non-fatal failure here, so callers must assert that the exchange is
    // not null before using it.
    std::shared_ptr<platform::net::HTTPClientExchange> send(const std::string& method, std::string_view path,
                                                            MCPHTTPHeaders headers = {},
                                                            std::string body = "") {
        platform::net::HTTPClientRequest request;
        request.method = method;
        request.url = url(path);
        request.headers = std::move(headers);
        request.body = bytesOf(body);
        std::error_code error;
        auto exchange = connection_.session().send(request, error);
        EXPECT_FALSE(error) << error.message();
        return exchange;
    }

    static inline platform::Process* upstream_ = nullptr;
    static inline std::uint16_t port_ = 0;
    // GoogleTest builds a new fixture object for each test, so invalidating this connection does
    // not affect the other tests, although they share the server.
    MCPHTTPUpstreamConnection connection_;
};

TEST_F(MCPHTTPUpstreamConnectionTest, ReadsTheOneReplyOfAPlainBodyOrAnEventStream) {
    struct Row {
        std::string path;
        std::optional<std::string> reply;                // or a failure:
        std::optional<MCPManagementError::Case> failure; // a management error,
                                                         // else the JSON reader's
    };
    const std::string exact(kLimit, 'a');
    // A plain body is returned without being parsed, as the run of 'a' shows, whereas a stream
    // event that is not JSON is an error. An empty body and an empty stream both count as an empty
    // reply, not as a failure.
    const std::vector<Row> rows = {
        // The stream stays open after its reply: reading must stop there.
        {"/sse", R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})", std::nullopt},
        {"/plain?bytes=4194304", exact, std::nullopt},
        {"/plain?bytes=0", "", std::nullopt},
        {"/sse-empty", "", std::nullopt},
        {"/plain?bytes=4194305", std::nullopt, MCPManagementError::Case::busy},
        {"/sse-big", std::nullopt, MCPManagementError::Case::busy},
        {"/sse-request", std::nullopt, MCPManagementError::Case::unsupported},
        {"/sse-not-json", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        auto exchange = send("GET", row.path);
        ASSERT_TRUE(exchange) << row.path;
        // The failing rows also answer with 200, so their errors come from reading the body and
        // not from the status.
        EXPECT_EQ(exchange->head().status, 200);
        try {
            const auto reply = MCPHTTPUpstreamConnection::readUpstreamReply(*exchange);
            // Ensures that the optional holds a value before it is dereferenced below. A fatal
            // failure here also ends the test, leaving the later rows unchecked.
            ASSERT_TRUE(row.reply) << row.path << ": read a reply";
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing millions of characters.
            EXPECT_TRUE(textOf(reply) == *row.reply) << row.path;
        } catch (const MCPManagementError& error) {
            ASSERT_TRUE(row.failure) << row.path << ": " << error.rawValue();
            EXPECT_EQ(error.kind(), *row.failure) << row.path;
        } catch (const platform::json::JsonError& error) {
            EXPECT_FALSE(row.reply || row.failure) << row.path << ": " << error.what();
        }
    }
}

TEST_F(MCPHTTPUpstreamConnectionTest, ARedirectReachesTheCallerUnchangedAndIsNeverFollowed) {
    auto redirect = send("GET", "/redirect");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->head().status, 302);
    EXPECT_EQ(platform::net::headerValue(redirect->head().headers, "Location"), "/target");
    EXPECT_EQ(MCPHTTPUpstreamConnection::readUpstreamReply(*redirect), std::vector<std::uint8_t>{});
    // Asked only after the redirect has been read to its end; a count of 0 shows that /target was
    // not fetched. The server is shared by the suite, so another test fetching /target itself
    // could upset this count.
    auto hits = send("GET", "/hits");
    ASSERT_TRUE(hits);
    EXPECT_EQ(platform::json::parse(textOf(MCPHTTPUpstreamConnection::readUpstreamReply(*hits))),
              platform::json::parse(R"({"target":0})"));
}

TEST_F(MCPHTTPUpstreamConnectionTest, TheUpstreamSeesTheSecretAndTheClientOnlyTheMask) {
    const std::string secret = "Bearer upstream-token-123";
    auto exchange = send("POST", "/echo-authorization", {{"Authorization", secret}}, "{}");
    ASSERT_TRUE(exchange);
    const auto reply = MCPHTTPUpstreamConnection::readUpstreamReply(*exchange);
    // Shows that the raw reply really carries the secret, without which the masking checks below
    // would prove nothing.
    EXPECT_EQ(platform::json::parse(textOf(reply))["result"]["authorization"], secret);
    const auto shown = MCPHTTPUpstreamConnection::concealSecrets(reply, {secret});
    EXPECT_EQ(platform::json::parse(textOf(shown))["result"]["authorization"], "<concealed by quorvel>");
    // Searches the whole output for a fragment, so a partly masked secret or a second copy
    // elsewhere would be found too.
    EXPECT_EQ(textOf(shown).find("upstream-token"), std::string::npos);
}

TEST_F(MCPHTTPUpstreamConnectionTest, InvalidatingCancelsARunningTransferAndLaterRequests) {
    // This stream stays open after its reply, so the transfer is still running when the connection
    // is invalidated.
    auto stream = send("GET", "/sse");
    ASSERT_TRUE(stream);
    connection_.invalidate();
    std::vector<std::uint8_t> chunk;
    std::error_code error;
    // Data received before the cancellation may still be handed out, so reading goes on until an
    // error or an empty chunk. An ordinary end would leave the error unset and fail the check.
    do {
        error = stream->read(chunk);
    } while (!error && !chunk.empty());
    EXPECT_EQ(error, platform::net::NetError::cancelled);

    platform::net::HTTPClientRequest later;
    later.url = url("/hits");
    // The comma operator runs the send first, which sets the error, and then yields that error for
    // the comparison.
    EXPECT_EQ((connection_.session().send(later, error), error), platform::net::NetError::cancelled);
}

TEST(MCPHTTPUpstreamClient, OnlyPlainHTTPToALiteralLoopbackAddressIsSent) {
    MCPHTTPUpstreamConnection connection;
    // Besides the wrong schemes and the outside host, the list holds near misses: a host name in
    // place of a literal address, a loopback address other than the usual one, an IPv6 address
    // next to the loopback one, and the ports 0 and 99999, which lie outside 1 to 65535.
    for (const std::string url :
         {"https://127.0.0.1:1/", "http://localhost:1/", "http://127.0.0.2:1/", "http://example.com/",
          "http://[::2]:1/", "http://127.0.0.1:0/", "http://127.0.0.1:99999/", "ftp://127.0.0.1/"}) {
        platform::net::HTTPClientRequest request;
        request.url = url;
        // Declared anew in each round, so an error left by one address cannot satisfy the check
        // for the next.
        std::error_code error;
        EXPECT_EQ(connection.session().send(request, error), nullptr);
        EXPECT_EQ(error, platform::net::NetError::unsupportedAddress) << url;
    }
}

} // namespace
} // namespace quorvel
