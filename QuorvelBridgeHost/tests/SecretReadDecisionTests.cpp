/*
 * Checks how a request for a secret ends: denied, sent to pairing first, left to an approval, or
 * allowed by a session, a grant or an accepted automation credential. A table drives one shared
 * decisions object, and each row sets up the grant store, pairings and session token that the
 * object consults before asking for a decision. The row then compares the decision, the audit
 * records left behind and whether the session was spent. Two further tests look at what the grant
 * store is asked, and at a store that holds no grants.
 */
#include "DecisionsTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace quorvel::secret_read_decision_tests {
namespace {

using namespace std::chrono_literals;
using testing::agentProcess;
using testing::personAtTerminal;
using testing::personInEditorTerminal;
using Decision = SecretReadApprovalDecision;
using Automation = AutomationAuthorizationDecision;

// The fixture and the grants share this fixed instant, so times compare exactly: a grant made here
// expires at 10:30, and a lookup must carry 09:30 as its time.
const platform::Date now = *platform::parseISO8601("2026-03-01T09:30:00Z");
const auto itemID = *platform::Uuid::parse("8F0C1A52-6B3E-4D7A-9C21-5E4B3A2D1F00");
const auto grantID = *platform::Uuid::parse("11111111-2222-4333-8444-555555555555");

// Grants as a test scripts them; remembers what it was asked.
class ScriptedGrantStore final : public NoAgentJITGrants {
public:
    using AgentJITGrantStoring::authorizedGrant;
    // The use is recorded before the scripted failure, so a lookup that throws still counts as
    // asked. The using declaration above keeps other overloads of this name visible, which the
    // override would otherwise hide.
    std::optional<AgentJITGrant> authorizedGrant(const AgentJITGrantUse& use) override {
        uses.push_back(use);
        if (lookupFails) {
            throw std::runtime_error("store unreadable");
        }
        // Returned whatever the use says: folder, environments and expiry are not compared here. A
        // test that cares what was asked must look at uses.
        return grant;
    }
    // Counted, because after a failed lookup the decision must not come here at all.
    std::optional<AgentJITAuthorityViolation> violation(const AgentJITGrantUse&) override {
        ++violationChecks;
        return scriptedViolation;
    }

    std::optional<AgentJITGrant> grant;
    std::optional<AgentJITAuthorityViolation> scriptedViolation;
    bool lookupFails = false;
    int violationChecks = 0;
    std::vector<AgentJITGrantUse> uses;
};

// Equal arguments give equal grants, since the id and expiry are fixed. The table relies on this
// when it compares a decision's grant with one built separately.
AgentJITGrant grantOf(std::optional<EnvironmentAccessScope> environments) {
    return AgentJITGrant::make({.id = grantID,
                                .folderScope = AgentJITFolderScope::folder("work"),
                                .capabilities = {AgentJITCapability::exec},
                                .expiresAt = now + 1h,
                                .environmentScope = std::move(environments)});
}

// Selects the overload under test: item goes to the one that takes the item and the automation
// decision, while otp and ssh go to the one that takes only a label, which then appears in the
// denial text.
enum class Read { otp, ssh, item };

// Member order matters: decisions_ is built last because its initialiser reads parts_ and keeps
// the address of grants_.
class SecretReadDecisionTest : public ::testing::Test {
protected:
    testing::DecisionParts parts_{now};
    ScriptedGrantStore grants_;
    BridgeRequestDecisions decisions_{[this] {
        auto dependencies = parts_.dependencies();
        dependencies.agentJITGrantStore = &grants_;
        // Answers no to whatever it is asked, so no expected result here rests on a requirement
        // having been met.
        dependencies.satisfiesRequirement = [](std::int32_t, std::string_view) { return false; };
        return dependencies;
    }()};
};

TEST_F(SecretReadDecisionTest, EveryWayToASecretIsDecidedByOneTable) {
    // Denials in the table share one error code, so rows differ only in the message, which tells
    // the agent which rule stopped it.
    const auto denied = [](std::string message) {
        return Decision::denied(BridgeErrorCode::policyDenied, std::move(message));
    };
    // An agent's denial depends on its command: list or no command gives execOnly, exec without a
    // usable grant gives needsGrant, and get has its own text, spelled out below so that a change
    // of wording fails the test.
    const std::string execOnly(BridgeRequestDecisions::agentReadDenialMessage);
    const std::string needsGrant(BridgeRequestDecisions::agentExecReadDenialMessage);
    const std::string getText =
        "Agent JIT grants do not allow quorvel get. Use quorvel exec with an approved JIT "
        "grant to inject secrets into a command.";
    // Used with an agent's exec and no grant, which would otherwise be denied, so that row shows
    // an accepted credential being weighed before the agent rules.
    const auto scopedAccepted =
        Automation::allowWithoutApproval(AutomationCredentialScope::Normalized::global());
    // A person's caller whose host process is not a platform binary. Its row also makes the grant
    // lookup fail: taken for an agent, this caller would be denied for want of a grant, so the
    // expected approval proves it was handled as a person.
    const auto unrecognisedTerminal = [] {
        auto caller = personAtTerminal();
        caller.hostProcess = testing::processInfo(3000, "kitty");
        caller.hostProcess->isPlatformBinary = false;
        return caller;
    }();

    // One row is one way to a secret. An empty change leaves the request and store as they were
    // set up. In expected, the flag of Decision::allowed is true where an approval is still to
    // come, as for biometric, and false where a session or accepted credential is enough. An
    // incident is the approvedBy text of the one audit record wanted; without it there must be
    // none. requestUsed matters only in rows with a session.
    const struct Row {
        std::string name;
        Read read;
        CallerIdentity caller;
        std::optional<std::string> command;
        std::function<void(BridgeRequest&, ScriptedGrantStore&)> change;
        bool paired;
        bool session;
        Automation automation;
        Decision expected;
        std::optional<std::string> incident;
        bool requestUsed;
    } rows[] = {
        {"otp: an automation identifier alone is leave to go on, never a read without approval",
         Read::otp,
         personAtTerminal(),
         "get",
         [](BridgeRequest& r, auto&) { r.context.automationCredentialID = "legacy"; },
         false,
         false,
         {},
         Decision::allowed("automation", true),
         {},
         false},
        {"otp: an unpaired editor terminal pairs first",
         Read::otp,
         personInEditorTerminal(),
         "get",
         {},
         false,
         false,
         {},
         Decision::needsPairing(),
         {},
         false},
        {"otp: a person without a session approves",
         Read::otp,
         personAtTerminal(),
         "get",
         {},
         false,
         false,
         {},
         Decision::allowed("biometric", true),
         {},
         false},
        {"otp: a person's session",
         Read::otp,
         personAtTerminal(),
         "get",
         {},
         false,
         true,
         {},
         Decision::allowed("session", false),
         {},
         false},
        {"otp: a paired editor terminal's session",
         Read::otp,
         personInEditorTerminal(),
         "get",
         {},
         true,
         true,
         {},
         Decision::allowed("paired-human", false),
         {},
         false},
        {"otp: an agent's exec",
         Read::otp,
         agentProcess(),
         "exec",
         {},
         false,
         false,
         {},
         denied("Agent exec JIT does not support otp items."),
         {},
         false},
        {"ssh: an agent's exec",
         Read::ssh,
         agentProcess(),
         "exec",
         {},
         false,
         false,
         {},
         denied("Agent exec JIT does not support ssh key items."),
         {},
         false},
        {"otp: an agent's get",
         Read::otp,
         agentProcess(),
         "get",
         {},
         false,
         false,
         {},
         denied(getText),
         {},
         false},
        {"ssh: an agent's list",
         Read::ssh,
         agentProcess(),
         "list",
         {},
         false,
         false,
         {},
         denied(execOnly),
         {},
         false},

        {"item: a credential the check accepted",
         Read::item,
         agentProcess(),
         "exec",
         {},
         false,
         false,
         scopedAccepted,
         Decision::allowed("automation", false),
         {},
         false},
        {"item: a credential the check refused counts for nothing",
         Read::item,
         personAtTerminal(),
         "get",
         [](BridgeRequest& r, auto&) { r.context.automationCredentialID = "legacy"; },
         false,
         false,
         Automation::deny("Legacy UUID automation credentials are disabled. Create a new credential."),
         Decision::allowed("biometric", true),
         {},
         false},
        {"item: an unpaired editor terminal pairs before any other rule",
         Read::item,
         personInEditorTerminal(),
         "get",
         {},
         false,
         true,
         {},
         Decision::needsPairing(),
         {},
         false},
        {"item: an agent's covering exec grant",
         Read::item,
         agentProcess(),
         "exec",
         [](BridgeRequest&, ScriptedGrantStore& g) { g.grant = grantOf(std::nullopt); },
         false,
         false,
         {},
         Decision::allowedByGrant("jit", grantOf(std::nullopt)),
         {},
         false},
        {"item: an agent's exec without a grant",
         Read::item,
         agentProcess(),
         "exec",
         {},
         false,
         false,
         {},
         denied(needsGrant),
         {},
         false},
        {"item: an agent's exec with a grant of another folder",
         Read::item,
         agentProcess(),
         "exec",
         [](BridgeRequest&, ScriptedGrantStore& g) {
             // No grant is set, so the lookup finds nothing and the violation is asked for. The
             // agent hears the same denial as with no grant at all; only the audit record tells
             // the cases apart. The grant names staging while the item is in production, so the
             // record shows which of the two it took its scope from.
             g.scriptedViolation =
                 AgentJITAuthorityViolation{AgentJITAuthorityViolation::Case::outsideApprovedItemScope,
                                            grantOf(EnvironmentAccessScope::named("staging"))};
         },
         false,
         false,
         {},
         denied(needsGrant),
         "incident:outsideApprovedItemScope:revokeAndDeny",
         false},
        {"item: an agent's exec when the grants cannot be read",
         Read::item,
         agentProcess(),
         "exec",
         [](BridgeRequest&, ScriptedGrantStore& g) { g.lookupFails = true; },
         false,
         false,
         {},
         denied(needsGrant),
         {},
         false},
        {"item: an agent's get",
         Read::item,
         agentProcess(),
         "get",
         {},
         false,
         false,
         {},
         denied(getText),
         {},
         false},
        {"item: an agent without a command",
         Read::item,
         agentProcess(),
         std::nullopt,
         {},
         false,
         false,
         {},
         denied(execOnly),
         {},
         false},
        {"item: a person at a plain terminal without a session",
         Read::item,
         personAtTerminal(),
         "get",
         {},
         false,
         false,
         {},
         Decision::allowed("biometric", true),
         {},
         false},
        {"item: a person's valid session, used up by the read",
         Read::item,
         personAtTerminal(),
         "get",
         {},
         false,
         true,
         {},
         Decision::allowed("session", false),
         {},
         true},
        {"item: a session of another terminal application",
         Read::item,
         personAtTerminal(),
         "get",
         [](BridgeRequest& r, auto&) { r.sessionToken = platform::SecretBytes(std::string(44, 'A')); },
         false,
         false,
         {},
         Decision::allowed("biometric", true),
         {},
         false},
        {"item: a paired editor terminal's session",
         Read::item,
         personInEditorTerminal(),
         "get",
         {},
         true,
         true,
         {},
         Decision::allowed("paired-human", false),
         {},
         true},
        {"item: a person in a terminal the agent rules flag goes the person's way",
         Read::item,
         unrecognisedTerminal,
         "exec",
         [](BridgeRequest&, ScriptedGrantStore& g) { g.lookupFails = true; },
         false,
         false,
         {},
         Decision::allowed("biometric", true),
         {},
         false},
    };

    for (const auto& row : rows) {
        // Assigned in place, since decisions_ holds the address of this object. Records and
        // pairings are cleared too: the incident row's audit record would otherwise fail the next
        // row, and a leftover pairing would let an unpaired editor terminal through.
        grants_ = ScriptedGrantStore();
        parts_.audited.clear();
        parts_.pairingStore.pairings.clear();
        // For an editor terminal this decides whether the session counts: with a session and a
        // pairing the result is paired-human, with a session alone it is still needsPairing.
        if (row.paired) {
            parts_.pairingStore.pairings.push_back(parts_.pairingOfTerminal(10min));
        }
        // The request type is getPassword even in otp and ssh rows; what sets those apart is the
        // overload and label chosen below.
        auto request = parts_.request(BridgeRequestType::getPassword, row.command);
        if (row.session) {
            // The origin comes from the row's own caller and must be in the details before the
            // session is created, because the check further down validates against the same scope
            // and origin.
            BridgeSessionManager::SessionDetails details;
            details.origin = decisions_.sessionOrigin(&request, row.caller);
            request.sessionToken =
                parts_.sessions.createSession(request.context.sessionScope, 60, details).sessionToken();
        }
        // Runs after the session step, so a change has the last word on the request. The test for
        // emptiness is needed, as calling an empty std::function throws.
        if (row.change) {
            row.change(request, grants_);
        }
        // The same item serves every row, and otp and ssh rows ignore it. Its folder lies under
        // the grant's folder, work, but the scripted store does not compare them.
        const SecretReadItem item{AgentJITItemIdentity("Password", itemID), "work/github", {"production"}};
        const auto decision =
            row.read == Read::item
                ? decisions_.secretReadApprovalDecision(request, item, row.automation, row.caller)
                : decisions_.secretReadApprovalDecision(request, row.read == Read::otp ? "otp" : "ssh key",
                                                        row.caller);
        EXPECT_EQ(decision, row.expected) << row.name << ": " << decision.source << decision.message;

        if (row.incident) {
            // Has to be an ASSERT, since front() on an empty vector is undefined. A failure here
            // ends the whole test, leaving later rows unrun.
            ASSERT_EQ(parts_.audited.size(), 1u) << row.name;
            const auto& record = parts_.audited.front();
            EXPECT_EQ(record.approvedBy, *row.incident);
            EXPECT_EQ(record.command, BridgeRequestType::getPassword);
            EXPECT_EQ(record.itemId, itemID.uppercaseString());
            EXPECT_EQ(record.agentJITGrantID, grantID);
            // Staging is the grant's scope; the item's production here would mean the record was
            // filled from the wrong side.
            EXPECT_EQ(record.environmentScope, EnvironmentAccessScope::named("staging"));
            EXPECT_EQ(record.caller, row.caller);
            EXPECT_EQ(record.requestedCommand, row.command);
            // The short command is recorded, but the full command line stays out of the record.
            EXPECT_FALSE(record.fullCommand);
        } else {
            // Holds for plain denials as well: only a grant used outside its scope leaves a record
            // at this stage.
            EXPECT_TRUE(parts_.audited.empty()) << row.name;
        }
        // An unreadable store counts as no grant, not as a breach of one, so the violation check
        // must be skipped.
        if (grants_.lookupFails) {
            EXPECT_EQ(grants_.violationChecks, 0) << row.name;
        }
        if (row.session) {
            // Validates again with the same request id. An item read allowed by the session has
            // already spent it, so this must fail; an otp read, or one stopped for pairing, must
            // leave it valid.
            const bool usedUp = !parts_.sessions.validate(request.sessionToken->view(), request.id,
                                                          request.context.sessionScope,
                                                          decisions_.sessionOrigin(&request, row.caller));
            EXPECT_EQ(usedUp, row.requestUsed) << row.name;
        }
    }
}

TEST_F(SecretReadDecisionTest,
       AGrantIsAskedForTheItemItsFolderAndEnvironmentsOnBehalfOfTheCallersFingerprint) {
    grants_.grant = grantOf(std::nullopt);
    auto request = parts_.request(BridgeRequestType::getAPIKey, "exec");
    request.context.agentRuntimeContext = Json::object({{"platform", "claude-code"}, {"sessionID", "s-1"}});
    // The type is given with spaces and capitals on purpose of the check below: it must reach the
    // store as api-key.
    const SecretReadItem item{AgentJITItemIdentity(" APIKey ", itemID), "work", {"production"}};
    // The decision is dropped because only the question put to the store matters here.
    decisions_.secretReadApprovalDecision(request, item, {}, agentProcess());
    ASSERT_EQ(grants_.uses.size(), 1u);
    const auto& use = grants_.uses.front();
    EXPECT_EQ(use.capability, AgentJITCapability::exec);
    ASSERT_EQ(use.items.size(), 1u);
    EXPECT_EQ(use.items.begin()->type, "api-key");
    EXPECT_EQ(use.folderPath, "work");
    EXPECT_EQ(use.itemEnvironments, std::vector<std::string>{"production"});
    EXPECT_EQ(use.callerFingerprint.parentProcessName, "claude");
    // The scope is made of the agent and a process id; the session id s-1 from the runtime context
    // does not appear in it.
    EXPECT_EQ(use.callerFingerprint.sessionScope, "agent:claude-code:pid:3100");
    EXPECT_EQ(use.callerFingerprint.workingDirectory, parts_.project.string());
    EXPECT_TRUE(use.runtimeContext);
    EXPECT_EQ(use.at, now);

    // The reference use points into this vector and must not be read after this.
    grants_.uses.clear();
    // A grant is still set, so the empty list below shows that a request without a caller does not
    // reach the store, not that nothing was there to find.
    decisions_.secretReadApprovalDecision(request, SecretReadItem{}, {}, std::nullopt);
    EXPECT_TRUE(grants_.uses.empty());
}

TEST_F(SecretReadDecisionTest, TheRunningBridgesGrantsAllowNoAgentRead) {
    // Declared before the decisions object, which keeps a pointer to it.
    NoAgentJITGrants none;
    auto dependencies = parts_.dependencies();
    dependencies.agentJITGrantStore = &none;
    BridgeRequestDecisions decisions(dependencies);
    const auto decision = decisions.secretReadApprovalDecision(
        parts_.request(BridgeRequestType::getNote, "exec"), SecretReadItem{}, {}, agentProcess());
    EXPECT_EQ(decision.kind, Decision::Case::denied);
    // The message is compared as well as the kind, so a denial for some other reason would not
    // pass.
    EXPECT_EQ(decision.message, BridgeRequestDecisions::agentExecReadDenialMessage);
}

} // namespace
} // namespace quorvel::secret_read_decision_tests
