/*
 * Checks how bridge requests and responses are written as JSON and read back, and which requests
 * the policy refuses. The tests start from plainRequest, fullRequest or a built response, encode
 * it, in places edit the JSON or the text, and decode the result. The variant tables make one
 * change to a good document and state whether it must still decode. Other tests cover secrets in
 * freed memory, corrupted text, invalid UTF-8 and faults in a reader. The policy test works on
 * request objects directly, without encoding them.
 */
#include "TestSupport/Wire/BridgeTestSupport.hpp"

// The freed-memory watch of the platform's tests; it needs nothing but
// AddressSanitizer.
#include "TestSupport/FreedMemory/FreedMemoryWatch.hpp"

#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/BridgePingPayload.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"
#include "KeysteadWire/Records/WorkspaceMetadataRequestPayload.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

using testing::date;
using testing::decodeAfter;
using testing::plainContext;
using testing::roundTrip;
using testing::uuid;

const platform::Uuid requestID = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// The baseline that must decode as it stands. Body, session token and the optional context parts
// checked in LeavesAbsentOptionalsOut have to stay unset, so filling one of them here or in
// plainContext breaks that test.
BridgeRequest plainRequest(BridgeRequestType type = BridgeRequestType::list) {
    BridgeRequest request;
    request.id = requestID;
    request.type = type;
    request.query = "github";
    request.options = {std::nullopt, false};
    request.context = plainContext();
    return request;
}

// Fills optionals in the request, its options and its context, so that a round trip fails if the
// writer or reader drops one. A new optional field needs a value here too, since a field absent on
// both sides compares equal.
BridgeRequest fullRequest() {
    BridgeRequest request = plainRequest(BridgeRequestType::getPassword);
    request.options = {"username", true};
    BridgeContext& context = request.context;
    context.isPiped = true;
    context.automationCredentialID = "credential-id";
    context.automationCredentialToken = platform::SecretBytes("token");
    context.automationScope = "Work/API";
    context.requestedCommand = "read";
    context.fullCommand = "quorvel read github --field username";
    context.sessionScope = "tty:/dev/pts/3";
    context.workingDirectory = "/home/dev/project";
    context.workspaceAuthorityPath = "/home/dev/project/.quorvel";
    context.agentRuntimeContext = Json{{"platform", "claude-code"}, {"sessionID", "s-1"}};
    context.workspaceContext = WorkspaceRuntimeContext("Project", "project", "Workspaces/Project");
    request.body = platform::SecretBytes(std::string_view("{}"));
    request.sessionToken = platform::SecretBytes(std::string_view("c2Vzc2lvbg=="));
    return request;
}

TEST(BridgeRequestTypeTest, EveryTypeKeepsItsNameOnTheWire) {
    EXPECT_EQ(allBridgeRequestTypes.front(), BridgeRequestType::ping);
    EXPECT_EQ(allBridgeRequestTypes.back(), BridgeRequestType::agentActivity);
    for (const BridgeRequestType type : allBridgeRequestTypes) {
        SCOPED_TRACE(std::string(rawValue(type)));
        EXPECT_EQ(bridgeRequestTypeFromRawValue(rawValue(type)), type);
        EXPECT_EQ(roundTrip(plainRequest(type)), plainRequest(type));
    }
    // The loop above would still pass if a name and its lookup changed together, so these two
    // names are pinned as literal text.
    EXPECT_EQ(rawValue(BridgeRequestType::getAPIKey), "getAPIKey");
    EXPECT_EQ(rawValue(BridgeRequestType::directCLIPreflight), "directCLIPreflight");
}

TEST(BridgeRequestTypeTest, SecretMaterialAndProtocolBinding) {
    using enum BridgeRequestType;
    for (const auto type : {getOTP, getPassword, getAPIKey, getCertificate, getNote, getSSH, sshAgentSign}) {
        EXPECT_TRUE(usesSecretMaterial(type)) << rawValue(type);
    }
    for (const auto type : {list, addPassword, exportAccounts, unlock}) {
        EXPECT_FALSE(usesSecretMaterial(type)) << rawValue(type);
    }
    // The two traits are independent: sshAgentSign uses secret material, as checked above, yet is
    // not tied to the current protocol.
    EXPECT_TRUE(requiresCurrentSecurityProtocol(requestTemporarySecret));
    EXPECT_FALSE(requiresCurrentSecurityProtocol(sshAgentSign));
    EXPECT_FALSE(requiresCurrentSecurityProtocol(status));
}

TEST(BridgeRequestTest, RoundTripsWithEveryField) {
    EXPECT_EQ(roundTrip(fullRequest()), fullRequest());
}

TEST(BridgeRequestTest, LeavesAbsentOptionalsOut) {
    // The writer leaves an unset optional out instead of writing null. The reader takes both forms
    // as absent, so a round trip could not tell them apart and the written JSON has to be
    // inspected.
    const Json written = Json::parse(BridgeCoder::encode(plainRequest()));
    for (const char* key : {"body", "sessionToken"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_FALSE(written["options"].contains("field"));
    for (const char* key :
         {"automationCredentialID", "agentRuntimeContext", "workspaceContext", "fullCommand"}) {
        EXPECT_FALSE(written["context"].contains(key)) << key;
    }
    EXPECT_EQ(written["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // Whole seconds in UTC. The reader refuses fractions of a second, so a writer that added them
    // would produce requests that do not decode.
    EXPECT_EQ(written["context"]["timestamp"], "2026-03-01T09:30:00Z");
}

TEST(BridgeRequestTest, CarriesTheBodyAsBase64OfANestedDocument) {
    const WorkspaceMetadataRequestPayload payload{
        "Workspaces/Project",
        WorkspaceMetadataMode::validate,
        {{WorkspaceMetadataItemType::apiKey, "Stripe", "Workspaces/Project/API"},
         {WorkspaceMetadataItemType::certificate, "TLS", std::nullopt}}};
    BridgeRequest request = plainRequest(BridgeRequestType::workspaceMetadata);
    // The payload is encoded to JSON bytes of its own, which then travel as a text value inside
    // the request's JSON. Reading goes the other way: the request first, then the body's bytes as
    // a separate document.
    request.body = platform::SecretBytes(BridgeCoder::encodeData(payload));

    const Json written = Json::parse(BridgeCoder::encode(request));
    ASSERT_TRUE(written["body"].is_string());
    const BridgeRequest read = BridgeCoder::decode<BridgeRequest>(BridgeCoder::encodeValue(written));
    ASSERT_TRUE(read.body);
    EXPECT_EQ(BridgeCoder::decode<WorkspaceMetadataRequestPayload>(read.body->view()), payload);
}

TEST(BridgeRequestTest, SecretsReadFromARequestLeaveNoUnwipedCopy) {
    if (!testing::FreedMemoryWatch::available()) {
        GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
    }
    // Both values are about fifty characters, longer than the buffer that common std::string
    // implementations keep inside the object, so a stray string copy would lie on the heap and be
    // freed there.
    const std::string password = "Kn5gv-Ghtbfk-O7gkzo-5d78114wur9g7u99y4283d386824f825";
    const std::string token = "S3ssion-T0ken-0123456789abcdefghijklmnopqrstuvwxyz";
    BridgeRequest request = plainRequest(BridgeRequestType::addPassword);
    request.body = platform::SecretBytes(BridgeCoder::encodeData(PasswordWritePayload(
        {.name = "GitHub", .username = "octo", .password = platform::SecretBytes(password)})));
    request.sessionToken = platform::SecretBytes(token);
    const platform::SecretBytes wire(BridgeCoder::encode(request));

    // Watching starts only after the request is built and encoded, so copies made while writing do
    // not count. password, token and wire outlive the watch period and are not freed during it.
    testing::FreedMemoryWatch watch({password, token});
    watch.start();
    {
        // The inner block matters: read and payload are destroyed at its end, while the watch
        // still runs, so their buffers are checked as well as the decoder's temporaries. Stopping
        // inside the block would miss those last frees.
        const auto read = BridgeCoder::decode<BridgeRequest>(wire.view());
        const auto payload = BridgeCoder::decode<PasswordWritePayload>(read.body->view());
        EXPECT_EQ(payload.password->view(), password);
        EXPECT_EQ(read.sessionToken->view(), token);
    }
    watch.stop();
    EXPECT_EQ(watch.sightings(), 0U);
}

// One row of an accept-or-refuse table, used for requests and responses alike. change edits the
// encoded JSON in place, and accepted says whether the result must still decode.
struct RequestVariant {
    const char* name;
    std::function<void(Json&)> change;
    bool accepted;
};

TEST(BridgeRequestTest, AcceptsOrRefusesVariants) {
    // The rows fix how strict the reader is. An id may be lower case but needs its hyphens; a type
    // must match exactly, without trimming or case folding. Values are not converted, so 1 is no
    // boolean and "4" is no version. Null is fine for optional fields but not for the type. A
    // timestamp may carry an offset, 10:30 at +01:00 being the same instant as 09:30Z. The body
    // "e30" has three characters, short of a multiple of four, and is refused.
    const std::vector<RequestVariant> variants{
        {"unknown key", [](Json& v) { v["extra"] = "x"; }, true},
        {"lower-case id", [](Json& v) { v["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff"; }, true},
        {"id missing", [](Json& v) { v.erase("id"); }, false},
        {"id not a UUID", [](Json& v) { v["id"] = "6F9619FF8B86D011B42D00C04FC964FF"; }, false},
        {"type in other letter case", [](Json& v) { v["type"] = "List"; }, false},
        {"type with white space", [](Json& v) { v["type"] = " list"; }, false},
        {"type from a newer build", [](Json& v) { v["type"] = "listEverything"; }, false},
        {"type null", [](Json& v) { v["type"] = nullptr; }, false},
        {"empty query", [](Json& v) { v["query"] = ""; }, true},
        {"query missing", [](Json& v) { v.erase("query"); }, true},
        {"query null", [](Json& v) { v["query"] = nullptr; }, true},
        {"options missing", [](Json& v) { v.erase("options"); }, false},
        {"options without copy", [](Json& v) { v["options"].erase("copy"); }, false},
        {"copy as 1", [](Json& v) { v["options"]["copy"] = 1; }, false},
        {"field null", [](Json& v) { v["options"]["field"] = nullptr; }, true},
        {"field a number", [](Json& v) { v["options"]["field"] = 3; }, false},
        {"context missing", [](Json& v) { v.erase("context"); }, false},
        {"isSSH missing", [](Json& v) { v["context"].erase("isSSH"); }, false},
        {"isTTY as a string", [](Json& v) { v["context"]["isTTY"] = "true"; }, false},
        {"fractional timestamp", [](Json& v) { v["context"]["timestamp"] = "2026-03-01T09:30:00.123Z"; },
         false},
        {"timestamp as a number", [](Json& v) { v["context"]["timestamp"] = 794050200; }, false},
        {"timestamp with an offset", [](Json& v) { v["context"]["timestamp"] = "2026-03-01T10:30:00+01:00"; },
         true},
        {"version null", [](Json& v) { v["context"]["securityProtocolVersion"] = nullptr; }, true},
        {"version as text", [](Json& v) { v["context"]["securityProtocolVersion"] = "4"; }, false},
        {"version fractional", [](Json& v) { v["context"]["securityProtocolVersion"] = 4.5; }, false},
        {"version as a boolean", [](Json& v) { v["context"]["securityProtocolVersion"] = true; }, false},
        {"agent context null", [](Json& v) { v["context"]["agentRuntimeContext"] = nullptr; }, true},
        {"agent context not an object", [](Json& v) { v["context"]["agentRuntimeContext"] = "agent"; },
         false},
        {"workspace without rootLabel",
         [](Json& v) {
             v["context"]["workspaceContext"] = Json{{"name", "Project"}};
         },
         false},
        {"requested command a list", [](Json& v) { v["context"]["requestedCommand"] = Json::array(); },
         false},
        {"body null", [](Json& v) { v["body"] = nullptr; }, true},
        {"body not Base64", [](Json& v) { v["body"] = "not base64!"; }, false},
        {"body unpadded", [](Json& v) { v["body"] = "e30"; }, false},
        {"session token null", [](Json& v) { v["sessionToken"] = nullptr; }, true},
        {"session token a number", [](Json& v) { v["sessionToken"] = 7; }, false},
        {"not an object", [](Json& v) { v = Json::array({v}); }, false},
    };
    for (const auto& variant : variants) {
        EXPECT_EQ(decodeAfter(plainRequest(), variant.change).has_value(), variant.accepted) << variant.name;
    }
}

TEST(BridgeRequestTest, NullReadsAsAbsent) {
    // Starts from fullRequest because body, session token and workspace are set there; in
    // plainRequest they are absent already. A null version is legal to read, and
    // BridgeRequestPolicy decides later whether the type can do without one.
    const auto read = decodeAfter(fullRequest(), [](Json& v) {
        v["body"] = nullptr;
        v["sessionToken"] = nullptr;
        v["context"]["workspaceContext"] = nullptr;
        v["context"]["securityProtocolVersion"] = nullptr;
    });
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->body);
    EXPECT_FALSE(read->sessionToken);
    EXPECT_FALSE(read->context.workspaceContext);
    EXPECT_FALSE(read->context.securityProtocolVersion);
}

TEST(BridgeRequestTest, RefusedDocumentsAreNeverHalfRead) {
    for (const std::string_view text : {"", "{", "null", "[]", "{\"id\": 1} trailing", "\xff"}) {
        std::string error;
        EXPECT_FALSE(BridgeCoder::tryDecode<BridgeRequest>(text, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

// Every truncation and every flipped byte of a good request must decode or
// fail cleanly; the sanitizers catch anything else.
TEST(BridgeRequestTest, SurvivesTruncatedAndCorruptedDocuments) {
    const std::string good = BridgeCoder::encode(fullRequest());
    // Every proper prefix must be refused, from length 0 to one byte short of the whole. This
    // relies on the encoder ending its text with the closing brace: after trailing white space, a
    // prefix could be a complete document.
    for (std::size_t length = 0; length < good.size(); ++length) {
        EXPECT_FALSE(BridgeCoder::tryDecode<BridgeRequest>(std::string_view(good).substr(0, length)));
    }
    // Each round changes one byte of a new copy. The result is ignored because some changes leave
    // a valid request: mask 0x20 turns the g of "github", 0x67, into G, 0x47. An exception other
    // than a decoding error would escape tryDecode and fail the test.
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (const unsigned char mask : {0x01, 0x20, 0x80}) {
            std::string corrupted = good;
            corrupted[i] = static_cast<char>(static_cast<unsigned char>(corrupted[i]) ^ mask);
            (void)BridgeCoder::tryDecode<BridgeRequest>(corrupted);
        }
    }
}

TEST(BridgeContextTest, AutomationCredentialIsEitherField) {
    BridgeContext context = plainContext();
    EXPECT_FALSE(context.hasAutomationCredential());
    context.automationCredentialToken = platform::SecretBytes("");
    EXPECT_TRUE(context.hasAutomationCredential());
    context.automationCredentialToken.reset();
    context.automationCredentialID = "id";
    EXPECT_TRUE(context.hasAutomationCredential());
}

TEST(BridgeCoderTest, EscapesSlashesAndReadsThemBack) {
    BridgeRequest request = plainRequest();
    request.context.workingDirectory = "/home/dev/project";
    const std::string text = BridgeCoder::encode(request);
    // In this raw literal the backslashes are part of the searched text. JSON reads a backslash
    // before a slash as a plain slash, so the decoded request still equals the one encoded.
    EXPECT_NE(text.find(R"("\/home\/dev\/project")"), std::string::npos);
    EXPECT_EQ(BridgeCoder::decode<BridgeRequest>(text), request);
}

TEST(BridgeCoderTest, InvalidUTF8InPathsAndNamesIsReplacedNotThrown) {
    BridgeRequest request = plainRequest();
    request.query = "caf\xc3";
    request.context.workingDirectory = "/home/\xff\xfe/dir";
    request.context.workspaceContext = WorkspaceRuntimeContext("Proj\xe2\x82", "root", "Folder\x80");
    std::string text;
    ASSERT_NO_THROW(text = BridgeCoder::encode(request));
    const BridgeRequest read = BridgeCoder::decode<BridgeRequest>(text);
    // 0xC3 opens a two-byte sequence whose second byte is missing, and it becomes one U+FFFD, the
    // bytes EF BF BD. The two checks below only ask that a replacement is present, which leaves
    // their number open.
    EXPECT_EQ(read.query, "caf\xef\xbf\xbd");
    EXPECT_NE(read.context.workingDirectory->find("\xef\xbf\xbd"), std::string::npos);
    EXPECT_NE(read.context.workspaceContext->name.find("\xef\xbf\xbd"), std::string::npos);

    // Encodes the record by itself, without a request around it. 0xC0 0xAF is an overlong form of
    // the slash, which UTF-8 forbids.
    WorkspaceRuntimeContext raw = *read.context.workspaceContext;
    raw.quorvelFolder = "\xc0\xaf";
    EXPECT_NO_THROW(BridgeCoder::encode(raw));
}

TEST(BridgeCoderTest, RefusesOversizedDocuments) {
    const std::string huge(BridgeCoder::maximumDocumentSize + 1, ' ');
    EXPECT_THROW(BridgeCoder::decodeValue(huge), JsonError);
}

// A record whose reader has a fault of its own rather than bad input.
struct FaultyRecord {
    Json toJson() const { return Json::object(); }
    static FaultyRecord fromJson(const Json& value) {
        if (value.is_object()) {
            throw std::logic_error("reader fault");
        }
        throw JsonError("document", "not an object");
    }
};

TEST(BridgeCoderTest, TryDecodeReportsOnlyDecodingErrorsAsBadInput) {
    std::string error;
    EXPECT_FALSE(BridgeCoder::tryDecode<FaultyRecord>("[]", &error));
    // The text joins JsonError's two arguments, place and reason, with a colon. The logic_error
    // below must pass through instead, or a fault in a reader would look like malformed input.
    EXPECT_EQ(error, "document: not an object");
    EXPECT_THROW((void)BridgeCoder::tryDecode<FaultyRecord>("{}"), std::logic_error);
}

TEST(BridgeResponseTest, FailureCarriesOnlyIdAndError) {
    const auto failure =
        BridgeResponseBuilder::failure(requestID, BridgeErrorCode::notFound, "No matching password found");
    const Json written = Json::parse(BridgeCoder::encode(failure));
    // The count proves that payload and session fields are left out, not written as null.
    EXPECT_EQ(written.size(), 2U);
    EXPECT_EQ(written["error"]["code"], "notFound");
    EXPECT_EQ(roundTrip(failure), failure);

    // A client expecting a list payload reads the same failure.
    const auto asList = BridgeCoder::decode<BridgeResponse<Json>>(BridgeCoder::encode(failure));
    EXPECT_FALSE(asList.payload);
    EXPECT_EQ(asList.error, failure.error);
}

TEST(BridgeResponseTest, SuccessRoundTripsWithSessionFields) {
    const BridgePingPayload payload{"4",
                                    "1.2.0",
                                    "/opt/quorvel/bin/quorvel",
                                    true,
                                    date("2026-03-01T09:45:00Z"),
                                    true,
                                    Json{{"id", "8D0C9C2E-0E65-4E0B-9C1A-3B7A7B0C1D2E"}},
                                    true};
    const auto response = BridgeResponseBuilder::success(requestID, payload, platform::SecretBytes("token"),
                                                         date("2026-03-01T09:45:00Z"));
    EXPECT_EQ(roundTrip(response), response);
    EXPECT_FALSE(response.error);

    // Only the protocol version is set. Comparing the whole JSON object below catches any of the
    // seven empty fields that is written as null or as a default.
    const BridgePingPayload minimal{"4", {}, {}, {}, {}, {}, {}, {}};
    const Json written = Json::parse(BridgeCoder::encode(minimal));
    EXPECT_EQ(written, Json({{"protocolVersion", "4"}}));
    EXPECT_EQ(roundTrip(minimal), minimal);
}

TEST(BridgeResponseTest, AcceptsOrRefusesVariants) {
    const auto failure = BridgeResponseBuilder::failure(requestID, BridgeErrorCode::requiresPairing,
                                                        "Enter the pairing code shown in the Quorvel app.",
                                                        uuid("8D0C9C2E-0E65-4E0B-9C1A-3B7A7B0C1D2E"));
    const std::vector<RequestVariant> variants{
        {"id missing", [](Json& v) { v.erase("id"); }, false},
        {"unknown error code", [](Json& v) { v["error"]["code"] = "rateLimited"; }, false},
        {"error code in other case", [](Json& v) { v["error"]["code"] = "NotFound"; }, false},
        {"message missing", [](Json& v) { v["error"].erase("message"); }, false},
        {"pairing id null", [](Json& v) { v["error"]["pairingRequestID"] = nullptr; }, true},
        {"pairing id malformed", [](Json& v) { v["error"]["pairingRequestID"] = "pairing"; }, false},
        {"payload null", [](Json& v) { v["payload"] = nullptr; }, true},
        {"fractional session expiry", [](Json& v) { v["sessionExpiresAt"] = "2026-03-01T09:30:00.5Z"; },
         false},
    };
    for (const auto& variant : variants) {
        EXPECT_EQ(decodeAfter(failure, variant.change).has_value(), variant.accepted) << variant.name;
    }
    for (const BridgeErrorCode code : allBridgeErrorCodes) {
        EXPECT_EQ(bridgeErrorCodeFromRawValue(rawValue(code)), code);
    }
}

// An empty version stands for a request that states none, an empty refusal for one that must pass.
// refusal only views its text, so that text has to outlive the table.
struct PolicyCase {
    BridgeRequestType type;
    std::optional<std::int64_t> version;
    bool isSSH;
    bool isCI;
    std::optional<std::string_view> refusal;
};

TEST(BridgeRequestPolicyTest, ChecksVersionThenSSHThenCI) {
    using enum BridgeRequestType;
    const std::string_view mismatch = BridgeRequestPolicy::protocolMismatchMessage;
    // Rows with several faults prove the order: requestTemporarySecret without a version, over SSH
    // and in CI, reports the version, and getPassword with version 4 and both flags reports SSH.
    // The version must be equal, not merely high enough, as list passes with 4 but fails with 3
    // and 5. ping with 3 and status without a version pass, so the check covers only some types.
    const std::vector<PolicyCase> cases{
        {status, std::nullopt, false, false, std::nullopt},
        {ping, 3, false, false, std::nullopt},
        {list, 4, false, false, std::nullopt},
        {list, std::nullopt, false, false, mismatch},
        {list, 3, false, false, mismatch},
        {list, 5, false, false, mismatch},
        {requestTemporarySecret, std::nullopt, true, true, mismatch},
        {getPassword, 4, true, true, "SSH access not allowed"},
        {lock, std::nullopt, true, false, "SSH access not allowed"},
        {addPassword, std::nullopt, false, true, "CI environment access not allowed"},
    };
    for (const auto& c : cases) {
        BridgeRequest request = plainRequest(c.type);
        request.context.securityProtocolVersion = c.version;
        request.context.isSSH = c.isSSH;
        request.context.isCI = c.isCI;
        const auto refusal = BridgeRequestPolicy::validate(request);
        // ASSERT, because the block below reads *c.refusal: an unexpected refusal would otherwise
        // dereference an empty optional.
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << rawValue(c.type);
        if (refusal) {
            EXPECT_EQ(refusal->code, BridgeErrorCode::policyDenied);
            EXPECT_EQ(refusal->message, *c.refusal);
        }
    }
}

} // namespace
} // namespace quorvel
