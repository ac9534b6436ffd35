/*
 * Checks who a bridge request is taken to come from, an agent or a person at a terminal, and what
 * follows from that: refusals, command line sessions and terminal pairings. One fixture holds fake
 * surroundings (pairing store, approver, session manager, clock) and the decisions object built on
 * them. A test changes the surroundings or the caller and then asks again. Pairing findings are
 * kept for the length of one request, so tests that change the facts usually ask with a new
 * request or a new request id.
 */
#include "DecisionsTestSupport.hpp"

#include "QuorvelBridgeHost/CLISessions/BridgeSessionOrigins.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace quorvel::bridge_request_decisions_tests {
namespace {

using namespace std::chrono_literals;
using T = BridgeRequestType;
using testing::agentProcess;
using testing::personAtTerminal;
using testing::personInEditorTerminal;

// A fixed instant, so that expiry times can be compared exactly, as in now + 600s, without a
// tolerance.
const platform::Date now = *platform::parseISO8601("2026-03-01T09:30:00Z");

// Reads the error out of an answer and checks on the way that it holds a response with an error
// and no payload. The fallbacks let a missing part show up as failed expectations instead of
// reading an empty optional, so the calling test runs on with a default error.
BridgeErrorPayload errorOf(const AccessAnswer& answer) {
    EXPECT_TRUE(answer.response);
    const auto response = BridgeResponse<std::string>::fromJson(answer.response.value_or(Json::object()));
    EXPECT_TRUE(response.error);
    EXPECT_FALSE(response.payload);
    return response.error.value_or(BridgeErrorPayload{});
}

class BridgeRequestDecisionsTest : public ::testing::Test {
protected:
    // Passing nullopt as the command stands for a tool that names none, which is not the same as
    // an empty command and is judged differently.
    BridgeRequest request(T type = T::getPassword, std::optional<std::string> command = "get") const {
        return parts_.request(type, std::move(command));
    }

    // Puts a live pairing straight into the store, without a challenge or a code. It adds to what
    // is there, so a test that repeats it in a loop has to clear the store first.
    void pairTerminal(std::chrono::seconds left = 10min) {
        parts_.pairingStore.pairings.push_back(parts_.pairingOfTerminal(left));
    }

    void setTTL(double seconds) {
        // The setter's result is truthy on failure. A fatal assertion leaves this helper alone and
        // not the test that called it.
        ASSERT_FALSE(parts_.sessionParts.defaults.set(BridgeSettings::cliSessionTTLKey, seconds));
    }

    // A session opened by the caller's terminal, and a request carrying it.
    BridgeRequest withSession(const CallerIdentity& caller, BridgeRequest out) {
        // The origin is worked out from the same request and caller that the test later asks
        // about, and the scope is taken from that request, so the session fits both. Only the
        // token is added to the copy: its id stays the same, and a test wanting a separate request
        // must change the id itself.
        BridgeSessionManager::SessionDetails details;
        details.origin = decisions_.sessionOrigin(&out, caller);
        const auto session = parts_.sessions.createSession(out.context.sessionScope, 60, details);
        out.sessionToken = session.sessionToken();
        return out;
    }

    // Must stay above the decisions object: members are built in the order of declaration, and the
    // decisions take their dependencies from these parts. Destruction runs the other way, so the
    // parts also outlive them.
    testing::DecisionParts parts_{now};
    BridgeRequestDecisions decisions_{parts_.dependencies()};
};

TEST_F(BridgeRequestDecisionsTest, CallersAreClassifiedAsAgentsOrPeople) {
    // The rows capture this by reference, so it has to live until the loop has run.
    const Json agentContext = Json::object({{"platform", "claude-code"}, {"agentType", "general"}});
    // Agent and human are two separate questions, not opposites. A paired editor terminal that
    // creates access is both: a person is there, yet the pairing does not lift the agent rules for
    // that kind of request. A request without a terminal is neither. A row without a change
    // function uses the plain "get" request.
    const struct {
        std::string name;
        CallerIdentity caller;
        std::function<void(BridgeRequest&)> change;
        bool paired;
        bool agent;
        bool human;
    } cases[] = {
        {"a person at a terminal", personAtTerminal(), {}, false, false, true},
        {"an agent context from a paired terminal", personAtTerminal(),
         [&](BridgeRequest& r) { r.context.agentRuntimeContext = agentContext; }, true, true, false},
        {"an agent process, even with a pairing", agentProcess(), {}, true, true, false},
        {"a paired editor terminal reads", personInEditorTerminal(), {}, true, false, true},
        {"a paired editor terminal manages access", personInEditorTerminal(),
         [](BridgeRequest& r) { r.type = T::createAccess; }, true, true, true},
        {"a paired editor terminal exports", personInEditorTerminal(),
         [](BridgeRequest& r) { r.type = T::exportAccounts; }, true, true, true},
        {"an unpaired editor terminal", personInEditorTerminal(), {}, false, true, false},
        {"a script with a command",
         [] {
             // With no host process and an interpreter as parent, naming a command is enough to be
             // treated as an agent. The next row has no host process either but names no command,
             // and is not.
             auto c = personAtTerminal();
             c.parentProcess = testing::processInfo(4100, "python3");
             c.hostProcess.reset();
             return c;
         }(),
         {},
         false,
         true,
         true},
        {"an older tool without a command",
         [] {
             auto c = personAtTerminal();
             c.hostProcess.reset();
             return c;
         }(),
         [](BridgeRequest& r) { r.context.requestedCommand.reset(); }, false, false, true},
        {"the browser's native host",
         [] {
             // Here the parent's name and the stated command together mark the browser's host, so
             // the missing host process does not make it an agent.
             auto c = personAtTerminal();
             c.parentProcess = testing::processInfo(800, "QuorvelNativeHost");
             c.hostProcess.reset();
             return c;
         }(),
         [](BridgeRequest& r) { r.context.requestedCommand = "chromeNativeHost"; }, false, false, true},
        {"no terminal", personAtTerminal(), [](BridgeRequest& r) { r.context.isTTY = false; }, false, false,
         false},
    };
    for (const auto& c : cases) {
        // The store is shared by the rows, so a pairing from an earlier row would otherwise make
        // an unpaired caller look paired.
        parts_.pairingStore.pairings.clear();
        if (c.paired) {
            pairTerminal();
        }
        auto r = request();
        if (c.change) {
            c.change(r);
        }
        // Both questions are put to the same request object, as they would be while one request is
        // handled.
        EXPECT_EQ(decisions_.isAgentCaller(r, c.caller), c.agent) << c.name;
        EXPECT_EQ(decisions_.isHumanTerminalRequest(r, c.caller), c.human) << c.name;
    }
    // With neither a caller nor a command there is nothing to mark an agent, so the answer is no.
    EXPECT_FALSE(decisions_.isAgentCaller(request(T::list, std::nullopt), std::nullopt));
}

TEST_F(BridgeRequestDecisionsTest, OnlyTheAppsOwnImportHelperPassesAsAPersonAndNeverUnderAnAgent) {
    // The app's import and the tool's workspace commands it runs for its
    // wizards; any other command of the tool it runs stays an agent's.
    const struct {
        // Type and command have to fit together. Listing passes as the person under "workspace"
        // but not under "list", and "workspace" does not carry a password request through.
        T type;
        std::string command;
        bool asThePerson;
    } cases[] = {
        {T::vaultImport, "vault-import-session", true},
        {T::workspaceMigrate, "workspace", true},
        {T::workspaceRestore, "workspace", true},
        {T::list, "workspace", true},
        {T::list, "list", false},
        {T::getPassword, "workspace", false},
        {T::workspaceMigrate, "get", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Each row asks three times: before the helper is recognised, once it is, and with an
        // editor as its host. The flag is set back first because the row before left it on.
        parts_.importHelper = false;
        auto asked = request(c.type, c.command);
        auto helper = personAtTerminal();
        helper.parentProcess = testing::processInfo(900, "quorvel-app");
        helper.hostProcess.reset();
        EXPECT_TRUE(decisions_.isAgentCaller(asked, helper));
        parts_.importHelper = true;
        // A new id makes this a separate request, so the answer given before the flag changed
        // cannot be carried over.
        asked.id = platform::Uuid::random();
        EXPECT_EQ(decisions_.isAgentCaller(asked, helper), !c.asThePerson);
        // An editor that can run agents now hosts the same recognised helper. The hosting
        // outweighs the recognition, so even the rows that passed a moment ago are agents again.
        helper.hostProcess = testing::processInfo(3000, "cursor");
        asked.id = platform::Uuid::random();
        EXPECT_TRUE(decisions_.isAgentCaller(asked, helper));
    }
}

TEST_F(BridgeRequestDecisionsTest, ANativeHostKnownByItsCodeIdentityIsNoAgentAndANamesakeIs) {
    auto run = request(T::getPassword, std::nullopt);
    run.context.requestedCommand = "chromeNativeHost";
    auto caller = personAtTerminal();
    caller.parentProcess = testing::processInfo(800, "QuorvelNativeHost");
    caller.hostProcess.reset();
    // Terminal and TTY are both taken away, so nothing but the recognition of the host can speak
    // for this caller.
    caller.controllingTerminal.reset();
    run.context.isTTY = false;
    parts_.nativeHostByIdentity = false;
    // Each decisions object is built after the flag is set, so the result does not depend on
    // whether the dependencies copy the flag or read it later.
    BridgeRequestDecisions byIdentity{parts_.dependencies()};
    EXPECT_TRUE(byIdentity.isAgentCaller(run, caller));
    // Having the right name does not open a session either.
    EXPECT_FALSE(byIdentity.startSession(run, caller));
    parts_.nativeHostByIdentity = true;
    BridgeRequestDecisions recognised{parts_.dependencies()};
    EXPECT_FALSE(recognised.isAgentCaller(run, caller));
}

TEST_F(BridgeRequestDecisionsTest, AgentsAreRefusedWhatTheirGrantsDoNotAllowInTheCommandsOwnWords) {
    // The shared ending of the refusals that name a command.
    const std::string onlyPermit = ". JIT grants only permit quorvel list and quorvel exec.";
    // The wording follows the command the person typed where that names the action, and the
    // request type where it does not: adding a note through "scrape" is refused as scrape, while
    // updating through "note" is refused as edit and deleting through "folder" as delete. A
    // password request under "exec", or a request with no command, gets the default message. Rows
    // without a message are requests an agent may make.
    const struct {
        T type;
        std::optional<std::string> command;
        std::optional<std::string> message;
    } cases[] = {
        {T::addPassword, "add", "Agent JIT grants do not allow quorvel add" + onlyPermit},
        {T::addNote, "scrape", "Agent JIT grants do not allow quorvel scrape" + onlyPermit},
        {T::updateNote, "note", "Agent JIT grants do not allow quorvel edit" + onlyPermit},
        {T::deleteVaultFolder, "folder", "Agent JIT grants do not allow quorvel delete" + onlyPermit},
        {T::unlock, "unlock",
         "quorvel unlock opens a CLI session for a person at a terminal; a coding agent cannot open one. Use "
         "quorvel exec, which asks the person for a just-in-time grant."},
        {T::getPassword, "get",
         "Agent JIT grants do not allow quorvel get. Use quorvel exec with an approved JIT grant to inject "
         "secrets into a command."},
        {T::getPassword, "exec", std::string(BridgeRequestDecisions::defaultAgentDenialMessage)},
        {T::list, std::nullopt, std::string(BridgeRequestDecisions::defaultAgentDenialMessage)},
        {T::agentJITPreflight, "exec", std::nullopt},
        {T::directCLIPreflight, "exec", std::nullopt},
        {T::directCLIPreflight, "list", std::nullopt},
        {T::mcpProxyActivity, "mcp", std::nullopt},
        {T::requestTemporarySecret, "exec", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto denial = decisions_.agentJITCommandDenial(request(c.type, c.command), agentProcess());
        // Stops the test at a mismatch, since the message is read from the optional just below.
        ASSERT_EQ(denial.has_value(), c.message.has_value()) << rawValue(c.type);
        if (denial) {
            EXPECT_EQ(denial->code, BridgeErrorCode::policyDenied);
            EXPECT_EQ(denial->message, *c.message);
            // A refusal under the grant rules carries no pairing request, so the tool is not led
            // to ask for a code.
            EXPECT_FALSE(denial->pairingRequestID);
        }
    }
    // The same command from a person's terminal is not refused: the rule looks at the caller
    // before the command.
    EXPECT_FALSE(decisions_.agentJITCommandDenial(request(T::addPassword, "add"), personAtTerminal()));
    EXPECT_EQ(BridgeRequestDecisions::agentJITDenialMessage("list"), std::nullopt);
    EXPECT_EQ(BridgeRequestDecisions::agentJITDenialMessage(""), std::nullopt);
    // The special advice for "get" depends on its exact spelling. "Get" falls to the general
    // sentence and is repeated as it was typed.
    EXPECT_EQ(BridgeRequestDecisions::agentJITDenialMessage("Get"),
              "Agent JIT grants do not allow quorvel Get" + onlyPermit);
}

TEST_F(BridgeRequestDecisionsTest, ASessionCoversOnlyItsOwnTerminalsRequestsAndIsNotUsedUp) {
    const auto person = personAtTerminal();
    // Asking twice and then validating the same request id must succeed each time. If the check
    // spent anything, the real validation that follows it would fail.
    const auto covered = withSession(person, request());
    EXPECT_TRUE(decisions_.hasValidCLISession(covered, person));
    EXPECT_TRUE(decisions_.hasValidCLISession(covered, person));
    EXPECT_TRUE(parts_.sessions.validate(covered.sessionToken->view(), covered.id,
                                         covered.context.sessionScope,
                                         decisions_.sessionOrigin(&covered, person)));

    auto wrongToken = covered;
    // A token of plausible length that was never issued.
    wrongToken.sessionToken = platform::SecretBytes(std::string(44, 'A'));
    auto noTerminal = covered;
    noTerminal.context.isTTY = false;
    auto otherTerminalApp = person;
    // The session belongs to the process hosting the terminal, so a changed process id is enough
    // to shut the caller out, even with the right token and the same application name.
    otherTerminalApp.hostProcess->pid = 3001;
    EXPECT_FALSE(decisions_.hasValidCLISession(wrongToken, person));
    EXPECT_FALSE(decisions_.hasValidCLISession(noTerminal, person));
    EXPECT_FALSE(decisions_.hasValidCLISession(covered, otherTerminalApp));
    EXPECT_FALSE(decisions_.hasValidCLISession(covered, personInEditorTerminal()));
    // A request that carries no token has no session, although this very caller opened one.
    EXPECT_FALSE(decisions_.hasValidCLISession(request(), person));
}

TEST_F(BridgeRequestDecisionsTest, AnEditorTerminalWithASessionCountsAsAPersonOnlyWhilePaired) {
    const auto person = personInEditorTerminal();
    // The session itself is real and belongs to this caller. It is refused because an unpaired
    // editor terminal counts as an agent.
    const auto covered = withSession(person, request());
    EXPECT_FALSE(decisions_.hasValidCLISession(covered, person));
    pairTerminal();
    // Same token, new id: the pairing added since is looked up for a new request, not answered
    // from what the first one found. The session did not have to be opened again.
    auto next = covered;
    next.id = platform::Uuid::random();
    EXPECT_TRUE(decisions_.hasValidCLISession(next, person));
}

TEST(SessionOriginTest, SessionsBelongToTheHostingProcessAndOneOriginServesOnlyTheNativeHost) {
    BridgeRequest nativeRun;
    nativeRun.context.requestedCommand = "chromeNativeHost";
    BridgeRequest typed;
    typed.context.requestedCommand = "get";
    auto first = personAtTerminal();
    first.hostProcess.reset();
    first.parentProcess = testing::processInfo(800, "QuorvelNativeHost");
    auto second = first;
    // The second run differs from the first in its process id alone. A recognised host must get
    // the same origin from both, because the browser may start a new process for each connection.
    second.parentProcess->pid = 900;
    auto bare = personAtTerminal();
    bare.hostProcess.reset();
    bare.parentProcess.reset();
    // The shared origin of the native host: process id 0 in place of a real one, and the name.
    const BridgeSessionOrigin nativeHost{0, "QuorvelNativeHost", std::nullopt};

    struct OriginCase {
        std::string name;
        // A pointer, because having no request at all is one of the cases. The requests it refers
        // to are declared above and outlive the table.
        const BridgeRequest* request;
        std::optional<CallerIdentity> caller;
        bool recognisedAsNativeHost;
        std::optional<std::int32_t> owner;
    };
    // For an ordinary command the owner is the hosting application if known (3000), else the
    // parent (800), else the caller itself (5200). A request that claims to be the native host
    // never falls back to these: it gets the shared owner 0 when recognised and none otherwise.
    // Without a request the claim cannot be made, so recognition changes nothing and the parent
    // owns the session.
    const std::vector<OriginCase> cases = {
        {"a run of the host", &nativeRun, first, true, 0},
        {"another run of the host", &nativeRun, second, true, 0},
        // Known only by the name it took: no session to ride or open.
        {"a program named like the host", &nativeRun, first, false, std::nullopt},
        {"the host's name on a terminal's command", &nativeRun, personAtTerminal(), false, std::nullopt},
        {"the tool under a parent", &typed, first, false, 800},
        {"no request", nullptr, first, true, 800},
        {"the terminal application", &typed, personAtTerminal(), false, 3000},
        {"the caller itself", &typed, bare, false, 5200},
        {"no caller", &nativeRun, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto origin = sessionOriginOf(c.request, c.caller, c.recognisedAsNativeHost);
        // Has to stop here on a mismatch, because the expected owner is read from its optional
        // further down.
        ASSERT_EQ(origin.has_value(), c.owner.has_value());
        if (origin) {
            EXPECT_EQ(origin->processIdentifier, *c.owner);
            // Holds in both directions: owner 0 must be exactly the shared origin, and an ordinary
            // owner must not equal it.
            EXPECT_EQ(*origin == nativeHost, *c.owner == 0);
        }
    }
}

TEST_F(BridgeRequestDecisionsTest, ACallThatOnlyNamesTheNativeHostNeitherRidesNorOpensASession) {
    auto recognising = parts_.dependencies();
    // Recognition goes by the process id 800 and ignores the parent's name, so two callers with
    // the same name can be told apart. It is set before the decisions object is built from these
    // dependencies.
    recognising.nativeHostRecognition = [](const BridgeRequest& request,
                                           const std::optional<CallerIdentity>& caller) {
        return request.context.requestedCommand == "chromeNativeHost" && caller && caller->parentProcess &&
               caller->parentProcess->pid == 800;
    };
    BridgeRequestDecisions decisions(recognising);
    auto host = personAtTerminal();
    host.parentProcess = testing::processInfo(800, "QuorvelNativeHost");
    auto namedLikeHost = host;
    // Copies the real host and changes the process id alone. Name, command and terminal still
    // agree, which leaves recognition as the sole difference.
    namedLikeHost.parentProcess->pid = 666;
    auto out = request();
    out.context.requestedCommand = "chromeNativeHost";

    const auto hostSession = decisions.startSession(out, host);
    ASSERT_TRUE(hostSession);
    // Asking whether a session would be opened and trying to open one must agree.
    EXPECT_FALSE(decisions.opensSession(out, namedLikeHost));
    EXPECT_FALSE(decisions.startSession(out, namedLikeHost));
    out.sessionToken = hostSession->sessionToken();
    // The impostor presents a genuine token and fails on its origin. The real host validates the
    // same token and request id afterwards, which shows that the failed attempt neither ended the
    // session nor used the request up.
    EXPECT_FALSE(parts_.sessions.validate(out.sessionToken->view(), out.id, out.context.sessionScope,
                                          decisions.sessionOrigin(&out, namedLikeHost)));
    EXPECT_TRUE(parts_.sessions.validate(out.sessionToken->view(), out.id, out.context.sessionScope,
                                         decisions.sessionOrigin(&out, host)));
}

TEST_F(BridgeRequestDecisionsTest, OneRequestPrunesAndAuditsDeadPairingsOnce) {
    // Three pairings lie in the store: one live, one past its time, and one with time left whose
    // shell has ended. The live one lets the caller pass, and the other two have to be cleared
    // away.
    pairTerminal();
    const auto expired = parts_.pairingOfTerminal(-1s);
    auto shellEnded = parts_.pairingOfTerminal(10min);
    shellEnded.anchorShellPID = 4999;
    parts_.pairingStore.pairings.push_back(expired);
    parts_.pairingStore.pairings.push_back(shellEnded);

    // One request object serves the three questions below. A new one for each would prune the
    // store each time, and the count of 1 would not hold.
    const auto r = request();
    const auto person = personInEditorTerminal();
    EXPECT_FALSE(decisions_.isAgentCaller(r, person));
    EXPECT_TRUE(decisions_.isHumanTerminalRequest(r, person));
    EXPECT_TRUE(decisions_.isPairedTerminalCaller(r, person));
    EXPECT_EQ(parts_.pairingStore.prunes, 1);
    // Fatal, because the entries are read by index. They come in the order the pairings were
    // stored, the expired one first.
    ASSERT_EQ(parts_.audited.size(), 2u);
    EXPECT_EQ(parts_.audited[0].approvedBy, "paired-human-expired");
    EXPECT_EQ(parts_.audited[0].terminalPairingID, expired.id);
    // The audit entry names the pairing twice, as an identifier and as uppercase text in the item
    // field.
    EXPECT_EQ(parts_.audited[0].itemId, expired.id.uppercaseString());
    EXPECT_EQ(parts_.audited[0].command, T::terminalPairingRevoke);
    // The pairing ended by itself, so no caller is recorded as having revoked it.
    EXPECT_FALSE(parts_.audited[0].caller);
    EXPECT_EQ(parts_.audited[1].approvedBy, "paired-human-anchor-ended");

    // A second request looks at the store again. The answer is not needed here, just the
    // additional prune.
    decisions_.isAgentCaller(request(), person);
    EXPECT_EQ(parts_.pairingStore.prunes, 2);
}

TEST_F(BridgeRequestDecisionsTest, AStoreFailureCountsAsNoPairingAndIsTriedAgainNextRequest) {
    pairTerminal();
    // The pairing is present but cannot be read, so the caller falls back to being an agent: a
    // failure takes rights away and does not grant them.
    parts_.pairingStore.failing = true;
    const auto r = request();
    EXPECT_TRUE(decisions_.isAgentCaller(r, personInEditorTerminal()));
    parts_.pairingStore.failing = false;
    // Asked with the same request object, so a failed reading is not kept as "no pairing" the way
    // a successful one is kept. Otherwise this would still say agent.
    EXPECT_FALSE(decisions_.isAgentCaller(r, personInEditorTerminal()));
}

TEST_F(BridgeRequestDecisionsTest, APairingInUseIsRenewedOncePastHalfItsLife) {
    setTTL(600);
    // With a life of 600 seconds the half is 300. At 200 seconds left the pairing is past it and
    // is set to a full life from now, and at 400 seconds left it keeps its end.
    pairTerminal(200s);
    const auto renewed = decisions_.terminalPairing(request(), personInEditorTerminal());
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->expiresAt, now + 600s);
    // The renewal must reach the store as well as the returned copy, or the next request would
    // read the old end.
    EXPECT_EQ(parts_.pairingStore.pairings.front().expiresAt, now + 600s);

    // Replaces the whole store, so the renewed pairing cannot answer for the new one.
    parts_.pairingStore.pairings = {parts_.pairingOfTerminal(400s)};
    const auto kept = decisions_.terminalPairing(request(), personInEditorTerminal());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->expiresAt, now + 400s);
}

TEST_F(BridgeRequestDecisionsTest, OnlyThePairedShellOfThePairedTerminalFindsItsPairing) {
    pairTerminal();
    auto otherTerminal = personInEditorTerminal();
    otherTerminal.controllingTerminal = "pts/5";
    auto otherShell = personInEditorTerminal();
    // Same terminal, but the shell started at another moment. Process ids are used again by the
    // system, so the start time is what tells a later shell from the paired one.
    otherShell.shellAncestryPrefix->front().startTimeSeconds = 1772350001;
    auto agentContext = request();
    // An agent context shuts out even the paired shell in its own terminal.
    agentContext.context.agentRuntimeContext = Json::object({{"platform", "codex"}});
    EXPECT_EQ(decisions_.terminalPairings(request(), personInEditorTerminal()).size(), 1u);
    EXPECT_TRUE(decisions_.terminalPairings(request(), otherTerminal).empty());
    EXPECT_FALSE(decisions_.isPairedTerminalCaller(request(), otherShell));
    EXPECT_FALSE(decisions_.isPairedTerminalCaller(agentContext, personInEditorTerminal()));
    // Without a caller there is no terminal or shell to compare, so the answer is no.
    EXPECT_FALSE(decisions_.isPairedTerminalCaller(request(), std::nullopt));
}

TEST_F(BridgeRequestDecisionsTest, OnlyAPersonsShellInAnAgentCapableTerminalMayPair) {
    // Each row starts from an eligible editor terminal and changes one fact, so a failing row
    // points at one rule. Some details are easy to miss: an empty agent context counts as a
    // context, a shell name is compared without regard to case, and the request may leave out its
    // working directory while the caller's real one must be found. A plain terminal is refused
    // too, since a person there needs no pairing.
    const struct {
        std::string name;
        std::function<void(BridgeRequest&, CallerIdentity&)> change;
        bool eligible;
    } cases[] = {
        {"an editor terminal", [](BridgeRequest&, CallerIdentity&) {}, true},
        {"an upper-case shell name",
         [](BridgeRequest&, CallerIdentity& c) { c.shellAncestryPrefix->front().processName = "ZSH"; }, true},
        {"quorvel exec", [](BridgeRequest& r, CallerIdentity&) { r.context.requestedCommand = "exec"; },
         false},
        {"an automation credential",
         [](BridgeRequest& r, CallerIdentity&) { r.context.automationCredentialID = "legacy"; }, false},
        {"no terminal", [](BridgeRequest& r, CallerIdentity&) { r.context.isTTY = false; }, false},
        {"an agent context",
         [](BridgeRequest& r, CallerIdentity&) { r.context.agentRuntimeContext = Json::object(); }, false},
        {"a shell that is not interactive",
         [](BridgeRequest&, CallerIdentity& c) { c.shellAncestryPrefix->front().processName = "xonsh"; },
         false},
        {"no shell start time",
         [](BridgeRequest&, CallerIdentity& c) { c.shellAncestryPrefix->front().startTimeSeconds.reset(); },
         false},
        {"no command line", [](BridgeRequest&, CallerIdentity& c) { c.hostCommand.reset(); }, false},
        {"no stated working directory",
         [](BridgeRequest& r, CallerIdentity&) { r.context.workingDirectory.reset(); }, true},
        {"a caller whose working directory cannot be seen",
         [](BridgeRequest&, CallerIdentity& c) { c.pid = 5201; }, false},
        {"a plain terminal",
         [](BridgeRequest&, CallerIdentity& c) { c.hostProcess = personAtTerminal().hostProcess; }, false},
        {"an agent among its relatives",
         [](BridgeRequest&, CallerIdentity& c) { c.parentProcess = testing::processInfo(1, "claude"); },
         false},
    };
    for (const auto& c : cases) {
        // Request and caller are made anew for each row, so one row's change does not leak into
        // the next.
        auto r = request();
        auto caller = personInEditorTerminal();
        c.change(r, caller);
        EXPECT_EQ(decisions_.isPairingEligible(r, caller), c.eligible) << c.name;
    }
    // Once the terminal is paired, the caller that passed in the first row is no longer eligible,
    // so it is not asked to pair twice.
    pairTerminal();
    EXPECT_FALSE(decisions_.isPairingEligible(request(), personInEditorTerminal()));
}

TEST_F(BridgeRequestDecisionsTest, AConfirmedChallengeAsksForTheCodeAndANewOneReplacesIt) {
    // Confirming the challenge does not pair the terminal yet. The answer is still an error, whose
    // id lets the tool send the code for this very challenge.
    const auto first = errorOf(decisions_.requireTerminalPairing(request(), personInEditorTerminal()));
    EXPECT_EQ(first.code, BridgeErrorCode::requiresPairing);
    EXPECT_EQ(first.message, "Enter the pairing code shown in the Quorvel app.");
    ASSERT_TRUE(first.pairingRequestID);
    ASSERT_EQ(parts_.pairingApprover.shown.size(), 1u);
    // This reference is used only before the second challenge is raised, which adds another entry
    // to the same list.
    const auto& shown = parts_.pairingApprover.shown.front();
    EXPECT_EQ(shown.id, *first.pairingRequestID);
    EXPECT_EQ(shown.code, "K7QX");
    EXPECT_EQ(shown.controllingTerminal, "pts/4");
    EXPECT_EQ(shown.anchorShellPID, 4100);
    EXPECT_EQ(shown.fullCommand, "quorvel get password github");
    // Both sides are made canonical, so a temporary folder reached through a symbolic link still
    // compares equal.
    EXPECT_EQ(shown.workspaceRoot, std::filesystem::canonical(parts_.project).string());
    // A challenge lives for 60 seconds, apart from the life of the pairing it may lead to.
    EXPECT_EQ(shown.expiresAt, now + 60s);
    EXPECT_TRUE(parts_.pairingApprover.cancelled.empty());

    // Raising a challenge again for the same terminal withdraws the earlier one from the approver
    // and from the coordinator, so the old code cannot be used after the new one is shown.
    const auto second = errorOf(decisions_.requireTerminalPairing(request(), personInEditorTerminal()));
    ASSERT_TRUE(second.pairingRequestID);
    EXPECT_EQ(parts_.pairingApprover.cancelled, std::vector{*first.pairingRequestID});
    EXPECT_FALSE(parts_.coordinator.pendingRequest(*first.pairingRequestID));
    EXPECT_TRUE(parts_.coordinator.pendingRequest(*second.pairingRequestID));
}

TEST_F(BridgeRequestDecisionsTest, ThePairedRootIsWhereTheCallerReallyWorks) {
    // The request names the project; the caller works in another folder.
    const auto elsewhere = parts_.sessionParts.folder / "elsewhere";
    // The folders have to exist before the challenge is raised, as std::filesystem::canonical
    // fails on a missing path.
    std::filesystem::create_directories(elsewhere / "src");
    // 5200 is the process id of the test's caller. The folder is looked up by process and not
    // taken from the request.
    parts_.workingDirectories[5200] = (elsewhere / "src").string();
    auto stated = request();
    // The stated root is the project, which does not contain elsewhere/src. It is passed over, and
    // the caller's own folder becomes the root.
    stated.context.workspaceAuthorityPath = parts_.project.string();
    ASSERT_TRUE(
        errorOf(decisions_.requireTerminalPairing(stated, personInEditorTerminal())).pairingRequestID);
    EXPECT_EQ(parts_.pairingApprover.shown.back().workspaceRoot,
              std::filesystem::canonical(elsewhere / "src").string());

    // A stated root counts when it holds the caller's folder.
    stated.context.workspaceAuthorityPath = elsewhere.string();
    // Now the stated root contains elsewhere/src, so the wider folder is accepted and shown in
    // place of the caller's own.
    ASSERT_TRUE(
        errorOf(decisions_.requireTerminalPairing(stated, personInEditorTerminal())).pairingRequestID);
    EXPECT_EQ(parts_.pairingApprover.shown.back().workspaceRoot,
              std::filesystem::canonical(elsewhere).string());
}

TEST_F(BridgeRequestDecisionsTest, AChallengeEndsWhenDeclinedOrWhenItsCallerIsGone) {
    // Declining ends the challenge on both sides: the approver is told to cancel and the
    // coordinator forgets it. The error carries no pairing id, so there is nothing to send a code
    // for.
    parts_.pairingApprover.confirms = false;
    const auto declined = errorOf(decisions_.requireTerminalPairing(request(), personInEditorTerminal()));
    EXPECT_EQ(declined, (BridgeErrorPayload{BridgeErrorCode::notAuthorized,
                                            "Terminal pairing was not approved.", std::nullopt}));
    // Fatal, because the first cancelled id is read on the next line.
    ASSERT_EQ(parts_.pairingApprover.cancelled.size(), 1u);
    EXPECT_FALSE(parts_.coordinator.pendingRequest(parts_.pairingApprover.cancelled.front()));

    parts_.pairingApprover.confirms = true;
    const auto pending = errorOf(decisions_.requireTerminalPairing(request(), personInEditorTerminal()));
    ASSERT_TRUE(pending.pairingRequestID);
    // The same pending challenge is checked twice, with nothing changed between but the caller's
    // presence. The first check must leave it in place.
    EXPECT_TRUE(decisions_.checkPendingTerminalPairing(*pending.pairingRequestID, personInEditorTerminal()));
    parts_.callerPresent = false;
    // The check does more than report: finding the caller gone, it also removes the pending
    // challenge and has the approver cancel it, as the next two lines show.
    EXPECT_FALSE(decisions_.checkPendingTerminalPairing(*pending.pairingRequestID, personInEditorTerminal()));
    EXPECT_FALSE(parts_.coordinator.pendingRequest(*pending.pairingRequestID));
    EXPECT_EQ(parts_.pairingApprover.cancelled.back(), *pending.pairingRequestID);

    // The approver would still confirm here, so the refusal comes from the caller's absence.
    const auto gone = errorOf(decisions_.requireTerminalPairing(request(), personInEditorTerminal()));
    EXPECT_EQ(gone.code, BridgeErrorCode::notAuthorized);
}

TEST_F(BridgeRequestDecisionsTest, AnIneligibleTerminalOrNoWayToConfirmIsRefusedWithoutAsking) {
    // A plain terminal is turned away before a challenge exists, so the error has no pairing id.
    const auto plain = errorOf(decisions_.requireTerminalPairing(request(), personAtTerminal()));
    EXPECT_EQ(plain, (BridgeErrorPayload{BridgeErrorCode::policyDenied,
                                         "This terminal is not eligible for pairing.", std::nullopt}));
    auto dependencies = parts_.dependencies();
    // With no approver there is no one to show a code to. The terminal is eligible, yet it is
    // refused with the same code as an ineligible one.
    dependencies.pairingApprover = nullptr;
    BridgeRequestDecisions unattended(dependencies);
    EXPECT_EQ(errorOf(unattended.requireTerminalPairing(request(), personInEditorTerminal())).code,
              BridgeErrorCode::policyDenied);
    // Covers both refusals above: neither put anything in front of the person.
    EXPECT_TRUE(parts_.pairingApprover.shown.empty());
}

} // namespace
} // namespace quorvel::bridge_request_decisions_tests
