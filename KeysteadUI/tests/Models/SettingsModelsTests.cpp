/*
 * Tests the models behind the settings window and the export sheet, from the duration lists they
 * offer to the texts, prompts and files they produce. The store and window tests share one fixture
 * chain: preferences live in a temporary folder, a SettingsStore writes them and announces
 * changes, and a SettingsWindowModel is built over that store with services that act on fixture
 * fields. The data is thus checked from both ends, by writing raw values under a live model and by
 * reading the model's writes through a second reader. Export tests replace encryption with a
 * function that counts its calls, and import tests replace the vault with a small fake that counts
 * imports.
 */
#include "KeysteadUI/Settings/Models/ExportSheetModel.hpp"
#include "KeysteadUI/Settings/Models/SettingsKeys.hpp"
#include "KeysteadUI/Settings/Models/SettingsWindowModel.hpp"

#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using platform::DefaultsValue;

// Drops the seconds and keeps the order, so a test can compare the wording of a list without
// fixing the value behind each row.
std::vector<std::string> labels(const std::vector<DurationChoice>& choices) {
    std::vector<std::string> result;
    for (const auto& choice : choices) {
        result.push_back(choice.label);
    }
    return result;
}

// The order matters as well as the text: the tests below name rows by position, where 2 is "30
// minutes" and 3 is "2 hours".
const std::vector<std::string> presetLabels = {"15 seconds", "1 minute", "30 minutes",
                                               "2 hours",    "8 hours",  "24 hours"};

// A stored duration that matches no preset must still be shown, so it gets a row of its own ahead
// of the presets. 7200 is a preset and selects row 3 of the plain list, while 5400 is not and
// becomes row 0, "90 minutes", with six presets after it.
TEST(SettingsChoicesTest, TheSSHApprovalChoicesFollowTheStoredValue) {
    struct Case {
        std::optional<double> stored;
        std::vector<std::string> labels;
        std::optional<std::size_t> selected;
    };
    // Builds the expected list for a value that is no preset: the extra row takes index 0 and each
    // preset moves down by one.
    auto withExtra = [](std::string first) {
        std::vector<std::string> all{std::move(first)};
        all.insert(all.end(), presetLabels.begin(), presetLabels.end());
        return all;
    };
    // The extra row is labelled with the duration that takes effect but is selected by the value
    // as stored. A stored 0 therefore reads "30 minutes" at row 0, although the preset of that
    // name is also in the list, and -5 and 100000 both read "24 hours". 90.7 loses its fraction in
    // the label. NaN falls back to "30 minutes" but selects nothing, since NaN compares unequal
    // even to itself.
    const Case cases[] = {
        {std::nullopt, presetLabels, 2},
        {7200, presetLabels, 3},
        {5400, withExtra("90 minutes"), 0},
        {0, withExtra("30 minutes"), 0},
        {-5, withExtra("24 hours"), 0},
        {100000, withExtra("24 hours"), 0},
        {90.7, withExtra("90 seconds"), 0},
        {std::numeric_limits<double>::quiet_NaN(), withExtra("30 minutes"), std::nullopt},
    };
    for (const auto& each : cases) {
        const auto choices = SettingsChoices::sshApprovalDurationChoices(each.stored);
        // The -999 is printed in a failure message when nothing was stored; it never reaches the
        // code under test.
        EXPECT_EQ(labels(choices), each.labels) << each.stored.value_or(-999);
        // With nothing stored the lookup uses 1800 seconds, the default, which is why the first
        // case expects row 2.
        EXPECT_EQ(SettingsChoices::selectedIndex(choices, each.stored.value_or(1800)), each.selected)
            << each.stored.value_or(-999);
    }
    // Zero and negative values part ways here: 0 means the default of 1800 seconds, while -5 is
    // treated like a value that is too large and becomes 86400, which is 24 hours. A value in
    // between, such as 5400, passes through unchanged.
    EXPECT_EQ(SettingsChoices::effectiveSSHSessionTTL(0), 1800);
    EXPECT_EQ(SettingsChoices::effectiveSSHSessionTTL(-5), 86400);
    EXPECT_EQ(SettingsChoices::effectiveSSHSessionTTL(100000), 86400);
    EXPECT_EQ(SettingsChoices::effectiveSSHSessionTTL(5400), 5400);
}

// The stored maximum caps the list and is itself the last row. With 3600 the presets 15, 60 and
// 1800 stay, 7200 and above go, and 3600 is added as "1 hour". With 45 just the 15 second preset
// fits below it.
TEST(SettingsChoicesTest, TheMCPAdmissionChoicesStopAtTheStoredMaximum) {
    struct Case {
        std::optional<double> maximum;
        std::vector<DurationChoice> choices;
    };
    const auto presets = SettingsChoices::durationPresets();
    // A missing, zero or negative maximum sets no cap, and 200000 lies above the largest preset of
    // 86400, so all four give the full list. At 0.5 no preset fits, and the single row keeps 0.5
    // as its value while its label says "1 second".
    const Case cases[] = {
        {std::nullopt, presets},
        {0, presets},
        {-1, presets},
        {200000, presets},
        {3600, {{15, "15 seconds"}, {60, "1 minute"}, {1800, "30 minutes"}, {3600, "1 hour"}}},
        {45, {{15, "15 seconds"}, {45, "45 seconds"}}},
        {0.5, {{0.5, "1 second"}}},
    };
    for (const auto& each : cases) {
        // Compares whole choices, seconds and label together, so a row with the right text over
        // the wrong duration fails.
        EXPECT_EQ(SettingsChoices::mcpAdmissionDurationChoices(each.maximum), each.choices)
            << each.maximum.value_or(-999);
    }
}

TEST(SettingsChoicesTest, ListsAndLabels) {
    EXPECT_EQ(labels(SettingsChoices::durationPresets()), presetLabels);
    EXPECT_EQ(labels(SettingsChoices::autoLockChoices()),
              (std::vector<std::string>{"Immediately", "1 minute", "5 minutes", "15 minutes", "30 minutes",
                                        "1 hour", "Never"}));
    // "Never" is stored as -1, so a negative number has a meaning of its own here and must not be
    // clamped as the SSH duration is.
    EXPECT_EQ(SettingsChoices::autoLockChoices().back().seconds, -1);
    // 120 seconds falls between the rows for 1 and 5 minutes. Unlike the SSH list, this one gains
    // no extra row for it, so callers must cope with an empty selection.
    EXPECT_EQ(SettingsChoices::selectedIndex(SettingsChoices::autoLockChoices(), 120), std::nullopt)
        << "a value another tool wrote selects nothing";
    // The label uses the largest unit that divides the duration without a remainder. 7200 is 2
    // whole hours, 5400 is 90 minutes because it is not a whole number of hours, and 3601 stays in
    // seconds. Negative input is shown as 0 seconds.
    const std::pair<std::int64_t, const char*> formatted[] = {
        {1, "1 second"},   {45, "45 seconds"},     {60, "1 minute"},  {5400, "90 minutes"},
        {7200, "2 hours"}, {3601, "3601 seconds"}, {-3, "0 seconds"},
    };
    for (const auto& [seconds, label] : formatted) {
        EXPECT_EQ(SettingsChoices::fullDurationLabel(seconds), label);
    }
}

// Gives a test a store over preferences kept in a temporary folder. Members are built in the order
// they are declared, and that order is needed: defaults takes the folder, and the store takes
// defaults and the address of the notification center.
class SettingsStoreTest : public ::testing::Test {
protected:
    fs::path folder = platform::paths::temporaryDirectory() / "settings-models";
    platform::UserDefaults defaults{"app.quorvel", folder};
    platform::NotificationCenter notifications;
    SettingsStore store{defaults, &notifications};

    // The folder has a fixed name, so values written by an earlier test would still be there. Each
    // key is removed before the test body runs, which is what lets tests expect the defaults.
    void SetUp() override {
        fs::create_directories(folder);
        for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
            (void)defaults.removeObject(key);
        }
    }
};

TEST_F(SettingsStoreTest, ReadsFollowThePlatformsCoercions) {
    struct Case {
        DefaultsValue stored;
        std::optional<bool> boolean;
        std::optional<double> number;
    };
    // Boolean and number are read from the same stored value by separate rules. "YES" is true but
    // no number, "120" is a number but not true, and "1" is both. Any nonzero number is true, as
    // 2.5 shows. Unknown text such as "abc" reads as false and not as absent.
    const Case cases[] = {
        {true, true, 1},
        {false, false, 0},
        {1, true, 1},
        {0, false, 0},
        {2.5, true, 2.5},
        {"YES", true, std::nullopt},
        {"true", true, std::nullopt},
        {"1", true, 1},
        {"no", false, std::nullopt},
        {"120", false, 120},
        {"abc", false, std::nullopt},
    };
    for (const auto& each : cases) {
        // A result that tests false means the write went through. The test stops otherwise, since
        // the reads below would see the value of the case before.
        ASSERT_FALSE(store.set("key", each.stored));
        EXPECT_EQ(store.boolean("key"), each.boolean);
        EXPECT_EQ(store.number("key"), each.number);
    }
    (void)defaults.removeObject("key");
    // Absence is reported as no value, which callers can tell apart from a stored false or 0 and
    // replace with their own default.
    EXPECT_EQ(store.boolean("key"), std::nullopt);
    EXPECT_EQ(store.number("key"), std::nullopt);
}

TEST_F(SettingsStoreTest, EveryWriteAnnouncesTheChange) {
    int posted = 0;
    const auto token =
        notifications.addObserver(std::string(AppInterfaceTextSize::defaultsDidChangeNotification),
                                  std::nullopt, {}, [&](const platform::Notification&) { ++posted; });
    (void)store.set(SettingsKeys::showDeveloperControlCenter, false);
    // The count is checked right after the write with no waiting, so the observer has to be called
    // before set returns.
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(DeveloperControlCenterVisibility::isVisible(store));
    (void)defaults.removeObject(SettingsKeys::showDeveloperControlCenter);
    // The removal above goes to the preferences directly and leaves the key absent, which has to
    // read differently from the false written before it.
    EXPECT_TRUE(DeveloperControlCenterVisibility::isVisible(store)) << "never written reads as shown";
    // The observer refers to a local counter, while the notification center is a fixture member
    // that outlives this function, so it is unregistered before the counter goes away.
    notifications.removeObserver(token);
}

// Adds the services a window model needs, with the command line tool reduced to a few fields. The
// callbacks capture the fixture, so a test steers the model by setting those fields and sees its
// calls by reading them.
class SettingsWindowModelTest : public SettingsStoreTest {
protected:
    // Returns a new set of services on each call, which a test may extend before handing it to a
    // model. The sets still share the fixture's state: an install through one model is visible to
    // another.
    SettingsServices services() {
        SettingsServices result;
        result.computeCLIStatus = [this] { return cli; };
        result.installCLI = [this] {
            // The throw comes before the installed flag is set, so a failed install leaves the
            // tool's status as it was.
            if (installError) {
                throw platform::LocalizedError(0, *installError);
            }
            cli.isInstalled = true;
        };
        result.uninstallCLI = [this] { cli.isInstalled = false; };
        result.ensureShellIntegration = [this] { ++shellChecks; };
        result.notifications = &notifications;
        result.distributedNotifications = &distributed;
        return result;
    }

    // Builds the model and also reports the window as shown, as the two steps are separate. Tests
    // that need other services, or that ask for texts before the window appears, construct the
    // model themselves.
    std::unique_ptr<SettingsWindowModel> window(std::optional<fs::path> initial = std::nullopt) {
        auto model = std::make_unique<SettingsWindowModel>(store, services(), initial);
        model->windowShown();
        return model;
    }

    // Works over the default folder, which is also the one the listener in the SSH duration test
    // opens; a different folder on either side would keep the notification from arriving.
    platform::DistributedNotificationCenter distributed{
        platform::DistributedNotificationCenter::defaultFolder()};
    CLIToolStatus cli;
    std::optional<std::string> installError;
    int shellChecks = 0;
};

// Relies on the preferences being empty after SetUp, so each value here comes from a fallback and
// none from storage.
TEST_F(SettingsWindowModelTest, AFreshInstallationShowsEveryDefault) {
    const auto model = window();
    EXPECT_EQ(model->selectedTab(), SettingsTab::general);
    EXPECT_EQ(model->cliSessionTTL(), 15);
    const auto ssh = model->sshApprovalChoices();
    // The index is used without a check, so the default duration must be one of the offered
    // choices. The same holds for the two lists below.
    EXPECT_EQ(ssh[*SettingsChoices::selectedIndex(ssh, model->sshSessionTTL())].label, "30 minutes");
    const auto mcp = model->mcpAdmissionChoices();
    EXPECT_EQ(mcp[*SettingsChoices::selectedIndex(mcp, model->mcpAdmissionTTL())].label, "30 minutes");
    const auto& lock = SettingsChoices::autoLockChoices();
    EXPECT_EQ(lock[*SettingsChoices::selectedIndex(lock, model->autoLockTimeout())].label, "Immediately");
    EXPECT_EQ(model->passwordLength(), 20);
    for (const auto each : {PasswordCharacterClass::uppercase, PasswordCharacterClass::lowercase,
                            PasswordCharacterClass::numbers, PasswordCharacterClass::symbols}) {
        EXPECT_TRUE(model->includes(each));
    }
    EXPECT_EQ(model->textSize(), AppInterfaceTextSize::Size::small);
    EXPECT_TRUE(model->cliAccessEnabled());
    EXPECT_FALSE(model->mcpAccessEnabled());
    EXPECT_TRUE(model->showDeveloperControlCenter());
    EXPECT_TRUE(model->previewPassword().empty());
    EXPECT_EQ(model->prompt(), std::nullopt);
    EXPECT_EQ(model->appVersionText(), "1.0 (1)");
}

// The hint depends on three states: no callback set and an available status area both give none,
// and an unavailable one gives a hint. The clipboard text exists in the last two states and
// changes just the place it points to.
TEST_F(SettingsWindowModelTest, SaysWhereTheMenuIsWhenNoStatusAreaAnswers) {
    EXPECT_EQ(window()->statusAreaHint(), std::nullopt) << "nobody asked";
    for (const bool available : {true, false}) {
        auto withTray = services();
        withTray.statusAreaAvailable = [available] { return available; };
        // The texts are asked for without windowShown, so they must not depend on work done when
        // the window appears.
        SettingsWindowModel model(store, std::move(withTray), std::nullopt);
        EXPECT_EQ(model.statusAreaHint().has_value(), !available);
        // The unavailable shortcut's hint sends the person where the menu is.
        EXPECT_EQ(
            model.clipboardShortcutHint(),
            std::string("The Super+Shift+I clipboard shortcut is unavailable, usually because another app "
                        "uses it. Use Store Clipboard in Quorvel from ") +
                (available ? "the tray icon" : "the main window's Developer Control Center menu") +
                ", or Add secrets in Vault.");
    }
}

// The SSH agent's texts promise a user service only where a user service
// manager answers; elsewhere they say how to start the agent by hand.
TEST_F(SettingsWindowModelTest, TheSSHAgentTextsSayWhatStartsTheAgentHere) {
    // This is handed to the model as startByHand and must come back word for word inside the
    // switch text, since a person is meant to copy it into a shell.
    const std::string command = "QUORVEL_ROLE=ssh-agent /p/libexec/quorvel/quorvel-foreground "
                                "/p/libexec/quorvel/quorvel-headless";
    const struct {
        bool manager;
        const char* switchText;
        const char* repairText;
        const char* failureText;
    } cases[] = {
        {true, "Installs a systemd user service so `git`/`ssh` reach Quorvel's keys with the app closed.",
         "Reinstalls the systemd user service that provides the SSH agent socket. Use this if `git push` or "
         "`ssh` fails with \u201cPermission denied (publickey)\u201d after a Quorvel update or reinstall.",
         "Repair failed. Check `journalctl --user -u Quorvel.SSHAgent` for errors."},
        {false,
         "No user service manager answers here, so no service starts the agent: start it by hand in a shell "
         "of "
         "its own with `QUORVEL_ROLE=ssh-agent /p/libexec/quorvel/quorvel-foreground "
         "/p/libexec/quorvel/quorvel-headless`; `git`/`ssh` reach Quorvel's keys while it runs.",
         "No service to reinstall here. If `git push` or `ssh` fails with \u201cPermission denied "
         "(publickey)\u201d, check that the agent started by hand, as above, still runs.",
         "Repair failed: no user service manager answers here. Start the agent by hand, as above."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.manager);
        auto withAgent = services();
        // The socket is reported missing in both cases, so the difference between the texts comes
        // from the service manager alone.
        withAgent.sshAgent = SSHAgentSocketHandler{.socketExists = [] { return false; },
                                                   .serviceManagerAnswers = each.manager,
                                                   .startByHand = command};
        SettingsWindowModel model(store, std::move(withAgent), std::nullopt);
        EXPECT_EQ(model.sshAgentSwitchDescription(), each.switchText);
        EXPECT_EQ(model.sshRepairDescription(), each.repairText);
        EXPECT_EQ(model.sshRepairFailureText(), each.failureText);
    }
}

// Guards the agreement between the two sides on key names and value types. The window model writes
// with its setters and the bridge's own readers read the result, so a key changed on one side
// shows up here.
TEST_F(SettingsWindowModelTest, WritesLandWhereTheBridgeReadsThem) {
    const auto model = window();
    model->setCLISessionTTL(28800);
    model->setMCPAccessEnabled(true);
    model->setCLIAccessEnabled(false);
    model->setMCPAdmissionTTL(60);
    // A second store over the same folder: another process, as the bridge.
    platform::UserDefaults bridge("app.quorvel", folder);
    // This reader shares no memory with the model's preferences, so the values have to be in the
    // folder by the time the setters return.
    EXPECT_EQ(BridgeSettings::cliSessionTTL(bridge), 28800);
    EXPECT_TRUE(MCPAccessSettings::isEnabled(bridge));
    EXPECT_FALSE(BridgeSettings::isCLIAccessEnabled(bridge));
    EXPECT_EQ(BridgeSettings::mcpAdmissionTTL(bridge), 60);
    EXPECT_FALSE(model->durationPickersEnabled()) << "the pickers grey out with CLI access off";
    EXPECT_EQ(model->cliSessionTTL(), 28800) << "and keep their values";
}

TEST_F(SettingsWindowModelTest, GeneralTabBoundsAndParsing) {
    struct Case {
        DefaultsValue stored;
        std::int64_t length;
    };
    const auto model = window();
    // Stored values are bounded to 8 to 64 when read: 100 gives 64 and 2 gives 8. A fraction is
    // cut off, so 12.9 gives 12, and text that is no number gives the default of 20.
    for (const auto& each : {Case{100, 64}, Case{2, 8}, Case{33, 33}, Case{12.9, 12}, Case{"x", 20}}) {
        // Written through the store behind a model that already exists, so passwordLength must
        // read the stored value on each call and not keep a copy.
        ASSERT_FALSE(store.set(SettingsKeys::passwordLength, each.stored));
        EXPECT_EQ(model->passwordLength(), each.length);
    }
    // The setter applies the bound as well, so what lands in storage is 64 and not 1000; other
    // readers of the key then need no clamp for values set here.
    model->setPasswordLength(1000);
    EXPECT_EQ(store.number(SettingsKeys::passwordLength), 64);

    // Names are matched exactly, case included. "Medium" with a capital and an empty string are
    // both unknown and fall back to small.
    for (const char* other : {"Medium", "LARGE", "huge", ""}) {
        ASSERT_FALSE(store.set(SettingsKeys::appInterfaceTextSize, other));
        EXPECT_EQ(model->textSize(), AppInterfaceTextSize::Size::small) << other;
    }
    model->setTextSize(AppInterfaceTextSize::Size::large);
    EXPECT_EQ(store.text(SettingsKeys::appInterfaceTextSize), "large");

    model->setPasswordLength(12);
    model->setIncludes(PasswordCharacterClass::symbols, false);
    model->setIncludes(PasswordCharacterClass::uppercase, false);
    model->generatePasswordPreview();
    EXPECT_EQ(model->previewPassword().size(), 12U);
    // Finding no character outside lower case letters and digits shows that both switched off
    // classes stay out of the sample.
    EXPECT_EQ(model->previewPassword().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    model->setPasswordLength(40);
    EXPECT_EQ(model->previewPassword().size(), 12U) << "only the button makes a new sample";
    // Upper case and symbols are already off from above, so with these two no class is left to
    // draw from. The preview must then be cleared, or the old sample of 12 characters would
    // remain.
    model->setIncludes(PasswordCharacterClass::lowercase, false);
    model->setIncludes(PasswordCharacterClass::numbers, false);
    model->generatePasswordPreview();
    EXPECT_TRUE(model->previewPassword().empty()) << "no class leaves no sample";
}

// Two channels are watched. The coverage notice stays within the process and is counted directly,
// while the SSH notice travels between centers and arrives on its own time, so it needs a lock and
// a wait.
TEST_F(SettingsWindowModelTest, SwitchingMCPOnAndChangingSSHTimeAreAnnouncedOncePerChange) {
    int coverage = 0;
    const auto token =
        notifications.addObserver(std::string(MCPAccessSettings::coverageNotificationName), std::nullopt, {},
                                  [&](const platform::Notification&) { ++coverage; });
    // The mutex, the condition variable and the list are declared before the listener. They are
    // therefore destroyed after it, and its callback never refers to something already gone.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<platform::Notification> received;
    // A separate center from the one the model posts through, so the test shows that the notice
    // reaches another listener and not just the poster.
    platform::DistributedNotificationCenter listener(
        platform::DistributedNotificationCenter::defaultFolder());
    const auto sshToken =
        listener.addObserver(std::string(sshJITSettingsChangedNotificationName), std::nullopt, {},
                             [&](const platform::Notification& notification) {
                                 const std::lock_guard guard(mutex);
                                 received.push_back(notification);
                                 arrived.notify_all();
                             });
    const auto model = window();
    EXPECT_EQ(coverage, 0) << "opening the window announces nothing";
    model->setMCPAccessEnabled(true);
    model->setMCPAccessEnabled(false);
    // Access was switched on and then off, and the count is 1: switching off announces nothing on
    // this channel.
    EXPECT_EQ(coverage, 1);
    model->setSSHSessionTTL(7200);
    // Repeats the stored value on purpose. The first call moves the duration from its default of
    // 1800 to 7200 and is announced, the second changes nothing.
    model->setSSHSessionTTL(7200);
    std::unique_lock lock(mutex);
    // Returns as soon as the first notice is in, or after five seconds. The result is not looked
    // at because the size check below fails on a timeout too.
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); });
    lock.unlock();
    // Leaves time for a second, unwanted notice to arrive, as the wait above ends at the first.
    // The lock is released meanwhile because the callback needs it to record anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lock.lock();
    ASSERT_EQ(received.size(), 1U) << "a write of the same duration is no change";
    EXPECT_EQ(received.front().object, "app.quorvel.settings");
    notifications.removeObserver(token);
    listener.removeObserver(sshToken);
}

TEST_F(SettingsWindowModelTest, TheCommandLineToolsOperationsReportTheirOutcome) {
    const auto model = window();
    EXPECT_EQ(shellChecks, 0) << "not installed: no shell check";
    model->runCLIOperation(CLIOperation::install);
    ASSERT_TRUE(model->prompt());
    EXPECT_EQ(model->prompt()->title, "CLI Installed");
    EXPECT_TRUE(model->cliStatus().isInstalled);
    model->dismissPrompt();
    model->setCLIAccessEnabled(false);
    model->setCLIAccessEnabled(true);
    // The count runs from the start of the test, so it also shows that installing the tool and
    // switching access off make no check of their own.
    EXPECT_EQ(shellChecks, 1) << "switching access on checks the shell integration once";
    model->runCLIOperation(CLIOperation::uninstall);
    EXPECT_EQ(model->prompt()->title, "CLI Uninstalled");
    EXPECT_EQ(model->prompt()->message.find("Shell integration"), std::string::npos);
    // From here the install callback throws this text. The prompt must carry it unchanged, and the
    // busy flag must be cleared on the failing path too, or the window would look as if it were
    // still installing.
    installError = "CLI binary not found in the Quorvel install. Please reinstall Quorvel.";
    model->runCLIOperation(CLIOperation::install);
    EXPECT_EQ(model->prompt()->kind, SettingsWindowModel::PromptKind::cliError);
    EXPECT_EQ(model->prompt()->message, *installError);
    EXPECT_FALSE(model->isInstallingCLI());

    struct Case {
        CLIToolStatus status;
        bool outOfDate;
    };
    // A tool counts as out of date only when it is installed and something known differs, either
    // the path it points to or its version. With paths "/a" and "/b" the answer is true when
    // installed and false when not. An installed tool with no paths or versions known is not out
    // of date.
    const Case cases[] = {
        {{.isInstalled = false, .installedTarget = "/a", .bundledHelperPath = "/b"}, false},
        {{.isInstalled = true}, false},
        {{.isInstalled = true, .installedTarget = "/a", .bundledHelperPath = "/b"}, true},
        {{.isInstalled = true, .installedTarget = "/a", .bundledHelperPath = "/a"}, false},
        {{.isInstalled = true, .installedVersion = "1.0", .bundledVersion = "1.1"}, true},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(each.status.isOutOfDate(), each.outOfDate);
    }
}

TEST(SettingsResultTextsTest, NounsAndSummaries) {
    EXPECT_EQ(SettingsWindowModel::vaultImportSummary(SettingsVaultKind(VaultItemType::sshKey), 1),
              "Imported 1 SSH key.");
    EXPECT_EQ(SettingsWindowModel::vaultImportSummary(SettingsVaultKind(VaultItemType::apiKey), 3),
              "Imported 3 API keys.");
    // An import of no single kind uses the general noun "vault items"; the kind otherwise picks
    // the noun and the count its plural.
    EXPECT_EQ(SettingsWindowModel::vaultImportSummary(SettingsVaultKind(), 12), "Imported 12 vault items.");
    EXPECT_EQ(SettingsWindowModel::accountImportSummary(1), "Imported 1 account.");
    // A file with accounts the import skipped says how many.
    const struct {
        std::int64_t count;
        std::int64_t total;
        const char* summary;
    } skips[] = {
        {10, 10, "Imported 10 accounts."},
        {10, 12, "Imported 10 accounts. Skipped 2 accounts already in Quorvel or unreadable."},
        {0, 1, "Imported 0 accounts. Skipped 1 account already in Quorvel or unreadable."},
        {3, 2, "Imported 3 accounts."},
    };
    for (const auto& each : skips) {
        EXPECT_EQ(SettingsWindowModel::accountImportSummary(each.count, each.total), each.summary);
    }
    EXPECT_EQ(SettingsWindowModel::exportFileNamePrefix(VaultItemType::sshKey, false),
              "quorvel-vault-ssh-keys-backup");
}

// A seal that says what it sealed and how often: the format itself is
// the app's, tested with it.
ExportSheetModel::Encrypt countingSeal(int& calls) {
    // The result has the form count:password:payload, so one comparison shows which call made it
    // and what it was given. The counter is held by reference: it must outlive the sheet, and
    // sheets given the same counter add to one total.
    return [&calls](std::span<const std::uint8_t> payload, std::string_view password) {
        ++calls;
        return platform::SecretBytes(std::to_string(calls) + ":" + std::string(password) + ":" +
                                     std::string(payload.begin(), payload.end()));
    };
}

TEST(ExportSheetModelTest, ReadinessNamesAndPayloads) {
    const platform::SecretBytes data(std::string_view("{\"items\":[]}"));
    int seals = 0;
    ExportSheetModel sheet(data, {.fileNamePrefix = "quorvel-backup"}, countingSeal(seals));
    EXPECT_TRUE(sheet.isEncrypting()) << "encryption starts on";
    EXPECT_FALSE(sheet.isReadyToExport());
    // While the sheet is not ready it gives no payload, and the count below shows that the seal is
    // not even tried with an empty password.
    EXPECT_FALSE(sheet.payload());
    EXPECT_EQ(seals, 0);
    struct Case {
        const char* password;
        const char* confirmation;
        bool ready;
        bool mismatch;
    };
    // A mismatch is reported once the confirmation has text in it, so "abc" with an empty
    // confirmation is not ready but shows no complaint yet. The comparison is exact: a change of
    // case or a trailing space counts as different.
    for (const auto& each : {Case{"", "", false, false}, Case{"abc", "", false, false},
                             Case{"abc", "abd", false, true}, Case{"abc", "ABC", false, true},
                             Case{"abc", "abc ", false, true}, Case{"abc", "abc", true, false}}) {
        sheet.setPassword(each.password);
        sheet.setConfirmation(each.confirmation);
        EXPECT_EQ(sheet.isReadyToExport(), each.ready) << each.password << "/" << each.confirmation;
        EXPECT_EQ(sheet.showsMismatch(), each.mismatch) << each.password << "/" << each.confirmation;
    }
    const auto noon = std::chrono::system_clock::from_time_t(1772712000); // 5 March 2026, 12:00 UTC
    // The 15 characters are the prefix and its hyphen. What follows up to the extension is left
    // open here.
    EXPECT_EQ(sheet.suggestedFileName(noon).substr(0, 15), "quorvel-backup-");
    EXPECT_TRUE(sheet.suggestedFileName(noon).ends_with(".quorvel"));
    EXPECT_EQ(sheet.payload()->view(), "1:abc:{\"items\":[]}");
    EXPECT_EQ(sheet.payload()->view(), "2:abc:{\"items\":[]}") << "sealed anew on every press";

    // Without encryption the passwords no longer matter for readiness. The payload is then the
    // data itself, and the seal count stays at the 2 reached above.
    sheet.setEncryptExport(false);
    EXPECT_TRUE(sheet.isReadyToExport());
    EXPECT_TRUE(sheet.showsPlaintextWarning());
    EXPECT_TRUE(sheet.suggestedFileName(noon).ends_with(".json"));
    EXPECT_EQ(sheet.payload()->view(), data.view());
    EXPECT_EQ(seals, 2);

    ExportSheetModel shared(data,
                            {.fileNamePrefix = "quorvel-workspace-api-secrets", .requiresEncryption = true},
                            countingSeal(seals));
    // The call is accepted but has no effect when encryption is required, so the rule is kept by
    // the model and does not rest on the window hiding the switch.
    shared.setEncryptExport(false);
    EXPECT_TRUE(shared.isEncrypting()) << "required encryption has no switch";
    EXPECT_EQ(shared.subtitle(), "Choose a password before sharing this folder");

    ExportSheetModel failing(data, {.fileNamePrefix = "p"},
                             [](std::span<const std::uint8_t>, std::string_view) -> platform::SecretBytes {
                                 throw platform::LocalizedError(0, "The export could not be encrypted.");
                             });
    failing.setPassword("x");
    failing.setConfirmation("x");
    // The exception from the seal must not leave payload: the caller gets nothing back and finds
    // the message in error.
    EXPECT_FALSE(failing.payload());
    EXPECT_EQ(failing.error(), "The export could not be encrypted.");
}

TEST(ExportSheetModelTest, SavedFilesAreTheUsersAloneAndFailuresShow) {
    const auto folder = platform::paths::temporaryDirectory() / "export-sheet";
    fs::create_directories(folder);
    int seals = 0;
    ExportSheetModel sheet(platform::SecretBytes(std::string_view("secret")), {.fileNamePrefix = "p"},
                           countingSeal(seals));
    // Encryption starts on and no password is set, so the save below would have nothing to write
    // without this.
    sheet.setEncryptExport(false);
    ASSERT_TRUE(sheet.save(folder / "out.json"));
    // The word struct is needed because the function stat has the same name as the type.
    struct ::stat info {};
    ASSERT_EQ(::stat((folder / "out.json").c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner read and
    // write and gives group and others nothing, which matters most for an export in plain text.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The file system's own words are a developer's: the sheet says what
    // to do instead.
    EXPECT_FALSE(sheet.save(folder / "missing-folder" / "out.json"));
    // Saving does not create the missing folder; it fails, and the message tells the person what
    // to check.
    EXPECT_EQ(
        sheet.error(),
        "The export could not be saved. Check that the folder can be written and has room, then try again.");
}

// A vault of three items whose documents are plain text; "sealed:" before
// one is its encrypted export, opened by the password "pw".
class ThreeItemData final : public SettingsDataStore {
public:
    // The number given here is what the preview reports as already present, which decides whether
    // the overwrite question comes up.
    explicit ThreeItemData(std::int64_t duplicates) : duplicates_(duplicates) {}

    SettingsImportPreview previewAccountImport(std::span<const std::uint8_t>) override { return {}; }
    std::int64_t importAccounts(std::span<const std::uint8_t>, bool) override { return 0; }
    SettingsVaultKind detectVaultPayloadKind(std::span<const std::uint8_t>) override { return std::nullopt; }
    SettingsImportPreview previewVaultImport(std::span<const std::uint8_t> data) override {
        // Refuses sealed data, so a model that previews before it decrypts fails here instead of
        // showing a made up count.
        if (isEncryptedExport(data)) {
            throw std::runtime_error("not a document");
        }
        return {3, duplicates_};
    }
    std::int64_t importVault(std::span<const std::uint8_t>, bool) override {
        // Counts the calls and not the items, so a test can tell no import from one import and
        // from an accidental second one.
        ++imports;
        return 3;
    }
    void exportAccounts(SettingsExportDone done) override {
        done({.data = platform::SecretBytes(), .failure = {}});
    }
    void exportVaultItems(std::optional<VaultItemType>, SettingsExportDone done) override {
        done({.data = platform::SecretBytes(), .failure = {}});
    }
    void deleteAllAccounts() override {}
    void deleteAllVaultItems() override {}
    std::size_t sshKeyCount() override { return 0; }
    bool isEncryptedExport(std::span<const std::uint8_t> data) override {
        return std::string_view(reinterpret_cast<const char*>(data.data()), data.size())
            .starts_with("sealed:");
    }
    platform::SecretBytes decryptExport(std::span<const std::uint8_t> envelope,
                                        std::string_view password) override {
        if (password != "pw") {
            throw SettingsDecryptionError("wrong");
        }
        // Skips the seven characters of "sealed:", turning "sealed:{}" into "{}". The input must
        // start with that prefix, as the subtraction is unsigned and would wrap for anything
        // shorter.
        return platform::SecretBytes(
            std::string_view(reinterpret_cast<const char*>(envelope.data()) + 7, envelope.size() - 7));
    }
    platform::SecretBytes encryptExport(std::span<const std::uint8_t>, std::string_view) override {
        return {};
    }

    int imports = 0;

private:
    std::int64_t duplicates_;
};

// A file handed to the app from outside is imported only once the person
// confirms the path and the count, Cancel leaving the vault untouched:
// plain or encrypted, with duplicates or without.
TEST_F(SettingsWindowModelTest, EveryFileHandedToTheAppAsksBeforeItImports) {
    struct Case {
        bool encrypted;
        std::int64_t duplicates;
    };
    using Kind = SettingsWindowModel::PromptKind;
    const auto file = folder / "handed.json";
    for (const Case each : {Case{false, 0}, Case{false, 1}, Case{true, 0}, Case{true, 2}}) {
        SCOPED_TRACE(::testing::Message()
                     << "encrypted " << each.encrypted << ", duplicates " << each.duplicates);
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before a model opens the file. Truncating removes what the case before left there.
        std::ofstream(file, std::ios::trunc) << (each.encrypted ? "sealed:{}" : "{}");
        for (const bool import : {false, true}) {
            // Made anew for each answer, so the import count starts at 0. It is declared before
            // the model, which holds a pointer to it through the settings.
            ThreeItemData data(each.duplicates);
            auto settings = services();
            settings.data = &data;
            SettingsWindowModel model(store, std::move(settings), file);
            model.windowShown();
            if (each.encrypted) {
                ASSERT_TRUE(model.prompt());
                ASSERT_EQ(model.prompt()->kind, Kind::decryption);
                // The right password leads to the same confirmation as a plain file. Decrypting
                // does not count as consent, so nothing may be imported yet.
                model.decryptPendingImport("pw");
            }
            ASSERT_TRUE(model.prompt());
            EXPECT_EQ(model.prompt()->kind, Kind::confirmOpenedImport);
            EXPECT_EQ(model.prompt()->message, "Import 3 items from " + file.string() + "?");
            EXPECT_EQ(data.imports, 0) << "imported before the person answered";
            model.confirmOpenedImport(import);
            if (!import) {
                EXPECT_EQ(data.imports, 0);
                EXPECT_FALSE(model.prompt());
                continue;
            }
            // Duplicates bring a second question after the first is confirmed. Answering it with
            // false still leads to one import, as the count below shows, so it decides about
            // overwriting and does not cancel.
            if (each.duplicates > 0) {
                ASSERT_TRUE(model.prompt());
                EXPECT_EQ(model.prompt()->kind, Kind::vaultOverwrite);
                model.resolveVaultOverwrite(false);
            }
            EXPECT_EQ(data.imports, 1);
        }
    }
}

} // namespace
} // namespace quorvel
