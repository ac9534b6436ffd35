/*
 * Checks how unlock and lock requests are answered, with a real session manager behind a scripted
 * approver, scripted callers and a fixed clock. A helper builds each request for one fixed caller,
 * hands it to the handler and decodes the JSON reply into a typed response; the tests then compare
 * that reply with the manager's sessions, the status file and the audit records. The derived
 * fixture adds an SSH grant store kept in memory, so that one lock has to end the caller's grants
 * as well as its session. The handlers hold pointers to fixture members, which are therefore
 * declared before them.
 */
#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/ScriptedApprover.hpp"
#include "TestSupport/BridgeHost/SessionTestSupport.hpp"

#include "TestSupport/Authority/SSHJITTestSupport.hpp"

#include "QuorvelBridgeHost/Sessions/SessionRequests.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Outcome = RemoteJITApprovalOutcome;
using Source = RemoteJITApprovalSource;

// The one instant of the whole fixture: the session parts start at it and requests are stamped
// with it, so expiry can be compared exactly (09:30:00 plus 15 s). It is dereferenced unchecked,
// so the text must stay parseable.
const platform::Date sessionTime = *platform::parseISO8601("2026-03-01T09:30:00Z");
// Names the same terminal as the default caller's pts/4. The lock tests depend on that match to
// tell the caller's own session from another's.
const std::string ownScope = "tty:/dev/pts/4:sid:4100";

// The terminal is given without the /dev/ that the scope carries: "pts/4" here against
// "tty:/dev/pts/4:sid:4100" there. The SSH tests use pid 5200 again to mark requests as this
// caller's.
CallerIdentity terminalCaller(std::string terminal) {
    CallerIdentity caller;
    caller.pid = 5200;
    caller.processName = "quorvel";
    caller.controllingTerminal = std::move(terminal);
    return caller;
}

class SessionRequestsTest : public ::testing::Test {
protected:
    // An empty scope makes a request that names no terminal. `caller_` is copied in at each call,
    // so a test that changes it affects the requests built afterwards.
    BridgeCall request(BridgeRequestType type, std::optional<std::string> scope = ownScope,
                       std::optional<std::string> token = std::nullopt) {
        BridgeRequest out;
        out.id = platform::Uuid::random();
        out.type = type;
        out.context.isTTY = true;
        out.context.timestamp = sessionTime;
        out.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        out.context.sessionScope = std::move(scope);
        out.context.workingDirectory = "/home/dev/project";
        // Whatever is not an unlock is labelled "lock", so this helper suits just these two
        // request types.
        out.context.requestedCommand = type == BridgeRequestType::unlock ? "unlock" : "lock";
        // No token and a wrong token are different cases for a lock, so the field stays unset
        // unless one was given.
        if (token) {
            out.sessionToken = platform::SecretBytes(*token);
        }
        return {out, caller_};
    }

    // A missing response is recorded as a failure and then decoded as an empty object, so the test
    // carries on instead of reading an empty optional.
    template <class Payload>
    BridgeResponse<Payload> answer(const AccessAnswer& answer) {
        EXPECT_TRUE(answer.response);
        return BridgeResponse<Payload>::fromJson(answer.response.value_or(Json::object()));
    }

    BridgeResponse<UnlockPayload> unlock(std::optional<std::string> scope = ownScope) {
        return answer<UnlockPayload>(requests_.unlock(request(BridgeRequestType::unlock, std::move(scope))));
    }

    // Gives the message of a successful reply. An error reply fails the test at the payload check
    // and yields an empty string, so the caller's comparison still runs.
    std::string lock(std::optional<std::string> scope = ownScope,
                     std::optional<std::string> token = std::nullopt) {
        const auto reply = answer<WriteResultPayload>(
            requests_.lock(request(BridgeRequestType::lock, std::move(scope), std::move(token))));
        EXPECT_TRUE(reply.payload);
        return reply.payload ? reply.payload->message : std::string();
    }

    // Holds the clock, the defaults and the status file that the manager is made from, so it has
    // to be declared before `sessions_`.
    testing::SessionManagerParts parts_{sessionTime};
    BridgeSessionManager sessions_ = parts_.makeManager();
    testing::ScriptedApprover approver_;
    std::optional<CallerIdentity> caller_ = terminalCaller("pts/4");
    bool human_ = true;
    bool paired_ = false;
    std::vector<BridgeAuditRecord> audited_;
    std::ostringstream auditFailures_;
    testing::HandlerContextStandIns standIns_;
    // The caller is a person's terminal as `human_` says, paired as
    // `paired_` says.
    testing::ScriptedCallers callers_ = [this] {
        testing::ScriptedCallers callers;
        // Reads the flag when it is called, not when it is built, so a test may flip `human_`
        // after the handler exists.
        callers.humanTerminal = [this](const std::optional<CallerIdentity>&) { return human_; };
        callers.pairedTerminal = [this](const BridgeRequest&, const std::optional<CallerIdentity>&) {
            return paired_;
        };
        return callers;
    }();

    // A null approver stands for a host where nobody can be asked, and an empty audit sink is
    // accepted. Null callers fall back to the scripted ones of this fixture.
    BridgeHandlerContext context(BridgeApproving* approver, BridgeAuditSink audit,
                                 BridgeCallerChecking* callers = nullptr) {
        return standIns_.context({.clock = &parts_.clock,
                                  .sharedDefaults = &parts_.defaults,
                                  .audit = std::move(audit),
                                  .auditFailureOutput = &auditFailures_,
                                  .callers = callers ? callers : &callers_,
                                  .sessions = &sessions_,
                                  .approver = approver});
    }
    // Keeps the records in the order they were written and drops the second argument of the sink.
    BridgeAuditSink auditing() {
        return [this](const BridgeAuditRecord& record, bool) { audited_.push_back(record); };
    }

    // Comes last because its initialiser takes the addresses of the members above. The empty
    // second argument hands over no SSH revocation, so a lock through this handler is about
    // sessions.
    SessionRequests requests_{context(&approver_, auditing()), {}};
};

// No time to live is stored in the defaults here, so the session gets 15 seconds: opened at
// 09:30:00, it expires at 09:30:15.
TEST_F(SessionRequestsTest, AnApprovedUnlockOpensASessionForTheTerminalAndAuditsIt) {
    const auto reply = unlock();
    ASSERT_TRUE(reply.payload) << (reply.error ? reply.error->message : "");
    EXPECT_EQ(reply.payload->ttlSeconds, 15);
    EXPECT_EQ(reply.payload->expiresAt, sessionTime + 15s);
    EXPECT_EQ(approver_.prompts, (std::vector<std::string>{"Unlock CLI session for 15 seconds"}));

    const auto session = sessions_.session(ownScope);
    ASSERT_TRUE(session);
    // The client must be given the very token the manager holds, because a later lock may have to
    // prove itself with it.
    EXPECT_EQ(session->sessionToken(), reply.payload->sessionToken);
    // The pid is this process's own, since the manager under test runs inside the test.
    EXPECT_TRUE(BridgeSessionStatusStore::liveSessions(ownScope, parts_.statusFile, ::getpid(), sessionTime));

    ASSERT_EQ(audited_.size(), 1U);
    EXPECT_EQ(audited_[0].command, BridgeRequestType::unlock);
    // An unlock concerns no single item, so the item id is empty. The approval "mac-panel" comes
    // from the approver's default outcome, as this test scripts none.
    EXPECT_EQ(audited_[0].itemId, "");
    EXPECT_EQ(audited_[0].approvedBy, "mac-panel");
    EXPECT_EQ(audited_[0].caller, caller_);
    EXPECT_EQ(audited_[0].requestedCommand, "unlock");
}

// Either a person's terminal or a paired one may unlock. A caller that is neither is refused
// before anybody is prompted, while a denial and a timeout give the same answer after the prompt.
TEST_F(SessionRequestsTest, UnlockIsRefusedToTheWrongCallersAndWithoutApproval) {
    struct Case {
        const char* name;
        bool human;
        bool paired;
        // False builds the handler with a null approver.
        bool canAsk;
        Outcome outcome;
        // Empty means that the unlock has to succeed.
        std::optional<BridgeErrorCode> code;
        std::string message;
        bool asked;
    };
    // The cases "neither" and "nothing can ask" script an approval on purpose: if the handler did
    // ask, the unlock would succeed and the case would fail.
    const Case cases[] = {
        {"paired terminal", false, true, true, Outcome::approved(Source::macBiometric()), std::nullopt, "",
         true},
        {"neither", false, false, true, Outcome::approved(Source::macPanel()), BridgeErrorCode::policyDenied,
         std::string(SessionRequests::notEligibleMessage), false},
        {"declined", true, false, true, Outcome::denied(Source::macPanel()), BridgeErrorCode::notAuthorized,
         "Unlock denied", true},
        {"timed out", true, false, true, Outcome::timedOut(), BridgeErrorCode::notAuthorized, "Unlock denied",
         true},
        {"nothing can ask", true, false, false, Outcome::approved(Source::macPanel()),
         BridgeErrorCode::notAuthorized, std::string(AccessCredentialRequests::approvalUnavailableMessage),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case opens a session. Were it left in place, the later cases would find it and
        // fail their check that a refusal opens none.
        sessions_.endAllSessions();
        approver_.prompts.clear();
        human_ = c.human;
        paired_ = c.paired;
        approver_.outcome = c.outcome;
        // The approver pointer is fixed when a handler is built, so each case needs its own
        // handler. The session manager stays the shared one.
        SessionRequests requests(context(c.canAsk ? &approver_ : nullptr, {}), {});
        const auto reply = answer<UnlockPayload>(requests.unlock(request(BridgeRequestType::unlock)));
        if (!c.code) {
            EXPECT_TRUE(reply.payload);
        } else {
            ASSERT_TRUE(reply.error);
            EXPECT_EQ(reply.error->code, c.code);
            EXPECT_EQ(reply.error->message, c.message);
            EXPECT_FALSE(sessions_.session(ownScope));
        }
        EXPECT_EQ(!approver_.prompts.empty(), c.asked);
    }
}

// The setting is held within 15 and 86400 seconds and loses its fraction: 0 becomes 15, 90000
// becomes 86400 and 42.9 becomes 42. Prompt and session must show the same number, or the person
// would approve something else than what is opened.
TEST_F(SessionRequestsTest, TheTimeToLiveSettingShapesThePromptAndTheSession) {
    struct Case {
        double setting;
        std::int64_t seconds;
    };
    for (const auto& [setting, seconds] : {Case{0, 15}, Case{90000, 86400}, Case{42.9, 42}}) {
        ASSERT_FALSE(parts_.defaults.set(BridgeSettings::cliSessionTTLKey, setting));
        // Emptied on each pass, so that `front()` is the prompt of this pass and not the first one
        // ever shown.
        approver_.prompts.clear();
        const auto reply = unlock();
        ASSERT_TRUE(reply.payload);
        EXPECT_EQ(reply.payload->ttlSeconds, seconds);
        EXPECT_EQ(approver_.prompts.front(),
                  "Unlock CLI session for " + std::to_string(seconds) + " seconds");
    }
}

// The lock takes away both the session and its entry in the status file. A second lock finds
// neither and says so instead of claiming success again.
TEST_F(SessionRequestsTest, LockEndsTheCallersOwnTerminalSessionOnce) {
    ASSERT_TRUE(unlock().payload);
    EXPECT_EQ(lock(), SessionRequests::lockedMessage);
    EXPECT_FALSE(sessions_.session(ownScope));
    EXPECT_FALSE(
        BridgeSessionStatusStore::liveSessions(ownScope, parts_.statusFile, ::getpid(), sessionTime));
    EXPECT_EQ(lock(), SessionRequests::nothingToLockMessage);
}

TEST_F(SessionRequestsTest, LockNeverEndsOrSpoilsAnotherTerminalsSession) {
    const std::string otherScope = "tty:/dev/pts/9:sid:4900";
    // The unlock succeeds although the caller sits on pts/4 and the scope names pts/9; the lock is
    // where the two are held against each other.
    const auto token = unlock(otherScope).payload->sessionToken;
    EXPECT_EQ(lock(otherScope), SessionRequests::nothingToLockMessage);
    // This token has the proper length, so it is turned down for its value and not for its shape.
    EXPECT_EQ(lock(otherScope, std::string(BridgeSession::tokenLength, 'A')),
              SessionRequests::nothingToLockMessage);
    // The same token as before shows that the wrong guess neither ended the session nor replaced
    // it.
    EXPECT_EQ(sessions_.session(otherScope)->sessionToken(), token);

    // A scope that names no terminal ends only with its own token.
    const auto unscoped = unlock(std::nullopt).payload->sessionToken;
    EXPECT_EQ(lock(std::nullopt), SessionRequests::nothingToLockMessage);
    EXPECT_TRUE(sessions_.session(std::nullopt));
    EXPECT_EQ(lock(std::nullopt, std::string(unscoped.view())), SessionRequests::lockedMessage);
    EXPECT_FALSE(sessions_.session(std::nullopt));
}

TEST_F(SessionRequestsTest, AWrongTokenForTheOwnScopeSpoilsTheSessionButLocksNothing) {
    ASSERT_TRUE(unlock().payload);
    EXPECT_EQ(lock(ownScope, std::string(BridgeSession::tokenLength, 'A')),
              SessionRequests::nothingToLockMessage);
    // The reply reads as if nothing had happened, yet the session is gone: a wrong token spoils a
    // session of the caller's own scope, while one of another terminal survives it.
    EXPECT_FALSE(sessions_.session(ownScope));
}

// The lock over a real SSH JIT store: grants and pending requests of the
// caller's scope or processes end, those of other terminals stay.
class SessionLockSSHTest : public SessionRequestsTest {
protected:
    // Gives the caller a parent process, pid 5100, so a grant held by that pid counts as the
    // caller's even when its scope names another terminal.
    SessionLockSSHTest() {
        caller_->parentProcess = ParentProcessInfo{};
        caller_->parentProcess->pid = 5100;
    }

    // Backdated by a minute, so that a revocation stamped with `sessionTime` cannot be mistaken
    // for the time of issue.
    SSHJITGrant issue(std::int32_t pid, const std::string& scope) {
        return authority_.issueGrant(testing::sshContext(pid, scope), platform::Uuid::random(),
                                     testing::panelSource(), sessionTime - 60s, std::nullopt, 3600, false,
                                     sessionTime - 60s);
    }

    // Tells three states apart: no value when the record is missing, a default date when it exists
    // but is not revoked, and otherwise the time of revocation.
    std::optional<platform::Date> revokedAt(const platform::Uuid& id) {
        for (const auto& record : store_.allRecords()) {
            if (record.id == id) {
                return record.revokedAt.value_or(platform::Date{});
            }
        }
        return std::nullopt;
    }

    // False also covers a record that does not exist, so a false result alone does not prove that
    // the request is still pending.
    bool consumed(const platform::Uuid& id) {
        for (const auto& record : store_.allRecords()) {
            if (record.id == id) {
                return record.consumedUses != 0;
            }
        }
        return false;
    }

    // Uses callers that always count as human, so `human_` has no effect here. The handler keeps a
    // pointer to the revocation, which must outlive it.
    SessionRequests withSSH(SSHLockRevocation& revocation) {
        humanCallers_.humanTerminal = [](const std::optional<CallerIdentity>&) { return true; };
        return SessionRequests(context(&approver_, auditing(), &humanCallers_),
                               {.pairingsOfCaller = {}, .pairingStore = nullptr, .sshGrants = &revocation});
    }

    testing::ScriptedCallers humanCallers_;
    // Shared with the blob inside the store, so a test can overwrite the stored bytes without the
    // store taking part.
    std::shared_ptr<testing::MemoryBlob::State> blob_ = std::make_shared<testing::MemoryBlob::State>();
    KeychainAuthorityStore store_{std::make_unique<testing::MemoryBlob>(blob_), std::nullopt};
    double uptime_ = 1000;
    // Counts the calls made by the revocation alone; the authority's own callback is empty, so
    // issuing grants does not add to it.
    int posts_ = 0;
    SSHJITGrantAuthority authority_{store_, platform::Uuid::random(), [this] { return uptime_; }, [] {}};
    SSHLockRevocation revocation_{store_, [this] { ++posts_; }, [this] { return uptime_; }};
};

TEST_F(SessionLockSSHTest, LockEndsTheCallersSSHGrantsAndPendingRequestsOnly) {
    // Each grant matches in one way at most: the first by scope with a foreign pid, the second by
    // the parent's pid with a foreign scope, the third by neither.
    const SSHJITGrant byScope = issue(7000, ownScope);
    const SSHJITGrant byParent = issue(5100, "tty:/dev/pts/8:sid:4800");
    const SSHJITGrant other = issue(7001, "tty:/dev/pts/9:sid:4900");
    const auto ownRequest = platform::Uuid::random();
    const auto otherRequest = platform::Uuid::random();
    // Matches the caller by pid 5200 only, as its scope names pts/8.
    authority_.createPendingRequest(ownRequest, testing::sshContext(5200, "tty:/dev/pts/8"), true, 600,
                                    sessionTime - 10s);
    authority_.createPendingRequest(otherRequest, testing::sshContext(7001, "tty:/dev/pts/9:sid:4900"), true,
                                    600, sessionTime - 10s);

    auto requests = withSSH(revocation_);
    const auto reply = answer<WriteResultPayload>(requests.lock(request(BridgeRequestType::lock)));
    ASSERT_TRUE(reply.payload);
    // No session was opened in this test, so the SSH records alone are enough for the lock to
    // count as done.
    EXPECT_EQ(reply.payload->message, SessionRequests::lockedMessage);

    EXPECT_EQ(revokedAt(byScope.id), sessionTime);
    EXPECT_EQ(revokedAt(byParent.id), sessionTime);
    // A default date means that the record is there and not revoked.
    EXPECT_EQ(revokedAt(other.id), platform::Date{});
    // A pending request is ended by being used up, so its end shows in the use count.
    EXPECT_TRUE(consumed(ownRequest));
    EXPECT_FALSE(consumed(otherRequest));
    // How often the lock posts is left open beyond the first time; the count is kept to prove that
    // an empty lock adds nothing.
    const int posted = posts_;
    EXPECT_GE(posted, 1);

    // One record for each of the two revoked grants; the ended pending request leaves none.
    ASSERT_EQ(audited_.size(), 2u);
    std::set<platform::Uuid> auditedGrants;
    for (const auto& record : audited_) {
        EXPECT_EQ(record.command, BridgeRequestType::lock);
        // The item is the SSH key, not the grant, so both records carry the same id and are told
        // apart by their grant ids below.
        EXPECT_EQ(record.itemId, byScope.keyID.uppercaseString());
        EXPECT_EQ(record.itemName, "deploy");
        EXPECT_EQ(record.approvedBy, SSHLockRevocation::approvedBy);
        EXPECT_EQ(record.timestamp, sessionTime);
        EXPECT_FALSE(record.caller);
        EXPECT_FALSE(record.requestedCommand);
        ASSERT_TRUE(record.sshJIT);
        EXPECT_EQ(record.sshJIT->event, SSHJITAuditEvent::revoked);
        EXPECT_EQ(record.sshJIT->reasonCode, SSHJITAuditReasonCode::appLock);
        // A missing grant id would enter the set as an empty one and make the comparison fail.
        auditedGrants.insert(record.sshJIT->grantID.value_or(platform::Uuid{}));
    }
    EXPECT_EQ(auditedGrants, (std::set<platform::Uuid>{byScope.id, byParent.id}));

    // Nothing of the caller's is left: a second lock ends nothing.
    audited_.clear();
    const auto again = answer<WriteResultPayload>(requests.lock(request(BridgeRequestType::lock)));
    EXPECT_EQ(again.payload->message, SessionRequests::nothingToLockMessage);
    EXPECT_TRUE(audited_.empty());
    EXPECT_EQ(posts_, posted);
}

TEST_F(SessionLockSSHTest, APendingRequestAloneLocksAndAnUnreadableStoreFailsTheLock) {
    authority_.createPendingRequest(platform::Uuid::random(), testing::sshContext(5200, "tty:/dev/pts/8"),
                                    true, 600, sessionTime - 10s);
    auto requests = withSSH(revocation_);
    EXPECT_EQ(answer<WriteResultPayload>(requests.lock(request(BridgeRequestType::lock))).payload->message,
              SessionRequests::lockedMessage);

    // Opens a session so that the failing lock below has something to end.
    ASSERT_TRUE(unlock().payload);
    // Replaces the stored bytes beneath the store, so the next read of the grants cannot succeed.
    blob_->bytes = "not an authority store";
    const auto reply = answer<WriteResultPayload>(requests.lock(request(BridgeRequestType::lock)));
    ASSERT_TRUE(reply.error);
    // The caller is told of a failure although its session has ended, because its grants could not
    // be dealt with.
    EXPECT_EQ(reply.error->code, BridgeErrorCode::appUnavailable);
    EXPECT_EQ(reply.error->message, SessionRequests::lockFailedMessage);
    // The session is ended all the same.
    EXPECT_FALSE(sessions_.session(ownScope));
}

} // namespace
} // namespace quorvel
