/*
 * Checks three decisions: whether remote approval counts as enabled, how the upgrade from the
 * legacy switch settles, and whether a process is running under tests. The fixture keeps defaults
 * and notifications in a folder named after the running test and clears it before and after. The
 * reconcile table runs its rows against one shared defaults object, so a row starts by resetting
 * the keys that an earlier row may have left. The keychain is replaced by two callbacks, which let
 * a row choose the pairing answer or a failure and show whether the migration ran.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalEnablement.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class RemoteApprovalEnablementTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(folder_); }
    void TearDown() override { fs::remove_all(folder_); }

    // The setter returns an error that is empty on success, hence the ASSERT_FALSE. A failed
    // assertion here leaves this helper, not the test that called it.
    void set(std::string_view key, bool value) { ASSERT_FALSE(defaults_.set(key, value)); }
    // An empty result means the key was never written, which the reconcile table must tell apart
    // from a stored false.
    std::optional<bool> get(std::string_view key) { return defaults_.value<bool>(key); }

    // Has to stay declared ahead of the two members below, because members are initialised in
    // declaration order and both build their paths from it.
    fs::path folder_ = platform::paths::temporaryDirectory() / "remote-approval-enablement" /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    platform::UserDefaults defaults_{"app.quorvel", folder_ / "defaults"};
    platform::DistributedNotificationCenter notifications_{folder_ / "notifications"};
};

TEST_F(RemoteApprovalEnablementTest, EnabledFollowsTheConsentThenTheDecisionThenTheLegacySwitch) {
    EXPECT_FALSE(isRemoteApprovalEnabled(defaults_));
    set(BridgeSettings::legacyRemoteApprovalKey, true);
    EXPECT_TRUE(isRemoteApprovalEnabled(defaults_));
    set(BridgeSettings::legacyRemoteApprovalKey, false);
    set(BridgeSettings::remoteApprovalLegacyMigrationDoneKey, true);
    // With the migration done and no consent pending, approval is on although the legacy switch
    // was just turned off, so the decision outranks the switch.
    EXPECT_TRUE(isRemoteApprovalEnabled(defaults_));
    set(BridgeSettings::remoteApprovalPendingLegacyConsentKey, true);
    // Pending consent outranks the finished migration, which is still set here.
    EXPECT_FALSE(isRemoteApprovalEnabled(defaults_));
}

// An empty optional stands for an absent key, both in the starting state and in the state expected
// afterwards.
struct ReconcileCase {
    const char* name;
    std::optional<bool> done;
    std::optional<bool> pending;
    bool legacySwitch;
    bool migrationAllowed;
    bool paired;
    // Wins over paired, since the callback throws before it looks at that field.
    bool loadFails;
    // Not the same as being enabled: the pending rows expect true here. In this table the answer
    // is true exactly where the done key is true afterwards.
    bool expectedAnswer;
    std::optional<bool> expectedDone;
    std::optional<bool> expectedPending;
    bool expectedMigrated;
};

TEST_F(RemoteApprovalEnablementTest, ReconcilesTheLegacyUpgradeOnce) {
    // Take "upgrade, switch off, paired": both keys are absent and migration is allowed, so the
    // legacy items are migrated, a pairing is found, and done and pending both become true. In
    // "upgrade, keychain fails" the lookup throws after the migration, so the answer is false and
    // both keys stay absent, leaving the upgrade undecided.
    const ReconcileCase cases[] = {
        {"fresh app install", {}, {}, false, true, false, false, true, true, false, true},
        {"fresh install, background role first", {}, {}, false, false, false, false, false, {}, {}, false},
        {"upgrade, switch on, paired", {}, {}, true, true, true, false, true, true, false, false},
        {"upgrade, switch off, paired", {}, {}, false, true, true, false, true, true, true, true},
        {"upgrade, background role, paired", {}, {}, false, false, true, false, true, true, true, false},
        {"upgrade, keychain fails", {}, {}, false, true, true, true, false, {}, {}, true},
        {"pending, pairing gone elsewhere", true, true, false, true, false, false, true, true, false, false},
        {"pending, background role", true, true, false, false, false, false, true, true, true, false},
        {"pending, load fails", true, true, false, true, false, true, true, true, true, false},
        {"pending, still paired", true, true, false, true, true, false, true, true, true, false},
        {"decided", true, false, false, true, true, false, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(defaults_.removeObject(BridgeSettings::remoteApprovalLegacyMigrationDoneKey));
        ASSERT_FALSE(defaults_.removeObject(BridgeSettings::remoteApprovalPendingLegacyConsentKey));
        if (c.done) {
            set(BridgeSettings::remoteApprovalLegacyMigrationDoneKey, *c.done);
        }
        if (c.pending) {
            set(BridgeSettings::remoteApprovalPendingLegacyConsentKey, *c.pending);
        }
        set(BridgeSettings::legacyRemoteApprovalKey, c.legacySwitch);
        bool migrated = false;
        const RemoteApprovalPairingKeychain keychain{
            .migrateLegacyItems = [&] { migrated = true; },
            .hasActivePairing =
                [&] {
                    if (c.loadFails) {
                        throw std::runtime_error("keychain locked");
                    }
                    return c.paired;
                },
        };
        EXPECT_EQ(
            reconcileRemoteApprovalLegacyUpgrade(c.migrationAllowed, defaults_, keychain, notifications_),
            c.expectedAnswer);
        EXPECT_EQ(get(BridgeSettings::remoteApprovalLegacyMigrationDoneKey), c.expectedDone);
        EXPECT_EQ(get(BridgeSettings::remoteApprovalPendingLegacyConsentKey), c.expectedPending);
        EXPECT_EQ(migrated, c.expectedMigrated);
    }
}

TEST(RemoteApprovalTestRun, IsToldByTheHostVariableTheRunnerNameOrTheBundlePath) {
    // Each of the first four rows meets the test by a different fact or name, while the last shows
    // that a process name and path merely resembling xctest do not count.
    const struct {
        RemoteApprovalProcessFacts facts;
        bool expected;
    } cases[] = {
        {{true, "quorvel", "/usr/bin/quorvel"}, true},
        {{false, "xctest", "/usr/bin/xctest"}, true},
        {{false, "QuorvelPackageTests", "/opt/q/bin/QuorvelPackageTests"}, true},
        {{false, "runner", "/tmp/Quorvel.xctest"}, true},
        {{false, "quorvel", "/usr/bin/quorvel"}, false},
        {{false, "xctests", "/usr/bin/xctest.d/x"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.facts.processName);
        EXPECT_EQ(isRunningUnderTests(c.facts), c.expected);
    }
}

} // namespace
} // namespace quorvel
