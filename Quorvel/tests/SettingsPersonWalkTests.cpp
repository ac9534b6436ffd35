// The settings window of the installed app on a real X server, used by a
// user with a login password as a person uses it, with the installed bridge
// started by hand beside it showing its approval panels on the same screen:
// what the person picks in Settings is what the terminal then meets.

#include "InstalledAppPerson.hpp"
#include "WindowPicture.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"
#include "KeysteadData/Services/DataServices.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "TestSupport/OwnLoopback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The settings window's controls, by the names a screen reader reads.
const std::map<std::string, testing::Named> settingsPersonControls = {
    {"Security", {"Security", "", "Settings"}},
    {"Data", {"Data", "", "Settings"}},
    {"CLI access", {"Allow Command Line Interface to access secrets"}},
    {"MCP integrations", {"Allow MCP integrations"}},
    // A picker reads as its choice: the session's is the one after the
    // tray switch.
    {"Session duration", {"", "combo box", "Show Developer Control Center in system tray"}},
    {"Delete All Data", {"Delete All Data\u2026"}},
    {"Import Accounts", {"Import Accounts\u2026"}},
    {"Export Vault", {"Export Vault\u2026"}},
    {"Done", {"Done", "", "Settings"}},
};

constexpr const char* demoSecret = "correct horse staple";

class SettingsPersonWalk : public testing::InstalledAppPerson {
protected:
    SettingsPersonWalk() { readsControls_ = true; }

    // A password item and an OTP account in the user's vault.
    void seedVault() {
        InstalledAppPerson::seedVault([](DataServices& services) {
            const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
            services.vaultRepository().addPassword(
                PasswordItem(platform::Uuid::random(), {.name = "demo",
                                                        .username = "deploy",
                                                        .password = platform::SecretBytes(demoSecret),
                                                        .common = {.createdAt = now, .modifiedAt = now}}));
            services.accountRepository().addAccount(Account(
                platform::Uuid::random(), "Walkhub", "walker@example.com", std::nullopt,
                platform::SecretBytes(std::string_view("12345678901234567890")), OTPAlgorithm::sha1, 6,
                OTPType::totp, 30, 0, now, now, false, true, false, std::nullopt, std::nullopt, false));
        });
    }

    // The settings window, opened from the main window as a person does.
    std::string openSettings(const std::string& main) {
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", main}));
        (void)xdotool({"key", "ctrl+comma"});
        const auto settings = window("^Settings$");
        EXPECT_TRUE(settings) << app_->output();
        if (settings) {
            EXPECT_TRUE(xdotool({"windowfocus", "--sync", *settings}));
        }
        return settings.value_or("");
    }

    // How often the app said its settings window carries a Done button.
    std::size_t doneButtons() const {
        const std::string said = app_->output();
        std::size_t count = 0;
        for (auto at = said.find("carries a Done button"); at != std::string::npos;
             at = said.find("carries a Done button", at + 1)) {
            ++count;
        }
        return count;
    }

    // The whole screen, windows and dialogs as they stand.
    void shootScreen(const std::string& name) {
        Display* reader = XOpenDisplay(display_.c_str());
        ASSERT_NE(reader, nullptr);
        settle();
        testing::saveWindowPicture(reader, std::to_string(DefaultRootWindow(reader)), root_->path(), name);
        XCloseDisplay(reader);
    }

    void press(const std::string& control) {
        ASSERT_NO_FATAL_FAILURE(clickOn(settingsPersonControls.at(control)));
        settle();
    }
};

// The session length picked in Settings is the one a terminal's unlock
// gets: a read inside it goes unasked, one after it is asked again. Then
// CLI access switched off refuses a read, and the Data tab's erase, asked
// twice, leaves nothing for the tool to list.
TEST_F(SettingsPersonWalk, TheTerminalMeetsTheSessionLengthAccessAndEraseChosenInSettings) {
    // A day's sessions before the person picks the shortest.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("cliSessionTTL", 86400.0));
    ASSERT_NO_FATAL_FAILURE(seedVault());
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    const auto settings = openSettings(*main);
    ASSERT_FALSE(settings.empty());
    press("Security");

    // With CLI access off the bridge refuses a read at once, unasked.
    press("CLI access");
    EXPECT_TRUE(waitUntil([&] {
        return protectedDefault("cliAccessEnabled") == platform::DefaultsValue(false);
    })) << app_->output();
    const auto refused = tool({"get", "password", "demo"});
    EXPECT_NE(refused.termination.status, 0) << refused.standardOutput;
    EXPECT_NE(refused.standardError.find("CLI access is disabled"), std::string::npos)
        << refused.standardError;
    EXPECT_EQ(refused.standardOutput.find(demoSecret), std::string::npos);
    press("CLI access");
    EXPECT_TRUE(
        waitUntil([&] { return protectedDefault("cliAccessEnabled") == platform::DefaultsValue(true); }));

    // The session picker, turned into the window by the wheel beside the
    // cards, where no picker takes it, and opened: its first choice is the
    // shortest.
    ASSERT_TRUE(scrollTo(settingsPersonControls.at("Session duration"), settings, {8, 300}));
    press("Session duration");
    (void)xdotool({"key", "Up", "Up", "Up", "Up", "Up", "Up", "Return"});
    EXPECT_TRUE(waitUntil([&] { return protectedDefault("cliSessionTTL") == platform::DefaultsValue(15.0); }))
        << app_->output();
    EXPECT_FALSE(protectedDefault("sshSessionTTL")) << "another picker was changed";
    shoot(settings, "settings-security-shortest-session");

    // In one terminal: the unlock is asked; a read at once is not; after
    // the 15 seconds a read is asked again. Each asking is one password
    // dialog the person answers.
    startPerson(*main);
    const auto session =
        inXterm(quorvel() + " unlock; echo unlock=$?; " + quorvel() + " get password demo; echo inside=$?; " +
                quorvel() + " list; sleep 20; " + quorvel() + " get password demo; echo after=$?");
    for (const char* step : {"unlock=0", "inside=0", "after=0"}) {
        EXPECT_NE(session.output.find(step), std::string::npos) << step << "\n"
                                                                << session.output << helpers_->output();
    }
    EXPECT_NE(session.output.find("15 seconds"), std::string::npos) << session.output;
    EXPECT_NE(session.output.find("Walkhub"), std::string::npos) << "the account is listed\n"
                                                                 << session.output;
    const auto secret = session.output.find(demoSecret);
    ASSERT_NE(secret, std::string::npos) << session.output;
    EXPECT_NE(session.output.find(demoSecret, secret + 1), std::string::npos) << session.output;
    EXPECT_EQ(answered_, 2) << "the unlock and the read after the session are asked, the read inside it not\n"
                            << helpers_->output();

    // Erase: Cancel at the first question keeps everything; Continue, then
    // Delete Everything, erases the accounts and the vault.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", settings}));
    press("Data");
    press("Delete All Data");
    auto asked = window("^Delete All Data\\?$");
    ASSERT_TRUE(asked) << app_->output();
    shoot(*asked, "settings-erase-first");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *asked}));
    (void)xdotool({"key", "Escape"});
    EXPECT_TRUE(gone(*asked, "^Delete All Data\\?$"));
    press("Delete All Data");
    asked = window("^Delete All Data\\?$");
    ASSERT_TRUE(asked) << app_->output();
    // Cancel is the default; the other button is Continue.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *asked}));
    (void)xdotool({"key", "Tab", "space"});
    const auto sure = window("^Are you absolutely sure\\?$");
    ASSERT_TRUE(sure) << app_->output();
    shoot(*sure, "settings-erase-second");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sure}));
    (void)xdotool({"key", "Tab", "space"});
    const auto done = window("^All Data Deleted$");
    ASSERT_TRUE(done) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *done}));
    (void)xdotool({"key", "Return"});

    const auto listed = inXterm(quorvel() + " list --format json");
    EXPECT_EQ(listed.status, 0) << listed.output << helpers_->output();
    EXPECT_EQ(listed.output.find("demo"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Walkhub"), std::string::npos) << listed.output;
    const auto open = listed.output.find('{');
    ASSERT_NE(open, std::string::npos) << listed.output;
    const auto shown = platform::json::parse(listed.output.substr(open, listed.output.rfind('}') - open + 1));
    int kinds = 0;
    for (const auto& [kind, items] : shown.items()) {
        if (items.is_array()) {
            ++kinds;
            EXPECT_TRUE(items.empty()) << kind << ": " << items.dump();
        }
    }
    EXPECT_GT(kinds, 0) << shown.dump();
    stopPerson();
}

// MCP integrations switched on in Settings start the app's MCP manager from
// the terminal (on its fixed ports, in a network of the test's own); off,
// the tool is refused with the text that names the switch.
TEST_F(SettingsPersonWalk, TheMCPManagerStartsOnlyOnceMCPIsSwitchedOnInSettings) {
    if (const auto why = testing::useOwnLoopback()) {
        GTEST_SKIP() << *why;
    }
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(app_->waitFor("MCP Manager control is served")) << app_->output();
    const auto refused = tool({"mcp", "start", "--no-open"});
    EXPECT_NE(refused.termination.status, 0) << refused.standardOutput;
    EXPECT_NE(refused.standardError.find(
                  "MCP Integrations are disabled. Enable MCP Integrations in Quorvel Settings > Security > "
                  "Developer Access, then retry."),
              std::string::npos)
        << refused.standardError << refused.standardOutput;

    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    const auto settings = openSettings(*main);
    ASSERT_FALSE(settings.empty());
    press("Security");
    press("MCP integrations");
    EXPECT_TRUE(waitUntil([&] {
        return protectedDefault("mcpAccessEnabled") == platform::DefaultsValue(true);
    })) << app_->output();
    const auto started = tool({"mcp", "start", "--no-open"});
    EXPECT_EQ(started.termination.status, 0) << started.standardError << app_->output();
    EXPECT_EQ(testing::rowValue(started.standardOutput, "MCP Manager"), "running") << started.standardOutput;
    const auto stopped = tool({"mcp", "stop"});
    EXPECT_EQ(testing::rowValue(stopped.standardOutput, "MCP Manager"), "stopped") << stopped.standardError;
}

// Without a window manager, which would frame it with a close control, the
// settings window carries a Done button, and Escape closes it as Ctrl+W
// does; under a window manager it has none of its own and closes by key.
TEST_F(SettingsPersonWalk, TheSettingsWindowClosesWithOrWithoutAWindowManager) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    auto settings = openSettings(*main);
    ASSERT_FALSE(settings.empty());
    EXPECT_TRUE(app_->waitFor("No window manager frames the settings window: it carries a Done button"))
        << app_->output();
    shootScreen("settings-installed-without-window-manager");
    (void)xdotool({"key", "Escape"});
    EXPECT_TRUE(gone(settings, "^Settings$")) << "Escape closes it";
    settings = openSettings(*main);
    ASSERT_FALSE(settings.empty());
    press("Done");
    EXPECT_TRUE(gone(settings, "^Settings$")) << "its Done button closes it";

    // A window manager frames the windows from now on.
    auto manager =
        std::make_unique<testing::Watched>(root_->asUser("/usr/bin/openbox", {}, {"DISPLAY=" + display_}));
    ASSERT_TRUE(waitUntil([&] {
        return testing::run(root_->asUser("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"},
                                          {"DISPLAY=" + display_}))
                   .standardOutput.find("window id") != std::string::npos;
    })) << manager->output();
    const auto before = doneButtons();
    settings = openSettings(*main);
    ASSERT_FALSE(settings.empty());
    settle(settings);
    shootScreen("settings-installed-with-window-manager");
    EXPECT_EQ(doneButtons(), before);
    (void)xdotool({"key", "ctrl+w"});
    EXPECT_TRUE(gone(settings, "^Settings$")) << "Ctrl+W closes it";
    settings = openSettings(*main);
    ASSERT_FALSE(settings.empty());
    (void)xdotool({"key", "Escape"});
    EXPECT_TRUE(gone(settings, "^Settings$")) << "Escape closes it";
    manager->process().terminate();
    (void)manager->process().waitUntilExit(10s);
}

// The OTP accounts exported in a terminal with the installed tool, once the
// person approves, are a file of theirs alone that the app's import reads
// back after everything was erased; the import's file dialog opens in the
// home folder, there being no Documents folder.
TEST_F(SettingsPersonWalk, AnExportFromTheTerminalIsReadBackByTheAppsImport) {
    ASSERT_NO_FATAL_FAILURE(seedVault());
    if (!startBridge()) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    startPerson(*main);
    const auto backup = root_->home() / "backup.json";
    const auto exported =
        inXterm(quorvel() + " export otp --output " + backup.string() + "; echo exported=$?");
    EXPECT_NE(exported.output.find("exported=0"), std::string::npos) << exported.output << helpers_->output();
    ASSERT_TRUE(fs::exists(backup)) << exported.output;
    struct ::stat file {};
    ASSERT_EQ(::stat(backup.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600U);
    EXPECT_EQ(file.st_uid, user_->uid());
    std::error_code error;
    EXPECT_NE(platform::files::readTextFile(backup, error).value_or("").find("Walkhub"), std::string::npos);

    // Everything erased, then the file imported in Settings.
    auto settings = openSettings(*main);
    ASSERT_FALSE(settings.empty());
    press("Data");
    shootScreen("settings-installed-data-tab");
    press("Delete All Data");
    auto asked = window("^Delete All Data\\?$");
    ASSERT_TRUE(asked) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *asked}));
    (void)xdotool({"key", "Tab", "space"});
    const auto sure = window("^Are you absolutely sure\\?$");
    ASSERT_TRUE(sure) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sure}));
    (void)xdotool({"key", "Tab", "space"});
    const auto done = window("^All Data Deleted$");
    ASSERT_TRUE(done) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *done}));
    (void)xdotool({"key", "Return"});

    ASSERT_TRUE(xdotool({"windowfocus", "--sync", settings}));
    press("Import Accounts");
    const auto chooser = window("^Import$");
    ASSERT_TRUE(chooser) << app_->output();
    settle(*chooser);
    shootScreen("settings-installed-import-dialog");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *chooser}));
    (void)xdotool({"type", "--delay", "5", backup.string()});
    (void)xdotool({"key", "Return"});
    const auto imported = window("^Import Successful$");
    ASSERT_TRUE(imported) << app_->output();
    shootScreen("settings-installed-import-successful");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *imported}));
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(gone(*imported, "^Import Successful$"));
    const auto listed = inXterm(quorvel() + " list otp; echo listed=$?");
    EXPECT_NE(listed.output.find("listed=0"), std::string::npos) << listed.output << helpers_->output();
    EXPECT_NE(listed.output.find("Walkhub"), std::string::npos) << "the account is back\n" << listed.output;
    stopPerson();
}

// The whole vault exported from the Data tab as a person picks it from the
// Export Vault menu: the document is made after the click has returned, and
// the sheet then opens with every item, the tab's controls usable again.
TEST_F(SettingsPersonWalk, TheWholeVaultExportsFromTheDataTab) {
    constexpr int items = 400;
    ASSERT_NO_FATAL_FAILURE(InstalledAppPerson::seedVault([](DataServices& services) {
        const auto now = platform::floorToWholeSeconds(std::chrono::system_clock::now());
        for (int n = 0; n < items; ++n) {
            services.vaultRepository().addPassword(
                PasswordItem(platform::Uuid::random(), {.name = "walk-item-" + std::to_string(n),
                                                        .username = "deploy",
                                                        .password = platform::SecretBytes(demoSecret),
                                                        .common = {.createdAt = now, .modifiedAt = now}}));
        }
    }));
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    auto settings = openSettings(*main);
    ASSERT_FALSE(settings.empty());
    press("Data");
    press("Export Vault");
    // The menu's first entry is "All Items".
    (void)xdotool({"key", "Down", "Return"});
    const auto sheet = window("^Export Ready$");
    ASSERT_TRUE(sheet) << app_->output();
    shootScreen("settings-installed-export-ready");
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
    (void)xdotool({"key", "Escape"});
    EXPECT_TRUE(gone(*sheet, "^Export Ready$"));
    // The tab answers again: the erase asks as it did before the export.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", settings}));
    press("Delete All Data");
    const auto asked = window("^Delete All Data\\?$");
    ASSERT_TRUE(asked) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *asked}));
    (void)xdotool({"key", "Escape"});
    EXPECT_TRUE(gone(*asked, "^Delete All Data\\?$"));
}

} // namespace
} // namespace quorvel
