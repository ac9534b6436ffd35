/*
 * Checks the decisions made at startup without starting the app: whether runtime services may run,
 * which tray icon default is stored, what the migration log says, and what the delegate does on
 * launch, activation, opened files, reopening and termination. The delegate receives its effects
 * as callbacks, and DelegateScript fills them with recorders. A test calls a delegate method and
 * compares the recorded order of actions. Work the delegate posts is held back until the test runs
 * it, which makes the difference between immediate and later steps visible.
 */
#include "Quorvel/App/AppDelegate.hpp"
#include "Quorvel/App/AppStartup.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(AppStartup, RuntimeServicesRunUnlessATestOrTheSkipSwitchSaysOtherwise) {
    // Only the exact value "1" turns the services off through the skip switch. "0", "true" and an
    // empty value leave them on, as does an unrelated variable.
    const std::pair<platform::ProcessEnvironment, bool> cases[] = {
        {{}, true},
        {{{"QUORVEL_TEST_HOST", "1"}}, false},
        {{{"QUORVEL_SKIP_RUNTIME_SERVICES", "1"}}, false},
        {{{"QUORVEL_SKIP_RUNTIME_SERVICES", "0"}}, true},
        {{{"QUORVEL_SKIP_RUNTIME_SERVICES", "true"}}, true},
        {{{"QUORVEL_SKIP_RUNTIME_SERVICES", ""}}, true},
        {{{"PATH", "/usr/bin"}}, true},
    };
    for (const auto& [environment, allowed] : cases) {
        EXPECT_EQ(AppStartup::runtimeServicesAllowed(environment), allowed)
            << (environment.empty() ? "empty"
                                    : environment.begin()->first + "=" + environment.begin()->second);
    }
    EXPECT_TRUE(AppStartup::isUnderTests({{"QUORVEL_TEST_HOST", "1"}}));
    // The skip switch stops the services but does not count as being under tests; the two answers
    // are kept apart.
    EXPECT_FALSE(AppStartup::isUnderTests({{"QUORVEL_SKIP_RUNTIME_SERVICES", "1"}}));
}

TEST(AppStartup, TheTrayIconDefaultIsStoredOnlyWhereNothingIsStored) {
    // The first check needs this suite to hold no value for the key yet, because only then is the
    // default written.
    platform::UserDefaults defaults("startup-tests");
    AppStartup::registerDeveloperControlCenterDefault(defaults);
    EXPECT_EQ(defaults.value<bool>("showDeveloperControlCenter"), true);
    // A false result from set() means that the value was stored.
    ASSERT_FALSE(defaults.set("showDeveloperControlCenter", false));
    AppStartup::registerDeveloperControlCenterDefault(defaults);
    EXPECT_EQ(defaults.value<bool>("showDeveloperControlCenter"), false);
    // A string is put where a boolean belongs. Registering must look at whether something is
    // stored, not at whether it reads as a boolean; otherwise "no" would be replaced by true.
    ASSERT_FALSE(defaults.set("showDeveloperControlCenter", "no"));
    AppStartup::registerDeveloperControlCenterDefault(defaults);
    EXPECT_EQ(defaults.value<std::string>("showDeveloperControlCenter"), "no") << "any stored value stays";
}

TEST(AppStartup, TheLegacyMigrationLogsEveryReport) {
    std::ostringstream printed;
    platform::FixedClock clock(platform::Date{});
    CoreLogger logger(printed, clock);
    std::vector<std::string> entries;
    // The subscription is held in a variable for the length of the test so that it stays in force
    // while the entries arrive. Each entry is reduced to its type and message, which leaves the
    // time out of the comparison.
    const auto subscription = logger.logSubject().subscribe([&](const CoreLogger::LogEntry& entry) {
        entries.push_back((entry.type == CoreLogger::LogType::error ? "error: " : "info: ") + entry.message);
    });
    using Outcome = LegacyMetadataMigrationOutcome;
    // Five reports give four lines. The second has both an outcome and an error, and the error
    // wins. The last has neither and adds no line. The lines carry the file name alone, without
    // its directory.
    AppStartup::logLegacyMetadataMigration(
        {
            {"/home/p/Documents/accounts_metadata.json", "account_metadata", Outcome::migrated, std::nullopt},
            {"/home/p/Documents/vault_folders.json", "vault_folders", Outcome::migrated, "the disk is full"},
            {"/home/p/Documents/vault_notes_metadata.json", "vault_notes_metadata", Outcome::alreadyMigrated,
             std::nullopt},
            {"/home/p/Documents/accounts_folders.json", "account_folders", Outcome::nothingToDo,
             std::nullopt},
            {"/home/p/Documents/vault_sshkeys_metadata.json", "vault_sshkeys_metadata", std::nullopt,
             std::nullopt},
        },
        logger);
    EXPECT_EQ(entries,
              (std::vector<std::string>{
                  "info: Legacy metadata migration 'account_metadata' from accounts_metadata.json: migrated",
                  "error: Legacy metadata migration 'vault_folders' from vault_folders.json failed: the disk "
                  "is full",
                  "info: Legacy metadata migration 'vault_notes_metadata' from vault_notes_metadata.json: "
                  "alreadyMigrated",
                  "info: Legacy metadata migration 'account_folders' from accounts_folders.json: nothingToDo",
              }));
}

// What the delegate was asked to do, in order.
struct DelegateScript {
    // Filled by the callbacks that act, in call order. Posted work and routed addresses are kept
    // in fields of their own and do not appear here.
    std::vector<std::string> done;
    // Posted work is stored and not run, so a test can look at the state before it and then call
    // it by hand.
    std::vector<std::function<void()>> posted;
    // Replaced by each call, so it holds the addresses of the latest one.
    std::vector<std::string> routed;
    // Answers two callbacks at once: whether windows are visible and whether raising one
    // succeeded.
    bool visibleMainWindow = false;
    bool presentingApproval = false;

    // The callbacks hold a pointer to this script, so the script must stay in place and outlive
    // the delegate made from it. The tests declare the script first for that order of destruction.
    AppDelegate delegate(bool runtimeServicesAllowed) {
        return AppDelegate({
            .runtimeServicesAllowed = runtimeServicesAllowed,
            .startStatusItem = [this] { done.push_back("status item"); },
            .startMCPManager = [this] { done.push_back("MCP start"); },
            .stopMCPManager = [this] { done.push_back("MCP stop"); },
            .reapOrphanedProxyChildren = [this] { done.push_back("reap"); },
            .post = [this](std::function<void()> work) { posted.push_back(std::move(work)); },
            .routeOpenedURLs = [this](const std::vector<std::string>& urls) { routed = urls; },
            .raiseVisibleMainWindow =
                [this] {
                    // A failed attempt leaves no entry and returns false, which is the delegate's
                    // cue to open a new window.
                    if (visibleMainWindow) {
                        done.push_back("raise");
                    }
                    return visibleMainWindow;
                },
            .openMainWindow = [this] { done.push_back("new window"); },
            .activateApplication = [this] { done.push_back("activate"); },
            .hasVisibleWindows = [this] { return visibleMainWindow; },
            .isPresentingApproval = [this] { return presentingApproval; },
        });
    }
};

TEST(AppDelegate, LaunchingStartsTheStatusItemOnlyWithRuntimeServicesAndReapsAlways) {
    DelegateScript allowed;
    auto withServices = allowed.delegate(true);
    withServices.applicationDidFinishLaunching();
    EXPECT_EQ(allowed.done, (std::vector<std::string>{"MCP start", "reap"}))
        << "the status item waits its turn";
    ASSERT_EQ(allowed.posted.size(), 1U);
    // Running the one posted piece of work stands in for the next turn of the event loop; only
    // then does the status item start.
    allowed.posted.front()();
    EXPECT_EQ(allowed.done.back(), "status item");

    // Without runtime services nothing is posted, yet the MCP callbacks still run: a start at
    // launch, another on becoming active and a stop at the end, with the reaping after the first
    // start.
    DelegateScript skipped;
    auto withoutServices = skipped.delegate(false);
    withoutServices.applicationDidFinishLaunching();
    withoutServices.applicationDidBecomeActive();
    withoutServices.applicationWillTerminate();
    EXPECT_TRUE(skipped.posted.empty());
    EXPECT_EQ(skipped.done, (std::vector<std::string>{"MCP start", "reap", "MCP start", "MCP stop"}));
}

TEST(AppDelegate, OpenedFilesAndReopeningBringAMainWindowForward) {
    DelegateScript script;
    auto delegate = script.delegate(true);
    delegate.openURLs({"file:///tmp/a.env", "file:///tmp/b.env"});
    EXPECT_EQ(script.routed, (std::vector<std::string>{"file:///tmp/a.env", "file:///tmp/b.env"}));
    EXPECT_EQ(script.done, (std::vector<std::string>{"new window", "activate"})) << "no window: a new one";

    script.done.clear();
    // The argument says whether windows are visible. With true, the delegate reports the reopening
    // as handled and does nothing.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_TRUE(script.done.empty()) << "visible windows: nothing to do";
    // No visible windows this time, but a pending approval keeps the delegate from bringing up a
    // main window over it.
    script.presentingApproval = true;
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(script.done.empty()) << "an approval is on screen";
    script.presentingApproval = false;
    // The argument says no visible windows while raising one succeeds, so the window is raised and
    // no new one is opened.
    script.visibleMainWindow = true;
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(script.done, (std::vector<std::string>{"raise", "activate"}));
}

} // namespace
} // namespace quorvel
