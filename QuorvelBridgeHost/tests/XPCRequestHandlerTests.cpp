/*
 * Sends calls to the request handler over an XPC connection and checks what comes back. Ping and
 * status report on settings, sessions and the caller, audit verify asks the audit log, and the
 * other methods that take a request judge it and then say they are not served. Failures come in
 * two kinds: data that cannot be read as a request ends in an XPC error, while a readable request
 * that is refused gets a normal reply with the error inside. Tests shape the answers through the
 * fixture's members, which the handler draws on. The last test stands apart and checks the wording
 * of durations.
 */
#include "BridgeServiceTestSupport.hpp"

#include "QuorvelBridgeHost/Preflight/AgentJITPreflightRequests.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvel {
namespace {

using namespace testing;
using platform::SecretBytes;

platform::Date wholeSeconds(std::string_view text) {
    // The parsed value is dereferenced directly, so the text must be a valid ISO 8601 time.
    return *platform::parseISO8601(text);
}

BridgeRequest request(BridgeRequestType type) {
    // Builds a request that passes the policy; tests then spoil single fields of its context. The
    // random identifier ties a reply to the request it answers, as no other request will have it.
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.type = type;
    request.context.isTTY = true;
    request.context.timestamp = wholeSeconds("2026-03-01T09:30:00Z");
    request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    request.context.sessionScope = "tty:/dev/pts/3:sid:4242";
    return request;
}

BridgeResponse<BridgePingPayload> pingReply(const platform::XPCResult& result) {
    EXPECT_FALSE(result.error) << (result.error ? result.error->localizedDescription().value_or("") : "");
    // Without data there is nothing to decode. The failure is recorded and an empty response
    // returned, so the calling test goes on to its own checks.
    if (!result.data) {
        ADD_FAILURE() << "no data";
        return {};
    }
    return BridgeRequestContract<BridgeRequestType::ping>::decodeReply(result.data->view()).value();
}

BridgeResponse<std::string> failedReply(const platform::XPCResult& result) {
    // A refused request still arrives as data, so the XPC error must be absent and the bridge's
    // error is found in the decoded response. The string payload type serves different methods
    // alike, as a refusal is read for its identifier and error.
    EXPECT_FALSE(result.error);
    if (!result.data) {
        ADD_FAILURE() << "no data";
        return {};
    }
    return BridgeCoder::decode<BridgeResponse<std::string>>(result.data->view());
}

void expectTransportError(const platform::XPCResult& result, BridgeErrorCode code, std::string_view message) {
    // The counterpart of failedReply: there is no data, and the bridge's code and message are
    // packed into an XPC error of fixed domain and number, from which BridgeTransportError::read
    // takes them out. A failed ASSERT leaves this helper alone, and the calling test runs on.
    EXPECT_FALSE(result.data);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, "com.quorvel.bridge.xpc");
    EXPECT_EQ(result.error->code, -1);
    const auto read = BridgeTransportError::read(*result.error);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->code, code);
    EXPECT_EQ(read->message, message);
}

BridgeSession sessionEnding(std::string_view expiry) {
    platform::crypto::SystemRandom random;
    return BridgeSession(wholeSeconds(expiry), random);
}

using XPCRequestHandlerTests = BridgeServiceFixture;

TEST_F(XPCRequestHandlerTests, PingTellsWhatTheBridgeIsUnderAFreshIdentifier) {
    serve();
    auto client = connect();
    const auto first = pingReply(callAndWait(*client, "ping:"));
    const auto second = pingReply(callAndWait(*client, "ping:"));
    // Ping has no request whose identifier could be repeated, so each reply gets one of its own.
    EXPECT_NE(first.id, second.id);
    ASSERT_TRUE(first.payload);
    const auto& payload = *first.payload;
    EXPECT_EQ(payload.protocolVersion, "4");
    EXPECT_EQ(payload.appVersion, "1.2.3");
    // No tool was put in the bundle folder here, so no path is reported; the next test creates the
    // file and gets its path.
    EXPECT_EQ(payload.bundledCLIPath, std::nullopt);
    EXPECT_EQ(payload.sessionActive, false);
    EXPECT_EQ(payload.sessionExpiresAt, std::nullopt);
    EXPECT_EQ(payload.cliAccessEnabled, true);
    EXPECT_EQ(payload.terminalPairing, std::nullopt);
    EXPECT_FALSE(first.error || first.sessionToken || first.sessionExpiresAt);
}

TEST_F(XPCRequestHandlerTests, PingReportsAnyLiveSessionTheToolInstalledAndTheCLISwitch) {
    std::filesystem::create_directories(bundlePath_ + "/bin");
    std::ofstream(bundlePath_ + "/bin/quorvel") << "tool";
    // set() gives back something that is true on failure, hence the negated check.
    ASSERT_FALSE(defaults_.set(BridgeSettings::cliAccessEnabledKey, false));
    ASSERT_FALSE(defaults_.set(MCPAccessSettings::key, true));
    {
        // The bridge reads the sessions from its own threads, so they are changed under the mutex.
        // The inner block releases it before serving starts.
        const std::lock_guard lock(sessions_.mutex);
        sessions_.current = sessionEnding("2026-03-01T09:31:00Z");
    }
    serve();
    auto client = connect();
    const auto payload = pingReply(callAndWait(*client, "ping:")).payload.value();
    EXPECT_EQ(payload.sessionActive, true);
    EXPECT_EQ(payload.sessionExpiresAt, wholeSeconds("2026-03-01T09:31:00Z"));
    EXPECT_EQ(payload.bundledCLIPath, bundlePath_ + "/bin/quorvel");
    EXPECT_EQ(payload.cliAccessEnabled, false);
    // Behind the boundary the tool cannot read the MCP switch itself.
    EXPECT_EQ(payload.mcpAccessEnabled, true);
    // Ping asks for no scope: any session counts.
    EXPECT_TRUE(sessions_.askedScopes.empty());
}

TEST_F(XPCRequestHandlerTests, StatusAnswersForTheCallersScopeUnderTheRequestsIdentifier) {
    std::promise<bool> providerRanDuringTheCall;
    callerIdentity_ = [&] {
        // current() gives a connection just while a call is being handled, so this records that
        // the caller is identified within the call and not later. A promise can be set a single
        // time, so a second run of the provider in this test would throw.
        providerRanDuringTheCall.set_value(platform::XPCConnection::current() != nullptr);
        CallerIdentity caller;
        caller.pid = ::getpid();
        caller.processName = "quorvel";
        return std::optional(caller);
    };
    pairing_ = [](const BridgeRequest& request,
                  const std::optional<CallerIdentity>& caller) -> std::optional<Json> {
        // A pairing is given out only for the caller that the provider above returned. Its
        // presence in the reply therefore shows that the identity was passed on, and its scope
        // shows that the request was too.
        if (!caller || caller->processName != "quorvel") {
            return std::nullopt;
        }
        return Json{{"controllingTerminal", "pts/3"}, {"scope", *request.context.sessionScope}};
    };
    {
        const std::lock_guard lock(sessions_.mutex);
        // Status looks a session up by scope, so scoped is filled and current left alone: the
        // 09:32 expiry in the reply can come from nowhere else.
        sessions_.scoped = sessionEnding("2026-03-01T09:32:00Z");
    }
    serve();
    auto client = connect();
    const auto sent = request(BridgeRequestType::status);
    const auto reply = pingReply(callAndWait(*client, "status::", requestData(sent)));
    EXPECT_EQ(reply.id, sent.id);
    ASSERT_TRUE(reply.payload);
    EXPECT_EQ(reply.payload->protocolVersion, "4");
    EXPECT_EQ(reply.payload->sessionActive, true);
    EXPECT_EQ(reply.payload->sessionExpiresAt, wholeSeconds("2026-03-01T09:32:00Z"));
    EXPECT_EQ(reply.payload->terminalPairing,
              (Json{{"controllingTerminal", "pts/3"}, {"scope", "tty:/dev/pts/3:sid:4242"}}));
    EXPECT_TRUE(providerRanDuringTheCall.get_future().get());
    const std::lock_guard lock(sessions_.mutex);
    // One lookup and no more, with the scope exactly as the request gave it.
    EXPECT_EQ(sessions_.askedScopes, (std::vector<std::optional<std::string>>{"tty:/dev/pts/3:sid:4242"}));
}

TEST_F(XPCRequestHandlerTests, StatusSkipsThePolicyAndAScopeWithoutASessionIsInactive) {
    serve();
    auto client = connect();
    auto sent = request(BridgeRequestType::status);
    // An SSH session, a CI run and a missing protocol version are things a request policy could
    // object to. Status answers all the same, so a person can still learn how things stand.
    sent.context.isSSH = true;
    sent.context.isCI = true;
    sent.context.securityProtocolVersion.reset();
    sent.context.sessionScope.reset();
    const auto reply = pingReply(callAndWait(*client, "status::", requestData(sent)));
    EXPECT_EQ(reply.id, sent.id);
    EXPECT_EQ(reply.payload.value().sessionActive, false);
    EXPECT_EQ(reply.payload.value().terminalPairing, std::nullopt);
}

TEST_F(XPCRequestHandlerTests, DataThatIsNoRequestGetsTheDecodingErrorOfItsMethod) {
    serve();
    auto client = connect();
    // Removing one field from a valid request makes the missing type the sole reason for the
    // failure.
    Json withoutType = Json::parse(BridgeCoder::encode(request(BridgeRequestType::status)));
    withoutType.erase("type");
    // The bodies go from no bytes, through text that is not JSON and JSON of the wrong shape, to a
    // request with a single bad or missing field. All of them must end in the same error.
    const std::string bodies[] = {"",
                                  "not json",
                                  "[]",
                                  "{}",
                                  BridgeCoder::encodeValue(withoutType),
                                  R"({"id":"not-a-uuid","type":"status"})"};
    for (const auto& body : bodies) {
        for (const auto& method : BridgeXPCProtocol::methods()) {
            // A method that takes no request has none to decode.
            if (method.argument != BridgeXPCArgument::request) {
                continue;
            }
            SCOPED_TRACE(std::string(method.selector) + " with " + body);
            // The message names the method that was called and not the type in the body: for
            // status it reads "Failed to decode status request".
            expectTransportError(callAndWait(*client, method.selector, SecretBytes(body)),
                                 BridgeErrorCode::invalidRequest,
                                 "Failed to decode " + std::string(method.name) + " request");
        }
    }
}

TEST_F(XPCRequestHandlerTests, ARequestLargerThanAnyBodyNeedsIsRefusedFromItsHeader) {
    serve();
    auto sent = request(BridgeRequestType::status);
    // The body alone is 1 MiB over the limit for bulk bodies. The check below makes sure that the
    // whole document also exceeds its own limit, without which the test would prove nothing.
    sent.body = SecretBytes(std::string(bridgeBulkRequestBodyLimit + 1024 * 1024, 'x'));
    const auto data = requestData(sent);
    ASSERT_GT(data.size(), bridgeRequestDocumentLimit);
    const auto tooLarge = [](const platform::XPCResult& result) {
        return result.error && platform::isXPCError(*result.error, platform::XPCErrorCode::messageTooLarge);
    };
    // The tool's end does not send it at all.
    auto client = connect();
    EXPECT_TRUE(tooLarge(callAndWait(*client, "status::", data)));
    // A peer that sends it anyway is answered from the frame's header.
    std::vector<platform::XPCMethod> unbounded;
    // Each method is copied and its size limit lifted, so this client's end lets the data through
    // and the refusal can come only from the bridge.
    for (auto method : BridgeXPCProtocol::interface().methods()) {
        method.maximumDataSize = SIZE_MAX;
        unbounded.push_back(method);
    }
    auto careless = platform::XPCConnection::toService(*runtime_, std::string(bridgeServiceName));
    // The altered interface has to be in place before resume(), from which point the connection is
    // in use.
    careless->setRemoteInterface(platform::XPCInterface(BridgeXPCProtocol::interface().name(), unbounded));
    careless->resume();
    EXPECT_TRUE(tooLarge(callAndWait(*careless, "status::", data)));
}

TEST_F(XPCRequestHandlerTests, ARequestWithinItsSizeButOfManyTinyValuesIsRefused) {
    serve();
    auto client = connect();
    // A key the request does not know, read and dropped, padded with empty
    // arrays up to the size a request document may have.
    std::string document = BridgeCoder::encode(request(BridgeRequestType::status));
    std::string padding = "\"padding\":[[]";
    padding.reserve(bridgeRequestDocumentLimit);
    // The margin of 4 makes the result fit. The last round starts at no more than the limit minus
    // 5, adds three bytes, and the closing "]," adds two, which ends at the limit at most.
    while (document.size() + padding.size() + 4 < bridgeRequestDocumentLimit) {
        padding += ",[]";
    }
    // Position 1 is just behind the opening brace, and the comma at the end joins the padding to
    // the first real field, so the document stays valid JSON.
    document.insert(1, padding + "],");
    ASSERT_LE(document.size(), bridgeRequestDocumentLimit);
    // The size is within the limit and the JSON is well formed, so the number of values is what
    // gets it refused, and with a decoding error, not messageTooLarge.
    expectTransportError(callAndWait(*client, "status::", SecretBytes(document)),
                         BridgeErrorCode::invalidRequest, "Failed to decode status request");
}

TEST_F(XPCRequestHandlerTests, MethodsNotServedYetStillJudgeTheirRequestFirst) {
    serve();
    auto client = connect();
    for (const auto& method : BridgeXPCProtocol::methods()) {
        // These three give real answers and have tests of their own.
        if (method.method == BridgeXPCMethod::ping || method.method == BridgeXPCMethod::status ||
            method.method == BridgeXPCMethod::auditVerify) {
            continue;
        }
        SCOPED_TRACE(std::string(method.selector));
        const std::string notServed = XPCRequestHandler::notServedMessage(method.name);
        if (method.argument != BridgeXPCArgument::request) {
            // The MCP methods, which carry no request envelope.
            continue;
        }
        // A request from an SSH session of a version-bound type.
        auto sent = request(BridgeRequestType::getPassword);
        sent.context.isSSH = true;
        // The version is what the policy objects to, as the mismatch message below shows, although
        // the SSH mark is set as well.
        sent.context.securityProtocolVersion = 3;
        const auto refused = failedReply(callAndWait(*client, method.selector, requestData(sent)));
        EXPECT_EQ(refused.id, sent.id);
        ASSERT_TRUE(refused.error);
        // The policy comes before the answer that the method is not served. A method that applies
        // it must report the denial; one that does not goes straight on to the not-served reply.
        // The same getPassword request goes to each of them, so the method's own setting decides.
        if (method.appliesRequestPolicy) {
            EXPECT_EQ(refused.error->code, BridgeErrorCode::policyDenied);
            EXPECT_EQ(refused.error->message, BridgeRequestPolicy::protocolMismatchMessage);
        } else {
            EXPECT_EQ(refused.error->code, BridgeErrorCode::appUnavailable);
            EXPECT_EQ(refused.error->message, notServed);
        }

        // An acceptable request reaches the method, which says it is not served.
        const auto plain = request(BridgeRequestType::list);
        const auto answered = failedReply(callAndWait(*client, method.selector, requestData(plain)));
        EXPECT_EQ(answered.id, plain.id);
        EXPECT_FALSE(answered.payload || answered.sessionToken || answered.sessionExpiresAt);
        ASSERT_TRUE(answered.error);
        EXPECT_EQ(answered.error->code, BridgeErrorCode::appUnavailable);
        EXPECT_EQ(answered.error->message, notServed);
        EXPECT_EQ(answered.error->pairingRequestID, std::nullopt);
    }
    // One client has carried all these calls: refusals are replies on the connection and do not
    // end it.
    EXPECT_FALSE(client->isInvalidated());
}

TEST_F(XPCRequestHandlerTests, AuditVerifyAnswersFromTheAuditLogForAnyCaller) {
    serve();
    auto client = connect();
    auto sent = request(BridgeRequestType::auditVerify);
    sent.context.isSSH = true;
    sent.context.automationCredentialID = "F0E1D2C3-B4A5-4968-8776-655443322110";
    // A reply without a payload gives nullopt, which equals neither true nor false, so it fails
    // both comparisons below.
    const auto validity = [&] {
        const auto result = callAndWait(*client, "auditVerify::", requestData(sent));
        EXPECT_FALSE(result.error);
        const auto reply =
            BridgeRequestContract<BridgeRequestType::auditVerify>::decodeReply(result.data.value().view())
                .value();
        EXPECT_EQ(reply.id, sent.id);
        return reply.payload ? std::optional(reply.payload->valid) : std::nullopt;
    };
    EXPECT_EQ(validity(), true);
    // A log that does not verify is still a successful call with valid set to false. The new
    // function takes effect at the next call, without serving again.
    audit_.verify = [] { return false; };
    EXPECT_EQ(validity(), false);

    // When the check itself fails by throwing, the exception becomes an error inside the reply,
    // with its description behind a fixed prefix.
    audit_.verify = []() -> bool { throw BridgeAuditLoggerError::lockTimeout(); };
    const auto failed = failedReply(callAndWait(*client, "auditVerify::", requestData(sent)));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(failed.error->message,
              "Audit verification failed: " + BridgeAuditLoggerError::lockTimeout().description());
}

TEST_F(XPCRequestHandlerTests, TheClientsApprovalCallbackIsNeverReachable) {
    // The requesting process offers its callback; the bridge cannot call it.
    std::promise<platform::XPCResult> attempt;
    callerIdentity_ = [&] {
        // The provider runs while the status call is handled, so current() is the connection to
        // the very client that offers the callback. This is where the bridge could reach it if
        // that were possible.
        auto connection = platform::XPCConnection::current();
        connection->call(std::string(BridgeApprovalCallbackProtocol::requestApprovalSelector),
                         SecretBytes(std::string_view("{}")),
                         [&](platform::XPCResult result) { attempt.set_value(std::move(result)); });
        return std::optional<CallerIdentity>();
    };
    serve();
    // The connection is made by hand because the callback interface has to be exported before
    // resume().
    auto client = platform::XPCConnection::toService(*runtime_, std::string(bridgeServiceName));
    client->setRemoteInterface(BridgeXPCProtocol::interface());
    // Atomic because the exported handler may run on a thread of the XPC layer while the test
    // reads the flag.
    std::atomic<bool> asked = false;
    client->setExportedInterface(BridgeApprovalCallbackProtocol::interface(),
                                 [&](platform::XPCCall, platform::XPCReply reply) {
                                     asked = true;
                                     reply(SecretBytes(std::string_view("true")));
                                 });
    client->resume();
    pingReply(callAndWait(*client, "status::", requestData(request(BridgeRequestType::status))));
    auto future = attempt.get_future();
    // The status reply does not depend on how the attempted callback ends, so its result is
    // awaited separately, for no longer than patience.
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    const auto result = future.get();
    ASSERT_TRUE(result.error);
    // An invalid call, together with the flag still false, shows that the attempt failed before it
    // got to the client's handler.
    EXPECT_TRUE(platform::isXPCError(*result.error, platform::XPCErrorCode::invalidCall));
    EXPECT_FALSE(asked);
}

TEST(XPCRequestHandlerDurationText, RoundsToTheNearestSecondThenTakesTheWholeUnit) {
    // The seconds are rounded before a unit is chosen: 59.4 becomes 59 seconds, but 59.5 becomes
    // 60 and so 1 minute, and 3599.5 becomes 3600 and so 1 hour. Within the unit the rest is cut
    // off, so 5400 seconds, an hour and a half, give 1 hour. The unit keeps its plural even for
    // one, and a full day is still told in hours.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0 seconds"},     {1, "1 seconds"},     {59.4, "59 seconds"}, {59.5, "1 minutes"},
        {119.4, "1 minutes"}, {3599, "59 minutes"}, {3599.5, "1 hours"},  {5400, "1 hours"},
        {7199, "1 hours"},    {86400, "24 hours"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(AgentJITPreflightRequests::durationText(seconds), text) << seconds;
    }
}

} // namespace
} // namespace quorvel
