/*
 * Exercises how ListRequests answers list, workspace metadata and Chrome autofill requests: who is
 * prompted, who gets a session token, what is filtered out and what is audited. The
 * ListRequestsTest fixture holds scripted answers as plain fields, and the lambdas it hands to
 * ListRequests read those fields when a request is served, so a test changes a field and then
 * sends. Replies travel back through a handler callback and are decoded into a Reply.
 * ListsThroughTheBridge runs the same fixture behind a real listener and connection, with an
 * approval the test holds open. The last test checks on real temporary directories how a working
 * directory leads to a vault folder.
 */
#include "BridgeServiceTestSupport.hpp"

#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/ScriptedApprover.hpp"
#include "TestSupport/BridgeHost/SessionTestSupport.hpp"
#include "TestSupport/Vault/StubVaultRepository.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionOrigins.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/List/BridgeListPayloadFactory.hpp"
#include "QuorvelBridgeHost/List/CallerWorkspace.hpp"
#include "QuorvelBridgeHost/List/ListRequests.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "KeysteadData/Metadata/MetadataLoadError.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
namespace fs = std::filesystem;
using Outcome = RemoteJITApprovalOutcome;
using Source = RemoteJITApprovalSource;
using Lookup = AutomationCredentialLookup::Result;

// The fixture's clock starts here and requests carry it as their timestamp, so expiry times can be
// compared exactly, as in listTime + 15s, instead of within a tolerance.
const platform::Date listTime = *platform::parseISO8601("2026-03-01T09:30:00Z");
// Sent as the session scope of each request built by request(), and also used to look up or end
// the session directly in sessions_. Both sides must use the same string for those lookups to find
// what a request started.
const std::string scope = "tty:/dev/pts/4:sid:4100";
const std::string listToken = "quorvel_ac1_token";

// What a test can see of one answer, already decoded. The fields stay empty when the outcome
// carries no data, and a session token appears here just when the reply handed one out, which is
// how tests tell a new session from a reused one.
struct Reply {
    std::optional<BridgeErrorPayload> error;
    std::optional<BridgeListPayload> payload;
    std::optional<std::string> sessionToken;
    std::optional<platform::Date> sessionExpiresAt;
    std::optional<BridgeErrorPayload> transportError;
};

class ListRequestsTest : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so requests_ already exists when CLI access is
    // switched on. That works because the setting is looked up when a request is served, not when
    // ListRequests is built.
    ListRequestsTest() {
        // A false result means the write succeeded: set hands back something that is truthy on
        // failure, hence EXPECT_FALSE around a call that is meant to work.
        EXPECT_FALSE(parts_.defaults.set(BridgeSettings::cliAccessEnabledKey, true));
        StubVaultRepository repository;
        // One password in Work, one in Home and one more in Work built with a third argument of
        // false. The last one matters to the folder tests: a grant or credential for Work is
        // expected to list db alone, without offline.
        repository.passwordList = {listPassword({"db", "Work"}), listPassword({"home", "Home"}),
                                   listPassword({"offline", "Work", false})};
        repository.apiKeyList = {listAPIKey({"token", "Work/Deploy"})};
        // The repository is a local, so vault_ is a snapshot. The two predicates say whether a
        // secret is stored, first for passwords and then for API keys, which gives hasSecret true
        // on the passwords and false on the API key.
        vault_ = BridgeListPayloadFactory::makeListPayload(
            {BridgeAccount{
                platform::Uuid::random(), "GitHub", "me", {}, false, true, false, listTime, listTime}},
            repository,
            {[](const platform::Uuid&) { return true; }, [](const platform::Uuid&) { return false; }});
        caller_.pid = 5200;
        caller_.processName = "quorvel";
        caller_.controllingTerminal = "pts/4";
    }

    // Each call draws a new random identifier. That is what lets a test send several lists with
    // one session token, since a token answers once per identifier; sending the same object twice
    // is a replay instead.
    BridgeRequest request(BridgeRequestType type = BridgeRequestType::list,
                          std::optional<std::string> command = "list") const {
        BridgeRequest out;
        out.id = platform::Uuid::random();
        out.type = type;
        out.context.isTTY = true;
        out.context.timestamp = listTime;
        out.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        out.context.sessionScope = scope;
        out.context.workingDirectory = "/home/dev/project";
        out.context.requestedCommand = std::move(command);
        out.context.fullCommand = "quorvel list";
        return out;
    }

    // The request, by the list method's handler of its type.
    Reply send(ListRequests& requests, const BridgeRequest& request) {
        // The handler table is built afresh for each send, which lets the same helper drive
        // requests_ or a ListRequests a test makes itself.
        BridgeRequestHandlers handlers;
        addListHandlers(handlers, requests);
        std::optional<BridgeRequestOutcome> answer;
        // The lookup uses the request's own type with the list method, so a type such as
        // getPassword also has to find a handler here and gets its refusal from ListRequests. The
        // callback must have run by the time serve returns, because answer is dereferenced right
        // after.
        handlers.find(request.type, BridgeXPCMethod::list)
            ->serve(BridgeCall{request, caller_},
                    [&answer](BridgeRequestOutcome outcome) { answer = std::move(outcome); });
        Reply reply;
        reply.transportError = answer->transportError;
        // An outcome may carry no data, in which case there is nothing to decode and the optional
        // stays empty.
        const auto document =
            answer->data ? std::optional(BridgeCoder::decodeValue(answer->data->view())) : std::nullopt;
        if (document) {
            auto response = BridgeResponse<BridgeListPayload>::fromJson(*document);
            // The answer has to name the request it belongs to; checking it here covers the tests
            // that go through this helper without repeating it in them.
            EXPECT_EQ(response.id, request.id);
            reply.error = response.error;
            reply.payload = response.payload;
            if (response.sessionToken) {
                // Copied into a string because the view belongs to response, which ends with this
                // block while the Reply lives on.
                reply.sessionToken = std::string(response.sessionToken->view());
            }
            reply.sessionExpiresAt = response.sessionExpiresAt;
        }
        return reply;
    }

    // Folds success and refusal into one string, so a table can hold "served" beside error
    // messages and compare both the same way. It also prints the reason when an assertion on the
    // payload fails.
    static std::string messageOf(const Reply& reply) {
        return reply.error ? reply.error->message : std::string("served");
    }

    BridgeListPayload vault_;
    // Must stay ahead of sessions_, which is made from it. Members are initialised in the order
    // they are declared, and the contexts below also point at this object's clock and defaults.
    testing::SessionManagerParts parts_{listTime};
    BridgeSessionManager sessions_ = parts_.makeManager();
    testing::ScriptedApprover approver_;
    CallerIdentity caller_;
    // These flags script who the caller appears to be. The default is a person at a terminal, with
    // no agent and no native host, so a plain request() is prompted and starts a session.
    bool human_ = true;
    bool agent_ = false;
    // Separate from human_: this one answers the isHumanTerminalRequest dependency, while human_
    // answers the humanTerminal check of callers_. With agent_ also set, it is what turns an
    // ungranted agent's refusal into a prompt.
    bool humanTerminalRequest_ = false;
    bool nativeHost_ = false;
    std::optional<AccessAnswer> challenge_;
    std::optional<std::string> agentDenial_;
    std::vector<AgentJITGrant> grants_;
    bool grantStoreFails_ = false;
    std::optional<Lookup> credential_;
    // Counts the lookups that ask to consume a use, not all lookups. A token may be looked up
    // without spending it, and such a call leaves the count as it is.
    int credentialUses_ = 0;
    // Replaceable so that a test can return a changing vault or throw. The default reads vault_ at
    // the time of the call.
    std::function<BridgeListPayload()> listPayload_ = [this] { return vault_; };
    std::optional<std::string> callerFolder_ = "Work";
    // Empty until a test sets it. Calling an empty std::function throws, so a test whose autofill
    // query gets as far as the vault must set either this or sharedAutofill_ first.
    std::function<std::vector<ChromeAutofillPasswordMetadata>()> autofill_;
    // When set, the very list the vault gives, as an unchanged vault does.
    std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords> sharedAutofill_;
    // The vault as each test scripts it: the fixture's payload, a password
    // keychain that holds nothing and an API key keychain that cannot tell.
    class ScriptedVault final : public BridgeVault {
    public:
        explicit ScriptedVault(ListRequestsTest& test) : test_(test) {}
        BridgeListPayload listPayload() override { return test_.listPayload_(); }
        BridgeListPayload workspaceMetadataPayload(const BridgeRequest&) override {
            auto payload = test_.vault_;
            // With the flags cleared, a password's hasSecret in a metadata reply has a value just
            // when passwordSecretExists was asked. API keys keep the false they got in the
            // constructor, so the two kinds of item start out different.
            for (auto& password : payload.passwords) {
                password.hasSecret.reset();
            }
            return payload;
        }
        bool passwordSecretExists(const platform::Uuid&) override { return false; }
        // Throws rather than returning false, so that "could not tell" can be told apart from "no
        // secret" in the reply.
        bool apiKeySecretExists(const platform::Uuid&) override { throw std::runtime_error("keychain busy"); }
        std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords> autofillPasswords() override {
            // Handing back the same pointer imitates a vault that has not changed, while the other
            // path builds a new object on each call even for equal contents.
            if (test_.sharedAutofill_) {
                return test_.sharedAutofill_;
            }
            return std::make_shared<const ChromeAutofillMatcher::PreparedPasswords>(test_.autofill_());
        }
        std::vector<BridgeAccount> accounts() override { return test_.vault_.accounts; }

    private:
        ListRequestsTest& test_;
    };
    ScriptedVault scriptedVault_{*this};
    std::vector<BridgeAuditRecord> audited_;
    std::ostringstream auditFailures_;
    testing::HandlerContextStandIns standIns_;
    // An agent, a person's terminal and the browser's native host as the
    // test says; never a paired terminal.
    testing::ScriptedCallers callers_ = [this] {
        testing::ScriptedCallers callers;
        callers.agent = [this](const BridgeRequest&, const std::optional<CallerIdentity>&) { return agent_; };
        callers.humanTerminal = [this](const std::optional<CallerIdentity>&) { return human_; };
        callers.nativeHost = [this](const BridgeRequest&, const std::optional<CallerIdentity>&) {
            return nativeHost_;
        };
        return callers;
    }();
    // The approver is a parameter so that one fixture can build requests with the scripted
    // approver, with a held one or with none. The context holds pointers to fixture members, so a
    // ListRequests built from it must not outlive the fixture.
    BridgeHandlerContext context(BridgeApproving* approver) {
        return standIns_.context({
            .clock = &parts_.clock,
            .sharedDefaults = &parts_.defaults,
            .audit = [this](const BridgeAuditRecord& record, bool) { audited_.push_back(record); },
            .auditFailureOutput = &auditFailures_,
            .callers = &callers_,
            .sessions = &sessions_,
            .machineID = [] { return std::optional<std::string>("machine-1"); },
            .approver = approver,
        });
    }
    // Each lambda reads its field when called, so one set of dependencies serves a whole test
    // while the answers change between requests. Pairing eligibility follows from challenge_:
    // setting a challenge makes the terminal eligible, and clearing it undoes both.
    ListRequests::Dependencies dependencies() {
        return {
            .isHumanTerminalRequest =
                [this](const BridgeRequest&, const std::optional<CallerIdentity>&) {
                    return humanTerminalRequest_;
                },
            .terminalPairingChallenge = [this](const BridgeRequest&,
                                               const std::optional<CallerIdentity>&) { return challenge_; },
            .isPairingEligible =
                [this](const BridgeRequest&, const std::optional<CallerIdentity>&) {
                    return challenge_.has_value();
                },
            .agentJITDenialMessage = [this](const std::optional<std::string>&) { return agentDenial_; },
            .listScopeGrants = {},
            .callerGrants =
                [this](const BridgeRequest&, const std::optional<CallerIdentity>&) {
                    if (grantStoreFails_) {
                        // A store that cannot be read must be distinguishable from a store with no
                        // grants: the agent test expects a different message for each.
                        throw std::runtime_error("grant store unreadable");
                    }
                    return grants_;
                },
            .automationTokenLookup =
                [this](std::string_view, CapabilityCommand, bool consume) {
                    // The use is counted before the result is chosen, so a consuming lookup that
                    // finds nothing would show up too. A count of 0 therefore means that no lookup
                    // asked to consume.
                    credentialUses_ += consume ? 1 : 0;
                    return credential_.value_or(Lookup::credentialNotFound());
                },
            .vault = &scriptedVault_,
            .callerWorkspaceFolder = [this](const std::optional<CallerIdentity>&) { return callerFolder_; },
        };
    }

    Reply send(const BridgeRequest& request) { return send(requests_, request); }

    // Declared last because its initialiser takes the addresses of parts_, callers_, sessions_,
    // scriptedVault_ and other members above. Moving it up would hand over members that are not
    // constructed yet.
    ListRequests requests_{context(&approver_), dependencies()};
};

// Reduces a list to its names in order, so that a filter can be checked without comparing whole
// items.
template <class Item>
std::vector<std::string> listedNames(const std::vector<Item>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) {
        names.push_back(item.name);
    }
    return names;
}

TEST_F(ListRequestsTest, APersonApprovesOnceAndTheSessionServesTheNextList) {
    const auto first = send(request());
    ASSERT_TRUE(first.payload) << messageOf(first);
    EXPECT_EQ(*first.payload, vault_);
    // The two flags differ because of the predicates given to the payload factory, which shows
    // that each predicate reaches its own kind of item.
    EXPECT_EQ(first.payload->passwords[0].hasSecret, true);
    EXPECT_EQ(first.payload->apiKeys[0].hasSecret, false);
    EXPECT_EQ(approver_.prompts, (std::vector<std::string>{"Allow CLI to list items"}));
    EXPECT_EQ(approver_.commands, (std::vector<BridgeRequestType>{BridgeRequestType::list}));
    ASSERT_TRUE(first.sessionToken);
    // No lifetime is set in this fixture, so 15 seconds is what a list session gets by default.
    // The clock starts at listTime and is not advanced here, which is why the comparison can be
    // exact.
    EXPECT_EQ(first.sessionExpiresAt, listTime + 15s);

    auto again = request();
    // The token comes from the first reply, but the identifier is new, so this counts as a second
    // list of the same session rather than a replay.
    again.sessionToken = platform::SecretBytes(*first.sessionToken);
    const auto second = send(again);
    ASSERT_TRUE(second.payload) << messageOf(second);
    EXPECT_EQ(approver_.prompts.size(), 1u);
    // A list served from a live session hands out no new token and no new expiry, so the caller
    // has to keep the first one.
    EXPECT_FALSE(second.sessionToken);
    EXPECT_FALSE(second.sessionExpiresAt);
    // A token answers once per request identifier: a replay is asked again.
    EXPECT_TRUE(send(again).payload);
    EXPECT_EQ(approver_.prompts.size(), 2u);

    ASSERT_GE(audited_.size(), 2u);
    EXPECT_EQ(audited_[0].command, BridgeRequestType::list);
    EXPECT_EQ(audited_[0].itemId, "list");
    EXPECT_EQ(audited_[0].approvedBy, "mac-panel");
    EXPECT_EQ(audited_[0].caller, caller_);
    EXPECT_EQ(audited_[0].requestedCommand, "list");
    EXPECT_EQ(audited_[0].fullCommand, "quorvel list");
    // The same list is recorded differently depending on what let it through: the panel for the
    // first, the session for the second.
    EXPECT_EQ(audited_[1].approvedBy, "session");
}

// A setting changed on disk by someone else between two lists of one
// session is what the second list goes by.
TEST_F(ListRequestsTest, TheNextListGoesBySettingsChangedElsewhere) {
    struct Case {
        const char* name;
        std::string_view key;
        platform::DefaultsValue value;
        std::string result;
        std::size_t prompts;
    };
    const std::vector<Case> cases = {
        {"CLI access turned off", BridgeSettings::cliAccessEnabledKey, false, "CLI access is disabled", 1},
        {"session lifetime shortened", BridgeSettings::cliSessionTTLKey, 1, "served", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores both settings, since the case before wrote to the same file. Without
        // this the second case would start with CLI access still off and never get a session.
        ASSERT_FALSE(parts_.defaults.set(BridgeSettings::cliAccessEnabledKey, true));
        ASSERT_FALSE(parts_.defaults.removeObject(BridgeSettings::cliSessionTTLKey));
        approver_.prompts.clear();
        ListRequests requests{context(&approver_), dependencies()};
        const auto first = send(requests, request());
        ASSERT_TRUE(first.sessionToken) << messageOf(first);
        auto again = request();
        again.sessionToken = platform::SecretBytes(*first.sessionToken);
        ASSERT_TRUE(send(requests, again).payload);
        ASSERT_EQ(approver_.prompts.size(), 1u);

        // A second object over the same suite and directory stands for another process: it writes
        // the file without going through parts_.defaults, so the change is seen only if the
        // settings are read again.
        platform::UserDefaults elsewhere(parts_.defaults.suiteName(),
                                         parts_.defaults.filePath().parent_path());
        ASSERT_FALSE(elsewhere.set(c.key, c.value));
        // Two seconds lie within the default lifetime of 15 but beyond the shortened one of 1. In
        // the second case the session is therefore over because of the new setting alone, and the
        // list is served after a second prompt.
        parts_.clock.advance(2s);
        auto next = request();
        next.sessionToken = platform::SecretBytes(*first.sessionToken);
        EXPECT_EQ(messageOf(send(requests, next)), c.result);
        EXPECT_EQ(approver_.prompts.size(), c.prompts);
    }
}

// The bridge keeps the text of the last list it wrote; whatever changed in
// the vault since (renamed elsewhere, a secret gone, an item added) is in
// the next list of the same session. Five hundred items stay within what the
// bridge keeps.
TEST_F(ListRequestsTest, TheNextListShowsTheVaultAsItIsThenWhenTheLastListWasKept) {
    StubVaultRepository repository;
    for (int index = 0; index < 500; ++index) {
        repository.passwordList.push_back(listPassword({"item " + std::to_string(index), "Work/Team"}));
    }
    // Holds the identifiers whose secret exists. Erasing one changes hasSecret without touching
    // the item itself, a change that a comparison of names would miss.
    std::set<platform::Uuid> stored;
    for (const auto& password : repository.passwordList) {
        stored.insert(password.id());
    }
    // Builds the expected payload from the repository and the set as they are at the call. The
    // vault uses the same function, so a reply that differs from it was not made from the current
    // state.
    const auto payloadNow = [&] {
        return BridgeListPayloadFactory::makeListPayload(
            {}, repository,
            {[&](const platform::Uuid& id) { return stored.contains(id); },
             [](const platform::Uuid&) { return false; }});
    };
    listPayload_ = payloadNow;
    const auto first = send(request());
    ASSERT_TRUE(first.sessionToken) << messageOf(first);
    const auto listed = [&] {
        auto next = request();
        // The first session's token is reused with a new identifier each time, so these lists need
        // no prompt; the check at the end that one prompt was made depends on it.
        next.sessionToken = platform::SecretBytes(*first.sessionToken);
        auto reply = send(next);
        EXPECT_TRUE(reply.payload) << messageOf(reply);
        return reply.payload.value_or(BridgeListPayload{});
    };
    // This list comes before the changes, so there is already an earlier text to be served wrongly
    // when the first change is made.
    ASSERT_EQ(listed(), payloadNow());

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"one renamed",
         [&] {
             repository.passwordList[321] = listPassword({"renamed", "Work/Team"});
         }},
        {"one secret gone", [&] { stored.erase(repository.passwordList[7].id()); }},
        {"one added",
         [&] {
             repository.passwordList.push_back(listPassword({"new", "Home"}));
         }},
        {"nothing", [] {}},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        EXPECT_EQ(listed(), payloadNow());
    }
    // The changes add up, as nothing is undone between cases. The new item goes to the end, so
    // indexes 321 and 7 still name the items changed before.
    EXPECT_EQ(listed().passwords[321].name, "renamed");
    EXPECT_EQ(listed().passwords[7].hasSecret, false);
    EXPECT_EQ(approver_.prompts.size(), 1u);
}

TEST_F(ListRequestsTest, RefusalsBeforeAnyPrompt) {
    // With CLI access on, the request gets as far as the check of its type. Below, with access
    // off, the same type gets the disabled message instead, which shows that the access check
    // comes first.
    auto getPassword = request(BridgeRequestType::getPassword);
    EXPECT_EQ(messageOf(send(getPassword)), "Invalid list request type");

    ASSERT_FALSE(parts_.defaults.set(BridgeSettings::cliAccessEnabledKey, false));
    for (const auto type : {BridgeRequestType::list, BridgeRequestType::workspaceMetadata,
                            BridgeRequestType::chromeAutofillMatches, BridgeRequestType::getPassword}) {
        const auto reply = send(request(type));
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->code, BridgeErrorCode::policyDenied);
        EXPECT_EQ(reply.error->message, "CLI access is disabled");
    }
    EXPECT_TRUE(approver_.prompts.empty());
    // A refusal leaves no audit record, and neither does the wrong type above.
    EXPECT_TRUE(audited_.empty());
}

TEST_F(ListRequestsTest, ApprovalOutcomesAndWhoGetsASession) {
    struct Case {
        const char* name;
        Outcome outcome;
        bool human;
        bool nativeHost;
        std::string prompt;
        std::string result;
        bool session;
    };
    // Approval and session are separate results. The last case is approved and served but gets no
    // token, because the caller is neither a person's terminal nor the native host.
    const std::vector<Case> cases = {
        {"declined", Outcome::denied(Source::macPanel()), true, false, "Allow CLI to list items",
         "Access denied", false},
        {"timed out", Outcome::timedOut(), true, false, "Allow CLI to list items", "Access denied", false},
        {"native host", Outcome::approved(Source::macBiometric()), false, true,
         "Allow Chrome autofill to access Quorvel", "served", true},
        {"neither terminal nor native host", Outcome::approved(Source::macPanel()), false, false,
         "Allow CLI to list items", "served", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        approver_.prompts.clear();
        approver_.outcome = c.outcome;
        human_ = c.human;
        nativeHost_ = c.nativeHost;
        const auto reply = send(request());
        EXPECT_EQ(messageOf(reply), c.result);
        EXPECT_EQ(approver_.prompts, std::vector<std::string>{c.prompt});
        EXPECT_EQ(reply.sessionToken.has_value(), c.session);
        EXPECT_EQ(sessions_.session(scope).has_value(), c.session);
        if (c.session) {
            // A session left over from this case would make the session check of the next one
            // fail, as its caller must end up with none.
            sessions_.endSession(scope);
        }
    }
    // Only served lists are audited.
    ASSERT_EQ(audited_.size(), 2u);
    EXPECT_EQ(audited_[0].approvedBy, "biometric");

    // With no approver at all the request is refused with a fixed message rather than waiting or
    // being served.
    ListRequests unattended(context(nullptr), dependencies());
    EXPECT_EQ(messageOf(send(unattended, request())), AccessCredentialRequests::approvalUnavailableMessage);
}

TEST_F(ListRequestsTest, AnotherCommandIsPromptedByNameAndNotAudited) {
    // The line break becomes a space and the space after it stays, so the prompt shows two spaces.
    // The command text comes from the caller, and in this form it cannot start a new line in the
    // prompt.
    const auto reply = send(request(BridgeRequestType::list, "completion\n zsh"));
    ASSERT_TRUE(reply.payload);
    EXPECT_EQ(approver_.prompts, (std::vector<std::string>{"Allow CLI to run 'completion  zsh'"}));
    // The vault was listed on behalf of another command, and the audit records a list just when
    // the command itself is list.
    EXPECT_TRUE(audited_.empty());
}

TEST_F(ListRequestsTest, AgentsNeedAGrantToList) {
    agent_ = true;
    // A plain list by an agent without grants is refused with its own message. The commands after
    // it are decided by the scripted denial: a message refuses the request, no message lets it
    // through.
    EXPECT_EQ(messageOf(send(request())),
              "Agent list requests require a valid JIT preflight grant for a supported Vault scope.");
    agentDenial_ = "Use quorvel exec to hand secrets to a command.";
    EXPECT_EQ(messageOf(send(request(BridgeRequestType::list, "get"))), *agentDenial_);

    // A command the rules let through is served without a prompt, and the
    // filter shows an agent nothing of it.
    agentDenial_.reset();
    for (const std::optional<std::string>& command :
         {std::optional<std::string>("exec"), std::optional<std::string>()}) {
        const auto reply = send(request(BridgeRequestType::list, command));
        ASSERT_TRUE(reply.payload) << messageOf(reply);
        // Equal to a default payload, so accounts, passwords and API keys are all empty. Being let
        // through the command rules does not by itself reveal an item.
        EXPECT_EQ(*reply.payload, BridgeListPayload{});
    }

    // The grant covers the folder Work with the list capability and runs an hour past the clock.
    // From the fixture's vault it leaves db: home is in another folder, and accounts are not
    // shown.
    grants_ = {AgentJITGrant::make({.id = platform::Uuid::random(),
                                    .folderScope = AgentJITFolderScope::folder("Work"),
                                    .capabilities = {AgentJITCapability::list},
                                    .expiresAt = listTime + 1h})};
    const auto granted = send(request());
    ASSERT_TRUE(granted.payload) << messageOf(granted);
    EXPECT_EQ(listedNames(granted.payload->passwords), (std::vector<std::string>{"db"}));
    EXPECT_TRUE(granted.payload->accounts.empty());
    EXPECT_FALSE(granted.sessionToken);
    // One record in total, so the exec request and the one without a command left none. The
    // granted list is recorded as approved by session although no token is handed out.
    ASSERT_EQ(audited_.size(), 1u);
    EXPECT_EQ(audited_[0].approvedBy, "session");

    // The grant set above is still there, but the store now throws. The request is refused and
    // does not fall back to a prompt.
    grantStoreFails_ = true;
    EXPECT_EQ(messageOf(send(request())), "JIT list scope lookup failed. Run agent JIT preflight again.");
    EXPECT_TRUE(approver_.prompts.empty());
}

TEST_F(ListRequestsTest, AnUngrantedPersonInAnAgentsTerminalIsPromptedLikeAPerson) {
    agent_ = true;
    humanTerminalRequest_ = true;
    const auto reply = send(request());
    ASSERT_TRUE(reply.payload) << messageOf(reply);
    // Once approved, the person sees the whole vault, without the filter an agent would get.
    EXPECT_EQ(*reply.payload, vault_);
    EXPECT_EQ(approver_.prompts.size(), 1u);
}

// A credential of this machine that may list the folder Work for an hour.
AutomationCredentialLookup::CredentialRecord workListingCredential() {
    AutomationCredentialLookup::CredentialRecord record;
    record.id = platform::Uuid::random();
    record.scope = "Work";
    record.expiresAt = listTime + 1h;
    record.machineId = "machine-1";
    record.allowedCommands = {CapabilityCommand::list};
    return record;
}

TEST_F(ListRequestsTest, AnAutomationCredentialListsItsFolderWithoutAPromptUsingOneUse) {
    credential_ = Lookup::found(workListingCredential());
    auto automated = request();
    automated.context.automationCredentialToken = platform::SecretBytes(listToken);

    const auto reply = send(automated);
    ASSERT_TRUE(reply.payload) << messageOf(reply);
    EXPECT_EQ(listedNames(reply.payload->passwords), (std::vector<std::string>{"db"}));
    // The key lies in Work/Deploy, so a credential for Work also reaches the folders below it.
    EXPECT_EQ(listedNames(reply.payload->apiKeys), (std::vector<std::string>{"token"}));
    EXPECT_TRUE(reply.payload->accounts.empty());
    EXPECT_TRUE(approver_.prompts.empty());
    EXPECT_EQ(credentialUses_, 1);
    ASSERT_EQ(audited_.size(), 1u);
    EXPECT_EQ(audited_[0].approvedBy, "automation");

    // The same token is sent again, now unknown. A request that carries a token is refused when
    // the token fails, with no prompt as a second chance, although the caller would count as a
    // person.
    credential_ = Lookup::credentialNotFound();
    const auto refused = send(automated);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, BridgeErrorCode::policyDenied);
    EXPECT_TRUE(approver_.prompts.empty());
}

TEST_F(ListRequestsTest, PairingChallengeAndLoadFailuresEndTheRequest) {
    challenge_ = AccessAnswer{Json::object({{"challenged", true}}), std::nullopt};
    // listItems is called directly because send() decodes a full response, while here the
    // challenge's own JSON must come back unchanged.
    EXPECT_EQ(requests_.listItems(BridgeCall{request(), caller_}).response, challenge_->response);
    challenge_.reset();

    // The approval came first, so the session it started stays.
    listPayload_ = []() -> BridgeListPayload { throw MetadataLoadError::decodeFailed("bad account"); };
    const auto reply = send(request());
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(reply.error->message, "Quorvel could not decode keychain metadata: bad account");
    // The token is missing from the failed reply although the session exists, so this caller
    // cannot use it and would be asked again on the next list.
    EXPECT_FALSE(reply.sessionToken);
    EXPECT_TRUE(sessions_.session(scope));
    EXPECT_TRUE(audited_.empty());
}

// Holds the approval until the test answers it.
class HeldApprover final : public BridgeApproving {
public:
    using BridgeApproving::approve;
    RemoteJITApprovalOutcome approve(const std::string& prompt, BridgeRequestType,
                                     const std::optional<std::string>&,
                                     const std::optional<std::string>&) override {
        asked.set_value(prompt);
        return answer.get();
    }

    std::promise<std::string> asked;
    std::promise<RemoteJITApprovalOutcome> answered;
    // Taken from answered, so it has to be declared after it.
    std::shared_future<RemoteJITApprovalOutcome> answer = answered.get_future().share();
};

// The list requests behind the real handler and listener, the caller being
// the fixture's, with an approval panel the test answers.
class ListsThroughTheBridge : public ListRequestsTest {
protected:
    void SetUp() override {
        manager_.start();
        ASSERT_EQ(manager_.state(), platform::XPCListenerState::listening);
    }
    void TearDown() override {
        // A prompt still held would keep its task, and the handler, waiting.
        if (!answered_) {
            // Setting a promise twice throws, which is why the flag is checked first. When no
            // prompt was made this does no harm, as no one is waiting on the future.
            held_.answered.set_value(Outcome::denied(Source::macPanel()));
        }
        // Comes after the release above; the other way round, stopping could wait on a handler
        // that is itself waiting for the answer.
        manager_.stop();
    }

    std::shared_ptr<platform::XPCConnection> connect() {
        auto connection = platform::XPCConnection::toService(runtime_, std::string(bridgeServiceName));
        connection->setRemoteInterface(BridgeXPCProtocol::interface());
        connection->resume();
        return connection;
    }

    std::future<platform::XPCResult> list(platform::XPCConnection& connection, const BridgeRequest& request) {
        // Shared because a promise can be moved but not copied, and because the callback may run
        // after this function has returned. The caller gets just the future, so several lists can
        // be under way on one connection.
        auto promise = std::make_shared<std::promise<platform::XPCResult>>();
        auto future = promise->get_future();
        connection.call("list::", testing::requestData(request),
                        [promise](platform::XPCResult result) { promise->set_value(std::move(result)); });
        return future;
    }

    static BridgeResponse<BridgeListPayload> listed(std::future<platform::XPCResult>& future) {
        const auto result = testing::await(future);
        // A missing reply is reported as a failure and replaced by an empty response, so the test
        // goes on to its own assertions instead of dereferencing nothing.
        if (!result.data) {
            ADD_FAILURE() << "no list";
            return {};
        }
        return BridgeResponse<BridgeListPayload>::fromJson(BridgeCoder::decodeValue(result.data->view()));
    }

    // Marks the prompt as answered before setting the promise, so that TearDown does not set it
    // again.
    void answer(Outcome outcome) {
        answered_ = true;
        held_.answered.set_value(std::move(outcome));
    }

    HeldApprover held_;
    bool answered_ = false;
    // A second ListRequests beside the fixture's requests_, differing in its approver. Both share
    // sessions_ and audited_, so a session the test creates directly is known to the requests
    // served through the bridge.
    ListRequests served_{context(&held_), dependencies()};
    testing::FakeAuditRecording handlerAudit_;
    testing::WiredBridge bridge_{
        {.callerIdentity = [this] { return std::optional(caller_); },
         .status = {sessions_, {}, parts_.defaults, handlerAudit_, "", "1.2.3"}},
        [this](BridgeRequestHandlers& handlers) { addListHandlers(handlers, served_); }};
    platform::XPCRuntime runtime_{2};
    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    // Declared last, so it is destroyed before the runtime, the bridge and the requests it refers
    // to.
    XPCListenerManager manager_{runtime_, bridge_.handler(), signing_, processes_,
                                XPCListenerManager::Configuration{testing::ownExecutable(), {}, {}}};
};

TEST_F(ListsThroughTheBridge, AListThatNeedsAPersonWaitsForThemWhileALiveSessionIsListedMeanwhile) {
    auto connection = connect();
    auto waiting = list(*connection, request());
    auto asked = held_.asked.get_future();
    // Waiting for the prompt makes sure the first list is already held when the second is sent.
    // Without it the second could simply have been served first, and the test would prove nothing.
    ASSERT_EQ(asked.wait_for(testing::patience), std::future_status::ready);
    EXPECT_EQ(asked.get(), "Allow CLI to list items");

    // The same connection, with a session of the scope: answered while the
    // first list still waits for its person.
    auto withSession = request();
    BridgeSessionManager::SessionDetails details;
    // The session is created without a prompt, so its origin has to be given by hand. It is taken
    // from the very request and caller that will present the token, so that the two agree.
    details.origin = sessionOriginOf(&withSession, caller_, false);
    withSession.sessionToken = sessions_.createSession(scope, 3600, details).sessionToken();
    auto meanwhile = list(*connection, withSession);
    const auto served = listed(meanwhile);
    ASSERT_TRUE(served.payload);
    EXPECT_EQ(*served.payload, vault_);
    EXPECT_FALSE(served.sessionToken);
    // Checked with no waiting time: the first list must still be unanswered after the second has
    // been served.
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);

    answer(Outcome::approved(Source::macPanel()));
    const auto approved = listed(waiting);
    ASSERT_TRUE(approved.payload);
    EXPECT_EQ(*approved.payload, vault_);
    EXPECT_TRUE(approved.sessionToken);
    ASSERT_EQ(audited_.size(), 2u);
    // The records follow the order in which the lists were served, not the order in which they
    // were sent, so the session's list comes first.
    EXPECT_EQ(audited_[0].approvedBy, "session");
    EXPECT_EQ(audited_[1].approvedBy, "mac-panel");
}

TEST_F(ListsThroughTheBridge, WhatWaitsOrSpendsAUseIsDoneOnceWhereItMayWait) {
    struct Case {
        const char* name;
        std::optional<Lookup> credential;
        std::optional<AccessAnswer> challenge;
        std::vector<std::string> passwords;
        int uses;
        std::optional<std::string> approvedBy;
    };
    const std::vector<Case> cases = {
        {"a credential that allows the list",
         Lookup::found(workListingCredential()),
         std::nullopt,
         {"db"},
         1,
         "automation"},
        {"a credential it cannot find", Lookup::credentialNotFound(), std::nullopt, {}, 0, std::nullopt},
        {"a terminal to pair",
         std::nullopt,
         AccessAnswer{
             BridgeResponseBuilder::failure(platform::Uuid(), BridgeErrorCode::requiresPairing, "pair first")
                 .toJson(),
             std::nullopt},
         {},
         0,
         std::nullopt},
    };
    auto connection = connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and one connection, so the records and the count start again
        // for each; otherwise the later cases would see what the credential case left behind.
        audited_.clear();
        credentialUses_ = 0;
        credential_ = c.credential;
        challenge_ = c.challenge;
        auto sent = request();
        if (c.credential) {
            sent.context.automationCredentialToken = platform::SecretBytes(listToken);
        }
        auto future = list(*connection, sent);
        const auto reply = listed(future);
        EXPECT_EQ(listedNames(reply.payload.value_or(BridgeListPayload{}).passwords), c.passwords);
        // In this table a case has an approval exactly when it is served, so the one field tells
        // whether an error is expected.
        EXPECT_EQ(reply.error.has_value(), !c.approvedBy);
        EXPECT_EQ(credentialUses_, c.uses);
        ASSERT_EQ(audited_.size(), c.approvedBy ? 1u : 0u);
        if (c.approvedBy) {
            EXPECT_EQ(audited_[0].approvedBy, *c.approvedBy);
        }
    }
    // The future is not ready, so approve was never called: each of these cases was settled
    // without a person, though the caller looks like one.
    EXPECT_EQ(held_.asked.get_future().wait_for(0s), std::future_status::timeout);
}

// The folder goes into the request body, while the workspace context is fixed to Work. Passing
// another folder therefore makes a request whose two halves disagree, which is used below with
// Home.
BridgeRequest workspaceRequest(BridgeRequest base, WorkspaceMetadataMode mode, std::string folder,
                               std::vector<WorkspaceMetadataReference> references = {}) {
    base.context.workspaceContext = WorkspaceRuntimeContext("Shop", "shop", "Work");
    return BridgeRequestContract<BridgeRequestType::workspaceMetadata>::withBody(
        std::move(base), {std::move(folder), mode, std::move(references)});
}

TEST_F(ListRequestsTest, WorkspaceMetadataIsScopedToTheWorkspaceTheCallerRunsIn) {
    const auto run = workspaceRequest(request(BridgeRequestType::workspaceMetadata, "workspace run"),
                                      WorkspaceMetadataMode::validate, "Work",
                                      {{WorkspaceMetadataItemType::password, "db", "Work"},
                                       {WorkspaceMetadataItemType::apiKey, "token", "Work/Deploy"}});
    const auto reply = send(run);
    ASSERT_TRUE(reply.payload) << messageOf(reply);
    EXPECT_EQ(listedNames(reply.payload->passwords), (std::vector<std::string>{"db"}));
    // Validate mode looks up the secrets of the referenced items. The password flag had been
    // cleared by the vault, so this false comes from the lookup; the API key lookup throws, which
    // leaves its flag empty and does not fail the request.
    EXPECT_EQ(reply.payload->passwords[0].hasSecret, false);
    EXPECT_EQ(reply.payload->apiKeys.at(0).hasSecret, std::nullopt);
    EXPECT_TRUE(approver_.prompts.empty());
    ASSERT_EQ(audited_.size(), 1u);
    EXPECT_EQ(audited_[0].command, BridgeRequestType::workspaceMetadata);
    EXPECT_EQ(audited_[0].itemId, "Work");
    EXPECT_EQ(audited_[0].itemName, WorkspaceRuntimeContext("Shop", "shop", "Work").displayLabel());
    EXPECT_EQ(audited_[0].approvedBy, "workspace-metadata");
    EXPECT_EQ(audited_[0].requestedCommand, "workspace run");

    const auto status =
        send(workspaceRequest(request(BridgeRequestType::workspaceMetadata, "workspace env list"),
                              WorkspaceMetadataMode::status, "Work"));
    ASSERT_TRUE(status.payload) << messageOf(status);
    // Status mode does no such lookups and passes on what the vault's payload holds: the cleared
    // flag for the password and the false from the fixture for the API key. These are the reverse
    // of the values above.
    EXPECT_EQ(status.payload->passwords.at(0).hasSecret, std::nullopt);
    EXPECT_EQ(status.payload->apiKeys.at(0).hasSecret, false);

    // The request and its body agree, but the caller works elsewhere.
    for (const auto& folder : {std::optional<std::string>("Home"), std::optional<std::string>()}) {
        callerFolder_ = folder;
        // The same request was served above, so the refusal comes from the caller's folder alone.
        // A caller with no workspace at all is refused like one in another workspace.
        EXPECT_EQ(messageOf(send(run)), "Workspace metadata scope does not match the active workspace.");
    }
    callerFolder_ = "Work";
    // Here the caller is in Work again and the body asks for Home.
    EXPECT_EQ(messageOf(send(workspaceRequest(request(BridgeRequestType::workspaceMetadata, "workspace run"),
                                              WorkspaceMetadataMode::validate, "Home"))),
              "Workspace metadata scope does not match the active workspace.");
    // One record for the validate request and one for the status request; the refused ones add
    // none.
    EXPECT_EQ(audited_.size(), 2u);
}

// The query is passed as raw JSON so that a test can send bodies of the wrong shape, such as a
// number for the host or an array in place of an object.
BridgeRequest autofillRequest(BridgeRequest base, Json query) {
    base.context.requestedCommand = "chromeNativeHost";
    return BridgeRequestContract<BridgeRequestType::chromeAutofillMatches>::withBody(
        std::move(base), RawJSONRecord{std::move(query)});
}

TEST_F(ListRequestsTest, AutofillAnswersOnlyTheNativeHost) {
    int loads = 0;
    const ChromeAutofillPasswordMetadata shop{platform::Uuid::random(), "Shop", "ada",
                                              "https://shop.example.com"};
    std::vector<ChromeAutofillPasswordMetadata> passwords{
        shop, {platform::Uuid::random(), "Other", "bob", "https://other.example.org"}};
    autofill_ = [&] {
        ++loads;
        return passwords;
    };
    const auto base = request(BridgeRequestType::chromeAutofillMatches);
    // The query itself is valid, so the refusal comes from who is asking.
    EXPECT_EQ(messageOf(send(autofillRequest(base, {{"host", "shop.example.com"}}))),
              ListRequests::nativeHostOnlyMessage);

    nativeHost_ = true;
    // Covers a space, an underscore and a letter outside ASCII in the host, a blank host, a host
    // that is not a string, a kind that is not accepted and a body that is not an object. All get
    // the same message.
    for (const auto& bad : std::vector<Json>{{{"host", "exa mple.com"}},
                                             {{"host", "ex_ample.com"}},
                                             {{"host", "exämple.com"}},
                                             {{"host", "  "}},
                                             {{"host", 7}},
                                             {{"host", "example.com"}, {"kind", "card"}},
                                             Json::array()}) {
        EXPECT_EQ(messageOf(send(autofillRequest(base, bad))), ListRequests::invalidAutofillQueryMessage)
            << bad.dump();
    }
    auto noBody = autofillRequest(base, {});
    noBody.body.reset();
    EXPECT_EQ(messageOf(send(noBody)), ListRequests::invalidAutofillQueryMessage);
    // The count includes the refused callers and the bad queries above: the vault's passwords are
    // not loaded until both checks have passed.
    EXPECT_EQ(loads, 0);

    // Called directly because the answer holds a matches payload, which send() would try to read
    // as a list. The spaces and capitals in the host are there on purpose: the audit record below
    // shows it as shop.example.com.
    const auto answer = requests_.autofillMatches(
        BridgeCall{autofillRequest(base, {{"host", " Shop.Example.COM "}}), caller_});
    ASSERT_TRUE(answer.response);
    const auto matches = ChromeAutofillMatchesPayload::fromJson(answer.response->at("payload")).matches;
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].id, shop.id);
    EXPECT_EQ(matches[0].kind, ChromeAutofillCredentialKind::password);
    // The result is left unused, as the audit record shows it: the host matches a password, but
    // asking for kind otp gives 0 matches, and the request is recorded all the same.
    requests_.autofillMatches(
        BridgeCall{autofillRequest(base, {{"host", "shop.example.com"}, {"kind", "otp"}}), caller_});
    ASSERT_EQ(audited_.size(), 2u);
    EXPECT_EQ(audited_[0].itemId, "chrome-autofill");
    EXPECT_EQ(audited_[0].itemName, "shop.example.com (1 match)");
    EXPECT_EQ(audited_[0].approvedBy, "chrome-autofill-match");
    // Recorded as a list although the request type is chromeAutofillMatches; what sets it apart in
    // the audit are the item identifier and the approval name.
    EXPECT_EQ(audited_[0].command, BridgeRequestType::list);
    EXPECT_EQ(audited_[0].requestedCommand, "chromeNativeHost");
    EXPECT_EQ(audited_[1].itemName, "shop.example.com (0 matches)");

    autofill_ = []() -> std::vector<ChromeAutofillPasswordMetadata> {
        throw platform::LocalizedError(1, "metadata unreadable");
    };
    const auto failed = send(autofillRequest(base, {{"host", "shop.example.com"}}));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(failed.error->message, "Failed to list items: metadata unreadable");
    // A failed load adds no record, so the two from the successful queries remain.
    EXPECT_EQ(audited_.size(), 2u);
    EXPECT_TRUE(approver_.prompts.empty());
}

// Each list the vault gives is matched by its own websites, the same list
// given again as well as a new one: a website changed in a new list counts
// at once, as it does when the earlier list comes back.
TEST_F(ListRequestsTest, AutofillMatchesEachListTheVaultGivesByItsOwnWebsites) {
    nativeHost_ = true;
    const auto id = platform::Uuid::random();
    // The lists share one identifier, title and user and differ in the website alone, so a result
    // remembered by password identifier would be wrong for one of them.
    const auto list = [&](std::string website) {
        return std::make_shared<const ChromeAutofillMatcher::PreparedPasswords>(
            std::vector<ChromeAutofillPasswordMetadata>{{id, "Shop", "ada", std::move(website)}});
    };
    // Returns the number of matches for a host against whatever sharedAutofill_ holds at that
    // moment, using a new request each time.
    const auto matched = [&](std::string host) {
        const auto answer = requests_.autofillMatches(BridgeCall{
            autofillRequest(request(BridgeRequestType::chromeAutofillMatches), {{"host", std::move(host)}}),
            caller_});
        EXPECT_TRUE(answer.response);
        return answer.response
                   ? ChromeAutofillMatchesPayload::fromJson(answer.response->at("payload")).matches.size()
                   : 0u;
    };
    const auto shop = list("https://shop.example.com");
    const auto moved = list("https://other.example.org");
    // The order matters. The first list is used twice, then replaced, then given again:
    // shop.example.com goes 1, 1, then 0 with the moved list, then 1 once more. Results kept from
    // the list before would show up as a wrong count right after a switch.
    for (const auto& [given, host, count] :
         std::vector<std::tuple<std::shared_ptr<const ChromeAutofillMatcher::PreparedPasswords>, std::string,
                                std::size_t>>{{shop, "shop.example.com", 1},
                                              {shop, "shop.example.com", 1},
                                              {shop, "other.example.org", 0},
                                              {moved, "shop.example.com", 0},
                                              {moved, "other.example.org", 1},
                                              {shop, "shop.example.com", 1},
                                              {shop, "other.example.org", 0}}) {
        sharedAutofill_ = given;
        EXPECT_EQ(matched(host), count) << host << " in " << given->passwords().front().website.value();
    }
}

TEST(CallerWorkspaceTests, TheFolderComesFromTheProjectAroundTheWorkingDirectory) {
    // A random name keeps runs apart, so a leftover directory or a parallel run cannot supply the
    // workspace file.
    const fs::path root =
        platform::paths::temporaryDirectory() / ("project-" + platform::Uuid::random().uppercaseString());
    fs::create_directories(root / ".quorvel");
    fs::create_directories(root / "src" / "deep");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read below.
    std::ofstream(root / ".quorvel" / "workspace.json")
        << R"({"schemaVersion":2,"workspace":{"name":"Shop","quorvelFolder":"/Work//Shop/ "}})";

    // The search starts two levels below the project and climbs to it. The stored folder
    // "/Work//Shop/ " comes back as "Work/Shop": outer slashes and spaces go, and the doubled
    // slash becomes one.
    EXPECT_EQ(CallerWorkspace::vaultFolderOfDirectory(root / "src" / "deep"), "Work/Shop");

    EXPECT_EQ(CallerWorkspace::nearestWorkspaceRoot(root / "src"), root);
    // This holds as long as neither the temporary directory nor a directory above it has a
    // workspace of its own.
    EXPECT_EQ(CallerWorkspace::nearestWorkspaceRoot(root.parent_path()), std::nullopt);
    // A missing folder, one with nothing left after trimming, one that is not a string and a file
    // that is not JSON all give no folder instead of an exception.
    for (const auto* document :
         {R"({"workspace":{"name":"Shop"}})", R"({"workspace":{"quorvelFolder":" / "}})",
          R"({"workspace":{"quorvelFolder":7}})", "not json"}) {
        std::ofstream(root / ".quorvel" / "workspace.json", std::ios::trunc) << document;
        EXPECT_EQ(CallerWorkspace::vaultFolder(root), std::nullopt) << document;
    }
    fs::remove_all(root);
}

} // namespace
} // namespace quorvel
