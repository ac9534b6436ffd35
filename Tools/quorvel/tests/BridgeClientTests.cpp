/*
 * Tests the tool's side of its talk with the bridge by putting a listener under the bridge's
 * service name in the same process. A test gives serve() an answer function, then calls runVerb(),
 * which sends one verb through a new BridgeClient and catches the exit status and both output
 * streams. The listener's handler records status requests and passes each call on to the answer,
 * under the fixture's mutex. Tests that want no bridge, or one that turns callers away, skip
 * serve(). The start hint test stands outside the fixture and works on paths alone.
 */
#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/XPC/XPCListener.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace quorvel::cli {
namespace {

using platform::SecretBytes;

// A stand-in bridge whose answers each test writes.
class QuorvelCLIBridge : public ::testing::Test {
protected:
    using Answer = std::function<void(platform::XPCCall, platform::XPCReply)>;

    // Sets answer_ before the listener exists, since a call may arrive as soon as it starts. The
    // ASSERT returns only from serve(), so after a failed start the test itself still runs on.
    void serve(Answer answer) {
        answer_ = std::move(answer);
        listener_ = std::make_unique<platform::XPCListener>(
            runtime_, std::string(bridgeServiceName), [this](const auto& connection) {
                connection->setExportedInterface(
                    BridgeXPCProtocol::interface(), [this](platform::XPCCall call, platform::XPCReply reply) {
                        // The lock covers the answer as well as lastRequest_, so answers run one
                        // at a time. An answer must not lock mutex_ itself, and a test must not
                        // hold it while it runs a verb.
                        const std::lock_guard lock(mutex_);
                        // Other methods leave lastRequest_ as it was. Data that can't be decoded
                        // goes on to the answer all the same.
                        if (call.method == "status::" && call.data) {
                            lastRequest_ = BridgeCoder::tryDecode<BridgeRequest>(call.data->span());
                        }
                        answer_(std::move(call), std::move(reply));
                    });
                return true;
            });
        ASSERT_FALSE(listener_->start());
    }

    // Both streams are emptied first, so what a test reads afterwards comes from the last call
    // alone. The cli:: on the inner call is needed because this method hides the free function of
    // the same name.
    int runVerb(Verb verb, OutputFormat format = OutputFormat::table) {
        BridgeClient bridge(runtime_);
        out_.str("");
        err_.str("");
        ClientFacts facts;
        facts.sessionScope = "tty:/dev/pts/3:sid:4242";
        return cli::runVerb(verb, format, bridge, facts, out_, err_);
    }

    // The smallest payload the tests need. Nothing here describes an installed command-line tool,
    // which the ping table shows as "not installed".
    static BridgePingPayload payload() {
        BridgePingPayload payload;
        payload.protocolVersion = "4";
        payload.appVersion = "0.1.0";
        payload.sessionActive = false;
        payload.cliAccessEnabled = false;
        return payload;
    }

    static void replyWith(const platform::XPCReply& reply, const std::string& document) {
        reply(SecretBytes(document));
    }

    std::ostringstream out_;
    std::ostringstream err_;
    std::mutex mutex_;
    // Guarded by mutex_, because the handler writes it while the test reads it.
    std::optional<BridgeRequest> lastRequest_;
    Answer answer_;
    std::unique_ptr<platform::XPCListener> listener_;
    platform::XPCRuntime runtime_{2};
};

TEST_F(QuorvelCLIBridge, PingPrintsTheBridgesAnswerAsATableOrItsDocument) {
    serve([](platform::XPCCall, platform::XPCReply reply) {
        // The answer carries a random identifier and ping still succeeds. Only the status test
        // asks for a matching one.
        replyWith(reply,
                  BridgeCoder::encode(BridgeResponseBuilder::success(platform::Uuid::random(), payload())));
    });
    EXPECT_EQ(runVerb(Verb::ping), ExitStatus::success) << err_.str();
    EXPECT_EQ(out_.str(), "Protocol version   4\n"
                          "App version        0.1.0\n"
                          "Command-line tool  not installed\n"
                          "CLI session        none\n"
                          "CLI access         disabled\n");
    EXPECT_EQ(runVerb(Verb::ping, OutputFormat::json), ExitStatus::success);
    const auto document = platform::json::parse(out_.str());
    // With the json format the output is the whole envelope, so the payload sits one level down.
    EXPECT_EQ(document.at("payload").at("protocolVersion"), "4");
    EXPECT_TRUE(err_.str().empty());
}

TEST_F(QuorvelCLIBridge, StatusSendsAnHonestContextAndChecksTheAnswerIsItsOwn) {
    // Captured by reference, so flipping it changes the next answer without a new listener. False
    // echoes the request's identifier, true sends a random one.
    bool answerAnother = false;
    serve([&](platform::XPCCall call, platform::XPCReply reply) {
        const auto request = BridgeCoder::decode<BridgeRequest>(call.data->span());
        replyWith(reply, BridgeCoder::encode(BridgeResponseBuilder::success(
                             answerAnother ? platform::Uuid::random() : request.id, payload())));
    });
    EXPECT_EQ(runVerb(Verb::status), ExitStatus::success) << err_.str();
    {
        // Held only for this block: the second runVerb() below needs the handler to take the same
        // mutex, and would wait for an answer that can't come.
        const std::lock_guard lock(mutex_);
        ASSERT_TRUE(lastRequest_);
        EXPECT_EQ(lastRequest_->type, BridgeRequestType::status);
        EXPECT_EQ(lastRequest_->context.requestedCommand, "status");
        EXPECT_EQ(lastRequest_->context.sessionScope, "tty:/dev/pts/3:sid:4242");
        EXPECT_EQ(lastRequest_->context.securityProtocolVersion, 4);
        EXPECT_FALSE(lastRequest_->body);
        // The first row echoes the request's identifier.
        const std::string first = out_.str().substr(0, out_.str().find('\n'));
        EXPECT_TRUE(first.starts_with("Request ")) << first;
        // The row must end in the identifier the bridge received, in capitals, which ties the
        // printed answer to this very request.
        EXPECT_TRUE(first.ends_with(" " + lastRequest_->id.uppercaseString())) << first;
    }
    answerAnother = true;
    EXPECT_EQ(runVerb(Verb::status), ExitStatus::failure);
    EXPECT_EQ(err_.str(), "quorvel: The bridge answered another request.\n");
    // A mismatched answer must not be printed at all, not even in part.
    EXPECT_TRUE(out_.str().empty());
}

TEST_F(QuorvelCLIBridge, RefusalsAndUnreadableAnswersFailWithTheBridgesMessage) {
    // These cases cover the ways an answer can come and still be no success: an error beside the
    // reply, a failure envelope, bytes that are no envelope, and neither data nor error. The first
    // two pass the bridge's own words on, the others get a sentence from the tool. All of them
    // exit with failure, not unavailable, because something did answer.
    const struct {
        const char* name;
        Answer answer;
        std::string message;
    } cases[] = {
        {"transport error",
         [](platform::XPCCall, platform::XPCReply reply) {
             reply(std::nullopt, BridgeTransportError::make(BridgeErrorCode::invalidRequest,
                                                            "Failed to decode status request"));
         },
         "quorvel: Failed to decode status request\n"},
        {"failed envelope",
         [](platform::XPCCall, platform::XPCReply reply) {
             replyWith(reply, BridgeCoder::encode(BridgeResponseBuilder::failure(
                                  platform::Uuid::random(), BridgeErrorCode::policyDenied,
                                  "SSH access not allowed")));
         },
         "quorvel: SSH access not allowed\n"},
        {"not JSON", [](platform::XPCCall, platform::XPCReply reply) { replyWith(reply, "pong"); },
         "quorvel: The bridge's reply could not be read.\n"},
        {"no data", [](platform::XPCCall, platform::XPCReply reply) { reply(std::nullopt); },
         "quorvel: The bridge answered with nothing.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old listener goes first, because its handler calls answer_, which serve() is about
        // to replace.
        listener_.reset();
        serve(c.answer);
        EXPECT_EQ(runVerb(Verb::ping), ExitStatus::failure);
        EXPECT_EQ(err_.str(), c.message);
        EXPECT_TRUE(out_.str().empty());
    }
}

TEST_F(QuorvelCLIBridge, ABridgeThatIsNotThereOrRefusesTheToolIsUnreachable) {
    // serve() hasn't been called yet, so nothing listens at the socket path.
    EXPECT_EQ(runVerb(Verb::ping), ExitStatus::unavailable);
    EXPECT_NE(err_.str().find("not reachable at " + BridgeClient::socketPath()->string()), std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("make run"), std::string::npos);

    // A listener that turns the tool away.
    listener_ = std::make_unique<platform::XPCListener>(runtime_, std::string(bridgeServiceName),
                                                        [](const auto&) { return false; });
    ASSERT_FALSE(listener_->start());
    // Turned away gives the same exit status as not there, but other words, so the person can tell
    // the two apart.
    EXPECT_EQ(runVerb(Verb::status), ExitStatus::unavailable);
    EXPECT_NE(err_.str().find("refused or closed"), std::string::npos) << err_.str();
}

// An installed program names its install's helpers, the tool in bin/ and
// the mcp commands' program beside them alike; only a build tree's names
// make run.
TEST(QuorvelCLIStartHint, TheInstallsOwnCommandIsNamed) {
    // HOME must be set, as a path can't be made from a null pointer.
    const auto prefix = std::filesystem::path(std::getenv("HOME")) / "hint-prefix";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "libexec/quorvel");
    // Empty files are enough, since the hint only names the helpers. The programs whose paths go
    // to startHint() are never created.
    for (const char* helper : {"quorvel-foreground", "quorvel-headless"}) {
        std::ofstream(prefix / "libexec/quorvel" / helper) << "";
    }
    // The hint spells out both helpers with their full paths, the foreground one first.
    const std::string byHand = "Start it with QUORVEL_ROLE=bridge " +
                               (prefix / "libexec/quorvel/quorvel-foreground").string() + " " +
                               (prefix / "libexec/quorvel/quorvel-headless").string();
    const std::string withService = byHand + ", or start the Quorvel.Bridge service.";
    // Without a user service manager there is no service to start.
    const std::string withoutService =
        byHand + ", in a shell of its own: no user service manager answers here, so no service starts it.";
    for (const bool manager : {true, false}) {
        SCOPED_TRACE(manager);
        const auto& installed = manager ? withService : withoutService;
        EXPECT_EQ(BridgeClient::startHint(prefix / "bin/quorvel", manager), installed);
        EXPECT_EQ(BridgeClient::startHint(prefix / "libexec/quorvel/quorvel", manager), installed);
        // The third path lies under build/ in the same prefix, so it shows that helpers elsewhere
        // in the prefix don't turn a build tree into an install.
        EXPECT_EQ(BridgeClient::startHint(prefix / "build/Tools/quorvel/quorvel", manager),
                  std::string("Start it with \"make run\" in the Quorvel source folder") +
                      (manager ? ", or start the Quorvel.Bridge service."
                               : ", in a shell of its own: no user service manager answers here, so no "
                                 "service starts it."));
    }
}

// A bridge that took the call and still works on it is not one that is
// not there.
TEST_F(QuorvelCLIBridge, ABridgeThatStillWaitsIsToldFromOneThatIsNotThere) {
    // Keeping the replies here leaves the call open without an answer, so the tool has to stop
    // waiting on its own.
    std::vector<platform::XPCReply> held;
    serve([&](platform::XPCCall, platform::XPCReply reply) { held.push_back(std::move(reply)); });
    EXPECT_EQ(runVerb(Verb::status), ExitStatus::failure);
    EXPECT_NE(err_.str().find("it is running and still waits"), std::string::npos) << err_.str();
    EXPECT_EQ(err_.str().find("not reachable"), std::string::npos) << err_.str();
    // The handler holds a reference to held, a local that dies before the fixture's members do, so
    // the listener has to go while held still exists.
    listener_.reset();
}

TEST_F(QuorvelCLIBridge, AuditVerifySaysWhetherTheChainHoldsAndFailsWhenItDoesNot) {
    // Picks the answer: true and false go out as success envelopes with that verdict, empty as a
    // failure envelope. The answer reads it by reference, so each change applies to the next call.
    std::optional<bool> valid = true;
    std::optional<std::string> setAside;
    serve([&](platform::XPCCall call, platform::XPCReply reply) {
        EXPECT_EQ(call.method, "auditVerify::");
        const auto request = BridgeCoder::decode<BridgeRequest>(call.data->span());
        EXPECT_EQ(request.type, BridgeRequestType::auditVerify);
        EXPECT_EQ(request.context.requestedCommand, "audit verify");
        if (valid) {
            replyWith(reply, BridgeCoder::encode(BridgeResponseBuilder::success(
                                 request.id, AuditVerifyPayload{*valid, setAside})));
        } else {
            replyWith(reply,
                      BridgeCoder::encode(BridgeResponseBuilder::failure(
                          request.id, BridgeErrorCode::appUnavailable, "Audit verification failed: locked")));
        }
    });
    EXPECT_EQ(runVerb(Verb::auditVerify), ExitStatus::success) << err_.str();
    EXPECT_EQ(out_.str(), "The audit log is intact.\n");
    EXPECT_TRUE(err_.str().empty());

    // A cut-off entry set aside leaves the chain whole, and is told.
    setAside = "/data/bridge_audit.log.torn";
    EXPECT_EQ(runVerb(Verb::auditVerify), ExitStatus::success) << err_.str();
    EXPECT_EQ(out_.str(), "The audit log is intact.\n");
    EXPECT_NE(err_.str().find("set aside in /data/bridge_audit.log.torn; its record is lost"),
              std::string::npos)
        << err_.str();
    // Cleared so that the next cases show the broken chain alone.
    setAside.reset();

    valid = false;
    // The bridge answered without error here, yet the verb fails, so a script can rely on the exit
    // status alone. As a table the verdict goes to standard error and standard output stays empty.
    EXPECT_EQ(runVerb(Verb::auditVerify), ExitStatus::failure);
    EXPECT_TRUE(out_.str().empty());
    EXPECT_NE(err_.str().find("altered"), std::string::npos) << err_.str();
    // As json the document is still printed, with valid set to false, and the exit status is
    // failure just the same.
    EXPECT_EQ(runVerb(Verb::auditVerify, OutputFormat::json), ExitStatus::failure);
    EXPECT_EQ(platform::json::parse(out_.str()).at("payload").at("valid"), false);

    valid.reset();
    EXPECT_EQ(runVerb(Verb::auditVerify), ExitStatus::failure);
    EXPECT_EQ(err_.str(), "quorvel: Audit verification failed: locked\n");
}

} // namespace
} // namespace quorvel::cli
