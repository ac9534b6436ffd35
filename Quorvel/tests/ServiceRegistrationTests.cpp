/*
 * Runs bridge and SSH agent registration against a recorded systemctl, with real unit files,
 * helper files and user defaults under the home directory. The fixture makes a new bridge
 * registration for each call, so what one run leaves for the next lies in the defaults, the unit
 * folder and the recorder. Tests change the helper, the ping answer or the manager, register
 * again, then compare the outcome with the recorded calls, the unit text and the stored identity.
 * The last two tests need no fixture and check how identity strings are built and which ping
 * replies count.
 */
#include "Quorvel/Registration/BridgePing.hpp"
#include "Quorvel/Registration/RegistrationIdentity.hpp"
#include "Quorvel/Registration/SSHAgentRegistration.hpp"
#include "Quorvel/Registration/ServiceRegistration.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/BridgePingPayload.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/ServiceManagement/RecordingSystemctl.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using platform::ServiceStatus;
using Outcome = ServiceRegistration::Outcome;

// An unreadable file gives a marker instead of an error, so a search for expected text fails and
// prints it. A check that text is absent would pass on the marker, so pair it with a positive
// check on the same text.
std::string readText(const fs::path& path) {
    std::error_code error;
    return platform::files::readTextFile(path, error).value_or("<unreadable>");
}

// Writing to an existing path truncates that file and keeps its inode, which is why replacement
// has its own helper. The stream is a temporary, closed at the end of its statement, before the
// mode becomes 0700.
void writeExecutable(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    fs::permissions(path, fs::perms::owner_all);
}

// A new file at the same path: written beside the old one, so it cannot get
// the old one's inode, then renamed over it.
void replaceExecutable(const fs::path& path, const std::string& contents) {
    const auto fresh = path.string() + ".new";
    writeExecutable(fresh, contents);
    // The new name lies in the same folder, so the rename stays on one filesystem and swaps the
    // file in one step.
    fs::rename(fresh, path);
}

// An install in the test's home, a recorded user manager and a bridge whose
// answer to a ping the test decides.
class RegistrationTest : public ::testing::Test {
protected:
    // The helper has to exist before a test registers: for a missing helper the last two parts of
    // the identity read "unavailable", as the identity test below shows.
    void SetUp() override { writeExecutable(helper_, "helper v1"); }

    // Built anew from the current members, so a test that changes prefix_ or helper_ sees the
    // change at its next call. The ping callback reads bridgeAnswers_ when it is called, not when
    // the object is made.
    ServiceRegistration bridge() {
        return ServiceRegistration({manager_, defaults_, prefix_, helper_, "0.1.0(7)", socket_,
                                    platform::paths::documentsDirectory(),
                                    [this](std::chrono::milliseconds) {
                                        // Both callbacks ignore the duration they are given and
                                        // count instead, so failing pings and repair passes cost
                                        // no real waiting.
                                        ++pings_;
                                        return bridgeAnswers_;
                                    },
                                    [this](std::chrono::milliseconds) { ++sleeps_; }});
    }

    // Without an argument the agent uses .quorvel/agent.sock in the home folder and a socket unit;
    // with a path it uses that socket and a service unit alone.
    SSHAgentRegistration sshAgent(std::optional<fs::path> protectedSocket = std::nullopt) {
        return SSHAgentRegistration(
            {manager_, defaults_, helper_, platform::paths::homeDirectory(), std::move(protectedSocket)});
    }

    // Empty when the key holds no string. Tests use this as a truth value, which asks whether
    // something is stored, so an empty string would still count as stored.
    std::optional<std::string> stored(std::string_view key) { return defaults_.value<std::string>(key); }

    // The space and the percent sign are deliberate input for the unit file checks: one needs
    // quoting, the other doubling.
    fs::path prefix_ = platform::paths::homeDirectory() / "my apps/50% quorvel";
    // Derived from prefix_ once, at construction. Assigning prefix_ later does not move helper_,
    // so a test that moves the install must set both.
    fs::path helper_ = prefix_ / "libexec/quorvel/quorvel-headless";
    fs::path socket_ = platform::paths::homeDirectory() / "run/quorvel/Quorvel.Bridge.sock";
    fs::path unitFolder_ = platform::UserServiceManager::defaultUnitFolder();
    platform::RecordingSystemctl systemctl_{unitFolder_};
    // Members are initialised in the order they are declared, so this must stay below unitFolder_
    // and systemctl_, which it is built from.
    platform::UserServiceManager manager_{systemctl_, unitFolder_};
    platform::UserDefaults defaults_{"app.quorvel"};
    bool bridgeAnswers_ = true;
    int pings_ = 0;
    int sleeps_ = 0;
};

TEST_F(RegistrationTest, FirstRunRegistersTheSocketAndLaterRunsOnlyConfirmIt) {
    EXPECT_EQ(bridge().ensureRegistered(), Outcome::registered);
    EXPECT_TRUE(systemctl_.isEnabled("Quorvel.Bridge.socket"));
    // The expected value comes from a second, new object, so the identity must depend on the
    // inputs and the file, not on the instance that registered.
    EXPECT_EQ(stored(ServiceRegistration::registeredPathKey), bridge().currentIdentity());
    EXPECT_TRUE(systemctl_.calls("stop").empty()) << "a first registration boots nothing out";

    // Values reach systemd as they are: quoted, with % and $ escaped.
    const auto socketUnit = readText(unitFolder_ / "Quorvel.Bridge.socket");
    const auto serviceUnit = readText(unitFolder_ / "Quorvel.Bridge.service");
    EXPECT_NE(socketUnit.find("ListenStream=" + socket_.string() + "\n"), std::string::npos) << socketUnit;
    EXPECT_NE(socketUnit.find("FileDescriptorName=Listener\n"), std::string::npos);
    EXPECT_NE(socketUnit.find("SocketMode=0600\n"), std::string::npos);
    // The folder "50% quorvel" must appear as "50%% quorvel", because systemd reads a single
    // percent sign as the start of a specifier. The quotes keep the path with its space one word.
    EXPECT_NE(serviceUnit.find("ExecStart=\"" + platform::paths::homeDirectory().string() +
                               "/my apps/50%% quorvel/libexec/quorvel/quorvel-headless\"\n"),
              std::string::npos)
        << serviceUnit;
    EXPECT_NE(serviceUnit.find("Environment=\"QUORVEL_ROLE=bridge\"\n"), std::string::npos);
    // An unreadable unit would pass this as well; the two checks above on the same text rule that
    // out.
    EXPECT_EQ(serviceUnit.find("NoNewPrivileges"), std::string::npos);

    // Drops the first run's enable, so the empty lists below speak of the second run alone.
    systemctl_.clearCalls();
    EXPECT_EQ(bridge().ensureRegistered(), Outcome::confirmed);
    EXPECT_TRUE(systemctl_.calls("enable").empty());
    EXPECT_TRUE(systemctl_.calls("disable").empty());
}

TEST_F(RegistrationTest, AHelperAtANewInodeOrPathIsRegisteredAgain) {
    ASSERT_EQ(bridge().ensureRegistered(), Outcome::registered);
    const auto first = bridge().currentIdentity();

    // Replaced in place: same path and contents, new file.
    replaceExecutable(helper_, "helper v1");
    systemctl_.clearCalls();
    EXPECT_EQ(bridge().ensureRegistered(), Outcome::repaired);
    // Path, version and contents are the same as before, so the hash is too; the new inode alone
    // makes the identity differ.
    EXPECT_NE(stored(ServiceRegistration::registeredPathKey), first);
    // One disable and one enable: the bridge answers, so the first repair pass is also the last.
    EXPECT_EQ(systemctl_.calls("disable").size(), 1u);
    EXPECT_EQ(systemctl_.calls("enable").size(), 1u);

    // Moved elsewhere: the units now start the new helper.
    prefix_ = platform::paths::homeDirectory() / "moved";
    helper_ = prefix_ / "libexec/quorvel/quorvel-headless";
    writeExecutable(helper_, "helper v1");
    EXPECT_EQ(bridge().ensureRegistered(), Outcome::repaired);
    EXPECT_NE(readText(unitFolder_ / "Quorvel.Bridge.service").find(helper_.string()), std::string::npos);
}

TEST_F(RegistrationTest, ABridgeThatDoesNotAnswerIsRepairedAndAtLastLeftUnstored) {
    ASSERT_EQ(bridge().ensureRegistered(), Outcome::registered);
    // The stored identity still matches here, so this shows that a matching identity is not enough
    // without an answer to the ping.
    bridgeAnswers_ = false;
    systemctl_.clearCalls();
    EXPECT_EQ(bridge().ensureRegistered(), Outcome::failed);
    // Two repair passes and the last registration.
    EXPECT_EQ(systemctl_.calls("enable").size(), 3u);
    // A failed outcome does not take the socket unit down again; it stays enabled.
    EXPECT_TRUE(systemctl_.isEnabled("Quorvel.Bridge.socket"));

    // With the install's own templates, those are linked and started.
    writeExecutable(prefix_ / "lib/systemd/user/Quorvel.Bridge.socket", "[Socket]\n");
    writeExecutable(prefix_ / "lib/systemd/user/Quorvel.Bridge.service", "[Service]\n");
    // Counts up despite its name. Until a link is recorded the && stops before the increment; the
    // first ping after it sees 0 and answers yes, and later pings see 1 or more and get no.
    int answersLeft = 0;
    auto registration =
        ServiceRegistration({manager_,
                             defaults_,
                             prefix_,
                             helper_,
                             "0.1.0(7)",
                             socket_,
                             {},
                             [&](std::chrono::milliseconds) {
                                 // Only the linked templates answer.
                                 return !systemctl_.calls("link").empty() && answersLeft++ == 0;
                             },
                             [](std::chrono::milliseconds) {}});
    defaults_.removeObject(ServiceRegistration::registeredPathKey);
    // Must come before the run, since the ping callback above looks for recorded links: one left
    // from earlier would let the bridge answer too soon.
    systemctl_.clearCalls();
    EXPECT_EQ(registration.ensureRegistered(), Outcome::bootstrapped);
    // One link for each of the two templates, then a single start.
    EXPECT_EQ(systemctl_.calls("link").size(), 2u);
    EXPECT_EQ(systemctl_.calls("start").size(), 1u);
}

TEST_F(RegistrationTest, MaskedOrWithoutAManagerNothingIsChanged) {
    systemctl_.mask("Quorvel.Bridge.socket");
    EXPECT_EQ(bridge().ensureRegistered(), Outcome::requiresApproval);
    EXPECT_TRUE(systemctl_.calls("enable").empty());

    // Without a manager it is asked once and nothing else is tried.
    systemctl_.setManagerAvailable(false);
    // Counted rather than cleared, so the check below can demand exactly one more call of any
    // kind.
    const auto asked = systemctl_.calls().size();
    EXPECT_EQ(bridge().ensureRegistered(), Outcome::noServiceManager);
    EXPECT_EQ(systemctl_.calls().size(), asked + 1);
    EXPECT_FALSE(fs::exists(unitFolder_ / "Quorvel.Bridge.socket"));
    EXPECT_FALSE(stored(ServiceRegistration::registeredPathKey));
    // pings_ is not reset in between, so this covers the masked run and the run without a manager.
    EXPECT_EQ(pings_, 0);
}

TEST_F(RegistrationTest, AHelperPathWithALineBreakIsNeverWritten) {
    // Written raw, the line break would end the ExecStart line and make the rest a directive of
    // its own. The slashes in the text split it into nested folders, which writeExecutable
    // creates, so the helper exists and the refusal is due to its path.
    helper_ = platform::paths::homeDirectory() / "evil\nExecStartPre=/bin/sh" / "quorvel-headless";
    writeExecutable(helper_, "x");
    EXPECT_EQ(bridge().ensureRegistered(), Outcome::failed);
    EXPECT_FALSE(fs::exists(unitFolder_ / "Quorvel.Bridge.service"));
    EXPECT_FALSE(sshAgent().ensureRegistered());
    EXPECT_FALSE(fs::exists(unitFolder_ / "Quorvel.SSHAgent.service"));
}

TEST_F(RegistrationTest, UnregisterAndTheResetTriggerRemoveTheUnitsAndTheIdentity) {
    ASSERT_EQ(bridge().ensureRegistered(), Outcome::registered);
    // The same documents folder that bridge() hands to the registration; a trigger anywhere else
    // would go unnoticed.
    const auto trigger = platform::paths::documentsDirectory() / "quorvel_reset_trigger";
    fs::create_directories(trigger.parent_path());
    std::ofstream(trigger) << "";
    bridge().consumeResetTrigger();
    EXPECT_FALSE(fs::exists(trigger));
    EXPECT_FALSE(fs::exists(unitFolder_ / "Quorvel.Bridge.socket"));
    EXPECT_FALSE(stored(ServiceRegistration::registeredPathKey));
    EXPECT_EQ(bridge().status(), ServiceStatus::notFound);
}

TEST_F(RegistrationTest, TheSSHAgentIsInstalledOnDemandAndRestartedForANewHelper) {
    auto agent = sshAgent();
    EXPECT_FALSE(agent.isEnabled());
    std::ofstream(unitFolder_ / "ignored") << "";
    EXPECT_FALSE(agent.isEnabled()) << "the first answer is stored";

    ASSERT_TRUE(agent.ensureRegistered());
    // Masking with perms::all keeps the set-id and sticky bits in the comparison, so the folder
    // must be exactly 0700.
    EXPECT_EQ(fs::status(platform::paths::homeDirectory() / ".quorvel").permissions() & fs::perms::all,
              fs::perms::owner_all);
    const auto socketUnit = readText(agent.unitPath());
    EXPECT_NE(socketUnit.find("ListenStream=" +
                              (platform::paths::homeDirectory() / ".quorvel/agent.sock").string() + "\n"),
              std::string::npos)
        << socketUnit;
    EXPECT_NE(
        readText(unitFolder_ / "Quorvel.SSHAgent.service").find("Environment=\"QUORVEL_ROLE=ssh-agent\""),
        std::string::npos);
    EXPECT_EQ(stored(SSHAgentRegistration::registeredPathKey), agent.identity());
    EXPECT_EQ(stored(SSHAgentRegistration::helperFileIdentityKey),
              RegistrationIdentity::fileIdentity(helper_));

    // Current: only enabled again, and not restarted.
    systemctl_.clearCalls();
    ASSERT_TRUE(agent.ensureRegistered());
    EXPECT_EQ(systemctl_.calls("enable").size(), 1u);
    EXPECT_TRUE(systemctl_.calls("disable").empty());
    EXPECT_TRUE(systemctl_.calls("kill").empty());

    // The helper replaced in place: the running agent is asked to end.
    replaceExecutable(helper_, "helper v2");
    ASSERT_TRUE(agent.ensureRegistered());
    // Comparing the whole list fixes the arguments and also that there is one kill and no more.
    const std::vector<std::vector<std::string>> kill = {
        {"kill", "--signal=SIGTERM", "Quorvel.SSHAgent.service"}};
    EXPECT_EQ(systemctl_.calls("kill"), kill);
    EXPECT_EQ(stored(SSHAgentRegistration::helperFileIdentityKey),
              RegistrationIdentity::fileIdentity(helper_));

    // Set before unregistering so the checks below can tell what survives: the registered path
    // goes, while the user's switch and the helper's file identity stay.
    defaults_.set(SSHAgentRegistration::enabledKey, true);
    agent.unregister();
    EXPECT_FALSE(fs::exists(agent.unitPath()));
    EXPECT_FALSE(stored(SSHAgentRegistration::registeredPathKey));
    EXPECT_TRUE(defaults_.value<bool>(SSHAgentRegistration::enabledKey).value_or(false));
    EXPECT_TRUE(stored(SSHAgentRegistration::helperFileIdentityKey));
}

// A running agent's socket, whoever started it: starting the app registers
// or unregisters, repairs or refreshes the units, and never takes it away.
TEST_F(RegistrationTest, NothingButTheAgentItselfRemovesItsSocket) {
    const fs::path home = platform::paths::homeDirectory();
    const fs::path folder = home / "sockets";
    fs::create_directories(folder);
    // Shared by both rounds so that each replacement has new contents: "helper v2" in the first,
    // "helper v3" in the second.
    int versions = 1;
    for (const auto& place : {std::optional<fs::path>(), std::optional(folder / "Quorvel.SSHAgent.0.sock")}) {
        auto agent = sshAgent(place);
        const fs::path socket = agent.socketPath();
        fs::create_directories(socket.parent_path());
        // An ordinary file is enough, as the checks ask only whether the path still exists.
        std::ofstream(socket) << "the running agent's";
        // Order matters: unregister with nothing installed, register, repair, register with a new
        // helper, unregister again. An ASSERT inside a lambda leaves that lambda only, so the loop
        // still checks the socket and goes on.
        const std::function<void()> steps[] = {
            [&] { agent.unregister(); },
            [&] { ASSERT_TRUE(agent.ensureRegistered()); },
            [&] { ASSERT_TRUE(agent.repair()); },
            [&] {
                replaceExecutable(helper_, "helper v" + std::to_string(++versions));
                ASSERT_TRUE(agent.ensureRegistered());
            },
            [&] { agent.unregister(); },
        };
        for (const auto& step : steps) {
            step();
            EXPECT_TRUE(fs::exists(socket)) << socket;
        }
    }
}

// Behind the boundary the agent binds its socket in the socket folder,
// which the user's service manager cannot write: its service starts with the
// session, and no socket unit holds a path of the user's.
TEST_F(RegistrationTest, BehindTheBoundaryTheAgentsServiceStartsWithTheSession) {
    const fs::path socket = platform::paths::homeDirectory() / "sockets/Quorvel.SSHAgent.0.sock";
    auto agent = sshAgent(socket);
    EXPECT_EQ(agent.socketPath(), socket);
    ASSERT_TRUE(agent.ensureRegistered());
    // In this mode unitPath names the service; in the socket mode tested above it names the socket
    // unit.
    EXPECT_EQ(agent.unitPath(), unitFolder_ / "Quorvel.SSHAgent.service");
    EXPECT_FALSE(fs::exists(unitFolder_ / "Quorvel.SSHAgent.socket"));
    const auto service = readText(agent.unitPath());
    EXPECT_NE(service.find("WantedBy=default.target\n"), std::string::npos) << service;
    EXPECT_NE(service.find("Environment=\"QUORVEL_ROLE=ssh-agent\"\n"), std::string::npos) << service;
    // With no socket unit there is nothing for the service to require.
    EXPECT_EQ(service.find("Requires="), std::string::npos) << service;
    EXPECT_TRUE(systemctl_.isEnabled("Quorvel.SSHAgent.service"));
    EXPECT_FALSE(fs::exists(socket.parent_path())) << "the socket folder is the install's to make";

    // A new helper is started anew: no connection would start it.
    systemctl_.clearCalls();
    replaceExecutable(helper_, "helper v2");
    ASSERT_TRUE(agent.ensureRegistered());
    // Differs from the socket mode, where a kill suffices because the next connection starts the
    // new helper.
    EXPECT_TRUE(systemctl_.calls("kill").empty());
    const std::vector<std::vector<std::string>> started = {{"start", "Quorvel.SSHAgent.service"}};
    EXPECT_EQ(systemctl_.calls("start"), started);

    agent.unregister();
    EXPECT_FALSE(fs::exists(agent.unitPath()));
    EXPECT_FALSE(systemctl_.isEnabled("Quorvel.SSHAgent.service"));
}

TEST_F(RegistrationTest, AFailedEnableOrAHelperThatCannotRunStoresNothing) {
    auto agent = sshAgent();
    // Makes enable report exit status 1 after the unit files are written, which separates writing
    // the units from storing the identity.
    systemctl_.forceAnswer("enable", {1, "Failed to enable unit\n"});
    EXPECT_FALSE(agent.ensureRegistered());
    EXPECT_FALSE(stored(SSHAgentRegistration::registeredPathKey));
    EXPECT_TRUE(fs::exists(agent.unitPath())) << "the units stay for the next try";

    // Lifted first, so that the refusal below comes from the helper's mode and not from the forced
    // failure.
    systemctl_.clearForcedAnswers();
    fs::permissions(helper_, fs::perms::owner_read | fs::perms::owner_write);
    // The failed try above left this file, so it has to go before its absence can show that repair
    // wrote nothing.
    fs::remove(agent.unitPath());
    systemctl_.clearCalls();
    EXPECT_FALSE(agent.repair());
    EXPECT_FALSE(fs::exists(agent.unitPath()));
    EXPECT_TRUE(systemctl_.calls().empty());
}

TEST(RegistrationIdentityTests, JoinsItsSixPartsAndMarksWhatCannotBeRead) {
    EXPECT_EQ(RegistrationIdentity::bundleVersionString("1.4.2", "87"), "1.4.2(87)");
    EXPECT_EQ(RegistrationIdentity::bundleVersionString(std::nullopt, std::nullopt), "unknown(unknown)");
    // The order is bundle path, helper path, a fixed label, version, and two parts read from the
    // helper file, both "unavailable" because it does not exist.
    EXPECT_EQ(RegistrationIdentity::bridgeRegistrationIdentity("/opt/q", "/opt/q/missing", "1(2)"),
              "/opt/q|/opt/q/missing|login-items-associated-bundle-v1|1(2)|unavailable|unavailable");

    const auto helper = platform::paths::homeDirectory() / "helper";
    // No line break at the end: the digest below is the well-known SHA-256 of exactly these three
    // bytes.
    std::ofstream(helper) << "abc";
    EXPECT_EQ(RegistrationIdentity::sha256HexOfFile(helper),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    struct stat info {};
    ASSERT_EQ(::stat(helper.c_str(), &info), 0);
    // The device number is cut to a signed 32-bit value before printing. Device 2049 with inode 77
    // gives "2049:77", while a device number of 2^32 + 5 would print as 5.
    EXPECT_EQ(RegistrationIdentity::fileIdentity(helper),
              std::to_string(static_cast<std::int32_t>(info.st_dev)) + ":" + std::to_string(info.st_ino));
    EXPECT_FALSE(RegistrationIdentity::fileIdentity(helper.string() + ".missing"));
}

TEST(BridgePingTests, OnlyTheCurrentProtocolVersionCounts) {
    // Builds a complete, encoded success response in which the version alone varies, so differing
    // results come from the version or from the other arguments.
    const auto reply = [](std::string version) {
        BridgePingPayload payload;
        payload.protocolVersion = std::move(version);
        return platform::SecretBytes(
            BridgeCoder::encode(BridgeResponseBuilder::success(platform::Uuid::random(), payload)));
    };
    EXPECT_TRUE(BridgePing::isExpectedPingReply(reply("4"), std::nullopt, "4"));
    EXPECT_FALSE(BridgePing::isExpectedPingReply(reply("3"), std::nullopt, "4"));
    // An error outweighs a reply that would count on its own.
    EXPECT_FALSE(BridgePing::isExpectedPingReply(reply("4"), platform::XPCError{}, "4"));
    EXPECT_FALSE(BridgePing::isExpectedPingReply(std::nullopt, std::nullopt, "4"));
    // Valid JSON, but not a response that carries a ping payload.
    EXPECT_FALSE(
        BridgePing::isExpectedPingReply(platform::SecretBytes(std::string("{\"id\":1}")), std::nullopt, "4"));

    // Nobody serves the bridge here: no answer.
    platform::XPCRuntime runtime;
    EXPECT_FALSE(BridgePing::pingBridge(runtime, std::chrono::milliseconds(2000)));
}

} // namespace
} // namespace quorvel
