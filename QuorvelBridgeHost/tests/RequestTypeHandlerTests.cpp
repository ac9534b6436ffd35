// A request type of the test build's own, answered by the handler below:
// what a new request needs is its contract row and this one handler.

#include "BridgeServiceTestSupport.hpp"

#include "KeysteadBridge/RequestPolicy/BridgeRequestPolicy.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"

#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace quorvel {
namespace {

using namespace testing;
using Echo = BridgeRequestContract<BridgeRequestType::testEcho>;

// Answers the body it was sent with the process that sent it; a body
// {"fail": true} makes it throw a typed error, {"crash": true} one of the
// standard library.
struct EchoHandler {
    // Not owned: the fixture's counter. Through the pointer the const call operator can still
    // count.
    std::atomic<int>* calls;

    BridgeResponse<RawJSONRecord> operator()(const BridgeCall& call, const RawJSONRecord& body) const {
        ++*calls;
        // Only the key's presence matters, so {"fail": false} would throw as well. The count above
        // has already gone up, which is why the throwing cases expect one handler call.
        if (body.value.contains("fail")) {
            throw platform::LocalizedError(1, "echo refused");
        }
        if (body.value.contains("crash")) {
            throw std::runtime_error("index 3 of /home/dev/.quorvel/cache");
        }
        // A caller that could not be identified is reported as a JSON null, so the reply has the
        // same two keys either way.
        const Json caller = call.caller ? Json(call.caller->processName) : Json();
        return BridgeResponseBuilder::success(call.request.id,
                                              RawJSONRecord{Json{{"echo", body.value}, {"caller", caller}}});
    }
};

// Builds a request that passes the common checks; tests spoil a copy of it. The id is random per
// call, so comparing it with the reply's id ties an answer to its own request.
BridgeRequest echoRequest() {
    BridgeRequest request;
    request.id = platform::Uuid::random();
    request.context.isTTY = true;
    request.context.timestamp = *platform::parseISO8601("2026-03-01T09:30:00Z");
    request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
    return Echo::withBody(request, RawJSONRecord{Json{{"word", "hello"}}});
}

class RequestTypeHandlerTests : public BridgeServiceFixture {
protected:
    void SetUp() override {
        BridgeServiceFixture::SetUp();
        // A fixed identity in place of the real test process, whose name would depend on how the
        // tests are run.
        callerIdentity_ = [] {
            CallerIdentity caller;
            caller.processName = "quorvel";
            return std::optional(caller);
        };
        // Identity and handler are set before serve() and connect(), so the client's first request
        // already finds both.
        requestHandlers_.add<BridgeRequestType::testEcho>(EchoHandler{&calls_});
        serve();
        client_ = connect();
    }

    // Sends a request that is expected to be refused. The refusal has to come as a decodable
    // reply, not as an error of the call itself. The string payload type is only a placeholder,
    // since callers look at the error. When no data arrives, the empty response returned makes
    // their assertion on reply.error fail too.
    BridgeResponse<std::string> failed(const BridgeRequest& request, std::string_view selector = "list::") {
        const auto result = callAndWait(*client_, selector, requestData(request));
        EXPECT_FALSE(result.error);
        if (!result.data) {
            ADD_FAILURE() << "no data";
            return {};
        }
        return BridgeCoder::decode<BridgeResponse<std::string>>(result.data->view());
    }

    std::atomic<int> calls_{0};
    std::shared_ptr<platform::XPCConnection> client_;
};

TEST_F(RequestTypeHandlerTests, TheTypeKeepsOutOfTheRealTypesButNotOffTheWire) {
    // The type is absent from the list of all types, yet its raw value converts both ways and a
    // request carrying it survives encoding and decoding unchanged.
    EXPECT_EQ(
        std::count(allBridgeRequestTypes.begin(), allBridgeRequestTypes.end(), BridgeRequestType::testEcho),
        0);
    EXPECT_EQ(rawValue(BridgeRequestType::testEcho), "testEcho");
    EXPECT_EQ(bridgeRequestTypeFromRawValue("testEcho"), BridgeRequestType::testEcho);
    const auto sent = echoRequest();
    EXPECT_EQ(BridgeRequest::decodeReceived(requestData(sent).span()), sent);
}

TEST_F(RequestTypeHandlerTests, ItsHandlerAnswersWithTheBodyDecodedAndTheCallerIdentified) {
    const auto sent = echoRequest();
    const auto result = callAndWait(*client_, "list::", requestData(sent));
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.data);
    const auto reply = Echo::decodeReply(result.data->view()).value();
    EXPECT_EQ(reply.id, sent.id);
    EXPECT_FALSE(reply.error);
    ASSERT_TRUE(reply.payload);
    // The body {"word": "hello"} comes back nested under "echo", next to the process name that
    // SetUp put in place.
    EXPECT_EQ(reply.payload->value, (Json{{"echo", {{"word", "hello"}}}, {"caller", "quorvel"}}));
    EXPECT_EQ(calls_, 1);
}

TEST_F(RequestTypeHandlerTests, TheCommonStepsRefuseBeforeTheHandlerAndItsFailuresAreMapped) {
    struct Case {
        std::string_view name;
        // Applied to a fresh valid request, so each case differs from a working one in a single
        // respect.
        std::function<void(BridgeRequest&)> spoil;
        BridgeErrorCode code;
        std::string message;
        // 0 where a common step refuses first, 1 where the handler ran and threw.
        int handlerCalls;
    };
    auto withBody = [](std::string text) {
        // Captures the text by value, because the returned function is called long after the
        // parameter is gone.
        return [text](BridgeRequest& request) { request.body = platform::SecretBytes(text); };
    };
    // The expected refusal is taken from the policy itself, so this case checks that the reply
    // carries the policy's code and message unaltered, whatever their wording.
    const auto oldProtocol = [] {
        auto request = echoRequest();
        request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion - 1;
        return BridgeRequestPolicy::validate(request).value();
    }();
    // The oversized body is all blanks, one more than maximumBodySize, and expects the size
    // message and not the one for bad JSON. In the last case the standard exception's text, which
    // holds a path, must not reach the client: it gets "Unknown error", while the typed error's
    // own text is passed on.
    const std::vector<Case> cases{
        {"missing body", [](BridgeRequest& request) { request.body.reset(); },
         BridgeErrorCode::invalidRequest, "Missing request body", 0},
        {"body that is no JSON", withBody("{not json"), BridgeErrorCode::invalidRequest,
         "Invalid request body", 0},
        {"body one byte over the limit", withBody(std::string(Echo::maximumBodySize + 1, ' ')),
         BridgeErrorCode::invalidRequest, std::string(XPCRequestHandler::bodyTooLargeMessage), 0},
        {"older security protocol",
         [](BridgeRequest& request) {
             request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion - 1;
         },
         oldProtocol.code, oldProtocol.message, 0},
        {"CI caller", [](BridgeRequest& request) { request.context.isCI = true; },
         BridgeErrorCode::policyDenied, std::string(BridgeRequestPolicy::ciDeniedMessage), 0},
        {"handler that throws", withBody(R"({"fail":true})"), BridgeRequestHandlers::failureCode,
         "echo refused", 1},
        {"handler that fails without a text for its caller", withBody(R"({"crash":true})"),
         BridgeRequestHandlers::failureCode, "Unknown error", 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.name));
        // All cases share one handler and one client, so the count has to start again for each.
        calls_ = 0;
        auto sent = echoRequest();
        testCase.spoil(sent);
        const auto reply = failed(sent);
        EXPECT_EQ(reply.id, sent.id);
        EXPECT_FALSE(reply.payload);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, testCase.code);
        EXPECT_EQ(reply.error->message, testCase.message);
        EXPECT_EQ(calls_, testCase.handlerCalls);
    }
}

TEST_F(RequestTypeHandlerTests, OtherMethodsAndOtherTypesKeepTheirOwnRoutes) {
    // By another method, the type is that method's to answer.
    const auto byStatus = callAndWait(*client_, "status::", requestData(echoRequest()));
    ASSERT_TRUE(byStatus.data);
    // Decoded by the contract of the status type: the selector, not the type written in the
    // request, decided what was answered.
    const auto status = BridgeRequestContract<BridgeRequestType::status>::decodeReply(byStatus.data->view());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status.value().payload);
    // Another type by the handler's method goes by the method's route: this
    // bridge serves no lists.
    auto list = echoRequest();
    list.type = BridgeRequestType::list;
    // The body belongs to the echo type, so it is dropped along with that type.
    list.body.reset();
    const auto reply = failed(list);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(reply.error->message, XPCRequestHandler::notServedMessage("list"));
    // Neither request reached the echo handler, although the first carried its type and the second
    // used its method.
    EXPECT_EQ(calls_, 0);
}

} // namespace
} // namespace quorvel
