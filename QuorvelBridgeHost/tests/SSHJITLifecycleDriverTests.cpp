/*
 * Exercises the driver that ends or shortens SSH grants, using an in-memory store, a clock the
 * tests move and recorders for its two audit trails. The fixture hands the same store to each
 * driver it equips, so two drivers in one test see each other's grants as successive runs of the
 * host would. A test first calls invalidateStaleGrantsAtStartup() to set the generation, then
 * issues grants, and starts the worker or posts a notification where it needs one. Effects may
 * arrive on another thread, so tests poll with eventually() and read the recorders under their
 * locks.
 */
#include "QuorvelBridgeHost/SSHAgent/SSHJITLifecycleDriver.hpp"

#include "TestSupport/Authority/SSHJITTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/SSHJITRemoteApproval.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::Date;
using platform::Uuid;

// The worker reads it while the test moves it.
class MovableClock final : public platform::Clock {
public:
    explicit MovableClock(Date start) : now_(start) {}
    Date now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Only changes the value returned by now(); it wakes nobody. A worker asleep at this moment
    // sees the new time when something else makes it look.
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

private:
    mutable std::mutex mutex_;
    Date now_;
};

// The mutex is public so that a test can hold it across several reads of records.
class RecordedLifecycle final : public SSHLifecycleAuditing {
public:
    // Adds one entry per ended grant, not per call: a pass that ends two grants adds two entries
    // with the same generation, so counts in the tests are counts of grants.
    void recordSSHLifecycleAudit(const std::vector<SSHJITGrantEnd>& ended, const Uuid& generation) override {
        std::lock_guard lock(mutex);
        for (const auto& end : ended) {
            records.push_back({end, generation});
        }
    }

    std::mutex mutex;
    std::vector<std::pair<SSHJITGrantEnd, Uuid>> records;
};

constexpr std::uint64_t callerStart = 1772355000;

class SSHJITLifecycleDriverTest : public ::testing::Test {
protected:
    // Uptime stands still at 1000 seconds, so clock_ is the only time a test moves. The callbacks
    // point into the fixture, which is why drivers are locals of the test bodies and are gone
    // before the fixture's members.
    SSHJITLifecycleDriver::Collaborators collaborators() {
        return {
            .store = store_,
            .clock = clock_,
            .uptime = [] { return 1000.0; },
            .postChange = sshJITGrantChangePoster(center_),
            .sharedDefaults = defaults_,
            .processStartTime = [](std::int32_t pid) -> std::optional<std::uint64_t> {
                // No start time stands for a process that no longer exists; any other pid appears
                // to be running.
                return pid == exitedPID ? std::nullopt : std::optional(callerStart);
            },
            .sessionKeys = {},
            .pairingGeneration = [] { return std::optional<Uuid>(); },
            .lifecycleAudit = lifecycle_,
            .policyAudit =
                [this](const BridgeAuditRecord& record, bool) {
                    std::lock_guard lock(policyMutex_);
                    policy_.push_back(record);
                },
        };
    }

    // The approval time is separate from the time of issue, which is the clock's present. A test
    // can therefore backdate the approval, say by 900 seconds, and get a grant that has already
    // used up part of its duration.
    SSHJITGrant issue(SSHJITLifecycleDriver& driver, double duration, Date approvedAt,
                      std::int32_t pid = 4242) {
        return driver.authority()->issueGrant(testing::sshContext(pid), Uuid::random(),
                                              testing::panelSource(), approvedAt, std::nullopt, duration,
                                              false, clock_.now());
    }

    // Whether `done` holds within a few seconds.
    template <class Check>
    static bool eventually(Check done) {
        // 250 tries 20 ms apart give about five seconds, and success returns at once. The check
        // usually takes a recorder's lock itself, so a caller must not hold that lock here:
        // std::mutex is not recursive.
        for (int attempt = 0; attempt < 250; ++attempt) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::size_t lifecycleCount() {
        std::lock_guard lock(lifecycle_.mutex);
        return lifecycle_.records.size();
    }

    // Returns a copy, so assertions can run without holding the lock.
    std::vector<BridgeAuditRecord> policy() {
        std::lock_guard lock(policyMutex_);
        return policy_;
    }

    static constexpr std::int32_t exitedPID = 4343;
    std::shared_ptr<testing::MemoryBlob::State> blob_ = std::make_shared<testing::MemoryBlob::State>();
    // Shared by each driver and authority in a test; blob_ comes first because this initializer
    // uses it.
    KeychainAuthorityStore store_{std::make_unique<testing::MemoryBlob>(blob_), std::nullopt};
    // A fixed start makes expected expiry times exact.
    MovableClock clock_{*platform::parseISO8601("2026-03-01T09:00:00Z")};
    // Opened on the default folder, the same one the forked child opens to reach this center from
    // another process.
    platform::DistributedNotificationCenter center_{platform::DistributedNotificationCenter::defaultFolder()};
    platform::UserDefaults defaults_{std::string(BridgeSettings::suiteName),
                                     platform::paths::applicationSupportDirectory() / "defaults"};
    RecordedLifecycle lifecycle_;
    std::mutex policyMutex_;
    std::vector<BridgeAuditRecord> policy_;
};

TEST_F(SSHJITLifecycleDriverTest, TheTimerEndsExpiredGrantsAndGrantsOfExitedCallers) {
    SSHJITLifecycleDriver driver(collaborators());
    const Uuid generation = Uuid::random();
    // Nothing is stored yet, so nothing ends, but the call still sets the generation that the
    // audit records are checked against below.
    EXPECT_TRUE(driver.invalidateStaleGrantsAtStartup(clock_.now(), generation).empty());
    const SSHJITGrant expiring = issue(driver, 60, clock_.now());
    const SSHJITGrant lasting = issue(driver, 1800, clock_.now());
    // It has 1800 seconds left, so only its exited caller can explain its end in the first pass.
    const SSHJITGrant orphaned = issue(driver, 1800, clock_.now(), exitedPID);

    driver.start();
    // A second start must change nothing: duplicate records would push the count past the exact
    // values awaited below.
    driver.start();
    ASSERT_TRUE(eventually([&] { return lifecycleCount() == 1; }));
    // Passes the 60-second grant by one second and leaves the 1800-second one far from its end.
    clock_.advance(61s);
    // With live grants left, the next pass comes by itself.
    ASSERT_TRUE(eventually([&] { return lifecycleCount() == 2; }));

    // Taken only after the polling, since lifecycleCount() locks the same mutex. Entries stand in
    // the order the passes made them: the exited caller first, then the expiry.
    std::lock_guard lock(lifecycle_.mutex);
    const auto& records = lifecycle_.records;
    EXPECT_EQ(records[0].first.grant.id, orphaned.id);
    EXPECT_EQ(records[0].first.reason, SSHJITAuditReasonCode::callerExited);
    EXPECT_EQ(records[1].first.grant.id, expiring.id);
    EXPECT_EQ(records[1].first.reason, SSHJITAuditReasonCode::expired);
    for (const auto& [end, recordGeneration] : records) {
        EXPECT_EQ(recordGeneration, generation);
        EXPECT_NE(end.grant.id, lasting.id);
    }
}

TEST_F(SSHJITLifecycleDriverTest, AGrantChangeFromAnotherProcessWakesTheSleepingWorker) {
    SSHJITLifecycleDriver driver(collaborators());
    driver.invalidateStaleGrantsAtStartup(clock_.now(), Uuid::random());
    driver.observe(center_);
    driver.start();
    // No grants: after its first pass the worker sleeps for good. The grant
    // is written without an announcement.
    std::this_thread::sleep_for(100ms);
    // Writes to the driver's store under the driver's generation, so the grant counts as current,
    // but its change callback is empty and the driver hears nothing of it.
    SSHJITGrantAuthority quiet(
        store_, driver.authority()->runtimeGeneration(), [] { return 1000.0; }, [] {});
    const SSHJITGrant grant = quiet.issueGrant(testing::sshContext(), Uuid::random(), testing::panelSource(),
                                               clock_.now(), std::nullopt, 60, false, clock_.now());
    // The grant lasts 60 seconds and is now overdue by 60. The real wait that follows shows that
    // the worker does not poll: the count stays at zero although there is something to end.
    clock_.advance(120s);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(lifecycleCount(), 0u);

    // The post comes from a forked child with its own center, so the wake-up has to cross a
    // process boundary.
    const pid_t poster = testing::forkRunning([] {
        platform::DistributedNotificationCenter other(
            platform::DistributedNotificationCenter::defaultFolder());
        other.post(std::string(sshJITGrantChangedNotification), std::string(sshJITGrantChangedObject));
        return 0;
    });
    // Waits for the child, so a failed post shows up here and not as a timeout below.
    EXPECT_EQ(testing::exitStatusOf(poster), 0);
    ASSERT_TRUE(eventually([&] { return lifecycleCount() == 1; }));
    std::lock_guard lock(lifecycle_.mutex);
    EXPECT_EQ(lifecycle_.records[0].first.grant.id, grant.id);
    EXPECT_EQ(lifecycle_.records[0].first.reason, SSHJITAuditReasonCode::expired);
}

TEST_F(SSHJITLifecycleDriverTest, ALoweredSessionTTLShortensOrEndsGrantsWithPolicyRecords) {
    // Set before the driver is built, so that the later 600 is a reduction from a known 3600.
    defaults_.set(BridgeSettings::sshSessionTTLKey, platform::DefaultsValue(3600.0));
    SSHJITLifecycleDriver driver(collaborators());
    const Uuid generation = Uuid::random();
    driver.invalidateStaleGrantsAtStartup(clock_.now(), generation);
    // The worker is not started in this test; the settings notification alone has to bring about
    // the change.
    driver.observe(center_);
    // Under a 600-second limit counted from approval, this grant still has 540 seconds and is
    // shortened. The next one, approved 900 seconds ago, would have run out 300 seconds ago and is
    // ended.
    const SSHJITGrant fresh = issue(driver, 3600, clock_.now() - 60s);
    const SSHJITGrant old = issue(driver, 3600, clock_.now() - 900s);

    defaults_.set(BridgeSettings::sshSessionTTLKey, platform::DefaultsValue(600.0));
    // Posted after the new value is stored, so whoever reacts to it reads 600.
    center_.post(std::string(sshJITSettingsChangedNotification));
    ASSERT_TRUE(eventually([&] { return policy().size() == 2; })) << policy().size();

    const auto records = policy();
    for (const auto& record : records) {
        EXPECT_EQ(record.command, BridgeRequestType::sshAgentSign);
        EXPECT_EQ(record.approvedBy, SSHJITLifecycleDriver::policyApprovedBy);
        // Both grants are issued for the same key, so the fresh one's key id and name fit either
        // record.
        EXPECT_EQ(record.itemId, fresh.keyID.uppercaseString());
        EXPECT_EQ(record.itemName, fresh.keyName);
        ASSERT_TRUE(record.sshJIT);
        EXPECT_EQ(record.sshJIT->reasonCode, SSHJITAuditReasonCode::settingShortened);
        EXPECT_EQ(record.sshJIT->runtimeGenerationID, generation);
        // The two records are told apart by grant id because their order is not part of the
        // expectation.
        if (record.sshJIT->grantID == fresh.id) {
            EXPECT_EQ(record.sshJIT->event, SSHJITAuditEvent::grantShortened);
            EXPECT_EQ(record.sshJIT->effectiveExpiresAt, clock_.now() - 60s + 600s);
        } else {
            EXPECT_EQ(record.sshJIT->grantID, old.id);
            EXPECT_EQ(record.sshJIT->event, SSHJITAuditEvent::revoked);
        }
    }
}

// A settings transition names why a paired-iPhone grant ended; a grant seen
// only after the change is not audited.
TEST_F(SSHJITLifecycleDriverTest, PolicyRecordsNameWhyAGrantEnded) {
    const Date now = clock_.now();
    const Uuid pairing = Uuid::random();
    // Each call makes a new id, so two grants with equal fields are still different grants.
    auto grant = [&](SSHJITApprovalSourceKind kind, std::optional<Uuid> generation) {
        SSHJITGrant out;
        out.id = Uuid::random();
        out.keyID = Uuid::random();
        out.keyName = "deploy";
        out.effectiveExpiresAt = now + 600s;
        out.source.kind = kind;
        out.source.pairingGenerationID = generation;
        return out;
    };
    struct Case {
        SSHJITApprovalSourceKind kind;
        std::optional<Uuid> grantPairing;
        bool remoteEnabled;
        std::optional<Uuid> activePairing;
        SSHJITAuditReasonCode reason;
    };
    // Remote approval being off gives the reason even when the pairing still matches. With it on,
    // a different active pairing or none at all counts as changed. A grant that carries no
    // pairing, or one approved on the Mac panel, falls back to the shortened setting.
    const Case cases[] = {
        {SSHJITApprovalSourceKind::pairedIPhone, pairing, false, pairing,
         SSHJITAuditReasonCode::remoteApprovalDisabled},
        {SSHJITApprovalSourceKind::pairedIPhone, pairing, true, Uuid::random(),
         SSHJITAuditReasonCode::pairingChanged},
        {SSHJITApprovalSourceKind::pairedIPhone, pairing, true, std::nullopt,
         SSHJITAuditReasonCode::pairingChanged},
        {SSHJITApprovalSourceKind::pairedIPhone, std::nullopt, true, std::nullopt,
         SSHJITAuditReasonCode::settingShortened},
        {SSHJITApprovalSourceKind::macPanel, std::nullopt, false, std::nullopt,
         SSHJITAuditReasonCode::settingShortened},
    };
    for (const auto& c : cases) {
        // The trace shows the expected reason, which two pairs of cases share, so it narrows a
        // failure down without always naming the case.
        SCOPED_TRACE(static_cast<int>(c.reason));
        SSHJITGrantSnapshotPayload before;
        before.active = {grant(c.kind, c.grantPairing)};
        SSHJITGrantSnapshotPayload after;
        // The grant active before moves to history as revoked, while the active list gets a grant
        // with a new id. Exactly one record must result, for the first of them.
        after.history = before.active;
        after.history[0].revokedAt = now;
        after.active = {grant(c.kind, c.grantPairing)};
        const auto records =
            SSHJITLifecycleDriver::policyAuditRecords(before, after, Uuid::random(), c.remoteEnabled,
                                                      c.activePairing, now, platform::crypto::systemRandom());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].sshJIT->event, SSHJITAuditEvent::revoked);
        EXPECT_EQ(records[0].sshJIT->reasonCode, c.reason);
        EXPECT_EQ(records[0].timestamp, now);
    }
}

TEST_F(SSHJITLifecycleDriverTest, ANewGenerationEndsTheGrantsOfTheLastOne) {
    SSHJITLifecycleDriver first(collaborators());
    first.invalidateStaleGrantsAtStartup(clock_.now(), Uuid::random());
    // With 1800 seconds left and a clock that does not move, only the change of generation can end
    // this grant.
    const SSHJITGrant grant = issue(first, 1800, clock_.now());

    SSHJITLifecycleDriver second(collaborators());
    const Uuid generation = Uuid::random();
    const auto ended = second.invalidateStaleGrantsAtStartup(clock_.now(), generation);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].grant.id, grant.id);
    EXPECT_EQ(ended[0].reason, SSHJITAuditReasonCode::runtimeInvalidated);
    EXPECT_EQ(second.authority()->runtimeGeneration(), generation);
    // Repeating the call with the same generation finds nothing more: a grant already ended is not
    // reported twice.
    EXPECT_TRUE(second.invalidateStaleGrantsAtStartup(clock_.now(), generation).empty());
}

} // namespace
} // namespace quorvel
