/*
 * Runs the session, read, exec, export and access commands against an in-process XPC listener that
 * plays the bridge, then checks the output, the exit status, the files left behind and the
 * requests that arrived. A test first queues answers, then runs a command through a helper or
 * directly, and last looks at calls(). That order matters: each call takes one answer off the
 * front of the queue, and a call that finds it empty fails the test. The token store lives as long
 * as the fixture, so a token kept by one command is sent by the next. SessionTokenStore is also
 * tested by itself, with a time passed in.
 */
#include "QuorvelCLI/AccessCommands.hpp"
#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ExecCommand.hpp"
#include "QuorvelCLI/ExportCommand.hpp"
#include "QuorvelCLI/ReadCommands.hpp"
#include "QuorvelCLI/SessionCommands.hpp"
#include "QuorvelCLI/SessionTokenStore.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/AccountExportPayloads.hpp"
#include "KeysteadWire/Records/TerminalPairing.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/XPC/XPCListener.hpp"

#include "TestSupport/ReplacedAllocator/FreedMemoryWatch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <streambuf>

namespace quorvel::cli {
namespace {

namespace fs = std::filesystem;
using platform::SecretBytes;

constexpr std::string_view scope = "tty:/dev/pts/7:sid:5151";
// This is the token unlocked() hands out. Tests compare it as text with the stored file's token
// and with what requests carry, and search the printed output to show it is absent.
constexpr std::string_view token = "c2Vzc2lvbi10b2tlbi1vZi10aGlydHktdHdvLWJ5dGVzIQ==";

// A stand-in bridge that answers each call with the next of the answers a
// test queues, and keeps the requests it was sent.
class QuorvelCLISessionBridge : public ::testing::Test {
protected:
    using Answer = std::function<std::string(const BridgeRequest&)>;

    // start() gives back an error, so a false result means the listener is up. The handler and the
    // test body share answers_ and calls_, and both sides touch them only while holding mutex_.
    void SetUp() override {
        listener_ = std::make_unique<platform::XPCListener>(
            runtime_, std::string(bridgeServiceName), [this](const auto& connection) {
                connection->setExportedInterface(
                    BridgeXPCProtocol::interface(), [this](platform::XPCCall call, platform::XPCReply reply) {
                        const auto request = BridgeCoder::decode<BridgeRequest>(call.data->span());
                        // Declared outside the locked block so that the answer can be moved out
                        // under the lock and called after it is released. Building a reply then
                        // never holds up queue() or calls(), and an answer could use them itself
                        // without a deadlock.
                        Answer answer;
                        {
                            const std::lock_guard lock(mutex_);
                            // Recorded before the queue is looked at, so a call nobody expected
                            // still counts in calls() and shows up in the size checks.
                            calls_.emplace_back(call.method, request);
                            if (answers_.empty()) {
                                // The failure is noted without ending the handler, and an empty
                                // reply is still sent, so the command under test gets an answer to
                                // its call.
                                ADD_FAILURE() << "unexpected call " << call.method;
                                reply(std::nullopt);
                                return;
                            }
                            answer = std::move(answers_.front());
                            answers_.pop_front();
                        }
                        reply(SecretBytes(answer(request)));
                    });
                return true;
            });
        ASSERT_FALSE(listener_->start());
    }

    void queue(Answer answer) {
        const std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }

    // Both streams are emptied first, so a check after run() sees the last command's output and
    // nothing older. The client is new on every run; what one command passes on to the next goes
    // through tokens_. codes_ and prompts_ are not reset here, so prompts add up over several runs
    // in one test.
    int run(Verb verb, OutputFormat format = OutputFormat::table) {
        BridgeClient bridge(runtime_);
        out_.str("");
        err_.str("");
        ClientFacts facts;
        facts.sessionScope = std::string(scope);
        facts.standardInputIsTerminal = true;
        facts.standardErrorIsTerminal = true;
        // Plays the person typing a pairing code. The prompt is noted even when no code is left,
        // and the empty result then stands for someone who entered nothing.
        SessionTools session{tokens_, [this](std::string_view prompt) -> std::optional<std::string> {
                                 prompts_.emplace_back(prompt);
                                 if (codes_.empty()) {
                                     return std::nullopt;
                                 }
                                 auto code = codes_.front();
                                 codes_.pop_front();
                                 return code;
                             }};
        return runSessionVerb(verb, format, bridge, facts, session, out_, err_);
    }

    // Unlike run(), the pairing prompt here answers with nothing and records nothing, so codes_
    // has no effect on a read. Without a copier argument an empty function is passed, which suits
    // reads that do not ask for the clipboard.
    int read(Verb verb, ReadArguments arguments, OutputFormat format = OutputFormat::table,
             const SecretCopier& copy = {}) {
        BridgeClient bridge(runtime_);
        out_.str("");
        err_.str("");
        ClientFacts facts;
        facts.sessionScope = std::string(scope);
        facts.standardInputIsTerminal = true;
        facts.standardErrorIsTerminal = true;
        SessionTools session{tokens_, [](std::string_view) { return std::optional<std::string>(); }};
        return runRead(verb, arguments, format, bridge, facts, session, copy, out_, err_);
    }

    // `quorvel export otp` in the working folder `folder`, each password
    // asked for answered with the next of `passwords`.
    int exportAccounts(ExportArguments arguments, const fs::path& folder,
                       std::deque<std::string> passwords = {}, OutputFormat format = OutputFormat::table,
                       bool typedAtTerminal = true) {
        BridgeClient bridge(runtime_);
        out_.str("");
        err_.str("");
        ClientFacts facts;
        facts.sessionScope = std::string(scope);
        facts.workingDirectory = folder.string();
        facts.standardInputIsTerminal = true;
        facts.standardErrorIsTerminal = true;
        SessionTools session{tokens_, [](std::string_view) { return std::optional<std::string>(); }};
        // The number of entries in passwords sets how many prompts can be answered: two for a
        // password typed and repeated, one for a piped one. A further prompt gets no value. The
        // deque is captured by reference, which holds because runExport is called and finished
        // inside this helper.
        const SecretSource secrets = [&](const std::string& prompt) -> std::optional<SecretBytes> {
            prompts_.push_back(prompt);
            if (passwords.empty()) {
                return std::nullopt;
            }
            SecretBytes typed(passwords.front());
            passwords.pop_front();
            return typed;
        };
        return runExport(arguments, format, bridge, facts, secrets, typedAtTerminal, session, out_, err_);
    }

    // The returned function keeps its own copy of file, so the span over its bytes stays valid
    // whenever the call comes. The fixed date matters too: the default file name is made from it,
    // giving keystead-backup-2026-03-04.
    static Answer exported(std::string file, bool encrypted) {
        return [=](const BridgeRequest& request) {
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
            return BridgeCoder::encode(BridgeResponseBuilder::success(
                request.id, ExportAccountsPayload::make(bytes, encrypted,
                                                        *platform::parseISO8601("2026-03-04T10:00:00Z"))));
        };
    }

    platform::XPCRuntime& runtime() { return runtime_; }

    std::vector<std::pair<std::string, BridgeRequest>> calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    // The expiry has to lie ahead of the system clock, because tests load the kept token at the
    // current time and an expired one is forgotten. The 15 is a separate field, printed as the
    // time to live and not worked out from the date.
    static Answer unlocked() {
        return [](const BridgeRequest& request) {
            return BridgeCoder::encode(BridgeResponseBuilder::success(
                request.id,
                UnlockPayload{*platform::parseISO8601("2030-01-02T03:04:05Z"), 15, SecretBytes(token)}));
        };
    }

    static Answer failed(BridgeErrorCode code, std::string message,
                         std::optional<platform::Uuid> pairingRequestID = std::nullopt) {
        return [=](const BridgeRequest& request) {
            return BridgeCoder::encode(
                BridgeResponseBuilder::failure(request.id, code, message, pairingRequestID));
        };
    }

    // With newToken the answer also opens a session: the token and its expiry travel beside the
    // payload in the response, not inside the record. Without it both stay empty, and the client
    // has nothing new to keep.
    static Answer password(std::string secret, std::optional<std::string> newToken = std::nullopt) {
        return [=](const BridgeRequest& request) {
            PasswordPayload payload{platform::Uuid::random(),
                                    "GitHub",
                                    "dev",
                                    SecretBytes(secret),
                                    std::nullopt,
                                    std::nullopt,
                                    {}};
            std::optional<SecretBytes> sessionToken;
            std::optional<platform::Date> expiry;
            if (newToken) {
                sessionToken = SecretBytes(*newToken);
                expiry = *platform::parseISO8601("2030-01-02T03:04:05Z");
            }
            return BridgeCoder::encode(
                BridgeResponseBuilder::success(request.id, std::move(payload), sessionToken, expiry));
        };
    }

    static Answer locked(std::string message) {
        return [=](const BridgeRequest& request) {
            return BridgeCoder::encode(
                BridgeResponseBuilder::success(request.id, WriteResultPayload{"session", message}));
        };
    }

    // One store serves the whole test, so the session opened by a first command is found by a
    // second one under the same scope.
    SessionTokenStore tokens_{platform::paths::homeDirectory() / "sessions"};
    std::deque<std::string> codes_;
    std::vector<std::string> prompts_;
    std::ostringstream out_;
    std::ostringstream err_;

private:
    std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<std::pair<std::string, BridgeRequest>> calls_;
    std::unique_ptr<platform::XPCListener> listener_;
    // Members are destroyed in reverse order of declaration, so the runtime goes first, while the
    // listener, the queue and the mutex its handler uses still exist. Moving it above them would
    // turn that order round.
    platform::XPCRuntime runtime_{2};
};

// Follows one session from opening to closing. The table form prints the expiry and the time to
// live but not the token, which is found in the scope's file instead, and lock both sends that
// token and deletes the file.
TEST_F(QuorvelCLISessionBridge, UnlockKeepsTheTokenForTheTerminalAloneAndLockSpendsIt) {
    queue(unlocked());
    ASSERT_EQ(run(Verb::unlock), ExitStatus::success) << err_.str();
    EXPECT_EQ(out_.str(), "CLI session   open until 2030-01-02T03:04:05Z\n"
                          "Time to live  15 seconds\n");
    const auto file = tokens_.fileOf(std::string(scope));
    ASSERT_TRUE(fs::exists(file));
    // The file may be read and written by its owner and nobody else, and the folder opened by its
    // owner alone. Both are checked, since a tight file in an open folder could still be replaced
    // or removed by others.
    EXPECT_EQ(platform::files::permissions(file), 0600u);
    EXPECT_EQ(platform::files::permissions(file.parent_path()), 0700u);
    EXPECT_EQ(tokens_.load(std::string(scope), platform::systemClock().now()), SecretBytes(token));
    // The scope is compared as a whole: the same sid on pts/8 instead of pts/7 finds no token.
    EXPECT_FALSE(tokens_.load("tty:/dev/pts/8:sid:5151", platform::systemClock().now()));

    // For scripts, the reply without the token, which stays in the file.
    queue(unlocked());
    ASSERT_EQ(run(Verb::unlock, OutputFormat::json), ExitStatus::success) << err_.str();
    const auto document = platform::json::parse(out_.str());
    EXPECT_EQ(document.at("payload").at("ttlSeconds"), 15);
    EXPECT_FALSE(document.at("payload").contains("sessionToken"));
    EXPECT_EQ(out_.str().find(token), std::string::npos);

    queue(locked("Session locked"));
    ASSERT_EQ(run(Verb::lock), ExitStatus::success) << err_.str();
    EXPECT_EQ(out_.str(), "Session locked\n");
    EXPECT_FALSE(fs::exists(file));
    // With no token left, lock still goes to the bridge, prints the bridge's own words and counts
    // as a success.
    queue(locked("No matching active session"));
    ASSERT_EQ(run(Verb::lock), ExitStatus::success) << err_.str();
    EXPECT_EQ(out_.str(), "No matching active session\n");

    // In order, these are the table unlock, the JSON unlock, the lock that carries the token and
    // the lock that has none to carry.
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].first, "unlock::");
    EXPECT_EQ(sent[0].second.type, BridgeRequestType::unlock);
    EXPECT_EQ(sent[0].second.context.requestedCommand, "unlock");
    EXPECT_EQ(sent[0].second.context.sessionScope, scope);
    EXPECT_EQ(sent[2].first, "lock::");
    EXPECT_EQ(sent[2].second.type, BridgeRequestType::lock);
    EXPECT_EQ(sent[2].second.sessionToken, SecretBytes(token));
    EXPECT_FALSE(sent[3].second.sessionToken) << "the first lock forgot the token";
    EXPECT_EQ(err_.str(), "");
}

// A refusal goes to standard error with the tool's prefix, leaves standard output empty and
// creates no token file.
TEST_F(QuorvelCLISessionBridge, ARefusedUnlockKeepsNothing) {
    queue(failed(BridgeErrorCode::notAuthorized, "Unlock denied"));
    EXPECT_EQ(run(Verb::unlock), ExitStatus::failure);
    EXPECT_EQ(err_.str(), "quorvel: Unlock denied\n");
    EXPECT_EQ(out_.str(), "");
    EXPECT_FALSE(fs::exists(tokens_.fileOf(std::string(scope))));
}

// Four answers make up the exchange. The unlock is met with a pairing challenge, WRNG is sent and
// refused with a second chance, the next code is accepted with a pairing session, and the unlock
// is then repeated under that session. An answer that carries requiresPairing is what keeps the
// tool asking; the same pairing identifier goes with both attempts.
TEST_F(QuorvelCLISessionBridge, AskedToPairTheToolTakesTheCodeAndRepeatsTheRequest) {
    const auto pairing = platform::Uuid::random();
    queue(failed(BridgeErrorCode::requiresPairing, "Enter the pairing code shown in the Quorvel app.",
                 pairing));
    queue(failed(BridgeErrorCode::requiresPairing, "Pairing code did not match. One attempt remains.",
                 pairing));
    queue([](const BridgeRequest& request) {
        return BridgeCoder::encode(BridgeResponseBuilder::success(
            request.id, TerminalPairingSessionPayload{platform::Uuid::random(),
                                                      *platform::parseISO8601("2030-01-02T03:04:05Z"), 15,
                                                      SecretBytes("cGFpcmVk")}));
    });
    queue(unlocked());
    codes_ = {"WRNG", " ab3d "};
    ASSERT_EQ(run(Verb::unlock), ExitStatus::success) << err_.str();
    // Both prompts use the wording of the first challenge, with a blank added at the end. The
    // mismatch message is not turned into a prompt; it goes to standard error between them.
    EXPECT_EQ(prompts_, (std::vector<std::string>(2, "Enter the pairing code shown in the Quorvel app. ")));
    EXPECT_EQ(err_.str(), "quorvel: Pairing code did not match. One attempt remains.\n");

    const auto sent = calls();
    ASSERT_EQ(sent.size(), 4u);
    // These are positions in sent: 0 is the refused unlock, 1 and 2 are the two code attempts, and
    // 3 is the repeated unlock.
    for (const std::size_t completion : {1u, 2u}) {
        EXPECT_EQ(sent[completion].first, "completeTerminalPairing::");
        EXPECT_EQ(sent[completion].second.type, BridgeRequestType::terminalPairingComplete);
        const auto body =
            BridgeCoder::decode<TerminalPairingCompletionRequest>(sent[completion].second.body->span());
        EXPECT_EQ(body.pairingRequestID, pairing);
        EXPECT_EQ(body.code, completion == 1 ? "WRNG" : " ab3d ") << "the bridge reads the code as typed";
    }
    // The same request again, under an identifier of its own and with the
    // pairing's session.
    EXPECT_EQ(sent[3].first, "unlock::");
    EXPECT_NE(sent[3].second.id, sent[0].second.id);
    EXPECT_EQ(sent[3].second.sessionToken, SecretBytes("cGFpcmVk"));
    // Two tokens came by during the exchange. The pairing's was used for the repeated unlock, and
    // the one that unlock returned is what the store holds in the end.
    EXPECT_EQ(tokens_.load(std::string(scope), platform::systemClock().now()), SecretBytes(token));
}

// Covers two ways for pairing to stop. With codes_ empty the prompt yields nothing, so no
// completion is sent. With two wrong codes the second answer is policyDenied instead of
// requiresPairing, which ends the asking. In neither case is the unlock repeated or a token kept.
TEST_F(QuorvelCLISessionBridge, APairingThatFailsEndsTheCommand) {
    const auto pairing = platform::Uuid::random();
    const auto challenge =
        failed(BridgeErrorCode::requiresPairing, "Enter the pairing code shown in the Quorvel app.", pairing);
    // No code typed.
    queue(challenge);
    EXPECT_EQ(run(Verb::unlock), ExitStatus::failure);
    EXPECT_EQ(err_.str(), "quorvel: No pairing code was entered.\n");

    // Two wrong codes.
    queue(challenge);
    queue(failed(BridgeErrorCode::requiresPairing, "Pairing code did not match. One attempt remains.",
                 pairing));
    queue(failed(BridgeErrorCode::policyDenied, "Terminal pairing is invalid or expired."));
    codes_ = {"AAAA", "BBBB"};
    EXPECT_EQ(run(Verb::unlock), ExitStatus::failure);
    EXPECT_EQ(err_.str(), "quorvel: Pairing code did not match. One attempt remains.\n"
                          "quorvel: Terminal pairing is invalid or expired.\n");
    // One call from the run without a code, then three from the other: the unlock and two
    // completions.
    EXPECT_EQ(calls().size(), 4u);
    EXPECT_FALSE(fs::exists(tokens_.fileOf(std::string(scope))));
}

// With a folder, the name is looked up in the vault's list and the item the
// folder picks is read by its ID; of two items of one name, the other
// folder's is never asked for.
TEST_F(QuorvelCLISessionBridge, AFolderPicksTheItemThatIsReadByItsID) {
    // home starts as a copy of work and then gets its own identifier and folder. Name, username
    // and the CLI switch therefore match in both, and the folder is the one thing that can tell
    // them apart.
    BridgePassword work{.id = platform::Uuid::random(), .name = "GitHub", .username = "ada"};
    work.common.folderPath = "Work";
    work.common.isCliEnabled = true;
    BridgePassword home = work;
    home.id = platform::Uuid::random();
    home.common.folderPath = "Home";
    // home comes first in the list, so taking the first item named GitHub would read the wrong
    // one.
    queue([=](const BridgeRequest& request) {
        BridgeListPayload list;
        list.passwords = {home, work};
        return BridgeCoder::encode(BridgeResponseBuilder::success(request.id, std::move(list)));
    });
    queue(password("hunter2"));
    EXPECT_EQ(read(Verb::get, {BridgeRequestType::getPassword, "GitHub", "Work", false}), ExitStatus::success)
        << err_.str();
    EXPECT_EQ(out_.str(), "hunter2\n");
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].first, "list::");
    // The lookup is sent on behalf of the command the user gave, so the list request says get and
    // not list.
    EXPECT_EQ(sent[0].second.context.requestedCommand, "get");
    EXPECT_EQ(sent[1].first, "getPassword::");
    EXPECT_EQ(sent[1].second.query, work.id.uppercaseString());

    queue([=](const BridgeRequest& request) {
        BridgeListPayload list;
        list.passwords = {home, work};
        return BridgeCoder::encode(BridgeResponseBuilder::success(request.id, std::move(list)));
    });
    // Only the list is queued. No item lies under Elsewhere, so the command has to stop there; a
    // read after it would find the queue empty and also raise the count above 3.
    EXPECT_EQ(read(Verb::get, {BridgeRequestType::getPassword, "GitHub", "Elsewhere", false}),
              ExitStatus::failure);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find("is in the vault folder Elsewhere or below it."), std::string::npos)
        << err_.str();
    EXPECT_EQ(calls().size(), 3U) << "nothing is read";
}

TEST_F(QuorvelCLISessionBridge, GetPrintsTheSecretAloneAndKeepsTheSessionItOpens) {
    // The first read starts without a session, and its answer brings one. The client keeps that
    // token without printing it or mentioning it on standard error.
    queue(password("hunter2", std::string(token)));
    EXPECT_EQ(read(Verb::get, {BridgeRequestType::getPassword, "GitHub", std::nullopt, false}),
              ExitStatus::success);
    EXPECT_EQ(out_.str(), "hunter2\n");
    EXPECT_EQ(err_.str(), "");

    // The next read sends the session's token; load says it is load.
    queue(password("hunter2"));
    // get and load make the same getPassword call. What sets them apart at the bridge is
    // requestedCommand, which is taken from the verb.
    EXPECT_EQ(
        read(Verb::load, {BridgeRequestType::getPassword, "GitHub", std::nullopt, false}, OutputFormat::json),
        ExitStatus::success);
    const auto record = platform::json::parse(out_.str());
    EXPECT_EQ(record.at("password"), "hunter2");
    EXPECT_FALSE(record.contains("sessionToken"));

    const auto sent = calls();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].first, "getPassword::");
    EXPECT_EQ(sent[0].second.query, "GitHub");
    EXPECT_EQ(sent[0].second.context.requestedCommand, "get");
    EXPECT_FALSE(sent[0].second.sessionToken);
    EXPECT_EQ(sent[1].second.context.requestedCommand, "load");
    ASSERT_TRUE(sent[1].second.sessionToken);
    EXPECT_EQ(sent[1].second.sessionToken->view(), token);
}

// The copier stands in for the clipboard and reports its outcome as an error code, where an empty
// code means success. The secret reaches it once, and standard output carries a notice in its
// place. The request also sets options.copy, so the bridge is told how the secret will be used.
TEST_F(QuorvelCLISessionBridge, CopyPutsTheSecretOnTheClipboardOnly) {
    std::vector<std::string> copied;
    const SecretCopier copier = [&](const SecretBytes& secret) {
        copied.emplace_back(secret.view());
        return std::error_code();
    };
    queue(password("hunter2"));
    EXPECT_EQ(read(Verb::get, {BridgeRequestType::getPassword, "GitHub", std::nullopt, true},
                   OutputFormat::table, copier),
              ExitStatus::success);
    EXPECT_EQ(copied, std::vector<std::string>{"hunter2"});
    EXPECT_EQ(out_.str(), "Copied to the clipboard.\n");
    EXPECT_TRUE(calls().back().second.options.copy);

    queue(password("hunter2"));
    // The secret has already arrived when the copier fails. The command must then fail without
    // falling back to printing it, so neither stream may contain hunter2.
    EXPECT_EQ(read(Verb::get, {BridgeRequestType::getPassword, "GitHub", std::nullopt, true},
                   OutputFormat::table,
                   [](const SecretBytes&) { return std::make_error_code(std::errc::no_such_device); }),
              ExitStatus::failure);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find("could not be copied"), std::string::npos);
    EXPECT_EQ(err_.str().find("hunter2"), std::string::npos);
}

TEST_F(QuorvelCLISessionBridge, ARefusedReadPrintsTheBridgesMessage) {
    queue(failed(BridgeErrorCode::notAuthorized, "Access denied"));
    EXPECT_EQ(read(Verb::get, {BridgeRequestType::getSSH, "deploy", std::nullopt, false}),
              ExitStatus::failure);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "quorvel: Access denied\n");
    EXPECT_EQ(calls().back().first, "getSSH::");
}

// What an exec asked the bridge and what it started its command with.
struct ExecStarted {
    // status takes what runExec returns, while started is set by the starter itself. That tells a
    // command that was really started from one that was turned down earlier. run stays empty when
    // the starter is given no run to record.
    int status = -1;
    bool started = false;
    std::optional<ExecRun> run;
    std::vector<std::string> variables;
};

// Two separate facts decide the outcome. Whether standard error is a terminal picks the preflight
// request: directCLIPreflight if it is, agentJITPreflight if not. Whether the bridge's answer
// holds grants decides if the command is started with an ExecRun. The second case sets them
// against each other: it has a terminal and a grant, and is recorded all the same.
TEST_F(QuorvelCLISessionBridge, AnExecTheBridgeGrantsAsAnAgentsIsRecordedWhateverHoldsItsTerminal) {
    const auto grant = platform::Uuid::random();
    const auto preflightAnswer = [](std::vector<platform::Uuid> grants) -> Answer {
        return [grants](const BridgeRequest& request) {
            return BridgeCoder::encode(BridgeResponseBuilder::success(
                request.id, AgentJITPreflightResultPayload{grants, std::nullopt}));
        };
    };
    // Stands for a session named by the caller through the facts. It has to arrive unchanged in
    // both the preflight and the read that follows.
    const Json served = {
        {"agentType", "quorvel-mcp"}, {"sessionID", "mcp:5C0F5E7A"}, {"toolUseID", "mcp-call:1"}};
    struct Case {
        const char* name;
        bool errorsOnATerminal;
        std::optional<Json> ownSession;
        std::vector<platform::Uuid> granted;
        BridgeRequestType preflight;
        bool recorded;
    };
    const std::vector<Case> cases = {
        // A person at the terminal: the command takes the tool's place.
        {"a person's", true, std::nullopt, {}, BridgeRequestType::directCLIPreflight, false},
        // An agent host that gives its tools a terminal for their errors.
        {"an agent's on a terminal",
         true,
         std::nullopt,
         {grant},
         BridgeRequestType::directCLIPreflight,
         true},
        {"an agent's on pipes", false, std::nullopt, {grant}, BridgeRequestType::agentJITPreflight, true},
        // The tool's own MCP server names its session itself.
        {"a served", false, served, {grant}, BridgeRequestType::agentJITPreflight, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // calls() grows over all the cases, so this marks where the current one begins: 0, 2, 4
        // and 6. Each case adds exactly two calls, the preflight and then the read.
        const auto before = calls().size();
        queue(preflightAnswer(c.granted));
        queue(password("hunter2"));
        ClientFacts facts;
        facts.sessionScope = std::string(scope);
        facts.standardErrorIsTerminal = c.errorsOnATerminal;
        facts.agentRuntimeContext = c.ownSession;
        facts.commandLine = {"quorvel", "exec", "password:GitHub", "--", "env"};
        ExecArguments arguments;
        arguments.references = {{"password", "GitHub", std::nullopt, false}};
        arguments.command = {"env"};
        ExecStarted seen;
        // Nothing is launched. The starter notes what it was handed and returns 0 as the command's
        // status. From each variable it keeps the name alone; the item GitHub has to come through
        // as GITHUB.
        const CommandStarter start = [&](const std::vector<std::string>&,
                                         const std::vector<std::pair<std::string, SecretBytes>>& variables,
                                         const std::optional<ExecRun>& run, const ActivityReporter&) {
            seen.started = true;
            seen.run = run;
            for (const auto& variable : variables) {
                seen.variables.push_back(variable.first);
            }
            return 0;
        };
        SessionTools session{tokens_, [](std::string_view) { return std::optional<std::string>(); }};
        BridgeClient bridge(runtime());
        err_.str("");
        seen.status = runExec(arguments, bridge, facts, session, start, err_);
        ASSERT_TRUE(seen.started) << err_.str();
        EXPECT_EQ(seen.variables, std::vector<std::string>{"GITHUB"});
        EXPECT_EQ(seen.run.has_value(), c.recorded);
        if (seen.run) {
            EXPECT_EQ(seen.run->grantIDs, c.granted);
        }
        const auto sent = calls();
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent[before].second.type, c.preflight);
        const auto& read = sent[before + 1].second;
        EXPECT_EQ(read.type, BridgeRequestType::getPassword);
        if (c.ownSession) {
            // Every request names the served session, not the server's process.
            EXPECT_EQ(sent[before].second.context.agentRuntimeContext, c.ownSession);
            EXPECT_EQ(read.context.agentRuntimeContext, c.ownSession);
        } else if (!c.recorded) {
            EXPECT_FALSE(read.context.agentRuntimeContext) << "a person's read is no agent's";
        }
    }
}

// Output that never moves what was written to it, as standard output's
// fixed buffer does not: a growing string stream would free copies of it.
class FixedOutput : public std::streambuf {
public:
    // overflow() is left as inherited and reports failure, so text past the end of the buffer is
    // not stored and the stream turns bad, where a string stream would grow. The view from text()
    // covers what has been written up to that moment, so it is fetched again for each check.
    FixedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }
    std::string_view text() const { return {pbase(), static_cast<std::size_t>(pptr() - pbase())}; }

private:
    // This gives 16384 bytes, which must hold everything one test prints to the stream.
    char buffer_[16 * 1024];
};

// Runs each kind of command that handles a secret while freed memory is being watched for the four
// texts. The outputs are checked as well, so the count of zero comes from commands that did
// receive and print what they should.
TEST_F(QuorvelCLISessionBridge, TheToolFreesNoPlainCopyOfASecretOrAToken) {
    // These are long on purpose for the check: a short string such as hunter2 usually fits inside
    // the std::string object itself and would never pass through the allocator being watched.
    const std::string secret = "hunter2-0f8e41b7c3d95a26-the-password";
    const std::string sessionToken = "c2Vzc2lvbi01ZDdhOTFiZTNmMDQyYzY4LXRva2Vu";
    const std::string accessToken = "qv_3b9f0e6a1c7d45e2-the-automation-token";
    // An unlock for people and one for scripts, a read that opens a
    // session, a read under it, and a new access credential.
    queue(unlocked());
    queue(unlocked());
    queue(password(secret, sessionToken));
    queue(password(secret));
    // accessToken is captured by reference. That holds because the call is answered within this
    // test, while the string is still alive.
    queue([&](const BridgeRequest& request) {
        return BridgeCoder::encode(BridgeResponseBuilder::success(
            request.id, AutomationCredentialIssuedPayload{{}, SecretBytes(accessToken)}));
    });
    FixedOutput outBuffer;
    FixedOutput errBuffer;
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    ClientFacts facts;
    facts.sessionScope = std::string(scope);
    facts.standardInputIsTerminal = true;
    facts.standardErrorIsTerminal = true;
    SessionTools session{tokens_, [](std::string_view) { return std::optional<std::string>(); }};
    AccessArguments create;
    create.action = AccessAction::create;
    create.name = "nightly";
    BridgeClient bridge(runtime());
    const std::vector<std::string> texts{secret, sessionToken, accessToken, std::string(token)};
    {
        // The watch covers this block alone. The test's own plain strings, secret and texts among
        // them, live longer than the block, so releasing them does not count. The number is read
        // before the block ends, while the watch still exists.
        testing::FreedMemoryWatch watch(texts);
        EXPECT_EQ(runSessionVerb(Verb::unlock, OutputFormat::table, bridge, facts, session, out, err),
                  ExitStatus::success);
        EXPECT_EQ(runSessionVerb(Verb::unlock, OutputFormat::json, bridge, facts, session, out, err),
                  ExitStatus::success);
        // The same arguments serve both reads. The first one's answer brings a new session token,
        // which takes the place of the one the unlocks left in the store, and the second read
        // sends it.
        const ReadArguments get{BridgeRequestType::getPassword, "GitHub", std::nullopt, false};
        EXPECT_EQ(runRead(Verb::get, get, OutputFormat::table, bridge, facts, session, {}, out, err),
                  ExitStatus::success);
        EXPECT_EQ(runRead(Verb::load, get, OutputFormat::json, bridge, facts, session, {}, out, err),
                  ExitStatus::success);
        EXPECT_EQ(runAccess(create, OutputFormat::table, bridge, facts, out, err), ExitStatus::success);
        EXPECT_EQ(watch.unwipedBlocks(), 0u);
    }
    EXPECT_EQ(errBuffer.text(), "");
    EXPECT_NE(outBuffer.text().find("\n" + secret + "\n"), std::string::npos) << outBuffer.text();
    EXPECT_EQ(outBuffer.text().find(token), std::string::npos) << "an unlock's token is kept, not printed";
    EXPECT_NE(outBuffer.text().find("Token     " + accessToken + "\n"), std::string::npos)
        << outBuffer.text();
    // Calls 0 and 1 are the unlocks, 2 and 3 the reads, and 4 the new credential. Number 3 is thus
    // the first that could carry the token opened by number 2.
    ASSERT_EQ(calls().size(), 5u);
    EXPECT_EQ(calls()[3].second.sessionToken, SecretBytes(sessionToken));
}

// load is given the time as an argument, so expiry is tested without waiting. A token saved for 30
// seconds is returned at the start and refused at exactly 30 seconds: the moment of expiry already
// counts as expired. A load that refuses a token also deletes its file.
TEST(SessionTokenStoreTests, ExpiredOrDamagedTokensAreForgotten) {
    const SessionTokenStore tokens(platform::paths::homeDirectory() / "kept");
    const auto now = platform::systemClock().now();
    tokens.save("tty:/dev/pts/1", SecretBytes(token), now + std::chrono::seconds(30));
    // Blanks around a scope do not count, as at the bridge.
    EXPECT_EQ(tokens.load("  tty:/dev/pts/1\n", now), SecretBytes(token));
    EXPECT_FALSE(tokens.load("tty:/dev/pts/1", now + std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(tokens.fileOf("tty:/dev/pts/1")));

    // No scope and a blank scope share one file, so a token kept under either is found by the
    // other.
    tokens.save(std::nullopt, SecretBytes(token), now + std::chrono::seconds(30));
    EXPECT_EQ(tokens.fileOf(std::nullopt), tokens.fileOf(" "));
    // The record names its scope but lacks a token and an expiry. The stream is a temporary that
    // closes at the end of this statement, so the text is on disk before load reads it. Damage is
    // handled as expiry is: nothing is returned and the file goes.
    std::ofstream(tokens.fileOf(std::nullopt)) << "{\"scope\":\"__unscoped__\"}";
    EXPECT_FALSE(tokens.load(std::nullopt, now));
    EXPECT_FALSE(fs::exists(tokens.fileOf(std::nullopt)));
}

} // namespace
} // namespace quorvel::cli

namespace quorvel::cli {
namespace {

// A missing file gives the placeholder text, so a comparison fails with a readable difference and
// nothing is thrown.
std::string contents(const fs::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("<unreadable>");
}

// The token is saved by hand beforehand, so the export finds a session without an unlock and sends
// it along. An unencrypted export gets the .json ending, its name is dated by the answer, and the
// bytes written equal the bytes received.
TEST_F(QuorvelCLISessionBridge, ExportWritesTheAnsweredFileForTheUserAloneAndNeverOverAnother) {
    const auto folder = platform::paths::homeDirectory() / "exports";
    fs::create_directories(folder);
    tokens_.save(std::string(scope), SecretBytes(token), *platform::parseISO8601("2030-01-02T03:04:05Z"));
    const std::string file = R"({"accounts":[{"issuer":"Walkhub","secret":"GEZDGNBV"}]})";
    queue(exported(file, false));
    ASSERT_EQ(exportAccounts({}, folder), ExitStatus::success) << err_.str();
    const auto written = folder / "keystead-backup-2026-03-04.json";
    EXPECT_EQ(contents(written), file);
    EXPECT_EQ(platform::files::permissions(written), 0600u);
    EXPECT_EQ(out_.str(), "File       " + written.string() + "\nEncrypted  no\n");
    EXPECT_TRUE(prompts_.empty()) << "a plain export asks for no password";

    // The same name again, or a named file that exists: nothing is replaced.
    queue(exported("other", false));
    EXPECT_EQ(exportAccounts({}, folder), ExitStatus::failure);
    EXPECT_NE(err_.str().find("exists already"), std::string::npos) << err_.str();
    EXPECT_EQ(contents(written), file);
    const auto named = folder / "named.json";
    queue(exported(file, false));
    ASSERT_EQ(exportAccounts({.output = named.string()}, folder, {}, OutputFormat::json), ExitStatus::success)
        << err_.str();
    EXPECT_EQ(platform::json::parse(out_.str()),
              (platform::json::Json{{"file", named.string()}, {"encrypted", false}}));
    EXPECT_EQ(out_.str().find("GEZDGNBV"), std::string::npos) << "the export's bytes go to the file alone";

    const auto sent = calls();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, "exportAccounts::");
    EXPECT_EQ(sent[0].second.type, BridgeRequestType::exportAccounts);
    EXPECT_EQ(sent[0].second.context.requestedCommand, "export");
    EXPECT_EQ(sent[0].second.sessionToken, SecretBytes(token)) << "the terminal's session goes with it";
    EXPECT_FALSE(ExportAccountsRequestPayload::fromBody(sent[0].second.body).password);
    // The sessions folder lies under the home directory, not in the fixture, so a token left there
    // could be picked up by a later test that has the same home.
    tokens_.remove(std::string(scope));
}

TEST_F(QuorvelCLISessionBridge, AnEncryptedExportTakesThePasswordTypedTwiceAndSendsItInTheBodyAlone) {
    const auto folder = platform::paths::homeDirectory() / "sealed";
    fs::create_directories(folder);
    // Two passwords that differ, or none: nothing is asked of the bridge.
    EXPECT_EQ(exportAccounts({.output = std::nullopt, .encrypt = true}, folder, {"first", "second"}),
              ExitStatus::failure);
    EXPECT_NE(err_.str().find("differ"), std::string::npos) << err_.str();
    // A lone line break is an empty password once its line ending is taken off.
    EXPECT_EQ(exportAccounts({.output = std::nullopt, .encrypt = true}, folder, {"\n"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("empty"), std::string::npos) << err_.str();
    EXPECT_TRUE(calls().empty());

    queue(exported("sealed envelope", true));
    // The refused attempts above left their prompts behind, and the comparison below expects only
    // those of this run.
    prompts_.clear();
    // One entry ends in a line break and the other does not. They still count as equal, and
    // hunter2 without the break is what is sent. An encrypted answer gives the default name the
    // .quorvel ending instead of .json.
    ASSERT_EQ(exportAccounts({.output = std::nullopt, .encrypt = true}, folder, {"hunter2\n", "hunter2"}),
              ExitStatus::success)
        << err_.str();
    EXPECT_EQ(prompts_, (std::vector<std::string>{"Export password: ", "Repeat the password: "}));
    EXPECT_EQ(contents(folder / "keystead-backup-2026-03-04.quorvel"), "sealed envelope");
    EXPECT_NE(out_.str().find("Encrypted  yes"), std::string::npos) << out_.str();
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ExportAccountsRequestPayload::fromBody(sent[0].second.body).password, SecretBytes("hunter2"));
}

// Piped in, the password is its first line, whatever follows it; a file
// named with --output ends in .quorvel, as the help says, and one that
// already does keeps its name.
TEST_F(QuorvelCLISessionBridge, APipedPasswordIsItsFirstLineAndASealedFileEndsInQuorvel) {
    const auto folder = platform::paths::homeDirectory() / "piped";
    fs::create_directories(folder);
    struct Case {
        const char* output;
        const char* piped;
        const char* written;
        const char* password;
    };
    // typedAtTerminal is false for these, so there is one prompt and no repetition, and one entry
    // is enough. From "pw\npw\n" the first line gives pw. From "s3cret\r\n" the carriage return
    // goes as well, leaving s3cret. backup gains the ending, while kept.quorvel does not get it
    // twice.
    for (const auto& each : std::vector<Case>{{"backup", "pw\npw\n", "backup.quorvel", "pw"},
                                              {"kept.quorvel", "s3cret\r\n", "kept.quorvel", "s3cret"}}) {
        SCOPED_TRACE(each.output);
        queue(exported("sealed envelope", true));
        const auto before = calls().size();
        prompts_.clear();
        ASSERT_EQ(exportAccounts({.output = (folder / each.output).string(), .encrypt = true}, folder,
                                 {each.piped}, OutputFormat::table, false),
                  ExitStatus::success)
            << err_.str();
        EXPECT_EQ(prompts_, std::vector<std::string>{"Export password: "});
        EXPECT_EQ(contents(folder / each.written), "sealed envelope");
        const auto sent = calls();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(ExportAccountsRequestPayload::fromBody(sent.back().second.body).password,
                  SecretBytes(each.password));
    }
    // The name as it was typed must not be left on disk beside the one with the ending.
    EXPECT_FALSE(fs::exists(folder / "backup"));
}

} // namespace
} // namespace quorvel::cli
