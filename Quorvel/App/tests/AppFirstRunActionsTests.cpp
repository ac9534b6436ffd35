/*
 * Runs the first-run setup actions, the command line installer, the bridge probe and the browser
 * manifest installer against real files and small shell scripts under HOME. What the machine would
 * answer, such as the service manager, the bridge's ping and the agent's socket, comes from fields
 * of the fixture, which a test changes between calls. Asynchronous actions answer through the
 * executor, so the tests serve it until the answer is there. Most checks compare whole messages,
 * so the wording shown to a person is part of what is kept here.
 */
#include "Quorvel/App/AppFirstRunActions.hpp"
#include "Quorvel/App/CLIInstaller.hpp"
#include "Quorvel/App/ChromeNativeHostInstaller.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// HOME has to be set: the path is built straight from what getenv returns.
fs::path home() {
    return std::getenv("HOME");
}

// A home of the running test's own, so that tests run in one process never
// meet each other's links and settings.
fs::path testHome() {
    // Valid only while a test is running, which includes its fixture's constructor. The folder is
    // named suite, dot, test, for example
    // "FirstRunActionsTest.OpeningTheWorkspaceAsksForItsSection".
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto folder = home() / (std::string(test->test_suite_name()) + "." + test->name());
    fs::create_directories(folder);
    return folder;
}

// An install of the tool in a prefix of the test's own; `script` is its
// body.
fs::path installTool(const fs::path& prefix, const std::string& script = "exit 0") {
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/quorvel");
    // Written beside the script, so that the prefix holds the install's shared file as well as the
    // tool.
    std::ofstream(prefix / "share/quorvel/code-identity.json") << "{}";
    const auto tool = prefix / "bin/quorvel";
    // Opening the file truncates it, so calling this again with the same prefix swaps the tool's
    // body and keeps its path.
    std::ofstream(tool) << "#!/bin/sh\n" << script << "\n";
    // A new file has no execute bit, and the script could not be run without one.
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
}

class FirstRunActionsTest : public ::testing::Test {
protected:
    // The bodies of base, shared, tool, cli and chrome build on one another in that order. The
    // Chrome installer gets no host and is told that Chrome is absent, so it plays no part in
    // these tests.
    FirstRunActionsTest()
        : base(testHome()), shared("first-run-tests", base / "defaults"), tool(installTool(base / "prefix")),
          cli(base, tool), chrome(base / ".config", std::nullopt, [] { return false; }) {}

    AppFirstRunActions& actions() {
        // Built on first use. agentSocket and installed are passed as they stand then, so a test
        // has to change them before its first action. The lambdas read their fields on each call,
        // so the statuses and the other switches can change between two actions.
        if (!actions_) {
            actions_.emplace(AppFirstRunActions::Collaborators{
                .executor = executor,
                .sharedDefaults = shared,
                .bridgeServiceStatus = [this] { return bridgeStatus; },
                .ensureBridgeRegistered =
                    [this] {
                        // Acts out a registration: it is counted, and from then on the status is
                        // the one the test chose. With the defaults, notRegistered turns into
                        // requiresApproval.
                        ++registrations;
                        bridgeStatus = statusAfterRegistration;
                    },
                .isSSHAgentEnabled =
                    [this] { return shared.value<bool>("SSHAgentRegistration.Enabled").value_or(false); },
                .setSSHAgentEnabled =
                    [this](bool on) { (void)shared.set("SSHAgentRegistration.Enabled", on); },
                .ensureSSHAgentRegistered = [this] { ++agentRegistrations; },
                .sshAgentSocketExists = [this] { return socketExists; },
                .sshAgentSocket = agentSocket,
                .serviceManagerAnswers = [this] { return managerAnswers; },
                .appServesBridge = [this] { return appServes; },
                .cli = cli,
                .chrome = chrome,
                .navigation = navigation,
                .isInInstalledLocation = installed,
                .appBundlePath = (base / "prefix").string(),
                .commandCandidates = {base / ".local/bin/quorvel"},
                .installedTool = tool,
                .pingBridge = [this](std::chrono::milliseconds) { return bridgeAnswers; },
                .hasSystemTray = [] { return false; },
            });
        }
        return *actions_;
    }

    // Runs an asynchronous action to its answer.
    FirstRunActionOutcome await(void (AppFirstRunActions::*action)(FirstRunSetupActions::Done)) {
        // Stays empty until the callback has run, which is how the loop tells no answer from a
        // failed one.
        std::optional<FirstRunActionOutcome> outcome;
        (actions().*action)([&](FirstRunActionOutcome result) { outcome = std::move(result); });
        // At most 500 turns of 10 ms, so about five seconds, before the action counts as lost.
        for (int turn = 0; !outcome && turn < 500; ++turn) {
            executor.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(outcome) << "the action never answered";
        return outcome.value_or(FirstRunActionOutcome{false, "no answer"});
    }

    platform::MainExecutor executor;
    // Members are initialised in this order and not in the constructor's: base has to come before
    // shared, tool and cli, and tool before cli.
    fs::path base;
    platform::UserDefaults shared;
    fs::path tool;
    CLIInstaller cli;
    ChromeNativeHostInstaller chrome;
    DeveloperControlCenterNavigation navigation{[] {}};
    platform::ServiceStatus bridgeStatus = platform::ServiceStatus::notRegistered;
    // What bridgeStatus becomes once the registration has been tried.
    platform::ServiceStatus statusAfterRegistration = platform::ServiceStatus::requiresApproval;
    // The answer to the ping, apart from the registration's status, so that a bridge can answer
    // without being registered.
    bool bridgeAnswers = false;
    bool socketExists = false;
    bool managerAnswers = true;
    bool appServes = false;
    // The default place, which the messages shorten to ~/.quorvel/agent.sock.
    fs::path agentSocket = home() / ".quorvel/agent.sock";
    bool installed = true;
    int registrations = 0;
    int agentRegistrations = 0;
    // Comes last, so it is destroyed before the executor, defaults and installers it was given.
    std::optional<AppFirstRunActions> actions_;
};

TEST_F(FirstRunActionsTest, CLIAccessIsSwitchedOnWhereTheBridgeReadsIt) {
    // Nothing is stored yet, so the true read at the end can only come from the action.
    EXPECT_EQ(shared.object("cliAccessEnabled"), std::nullopt);
    EXPECT_FALSE(actions().readinessReport().isHealthy);
    const auto outcome = await(&AppFirstRunActions::enableCLIAccess);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.message, "CLI access is enabled.");
    EXPECT_EQ(shared.value<bool>("cliAccessEnabled"), true);
}

// Repeats one action while the bridge's state changes around it. The link from the first run stays
// in place, which is why later messages speak of a command already installed.
TEST_F(FirstRunActionsTest, InstallingLinksTheToolAndRegistersTheBridgeOrSaysWhyNot) {
    // Waiting for the desktop's approval, and no bridge answering.
    auto refused = await(&AppFirstRunActions::installCLI);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.message,
              "The bridge's user service is masked, so it cannot run. Unmask "
              "Quorvel.Bridge.socket (systemctl --user unmask Quorvel.Bridge.socket) and retry "
              "setup.");
    // One attempt to register for one run of the action, even though it was refused.
    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(fs::read_symlink(base / ".local/bin/quorvel"), tool) << "the link stays";
    // lstat looks at the link itself where stat would follow it to the tool. The word struct is
    // needed because a function has the same name.
    struct ::stat link {};
    ASSERT_EQ(::lstat((base / ".local/bin/quorvel").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));

    // The same failure to register now gives another sentence: the status left behind decides
    // which reason is told.
    statusAfterRegistration = platform::ServiceStatus::notRegistered;
    EXPECT_EQ(
        await(&AppFirstRunActions::installCLI).message,
        "Quorvel could not register the bridge. Move Quorvel to its installed location, reopen it, and retry "
        "setup.");

    // A bridge that answers all the same is enough.
    bridgeAnswers = true;
    // The status is still notRegistered here; only the ping has changed, and that turns the
    // outcome into a success.
    const auto reached = await(&AppFirstRunActions::installCLI);
    EXPECT_TRUE(reached.succeeded);
    EXPECT_EQ(reached.message,
              "The quorvel command is already installed.\nThe Quorvel bridge is not registered, but a "
              "bridge started by hand answers.");
    statusAfterRegistration = platform::ServiceStatus::enabled;
    // Both messages open with the same sentence of 41 characters, so the newline is at index 41 in
    // each, and cutting there compares only what is said of the bridge.
    EXPECT_EQ(await(&AppFirstRunActions::installCLI).message.substr(reached.message.find('\n')),
              "\nQuorvel bridge is registered.");

    // A file of the person's own at the link's place is never replaced.
    fs::remove(base / ".local/bin/quorvel");
    // The link had to be removed first: writing through it would have put "mine" into the
    // install's tool.
    std::ofstream(base / ".local/bin/quorvel") << "mine";
    EXPECT_EQ(await(&AppFirstRunActions::installCLI).message,
              "Cannot update " + (base / ".local/bin/quorvel").string() +
                  " because it is not a symlink. Rename/remove it and retry.");
    std::error_code error;
    // The refusal alone is not enough; the file must also hold what it held before.
    EXPECT_EQ(platform::files::readTextFile(base / ".local/bin/quorvel", error).value_or(""), "mine");
}

// `make run` as a normal user installs into ~/.local: the tool already is
// where the link would go, and setting up must neither refuse nor touch it.
TEST(CLIInstallerInTheUsersOwnPrefix, TheInstalledToolCountsAsTheCommandAndIsLeftAsItIs) {
    const auto base = testHome();
    // With the prefix at .local, the tool's own path is base/.local/bin/quorvel, the very place
    // where the installer would put its link.
    const auto tool = installTool(base / ".local", "echo own");
    CLIInstaller cli(base, tool);
    const auto status = cli.status();
    EXPECT_TRUE(status.isInstalled);
    EXPECT_FALSE(status.isStale());
    EXPECT_EQ(status.installedPath, (base / ".local/bin/quorvel").string());
    ASSERT_NO_THROW(cli.install());
    struct ::stat file {};
    // Still a regular file, not a link to itself, which could not be run at all.
    ASSERT_EQ(::lstat(tool.c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode)) << "the tool was replaced by a link";
    std::error_code error;
    // The full text as installTool wrote it, so a rewrite in place would be noticed too.
    EXPECT_EQ(platform::files::readTextFile(tool, error).value_or(""), "#!/bin/sh\necho own\n");

    // Another program of the same name there is still the person's own.
    const auto elsewhere = installTool(base / "prefix");
    CLIInstaller other(base, elsewhere);
    // This installer's tool is the one in the prefix, and the regular file at the link's place is
    // not that tool. It therefore counts as not installed, and installing throws instead of
    // replacing it.
    EXPECT_FALSE(other.status().isInstalled);
    EXPECT_THROW(other.install(), CLIInstallerError);
}

// An install into the system's prefix puts the tool on the path itself: the
// command a terminal finds first is what counts.
TEST(CLIInstallerOnThePath, TheCommandATerminalFindsFirstIsWhatCounts) {
    const auto base = testHome();
    const auto tool = installTool(base / "usr-local");
    const auto bin = (base / "usr-local/bin").string();
    // Makes a new installer for each search path, so that no answer is carried from one path to
    // the next.
    const auto statusWith = [&](const std::string& path) {
        ShellStartupFacts facts;
        facts.searchPath = path;
        return CLIInstaller(base, tool, facts).status();
    };
    // The first entry is relative and the second does not exist; the search has to get past both
    // and find the tool in the third.
    const auto found = statusWith("relative/bin:" + (base / "nothing").string() + ":" + bin);
    EXPECT_TRUE(found.isInstalled);
    EXPECT_FALSE(found.isStale());
    EXPECT_EQ(found.installedPath, (base / "usr-local/bin/quorvel").string());
    // With nothing on the path and no link under base, there is no command to find.
    EXPECT_FALSE(statusWith("").isInstalled);

    // A program of the person's own found first hides the install's.
    fs::create_directories(base / "mine");
    std::ofstream(base / "mine/quorvel") << "#!/bin/sh\n";
    EXPECT_FALSE(statusWith((base / "mine").string() + ":" + bin).isInstalled);

    // A link to an install's tool found first is that install's command.
    fs::create_directories(base / "links");
    const auto other = installTool(base / "other-prefix");
    fs::create_symlink(other, base / "links/quorvel");
    // A command that is present yet belongs to another prefix is both installed and stale, and
    // installedTarget names the tool at the link's end, not the link.
    const auto linked = statusWith((base / "links").string() + ":" + bin);
    EXPECT_TRUE(linked.isInstalled);
    EXPECT_EQ(linked.installedTarget, other.string());
    EXPECT_TRUE(linked.isStale()) << "another install's tool";
}

TEST_F(FirstRunActionsTest, ADevelopmentCopyKeepsALinkToAnotherInstallAndAnEnabledBridgeNeedsNoRegistration) {
    // Set before the first action, since the value is handed over when the actions are built.
    installed = false;
    const auto other = installTool(base / "other-prefix");
    fs::create_directories(base / ".local/bin");
    fs::remove(base / ".local/bin/quorvel");
    fs::create_symlink(other, base / ".local/bin/quorvel");
    // The block between the two marker lines is what counts as shell integration. Having it there
    // already leaves nothing to add, so the message says that the command is already installed.
    std::ofstream(base / ".bashrc")
        << "export A=1\n# >>> Quorvel shell integration >>>\nif command -v quorvel "
           ">/dev/null 2>&1; then\n    eval \"$(quorvel init bash)\"\nfi\n# <<< "
           "Quorvel shell integration <<<\n";
    bridgeStatus = platform::ServiceStatus::enabled;
    const auto outcome = await(&AppFirstRunActions::installCLI);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.message, "The quorvel command is already installed.\nQuorvel bridge is registered.");
    // The bridge was enabled from the start, so asking for a registration would be needless.
    EXPECT_EQ(registrations, 0);
    EXPECT_EQ(fs::read_symlink(base / ".local/bin/quorvel"), other);

    // This callback takes a step's status and not an action's outcome, so await does not fit and
    // the same loop is written out here.
    std::optional<FirstRunSetupStepStatus> status;
    actions().currentCLIStatus([&](FirstRunSetupStepStatus result) { status = result; });
    for (int turn = 0; !status && turn < 500; ++turn) {
        executor.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An assertion that stops the test, since the lines below read through the optional.
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isReady) << status->message;
    EXPECT_EQ(status->message,
              "CLI access, the quorvel command, shell integration for auto-guarded workspace tabs, "
              "and bridge are ready.")
        << "never written reads as on, as the bridge reads it";
}

// Goes through the switch and the socket separately: off, on without a socket, on with one, and
// off with a socket that is served all the same.
TEST_F(FirstRunActionsTest, TheSSHAgentStepSaysWhetherItsSocketIsLive) {
    EXPECT_EQ(actions().currentSSHAgentStatus().message,
              "SSH agent is disabled. Enable it here if you want git and ssh to use Quorvel keys.");
    const auto missing = await(&AppFirstRunActions::enableSSHAgent);
    EXPECT_FALSE(missing.succeeded);
    EXPECT_EQ(missing.message,
              "Quorvel enabled the SSH agent, but ~/.quorvel/agent.sock is not live. Retry setup "
              "after reopening Quorvel.");
    // A failed start does not undo the person's choice, so the status afterwards speaks of an
    // agent that is enabled but not live.
    EXPECT_EQ(shared.value<bool>("SSHAgentRegistration.Enabled"), true) << "the switch stays on";
    EXPECT_EQ(actions().currentSSHAgentStatus().message,
              "SSH agent is enabled, but ~/.quorvel/agent.sock is not live. Choose Enable SSH Agent.");
    socketExists = true;
    EXPECT_EQ(await(&AppFirstRunActions::enableSSHAgent).message,
              "SSH agent is enabled at ~/.quorvel/agent.sock.");
    EXPECT_TRUE(actions().currentSSHAgentStatus().isReady);
    // One registration for each of the two runs, the failed one included.
    EXPECT_EQ(agentRegistrations, 2);

    // An agent that serves the socket with the switch off, started by hand,
    // is what the step reports.
    ASSERT_FALSE(shared.set("SSHAgentRegistration.Enabled", false));
    // The socket outweighs the switch: it exists, so the step is ready although the setting is
    // false.
    EXPECT_EQ(actions().currentSSHAgentStatus(),
              (FirstRunSetupStepStatus{true, "SSH agent is enabled at ~/.quorvel/agent.sock."}));
}

// What the guide says of the bridge once it tried to register it, for each
// answer of the service manager and each bridge that may answer instead.
TEST_F(FirstRunActionsTest, TheBridgeSentenceSaysWhoAnswersAndWhyItIsNotRegistered) {
    using Status = platform::ServiceStatus;
    // One row holds what the surroundings answer and what must come of it. manager is whether a
    // service manager answers, answers is the bridge's ping, and app is whether the app itself
    // serves the bridge.
    struct Case {
        const char* name;
        Status status;
        bool manager;
        bool answers;
        bool app;
        bool succeeded;
        std::string bridgeText;
    };
    // The rows without a manager share one status, so their sentences differ by the ping and by
    // who serves. The last row has a manager with that same status, and its sentence no longer
    // speaks of a missing one.
    const Case cases[] = {
        {"registered", Status::enabled, true, false, false, true, "Quorvel bridge is registered."},
        {"no manager, the app's own bridge", Status::requiresApproval, false, true, true, true,
         "No user service manager answers, so the Quorvel bridge is not registered: it runs inside this app "
         "while the app is open. Start it by hand to reach it with the app closed."},
        {"no manager, one started by hand", Status::requiresApproval, false, true, false, true,
         "No user service manager answers, so the Quorvel bridge is not registered: the bridge started by "
         "hand answers."},
        {"no manager, nobody", Status::requiresApproval, false, false, false, false,
         "No user service manager answers, so Quorvel cannot register the bridge, and no bridge answers. "
         "Start it by hand, in a shell of its own, as the README says, and retry setup."},
        {"masked, the app's own bridge", Status::requiresApproval, true, true, true, true,
         "The Quorvel bridge is not registered: it runs inside this app while the app is open."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Both are set, because a registration overwrites bridgeStatus with the second; the row's
        // status then holds whether or not one is tried.
        bridgeStatus = statusAfterRegistration = each.status;
        managerAnswers = each.manager;
        bridgeAnswers = each.answers;
        appServes = each.app;
        const auto outcome = await(&AppFirstRunActions::installCLI);
        EXPECT_EQ(outcome.succeeded, each.succeeded);
        // A success tells of the command and the integration first and then of the bridge. A
        // failure gives the bridge's sentence alone.
        EXPECT_EQ(outcome.message,
                  each.succeeded
                      ? "The quorvel command and shell integration for auto-guarded workspace tabs are "
                        "installed.\n" +
                            each.bridgeText
                      : each.bridgeText);
        EXPECT_EQ(outcome.message.find("already registered"), std::string::npos);
        // Holds for the failing row too: the integration is written even when the bridge cannot be
        // reached.
        EXPECT_TRUE(cli.hasManagedShellIntegration());
        // Each row has to start without the link, or the message would say that the command is
        // already installed.
        fs::remove(base / ".local/bin/quorvel");
    }
}

// Behind the boundary the agent's socket is in the install's socket folder,
// and without a service manager nothing starts the agent.
TEST_F(FirstRunActionsTest, TheSSHAgentTextsNameItsRealSocketAndWhoMustStartIt) {
    // Changed before the first action, as the path is handed over when the actions are built.
    agentSocket = "/var/lib/quorvel-sockets/Quorvel.SSHAgent.1000.sock";
    managerAnswers = false;
    auto outcome = await(&AppFirstRunActions::enableSSHAgent);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.message,
              "No user service manager answers, so nothing starts the SSH agent. Start it by "
              "hand, in a shell of its own, as the README says; it listens at "
              "/var/lib/quorvel-sockets/Quorvel.SSHAgent.1000.sock.");
    // The status and the failed action have to give the same advice, so the texts are compared
    // with each other.
    EXPECT_EQ(actions().currentSSHAgentStatus().message, outcome.message);
    // A socket that is there is enough, even with no service manager to have started the agent.
    socketExists = true;
    outcome = await(&AppFirstRunActions::enableSSHAgent);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.message,
              "SSH agent is enabled at /var/lib/quorvel-sockets/Quorvel.SSHAgent.1000.sock.");
    EXPECT_EQ(actions().currentSSHAgentStatus(), (FirstRunSetupStepStatus{true, outcome.message}));
}

TEST_F(FirstRunActionsTest, OpeningTheWorkspaceAsksForItsSection) {
    actions().openWorkspace();
    // The action opens nothing itself here; it leaves the section in the navigation for the window
    // to pick up.
    EXPECT_EQ(navigation.pendingSection, AppSection::workspace);
}

// The rule switches run the install's own tool with exactly their words
// and hear back on the main thread what it said when it failed.
TEST_F(FirstRunActionsTest, TheAgentRuleSwitchesRunTheInstallsToolAndHearWhyItFailed) {
    // The script is the end of the tool's body, and failure is what the callback must receive,
    // with nullopt standing for success.
    struct Case {
        std::string name;
        std::string script;
        std::optional<std::string> failure;
    };
    // What the tool writes to its error stream matters only when it fails, so the first row's
    // "ignored" is dropped. In the second row the blank line and the spaces around the text are
    // trimmed away. The third says nothing, so a general sentence takes its place.
    const std::vector<Case> cases{
        {"success", "echo ignored >&2\nexit 0", std::nullopt},
        {"failure", "printf '\\n quorvel: Not changing the file: it is a symbolic link. \\n' >&2\nexit 1",
         "quorvel: Not changing the file: it is a symbolic link."},
        {"silent failure", "exit 1", "The Quorvel CLI could not update the rules."},
    };
    const auto seen = base / "arguments";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the words left by the row before could pass for this row's.
        fs::remove(seen);
        // The added first line writes each argument on a line of its own, so words that were
        // joined or split on the way would show.
        installTool(base / "prefix", "printf '%s\\n' \"$@\" > '" + seen.string() + "'\n" + c.script);
        // Two layers: the outer one says whether the callback has run, the inner one carries the
        // failure. A successful run gives a filled outer optional around an empty inner one.
        std::optional<std::optional<std::string>> answer;
        actions().actions().runGlobalAgentRules(
            GlobalAgentRules::arguments(GlobalAgentRulesTool::codex, true),
            [&](std::optional<std::string> failure) { answer = std::move(failure); });
        for (int turn = 0; !answer && turn < 500; ++turn) {
            executor.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(answer) << "the run never answered";
        EXPECT_EQ(*answer, c.failure);
        std::ifstream in(seen);
        // Exactly these five words in this order, and nothing after them.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  "agent\ninit\n--global\n--agent\ncodex\n");
    }
}

TEST(BridgeReachabilityProbe, OnlyTheInstallsOwnToolIsAskedAndItsAnswerHasTimeToCome) {
    const auto prefix = home() / "probe-prefix";
    const auto link = home() / "probe-bin/quorvel";
    fs::create_directories(link.parent_path());
    // The sentence is looked for on any line and in the error stream too, with space in front
    // allowed, as the first row shows. The second has one space after OK where two are expected,
    // the third has the right line but exit code 3, and the fourth gives no answer within the
    // limit. Those three count as not registered.
    const std::pair<std::string, bool> tools[] = {
        {"echo 'first line'\necho '   OK  Register bridge' >&2", true},
        {"echo 'OK Register bridge'", false},
        {"echo 'OK  Register bridge'\nexit 3", false},
        {"sleep 10", false},
    };
    for (const auto& [script, reachable] : tools) {
        SCOPED_TRACE(script);
        const auto tool = installTool(prefix, script);
        // The link is made anew each round, because create_symlink fails when something is already
        // at that path.
        fs::remove(link);
        fs::create_symlink(tool, link);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(
            AppFirstRunActions::cliReportsBridgeRegistered({link}, tool, std::chrono::milliseconds(500)),
            reachable);
        // The last script sleeps for 10 seconds while the limit is 500 ms. Returning in under 5
        // shows that the probe gives up on it and does not wait for its end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    // Something else at the place is not run at all.
    const auto stranger = home() / "stranger";
    std::ofstream(stranger) << "#!/bin/sh\ntouch \"$HOME/stranger-ran\"\necho 'OK  Register bridge'\n";
    // Executable and printing the very line that is looked for, so the target of the link is the
    // one thing that can rule it out.
    fs::permissions(stranger, fs::perms::owner_all);
    fs::remove(link);
    fs::create_symlink(stranger, link);
    EXPECT_FALSE(AppFirstRunActions::cliReportsBridgeRegistered({link}, prefix / "bin/quorvel",
                                                                std::chrono::milliseconds(500)));
    // The script would have left this file behind had it been started, so a false answer alone
    // would not show as much.
    EXPECT_FALSE(fs::exists(home() / "stranger-ran"));
    // No command anywhere: the ping decides.
    EXPECT_FALSE(AppFirstRunActions::cliReportsBridgeRegistered({home() / "nowhere"}, prefix / "bin/quorvel",
                                                                std::chrono::milliseconds(500)));
    // With no command to ask, the result is whatever the ping says, here true.
    EXPECT_TRUE(AppFirstRunActions::reachable({home() / "nowhere"}, prefix / "bin/quorvel",
                                              [](std::chrono::milliseconds) { return true; }));
}

TEST(ChromeNativeHostInstaller, WritesBothBrowsersManifestsAndReadsTheirState) {
    const auto config = home() / "chrome-config";
    const auto host = home() / "prefix/libexec/quorvel/QuorvelNativeHost";
    // Captured by reference, so the same installer sees Chrome come and go as the test changes it.
    bool chromeThere = true;
    ChromeNativeHostInstaller installer(config, host, [&] { return chromeThere; });
    EXPECT_EQ(installer.currentStatus().message, "Chrome autofill is disabled.");
    chromeThere = false;
    EXPECT_EQ(installer.currentStatus().message,
              "Google Chrome is not installed. Autofill can be enabled in advance.");

    // Installed while Chrome is absent: the manifests are written ahead of time, and only the
    // message mentions the missing browser.
    const auto status = installer.install();
    EXPECT_TRUE(status.isInstalled);
    EXPECT_FALSE(status.isStale);
    EXPECT_EQ(status.message, "Chrome autofill is enabled. Google Chrome is not installed yet.");
    for (const auto& manifest : installer.manifestPaths()) {
        std::error_code error;
        const auto text = platform::files::readTextFile(manifest, error).value_or("");
        EXPECT_TRUE(text.starts_with("{\n  \"allowed_origins\"")) << text;
        // Looks for a backslash before the first slash of the path, as it stands in the raw text;
        // after parsing, the path reads as the plain one again.
        EXPECT_NE(text.find("\"path\": \"\\/"), std::string::npos) << "slashes are escaped";
        EXPECT_TRUE(text.ends_with("}\n"));
        const auto parsed = platform::json::parse(text);
        EXPECT_EQ(platform::json::requireString(parsed, "path"), host.string());
        EXPECT_EQ(platform::json::requireString(parsed, "name"), "com.quorvel.nativehost");
        struct ::stat info {};
        ASSERT_EQ(::stat(manifest.c_str(), &info), 0);
        // The mask leaves the permission bits and drops the file type that st_mode also carries.
        EXPECT_EQ(info.st_mode & 0777, 0644U);
        // Each folder it made for the manifest is the person's alone, as
        // the browser would make it, never the app's group's.
        for (auto folder = manifest.parent_path(); folder != config.parent_path();
             folder = folder.parent_path()) {
            // The walk goes up from the manifest's folder and stops at config's parent, so config
            // itself is still checked.
            ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
            EXPECT_EQ(info.st_mode & 0777, 0700U) << folder;
            EXPECT_EQ(info.st_gid, ::getgid()) << folder;
        }
    }
    chromeThere = true;
    EXPECT_EQ(installer.currentStatus().message, "Chrome autofill is enabled.");

    // Another copy's manifest, or one that lost a key, needs repair.
    ChromeNativeHostInstaller moved(config, home() / "elsewhere/QuorvelNativeHost", [] { return true; });
    // The manifests are whole but name another host, so they count as installed and stale at once.
    EXPECT_TRUE(moved.currentStatus().isStale);
    EXPECT_TRUE(moved.currentStatus().isInstalled);
    // Only the first manifest is cut down to its name; the other is untouched. One incomplete
    // manifest is enough for the installer to report that it needs repair.
    std::ofstream(installer.manifestPaths().front()) << "{\"name\": \"com.quorvel.nativehost\"}";
    EXPECT_FALSE(installer.currentStatus().isInstalled);
    EXPECT_EQ(installer.currentStatus().message,
              "Chrome autofill needs repair because Quorvel moved or the manifest changed.");

    EXPECT_FALSE(installer.uninstall().isInstalled);
    // The damaged manifest has to go as well, not only those that still match.
    for (const auto& manifest : installer.manifestPaths()) {
        EXPECT_FALSE(fs::exists(manifest));
    }
    // Starts from the state the removal left, so a manifest found afterwards could only have been
    // written by this failed install.
    ChromeNativeHostInstaller hostless(config, std::nullopt, [] { return true; });
    EXPECT_THROW(hostless.install(), ChromeNativeHostInstallerError);
    EXPECT_FALSE(fs::exists(installer.manifestPaths().front())) << "nothing written without a host";
}

} // namespace
} // namespace quorvel
