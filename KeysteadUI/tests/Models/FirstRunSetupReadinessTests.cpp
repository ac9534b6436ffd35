#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupReadiness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

using BridgeState = FirstRunBridgeStatus;

FirstRunCLISetupStatusInput readyConnection() {
    return {true, true, false, false, true, BridgeState::enabled, false};
}

TEST(FirstRunCLIStatus, TheFirstConditionThatHoldsDecides) {
    struct Case {
        const char* name;
        FirstRunCLISetupStatusInput input;
        bool ready;
        const char* startsWith;
    };
    const auto with = [](auto change) {
        auto input = readyConnection();
        change(input);
        return input;
    };
    const Case cases[] = {
        {"all ready", readyConnection(), true, "CLI access, the quorvel command, shell integration"},
        {"access off comes first", with([](auto& i) {
             i.isCLIAccessEnabled = false;
             i.isCLIInstalled = false;
         }),
         false, "CLI access is disabled."},
        {"not installed", with([](auto& i) { i.isCLIInstalled = false; }), false,
         "The quorvel command is not installed yet."},
        {"stale, installed copy, integration missing: the stale line", with([](auto& i) {
             i.isCLIStale = true;
             i.hasManagedShellIntegration = false;
         }),
         false,
         "The quorvel command points at an older Quorvel install. Choose Connect Quorvel to update it."},
        {"stale in a development build is ignored", with([](auto& i) {
             i.isCLIStale = true;
             i.isDevelopmentBuild = true;
         }),
         true, "CLI access, the quorvel command"},
        {"integration missing", with([](auto& i) { i.hasManagedShellIntegration = false; }), false,
         "CLI is installed, but shell integration needs repair"},
        {"unregistered but reachable", with([](auto& i) {
             i.bridgeStatus = BridgeState::unavailable;
             i.machineBridgeReachable = true;
         }),
         true, "CLI access, the quorvel command"},
        {"masked", with([](auto& i) { i.bridgeStatus = BridgeState::requiresApproval; }), false,
         "The bridge's user service is masked. Unmask Quorvel.Bridge.socket"},
        {"not registered", with([](auto& i) { i.bridgeStatus = BridgeState::unavailable; }), false,
         "The bridge is not registered yet. Choose Connect Quorvel."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto status = firstRunCLIStatusText(each.input);
        EXPECT_EQ(status.isReady, each.ready);
        EXPECT_TRUE(status.message.starts_with(each.startsWith)) << status.message;
    }
}

FirstRunSetupReadinessInput healthySetup() {
    return {"/opt/quorvel", true, true, true, false, true, BridgeState::enabled, true, true};
}

TEST(FirstRunRepairSteps, CollectsEachRepairOnceInOrder) {
    EXPECT_EQ(firstRunRepairSteps(healthySetup()),
              (FirstRunDoctorReport{true, "All setup checks passed. Quorvel is ready."}));

    auto input = healthySetup();
    input.isCLIAccessEnabled = false;
    input.sshAgentSocketExists = false;
    EXPECT_EQ(firstRunRepairSteps(input).message,
              "Needs attention:\n- Enable CLI access.\n- Quorvel SSH agent socket is not live.");

    // Nothing right at all: every step, the move first, the install rather
    // than the update.
    FirstRunSetupReadinessInput broken{"/home/p/build",          false, false, false, true, false,
                                       BridgeState::unavailable, true,  false};
    const auto report = firstRunRepairSteps(broken);
    EXPECT_FALSE(report.isHealthy);
    EXPECT_EQ(report.message, "Needs attention:\n"
                              "- Move Quorvel to its installed location, then reopen it.\n"
                              "- Enable CLI access.\n"
                              "- Install the quorvel command.\n"
                              "- Install shell integration, then open a new terminal.\n"
                              "- Register the Quorvel bridge.\n"
                              "- Quorvel SSH agent socket is not live.");

    struct Case {
        const char* name;
        FirstRunSetupReadinessInput input;
        const char* only;
    };
    const auto with = [](auto change) {
        auto input = healthySetup();
        change(input);
        return input;
    };
    const Case single[] = {
        {"elsewhere, but the bridge is enabled: no move",
         with([](auto& i) { i.isInInstalledLocation = false; }), nullptr},
        {"elsewhere, bridge waiting", with([](auto& i) {
             i.isInInstalledLocation = false;
             i.bridgeStatus = BridgeState::requiresApproval;
         }),
         "- Move Quorvel to its installed location, then reopen it.\n- Unmask the Quorvel bridge's user "
         "service "
         "(Quorvel.Bridge.socket)."},
        {"stale link", with([](auto& i) { i.isCLIStale = true; }),
         "- Update the quorvel command so it points at this install."},
        {"a switched-off agent is no repair", with([](auto& i) {
             i.isSSHAgentEnabled = false;
             i.sshAgentSocketExists = false;
         }),
         nullptr},
    };
    for (const auto& each : single) {
        SCOPED_TRACE(each.name);
        const auto result = firstRunRepairSteps(each.input);
        if (each.only == nullptr) {
            EXPECT_TRUE(result.isHealthy) << result.message;
        } else {
            EXPECT_EQ(result.message, std::string("Needs attention:\n") + each.only);
        }
    }
}

// Every sentence names what is there: the button the guide has, the bridge
// that answers and why it is not registered, and shell integration only
// where the build writes it.
TEST(FirstRunCLIStatus, EachStateSaysWhatIsTrue) {
    struct Case {
        const char* name;
        FirstRunCLISetupStatusInput input;
        bool ready;
        std::string message;
    };
    const auto with = [](auto change) {
        auto input = readyConnection();
        change(input);
        return input;
    };
    const std::string ready = "CLI access, the quorvel command, shell integration for auto-guarded workspace "
                              "tabs, and bridge are ready.";
    const Case cases[] = {
        {"access off names the guide's button", with([](auto& i) { i.isCLIAccessEnabled = false; }), false,
         "CLI access is disabled. Choose Connect Quorvel to enable access and repair the command."},
        {"no manager, the open app serves", with([](auto& i) {
             i.bridgeStatus = BridgeState::noServiceManager;
             i.machineBridgeReachable = true;
             i.appServesBridge = true;
         }),
         true,
         ready + " No user service manager answers, so the Quorvel bridge is not registered: it runs inside "
                 "this app while the app is open. Start it by hand to reach it with the app closed."},
        {"no manager, a bridge started by hand", with([](auto& i) {
             i.bridgeStatus = BridgeState::noServiceManager;
             i.machineBridgeReachable = true;
         }),
         true,
         ready + " No user service manager answers, so the Quorvel bridge is not registered: the bridge "
                 "started by hand answers."},
        {"no manager, nobody answers", with([](auto& i) { i.bridgeStatus = BridgeState::noServiceManager; }),
         false,
         "No user service manager answers, so the bridge cannot be registered and nothing starts it. Start "
         "it "
         "by hand, in a shell of its own, as the README says."},
        {"not registered, the app serves", with([](auto& i) {
             i.bridgeStatus = BridgeState::unavailable;
             i.machineBridgeReachable = true;
             i.appServesBridge = true;
         }),
         true,
         ready + " The Quorvel bridge is not registered: it runs inside this app while the app is open."},
        {"no shell integration in this build, none written", with([](auto& i) {
             i.isShellIntegrationOffered = false;
             i.hasManagedShellIntegration = false;
         }),
         true, "CLI access, the quorvel command, and bridge are ready."},
        {"a login shell the block is not written for is named", with([](auto& i) { i.loginShell = "fish"; }),
         true,
         ready + " Your login shell, fish, is not set up by Quorvel, which sets up bash and zsh only: put "
                 "~/.local/bin on its PATH yourself (fish_add_path ~/.local/bin), or run quorvel from bash."},
        {"bash and zsh need no word", with([](auto& i) { i.loginShell = "zsh"; }), true, ready},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(firstRunCLIStatusText(each.input), (FirstRunSetupStepStatus{each.ready, each.message}));
    }
    for (const auto& each : cases) {
        EXPECT_EQ(firstRunCLIStatusText(each.input).message.find("Set Up CLI"), std::string::npos)
            << each.name;
    }

    auto input = healthySetup();
    input.bridgeStatus = BridgeState::noServiceManager;
    input.isShellIntegrationOffered = false;
    input.hasManagedShellIntegration = false;
    EXPECT_EQ(firstRunRepairSteps(input).message,
              "Needs attention:\n- Start the Quorvel bridge by hand: no user service manager answers.");
}

TEST(FirstRunBridgeRegistration, TheToolsStatusNamesTheBridgeOnALineOfItsOwn) {
    const std::pair<const char*, bool> outputs[] = {
        {"OK  Register bridge", true},
        {"   OK  Register bridge\t\n", true},
        {"OK  Install CLI\r\nOK  Register bridge\r\nFAIL  Shell\r\n", true},
        {"first\nOK  Register bridge\nlast", true},
        {"OK Register bridge", false},
        {"ok  register bridge", false},
        {"OK  Register bridge.", false},
        {"", false},
        {"xOK  Register bridge", false},
    };
    for (const auto& [output, registered] : outputs) {
        EXPECT_EQ(statusTextReportsBridgeRegistered(output), registered) << output;
    }
    // The Unicode line separator ends a line too.
    EXPECT_TRUE(statusTextReportsBridgeRegistered("before\u2028OK  Register bridge"));
}

} // namespace
} // namespace quorvel
