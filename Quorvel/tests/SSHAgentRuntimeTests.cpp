#include "Quorvel/Runtime/SSHAgentRuntime.hpp"

#include "QuorvelBridgeHost/SSHAgent/SSHLifecycleAuditLog.hpp"

#include "TestSupport/Authority/SSHJITTestSupport.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"
#include "KeysteadBridge/Audit/BridgeAuditLogger.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

// A grant an earlier runtime left, as the store hands it back revoked; the
// rest of it only passes through to the audit.
SSHJITGrant leftOverGrant(std::string keyName, std::optional<platform::Date> revokedAt = std::nullopt) {
    // Both ids are random, so two calls give distinct grants even for the same key name. A test
    // that needs the ids later has to read them from the grant it kept.
    SSHJITGrant grant;
    grant.id = platform::Uuid::random();
    grant.keyID = platform::Uuid::random();
    grant.keyName = std::move(keyName);
    grant.revokedAt = revokedAt;
    return grant;
}

// Plays the grant store with a result the test sets beforehand. The generation argument is
// ignored, so tests check the generation through the audit and the marker instead.
class ScriptedGrants final : public SSHJITGrantInvalidating {
public:
    std::vector<SSHJITGrantEnd> invalidateStaleGrantsAtStartup(const platform::Date& now,
                                                               const platform::Uuid&) override {
        // Noted before the throw, so a failing call is counted as well.
        calledAt.push_back(now);
        if (fails) {
            throw std::runtime_error("grant store unreadable");
        }
        // Returns a copy and leaves the member filled, so a second runtime would get the same
        // grants again unless the test clears it, and a test can still compare against the list
        // afterwards.
        return stale;
    }

    std::vector<SSHJITGrantEnd> stale;
    bool fails = false;
    std::vector<platform::Date> calledAt;
};

// Adds one record per call, even for an empty list. An empty `records` therefore proves that the
// audit was not called at all, not merely that nothing had ended.
class RecordedAudit final : public SSHLifecycleAuditing {
public:
    void recordSSHLifecycleAudit(const std::vector<SSHJITGrantEnd>& ended,
                                 const platform::Uuid& generation) override {
        records.push_back({ended, generation});
    }

    struct Record {
        std::vector<SSHJITGrantEnd> ended;
        platform::Uuid generation;
    };
    std::vector<Record> records;
};

class SSHAgentRuntimeTest : public ::testing::Test {
protected:
    // The values are given by position, so their order has to follow the fields of Collaborators.
    // 4242 is the process ID that marker() is expected to read back, and the lambda gives one
    // fixed answer for every process, so no result depends on what is running.
    SSHAgentRuntime::Collaborators collaborators() {
        return {defaults_,
                grants_,
                audit_,
                clock_,
                4242,
                [](platform::ProcessID) { return std::optional<std::uint64_t>(1700000000); },
                listenerCollaborators()};
    }

    // Kept apart from collaborators() because tests that swap in another audit or grant store
    // still need the same listener setup.
    SSHAgentService::Collaborators listenerCollaborators() {
        return {.socketPath = platform::paths::dotQuorvelDirectory() / "agent.sock",
                .metadata = services_.vaultMetadataStore(),
                .secrets = services_.vaultKeychainStore(),
                .mutationGuard = services_.legacyReconciliation(),
                .processes = processes_,
                .homeDirectory = platform::paths::homeDirectory(),
                .approvalProvider = approvals_,
                .passphraseProvider = passphrases_};
    }

    // The marker's generation and process, as other processes read them.
    std::pair<std::string, std::int64_t> marker() {
        // Without a marker the result is a pair that matches neither a generation nor 4242, so a
        // comparison fails with a readable value.
        const auto data = defaults_.value<platform::DefaultsData>(BridgeSettings::sshRuntimeMarkerKey);
        if (!data) {
            return {"<none>", 0};
        }
        const auto json = platform::json::parse(std::string(data->begin(), data->end()));
        return {json.at("generation").get<std::string>(), json.at("processID").get<std::int64_t>()};
    }

    // Members are constructed in this order and destroyed in reverse. The keychain needs the
    // clock, and the services need everything from the keychain to the logger, so those must stay
    // declared above `services_`.
    platform::UserDefaults defaults_{"app.quorvel"};
    ScriptedGrants grants_;
    RecordedAudit audit_;
    // Time stands still during a test, which lets timestamps be compared for equality rather than
    // within a tolerance.
    platform::FixedClock clock_{platform::Date(std::chrono::seconds(1800000000))};
    platform::MainExecutor executor_;
    platform::Keychain keychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        clock_};
    platform::NotificationCenter notifications_;
    platform::DistributedNotificationCenter distributed_{
        platform::DistributedNotificationCenter::defaultFolder()};
    std::ostringstream log_;
    CoreLogger logger_{log_, clock_};
    DataServices services_{keychain_, executor_, notifications_, distributed_, defaults_, clock_, logger_};
    const platform::ProcessInfo processes_;
    UnavailableSSHApprovalProvider approvals_;
    UnavailableSSHKeyPassphraseProvider passphrases_;
};

TEST_F(SSHAgentRuntimeTest, EachStartMarksANewGenerationAndAuditsTheGrantsItEnds) {
    // The reason is deliberately not the one expected in the audit: the store reports `expired`,
    // the audit must get `runtimeInvalidated`, so the runtime has to set the reason itself.
    const SSHJITGrantEnd leftOver{leftOverGrant("deploy key"), SSHJITAuditReasonCode::expired};
    grants_.stale = {leftOver, leftOver};
    // The list was filled with two copies of one grant; a new id makes the second a different
    // grant.
    grants_.stale[1].grant.id = platform::Uuid::random();

    SSHAgentRuntime first(collaborators());
    EXPECT_EQ(marker(), std::make_pair(first.runtimeGeneration().uppercaseString(), std::int64_t{4242}));
    ASSERT_EQ(audit_.records.size(), 1u);
    EXPECT_EQ(audit_.records[0].generation, first.runtimeGeneration());
    ASSERT_EQ(audit_.records[0].ended.size(), 2u);
    for (const auto& ended : audit_.records[0].ended) {
        EXPECT_EQ(ended.reason, SSHJITAuditReasonCode::runtimeInvalidated);
    }
    // Comparing the whole vector also proves that the store was asked exactly once.
    EXPECT_EQ(grants_.calledAt, std::vector<platform::Date>{clock_.now()});

    // A restart: a new generation, and nothing audited when nothing ended.
    grants_.stale.clear();
    // The first runtime is still alive here, and the marker must nevertheless name the newer one.
    SSHAgentRuntime second(collaborators());
    EXPECT_NE(second.runtimeGeneration(), first.runtimeGeneration());
    EXPECT_EQ(marker().first, second.runtimeGeneration().uppercaseString());
    // Still the one record from the first runtime, so an empty result does not reach the audit.
    EXPECT_EQ(audit_.records.size(), 1u);
}

TEST_F(SSHAgentRuntimeTest, AnUnreadableGrantStoreEndsNothingAndStartRunsOnce) {
    // The store's exception must not leave the constructor: the runtime still comes up and writes
    // its marker, with nothing sent to the audit.
    grants_.fails = true;
    SSHAgentRuntime runtime(collaborators());
    EXPECT_TRUE(audit_.records.empty());
    EXPECT_EQ(marker().first, runtime.runtimeGeneration().uppercaseString());
    EXPECT_EQ(runtime.listener().state(), SSHAgentService::State::stopped);
    runtime.start();
    // The repeated call must be harmless and leave the runtime started.
    runtime.start();
    EXPECT_TRUE(runtime.isStarted());
}

// A restart finds live grants of an earlier generation: it ends them, and
// the audit log every role shares holds one "ssh-lifecycle" record each,
// under the new generation.
TEST_F(SSHAgentRuntimeTest, ARestartLeavesTheInvalidationOfEarlierGrantsInTheAuditLog) {
    const auto folder = platform::paths::applicationSupportDirectory();
    platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(folder), clock_);
    platform::DistributedNotificationCenter center(platform::DistributedNotificationCenter::defaultFolder());
    const AccessCenterActivityNotifier notifier(center);
    auto log = BridgeAuditLogger::withSharedKey(BridgeAuditLogger::defaultFileURL(folder / "audit"), keychain,
                                                platform::crypto::systemRandom(), defaults_, notifier);
    SSHLifecycleAuditLog lifecycle(log, clock_, platform::crypto::systemRandom());

    // One second before the fixed clock, so a record stamped with the revocation time can be told
    // from one stamped with the current time.
    const auto revokedAt = clock_.now() - std::chrono::seconds(1);
    // The first grant carries a revocation time and the second has none, which covers both sources
    // of a record's timestamp: 1799999999 for the first, and the clock's 1800000000 for the
    // second.
    grants_.stale = {{leftOverGrant("deploy key", revokedAt), SSHJITAuditReasonCode::expired},
                     {leftOverGrant("signing key"), SSHJITAuditReasonCode::callerExited}};
    SSHAgentRuntime restarted({defaults_, grants_, lifecycle, clock_, 4242,
                               [](platform::ProcessID) { return std::optional<std::uint64_t>(1700000000); },
                               listenerCollaborators()});

    const auto records = log.readRecords(std::nullopt, std::nullopt);
    // The loop indexes the grants and timestamps by record position, so a wrong count has to stop
    // the test here. It also relies on records coming back in the order of the grants.
    ASSERT_EQ(records.size(), 2U);
    const std::vector<platform::Date> timestamps = {revokedAt, clock_.now()};
    for (std::size_t index = 0; index < records.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& grant = grants_.stale[index].grant;
        const auto& record = records[index];
        EXPECT_EQ(record.command, BridgeRequestType::sshAgentSign);
        EXPECT_EQ(record.itemId, grant.keyID.uppercaseString());
        EXPECT_EQ(record.itemName, grant.keyName);
        EXPECT_EQ(record.approvedBy, "ssh-lifecycle");
        EXPECT_EQ(record.timestamp, timestamps[index]);
        ASSERT_TRUE(record.sshJIT);
        EXPECT_EQ(record.sshJIT->event, SSHJITAuditEvent::grantEnded);
        EXPECT_EQ(record.sshJIT->reasonCode, SSHJITAuditReasonCode::runtimeInvalidated);
        EXPECT_EQ(record.sshJIT->runtimeGenerationID, restarted.runtimeGeneration());
        EXPECT_EQ(record.sshJIT->grantID, grant.id);
    }
    EXPECT_TRUE(log.verifyChain());
}

// Over a real grant store: the grant a first runtime issued is ended by the
// second runtime's start and audited under the second generation, and the
// second start drives the lifecycle.
TEST_F(SSHAgentRuntimeTest, ARestartOverTheGrantStoreEndsTheFirstRuntimesGrants) {
    auto blob = std::make_shared<testing::MemoryBlob::State>();
    KeychainAuthorityStore store(std::make_unique<testing::MemoryBlob>(blob), std::nullopt);
    // Both drivers get the same store by reference, which is how the second one finds the grant
    // issued through the first.
    auto driverCollaborators = [&]() -> SSHJITLifecycleDriver::Collaborators {
        return {.store = store,
                .clock = clock_,
                .uptime = [] { return 1000.0; },
                .postChange = [] {},
                .sharedDefaults = defaults_,
                .processStartTime = {},
                .sessionKeys = {},
                .pairingGeneration = {},
                .lifecycleAudit = audit_,
                .policyAudit = {}};
    };
    // The driver is passed twice, as the invalidator of stale grants and, by pointer, as the
    // lifecycle to drive. Both must be the same object.
    auto runtimeCollaborators = [&](SSHJITLifecycleDriver& driver) {
        return SSHAgentRuntime::Collaborators{
            defaults_,
            driver,
            audit_,
            clock_,
            4242,
            [](platform::ProcessID) { return std::optional<std::uint64_t>(1700000000); },
            listenerCollaborators(),
            &driver};
    };

    SSHJITLifecycleDriver firstGrants(driverCollaborators());
    SSHAgentRuntime first(runtimeCollaborators(firstGrants));
    ASSERT_TRUE(firstGrants.authority());
    EXPECT_EQ(firstGrants.authority()->runtimeGeneration(), first.runtimeGeneration());
    const SSHJITGrant grant = firstGrants.authority()->issueGrant(
        testing::sshContext(), platform::Uuid::random(), testing::panelSource(), clock_.now(), std::nullopt,
        1800, false, clock_.now());
    // Neither the first start nor issuing a grant is audited, so the single record found below
    // comes from the second runtime.
    EXPECT_TRUE(audit_.records.empty());

    SSHJITLifecycleDriver secondGrants(driverCollaborators());
    SSHAgentRuntime second(runtimeCollaborators(secondGrants));
    ASSERT_EQ(audit_.records.size(), 1u);
    EXPECT_EQ(audit_.records[0].generation, second.runtimeGeneration());
    ASSERT_EQ(audit_.records[0].ended.size(), 1u);
    EXPECT_EQ(audit_.records[0].ended[0].grant.id, grant.id);
    EXPECT_EQ(audit_.records[0].ended[0].reason, SSHJITAuditReasonCode::runtimeInvalidated);
    second.start();
    EXPECT_TRUE(second.isStarted());
}

TEST(SSHAgentSocketPath, BehindTheBoundaryItLiesInTheInstallsSocketFolder) {
    const auto home = platform::paths::dotQuorvelDirectory() / "agent.sock";
    // The file name carries the user id, so user 1000 gets Quorvel.SSHAgent.1000.sock and users
    // sharing the folder do not collide.
    const std::string own = "Quorvel.SSHAgent." + std::to_string(::getuid()) + ".sock";
    const struct {
        std::string name;
        std::optional<platform::ProtectionBoundary> boundary;
        // Empty means that no path is expected and an error must be reported.
        std::optional<std::filesystem::path> path;
    } cases[] = {
        {"development mode", std::nullopt, home},
        {"a boundary without a socket folder",
         platform::ProtectionBoundary("quorvel", 999, "/var/lib/quorvel"), home},
        {"a boundary with one",
         platform::ProtectionBoundary("quorvel", 999, "/var/lib/quorvel", "/var/lib/quorvel-sockets"),
         "/var/lib/quorvel-sockets/" + own},
        {"a folder too long for a socket",
         platform::ProtectionBoundary("quorvel", 999, "/var/lib/quorvel", "/" + std::string(110, 's')),
         std::nullopt},
    };
    // In the last case the folder alone is 111 characters, more than a Unix socket address holds
    // on Linux (108 bytes), so it fails whatever the user id's length.
    for (const auto& c : cases) {
        // Declared inside the loop so that one case's error cannot carry over to the next.
        std::error_code error;
        EXPECT_EQ(SSHAgentRuntime::socketPath(c.boundary, error), c.path) << c.name;
        EXPECT_EQ(static_cast<bool>(error), !c.path) << c.name;
    }
}

} // namespace
} // namespace quorvel
