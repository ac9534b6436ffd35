#include "TestSupport/Authority/SSHJITTestSupport.hpp"

#include "KeysteadBridge/SSHJIT/SSHJITGrantAuthority.hpp"
#include "KeysteadBridge/SSHJIT/SSHJITGrantRecords.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Uptime.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"

#include "NotificationInbox.hpp"
#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {
namespace {

using namespace testing;
using platform::Date;
using platform::Uuid;
using std::chrono::milliseconds;
using std::chrono::seconds;
using AuthorityFailure = SSHJITGrantAuthorityError::Case;

std::optional<AuthorityFailure> authorityFailureOf(const std::function<void()>& body) {
    return testing::kindThrownBy<SSHJITGrantAuthorityError>(body);
}

class SSHJITGrantAuthorityTest : public ::testing::Test {
protected:
    SSHJITGrantAuthority makeAuthority(const Uuid& generation) {
        return SSHJITGrantAuthority(
            store_, generation, [this] { return uptime_; }, [this] { ++posts_; });
    }

    // A grant that serves at once.
    SSHJITGrant issue(double duration = 3600, const SSHJITAuthorizationContext& context = sshContext(),
                      const SSHJITApprovalSource& source = panelSource()) {
        return authority_.issueGrant(context, Uuid::random(), source, std::nullopt, std::nullopt, duration,
                                     false, start_);
    }

    std::optional<SSHJITGrant> reuse(Date at, double ttl = 1800, bool remote = true,
                                     std::optional<Uuid> pairing = std::nullopt) {
        return authority_.reusableGrant(context_, remote, pairing, at, ttl);
    }

    AuthorityRecord stored(const Uuid& id) {
        for (auto& record : store_.allRecords()) {
            if (record.id == id) {
                return record;
            }
        }
        ADD_FAILURE() << "no record";
        return {};
    }

    std::shared_ptr<MemoryBlob::State> blob_ = std::make_shared<MemoryBlob::State>();
    KeychainAuthorityStore store_{std::make_unique<MemoryBlob>(blob_), std::nullopt};
    double uptime_ = 1000;
    int posts_ = 0;
    const Uuid generation_ = uuid("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
    SSHJITGrantAuthority authority_ = makeAuthority(generation_);
    const Date start_ = date("2026-03-01T09:00:00Z");
    const SSHJITAuthorizationContext context_ = sshContext();
};

TEST_F(SSHJITGrantAuthorityTest, AGrantAwaitingDeliveryServesOnlyOnceActivated) {
    const SSHJITGrant grant = authority_.issueGrant(context_, Uuid::random(), panelSource(), std::nullopt,
                                                    std::nullopt, 3600, true, start_ + milliseconds(400));
    EXPECT_EQ(grant.useCount, 1);
    EXPECT_EQ(grant.lastUsedAt, start_);
    EXPECT_EQ(grant.createdAt, start_);
    EXPECT_EQ(posts_, 1);

    EXPECT_EQ(reuse(start_ + seconds(1)), std::nullopt);
    EXPECT_FALSE(stored(grant.id).revokedAt);
    EXPECT_EQ(authority_.revalidateGrant(grant.id, context_, true, std::nullopt, false, false, 1800, start_),
              std::nullopt);
    EXPECT_TRUE(
        authority_.revalidateGrant(grant.id, context_, true, std::nullopt, false, true, 1800, start_));

    const auto activated =
        authority_.activateGrant(grant.id, context_, true, std::nullopt, start_ + seconds(2), 1800);
    ASSERT_TRUE(activated);
    EXPECT_EQ(activated->effectiveExpiresAt, start_ + seconds(1800));
    EXPECT_EQ(posts_, 2);
    EXPECT_EQ(authority_.activateGrant(grant.id, context_, true, std::nullopt, start_ + seconds(3), 1800),
              std::nullopt);
    EXPECT_EQ(authority_.revalidateGrant(grant.id, context_, true, std::nullopt, false, true, 1800, start_),
              std::nullopt);

    const auto reused = reuse(start_ + seconds(4));
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->id, grant.id);
    EXPECT_EQ(reused->useCount, 1);
    const auto counted = authority_.revalidateGrant(grant.id, context_, true, std::nullopt, true, false, 1800,
                                                    start_ + seconds(5));
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->useCount, 2);
    EXPECT_EQ(counted->lastUsedAt, start_ + seconds(5));
    EXPECT_EQ(stored(grant.id).consumedUses, 2);

    const SSHJITGrant immediate = issue();
    EXPECT_EQ(authority_.activateGrant(immediate.id, context_, true, std::nullopt, start_, 1800),
              std::nullopt);
}

TEST_F(SSHJITGrantAuthorityTest, ReuseJudgesClocksSettingsAndPairing) {
    const Uuid pairing = uuid("44444444-4444-4444-8444-444444444444");
    const auto phone =
        SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::pairedIPhone, pairing, ByteString(32, 3));
    struct Case {
        std::string name;
        SSHJITApprovalSource source;
        double duration;
        seconds wallAfterIssue;
        double uptimeAfterIssue;
        double ttl;
        bool remote;
        std::optional<Uuid> pairing;
        std::optional<seconds> servesUntil; // none: refused and revoked
    };
    const Case cases[] = {
        {"clock 4 s back", panelSource(), 3600, seconds(-4), 0, 1800, true, {}, seconds(1800)},
        {"clock 6 s back", panelSource(), 3600, seconds(-6), 0, 1800, true, {}, std::nullopt},
        {"TTL 3600 lowered to 600, within it",
         panelSource(),
         3600,
         seconds(300),
         300,
         600,
         true,
         {},
         seconds(600)},
        {"TTL lowered, past it, uptime too",
         panelSource(),
         3600,
         seconds(700),
         700,
         600,
         true,
         {},
         std::nullopt},
        {"TTL lowered, past it, uptime behind",
         panelSource(),
         3600,
         seconds(700),
         100,
         600,
         true,
         {},
         std::nullopt},
        {"TTL above a day counts as a day",
         panelSource(),
         86400,
         seconds(10),
         10,
         200000,
         true,
         {},
         seconds(86400)},
        {"uptime ran out first", panelSource(), 600, seconds(100), 600, 1800, true, {}, std::nullopt},
        {"reboot", panelSource(), 3600, seconds(10), -990, 1800, true, {}, std::nullopt},
        {"phone, remote switched off", phone, 3600, seconds(10), 10, 1800, false, pairing, std::nullopt},
        {"phone, re-paired", phone, 3600, seconds(10), 10, 1800, true, Uuid::random(), std::nullopt},
        {"phone, no pairing", phone, 3600, seconds(10), 10, 1800, true, std::nullopt, std::nullopt},
        {"phone, same pairing", phone, 3600, seconds(10), 10, 1800, true, pairing, seconds(1800)},
        {"panel, remote off and no pairing",
         panelSource(),
         3600,
         seconds(10),
         10,
         1800,
         false,
         {},
         seconds(1800)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blob_->bytes.reset();
        uptime_ = 1000;
        const SSHJITGrant grant = issue(c.duration, context_, c.source);
        uptime_ = 1000 + c.uptimeAfterIssue;
        const int postsBefore = posts_;
        const auto found = reuse(start_ + c.wallAfterIssue, c.ttl, c.remote, c.pairing);
        EXPECT_EQ(posts_, postsBefore + 1);
        if (c.servesUntil) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->effectiveExpiresAt, start_ + *c.servesUntil);
            EXPECT_EQ(stored(grant.id).expiresAt, start_ + *c.servesUntil);
            EXPECT_FALSE(stored(grant.id).revokedAt);
        } else {
            EXPECT_EQ(found, std::nullopt);
            EXPECT_EQ(stored(grant.id).revokedAt, start_ + c.wallAfterIssue);
        }
    }
}

TEST_F(SSHJITGrantAuthorityTest, ANonPositiveTTLReadsNothing) {
    issue();
    const int reads = blob_->reads;
    EXPECT_EQ(reuse(start_, 0), std::nullopt);
    EXPECT_EQ(reuse(start_, -5), std::nullopt);
    EXPECT_EQ(blob_->reads, reads);
}

TEST_F(SSHJITGrantAuthorityTest, TheOlderMatchingGrantIsTriedFirstAndEndedWhenItFails) {
    const auto pairing = uuid("44444444-4444-4444-8444-444444444444");
    const SSHJITGrant first = issue(
        3600, context_,
        SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::pairedIPhone, pairing, ByteString(32, 3)));
    const SSHJITGrant second = issue();
    const auto found = reuse(start_ + seconds(1), 1800, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, second.id);
    EXPECT_TRUE(stored(first.id).revokedAt);

    const SSHJITGrant other = issue(3600, sshContext(5151));
    EXPECT_EQ(reuse(start_ + seconds(2))->id, second.id);
    EXPECT_FALSE(stored(other.id).revokedAt);
}

TEST_F(SSHJITGrantAuthorityTest, IssueRefusesDurationsApprovalTimesAndContexts) {
    const Date now = date("2026-03-01T09:00:00Z") + milliseconds(200);
    struct Case {
        std::string name;
        double duration;
        std::optional<Date> approvedAt;
        std::optional<AuthorityFailure> failure;
    };
    const Case cases[] = {
        {"zero", 0, std::nullopt, AuthorityFailure::invalidDuration},
        {"negative", -1, std::nullopt, AuthorityFailure::invalidDuration},
        {"a day and a half second", 86400.5, std::nullopt, AuthorityFailure::invalidDuration},
        {"not a number", std::nan(""), std::nullopt, AuthorityFailure::invalidDuration},
        {"a day", 86400, std::nullopt, std::nullopt},
        {"approved later in the same second", 60, now + milliseconds(700), std::nullopt},
        {"approved in the next second", 60, now + milliseconds(800), AuthorityFailure::invalidDuration},
        {"approval already over", 60, now - seconds(61), AuthorityFailure::invalidDuration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(authorityFailureOf([&] {
                      authority_.issueGrant(context_, Uuid::random(), panelSource(), c.approvedAt,
                                            std::nullopt, c.duration, false, now);
                  }),
                  c.failure);
    }
    SSHJITAuthorizationContext shortKey = context_;
    shortKey.publicKeyFingerprint.pop_back();
    EXPECT_EQ(authorityFailureOf([&] {
                  authority_.issueGrant(shortKey, Uuid::random(), panelSource(), std::nullopt, std::nullopt,
                                        60, false, now);
              }),
              AuthorityFailure::invalidContext);
    SSHJITAuthorizationContext shortDigest = context_;
    shortDigest.authenticationPayloadDigest.push_back(0);
    EXPECT_EQ(authorityFailureOf(
                  [&] { authority_.createPendingRequest(Uuid::random(), shortDigest, true, 60, now); }),
              AuthorityFailure::invalidContext);
    EXPECT_EQ(authorityFailureOf([&] {
                  authority_.issueGrant(context_, Uuid::random(), panelSource(), std::nullopt, uptime_ + 1,
                                        60, false, now);
              }),
              AuthorityFailure::invalidDuration);
}

TEST_F(SSHJITGrantAuthorityTest, PayloadsOmitFalseActivationAndDigestsMatchPython) {
    const SSHJITGrant grant = issue();
    const AuthorityRecord record = stored(grant.id);
    const Json payload = platform::json::parse(std::string(record.payload->begin(), record.payload->end()));
    EXPECT_FALSE(payload.contains("requiresDeliveryActivation"));
    EXPECT_EQ(decodeSSHJITGrantPayload(record).requiresDeliveryActivation, false);
    EXPECT_EQ(record.displayMetadata.at("host"), "bastion/prod \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(record.maximumUses, std::numeric_limits<std::int64_t>::max());

    const std::string binding = sshJITStoredJson(grantBindingJson(context_, generation_));
    EXPECT_NE(binding.find("bastion/prod"), std::string::npos);
    const auto python = runPython(
        "import hashlib, json, sys\n"
        "text = sys.stdin.buffer.read()\n"
        "again = json.dumps(json.loads(text), sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
        "print(hashlib.sha256(again.encode()).hexdigest(), again.encode() == text)\n",
        binding);
    if (!python) {
        GTEST_SKIP() << "python3 is not installed";
    }
    EXPECT_EQ(*python, hexOf(record.bindingDigest) + " True\n");
}

TEST_F(SSHJITGrantAuthorityTest, PendingRequestsAreMadeWholeSecondsAndOfferBoundedSessions) {
    struct Case {
        bool allowsSession;
        std::optional<double> offer;
        std::optional<std::int64_t> offered;
    };
    const Case cases[] = {
        {false, 1800, std::nullopt},        {true, 90000, 86400},           {true, 1800.7, 1800},
        {true, std::nullopt, std::nullopt}, {true, INFINITY, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto request = authority_.createPendingRequest(Uuid::random(), context_, c.allowsSession,
                                                             c.offer, start_ + milliseconds(700));
        EXPECT_EQ(request.offeredDurationSeconds, c.offered);
        EXPECT_EQ(request.createdAt, start_);
        EXPECT_EQ(request.expiresAt, start_ + seconds(120));
    }
    const Uuid id = Uuid::random();
    authority_.createPendingRequest(id, context_, true, 1800, start_ + milliseconds(700));
    EXPECT_TRUE(authority_.validatePendingRequest(id, context_, start_ + seconds(119)));
    EXPECT_FALSE(authority_.validatePendingRequest(id, context_, start_ + seconds(120)));
    authority_.createPendingRequest(Uuid::random(), context_, false, std::nullopt, start_ + seconds(121));
    for (const auto& record : store_.allRecords()) {
        EXPECT_NE(record.id, id);
    }
}

TEST_F(SSHJITGrantAuthorityTest, PendingValidationFollowsTheWallClockWatermark) {
    struct Case {
        std::string name;
        std::vector<seconds> checks; // after creation, in order
        bool lastResult;
    };
    const Case cases[] = {
        {"exactly 5 s back", {seconds(10), seconds(5)}, true},
        {"6 s back", {seconds(10), seconds(4)}, false},
        {"back to its creation after a wait", {seconds(30), seconds(26)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = Uuid::random();
        authority_.createPendingRequest(id, context_, true, 1800, start_);
        bool result = false;
        for (const auto offset : c.checks) {
            result = authority_.validatePendingRequest(id, context_, start_ + offset);
        }
        EXPECT_EQ(result, c.lastResult);
        // A refusal cancels: later checks fail too.
        if (!c.lastResult) {
            EXPECT_FALSE(authority_.validatePendingRequest(id, context_, start_ + seconds(50)));
            EXPECT_EQ(stored(id).consumedUses, 1);
        }
    }

    const Uuid foreign = Uuid::random();
    authority_.createPendingRequest(foreign, context_, true, 1800, start_);
    SSHJITGrantAuthority other = makeAuthority(generation_);
    EXPECT_FALSE(other.validatePendingRequest(foreign, context_, start_));
    EXPECT_FALSE(authority_.validatePendingRequest(foreign, context_, start_));

    const Uuid bound = Uuid::random();
    authority_.createPendingRequest(bound, context_, true, 1800, start_);
    SSHJITAuthorizationContext otherPayload = context_;
    otherPayload.authenticationPayloadDigest = ByteString(32, 8);
    EXPECT_FALSE(authority_.validatePendingRequest(bound, otherPayload, start_));
}

TEST_F(SSHJITGrantAuthorityTest, AcceptConsumeAndCancelUseTheRequestOnce) {
    const Uuid accepted = Uuid::random();
    authority_.createPendingRequest(accepted, context_, true, 1800, start_);
    EXPECT_TRUE(authority_.acceptPendingRequest(accepted, context_, start_ + seconds(1)));
    EXPECT_FALSE(authority_.acceptPendingRequest(accepted, context_, start_ + seconds(2)));
    EXPECT_TRUE(authority_.validatePendingRequest(accepted, context_, start_ + seconds(600)));
    EXPECT_TRUE(authority_.consumePendingRequest(accepted, context_, start_ + seconds(601)));
    EXPECT_FALSE(authority_.cancelPendingRequest(accepted, start_ + seconds(602)));

    const Uuid cancelled = Uuid::random();
    authority_.createPendingRequest(cancelled, context_, true, 1800, start_);
    EXPECT_TRUE(authority_.acceptPendingRequest(cancelled, context_, start_));
    const int posts = posts_;
    EXPECT_TRUE(authority_.cancelPendingRequest(cancelled, start_ + seconds(300)));
    EXPECT_EQ(posts_, posts + 1);
    EXPECT_FALSE(authority_.consumePendingRequest(cancelled, context_, start_ + seconds(301)));
    EXPECT_FALSE(authority_.cancelPendingRequest(Uuid::random(), start_));
}

TEST_F(SSHJITGrantAuthorityTest, CallerCancellationsMatchScopeOrProcess) {
    const auto padded = std::optional<std::string>("  tty:/dev/pts/3\n");
    struct Case {
        std::string name;
        std::optional<std::string> scope;
        std::set<std::int32_t> pids;
        std::vector<int> cancelled; // indexes of the requests below
    };
    const Case cases[] = {
        {"padded scope", padded, {}, {0}},
        {"blank scope", std::string(" \n"), {}, {}},
        {"blank scope and a process", std::string(" "), {5151}, {1}},
        {"no scope, a process", std::nullopt, {4242}, {0}},
        {"both", padded, {5151}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blob_->bytes.reset();
        const std::vector<Uuid> ids{Uuid::random(), Uuid::random(), Uuid::random()};
        authority_.createPendingRequest(ids[0], sshContext(4242, "tty:/dev/pts/3"), true, 60, start_);
        authority_.createPendingRequest(ids[1], sshContext(5151, "tty:/dev/pts/9"), true, 60, start_);
        authority_.createPendingRequest(ids[2], sshContext(6161, "agent:codex"), true, 60, start_);
        std::vector<Uuid> expected;
        for (const int index : c.cancelled) {
            expected.push_back(ids[static_cast<std::size_t>(index)]);
        }
        const int posts = posts_;
        EXPECT_EQ(authority_.cancelCallerPendingRequests(c.scope, c.pids, start_ + seconds(1)), expected);
        EXPECT_EQ(posts_, posts + (expected.empty() ? 0 : 1));
    }
    const int reads = blob_->reads;
    EXPECT_TRUE(authority_.cancelCallerPendingRequests(std::nullopt, {}, start_).empty());
    EXPECT_EQ(blob_->reads, reads);

    // The last case left one request live.
    EXPECT_EQ(authority_.cancelAllPendingRequests(start_ + seconds(2)).size(), 1U);
    const int posts = posts_;
    EXPECT_TRUE(authority_.cancelAllPendingRequests(start_ + seconds(3)).empty());
    EXPECT_EQ(posts_, posts);
}

TEST_F(SSHJITGrantAuthorityTest, StartUpEndsWhatAnEarlierRunLeft) {
    SSHJITGrantAuthority earlier = makeAuthority(uuid("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"));
    const SSHJITGrant old = earlier.issueGrant(context_, Uuid::random(), panelSource(), std::nullopt,
                                               std::nullopt, 3600, false, start_);
    const Uuid oldRequest = Uuid::random();
    earlier.createPendingRequest(oldRequest, context_, true, 60, start_);
    const SSHJITGrant current = issue();

    const int posts = posts_;
    const auto ended = authority_.startUp(start_ + seconds(5));
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(ended[0].id, old.id);
    EXPECT_EQ(ended[0].revokedAt, start_ + seconds(5));
    EXPECT_EQ(stored(oldRequest).consumedUses, 1);
    EXPECT_FALSE(stored(current.id).revokedAt);
    EXPECT_EQ(posts_, posts + 1);
    EXPECT_TRUE(authority_.startUp(start_ + seconds(6)).empty());
    EXPECT_EQ(posts_, posts + 1);
}

TEST_F(SSHJITGrantAuthorityTest, RevokingOneGrantTellsTheFirstRevocation) {
    const SSHJITGrant grant = issue();
    const Uuid request = Uuid::random();
    authority_.createPendingRequest(request, context_, true, 60, start_);
    EXPECT_EQ(authorityFailureOf([&] { authority_.revokeGrant(request, start_); }),
              AuthorityFailure::notFound);
    EXPECT_EQ(authorityFailureOf([&] { authority_.revokeGrant(Uuid::random(), start_); }),
              AuthorityFailure::notFound);

    const auto first = authority_.revokeGrant(grant.id, start_ + seconds(10));
    EXPECT_TRUE(first.didRevoke);
    EXPECT_EQ(first.grant.revokedAt, start_ + seconds(10));
    const int posts = posts_;
    const auto writes = blob_->writes;
    const auto second = authority_.revokeGrant(grant.id, start_ + seconds(20));
    EXPECT_FALSE(second.didRevoke);
    EXPECT_EQ(second.grant.revokedAt, start_ + seconds(10));
    EXPECT_EQ(posts_, posts);
    EXPECT_EQ(blob_->writes, writes);
}

TEST_F(SSHJITGrantAuthorityTest, RevokeAllAndCallerRevocationsLeaveEndedGrantsToTheSweep) {
    const SSHJITGrant shortOne = issue(60);
    const SSHJITGrant mine = issue(3600);
    const SSHJITGrant theirs = issue(3600, sshContext(5151, "tty:/dev/pts/9"));
    EXPECT_TRUE(authority_.revokeCallerGrants(std::string("   "), {}, start_).empty());
    const auto callers = authority_.revokeCallerGrants(std::string(" "), {5151}, start_ + seconds(1));
    ASSERT_EQ(callers.size(), 1U);
    EXPECT_EQ(callers[0].id, theirs.id);

    const auto all = authority_.revokeLiveGrants(start_ + seconds(120));
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].id, mine.id);
    EXPECT_FALSE(stored(shortOne.id).revokedAt);

    const auto swept = authority_.sweepLifecycle(
        start_ + seconds(121), [](const auto&) { return true; }, [](const auto&) { return true; });
    ASSERT_EQ(swept.ended.size(), 1U);
    EXPECT_EQ(swept.ended[0].reason, SSHJITAuditReasonCode::expired);
    EXPECT_EQ(swept.ended[0].grant.revokedAt, start_ + seconds(60));
    EXPECT_FALSE(swept.hasLiveGrants);
}

TEST_F(SSHJITGrantAuthorityTest, TheSweepEndsGrantsWhoseTimeCallerOrKeyIsGone) {
    struct Case {
        std::string name;
        seconds after;
        double uptimeAfter;
        bool callerRuns;
        bool keyAllows;
        std::optional<SSHJITAuditReasonCode> reason;
    };
    const Case cases[] = {
        {"live", seconds(10), 10, true, true, std::nullopt},
        {"reboot", seconds(10), -999, true, true, SSHJITAuditReasonCode::expired},
        {"expired and caller gone", seconds(4000), 4000, false, true, SSHJITAuditReasonCode::expired},
        {"caller gone", seconds(10), 10, false, true, SSHJITAuditReasonCode::callerExited},
        {"key policy changed", seconds(10), 10, true, false, SSHJITAuditReasonCode::keyPolicyChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blob_->bytes.reset();
        uptime_ = 1000;
        const SSHJITGrant grant = issue(3600);
        authority_.issueGrant(context_, Uuid::random(), panelSource(), std::nullopt, std::nullopt, 3600, true,
                              start_);
        uptime_ = 1000 + c.uptimeAfter;
        const auto result = authority_.sweepLifecycle(
            start_ + c.after, [&](const auto&) { return c.callerRuns; },
            [&](const auto&) { return c.keyAllows; });
        EXPECT_EQ(result.hasLiveGrants, !c.reason);
        if (c.reason) {
            ASSERT_EQ(result.ended.size(), 1U);
            EXPECT_EQ(result.ended[0].grant.id, grant.id);
            EXPECT_EQ(result.ended[0].reason, *c.reason);
        } else {
            EXPECT_TRUE(result.ended.empty());
        }
    }
}

TEST_F(SSHJITGrantAuthorityTest, TheSettingsRefreshShortensOrEndsGrants) {
    const SSHJITGrant young = issue(1800);
    const SSHJITGrant old = authority_.issueGrant(context_, Uuid::random(), panelSource(),
                                                  start_ - seconds(600), std::nullopt, 1800, false, start_);
    const SSHJITGrant raised = issue(900, sshContext(5151));
    uptime_ += 300;
    const int posts = posts_;
    authority_.refreshSettings(true, std::nullopt, start_ + seconds(300), 600);
    EXPECT_EQ(posts_, posts + 1);
    EXPECT_EQ(stored(young.id).expiresAt, start_ + seconds(600));
    EXPECT_FALSE(stored(young.id).revokedAt);
    EXPECT_EQ(stored(old.id).revokedAt, start_ + seconds(300));
    EXPECT_EQ(stored(raised.id).expiresAt, start_ + seconds(600));

    authority_.refreshSettings(true, std::nullopt, start_ + seconds(301), 86400);
    EXPECT_EQ(stored(raised.id).expiresAt, start_ + seconds(600));

    authority_.refreshSettings(true, std::nullopt, start_ + seconds(290), 86400);
    EXPECT_EQ(stored(young.id).revokedAt, start_ + seconds(290));
}

TEST_F(SSHJITGrantAuthorityTest, SnapshotsJudgeGrantsAsTheSigningPathWould) {
    const SSHJITGrant live = issue(3600);
    const SSHJITGrant phone = issue(3600, sshContext(5151),
                                    SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::pairedIPhone,
                                                                    Uuid::random(), ByteString(32, 3)));
    authority_.issueGrant(context_, Uuid::random(), panelSource(), std::nullopt, std::nullopt, 3600, true,
                          start_);
    const Uuid request = Uuid::random();
    authority_.createPendingRequest(request, context_, true, 1800, start_ + seconds(250));
    const Uuid accepted = Uuid::random();
    authority_.createPendingRequest(accepted, context_, true, 1800, start_ + seconds(251));
    authority_.acceptPendingRequest(accepted, context_, start_ + seconds(251));
    const auto writes = blob_->writes;

    uptime_ += 300;
    const auto everyone = [](const auto&) { return true; };
    const auto snapshot = authority_.snapshot(start_ + seconds(300), false, everyone, 600);
    ASSERT_EQ(snapshot.pending.size(), 1U);
    EXPECT_EQ(snapshot.pending[0].id, request);
    ASSERT_EQ(snapshot.active.size(), 1U);
    EXPECT_EQ(snapshot.active[0].id, live.id);
    EXPECT_EQ(snapshot.active[0].effectiveExpiresAt, start_ + seconds(600));
    ASSERT_EQ(snapshot.history.size(), 1U);
    EXPECT_EQ(snapshot.history[0].id, phone.id);
    EXPECT_EQ(snapshot.history[0].revokedAt, start_ + seconds(300));
    EXPECT_EQ(snapshot.activeExecutionLeaseCount, 0);
    EXPECT_EQ(blob_->writes, writes);
    EXPECT_EQ(stored(live.id).expiresAt, start_ + seconds(3600));

    EXPECT_EQ(authority_.snapshot(start_ + seconds(300), true, everyone, 600).active.size(), 2U);
    const auto exited = authority_.snapshot(
        start_ + seconds(300), true, [](const auto&) { return false; }, 600);
    EXPECT_TRUE(exited.pending.empty());
    EXPECT_EQ(exited.history.size(), 2U);

    uptime_ = 5;
    const auto rebooted = authority_.snapshot(start_ + seconds(300), true, everyone, 1800);
    ASSERT_EQ(rebooted.history.size(), 2U);
    EXPECT_EQ(rebooted.history[0].revokedAt, rebooted.history[0].effectiveExpiresAt);

    SSHJITGrantAuthority bridge = makeAuthority(Uuid::random());
    const auto fresh = bridge.snapshot(start_ + seconds(300), true, everyone, 1800);
    EXPECT_TRUE(fresh.pending.empty());
    EXPECT_TRUE(fresh.active.empty());
    EXPECT_EQ(fresh.history.size(), 2U);
}

TEST_F(SSHJITGrantAuthorityTest, OldGrantsArePrunedAfterThirtyDays) {
    const SSHJITGrant gone = issue(60);
    const SSHJITGrant kept =
        authority_.issueGrant(context_, Uuid::random(), panelSource(), start_ + seconds(2 * 86400),
                              std::nullopt, 60, false, start_ + seconds(2 * 86400));
    const Date later = start_ + seconds(60) + seconds(31 * 86400);
    const auto snapshot = authority_.snapshot(
        later, true, [](const auto&) { return true; }, 1800);
    ASSERT_EQ(snapshot.history.size(), 1U);
    EXPECT_EQ(snapshot.history[0].id, kept.id);
    for (const auto& record : store_.allRecords()) {
        EXPECT_NE(record.id, gone.id);
    }
}

bool isGrantChange(const platform::Notification& notification) {
    return notification.name == sshJITGrantChangedNotification &&
           notification.object == sshJITGrantChangedObject && !notification.userInfo;
}

// One process issues a grant, another sees it through the store, activates
// it and reuses it; each hears the other's change.
TEST(SSHJITGrantProcesses, OneProcessIssuesAndAnotherActivates) {
    const Uuid generation = Uuid::random();
    const SSHJITAuthorizationContext context = sshContext();
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t issuer = forkRunning([&] {
        ProcessKeychain keychain;
        const auto store = KeychainAuthorityStore::makeSSHJIT(keychain.keychain, lockFolder());
        platform::DistributedNotificationCenter center(
            platform::DistributedNotificationCenter::defaultFolder());
        NotificationInbox inbox(isGrantChange);
        center.addObserver(std::string(sshJITGrantChangedNotification), std::nullopt, {}, inbox.callback());
        char byte = 'r';
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) {
            return 2;
        }
        SSHJITGrantAuthority authority(*store, generation, platform::systemUptime,
                                       sshJITGrantChangePoster(center));
        const SSHJITGrant grant =
            authority.issueGrant(context, Uuid::random(), panelSource(), std::nullopt, std::nullopt, 3600,
                                 true, platform::systemClock().now());
        if (::write(ready[1], grant.id.bytes.data(), grant.id.bytes.size()) != 16) {
            return 2;
        }
        // Its own post and the other process's activation.
        return inbox.waitFor(2).size() >= 2 ? 0 : 3;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    platform::DistributedNotificationCenter center(platform::DistributedNotificationCenter::defaultFolder());
    NotificationInbox inbox(isGrantChange);
    center.addObserver(std::string(sshJITGrantChangedNotification), std::nullopt, {}, inbox.callback());
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    Uuid grantID;
    ASSERT_EQ(::read(ready[0], grantID.bytes.data(), grantID.bytes.size()), 16);
    EXPECT_GE(inbox.waitFor(1).size(), 1U);

    ProcessKeychain keychain;
    const auto store = KeychainAuthorityStore::makeSSHJIT(keychain.keychain, lockFolder());
    SSHJITGrantAuthority authority(*store, generation, platform::systemUptime,
                                   sshJITGrantChangePoster(center));
    const Date now = platform::systemClock().now();
    EXPECT_EQ(authority.reusableGrant(context, true, std::nullopt, now, 1800), std::nullopt);
    const auto activated = authority.activateGrant(grantID, context, true, std::nullopt, now, 1800);
    ASSERT_TRUE(activated);
    const auto reused = authority.reusableGrant(context, true, std::nullopt, now, 1800);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->id, grantID);
    EXPECT_EQ(exitStatusOf(issuer), 0);

    // Every record's digest is the one the other process's binding gives.
    for (const auto& record : store->allRecords()) {
        EXPECT_EQ(record.bindingDigest, grantBindingDigest(context, generation));
    }
}

} // namespace
} // namespace quorvel
