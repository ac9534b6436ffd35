/*
 * Runs typed client calls over a real socket to a listener in the same process, with each test
 * scripting the bridge's answers. A test installs an answer with serve(), makes a blocking call
 * through a SocketCaller, and then checks the typed result and, where needed, what the listener
 * recorded. Handlers run on the server runtime while the test waits, so the script and the record
 * are shared under one mutex. The cases cover routing and bodies, the kinds of failure, silence or
 * absence of the bridge, and secrets left behind in freed memory.
 */
#include "KeysteadBridgeIPC/Client/BridgeCaller.hpp"
#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"

#include "TestSupport/ReplacedAllocator/FreedMemoryWatch.hpp"

#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/XPC/XPCListener.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using platform::SecretBytes;
using Type = BridgeRequestType;

// A client connection to the bridge's socket, as every client makes one.
class SocketCaller : public BridgeCaller {
public:
    // Succeeds even when nobody listens under the service name; the absence shows up only in the
    // first call, as the test of an absent bridge relies on.
    explicit SocketCaller(platform::XPCRuntime& runtime)
        : runtime_(runtime),
          connection_(platform::XPCConnection::toService(runtime, std::string(bridgeServiceName))) {
        // Set before resume(), so that the connection knows its methods and their arguments by the
        // time it starts to work.
        connection_->setRemoteInterface(BridgeXPCProtocol::interface());
        connection_->resume();
    }
    // The connection is held by a shared pointer, so dropping this reference need not end it;
    // invalidating it does.
    ~SocketCaller() override { connection_->invalidate(); }

    // Blocks the calling thread until an answer, an error or the timeout. The data is moved along
    // so that no second copy of a secret is made here.
    BridgeCallOutcome call(BridgeXPCMethod method, std::optional<SecretBytes> data,
                           std::chrono::milliseconds timeout) override {
        return callAndWait(runtime_, *connection_, method, std::move(data), timeout);
    }

private:
    // Only a reference: the runtime must outlive the caller. Here it is a member of the fixture,
    // while callers are locals of a test body.
    platform::XPCRuntime& runtime_;
    std::shared_ptr<platform::XPCConnection> connection_;
};

// An upper bound for calls that should be answered, generous so that a slow machine does not fail
// them. The one call meant to time out passes its own, much shorter limit.
constexpr std::chrono::seconds timeout{10};

// A bridge-side listener on the bridge's socket (in the test's own runtime
// folder) whose answers each test writes; it keeps what it was called with.
class BridgeClientCalls : public ::testing::Test {
protected:
    using Answer = std::function<void(const platform::XPCCall&, const platform::XPCReply&)>;

    // `request` is none both when the call brought no data and when its data did not decode as a
    // request.
    struct Received {
        std::string selector;
        std::optional<BridgeRequest> request;
    };

    // Installs the answer for all calls that follow. Only the first use starts the listener; later
    // ones swap the answer, so connections already open get the new one as well.
    void serve(Answer answer) {
        {
            const std::lock_guard lock(mutex_);
            answer_ = std::move(answer);
        }
        if (listener_) {
            return;
        }
        // The handlers capture `this`, so the listener must be gone before the members they use.
        listener_ = std::make_unique<platform::XPCListener>(
            server_, std::string(bridgeServiceName), [this](const auto& connection) {
                connection->setExportedInterface(
                    BridgeXPCProtocol::interface(), [this](platform::XPCCall call, platform::XPCReply reply) {
                        Answer answer;
                        {
                            const std::lock_guard lock(mutex_);
                            // Recorded before the answer is given, so a test whose call has
                            // returned with a reply is sure to find that call in lastReceived().
                            received_.push_back(
                                {call.method, call.data ? BridgeRequest::decodeReceived(call.data->span())
                                                        : std::nullopt});
                            // Copied under the lock and run after it is released: an answer may
                            // then take its time or take locks of its own without holding up
                            // serve() or lastReceived().
                            answer = answer_;
                        }
                        answer(call, reply);
                    });
                return true;
            });
        // start() gives something that tests true only when it fails.
        ASSERT_FALSE(listener_->start());
    }

    // Returns a copy, as a handler may append to the vector at any moment. With nothing received
    // it gives an empty selector and no request, so the expectations fail instead of back() being
    // called on an empty vector.
    Received lastReceived() {
        const std::lock_guard lock(mutex_);
        return received_.empty() ? Received{} : received_.back();
    }

    // Fills the fields with values other than their defaults, so that a field lost on the way
    // shows up in the comparison. Type and body are left alone because the typed call has to set
    // them. The random id ties an answer to this one request.
    static BridgeRequest draft() {
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.query = "GitHub";
        request.context.requestedCommand = "get";
        request.sessionToken = SecretBytes("c2Vzc2lvbg==");
        return request;
    }

    // Sends the text exactly as given, with no check that it is a response, so that a test can
    // also answer with something unreadable.
    static void replyWith(const platform::XPCReply& reply, const std::string& document) {
        reply(SecretBytes(document));
    }

    // Sends a request of `Type` with the body its type calls for, answered by
    // the listener with the reply record its type promises, and checks both
    // crossed the socket whole.
    template <BridgeRequestType RequestType>
    void expectRoundTrip(BridgeCaller& caller, std::string_view selector) {
        using Call = BridgeClientCall<RequestType>;
        using Reply = typename Call::Reply;
        SCOPED_TRACE(std::string(rawValue(RequestType)));
        const auto sent = draft();
        std::optional<SecretBytes> body;
        typename Call::Body record{};
        // A lambda called on the spot lets `result` be initialised directly from whichever branch
        // applies. With `if constexpr` only the overload that fits the type is instantiated, with
        // a body or without one.
        BridgeCallResult<RequestType> result = [&] {
            if constexpr (Call::Contract::carriesBody) {
                // Encoded here a second time, apart from the call, to have bytes to compare with
                // what arrived. For a type without a body this stays none, and the listener must
                // then have received none.
                body = SecretBytes(BridgeCoder::encodeData(record));
                return Call::call(caller, sent, record, timeout);
            } else {
                return Call::call(caller, sent, timeout);
            }
        }();
        // Has to stop here on failure: the checks below read result.value().
        ASSERT_TRUE(result) << static_cast<int>(result.error().kind);
        const auto received = lastReceived();
        EXPECT_EQ(received.selector, selector);
        // Ping takes no argument, so the listener never learns the id and answers with one of its
        // own. That is why only the other types are checked with answers(sent.id).
        if (selector == "ping:") {
            EXPECT_FALSE(received.request) << "ping carries no request";
        } else {
            ASSERT_TRUE(received.request);
            EXPECT_EQ(received.request->type, RequestType);
            EXPECT_EQ(received.request->id, sent.id);
            EXPECT_EQ(received.request->query, sent.query);
            EXPECT_EQ(received.request->sessionToken, sent.sessionToken);
            EXPECT_EQ(received.request->body, body);
            EXPECT_TRUE(result.value().answers(sent.id));
        }
        const auto& response = result.value().response;
        ASSERT_TRUE(response.payload);
        EXPECT_EQ(*response.payload, Reply{});
        EXPECT_FALSE(response.error);
        // The document kept beside the decoded response must be the very text the listener sent.
        // It is rebuilt from the response's own id, which makes the check hold for ping as well.
        EXPECT_EQ(result.value().document.view(),
                  BridgeCoder::encode(BridgeResponseBuilder::success(response.id, Reply{})));
    }

    // Each side has a runtime of its own. The client's is driven by the caller, which the secrets
    // test depends on: its watch covers what the calling thread frees.
    platform::XPCRuntime server_{2};
    platform::XPCRuntime client_{platform::XPCRuntime::callerDriven};
    std::mutex mutex_;
    Answer answer_;
    std::vector<Received> received_;
    // Declared last and therefore destroyed first, while the mutex, the answer and the record its
    // handlers use still exist. Keep new members that handlers touch above it.
    std::unique_ptr<platform::XPCListener> listener_;
};

// Each request the command-line tool sends and the method it travels by.
struct Route {
    Type type;
    std::string_view selector;
};
// The selectors are spelled out and not taken from the route table, so a wrong entry there is
// noticed. Several types share a method: createAccess and addPassword both travel by "addItem::",
// and convertPasswordToAPIKey by "updateItem::".
constexpr Route routes[] = {
    {Type::ping, "ping:"},
    {Type::status, "status::"},
    {Type::unlock, "unlock::"},
    {Type::lock, "lock::"},
    {Type::getOTP, "getOTP::"},
    {Type::getPassword, "getPassword::"},
    {Type::getAPIKey, "getAPIKey::"},
    {Type::getCertificate, "getCertificate::"},
    {Type::getNote, "getNote::"},
    {Type::getSSH, "getSSH::"},
    {Type::list, "list::"},
    {Type::auditVerify, "auditVerify::"},
    {Type::addPassword, "addItem::"},
    {Type::updatePassword, "updateItem::"},
    {Type::deletePassword, "deleteItem::"},
    {Type::convertPasswordToAPIKey, "updateItem::"},
    {Type::addAPIKey, "addItem::"},
    {Type::updateAPIKey, "updateItem::"},
    {Type::deleteAPIKey, "deleteItem::"},
    {Type::addCertificate, "addItem::"},
    {Type::updateCertificate, "updateItem::"},
    {Type::deleteCertificate, "deleteItem::"},
    {Type::addNote, "addItem::"},
    {Type::updateNote, "updateItem::"},
    {Type::deleteNote, "deleteItem::"},
    {Type::addSSH, "addItem::"},
    {Type::updateSSH, "updateItem::"},
    {Type::deleteSSH, "deleteItem::"},
    {Type::deleteVaultFolder, "deleteItem::"},
    {Type::createAccess, "addItem::"},
    {Type::listAccess, "listAccessCredentials::"},
    {Type::revokeAccess, "revokeAccessCredential::"},
    {Type::validateAccess, "validateAccessCredential::"},
    {Type::terminalPairingComplete, "completeTerminalPairing::"},
};

// Answers with a default-constructed reply record of the type, which expectRoundTrip() compares
// against. The id is echoed from the request, or random when there is none to echo, as with ping.
template <Type RequestType>
void answerWithDefaultReply(const platform::XPCCall& call, const platform::XPCReply& reply) {
    using Reply = typename BridgeClientCall<RequestType>::Reply;
    const auto request = call.data ? BridgeRequest::decodeReceived(call.data->span()) : std::nullopt;
    const auto id = request ? request->id : platform::Uuid::random();
    reply(SecretBytes(BridgeCoder::encode(BridgeResponseBuilder::success(id, Reply{}))));
}

TEST_F(BridgeClientCalls, EachRequestTravelsByItsMethodWithItsBodyAndReadsItsReplyRecord) {
    // One connection carries all the round trips, so this also shows that it stays usable from
    // call to call.
    SocketCaller caller(client_);
    for (const auto& route : routes) {
        ASSERT_TRUE(bridgeClientMethod(route.type)) << rawValue(route.type);
        // The typed call needs its request type as a template argument, but route.type is known
        // only at run time. The switch bridges the two: each case names the type as a constant.
        switch (route.type) {
#define QUORVEL_ROUND_TRIP(name)                                                                             \
    case Type::name:                                                                                         \
        serve(answerWithDefaultReply<Type::name>);                                                           \
        expectRoundTrip<Type::name>(caller, route.selector);                                                 \
        break;
            QUORVEL_ROUND_TRIP(ping)
            QUORVEL_ROUND_TRIP(status)
            QUORVEL_ROUND_TRIP(unlock)
            QUORVEL_ROUND_TRIP(lock)
            QUORVEL_ROUND_TRIP(getOTP)
            QUORVEL_ROUND_TRIP(getPassword)
            QUORVEL_ROUND_TRIP(getAPIKey)
            QUORVEL_ROUND_TRIP(getCertificate)
            QUORVEL_ROUND_TRIP(getNote)
            QUORVEL_ROUND_TRIP(getSSH)
            QUORVEL_ROUND_TRIP(list)
            QUORVEL_ROUND_TRIP(auditVerify)
            QUORVEL_ROUND_TRIP(addPassword)
            QUORVEL_ROUND_TRIP(updatePassword)
            QUORVEL_ROUND_TRIP(deletePassword)
            QUORVEL_ROUND_TRIP(convertPasswordToAPIKey)
            QUORVEL_ROUND_TRIP(addAPIKey)
            QUORVEL_ROUND_TRIP(updateAPIKey)
            QUORVEL_ROUND_TRIP(deleteAPIKey)
            QUORVEL_ROUND_TRIP(addCertificate)
            QUORVEL_ROUND_TRIP(updateCertificate)
            QUORVEL_ROUND_TRIP(deleteCertificate)
            QUORVEL_ROUND_TRIP(addNote)
            QUORVEL_ROUND_TRIP(updateNote)
            QUORVEL_ROUND_TRIP(deleteNote)
            QUORVEL_ROUND_TRIP(addSSH)
            QUORVEL_ROUND_TRIP(updateSSH)
            QUORVEL_ROUND_TRIP(deleteSSH)
            QUORVEL_ROUND_TRIP(deleteVaultFolder)
            QUORVEL_ROUND_TRIP(createAccess)
            QUORVEL_ROUND_TRIP(listAccess)
            QUORVEL_ROUND_TRIP(revokeAccess)
            QUORVEL_ROUND_TRIP(validateAccess)
            QUORVEL_ROUND_TRIP(terminalPairingComplete)
#undef QUORVEL_ROUND_TRIP
        default:
            // Catches a route added to the table without a case above, which would otherwise pass
            // untested. The reverse is not caught: a case without a route is simply not run.
            ADD_FAILURE() << "no round trip for " << rawValue(route.type);
        }
    }
}

TEST_F(BridgeClientCalls, EveryWayACallFailsReachesTheCallerTyped) {
    using Kind = BridgeCallError::Kind;
    using Call = BridgeClientCall<Type::getPassword>;
    // Each row pairs a scripted answer with the kind of error expected. Only a transport error of
    // the bridge itself carries a refusal; the other rows expect none.
    const struct {
        const char* name;
        Answer answer;
        Kind kind;
        std::optional<BridgeErrorPayload> refusal;
    } cases[] = {
        {"the bridge's transport error",
         [](const platform::XPCCall&, const platform::XPCReply& reply) {
             // Passes through BridgeTransportError::make() on one side and is read back on the
             // other, so code and message must come out as they went in.
             reply(std::nullopt, BridgeTransportError::make(BridgeErrorCode::invalidRequest,
                                                            "Failed to decode getPassword request"));
         },
         Kind::refused,
         BridgeErrorPayload{BridgeErrorCode::invalidRequest, "Failed to decode getPassword request",
                            std::nullopt}},
        {"another transport error",
         [](const platform::XPCCall&, const platform::XPCReply& reply) {
             // The foreign domain keeps this from being read as the bridge's refusal, so it counts
             // as a general failure without a payload.
             reply(std::nullopt, platform::XPCError{"org.example", 7, {}});
         },
         Kind::failed, std::nullopt},
        {"no document",
         [](const platform::XPCCall&, const platform::XPCReply& reply) { reply(std::nullopt); }, Kind::empty,
         std::nullopt},
        {"not JSON",
         [](const platform::XPCCall&, const platform::XPCReply& reply) { replyWith(reply, "pong"); },
         Kind::unreadable, std::nullopt},
        {"another type's reply",
         [](const platform::XPCCall& call, const platform::XPCReply& reply) {
             const auto request = BridgeRequest::decodeReceived(call.data->span());
             // Valid JSON, a successful response and the right id, but the payload is a write
             // result where getPassword expects a password record. The call must report it as
             // unreadable and not return a half-filled payload.
             replyWith(reply, BridgeCoder::encode(BridgeResponseBuilder::success(
                                  request->id, WriteResultPayload{"id", "Password updated"})));
         },
         Kind::unreadable, std::nullopt},
    };
    // Shared by all cases, so each one after the first also shows that a failed call leaves the
    // connection usable.
    SocketCaller caller(client_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.answer);
        const auto result = Call::call(caller, draft(), timeout);
        // Stops the test at the first wrong success, since error() is meaningful only for a failed
        // result.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().refusal, c.refusal);
    }

    // A failed reply is an answer: the bridge's error, typed.
    const auto pairing = platform::Uuid::random();
    // Here the failure travels inside a response document, not as a transport error. The call
    // itself therefore succeeds, and the error sits in response.error, together with the pairing
    // id that a transport error does not carry.
    serve([&](const platform::XPCCall& call, const platform::XPCReply& reply) {
        const auto request = BridgeRequest::decodeReceived(call.data->span());
        replyWith(reply,
                  BridgeCoder::encode(BridgeResponseBuilder::failure(
                      request->id, BridgeErrorCode::requiresPairing, "Enter the pairing code.", pairing)));
    });
    const auto sent = draft();
    const auto refused = Call::call(caller, sent, timeout);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused.value().answers(sent.id));
    EXPECT_FALSE(refused.value().response.payload);
    EXPECT_EQ(refused.value().response.error,
              (BridgeErrorPayload{BridgeErrorCode::requiresPairing, "Enter the pairing code.", pairing}));
}

TEST_F(BridgeClientCalls, ABridgeThatIsSilentOrAbsentIsTold) {
    using Kind = BridgeCallError::Kind;
    using Call = BridgeClientCall<Type::status>;
    {
        // No serve() has run yet in this test, so nothing listens on the socket. The block ends
        // this caller before the listener starts, and the next part opens a new connection.
        SocketCaller caller(client_);
        const auto absent = Call::call(caller, draft(), timeout);
        ASSERT_FALSE(absent);
        EXPECT_EQ(absent.error().kind, Kind::connectionLost);
    }

    // Held until the test ends: the call gives up first.
    std::vector<platform::XPCReply> held;
    std::mutex heldMutex;
    std::condition_variable heldChanged;
    // Captures locals of this test by reference, although the listener belongs to the fixture and
    // would outlive them; the end of the test has to take care of that.
    serve([&](const platform::XPCCall&, const platform::XPCReply& reply) {
        const std::lock_guard lock(heldMutex);
        held.push_back(reply);
        heldChanged.notify_all();
    });
    SocketCaller caller(client_);
    // Short, because the test always waits it out in full: no reply is ever sent.
    const auto silent = Call::call(caller, draft(), std::chrono::milliseconds(200));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, Kind::timedOut);
    // On a loaded machine the call can give up before the bridge has even
    // read it: wait for that, so that no handler runs once this test's
    // state is gone.
    {
        std::unique_lock lock(heldMutex);
        // The predicate is checked before waiting, so a handler that ran and notified earlier is
        // not missed: `held` is then already filled and the wait returns at once.
        EXPECT_TRUE(heldChanged.wait_for(lock, timeout, [&] { return !held.empty(); }));
    }
    // Ends the listener while `held`, its mutex and its condition variable are still alive; left
    // to the fixture it would go only after them.
    listener_.reset();
}

// The middle of the Base64 text a request's body travels as inside its
// envelope: a copy of the envelope left behind would hold it.
std::string bodyTextOf(const BridgeRequest& request) {
    // Cuts 24 characters from the middle: for a body text of 80 characters it starts at 80 / 2 -
    // 12 = 28 and ends before 52. The text must have at least 24 characters; with fewer the
    // unsigned subtraction wraps around and substr() throws.
    const auto envelope = BridgeCoder::decodeValue(BridgeCoder::encode(request));
    const auto& body = envelope.at("body").get_ref<const Json::string_t&>();
    return std::string(body.substr(body.size() / 2 - 12, 24));
}

TEST_F(BridgeClientCalls, NoCopyOfASecretIsLeftUnwipedOnTheCallersSide) {
    // All four are longer than 30 characters, beyond the small-string buffer of the usual standard
    // libraries, so a copy in a std::string lives on the heap, where the watch can see it freed.
    // Shorter values would make the test blind to such copies.
    const std::string password = "hunter2-0f8e41b7c3d95a26-the-password";
    const std::string sessionToken = "c2Vzc2lvbi01ZDdhOTFiZTNmMDQyYzY4LXRva2Vu";
    const std::string code = "pairing-8c31e7a0d5f24b96-the-code";
    const std::string accessToken = "qv_3b9f0e6a1c7d45e2-the-automation-token";
    const auto expiry = *platform::parseISO8601("2030-01-02T03:04:05Z");
    // Builds its answers with ordinary strings that hold the secrets. They are freed on the
    // server's side, outside the calling thread that the watch covers, so they do not count.
    serve([&](const platform::XPCCall& call, const platform::XPCReply& reply) {
        const auto request = BridgeRequest::decodeReceived(call.data->span());
        std::string document;
        switch (request->type) {
        case Type::getPassword: {
            PasswordPayload payload{};
            payload.password = SecretBytes(password);
            document = BridgeCoder::encode(
                BridgeResponseBuilder::success(request->id, payload, SecretBytes(sessionToken), expiry));
            break;
        }
        case Type::terminalPairingComplete:
            document = BridgeCoder::encode(BridgeResponseBuilder::success(
                request->id, TerminalPairingSessionPayload{platform::Uuid::random(), expiry, 15,
                                                           SecretBytes(sessionToken)}));
            break;
        case Type::createAccess:
            document = BridgeCoder::encode(BridgeResponseBuilder::success(
                request->id, AutomationCredentialIssuedPayload{{}, SecretBytes(accessToken)}));
            break;
        // Reached by the addPassword call, whose reply is a plain write result with no secret in
        // it.
        default:
            document = BridgeCoder::encode(
                BridgeResponseBuilder::success(request->id, WriteResultPayload{"id", "Password added"}));
            break;
        }
        reply(SecretBytes(document));
    });
    SocketCaller caller(client_);
    // The watch sees what it is meant to: a plain copy freed unwiped.
    {
        // Declared before the watch and so destroyed after it: the search texts hold the secret
        // themselves and must not be freed while the watch is running.
        const std::vector<std::string> texts{password};
        testing::FreedMemoryWatch watch(texts);
        { const std::string copy = password; }
        EXPECT_EQ(watch.unwipedBlocks(), 1u);
    }

    // Replaces the draft's short token with the one being searched for, so that the session token
    // is watched on its way out as well.
    auto withToken = [&] {
        auto request = draft();
        request.sessionToken = SecretBytes(sessionToken);
        return request;
    };
    // Runs `call`, a whole typed call from its request to the end of its
    // answer, watching for any of the secrets (and `envelope`, a request's
    // body as it travels) in what this thread frees.
    const auto leavesNoCopy = [&](std::optional<std::string> envelope, const auto& call) {
        std::vector<std::string> texts = {password, sessionToken, code, accessToken};
        if (envelope) {
            texts.push_back(*envelope);
        }
        // Starts only after the search texts are complete, since push_back() may move them and
        // free their old storage.
        testing::FreedMemoryWatch watch(texts);
        // The callers keep their result as a local of this lambda, so the response and its
        // document are also destroyed under the watch.
        call();
        EXPECT_EQ(watch.unwipedBlocks(), 0u);
    };

    {
        SCOPED_TRACE("a read: its secret and the session it opens");
        using Call = BridgeClientCall<Type::getPassword>;
        auto request = withToken();
        leavesNoCopy(std::nullopt, [&] {
            const auto result = Call::call(caller, std::move(request), timeout);
            ASSERT_TRUE(result);
            // Shows that the secrets really arrived; a count of zero would mean little if the call
            // had carried none.
            EXPECT_EQ(result.value().response.payload->password.view(), password);
            EXPECT_EQ(result.value().response.sessionToken->view(), sessionToken);
        });
    }
    {
        SCOPED_TRACE("a write: the secret in its body");
        using Call = BridgeClientCall<Type::addPassword>;
        PasswordWritePayload body;
        body.name = "GitHub";
        body.password = SecretBytes(password);
        auto request = withToken();
        // bodyTextOf() makes plain copies of the envelope, but as an argument it is finished
        // before leavesNoCopy() starts its watch. The request is passed to it first and moved into
        // the call only afterwards. The envelope needs a search text of its own because Base64
        // hides the password's plain spelling.
        leavesNoCopy(bodyTextOf(Call::request(request, body)),
                     [&] { EXPECT_TRUE(Call::call(caller, std::move(request), body, timeout)); });
    }
    {
        SCOPED_TRACE("a pairing: the code sent and the session received");
        using Call = BridgeClientCall<Type::terminalPairingComplete>;
        // The code is looked for in two forms: as plain text, which is always among the search
        // texts, and as the Base64 of the body that carries it.
        const TerminalPairingCompletionRequest body{platform::Uuid::random(), code};
        auto request = draft();
        leavesNoCopy(bodyTextOf(Call::request(request, body)), [&] {
            const auto result = Call::call(caller, std::move(request), body, timeout);
            ASSERT_TRUE(result);
            EXPECT_EQ(result.value().response.payload->sessionToken.view(), sessionToken);
        });
    }
    {
        SCOPED_TRACE("an access credential: the token handed out once");
        using Call = BridgeClientCall<Type::createAccess>;
        // The secret travels only in the answer here. The default body holds none, so there is no
        // envelope text to look for.
        auto request = draft();
        leavesNoCopy(std::nullopt, [&] {
            const auto result =
                Call::call(caller, std::move(request), AccessCreateApprovalPayload{}, timeout);
            ASSERT_TRUE(result);
            EXPECT_EQ(result.value().response.payload->token.view(), accessToken);
        });
    }
}

} // namespace
} // namespace quorvel
