#include "Quorvel/App/AppFirstRunActions.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Process/Process.hpp"

#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

std::string FirstRunSetupActionError::description() const {
    switch (kind_) {
    case Kind::cliInstallFailed:
        return "The CLI installer finished, but the quorvel command was not found in a managed install path.";
    case Kind::bridgeRequiresApproval:
        return "Quorvel needs approval in your desktop's startup settings before the bridge can run.";
    case Kind::bridgeRegistrationFailed:
        return "Quorvel could not register the bridge. Move Quorvel to its installed location, reopen it, "
               "and retry "
               "setup.";
    case Kind::sshAgentSocketMissing:
        return "Quorvel enabled the SSH agent, but ~/.quorvel/agent.sock is not live. Retry setup after "
               "reopening "
               "Quorvel.";
    }
    return {};
}

AppFirstRunActions::AppFirstRunActions(Collaborators collaborators) : c_(std::move(collaborators)) {}

FirstRunBridgeStatus AppFirstRunActions::bridgeStatusOf(platform::ServiceStatus status) {
    switch (status) {
    case platform::ServiceStatus::enabled:
        return FirstRunBridgeStatus::enabled;
    case platform::ServiceStatus::requiresApproval:
        return FirstRunBridgeStatus::requiresApproval;
    case platform::ServiceStatus::notRegistered:
    case platform::ServiceStatus::notFound:
        return FirstRunBridgeStatus::unavailable;
    }
    return FirstRunBridgeStatus::unavailable;
}

bool AppFirstRunActions::cliReportsBridgeRegistered(const std::vector<fs::path>& candidates,
                                                    const fs::path& installedTool,
                                                    std::chrono::milliseconds timeout) {
    std::error_code error;
    for (const auto& candidate : candidates) {
        if (!fs::exists(candidate, error)) {
            continue;
        }
        // Whatever a user-writable link points at is no program of ours to
        // start: only the install's own tool answers.
        const auto resolved = fs::canonical(candidate, error);
        const auto ours = fs::canonical(installedTool, error);
        if (resolved.empty() || ours.empty() || resolved != ours) {
            return false;
        }
        const auto ran = platform::runProcess({.executable = resolved, .arguments = {"setup", "--status"}},
                                              {.timeout = timeout}, error);
        if (!ran || ran->timedOut || !ran->termination.succeeded()) {
            return false;
        }
        return statusTextReportsBridgeRegistered(ran->standardOutput + ran->standardError);
    }
    return false;
}

bool AppFirstRunActions::isBridgeReachable() const {
    return reachable(c_.commandCandidates, c_.installedTool, c_.pingBridge);
}

bool AppFirstRunActions::reachable(const std::vector<fs::path>& candidates, const fs::path& installedTool,
                                   const std::function<bool(std::chrono::milliseconds)>& ping) {
    if (cliReportsBridgeRegistered(candidates, installedTool, commandCheckTimeout)) {
        return true;
    }
    return ping && ping(probeTimeout);
}

void AppFirstRunActions::probe(std::function<void(bool)> done) {
    std::weak_ptr<bool> alive = alive_;
    // The pool may outlive these actions: it works on copies.
    c_.executor.runOnPool([candidates = c_.commandCandidates, tool = c_.installedTool,
                           ping = c_.pingBridge] { return reachable(candidates, tool, ping); },
                          [alive, done = std::move(done)](std::future<bool> reachable) {
                              bool answer = false;
                              try {
                                  answer = reachable.get();
                              } catch (...) {
                              }
                              if (alive.lock()) {
                                  done(answer);
                              }
                          });
}

bool AppFirstRunActions::cliAccessEnabled() {
    // Read as set: the bridge treats an absent key as enabled, the guide as
    // not yet enabled.
    return c_.sharedDefaults.value<bool>(BridgeSettings::cliAccessEnabledKey).value_or(false);
}

bool AppFirstRunActions::targetOrVersionMismatch(const CLIStatus& status) const {
    const bool target = status.installedTarget && status.bundledHelperPath &&
                        *status.installedTarget != *status.bundledHelperPath;
    const bool version = status.installedVersion && status.bundledVersion &&
                         *status.installedVersion != *status.bundledVersion;
    return target || version;
}

void AppFirstRunActions::enableCLIAccess(FirstRunSetupActions::Done done) {
    try {
        if (c_.cli.status().isInstalled) {
            c_.cli.installShellIntegration();
        }
    } catch (const CLIInstallerError& error) {
        done({false, error.description()});
        return;
    }
    if (const auto error = c_.sharedDefaults.set(BridgeSettings::cliAccessEnabledKey, true)) {
        done({false, "CLI access could not be stored: " + error.message()});
        return;
    }
    done({true, "CLI access is enabled."});
}

void AppFirstRunActions::installCLI(FirstRunSetupActions::Done done) {
    const auto status = c_.cli.status();
    bool needsInstall = !status.isInstalled || (c_.isInInstalledLocation && targetOrVersionMismatch(status));
    std::string message;
    if (!needsInstall) {
        if (c_.cli.hasManagedShellIntegration()) {
            try {
                c_.cli.installShellIntegration();
            } catch (const CLIInstallerError& error) {
                done({false, error.description()});
                return;
            }
            message = "The quorvel command is already installed.";
        } else {
            needsInstall = true;
        }
    }
    if (needsInstall) {
        try {
            c_.cli.install();
        } catch (const CLIInstallerError& error) {
            done({false, error.description()});
            return;
        }
        if (!c_.cli.status().isInstalled) {
            done({false,
                  FirstRunSetupActionError(FirstRunSetupActionError::Kind::cliInstallFailed).description()});
            return;
        }
        message = "The quorvel command and shell integration for auto-guarded workspace tabs are installed.";
    }
    if (c_.isInInstalledLocation) {
        registerBridge(std::move(message), std::move(done));
        return;
    }
    if (bridgeStatusOf(c_.bridgeServiceStatus()) == FirstRunBridgeStatus::enabled) {
        done({true, message + "\nQuorvel bridge is registered."});
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    probe([this, alive, message, done = std::move(done)](bool reachable) mutable {
        if (!alive.lock()) {
            return;
        }
        if (reachable) {
            done({true, message + "\nQuorvel bridge is already registered on this computer."});
            return;
        }
        registerBridge(std::move(message), std::move(done));
    });
}

void AppFirstRunActions::registerBridge(std::string message, FirstRunSetupActions::Done done) {
    c_.ensureBridgeRegistered();
    const auto status = bridgeStatusOf(c_.bridgeServiceStatus());
    if (status == FirstRunBridgeStatus::enabled) {
        done({true, message + "\nQuorvel bridge is registered."});
        return;
    }
    const bool requiresApproval = status == FirstRunBridgeStatus::requiresApproval;
    std::weak_ptr<bool> alive = alive_;
    probe([alive, requiresApproval, message, done = std::move(done)](bool reachable) {
        if (!alive.lock()) {
            return;
        }
        if (reachable) {
            done({true, message + "\nQuorvel bridge is already registered on this computer."});
            return;
        }
        using Kind = FirstRunSetupActionError::Kind;
        done({false, FirstRunSetupActionError(requiresApproval ? Kind::bridgeRequiresApproval
                                                               : Kind::bridgeRegistrationFailed)
                         .description()});
    });
}

void AppFirstRunActions::enableSSHAgent(FirstRunSetupActions::Done done) {
    c_.setSSHAgentEnabled(true);
    c_.ensureSSHAgentRegistered();
    if (!c_.sshAgentSocketExists()) {
        done({false,
              FirstRunSetupActionError(FirstRunSetupActionError::Kind::sshAgentSocketMissing).description()});
        return;
    }
    done({true, "SSH agent is enabled at ~/.quorvel/agent.sock."});
}

void AppFirstRunActions::setChromeAutofillEnabled(bool enabled, FirstRunSetupActions::Done done) {
    try {
        const auto status = enabled ? c_.chrome.install() : c_.chrome.uninstall();
        done({true, status.message});
    } catch (const ChromeNativeHostInstallerError& error) {
        done({false, error.description()});
    } catch (const std::exception& error) {
        done({false, error.what()});
    }
}

void AppFirstRunActions::currentCLIStatus(std::function<void(FirstRunSetupStepStatus)> done) {
    std::weak_ptr<bool> alive = alive_;
    probe([this, alive, done = std::move(done)](bool reachable) {
        if (!alive.lock()) {
            return;
        }
        const auto status = c_.cli.status();
        FirstRunCLISetupStatusInput input;
        input.isCLIAccessEnabled = cliAccessEnabled();
        input.isCLIInstalled = status.isInstalled;
        input.isCLIStale = status.isInstalled && targetOrVersionMismatch(status);
        input.isDevelopmentBuild = !c_.isInInstalledLocation;
        input.hasManagedShellIntegration = c_.cli.hasManagedShellIntegration();
        input.bridgeStatus = bridgeStatusOf(c_.bridgeServiceStatus());
        input.machineBridgeReachable = reachable;
        done(firstRunCLIStatusText(input));
    });
}

FirstRunSetupStepStatus AppFirstRunActions::currentSSHAgentStatus() {
    if (!c_.isSSHAgentEnabled()) {
        return {false, "SSH agent is disabled. Enable it here if you want git and ssh to use Quorvel keys."};
    }
    if (c_.sshAgentSocketExists()) {
        return {true, "SSH agent is enabled at ~/.quorvel/agent.sock."};
    }
    return {false, "SSH agent is enabled, but ~/.quorvel/agent.sock is not live. Run Repair SSH Agent."};
}

FirstRunSetupStepStatus AppFirstRunActions::currentChromeAutofillStatus() {
    const auto status = c_.chrome.currentStatus();
    return {status.isInstalled && !status.isStale, status.message};
}

void AppFirstRunActions::openWorkspace() {
    c_.navigation.pendingSection = AppSection::workspace;
    c_.navigation.changed();
    c_.navigation.activateMainWindow();
}

FirstRunDoctorReport AppFirstRunActions::readinessReport() {
    const auto status = c_.cli.status();
    FirstRunSetupReadinessInput input;
    input.appBundlePath = c_.appBundlePath;
    input.isInInstalledLocation = c_.isInInstalledLocation;
    input.isCLIAccessEnabled = cliAccessEnabled();
    input.isCLIInstalled = status.isInstalled;
    input.isCLIStale = status.isInstalled && c_.isInInstalledLocation && targetOrVersionMismatch(status);
    input.hasManagedShellIntegration = c_.cli.hasManagedShellIntegration();
    input.bridgeStatus = bridgeStatusOf(c_.bridgeServiceStatus());
    input.isSSHAgentEnabled = c_.isSSHAgentEnabled();
    input.sshAgentSocketExists = c_.sshAgentSocketExists();
    return firstRunRepairSteps(input);
}

FirstRunSetupActions AppFirstRunActions::actions() {
    return {
        .enableCLIAccess = [this](FirstRunSetupActions::Done done) { enableCLIAccess(std::move(done)); },
        .installCLI = [this](FirstRunSetupActions::Done done) { installCLI(std::move(done)); },
        .enableSSHAgent = [this](FirstRunSetupActions::Done done) { enableSSHAgent(std::move(done)); },
        .setChromeAutofillEnabled =
            [this](bool enabled, FirstRunSetupActions::Done done) {
                setChromeAutofillEnabled(enabled, std::move(done));
            },
        .currentCLIStatus =
            [this](std::function<void(FirstRunSetupStepStatus)> done) { currentCLIStatus(std::move(done)); },
        .currentSSHAgentStatus = [this] { return currentSSHAgentStatus(); },
        .currentChromeAutofillStatus = [this] { return currentChromeAutofillStatus(); },
        .openWorkspace = [this] { openWorkspace(); },
    };
}

} // namespace quorvel
