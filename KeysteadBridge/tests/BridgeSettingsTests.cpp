/*
 * Checks how bridge settings are read from and written to a user-defaults suite: session time
 * limits, access switches, remote-approval consent and the marker that identifies a running SSH
 * agent. Tests write raw values into the fixture's store and read them back through
 * BridgeSettings, which shows what becomes of values of the wrong type or range. The marker tests
 * record a generation, process ID and start time, then pass in probes that report on the process;
 * the generation is expected back when marker and probes agree. Tests that begin by reading a
 * default need a suite with nothing stored under that key.
 */
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "NotificationInbox.hpp"

#include "Platform/CodeSigning/RecordedCodeSigning.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProcessInfo/RecordedProcessTable.hpp"
#include "TestSupport/ChildProcesses.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quorvel {
namespace {

using platform::DefaultsValue;
using std::nullopt;

// The parse result is dereferenced unchecked, so the literal must be a valid UUID. MarkerFormat
// repeats the same text in its JSON; change both together.
const platform::Uuid generation = *platform::Uuid::parse("6F0D3E52-8B53-4D5A-9C52-3C2B5A8E4F10");
constexpr platform::ProcessID agentPID = 4242;
constexpr std::uint64_t agentStart = 1797518421;

class BridgeSettingsTest : public ::testing::Test {
protected:
    platform::UserDefaults defaults_{std::string(BridgeSettings::suiteName)};

    // set() yields an error on failure, hence ASSERT_FALSE. A fatal assertion returns from this
    // helper alone: the test is marked failed, but its body carries on.
    void store(std::string_view key, DefaultsValue value) {
        ASSERT_FALSE(defaults_.set(key, std::move(value)));
    }

    // The SSH agent as the marker check sees it when all is well.
    BridgeSettings::RuntimeProbes liveAgent() const {
        // Only the start-time probe looks at the process ID; the others answer alike for any
        // process. A marker for another process therefore fails on its start time. The last probe
        // gives our own team, which has to equal the team in the code identity.
        return {
            [](platform::ProcessID pid) { return pid == agentPID ? std::optional(agentStart) : nullopt; },
            [](platform::ProcessID) {
                return std::optional(platform::CodeIdentity{"app.quorvel.headless", "Q7RV4TEAM2"});
            },
            [](platform::ProcessID) { return std::optional<std::string>("ssh-agent"); },
            [] { return std::optional<std::string>("Q7RV4TEAM2"); },
        };
    }

    // Writes the marker's bytes directly, past sshRuntimeMarker, so that tests can store markers
    // with missing, extra or out-of-range members.
    void storeMarker(const platform::json::Json& marker) {
        const std::string text = platform::json::dump(marker);
        store(BridgeSettings::sshRuntimeMarkerKey, platform::DefaultsData(text.begin(), text.end()));
    }
};

TEST_F(BridgeSettingsTest, TimeToLiveClamps) {
    struct Case {
        std::optional<DefaultsValue> stored;
        double expected;
    };
    // Absent, zero and unreadable values give the default of 15 seconds, while negative ones give
    // the maximum: -5 becomes 86400, as 90000 does. Numeric text is read as a number, fractions
    // survive, and true counts as 1.
    const std::vector<Case> cases = {
        {nullopt, 15},
        {DefaultsValue(0), 15},
        {DefaultsValue(-5), 86400},
        {DefaultsValue(90000), 86400},
        {DefaultsValue(600), 600},
        {DefaultsValue(600.5), 600.5},
        {DefaultsValue("120"), 120},
        {DefaultsValue("soon"), 15},
        {DefaultsValue(true), 1},
        {DefaultsValue(platform::DefaultsData{1, 2}), 15},
    };
    for (const Case& entry : cases) {
        if (entry.stored) {
            store(BridgeSettings::cliSessionTTLKey, *entry.stored);
        } else {
            // The absent case needs the key removed, since a value left in the store would be read
            // instead.
            ASSERT_FALSE(defaults_.removeObject(BridgeSettings::cliSessionTTLKey));
        }
        EXPECT_EQ(BridgeSettings::cliSessionTTL(defaults_), entry.expected);
    }
    // The SSH limit has its own key and default, so the values written for the command line above
    // don't show here. A negative value again gives the maximum.
    EXPECT_EQ(BridgeSettings::sshSessionTTL(defaults_), 1800);
    store(BridgeSettings::sshSessionTTLKey, -1);
    EXPECT_EQ(BridgeSettings::sshSessionTTL(defaults_), 86400);
}

TEST_F(BridgeSettingsTest, AdmissionTimeToLiveStaysWithinItsMaximum) {
    EXPECT_EQ(BridgeSettings::mcpAdmissionTTL(defaults_), 1800);
    // With no maximum stored, 7200 passes unchanged. Once a maximum of 3600 is stored, the smaller
    // of the two counts, though the stored 7200 stays as it is.
    store(BridgeSettings::mcpAdmissionTTLKey, 7200);
    EXPECT_EQ(BridgeSettings::mcpAdmissionTTL(defaults_), 7200);
    store(BridgeSettings::mcpAdmissionMaximumTTLKey, 3600);
    EXPECT_EQ(BridgeSettings::mcpAdmissionTTL(defaults_), 3600);
}

TEST_F(BridgeSettingsTest, CommandLineAccessIsOnUntilSwitchedOff) {
    // An unset switch means on, unlike a stored value that can't be read as a Boolean, such as
    // "maybe" or raw data, which means off.
    EXPECT_TRUE(BridgeSettings::isCLIAccessEnabled(defaults_));
    store(BridgeSettings::cliAccessEnabledKey, false);
    EXPECT_FALSE(BridgeSettings::isCLIAccessEnabled(defaults_));

    // Read as the platform reads a Boolean setting; what reads as none
    // keeps access off.
    const struct {
        // Any nonzero number is on, including -2 and 0.5, so a fraction must not be cut to an
        // integer first. Text is read without regard to case or to spaces around it.
        DefaultsValue stored;
        bool enabled;
    } cases[] = {
        {DefaultsValue(true), true},
        {DefaultsValue(0), false},
        {DefaultsValue(1), true},
        {DefaultsValue(-2), true},
        {DefaultsValue(0.0), false},
        {DefaultsValue(0.5), true},
        {DefaultsValue("NO"), false},
        {DefaultsValue("no"), false},
        {DefaultsValue("false"), false},
        {DefaultsValue("0"), false},
        {DefaultsValue("YES"), true},
        {DefaultsValue(" true "), true},
        {DefaultsValue("1"), true},
        {DefaultsValue(""), false},
        {DefaultsValue("maybe"), false},
        {DefaultsValue(platform::DefaultsData{1}), false},
        {DefaultsValue(platform::DefaultsArray{DefaultsValue(true)}), false},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        store(BridgeSettings::cliAccessEnabledKey, cases[index].stored);
        EXPECT_EQ(BridgeSettings::isCLIAccessEnabled(defaults_), cases[index].enabled) << "case " << index;
    }
}

TEST_F(BridgeSettingsTest, RemoteApprovalSwitch) {
    EXPECT_FALSE(BridgeSettings::isRemoteApprovalEnabled(defaults_));
    // Before the migration is marked done, the legacy switch decides.
    store(BridgeSettings::legacyRemoteApprovalKey, true);
    EXPECT_TRUE(BridgeSettings::isRemoteApprovalEnabled(defaults_));
    // Once the migration is done, a pending consent turns approval off even though the legacy
    // switch is still true.
    store(BridgeSettings::remoteApprovalLegacyMigrationDoneKey, true);
    store(BridgeSettings::remoteApprovalPendingLegacyConsentKey, true);
    EXPECT_FALSE(BridgeSettings::isRemoteApprovalEnabled(defaults_));
    // The reverse case: the legacy switch is now false, yet approval is on because no consent is
    // pending. After the migration the old value no longer counts.
    store(BridgeSettings::legacyRemoteApprovalKey, false);
    store(BridgeSettings::remoteApprovalPendingLegacyConsentKey, false);
    EXPECT_TRUE(BridgeSettings::isRemoteApprovalEnabled(defaults_));
}

TEST_F(BridgeSettingsTest, ConsentAndSSHSwitchesAnnounceTheChange) {
    platform::DistributedNotificationCenter center(platform::DistributedNotificationCenter::defaultFolder());
    testing::NotificationInbox inbox;
    // The observer has to be in place before the first change, or that announcement would go by
    // unseen.
    center.addObserver(std::string(sshJITSettingsChangedNotificationName), nullopt, {}, inbox.callback());

    store(BridgeSettings::remoteApprovalPendingLegacyConsentKey, true);
    // The argument is not a plain on/off switch: passing false here ends the pending consent and
    // leaves approval on. The call also marks the migration as done.
    BridgeSettings::setRemoteApprovalLegacyConsent(false, defaults_, center);
    EXPECT_TRUE(BridgeSettings::isRemoteApprovalEnabled(defaults_));
    EXPECT_EQ(defaults_.value<bool>(BridgeSettings::remoteApprovalLegacyMigrationDoneKey), true);
    const auto received = inbox.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].object, "app.quorvel.remote-pairing");
    // No details travel with the notification, so a receiver has to read the settings again to
    // learn what changed.
    EXPECT_FALSE(received[0].userInfo);

    BridgeSettings::disableRemoteSSHApproval(defaults_, center);
    // Turning approval off stores an explicit false instead of removing the key.
    EXPECT_EQ(defaults_.value<bool>(BridgeSettings::remoteSSHApprovalEnabledKey), false);
    // The count includes the first notification, so two in total means that this call added one.
    EXPECT_EQ(inbox.waitFor(2).size(), 2u);
}

TEST_F(BridgeSettingsTest, TheAppReadsItsStandardDefaultsOthersTheSuite) {
    const auto app = BridgeSettings::defaults("app.quorvel", defaults_);
    EXPECT_TRUE(app.isStandard());
    // For the app itself the result refers to the caller's store and makes no second one, so the
    // passed defaults must outlive it.
    EXPECT_EQ(&app.get(), &defaults_);
    // A process without an identifier is treated like the helper, not like the app.
    for (const std::optional<std::string_view> identifier :
         {std::optional<std::string_view>("app.quorvel.headless"), std::optional<std::string_view>()}) {
        const auto helper = BridgeSettings::defaults(identifier, defaults_);
        EXPECT_FALSE(helper.isStandard());
        EXPECT_EQ(helper->suiteName(), "app.quorvel");
        // One domain: what the app writes, the helper reads.
        store(BridgeSettings::cliAccessEnabledKey, false);
        EXPECT_FALSE(BridgeSettings::isCLIAccessEnabled(helper.get()));
        // Sets the switch back on, so that the next round's false comes from a fresh write.
        store(BridgeSettings::cliAccessEnabledKey, true);
    }
}

TEST_F(BridgeSettingsTest, TheRunningSSHAgentIsKnownByItsMarker) {
    // With no start time given, the writer asks the probe passed last, so the marker holds
    // agentPID together with agentStart.
    BridgeSettings::sshRuntimeMarker(generation, agentPID, nullopt, defaults_, liveAgent().startTime);
    EXPECT_EQ(BridgeSettings::currentSSHRuntimeGeneration(defaults_, liveAgent()), generation);

    // Each failing probe, in turn, leaves no generation.
    const std::vector<std::function<void(BridgeSettings::RuntimeProbes&)>> failures = {
        [](auto& probes) {
            // One second off is enough to refuse: a process ID can be reused, and the start time
            // tells the new process from the old.
            probes.startTime = [](platform::ProcessID) { return std::optional(agentStart + 1); };
        },
        [](auto& probes) {
            probes.startTime = [](platform::ProcessID) -> std::optional<std::uint64_t> { return nullopt; };
        },
        [](auto& probes) {
            probes.codeIdentity = [](platform::ProcessID) {
                // The team is right but the identifier is the app's, so a matching team alone
                // isn't enough.
                return std::optional(platform::CodeIdentity{"app.quorvel", "Q7RV4TEAM2"});
            };
        },
        [](auto& probes) {
            probes.codeIdentity = [](platform::ProcessID) -> std::optional<platform::CodeIdentity> {
                return nullopt;
            };
        },
        [](auto& probes) {
            probes.role = [](platform::ProcessID) { return std::optional<std::string>("bridge"); };
        },
        [](auto& probes) { probes.ownTeam = [] { return std::optional<std::string>("OTHERTEAM0"); }; },
        [](auto& probes) { probes.ownTeam = [] { return std::optional<std::string>(); }; },
        [](auto& probes) { probes.role = nullptr; },
    };
    for (const auto& fail : failures) {
        // Each round starts from a fresh set of good probes, so a single probe is wrong at a time.
        // The last case leaves a probe unset, which has to count as no answer.
        BridgeSettings::RuntimeProbes probes = liveAgent();
        fail(probes);
        EXPECT_EQ(BridgeSettings::currentSSHRuntimeGeneration(defaults_, probes), nullopt);
    }
}

TEST_F(BridgeSettingsTest, MarkerFormat) {
    const platform::json::Json good = {{"generation", "6F0D3E52-8B53-4D5A-9C52-3C2B5A8E4F10"},
                                       {"processID", agentPID},
                                       {"processStartTimeSeconds", agentStart}};
    platform::json::Json extra = good;
    // A member the reader doesn't know is ignored, so markers can gain members without breaking
    // older readers.
    extra["writtenBy"] = "a later version";
    storeMarker(extra);
    EXPECT_EQ(BridgeSettings::currentSSHRuntimeGeneration(defaults_, liveAgent()), generation);

    for (const char* key : {"generation", "processID", "processStartTimeSeconds"}) {
        platform::json::Json missing = good;
        // Each of the three members is required; none has a fallback.
        missing.erase(key);
        storeMarker(missing);
        EXPECT_EQ(BridgeSettings::currentSSHRuntimeGeneration(defaults_, liveAgent()), nullopt) << key;
    }
    platform::json::Json wide = good;
    // This is 2^32, too wide for a 32-bit process ID; cut to 32 bits it would turn into 0.
    wide["processID"] = 4294967296LL;
    storeMarker(wide);
    EXPECT_EQ(BridgeSettings::currentSSHRuntimeGeneration(defaults_, liveAgent()), nullopt);
    // Text where data is expected also reads as no marker.
    store(BridgeSettings::sshRuntimeMarkerKey, "not data");
    EXPECT_EQ(BridgeSettings::currentSSHRuntimeGeneration(defaults_, liveAgent()), nullopt);
}

TEST_F(BridgeSettingsTest, AMarkerWithoutAStartTimeIsNotWritten) {
    BridgeSettings::sshRuntimeMarker(generation, agentPID, nullopt, defaults_, liveAgent().startTime);
    const auto before = defaults_.object(BridgeSettings::sshRuntimeMarkerKey);
    // The probe knows no start time for process 7, so nothing is written, and the earlier marker
    // must survive instead of being erased.
    BridgeSettings::sshRuntimeMarker(platform::Uuid::random(), 7, nullopt, defaults_, liveAgent().startTime);
    EXPECT_EQ(defaults_.object(BridgeSettings::sshRuntimeMarkerKey), before);
    // A given start time is taken as it is.
    BridgeSettings::sshRuntimeMarker(generation, 7, 99, defaults_, {});
    auto probes = liveAgent();
    probes.startTime = [](platform::ProcessID pid) {
        return pid == 7 ? std::optional<std::uint64_t>(99) : nullopt;
    };
    EXPECT_EQ(BridgeSettings::currentSSHRuntimeGeneration(defaults_, probes), generation);
}

TEST_F(BridgeSettingsTest, RolesOfOtherProcesses) {
    platform::RecordedProcessTable table;
    // Three situations: the role is set, the environment is known but has no role, and no
    // environment is known at all. The last two both give no role.
    table.add({.pid = 10, .environment = platform::ProcessEnvironment{{"QUORVEL_ROLE", "ssh-agent"}}});
    table.add({.pid = 11, .environment = platform::ProcessEnvironment{{"HOME", "/home/ada"}}});
    table.add({.pid = 12});
    EXPECT_EQ(BridgeSettings::processRole(10, table), "ssh-agent");
    EXPECT_EQ(BridgeSettings::processRole(11, table), nullopt);
    EXPECT_EQ(BridgeSettings::processRole(12, table), nullopt);

    // A live process in the SSH-agent role, though not our signed helper.
    const auto sleep = platform::findExecutable("sleep");
    ASSERT_TRUE(sleep);
    std::error_code error;
    auto agent =
        platform::Process::launch({.executable = *sleep,
                                   .arguments = {"30"},
                                   .environment = std::vector<std::string>{"QUORVEL_ROLE=ssh-agent"}},
                                  error);
    ASSERT_TRUE(agent);
    // Until a child has started its new program, its process entry can still show the parent's
    // data, so this wait comes before the role is read.
    quorvel::testing::waitForArguments(agent->processIdentifier());
    const platform::ProcessInfo processes;
    // No code identity is recorded, so the signing probe has nothing to report for the child.
    const platform::RecordedCodeSigning signing;
    const auto probes = BridgeSettings::systemProbes(processes, signing);
    EXPECT_EQ(probes.role(agent->processIdentifier()), "ssh-agent");
    // Process ID, start time and role all fit the live child, which leaves the missing code
    // identity as the reason for getting no generation.
    BridgeSettings::sshRuntimeMarker(generation, agent->processIdentifier(), nullopt, defaults_,
                                     probes.startTime);
    EXPECT_EQ(BridgeSettings::currentSSHRuntimeGeneration(defaults_, probes), nullopt);
    // Ends the child at once instead of letting it sleep out its 30 seconds, then waits so that it
    // has gone before the test returns.
    agent->kill();
    agent->waitUntilExit();
}

} // namespace
} // namespace quorvel
