/*
 * Feeds request documents to the direct reader, to the value tree behind BridgeCoder and to
 * BridgeRequest::decodeReceived. The value tree's answer is the reference: decodeReceived must
 * accept and refuse the same documents and produce equal requests. The direct reader may decline a
 * document, and the table records for each case whether it does. Small helpers join runs of JSON
 * members into whole documents, so a case can spell out just the part it is about.
 */
#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/PlainRequestReader.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// There is no comma at the end, so whatever follows this run must bring its own; withContext
// avoids the question by putting it last.
constexpr const char* kPlainContext =
    R"("isCI":false,"isPiped":false,"isSSH":false,"isTTY":true,"timestamp":"2026-03-01T09:30:00Z")";

// A list request with `context` inside its context and `more` among its
// own keys, each a run of members ending in a comma when not empty.
std::string listRequest(const std::string& context, const std::string& more = "") {
    return R"({"context":{)" + context + R"(},"id":"0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11",)" + more +
           R"("options":{"copy":false},"query":"github","type":"list"})";
}
// A request of the plain context with `members` as the rest of its keys.
std::string requestOf(const std::string& members) {
    return R"({"context":{)" + std::string(kPlainContext) + "}," + members + "}";
}
// The comma is added here, so `members` must be non-empty and must not end in one. The plain
// members still follow, which means that naming one of them again, as with "isTTY":false, gives a
// document with a duplicate key and not an override.
std::string withContext(const std::string& members) {
    return listRequest(members + "," + kPlainContext);
}

// Fills the request without a body or an agent's context, because either one makes the direct
// reader decline. The test adds them to separate copies instead.
BridgeRequest everyPlainField() {
    BridgeRequest request;
    request.id = testing::uuid("0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11");
    request.type = BridgeRequestType::list;
    // The quotes here, like the backslash in the credential token below, must be escaped in JSON,
    // so reading the encoded request back also exercises unescaping.
    request.query = "work/\"db\"";
    request.options = {"password", true};
    request.context = testing::plainContext();
    request.context.isSSH = true;
    request.context.automationCredentialID = "cred-1";
    request.context.automationCredentialToken = platform::SecretBytes(std::string_view("tok\\en"));
    request.context.automationScope = "ci";
    request.context.requestedCommand = "list";
    request.context.fullCommand = "quorvel list --json";
    request.context.sessionScope = "tty:/dev/pts/3";
    request.context.workingDirectory = "/home/ada/été";
    request.context.workspaceAuthorityPath = "/home/ada/project";
    request.context.browserSite = "example.com";
    request.context.browserExtensionOrigin = "chrome-extension://abc/";
    request.sessionToken = platform::SecretBytes(std::string_view("session/token"));
    return request;
}

// A false in `direct` does not mean that the request is invalid, only that the direct reader gives
// no result for it. Whether such a document is accepted in the end is not listed in the table; the
// loop takes that from the value tree.
TEST(PlainRequestReaderTest, DecodesAndRefusesAsTheValueTreeDoes) {
    // Each copy differs from the directly readable request by one member, so that member alone
    // accounts for the direct reader declining it.
    auto withBody = everyPlainField();
    withBody.body = platform::SecretBytes(std::string_view("{}"));
    auto withAgent = everyPlainField();
    withAgent.context.agentRuntimeContext = Json::parse(R"({"agent":"claude"})");
    struct Case {
        const char* name;
        std::string document;
        // Whether the direct reader takes it, rather than leaving it to the
        // value tree.
        bool direct;
    };
    // The version cases mark a bound on digits, not on value. Eighteen nines still fit a signed
    // 64-bit integer, so a reader that stops there cannot overflow; 1234567890123456789 would fit
    // too, but with nineteen digits it is left to the value tree. Signs, fractions, exponents and
    // leading zeros are left to it as well. Under a key nobody reads, texts, literals, arrays and
    // objects are passed over directly, while a number such as "rank":3 is not. The padding case
    // holds kPlainRequestLimit characters in one text, so the document exceeds the limit whatever
    // the rest adds.
    const std::vector<Case> cases = {
        {"the client's list request", BridgeCoder::encode(everyPlainField()), true},
        {"the fewest keys", listRequest(kPlainContext), true},
        {"keys in another order, spaced out",
         " {\n\t\"type\" : \"ping\" , \"query\":\"\", \"options\" : { \"copy\" : true } ,\r\n \"context\" : {"
         "\"timestamp\":\"2026-03-01T09:30:00Z\",\"isTTY\":false,\"isSSH\":false,\"isPiped\":true,"
         "\"isCI\":true} , \"id\" : \"0e5d43a1-6b0c-4b8f-9f55-2c1d7a0b9e11\" }\n",
         true},
        {"keys nobody reads", withContext(R"("later":{"a":[true,false,null,"x",{}]},"more":"\u00e9")"), true},
        {"nulls for every optional",
         withContext(R"("fullCommand":null,"agentRuntimeContext":null,"workspaceContext":null,)"
                     R"("securityProtocolVersion":null,"automationCredentialToken":null)"),
         true},
        {"a null body, field and token",
         requestOf(R"("body":null,"id":"0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11",)"
                   R"("options":{"copy":false,"field":null},"query":"","sessionToken":null,"type":"list")"),
         true},
        {"escapes of every form",
         withContext(R"("requestedCommand":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\udd11")"), true},
        {"a key written with an escape", withContext(R"("sessionScop\u0065":"x")"), true},
        {"a version of eighteen digits", withContext(R"("securityProtocolVersion":999999999999999999)"),
         true},
        {"a version of zero", withContext(R"("securityProtocolVersion":0)"), true},
        {"a date with an offset",
         listRequest(R"("isCI":false,"isPiped":false,"isSSH":false,"isTTY":true,)"
                     R"("timestamp":"2026-03-01T11:30:00+02:00")"),
         true},
        {"a body", BridgeCoder::encode(withBody), false},
        {"an agent's context", BridgeCoder::encode(withAgent), false},
        {"a workspace context", withContext(R"("workspaceContext":{"root":"/w"})"), false},
        {"a negative version", withContext(R"("securityProtocolVersion":-1)"), false},
        {"a version of nineteen digits", withContext(R"("securityProtocolVersion":1234567890123456789)"),
         false},
        {"a version beyond 64 bits", withContext(R"("securityProtocolVersion":12345678901234567890123)"),
         false},
        {"a fractional version", withContext(R"("securityProtocolVersion":4.0)"), false},
        {"a version with an exponent", withContext(R"("securityProtocolVersion":4e0)"), false},
        {"a version with a leading zero", withContext(R"("securityProtocolVersion":04)"), false},
        {"a text for a version", withContext(R"("securityProtocolVersion":"4")"), false},
        {"a number nobody reads", withContext(R"("rank":3)"), false},
        {"a null query",
         requestOf(R"("id":"0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11","options":{"copy":false},"query":null,)"
                   R"("type":"list")"),
         true},
        {"no query",
         requestOf(R"("id":"0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11","options":{"copy":false},)"
                   R"("type":"ping")"),
         true},
        {"a null flag",
         listRequest(R"("isCI":null,"isPiped":false,"isSSH":false,"isTTY":true,)"
                     R"("timestamp":"2026-03-01T09:30:00Z")"),
         false},
        {"no options", requestOf(R"("id":"0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11","query":"","type":"list")"),
         false},
        {"no timestamp", listRequest(R"("isCI":false,"isPiped":false,"isSSH":false,"isTTY":true)"), false},
        {"a key given twice", withContext(R"("isTTY":false)"), false},
        {"a top-level key given twice", listRequest(kPlainContext, R"("query":"first",)"), false},
        {"a byte order mark", "\xEF\xBB\xBF" + listRequest(kPlainContext), false},
        {"an unknown type",
         requestOf(R"("id":"0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11","options":{"copy":false},"query":"",)"
                   R"("type":"lists")"),
         false},
        {"a fractional timestamp",
         listRequest(R"("isCI":false,"isPiped":false,"isSSH":false,"isTTY":true,)"
                     R"("timestamp":"2026-03-01T09:30:00.5Z")"),
         false},
        {"a bad identifier",
         requestOf(R"("id":"0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E1G","options":{"copy":false},"query":"",)"
                   R"("type":"list")"),
         false},
        {"a text for a flag",
         listRequest(R"("isCI":"false","isPiped":false,"isSSH":false,"isTTY":true,)"
                     R"("timestamp":"2026-03-01T09:30:00Z")"),
         false},
        {"a number for a text", withContext(R"("sessionScope":7)"), false},
        {"invalid UTF-8", withContext("\"sessionScope\":\"a\xff\""), false},
        {"an overlong slash", withContext("\"sessionScope\":\"\xc0\xaf\""), false},
        {"a lone surrogate escape", withContext(R"("sessionScope":"\ud83d")"), false},
        {"a control character", withContext("\"sessionScope\":\"a\tb\""), false},
        {"an unknown escape", withContext(R"("sessionScope":"\q")"), false},
        {"text after the document", listRequest(kPlainContext) + " {}", false},
        {"a cut-off document", listRequest(kPlainContext).substr(0, 120), false},
        {"no document", "", false},
        {"not an object", "[]", false},
        {"a document beyond the direct reader's limit",
         withContext(R"("padding":")" + std::string(kPlainRequestLimit, 'x') + "\""), false},
    };
    // The bindings refer to strings owned by `cases`, so the byte spans made below stay valid
    // through each pass.
    for (const auto& [name, document, direct] : cases) {
        SCOPED_TRACE(name);
        // Checked apart from the final result, because a direct reader that declined too much
        // would otherwise go unnoticed: decodeReceived could still return the right request.
        EXPECT_EQ(readPlainRequest(document).has_value(), direct);
        std::string reason;
        // Decodes through the value tree alone, under the request document limit, and keeps the
        // reason for a refusal so that a mismatch below can print it.
        const auto expected = BridgeCoder::tryDecode<BridgeRequest>(
            document, &reason, BridgeCoder::boundedBy(bridgeRequestDocumentLimit));
        // The span views the document's characters as bytes without copying them, and its explicit
        // length lets the invalid UTF-8 cases through unchanged.
        const auto decoded = BridgeRequest::decodeReceived(
            std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
        // Must be an ASSERT: the comparison below dereferences `decoded` when `expected` holds a
        // value. A mismatch therefore ends the whole test, and later cases do not run.
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << reason;
        // When both refuse there is no request to compare, and the agreement just checked is the
        // whole result.
        if (expected) {
            EXPECT_EQ(*decoded, *expected);
        }
    }
}

// The query is the item a request is about: a request about none may
// leave it out or send null, and is read as one with an empty query.
TEST(PlainRequestReaderTest, ARequestWithoutAQueryIsReadWithAnEmptyOne) {
    // Each fragment is spliced between two members and so carries its own trailing comma. The
    // empty one leaves "options" followed directly by "type", which is still valid JSON. Holding
    // it as std::string is what lets it be joined to the literals around it.
    for (const std::string query : {"", R"("query":null,)"}) {
        SCOPED_TRACE(query);
        const std::string document =
            requestOf(R"("id":"0E5D43A1-6B0C-4B8F-9F55-2C1D7A0B9E11","options":{"copy":false},)" + query +
                      R"("type":"ping")");
        const auto decoded = BridgeRequest::decodeReceived(
            std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
        // Stops before the member accesses below, which need a decoded request.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->type, BridgeRequestType::ping);
        EXPECT_EQ(decoded->query, "");
        std::string reason;
        // The same document goes through the value tree as well, so both routes are held to the
        // empty query and not merely to each other.
        const auto generic = BridgeCoder::tryDecode<BridgeRequest>(
            document, &reason, BridgeCoder::boundedBy(bridgeRequestDocumentLimit));
        ASSERT_TRUE(generic) << reason;
        EXPECT_EQ(generic->query, "");
    }
}

} // namespace
} // namespace quorvel
