/*
 * Carries out the steps of the first-run guide and reports how each one stands: the command line
 * tool, the bridge, the SSH agent, Chrome autofill and the agent rules. actions() hands out
 * callbacks that lead into the methods here, and results go back through a `done` callback or a
 * returned status. Whether a bridge answers is asked on the executor's pool by probe(), so
 * installCLI and currentCLIStatus can finish after they have returned, while the SSH and Chrome
 * steps finish before. What comes back from the pool checks alive_ first and is dropped once this
 * object is gone.
 */
#include "Quorvel/App/AppFirstRunActions.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Process/Process.hpp"

#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Built on the first call and kept for the life of the process, so the reference stays good for
// callbacks that come back from the pool later.
const platform::Log& firstRunLog() {
    static const platform::Log log("FirstRun");
    return log;
}

} // namespace

// Only the two SSH kinds read socket_, so the install and bridge kinds can be made without one.
// The socket is put into the sentence as given; callers here pass the shortened form from
// shownSocket().
std::string FirstRunSetupActionError::description() const {
    switch (kind_) {
    case Kind::cliInstallFailed:
        return "The CLI installer finished, but the quorvel command was not found in a managed install path.";
    case Kind::bridgeRequiresApproval:
        return "The bridge's user service is masked, so it cannot run. Unmask Quorvel.Bridge.socket "
               "(systemctl --user unmask Quorvel.Bridge.socket) and retry setup.";
    case Kind::bridgeRegistrationFailed:
        return "Quorvel could not register the bridge. Move Quorvel to its installed location, reopen it, "
               "and retry setup.";
    case Kind::bridgeWithoutServiceManager:
        return "No user service manager answers, so Quorvel cannot register the bridge, and no bridge "
               "answers. Start it by hand, in a shell of its own, as the README says, and retry setup.";
    case Kind::sshAgentSocketMissing:
        return "Quorvel enabled the SSH agent, but " + socket_ +
               " is not live. Retry setup after reopening Quorvel.";
    case Kind::sshAgentWithoutServiceManager:
        return "No user service manager answers, so nothing starts the SSH agent. Start it by hand, in a "
               "shell of its own, as the README says; it listens at " +
               socket_ + ".";
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return {};
}

AppFirstRunActions::AppFirstRunActions(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Splits requiresApproval in two by whether a service manager answers: with one, the person has to
// unmask the unit; without one, unmasking would not help and the bridge has to be started by hand.
// The flag changes nothing for the other statuses.
FirstRunBridgeStatus AppFirstRunActions::bridgeStatusOf(platform::ServiceStatus status,
                                                        bool serviceManagerAnswers) {
    switch (status) {
    case platform::ServiceStatus::enabled:
        return FirstRunBridgeStatus::enabled;
    case platform::ServiceStatus::requiresApproval:
        return serviceManagerAnswers ? FirstRunBridgeStatus::requiresApproval
                                     : FirstRunBridgeStatus::noServiceManager;
    case platform::ServiceStatus::notRegistered:
    case platform::ServiceStatus::notFound:
        return FirstRunBridgeStatus::unavailable;
    }
    return FirstRunBridgeStatus::unavailable;
}

// The first candidate that exists settles the answer, even when it is no: later ones are tried
// only if those before them are absent. So with a missing first path and a second that links
// elsewhere, the result is false and a third is not looked at.
bool AppFirstRunActions::cliReportsBridgeRegistered(const std::vector<fs::path>& candidates,
                                                    const fs::path& installedTool,
                                                    std::chrono::milliseconds timeout) {
    std::error_code error;
    for (const auto& candidate : candidates) {
        // Follows links, so a link whose target is gone counts as absent and the search goes on.
        if (!fs::exists(candidate, error)) {
            continue;
        }
        // Whatever a user-writable link points at is no program of ours to
        // start: only the install's own tool answers.
        const auto resolved = fs::canonical(candidate, error);
        const auto ours = fs::canonical(installedTool, error);
        // canonical gives an empty path when it fails. Without the two empty checks, a failure on
        // both sides would compare as equal and let the run below go ahead.
        if (resolved.empty() || ours.empty() || resolved != ours) {
            return false;
        }
        // Runs the resolved path that was just compared, not the link. This blocks for up to
        // `timeout`, which is why probe() calls it from the pool.
        const auto ran = platform::runProcess({.executable = resolved, .arguments = {"setup", "--status"}},
                                              {.timeout = timeout}, error);
        if (!ran || ran->timedOut || !ran->termination.succeeded()) {
            return false;
        }
        // Both streams are read as one text, so it does not matter which of them the tool writes
        // its status to.
        return statusTextReportsBridgeRegistered(ran->standardOutput + ran->standardError);
    }
    return false;
}

// Asks the tool first and pings only if that gives no yes, so the worst case lasts about
// commandCheckTimeout plus probeTimeout. An empty `ping` counts as no answer.
bool AppFirstRunActions::reachable(const std::vector<fs::path>& candidates, const fs::path& installedTool,
                                   const std::function<bool(std::chrono::milliseconds)>& ping) {
    if (cliReportsBridgeRegistered(candidates, installedTool, commandCheckTimeout)) {
        return true;
    }
    return ping && ping(probeTimeout);
}

// Asks on the pool whether a bridge answers and passes the result to `done`. While this object
// lives, `done` is called even if the question failed; after that it is not called at all, so a
// caller must not count on it for cleanup.
void AppFirstRunActions::probe(std::function<void(bool)> done) {
    std::weak_ptr<bool> alive = alive_;
    // The pool may outlive these actions: it works on copies.
    c_.executor.runOnPool([candidates = c_.commandCandidates, tool = c_.installedTool,
                           ping = c_.pingBridge] { return reachable(candidates, tool, ping); },
                          [alive, done = std::move(done)](std::future<bool> reachable) {
                              bool answer = false;
                              try {
                                  // get() rethrows whatever the pool work threw. Such a failure is
                                  // swallowed and leaves `answer` false, the same as a bridge that
                                  // does not answer.
                                  answer = reachable.get();
                              } catch (...) {
                              }
                              if (alive.lock()) {
                                  done(answer);
                              }
                          });
}

// Hands `done` the failure's text, or an empty optional when there is none to show. A text
// returned by the run is passed on unchanged; one that was thrown goes through
// failureTextForPerson, which logs untyped words and shows the fixed sentence instead.
void AppFirstRunActions::runGlobalAgentRules(std::vector<std::string> arguments,
                                             std::function<void(std::optional<std::string>)> done) {
    std::weak_ptr<bool> alive = alive_;
    // The install's own tool, never the link on the person's path.
    c_.executor.runOnPool(
        [tool = c_.installedTool, arguments = std::move(arguments)] {
            return GlobalAgentRules::run(tool, arguments);
        },
        [alive, done = std::move(done)](std::future<std::optional<std::string>> ran) {
            std::optional<std::string> failure;
            try {
                failure = ran.get();
            } catch (...) {
                failure = failureTextForPerson(
                    std::current_exception(),
                    "The Quorvel CLI could not be started. Install the quorvel command from "
                    "Connect Quorvel, then try again.",
                    firstRunLog(), "Running the agent rules");
            }
            if (alive.lock()) {
                done(std::move(failure));
            }
        });
}

bool AppFirstRunActions::cliAccessEnabled() {
    // Read as the bridge reads it, so that the guide says what the bridge
    // does: a switch never set is on.
    return BridgeSettings::isCLIAccessEnabled(c_.sharedDefaults);
}

// Asks the service manager only for requiresApproval, as the tests short-circuit in that order.
// With no serviceManagerAnswers callback, a manager is taken to answer, so the status stays
// requiresApproval.
FirstRunBridgeStatus AppFirstRunActions::bridgeStatus() {
    const auto status = c_.bridgeServiceStatus();
    // Only a status that could mean either is worth another question.
    const bool answers = status != platform::ServiceStatus::requiresApproval || !c_.serviceManagerAnswers ||
                         c_.serviceManagerAnswers();
    return bridgeStatusOf(status, answers);
}

bool AppFirstRunActions::appServesBridge() const {
    return c_.appServesBridge && c_.appServesBridge();
}

// For display only. Whether the socket exists is asked through sshAgentSocketExists, never with
// this shortened text.
std::string AppFirstRunActions::shownSocket() const {
    return platform::paths::abbreviatingHome(c_.sshAgentSocket);
}

// Compares a pair only when both sides are known, so a missing value is no mismatch. For example,
// installed 1.2 against bundled 1.3 gives true, while installed 1.2 with no bundled version gives
// false unless the targets differ.
bool AppFirstRunActions::targetOrVersionMismatch(const CLIStatus& status) const {
    const bool target = status.installedTarget && status.bundledHelperPath &&
                        *status.installedTarget != *status.bundledHelperPath;
    const bool version = status.installedVersion && status.bundledVersion &&
                         *status.installedVersion != *status.bundledVersion;
    return target || version;
}

// Refreshes the shell integration before storing the switch, so a failure there ends the step with
// the setting untouched. If the command is not installed, only the switch is stored. `done` is
// called once, before this returns.
void AppFirstRunActions::enableCLIAccess(FirstRunSetupActions::Done done) {
    try {
        if (c_.cli.status().isInstalled) {
            c_.cli.installShellIntegration();
        }
    } catch (const CLIInstallerError& error) {
        done({false, error.description()});
        return;
    }
    // set() returns an error that tests true when the write failed.
    if (const auto error = c_.sharedDefaults.set(BridgeSettings::cliAccessEnabledKey, true)) {
        done({false, "CLI access could not be stored: " + error.message()});
        return;
    }
    done({true, "CLI access is enabled."});
}

// Works in two stages: get the command in place, then see to the bridge. `message` carries the
// first stage's sentence into the second, where the bridge's own is added on a new line; a failure
// in the first stage reports at once and leaves the bridge alone.
void AppFirstRunActions::installCLI(FirstRunSetupActions::Done done) {
    const auto status = c_.cli.status();
    // A mismatch forces a reinstall only from the installed location. A copy run from elsewhere,
    // such as a build folder, leaves an existing command of another version or target as it is.
    bool needsInstall = !status.isInstalled || (c_.isInInstalledLocation && targetOrVersionMismatch(status));
    std::string message;
    if (!needsInstall) {
        // An installed command gets just its shell integration refreshed if that is already
        // managed or not offered here. If it is offered but absent, the full install below runs
        // instead.
        if (!CLIInstaller::offersShellIntegration || c_.cli.hasManagedShellIntegration()) {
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
        // Reads the status afresh, since install() returning without a throw is not taken as proof
        // that the command is there.
        if (!c_.cli.status().isInstalled) {
            done({false,
                  FirstRunSetupActionError(FirstRunSetupActionError::Kind::cliInstallFailed).description()});
            return;
        }
        message =
            CLIInstaller::offersShellIntegration
                ? "The quorvel command and shell integration for auto-guarded workspace tabs are installed."
                : "The quorvel command is installed.";
    }
    // The installed app registers its bridge without probing first. A copy elsewhere registers one
    // only when none is enabled and none answers, so it leaves a working bridge in place.
    if (c_.isInInstalledLocation) {
        registerBridge(std::move(message), std::move(done));
        return;
    }
    const auto bridge = bridgeStatus();
    if (bridge == FirstRunBridgeStatus::enabled) {
        done({true, message + "\nQuorvel bridge is registered."});
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    probe([this, alive, status = bridge, message, done = std::move(done)](bool reachable) mutable {
        if (!alive.lock()) {
            return;
        }
        if (reachable) {
            // Something already answers, so nothing is registered; reportBridge words the result
            // from the status read before the probe.
            reportBridge(status, std::move(message), std::move(done));
            return;
        }
        registerBridge(std::move(message), std::move(done));
    });
}

// Registers first and reads the status afterwards, as the earlier one would be out of date. Only a
// status other than enabled costs another probe, in reportBridge.
void AppFirstRunActions::registerBridge(std::string message, FirstRunSetupActions::Done done) {
    c_.ensureBridgeRegistered();
    const auto status = bridgeStatus();
    if (status == FirstRunBridgeStatus::enabled) {
        done({true, message + "\nQuorvel bridge is registered."});
        return;
    }
    reportBridge(status, std::move(message), std::move(done));
}

// Probes again rather than taking an earlier answer, because registerBridge may just have changed
// it. If firstRunBridgeSentence has a sentence for this status and answerer, the step succeeds
// although the status is not enabled; otherwise the status picks the error, with unavailable
// becoming bridgeRegistrationFailed.
void AppFirstRunActions::reportBridge(FirstRunBridgeStatus status, std::string message,
                                      FirstRunSetupActions::Done done) {
    std::weak_ptr<bool> alive = alive_;
    probe([this, alive, status, message, done = std::move(done)](bool reachable) {
        if (!alive.lock()) {
            return;
        }
        if (const auto sentence =
                firstRunBridgeSentence(status, firstRunBridgeAnswerer(reachable, appServesBridge()))) {
            done({true, message + "\n" + *sentence});
            return;
        }
        using Kind = FirstRunSetupActionError::Kind;
        const auto kind = status == FirstRunBridgeStatus::requiresApproval ? Kind::bridgeRequiresApproval
                          : status == FirstRunBridgeStatus::noServiceManager
                              ? Kind::bridgeWithoutServiceManager
                              : Kind::bridgeRegistrationFailed;
        done({false, FirstRunSetupActionError(kind).description()});
    });
}

// Stores the setting, then registers, then judges by the socket alone. The setting stays on when
// the socket is missing, so currentSSHAgentStatus then says enabled but not live, or that no
// service manager answers.
void AppFirstRunActions::enableSSHAgent(FirstRunSetupActions::Done done) {
    c_.setSSHAgentEnabled(true);
    c_.ensureSSHAgentRegistered();
    if (!c_.sshAgentSocketExists()) {
        using Kind = FirstRunSetupActionError::Kind;
        // A missing callback counts as a manager that answers, the same reading as in
        // bridgeStatus().
        const bool manager = !c_.serviceManagerAnswers || c_.serviceManagerAnswers();
        done({false,
              FirstRunSetupActionError(
                  manager ? Kind::sshAgentSocketMissing : Kind::sshAgentWithoutServiceManager, shownSocket())
                  .description()});
        return;
    }
    done({true, "SSH agent is enabled at " + shownSocket() + "."});
}

// Installs or removes the browser's host and shows the installer's own message for either. An
// installer error brings its own text; other failures go through failureTextForPerson. Each path
// calls `done` before this returns.
void AppFirstRunActions::setChromeAutofillEnabled(bool enabled, FirstRunSetupActions::Done done) {
    try {
        const auto status = enabled ? c_.chrome.install() : c_.chrome.uninstall();
        done({true, status.message});
    } catch (const ChromeNativeHostInstallerError& error) {
        done({false, error.description()});
    } catch (...) {
        done({false,
              failureTextForPerson(std::current_exception(),
                                   "Chrome autofill was not changed. Check that your home folder can be "
                                   "written, then try again.",
                                   firstRunLog(), "Changing Chrome autofill")});
    }
}

void AppFirstRunActions::currentCLIStatus(std::function<void(FirstRunSetupStepStatus)> done) {
    std::weak_ptr<bool> alive = alive_;
    // The other facts are read only after the probe has landed, so they are current when the text
    // is made and not as old as the wait.
    probe([this, alive, done = std::move(done)](bool reachable) {
        if (!alive.lock()) {
            return;
        }
        const auto status = c_.cli.status();
        FirstRunCLISetupStatusInput input;
        input.isCLIAccessEnabled = cliAccessEnabled();
        input.isCLIInstalled = status.isInstalled;
        // Here a mismatch counts wherever the app runs from, with isDevelopmentBuild passed beside
        // it; readinessReport() counts it only in the installed location.
        input.isCLIStale = status.isInstalled && targetOrVersionMismatch(status);
        input.isDevelopmentBuild = !c_.isInInstalledLocation;
        input.hasManagedShellIntegration = c_.cli.hasManagedShellIntegration();
        input.bridgeStatus = bridgeStatus();
        input.machineBridgeReachable = reachable;
        input.appServesBridge = appServesBridge();
        input.isShellIntegrationOffered = CLIInstaller::offersShellIntegration;
        input.loginShell = ShellStartupFacts::current().loginShell;
        done(firstRunCLIStatusText(input));
    });
}

FirstRunSetupStepStatus AppFirstRunActions::currentSSHAgentStatus() {
    // What serves the socket is what counts, whatever the setting says (an
    // agent started by hand serves with it off).
    if (c_.sshAgentSocketExists()) {
        return {true, "SSH agent is enabled at " + shownSocket() + "."};
    }
    if (!c_.isSSHAgentEnabled()) {
        return {false, "SSH agent is disabled. Enable it here if you want git and ssh to use Quorvel keys."};
    }
    // Asked only when the socket is missing and the setting is on: without a manager, choosing
    // Enable again would not start the agent, so the text says to start it by hand.
    if (c_.serviceManagerAnswers && !c_.serviceManagerAnswers()) {
        return {false, FirstRunSetupActionError(FirstRunSetupActionError::Kind::sshAgentWithoutServiceManager,
                                                shownSocket())
                           .description()};
    }
    return {false, "SSH agent is enabled, but " + shownSocket() + " is not live. Choose Enable SSH Agent."};
}

FirstRunSetupStepStatus AppFirstRunActions::currentChromeAutofillStatus() {
    const auto status = c_.chrome.currentStatus();
    // A stale host counts as not done, while the message still comes from the installer's status.
    return {status.isInstalled && !status.isStale, status.message};
}

void AppFirstRunActions::openWorkspace() {
    // The section is set before changed(), so whatever that call reaches can already read where to
    // go.
    c_.navigation.pendingSection = AppSection::workspace;
    c_.navigation.changed();
    c_.navigation.activateMainWindow();
}

// Answers at once from local state, with no probe: a bridge that answers without being registered
// is not seen here, unlike in currentCLIStatus().
FirstRunDoctorReport AppFirstRunActions::readinessReport() {
    const auto status = c_.cli.status();
    FirstRunSetupReadinessInput input;
    input.appBundlePath = c_.appBundlePath;
    input.isInInstalledLocation = c_.isInInstalledLocation;
    input.isCLIAccessEnabled = cliAccessEnabled();
    input.isCLIInstalled = status.isInstalled;
    input.isCLIStale = status.isInstalled && c_.isInInstalledLocation && targetOrVersionMismatch(status);
    input.hasManagedShellIntegration = c_.cli.hasManagedShellIntegration();
    input.isShellIntegrationOffered = CLIInstaller::offersShellIntegration;
    input.bridgeStatus = bridgeStatus();
    input.isSSHAgentEnabled = c_.isSSHAgentEnabled();
    input.sshAgentSocketExists = c_.sshAgentSocketExists();
    return firstRunRepairSteps(input);
}

// The callbacks hold `this` without a check of alive_, so they may be called only while this
// object lives. The check covers just the work that comes back from the pool.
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
        .runGlobalAgentRules =
            [this](std::vector<std::string> arguments, std::function<void(std::optional<std::string>)> done) {
                runGlobalAgentRules(std::move(arguments), std::move(done));
            },
        .hasSystemTray = c_.hasSystemTray,
    };
}

} // namespace quorvel
