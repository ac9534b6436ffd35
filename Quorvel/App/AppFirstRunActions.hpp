#pragma once

#include "Quorvel/App/CLIInstaller.hpp"
#include "Quorvel/App/ChromeNativeHostInstaller.hpp"

#include "KeysteadUI/AppShell/Models/DeveloperControlCenterNavigation.hpp"
#include "KeysteadUI/FirstRunSetup/Models/FirstRunSetupReadiness.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/ServiceManagement/UserServiceManager.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class FirstRunSetupActionError final : public std::exception {
public:
    enum class Kind {
        cliInstallFailed,
        bridgeRequiresApproval,
        bridgeRegistrationFailed,
        bridgeWithoutServiceManager,
        sshAgentSocketMissing,
        sshAgentWithoutServiceManager
    };

    // `socket`: the SSH agent's socket, as the SSH agent's texts name it.
    explicit FirstRunSetupActionError(Kind kind, std::string socket = {})
        : kind_(kind), socket_(std::move(socket)) {}
    Kind kind() const noexcept { return kind_; }
    std::string description() const;
    const char* what() const noexcept override { return "first-run setup action failed"; }

private:
    Kind kind_;
    std::string socket_;
};

// The app's side of the first-run and repair guide: the eight actions it
// hands the guide, the bridge reachability probe they share, and the
// readiness check the main window decides by.
class AppFirstRunActions {
public:
    static constexpr std::chrono::milliseconds probeTimeout{1500};
    static constexpr std::chrono::milliseconds commandCheckTimeout{3000};

    struct Collaborators {
        platform::MainExecutor& executor;
        // The settings the bridge reads ("cliAccessEnabled"), behind the
        // boundary when the app stands behind one.
        platform::UserDefaults& sharedDefaults;
        // The bridge's user service: its status and its registration.
        std::function<platform::ServiceStatus()> bridgeServiceStatus;
        std::function<void()> ensureBridgeRegistered;
        // The SSH agent's registration.
        std::function<bool()> isSSHAgentEnabled;
        std::function<void(bool)> setSSHAgentEnabled;
        std::function<void()> ensureSSHAgentRegistered;
        std::function<bool()> sshAgentSocketExists;
        // Where the SSH agent's socket is: in the install's socket folder
        // behind the boundary, else ~/.quorvel/agent.sock.
        std::filesystem::path sshAgentSocket;
        // Whether a user service manager answers at all.
        std::function<bool()> serviceManagerAnswers;
        // Whether the app's own listener serves the bridge's socket.
        std::function<bool()> appServesBridge;
        CLIInstaller& cli;
        ChromeNativeHostInstaller& chrome;
        DeveloperControlCenterNavigation& navigation;
        // The app runs from its install (the install prefix stands where the
        // platform has /Applications).
        bool isInInstalledLocation = false;
        std::string appBundlePath;
        // The places the tool is looked for, in order, and the install's own
        // tool, the only one run.
        std::vector<std::filesystem::path> commandCandidates;
        std::filesystem::path installedTool;
        // A ping of the bridge over its socket, from any thread, needing
        // nothing that these actions own.
        std::function<bool(std::chrono::milliseconds)> pingBridge;
        // Whether the desktop shows the app's tray icon.
        std::function<bool()> hasSystemTray;
    };

    explicit AppFirstRunActions(Collaborators collaborators);

    FirstRunSetupActions actions();
    FirstRunDoctorReport readinessReport();

    // Whether the first of `candidates` that exists is the installed tool
    // and its "setup --status" reports the bridge registered in time.
    static bool cliReportsBridgeRegistered(const std::vector<std::filesystem::path>& candidates,
                                           const std::filesystem::path& installedTool,
                                           std::chrono::milliseconds timeout);
    // A status that needs approval is one no manager gave when none answers.
    static FirstRunBridgeStatus bridgeStatusOf(platform::ServiceStatus status,
                                               bool serviceManagerAnswers = true);
    static bool reachable(const std::vector<std::filesystem::path>& candidates,
                          const std::filesystem::path& installedTool,
                          const std::function<bool(std::chrono::milliseconds)>& ping);

    void enableCLIAccess(FirstRunSetupActions::Done done);
    void installCLI(FirstRunSetupActions::Done done);
    void enableSSHAgent(FirstRunSetupActions::Done done);
    void setChromeAutofillEnabled(bool enabled, FirstRunSetupActions::Done done);
    void currentCLIStatus(std::function<void(FirstRunSetupStepStatus)> done);
    FirstRunSetupStepStatus currentSSHAgentStatus();
    FirstRunSetupStepStatus currentChromeAutofillStatus();
    void openWorkspace();
    void runGlobalAgentRules(std::vector<std::string> arguments,
                             std::function<void(std::optional<std::string>)> done);

private:
    // Runs the probe on the pool; `done` gets its answer on the main thread.
    void probe(std::function<void(bool)> done);
    bool cliAccessEnabled();
    bool targetOrVersionMismatch(const CLIStatus& status) const;
    void registerBridge(std::string message, FirstRunSetupActions::Done done);
    // Says who answers for a bridge whose service is not on, or why none can.
    void reportBridge(FirstRunBridgeStatus status, std::string message, FirstRunSetupActions::Done done);
    FirstRunBridgeStatus bridgeStatus();
    bool appServesBridge() const;
    // The socket as the texts name it: under the home folder as ~/….
    std::string shownSocket() const;

    Collaborators c_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quorvel
