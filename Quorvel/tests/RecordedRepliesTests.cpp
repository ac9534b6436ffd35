// The bridge of the bridge role's own runtime, asked every request type the
// good way and the bad ways, answers exactly what it answered when the table
// in data/RecordedReplies.txt was recorded. Only what changes from run to
// run (fresh identifiers, clock times, session and access tokens, codes) is
// masked. QUORVEL_RECORD_REPLIES=<file> writes the table instead.

#include "Quorvel/Runtime/BridgeHostRuntime.hpp"

#include "TestSupport/BridgeHost/ScriptedApprover.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialLimiters.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeRequestRoutes.hpp"
#include "KeysteadBridgeIPC/Methods/BridgeXPCProtocol.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeRequest.hpp"
#include "KeysteadWire/Envelope/BridgeRequestType.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/XPC/XPCConnection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Shared by this process's signature and the runtime's own below, so that the two name the same
// team.
constexpr std::string_view team = "RECORDTEAM";

// This test program stands as the install's command-line tool, run by a
// shell of the system's terminal application; every other process is
// unsigned.
class RecordingCodeSigning final : public platform::CodeSigningProviding {
public:
    std::optional<platform::SigningInformation> signingInformation(std::int32_t pid) const override {
        // The test calls the bridge from its own process, so its own pid is the one that must look
        // like the command-line tool.
        if (pid == ::getpid()) {
            return platform::SigningInformation{"quorvel", std::string(team), "Developer ID Application",
                                                false};
        }
        // Whatever really started the test, a shell or a test runner, is shown as the terminal,
        // which keeps the answers independent of how the test was launched.
        if (pid == ::getppid()) {
            return platform::SigningInformation{"xterm", std::nullopt, std::nullopt, true};
        }
        return std::nullopt;
    }
    std::optional<platform::SigningInformation> ownSigningInformation() const override {
        return platform::SigningInformation{"app.quorvel.headless", std::string(team),
                                            "Developer ID Application", false};
    }
    std::optional<platform::BoundaryPeer> boundaryPeer(std::uint32_t, std::string_view) const override {
        return std::nullopt;
    }
};

// The XPC method that carries each request type, as its row names it; the
// types no method carries are sent by addItem.
BridgeXPCMethod methodOf(BridgeRequestType type) {
    // addItem is only a way to get such a request to the bridge. Code that must know whether a
    // type has a method asks bridgeRequestMethod itself, as the handler test does.
    return bridgeRequestMethod(type).value_or(BridgeXPCMethod::addItem);
}

// What a run changes by itself, masked so that two runs read the same.
std::string masked(std::string text) {
    // Static, so the patterns are compiled once and not for every reply. `$1` keeps the field's
    // name while its value goes: `"period":30` becomes `"period":<n>`. The `code` pattern takes
    // only quoted digits, so an error code spelled in words stays in the table and is still
    // compared. The identifier pattern skips the prefix that request() gives its own identifiers.
    static const std::vector<std::pair<std::regex, std::string>> masks = {
        {std::regex(R"re("(sessionToken|token|secret|digest|data)":"[^"]*")re"), R"re("$1":"<masked>")re"},
        {std::regex(R"re(keystead-backup-\d{4}-\d\d-\d\d)re"), "keystead-backup-<day>"},
        {std::regex(R"re("code":"\d+")re"), R"re("code":"<digits>")re"},
        {std::regex(R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)re"), "<date>"},
        // The requests' own identifiers are the table's, and stay.
        {std::regex(
             R"re((?!00000000-0000-4000-8000-)[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})re"),
         "<uuid>"},
        {std::regex(R"re("(remainingSeconds|period|expiresIn|sequence|count)":\d+)re"), R"re("$1":<n>)re"},
    };
    for (const auto& [pattern, replacement] : masks) {
        // Each mask works on the text the one before it left, so a new mask has to fit what
        // earlier ones have already replaced.
        text = std::regex_replace(text, pattern, replacement);
    }
    return text;
}

// Turns a result into the part of a table line after the label, such as `data {...}` or `error
// <domain> <code> key=value`. Data and error may both be present, and then both are written.
std::string describe(const platform::XPCResult& result) {
    std::ostringstream line;
    if (result.data) {
        line << "data " << masked(std::string(result.data->view()));
    }
    if (result.error) {
        line << (result.data ? " " : "") << "error " << result.error->domain << " " << result.error->code;
        // The details of an error can hold values that change between runs too, so they are masked
        // like the data.
        for (const auto& [key, value] : result.error->userInfo) {
            line << " " << key << "=" << masked(value);
        }
    }
    // Written out so that a result with nothing in it is still told apart from a line that was cut
    // short.
    if (!result.data && !result.error) {
        line << "empty";
    }
    return line.str();
}

class RecordedReplies : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order written here. Each one
    // may therefore use only those declared above it, and runtime_, which takes nearly all of
    // them, comes after them.
    RecordedReplies()
        : keychain_(std::make_shared<platform::EmbeddedKeychainBackend>(dataFolder()),
                    platform::systemClock()),
          distributed_(platform::DistributedNotificationCenter::defaultFolder()),
          defaults_(std::string(platform::UserDefaults::kSharedSuiteName)),
          logger_(log_, platform::systemClock()),
          services_(keychain_, executor_, notifications_, distributed_, defaults_, platform::systemClock(),
                    logger_),
          xpc_(2), runtime_({xpc_, defaults_, services_.legacyReconciliation(),
                             dataFolder() / "bin/quorvel-app", std::string("1.2.3"), keychain_, distributed_,
                             dataFolder(), dataFolder(), services_, executor_, invalidCredentialAttempts_,
                             deniedCredentialUses_, &approver_, &signing_, nullptr}) {}

    // Static, as the constructor calls it before the object is complete. Creating a folder that
    // already exists is no error, so it may be called any number of times. Nothing here empties
    // the folder: the next fixture with the same HOME finds what this one left.
    static fs::path dataFolder() {
        const fs::path folder = fs::path(std::getenv("HOME")) / "recorded";
        fs::create_directories(folder);
        return folder;
    }

    void SetUp() override {
        // The listener has to be up before the connection looks for the service. If it isn't, the
        // assertion ends SetUp, the test body is not run, and TearDown still is, with connection_
        // null.
        runtime_.listener().start();
        ASSERT_EQ(runtime_.listener().state(), platform::XPCListenerState::listening);
        connection_ = platform::XPCConnection::toService(xpc_, std::string(bridgeServiceName));
        // The interface is set before resume(), so the connection knows its methods by the time it
        // can carry a call.
        connection_->setRemoteInterface(BridgeXPCProtocol::interface());
        connection_->resume();
    }

    void TearDown() override {
        // The client's end goes first, so that no connection of the test is left when the listener
        // stops.
        connection_.reset();
        runtime_.listener().stop();
    }

    // Calls, serving the main thread while the reply is on its way.
    platform::XPCResult call(BridgeXPCMethod method, std::optional<platform::SecretBytes> data) {
        // Shared with the callback, because after a timeout this function returns while the reply
        // may still come; the late reply then sets a promise that is still alive.
        auto promise = std::make_shared<std::promise<platform::XPCResult>>();
        auto future = promise->get_future();
        connection_->call(std::string(BridgeXPCProtocol::describe(method).selector), std::move(data),
                          [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Waits in slices of 5 ms and runs the executor's pending work between them. A plain wait
        // on the future would hang for any request whose work is queued for this thread, as nobody
        // else here runs that queue.
        while (future.wait_for(5ms) != std::future_status::ready) {
            executor_.runPending();
            if (std::chrono::steady_clock::now() > deadline) {
                // Not an ASSERT, which can't be used in a function that returns a value. The empty
                // result becomes the line `empty`, so the following lines keep their places in the
                // table.
                ADD_FAILURE() << "no reply";
                return {};
            }
        }
        return future.get();
    }

    // Builds a request with everything in order; the bad cases take one and spoil a single part,
    // so that a refusal points to that part.
    BridgeRequest request(BridgeRequestType type, std::string query = {}) {
        BridgeRequest request;
        char id[40];
        // The first request of a test gets 00000000-0000-4000-8000-000000000001, 36 characters and
        // the closing zero in a buffer of 40. The count starts over with each test's own fixture.
        // Since identifiers are not masked, a request put in the middle shifts those of all later
        // ones, and the table has to be recorded again.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++requests_);
        request.id = *platform::Uuid::parse(id);
        request.type = type;
        request.query = std::move(query);
        request.context.isTTY = true;
        // The current time, since an old one is a bad case of its own; see the `stale` requests.
        request.context.timestamp = platform::systemClock().now();
        request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        // Process session 0 means the caller's own, so all requests of a run carry the same scope
        // and belong to one session.
        request.context.sessionScope = "tty:/dev/pts/7:sid:" + std::to_string(::getsid(0));
        request.context.requestedCommand = std::string(rawValue(type));
        return request;
    }

    // Takes the request by value, so the caller's copy keeps its own body.
    static BridgeRequest withBody(BridgeRequest request, std::string_view body) {
        request.body = platform::SecretBytes(body);
        return request;
    }

    // Every exchange of the recorded test passes through here and leaves exactly one line, in the
    // order sent, such as `status good -> <method>: data {...}`. The label alone tells the reader
    // which request a differing line belongs to.
    void send(const std::string& label, BridgeXPCMethod method, std::optional<platform::SecretBytes> data) {
        lines_.push_back(label + " -> " + std::string(BridgeXPCProtocol::describe(method).name) + ": " +
                         describe(call(method, std::move(data))));
    }

    void send(const std::string& label, const BridgeRequest& request) {
        send(label, methodOf(request.type), platform::SecretBytes(BridgeCoder::encode(request)));
    }

    // `good` means well formed, not successful: asking for an item named `nothing` is sent this
    // way too. Leaving out `body` sends no body at all, which is not the same as `{}`.
    void sendGood(BridgeRequestType type, std::string query = {}, std::optional<std::string_view> body = {}) {
        auto sent = request(type, std::move(query));
        if (body) {
            sent = withBody(std::move(sent), *body);
        }
        send(std::string(rawValue(type)) + " good", sent);
    }

    void expectBodiesOverTheirLimitsRefused(bool bulk);

    // The order of these members matters: what runtime_ is given stands above it and so is
    // destroyed after it, including the approver and the signing information it gets by address.
    platform::MainExecutor executor_;
    platform::Keychain keychain_;
    platform::NotificationCenter notifications_;
    platform::DistributedNotificationCenter distributed_;
    platform::UserDefaults defaults_;
    std::ostringstream log_;
    CoreLogger logger_;
    DataServices services_;
    platform::XPCRuntime xpc_;
    testing::ScriptedApprover approver_;
    RecordingCodeSigning signing_;
    AutomationCredentialInvalidAttemptLimiter invalidCredentialAttempts_{8, std::chrono::seconds(60)};
    AutomationCredentialDeniedUseLimiter deniedCredentialUses_{3, std::chrono::seconds(60)};
    BridgeHostRuntime runtime_;
    // Made in SetUp and not in the constructor, because the listener must be running first.
    std::shared_ptr<platform::XPCConnection> connection_;
    int requests_ = 0;
    std::vector<std::string> lines_;
};

// First one walk through a vault, where each reply depends on what the requests before it did,
// then the bad requests for every type and every method. All lines are gathered before the
// comparison, so one run shows every difference.
TEST_F(RecordedReplies, EveryRequestTypeAnswersAsRecorded) {
    using T = BridgeRequestType;
    // A person's session, and a vault walked through every kind.
    send("ping", BridgeXPCMethod::ping, std::nullopt);
    sendGood(T::status);
    sendGood(T::unlock);
    // The names given here are the ones that the get, update and delete requests below ask for, so
    // the adds must come first.
    sendGood(T::addPassword, {},
             R"({"name":"github","username":"me","password":"hunter2","website":"github.com"})");
    sendGood(T::addAPIKey, {}, R"({"name":"stripe","key":"sk_test_1"})");
    sendGood(T::addNote, {}, R"({"title":"wifi","content":"correct horse"})");
    sendGood(T::addCertificate, {}, R"({"name":"tls","certificate":"not a certificate"})");
    sendGood(T::addSSH, {}, R"({"name":"deploy","publicKey":"ssh-ed25519 AAAA","privateKey":"key"})");
    sendGood(T::ensureVaultFolder, {}, R"({"path":"work"})");
    sendGood(T::list);
    sendGood(T::workspaceMetadata, {}, R"({})");
    sendGood(T::chromeAutofillMatches, {}, R"({"url":"https://github.com"})");
    sendGood(T::getPassword, "github");
    sendGood(T::getAPIKey, "stripe");
    sendGood(T::getNote, "wifi");
    sendGood(T::getCertificate, "tls");
    sendGood(T::getSSH, "deploy");
    sendGood(T::getOTP, "nothing");
    sendGood(T::getPassword, "nothing");
    sendGood(T::updatePassword, "github", R"({"username":"you"})");
    sendGood(T::updateAPIKey, "stripe", R"({"website":"stripe.com"})");
    sendGood(T::updateNote, "wifi", R"({"content":"battery staple"})");
    sendGood(T::updateCertificate, "tls", R"({"notes":"old"})");
    sendGood(T::updateSSH, "deploy", R"({"comment":"ci"})");
    // From here on `github` is an API key, which is why it is deleted below with deleteAPIKey, and
    // deletePassword is left with a name that was never added.
    sendGood(T::convertPasswordToAPIKey, "github", R"({"targetType":"api-key"})");
    sendGood(T::auditVerify);
    sendGood(T::exportAccounts);
    sendGood(T::createAccess, {}, R"({"name":"ci","scope":"read"})");
    sendGood(T::listAccess, {}, R"({})");
    sendGood(T::validateAccess, {}, R"({"token":"nothing"})");
    sendGood(T::revokeAccess, {}, R"({"id":"nothing"})");
    sendGood(T::deleteAPIKey, "github");
    sendGood(T::deleteAPIKey, "stripe");
    sendGood(T::deleteNote, "wifi");
    sendGood(T::deleteCertificate, "tls");
    sendGood(T::deleteSSH, "deploy");
    sendGood(T::deletePassword, "nothing");
    sendGood(T::deleteVaultFolder, {}, R"({"path":"work"})");
    // Last in the walk, so the bad requests start after a lock.
    sendGood(T::lock);

    // Each type the bad ways, and with an empty record as its body.
    for (const auto type : allBridgeRequestTypes) {
        // Seven lines for each type. The query `x` names nothing the walk added, so a request that
        // does get through finds no item of the walk.
        const std::string name(rawValue(type));
        send(name + " empty body", withBody(request(type, "x"), "{}"));
        send(name + " no body", request(type, "x"));
        send(name + " body not JSON", withBody(request(type, "x"), "not json"));
        // One byte more than the type accepts; with exactly maximumBodySize(type) bytes the limit
        // would not be exceeded.
        send(name + " body over its limit",
             withBody(request(type, "x"), std::string(maximumBodySize(type) + 1, ' ')));
        auto stale = request(type, "x");
        stale.context.timestamp = *platform::parseISO8601("2020-01-01T00:00:00Z");
        send(name + " stale", stale);
        auto old = request(type, "x");
        old.context.securityProtocolVersion = 3;
        send(name + " old protocol", old);
        auto wrongMethod = request(type, "x");
        // The type and the method must disagree for every type. Types that belong to `list`
        // therefore go to getOTP, and all others to `list`.
        send(name + " on another method",
             methodOf(type) == BridgeXPCMethod::list ? BridgeXPCMethod::getOTP : BridgeXPCMethod::list,
             platform::SecretBytes(BridgeCoder::encode(wrongMethod)));
    }
    // Each method without data and with data that is no request.
    for (const auto& method : BridgeXPCProtocol::methods()) {
        const std::string name(method.name);
        send(name + " no data", method.method, std::nullopt);
        // Sent as raw bytes past BridgeCoder, which could only produce a well-formed request.
        send(name + " not JSON", method.method, platform::SecretBytes(std::string_view("{not json")));
    }

    std::string table;
    for (const auto& line : lines_) {
        table += line + "\n";
    }
    // Recording comes before the comparison and skips the rest, so such a run is reported as
    // skipped and not as passed.
    if (const char* recording = std::getenv("QUORVEL_RECORD_REPLIES")) {
        std::ofstream(recording) << table;
        GTEST_SKIP() << "recorded into " << recording;
    }
    std::ifstream recorded(std::string(QUORVEL_TEST_DATA_DIR) + "/RecordedReplies.txt");
    ASSERT_TRUE(recorded) << "no recorded table";
    std::vector<std::string> expected;
    for (std::string line; std::getline(recorded, line);) {
        expected.push_back(line);
    }
    // Has to stop the test, as the loop below reads `expected` by the index of lines_. A new
    // request type adds seven lines and a new method two, so either one ends here until the table
    // is recorded again.
    ASSERT_EQ(expected.size(), lines_.size());
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        EXPECT_EQ(lines_[index], expected[index]);
    }
}

// Sends nothing: it compares the runtime's table of handlers with the routes of the request types.
TEST_F(RecordedReplies, EveryAnsweredTypeHasExactlyOneHandlerOnItsOwnMethod) {
    const auto& handlers = runtime_.handler().requestHandlers();
    std::vector<BridgeRequestType> answered;
    for (const auto type : allBridgeRequestTypes) {
        SCOPED_TRACE(std::string(rawValue(type)));
        // Not methodOf(), whose fallback to addItem would make a type without a method look as if
        // it had one.
        const auto method = bridgeRequestMethod(type);
        if (!method) {
            continue;
        }
        const auto* handler = handlers.find(type, *method);
        // Collected in the order of allBridgeRequestTypes and compared as a whole with the
        // handlers' own types after the loop, which catches an additional or repeated handler that
        // the search by type would miss.
        answered.push_back(type);
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->type, type);
        EXPECT_EQ(handler->method, *method);
        EXPECT_EQ(handler->executor, bridgeRequestExecutor(type));
    }
    // No handler of a type that no method carries, and none twice.
    EXPECT_EQ(handlers.types(), answered);
    // The types one method carries all run where that method's run, so that
    // what a method does with a request of another type waits as its own.
    for (const auto type : answered) {
        // forMethod() gives one handler for the method. Holding every type of that method against
        // it shows that they all share one executor. The method can be dereferenced, as `answered`
        // holds only types that have one.
        const auto* own = handlers.forMethod(*bridgeRequestMethod(type));
        ASSERT_NE(own, nullptr) << rawValue(type);
        EXPECT_EQ(own->executor, bridgeRequestExecutor(type)) << rawValue(type);
    }
}

// Each request type whose limit `bulk` says, sent with a body one byte
// larger than its type accepts, is refused before any handler reads it.
void RecordedReplies::expectBodiesOverTheirLimitsRefused(bool bulk) {
    for (const auto type : allBridgeRequestTypes) {
        const auto method = methodOf(type);
        // The two tests split the types between them by this comparison: a limit equal to
        // bridgeRequestBodyLimit is not bulk, one byte more is. Together they reach every type
        // whose method takes a request.
        if ((maximumBodySize(type) > bridgeRequestBodyLimit) != bulk ||
            BridgeXPCProtocol::describe(method).argument != BridgeXPCArgument::request) {
            // Ping's method carries no request at all, so no body reaches it.
            continue;
        }
        const auto sent = withBody(request(type, "x"), std::string(maximumBodySize(type) + 1, ' '));
        // Uses call() and not send(), since the checks need the result itself and not its line for
        // the table.
        const auto result = call(method, platform::SecretBytes(BridgeCoder::encode(sent)));
        // The refusal is expected as an ordinary reply with an error inside, not as a failure of
        // the connection. ASSERT, because the data is read next; a failure here ends the loop, so
        // later types are not tried.
        ASSERT_TRUE(result.data) << rawValue(type) << ": " << describe(result);
        EXPECT_FALSE(result.error) << rawValue(type);
        const auto reply = BridgeCoder::decode<BridgeResponse<std::string>>(result.data->view());
        // The reply names the request it refuses, so a caller can match the two even though the
        // body was not accepted.
        EXPECT_EQ(reply.id, sent.id) << rawValue(type);
        ASSERT_TRUE(reply.error) << rawValue(type);
        EXPECT_EQ(reply.error->code, BridgeErrorCode::invalidRequest) << rawValue(type);
        EXPECT_EQ(reply.error->message, XPCRequestHandler::bodyTooLargeMessage) << rawValue(type);
    }
}

TEST_F(RecordedReplies, EveryRequestTypeRefusesABodyOneByteOverItsLimit) {
    // Types whose limit is at most bridgeRequestBodyLimit.
    expectBodiesOverTheirLimitsRefused(false);
}

TEST_F(RecordedReplies, EveryBulkRequestTypeRefusesABodyOneByteOverItsLimit) {
    // Types allowed more than bridgeRequestBodyLimit; each is held to its own larger limit, not to
    // the common one.
    expectBodiesOverTheirLimitsRefused(true);
}

} // namespace
} // namespace quorvel
