#pragma once

#include "KeysteadUI/FirstRunSetup/Models/GlobalAgentRules.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the first-run and repair guide decides from plain facts about the
// computer, and the side effects the app hands to it. Nothing here touches
// files, processes or the network.
namespace quorvel {

enum class FirstRunSetupMode { firstLaunch, repair };

struct FirstRunSetupStepStatus {
    bool isReady = false;
    std::string message;
    friend bool operator==(const FirstRunSetupStepStatus&, const FirstRunSetupStepStatus&) = default;
};

struct FirstRunDoctorReport {
    bool isHealthy = false;
    std::string message;
    friend bool operator==(const FirstRunDoctorReport&, const FirstRunDoctorReport&) = default;
};

// The bridge's user service as the guide sees it: registered and on,
// masked by the person, not registered, or no user service manager answers
// at all (a container, `su`), so nothing can register it.
enum class FirstRunBridgeStatus { enabled, requiresApproval, unavailable, noServiceManager };

// Who answers the bridge's socket when its user service does not.
enum class FirstRunBridgeAnswerer { nobody, theApp, another };

struct FirstRunCLISetupStatusInput {
    bool isCLIAccessEnabled = false;
    bool isCLIInstalled = false;
    bool isCLIStale = false;
    // The app runs from elsewhere than its install.
    bool isDevelopmentBuild = false;
    bool hasManagedShellIntegration = false;
    FirstRunBridgeStatus bridgeStatus = FirstRunBridgeStatus::unavailable;
    bool machineBridgeReachable = false;
    // The app's own listener serves the bridge's socket: it answers only
    // while the app is open.
    bool appServesBridge = false;
    // Whether this build writes a shell-integration block at all.
    bool isShellIntegrationOffered = true;
    // The login shell's program name ("bash", "fish"...).
    std::string loginShell{};
    friend bool operator==(const FirstRunCLISetupStatusInput&, const FirstRunCLISetupStatusInput&) = default;
};

struct FirstRunSetupReadinessInput {
    std::string appBundlePath;
    // The app runs from its install (its installed location stands where
    // the platform has /Applications).
    bool isInInstalledLocation = false;
    bool isCLIAccessEnabled = false;
    bool isCLIInstalled = false;
    bool isCLIStale = false;
    bool hasManagedShellIntegration = false;
    FirstRunBridgeStatus bridgeStatus = FirstRunBridgeStatus::unavailable;
    bool isSSHAgentEnabled = false;
    bool sshAgentSocketExists = false;
    bool isShellIntegrationOffered = true;
    friend bool operator==(const FirstRunSetupReadinessInput&, const FirstRunSetupReadinessInput&) = default;
};

// The connect step's status: the first condition that holds decides.
FirstRunSetupStepStatus firstRunCLIStatusText(const FirstRunCLISetupStatusInput& input);
// Healthy when no repair step applies; otherwise the steps under "Needs
// attention:".
FirstRunDoctorReport firstRunRepairSteps(const FirstRunSetupReadinessInput& input);
// The sentence of the bridge once the guide tried to register it: none
// when it cannot run (masked, or not registered and nobody answers).
std::optional<std::string> firstRunBridgeSentence(FirstRunBridgeStatus status,
                                                  FirstRunBridgeAnswerer answerer);
// Who answers, from whether a bridge answered and whether the app serves it.
FirstRunBridgeAnswerer firstRunBridgeAnswerer(bool reachable, bool appServesBridge);

// Whether the tool's "setup --status" output has the line that says the
// bridge is registered (blanks around it allowed, nothing else).
bool statusTextReportsBridgeRegistered(std::string_view output);

// How one of the guide's asynchronous actions ended: its status sentence,
// or the description of what failed.
struct FirstRunActionOutcome {
    bool succeeded = false;
    std::string message;
};

// The guide's eight side effects, which the app supplies. The guide calls
// them on the main thread, one at a time; each asynchronous one answers
// once, on the main thread.
struct FirstRunSetupActions {
    using Done = std::function<void(FirstRunActionOutcome)>;
    std::function<void(Done)> enableCLIAccess;
    std::function<void(Done)> installCLI;
    std::function<void(Done)> enableSSHAgent;
    std::function<void(bool enabled, Done)> setChromeAutofillEnabled;
    std::function<void(std::function<void(FirstRunSetupStepStatus)>)> currentCLIStatus;
    std::function<FirstRunSetupStepStatus()> currentSSHAgentStatus;
    std::function<FirstRunSetupStepStatus()> currentChromeAutofillStatus;
    std::function<void()> openWorkspace;
    // The agent rules page's switches run the command-line tool through it.
    GlobalAgentRulesRunner runGlobalAgentRules;
    // Whether the desktop shows the app's tray icon, which the access page
    // names only where it is.
    std::function<bool()> hasSystemTray;
};

} // namespace quorvel
