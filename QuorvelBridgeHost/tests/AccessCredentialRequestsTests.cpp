/*
 * Drives the create, list, revoke and validate requests for access credentials through their
 * handler, over one authority store in an embedded keychain backend. A test builds a payload,
 * wraps it as a JSON request, passes it to the handler and decodes the answer into a typed payload
 * or an error. The handler reaches the fixture's state through pointers and captured `this`, so a
 * change to the approver's outcome, a flag or the machine identifier takes effect at the next
 * call. Side effects are then read from that same state: prompts asked, records stored, audit
 * entries written. Two tests go past the handler to the token lookup and the policy evaluation,
 * which work on the same store.
 */
#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/Access/AutomationCredentialCheck.hpp"
#include "QuorvelBridgeHost/Automation/AutomationCredentialValidationProvider.hpp"

#include "KeysteadBridge/Audit/BridgeAuditLoggerError.hpp"
#include "KeysteadBridge/Authority/KeychainAuthorityStore.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Records/AutomationCredentialPayloads.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Outcome = RemoteJITApprovalOutcome;
using Source = RemoteJITApprovalSource;

// One instant serves the clock, the request timestamps and the expiry, so a time in an answer can
// be compared for equality.
const platform::Date now = *platform::parseISO8601("2026-03-01T09:00:00Z");
// Used both as the machine a credential is made for and as the fixture's own identifier, so the
// two match until a test resets the latter.
const std::string machine = "machine-1";

// Stands in for the person who is asked. It ignores the request type and the two optional texts
// and answers with whatever outcome the test has set.
class CredentialApprover final : public BridgeApproving {
public:
    // Approval is the default, so tests about other things get through. A set outcome is not used
    // up by a call: it holds until the test changes it.
    Outcome outcome = Outcome::approved(Source::macPanel());
    // Grows over the whole test, prompts of `create` included, so tests clear it or compare sizes
    // before and after.
    std::vector<std::string> prompts;

    Outcome approve(const std::string& prompt, BridgeRequestType, const std::optional<std::string>&,
                    const std::optional<std::string>&) override {
        // Recorded before the outcome is given, so a denied request leaves its prompt here too.
        prompts.push_back(prompt);
        return outcome;
    }
};

// The decoded answer of one request. A refusal normally sits inside `response`; `transportError`
// carries one that came without a response envelope.
struct Reply {
    std::optional<BridgeResponse<Json>> response;
    std::optional<BridgeErrorPayload> transportError;

    // Looks at the envelope alone, not at `transportError`. If there is no refusal it records a
    // failure and returns an empty error, so the test goes on and its comparison fails as well.
    BridgeErrorPayload error() const {
        if (!response || !response->error) {
            ADD_FAILURE() << "not refused";
            return {};
        }
        return *response->error;
    }
    // Throws when there is no payload, since it has no value of an arbitrary type to give back.
    // That ends the test body, and the refusal's message is in the recorded failure.
    template <class Payload>
    Payload payload() const {
        if (!response || !response->payload) {
            ADD_FAILURE() << "refused: "
                          << (response && response->error ? response->error->message : "no response");
            throw std::runtime_error("no payload");
        }
        return Payload::fromJson(*response->payload);
    }
};

Reply reply(const AccessAnswer& answer) {
    Reply out;
    if (answer.response) {
        out.response = BridgeResponse<Json>::fromJson(*answer.response);
    }
    out.transportError = answer.transportError;
    return out;
}

// GoogleTest builds a new fixture for each test, so prompts, audit entries and limiter counts do
// not carry over from one test to the next.
class AccessCredentialRequestsTest : public ::testing::Test {
protected:
    // The handler refuses with "CLI access is disabled" while this switch is off. `set` is
    // expected to give something false on success, hence EXPECT_FALSE.
    AccessCredentialRequestsTest() { EXPECT_FALSE(defaults_.set(BridgeSettings::cliAccessEnabledKey, true)); }

    // The lambdas capture `this` and read the fixture when called, so the flags can be flipped
    // after the handler has been built.
    AccessCredentialRequests::Dependencies dependencies() {
        return {
            .authorityProvider =
                [this] {
                    // A new authority is made at each call, but with the same key and over the
                    // fixture's store and limiters. A token issued through one authority is
                    // therefore accepted by the next.
                    return std::make_unique<AutomationCredentialAuthority>(
                        *store_, platform::SecretBytes(std::string(32, 'k')), invalid_, denied_,
                        platform::crypto::systemRandom());
                },
            .isInteractiveCaller = [this](const auto&) { return interactive_; },
            .hasValidCLISession = [this](const BridgeRequest&, const auto&) { return hasSession_; },
        };
    }
    // Returned by value: a test may replace one part, such as the approver or the audit function,
    // and build its own handler, while the other parts still point into the fixture.
    testing::HandlerContextChoices choices() {
        return {
            .clock = &clock_,
            .sharedDefaults = &defaults_,
            .audit = [this](const BridgeAuditRecord& record, bool) { audited_.push_back(record); },
            .auditFailureOutput = &auditFailures_,
            .machineID = [this] { return machineID_; },
            .approver = &approver_,
        };
    }
    BridgeHandlerContext context(testing::HandlerContextChoices choices) {
        return standIns_.context(std::move(choices));
    }

    // Wraps a JSON body as the command-line tool would send it. The random identifier lets a test
    // check that a refusal answers this very request.
    static BridgeRequest request(BridgeRequestType type, const Json& body) {
        BridgeRequest request;
        request.id = platform::Uuid::random();
        request.type = type;
        request.context.isTTY = true;
        request.context.timestamp = now;
        request.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        request.context.requestedCommand = "access";
        const std::string encoded = BridgeCoder::encodeValue(body);
        request.body = platform::SecretBytes(encoded);
        return request;
    }
    BridgeCall call(const BridgeRequest& request) const { return {request, caller_}; }

    static AccessCreateApprovalPayload createBody(std::string name = "deploy") {
        AccessCreateApprovalPayload payload;
        payload.name = std::move(name);
        payload.ttlSeconds = 3600;
        // Must agree with `ttlSeconds`: 09:00:00Z plus 3600 seconds gives 10:00:00Z.
        payload.expiresAt = now + 3600s;
        payload.machineId = machine;
        payload.machineName = "build box";
        payload.allowedCommands = {CapabilityCommand::read, CapabilityCommand::list};
        return payload;
    }
    // Goes through the real request, so it also leaves a prompt and an audit entry, and it throws
    // unless the approver is set to approve at that moment.
    AutomationCredentialIssuedPayload create(AccessCreateApprovalPayload payload = createBody()) {
        return reply(requests_.createAccess(call(request(BridgeRequestType::createAccess, payload.toJson()))))
            .payload<AutomationCredentialIssuedPayload>();
    }
    // `change` runs on the finished request just before the call, so it can alter the context as
    // well as the body.
    Reply list(bool includeAll = false, std::function<void(BridgeRequest&)> change = {}) {
        auto listRequest = request(BridgeRequestType::listAccess,
                                   AutomationCredentialListRequestPayload{includeAll}.toJson());
        if (change) {
            change(listRequest);
        }
        return reply(requests_.listAccess(call(listRequest)));
    }
    Reply revoke(const platform::Uuid& id) {
        return reply(requests_.revokeAccess(
            call(request(BridgeRequestType::revokeAccess, AutomationCredentialRevokePayload{id}.toJson()))));
    }
    // The default command is one that `createBody` allows. `change` runs last and may overwrite
    // the token and the command too.
    Reply validate(const std::string& token, CapabilityCommand command = CapabilityCommand::read,
                   std::function<void(AutomationCredentialValidatePayload&)> change = {}) {
        AutomationCredentialValidatePayload body;
        body.token = platform::SecretBytes(token);
        body.requestedCommand = command;
        if (change) {
            change(body);
        }
        return reply(
            requests_.validateAccess(call(request(BridgeRequestType::validateAccess, body.toJson()))));
    }

    // Members are initialised in the order they are declared, and the order matters here: the
    // keychain takes the clock, the store takes the keychain, and the handler takes nearly all of
    // them.
    platform::FixedClock clock_{now};
    platform::Keychain keychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        clock_,
        {"Q7RV4TEAM2.app.quorvel"}};
    std::unique_ptr<KeychainAuthorityStore> store_ =
        KeychainAuthorityStore::makeDefault(keychain_, platform::paths::applicationSupportDirectory());
    AutomationCredentialInvalidAttemptLimiter invalid_{8, 60s};
    // The misuse test makes three denied attempts and expects one incident, so this 3 and that
    // loop have to change together.
    AutomationCredentialDeniedUseLimiter denied_{3, 60s};
    platform::UserDefaults defaults_{"app.quorvel", platform::paths::temporaryDirectory() / "defaults"};
    CredentialApprover approver_;
    // Gives the calls a caller to carry. Its values do not decide whether the caller counts as
    // interactive: `interactive_` does that.
    std::optional<CallerIdentity> caller_ = [] {
        CallerIdentity identity;
        identity.pid = 42;
        identity.processName = "quorvel";
        return identity;
    }();
    // Read through a lambda at the time of use, so resetting it takes the identity away from a
    // handler that already exists.
    std::optional<std::string> machineID_ = machine;
    // With both flags false, listing and revoking have to ask the approver.
    bool interactive_ = false;
    bool hasSession_ = false;
    std::vector<BridgeAuditRecord> audited_;
    std::ostringstream auditFailures_;
    testing::HandlerContextStandIns standIns_;
    // Declared last because its initialiser hands out addresses of the members above. It is also
    // destroyed first, so it does not outlive what it points to.
    AccessCredentialRequests requests_{context(choices()), dependencies()};
};

// The name carries a quote and a line break to show that a sent name cannot add a line of its own
// to the prompt.
TEST_F(AccessCredentialRequestsTest, CreatingAsksWithASafePromptAndRecordsWhoApproved) {
    AccessCreateApprovalPayload body = createBody("deploy'\nAllow: everything");
    body.scope = "Work/CI";
    body.environmentScope = EnvironmentAccessScope::defaultOnly();
    approver_.outcome = Outcome::approved(Source::macBiometric());
    const auto issued = create(body);
    ASSERT_EQ(approver_.prompts.size(), 1U);
    // The line break has become a space while the quote stays, so the whole prompt is one line.
    EXPECT_EQ(approver_.prompts[0],
              "Approve automation access 'deploy' Allow: everything' on 'build box' for scope "
              "'Work/CI' environment='Default environment' allow=read,list ttl=3600s");
    EXPECT_EQ(std::string(issued.token.view()).size(), 92U);
    ASSERT_EQ(audited_.size(), 1U);
    EXPECT_EQ(audited_[0].approvedBy, "biometric");
    EXPECT_EQ(audited_[0].itemId, issued.credential.id.uppercaseString());

    // The audit entry names the way of approval: the biometric source gave "biometric", the panel
    // gives "mac-panel".
    approver_.outcome = Outcome::approved(Source::macPanel());
    // This payload sets no environment scope, which the prompt has to spell out as all
    // environments.
    create();
    EXPECT_TRUE(approver_.prompts.back().find("environment='All environments'") != std::string::npos);
    EXPECT_EQ(audited_.back().approvedBy, "mac-panel");
    EXPECT_EQ(store_->allRecords().size(), 2U);
}

TEST_F(AccessCredentialRequestsTest, CreatingIsRefusedWithoutAnApproval) {
    const struct {
        std::string name;
        std::optional<Outcome> outcome; // none: nothing can ask
        BridgeErrorPayload expected;
    } cases[] = {
        {"denied",
         Outcome::denied(Source::macPanel()),
         {BridgeErrorCode::notAuthorized, "Access denied", {}}},
        {"timed out", Outcome::timedOut(), {BridgeErrorCode::notAuthorized, "Access denied", {}}},
        {"no approver",
         std::nullopt,
         {BridgeErrorCode::notAuthorized,
          std::string(AccessCredentialRequests::approvalUnavailableMessage),
          {}}},
    };
    // The approver pointer is fixed when a handler is built, so the case without an approver needs
    // a handler of its own. The outcome is read at each call.
    for (const auto& c : cases) {
        auto chosen = choices();
        if (c.outcome) {
            approver_.outcome = *c.outcome;
        } else {
            // Having nobody to ask shares the error code of a denial but has its own message.
            chosen.approver = nullptr;
        }
        AccessCredentialRequests requests(context(std::move(chosen)), dependencies());
        const auto answer = reply(
            requests.createAccess(call(request(BridgeRequestType::createAccess, createBody().toJson()))));
        EXPECT_EQ(answer.error(), c.expected) << c.name;
    }
    // The three refusals left neither a record nor an audit entry behind.
    EXPECT_TRUE(store_->allRecords().empty());
    EXPECT_TRUE(audited_.empty());
    // The body is valid JSON, but the name is a number. The approver still holds the timed-out
    // outcome of the second case, yet the answer is not "Access denied": a body that cannot be
    // decoded is refused before approval counts.
    EXPECT_EQ(reply(requests_.createAccess(call(request(BridgeRequestType::createAccess, Json{{"name", 1}}))))
                  .error(),
              (BridgeErrorPayload{BridgeErrorCode::invalidRequest, "Invalid access approval payload", {}}));
}

TEST_F(AccessCredentialRequestsTest, TheCommandsAreShownAsSentAndARepeatedOneIsRefused) {
    // Puts the command list in as raw JSON, so that its order and its repeats reach the handler
    // exactly as written.
    const auto bodyWith = [](const char* commands) {
        Json body = createBody().toJson();
        body["allowedCommands"] = Json::parse(commands);
        return body;
    };
    const auto issued = reply(requests_.createAccess(call(
                                  request(BridgeRequestType::createAccess, bodyWith(R"(["list","get"])")))))
                            .payload<AutomationCredentialIssuedPayload>();
    ASSERT_EQ(approver_.prompts.size(), 1U);
    EXPECT_TRUE(approver_.prompts[0].ends_with(" allow=list,get ttl=3600s")) << approver_.prompts[0];
    // The prompt keeps the sent order, list before get, while the credential holds a set, in which
    // order has no meaning.
    EXPECT_EQ(issued.credential.allowedCommands,
              (std::set<CapabilityCommand>{CapabilityCommand::get, CapabilityCommand::list}));

    // A repeated command is not merged silently. The prompt shows it as sent, and creation fails
    // although the approver said yes.
    for (const char* repeated : {R"(["list","list"])", R"(["read","list","read"])"}) {
        const auto answer =
            reply(requests_.createAccess(call(request(BridgeRequestType::createAccess, bodyWith(repeated)))));
        EXPECT_EQ(answer.error(),
                  (BridgeErrorPayload{
                      BridgeErrorCode::appUnavailable, "Access credential could not be created", {}}))
            << repeated;
        // Index 2 is the first letter of the first command, after the bracket and the quote: 'l'
        // picks the list case and 'r' the read case.
        EXPECT_TRUE(approver_.prompts.back().ends_with(
            std::string(" allow=") + (repeated[2] == 'l' ? "list,list" : "read,list,read") + " ttl=3600s"))
            << approver_.prompts.back();
    }
    // The one record and the one audit entry are those of the first, accepted request.
    EXPECT_EQ(store_->allRecords().size(), 1U);
    EXPECT_EQ(audited_.size(), 1U);
}

// The record is stored and the token handed out even though the audit function throws; the failure
// goes to the separate output instead of into the answer.
TEST_F(AccessCredentialRequestsTest, AFailedAuditAppendIsReportedAndTheCredentialStillIssued) {
    auto chosen = choices();
    chosen.audit = [](const BridgeAuditRecord&, bool) { throw BridgeAuditLoggerError::lockTimeout(); };
    AccessCredentialRequests requests(context(std::move(chosen)), dependencies());
    const auto issued =
        reply(requests.createAccess(call(request(BridgeRequestType::createAccess, createBody().toJson()))))
            .payload<AutomationCredentialIssuedPayload>();
    EXPECT_EQ(store_->allRecords().size(), 1U);
    EXPECT_EQ(std::string(issued.token.view()).size(), 92U);
    EXPECT_TRUE(auditFailures_.str().starts_with(auditFailurePrefix)) << auditFailures_.str();
}

TEST_F(AccessCredentialRequestsTest, ListingNeedsThePersonAndIsNeverForAutomation) {
    create(createBody("active"));
    const auto revoked = create(createBody("revoked"));
    // Revoked directly in the store, which needs no approval and writes no audit entry.
    ASSERT_TRUE(store_->revoke(revoked.credential.id, now));
    approver_.prompts.clear();

    // A script: asked, then listed.
    auto names = [](const Reply& answer) {
        std::vector<std::string> names;
        for (const auto& credential : answer.payload<AutomationCredentialListPayload>().credentials) {
            names.push_back(credential.name);
        }
        return names;
    };
    // Without `includeAll` the revoked credential is left out.
    EXPECT_EQ(names(list()), std::vector<std::string>{"active"});
    EXPECT_EQ(approver_.prompts, std::vector<std::string>{"Allow CLI to list access credentials"});
    approver_.outcome = Outcome::denied(Source::macPanel());
    EXPECT_EQ(list().error(), (BridgeErrorPayload{BridgeErrorCode::notAuthorized, "Access denied", {}}));

    // A person in a terminal, or the app: no prompt.
    interactive_ = true;
    // With `includeAll` the revoked credential is listed as well.
    EXPECT_EQ(names(list(true)), (std::vector<std::string>{"active", "revoked"}));
    // The two prompts are the approved and the denied listing above; the interactive one added
    // none.
    EXPECT_EQ(approver_.prompts.size(), 2U);

    // Automation never manages credentials, whatever the switch says.
    ASSERT_FALSE(defaults_.set(BridgeSettings::cliAccessEnabledKey, false));
    // The switch is off at this point, yet the message is about automation: that check comes
    // before the switch.
    EXPECT_EQ(list(false, [](BridgeRequest& r) { r.context.automationCredentialID = "x"; }).error().message,
              "Automation credentials cannot manage access credentials");
    EXPECT_EQ(list().error().message, "CLI access is disabled");

    // A request with no body at all is answered by a transport error, without an envelope. The
    // switch is still off, so the missing body is noticed before it.
    auto withoutBody = request(BridgeRequestType::listAccess, Json::object());
    withoutBody.body.reset();
    EXPECT_EQ(reply(requests_.listAccess(call(withoutBody))).transportError,
              (BridgeErrorPayload{BridgeErrorCode::invalidRequest, "Invalid access list request", {}}));
}

TEST_F(AccessCredentialRequestsTest, ListingWithoutAnyoneToAskIsRefusedClearly) {
    auto chosen = choices();
    chosen.approver = nullptr;
    AccessCredentialRequests requests(context(std::move(chosen)), dependencies());
    const auto answer = reply(requests.listAccess(call(
        request(BridgeRequestType::listAccess, AutomationCredentialListRequestPayload{false}.toJson()))));
    // The caller is not interactive here, so an approver would be needed. The message sets this
    // apart from a person's denial.
    EXPECT_EQ(answer.error(),
              (BridgeErrorPayload{BridgeErrorCode::notAuthorized,
                                  std::string(AccessCredentialRequests::approvalUnavailableMessage),
                                  {}}));
}

TEST_F(AccessCredentialRequestsTest, RevokingGoesThroughWriteApproval) {
    // The name holds an escape character, which could start a terminal control sequence if it were
    // shown unchanged.
    const auto issued = create(createBody("ci\x1b[2Jbot"));
    approver_.prompts.clear();
    audited_.clear();

    approver_.outcome = Outcome::denied(Source::macPanel());
    EXPECT_EQ(revoke(issued.credential.id).error().message, "Access denied");
    // The escape character is replaced by a space, so "[2J" is left as plain text.
    EXPECT_EQ(approver_.prompts,
              std::vector<std::string>{"Allow CLI to revoke access credential 'ci [2Jbot'"});
    // A denied revocation leaves the stored record as it was.
    EXPECT_FALSE(store_->allRecords()[0].revokedAt);

    approver_.outcome = Outcome::approved(Source::macPanel());
    const auto revoked = revoke(issued.credential.id).payload<AutomationCredentialMetadata>();
    EXPECT_EQ(revoked.revokedAt, now);
    // One entry, for the approved call: the denied attempt before it wrote none.
    ASSERT_EQ(audited_.size(), 1U);
    EXPECT_EQ(audited_[0].approvedBy, "automation-management");
    EXPECT_EQ(audited_[0].command, BridgeRequestType::revokeAccess);

    // A valid CLI session of the request approves without a prompt.
    const auto other = create();
    // Taken after `create`, which asks a prompt of its own.
    const auto prompts = approver_.prompts.size();
    hasSession_ = true;
    EXPECT_TRUE(revoke(other.credential.id).payload<AutomationCredentialMetadata>().revokedAt);
    EXPECT_EQ(approver_.prompts.size(), prompts);

    // The session still counts as valid, so nothing is asked, and an unknown identifier is
    // reported as not found.
    EXPECT_EQ(revoke(platform::Uuid::random()).error(),
              (BridgeErrorPayload{BridgeErrorCode::notFound, "Access credential was not found", {}}));
}

TEST_F(AccessCredentialRequestsTest, ValidationCountsOneUseAndReportsRepeatedMisuse) {
    AccessCreateApprovalPayload once = createBody();
    once.maximumUses = 1;
    // Copied into a string because `create` returns a temporary; a view into it would dangle after
    // this statement.
    const std::string token(create(once).token.view());
    audited_.clear();
    const auto credential = validate(token).payload<AutomationCredentialValidationPayload>().credential;
    EXPECT_EQ(credential.consumedUses, 1);
    ASSERT_EQ(audited_.size(), 1U);
    EXPECT_EQ(audited_[0].approvedBy, "automation");
    // The single use was spent by the validation above. The answer is the same text as for a
    // command that is not allowed, so it does not tell the sender which of the two applies.
    EXPECT_EQ(validate(token).error(),
              (BridgeErrorPayload{
                  BridgeErrorCode::policyDenied, "Automation credential is invalid or unavailable", {}}));

    // This credential sets no maximum of uses, so the refusals below come from the command alone:
    // exec is not among read and list.
    const auto issued = create();
    const std::string misused(issued.token.view());
    audited_.clear();
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(validate(misused, CapabilityCommand::exec).error().message,
                  "Automation credential is invalid or unavailable");
    }
    // Three refusals make one entry, the incident; a plain refusal is not audited by itself.
    ASSERT_EQ(audited_.size(), 1U);
    EXPECT_EQ(audited_[0].approvedBy, "incident:repeatedDeniedTokenUse:revokeAndDeny");
    EXPECT_EQ(audited_[0].itemId, issued.credential.id.uppercaseString());
    EXPECT_FALSE(audited_[0].itemName);
}

TEST_F(AccessCredentialRequestsTest, ValidationChecksTheMachineAndTheLeaseShapeFirst) {
    const std::string token(create().token.view());
    const struct {
        std::string name;
        std::function<void(AutomationCredentialValidatePayload&)> change;
        CapabilityCommand command;
        BridgeErrorPayload expected;
    } cases[] = {
        {"both lease forms",
         [](auto& b) {
             // The binding also carries both a scope and a root process, which is refused on its
             // own elsewhere. The check for issuing and retiring together answers first.
             b.sshExecutionLeaseBinding = SSHAutomationExecutionLeaseBinding{"tty:/dev/pts/1", 7};
             b.sshExecutionLeaseRetirementID = platform::Uuid::random();
         },
         CapabilityCommand::ssh,
         {BridgeErrorCode::invalidRequest,
          "SSH execution lease requests must issue or retire, not both",
          {}}},
        {"a lease for exec",
         [](auto& b) {
             b.sshExecutionLeaseBinding = SSHAutomationExecutionLeaseBinding{"tty:/dev/pts/1", 7};
         },
         CapabilityCommand::exec,
         {BridgeErrorCode::invalidRequest, "SSH execution leases require the ssh capability", {}}},
    };
    // The token allows neither ssh nor exec, yet the answers speak of the lease: its shape is
    // checked before the credential's commands.
    for (const auto& c : cases) {
        EXPECT_EQ(validate(token, c.command, c.change).error(), c.expected) << c.name;
    }
    // The token is good and its command allowed, so the missing machine identity is the one reason
    // left for the refusal.
    machineID_.reset();
    EXPECT_EQ(
        validate(token).error(),
        (BridgeErrorPayload{BridgeErrorCode::policyDenied, "This machine has no Quorvel identity", {}}));
}

TEST_F(AccessCredentialRequestsTest, TheTokenLookupAnswersWhatThePolicyNeeds) {
    using Lookup = AutomationCredentialLookup::Result;
    const auto issued = create();
    const std::string token(issued.token.view());
    auto provider = makeAutomationCredentialValidationProvider([this] { return machineID_; },
                                                               dependencies().authorityProvider, clock_);
    const auto found = provider(token, CapabilityCommand::read, false);
    ASSERT_EQ(found.kind, Lookup::Kind::found);
    EXPECT_EQ(found.record->id, issued.credential.id);
    // A command the credential does not allow gives the same result as a credential that does not
    // exist.
    EXPECT_EQ(provider(token, CapabilityCommand::exec, false), Lookup::credentialNotFound());
    EXPECT_EQ(provider(token, CapabilityCommand::read, true).kind, Lookup::Kind::found);
    // Two lookups found the credential, one with false and one with true as the last argument, but
    // just one use was counted.
    EXPECT_EQ(store_->allRecords()[0].consumedUses, 1);

    machineID_.reset();
    EXPECT_EQ(provider(token, CapabilityCommand::read, false), Lookup::credentialNotFound());
    machineID_ = machine;
    // The provider catches the exception from opening the authority and returns a result, so the
    // caller gets a denial and not a throw.
    auto failing = makeAutomationCredentialValidationProvider(
        [this] { return machineID_; },
        []() -> std::unique_ptr<AutomationCredentialAuthority> { throw std::runtime_error("no key"); },
        clock_);
    // A store that cannot be read at all is told apart from a credential
    // that is not in it.
    BridgeRequest read = request(BridgeRequestType::getPassword, Json::object());
    read.context.automationCredentialToken = issued.token;
    read.context.requestedCommand = "read";
    const auto unreadable = evaluateAutomationCredential(
        read, {std::nullopt, {}, "password"}, failing, [this] { return machineID_; }, clock_);
    ASSERT_TRUE(unreadable.denial);
    EXPECT_EQ(
        BridgeResponse<Json>::fromJson(*unreadable.denial).error,
        (BridgeErrorPayload{BridgeErrorCode::policyDenied,
                            "Automation credential store is missing or unreadable. Recreate the credential.",
                            {}}));
    EXPECT_NE(failing(token, CapabilityCommand::read, false), Lookup::credentialNotFound());

    // Overwrites the blob under the authority store's own account. The text is well-formed JSON,
    // but the lookup must report it as a corrupted store and not as a missing credential.
    SecurityAuthorityBlobStore(keychain_, std::string(KeychainAuthorityStore::defaultAccount))
        .write(platform::crypto::bytesOf(std::string_view("{\"records\":[],\"version\":2}")));
    EXPECT_EQ(provider(token, CapabilityCommand::read, false), Lookup::corruptedStore());
}

TEST_F(AccessCredentialRequestsTest, AReadWithACredentialIsAllowedOnceOrAnsweredWithTheRefusal) {
    AccessCreateApprovalPayload scoped = createBody();
    // A scope covers the folders beneath it: "Work" admits "Work/Deploy" below and rejects "Home".
    scoped.scope = "Work";
    const auto issued = create(scoped);
    auto provider = makeAutomationCredentialValidationProvider([this] { return machineID_; },
                                                               dependencies().authorityProvider, clock_);
    BridgeRequest read = request(BridgeRequestType::getPassword, Json::object());
    read.context.automationCredentialToken = issued.token;
    read.context.requestedCommand = "read";
    const auto machineID = [this] { return machineID_; };

    const auto allowed =
        evaluateAutomationCredential(read, {"Work/Deploy", {}, "password"}, provider, machineID, clock_);
    EXPECT_EQ(allowed.decision.kind, AutomationAuthorizationDecision::Kind::allowWithoutApproval);
    EXPECT_FALSE(allowed.denial);
    EXPECT_EQ(store_->allRecords()[0].consumedUses, 1);

    const auto outside =
        evaluateAutomationCredential(read, {"Home", {}, "password"}, provider, machineID, clock_);
    ASSERT_TRUE(outside.denial);
    const auto refusal = BridgeResponse<Json>::fromJson(*outside.denial);
    // The denial is a complete encoded response that carries the identifier of the refused
    // request, so it can be sent back as it is.
    EXPECT_EQ(refusal.id, read.id);
    EXPECT_EQ(refusal.error, (BridgeErrorPayload{
                                 BridgeErrorCode::policyDenied,
                                 "Automation credential scope 'Work' does not allow access to this password.",
                                 {}}));
    // Still 1: a read outside the scope does not use up the credential.
    EXPECT_EQ(store_->allRecords()[0].consumedUses, 1);

    // The same request without its token is not treated as automation, so the folder that was
    // refused above no longer matters here.
    BridgeRequest person = read;
    person.context.automationCredentialToken.reset();
    EXPECT_EQ(
        evaluateAutomationCredential(person, {"Home", {}, "password"}, provider, machineID, clock_).decision,
        AutomationAuthorizationDecision::notAutomation());
}

TEST_F(AccessCredentialRequestsTest, AnSSHOnlyCredentialIssuesReusesAndRetiresLeasesWithoutUsingItself) {
    auto withLeases = dependencies();
    // Leases are kept in the store that holds the credentials, which is why they can be counted
    // there afterwards.
    withLeases.leaseStore = store_.get();
    AccessCredentialRequests requests(context(choices()), withLeases);
    AccessCreateApprovalPayload sshOnly = createBody("ssh");
    sshOnly.allowedCommands = {CapabilityCommand::ssh};
    sshOnly.maximumUses = 1;
    // Issued by the fixture's handler and used with the local one; this works because both share
    // the store and the authority key.
    const auto credential = create(sshOnly);
    sshOnly.name = "other ssh";
    const auto otherCredential = create(sshOnly);

    // Hides the fixture's function of the same name, since these calls must go to the handler that
    // has a lease store.
    const auto validate = [&](const platform::SecretBytes& token,
                              std::function<void(AutomationCredentialValidatePayload&)> change) {
        AutomationCredentialValidatePayload body;
        body.token = token;
        body.requestedCommand = CapabilityCommand::ssh;
        change(body);
        return reply(
            requests.validateAccess(call(request(BridgeRequestType::validateAccess, body.toJson()))));
    };
    const auto issue = [&](std::optional<std::string> scope, std::optional<std::int32_t> root) {
        return validate(credential.token,
                        [&](auto& body) {
                            body.sshExecutionLeaseBinding = SSHAutomationExecutionLeaseBinding{scope, root};
                        })
            .payload<AutomationCredentialValidationPayload>()
            .sshExecutionLeaseID;
    };
    // Credentials and leases share one list of records, so the type has to be checked: the two
    // credentials must not be counted.
    const auto leases = [&] {
        std::size_t count = 0;
        for (const auto& record : store_->allRecords()) {
            count += record.type == AuthorityRecordType::executionLease ? 1 : 0;
        }
        return count;
    };

    const auto byScope = issue("tty:/dev/pts/1", std::nullopt);
    ASSERT_TRUE(byScope);
    // Spaces and line breaks around a scope are dropped, so this is the same scope and the
    // existing lease is reused.
    EXPECT_EQ(issue("  tty:/dev/pts/1\n", std::nullopt), byScope);
    // A root process is pinned while it runs: this test's own.
    const auto byRoot = issue(std::nullopt, static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(byRoot);
    EXPECT_NE(byRoot, byScope);
    // Three requests made two leases, as the second one reused the first lease.
    EXPECT_EQ(leases(), 2U);
    EXPECT_EQ(audited_.back().approvedBy, "automation");

    const auto retired =
        validate(credential.token, [&](auto& body) { body.sshExecutionLeaseRetirementID = *byScope; });
    // Retiring answers with the credential but with no lease identifier.
    EXPECT_FALSE(retired.payload<AutomationCredentialValidationPayload>().sshExecutionLeaseID);
    EXPECT_EQ(leases(), 1U);

    const struct {
        std::string name;
        const platform::SecretBytes* token;
        std::function<void(AutomationCredentialValidatePayload&)> change;
    } refused[] = {
        {"scope and root", &credential.token,
         [](auto& body) {
             body.sshExecutionLeaseBinding = SSHAutomationExecutionLeaseBinding{"tty:/dev/pts/1", 4100};
         }},
        {"neither", &credential.token,
         [](auto& body) {
             // A scope of blanks counts as none, so this binding names neither a scope nor a root
             // process.
             body.sshExecutionLeaseBinding = SSHAutomationExecutionLeaseBinding{"  ", std::nullopt};
         }},
        {"root pid 1", &credential.token,
         [](auto& body) {
             body.sshExecutionLeaseBinding = SSHAutomationExecutionLeaseBinding{std::nullopt, 1};
         }},
        {"another credential's lease", &otherCredential.token,
         [&](auto& body) { body.sshExecutionLeaseRetirementID = *byRoot; }},
    };
    // The cases share one message, so the answer does not reveal which rule was broken. In the
    // last one the lease still exists and belongs to the first credential, so it is the owner that
    // does not match.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto answer = validate(*c.token, c.change);
        EXPECT_EQ(answer.error().code, BridgeErrorCode::policyDenied);
        EXPECT_EQ(answer.error().message, "Automation credential is invalid or unavailable");
    }
    // The lease bound to this test's process is still there: no refused request added a lease or
    // removed one.
    EXPECT_EQ(leases(), 1U);

    // Leases counted no use: the one plain validation is still there.
    EXPECT_TRUE(validate(credential.token, [](auto&) {})
                    .payload<AutomationCredentialValidationPayload>()
                    .credential.id == credential.credential.id);
    // The maximum is 1 and the plain validation just above took it. Had a lease request counted as
    // a use, that one would already have been refused.
    EXPECT_EQ(validate(credential.token, [](auto&) {}).error().message,
              "Automation credential is invalid or unavailable");
}

} // namespace
} // namespace quorvel
