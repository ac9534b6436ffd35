// The settings window of the installed app on a real X server, used by a
// plain user as a person uses it: xdotool clicks its switches and pickers,
// and the installed bridge, started by hand beside it, answers the
// installed tool with the new settings at once, without a restart.

#include "AppSettling.hpp"
#include "AssistiveControls.hpp"
#include "HandStartedHelpers.hpp"
#include "InstalledProgramSupport.hpp"
#include "XServerSupport.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Watched;
namespace fs = std::filesystem;

// Walks one installed app through its settings window and checks the changes from outside: in the
// defaults stored for the user, in what the running bridge answers the tool, and in an exported
// file. The fixture builds the stage in order, from the user's root through the install and the X
// server to the screen-reader controls. The test then starts the bridge before the app, so that
// the bridge has to notice changes made while it runs. Each click looks a control up by name,
// sends the mouse there and waits for the app to settle before the next step.
constexpr uid_t kUser = testing::plainUser;
constexpr gid_t kUserGroup = testing::plainUserGroup;

// The controls the walk uses, by the names a screen reader reads.
const testing::Named securityTab{"Security", "", "Settings"};
const testing::Named dataTab{"Data", "", "Settings"};
const testing::Named updatesTab{"Updates", "", "Settings"};
const testing::Named cliAccess{"Allow Command Line Interface to access secrets"};
const testing::Named mcpIntegrations{"Allow MCP integrations"};
// A picker reads as its choice: the session's is the one after the tray
// switch.
const testing::Named sessionDuration{"", "combo box", "Show Developer Control Center in system tray"};
const testing::Named exportAccounts{"Export Accounts\u2026"};
const testing::Named exportPassword{"Password", "text", "Export Ready"};

// The members are optional or empty until SetUp fills them, because gtest runs TearDown even after
// a skip or a fatal failure in SetUp. TearDown must therefore cope with a stage that is half
// built.
class SettingsWalk : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"}) {
            // A missing tool becomes an empty path, which the check below turns into a skip, so
            // past this loop both entries can be run.
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        // On success this has filled root_, which the next lines dereference; a returned reason
        // ends the setup before they are reached.
        if (const auto why = testing::preparePlainUserRun(root_, "quorvel-settings-walk",
                                                          {"setpriv", "groupadd", "groupdel"})) {
            GTEST_SKIP() << *why;
        }
        install_.emplace(root_->path());
        ASSERT_NO_FATAL_FAILURE(install_->install());
        ASSERT_TRUE(install_->groupID()) << install_->output();
        prefix_ = install_->prefix();
        // Per-user data lies in a folder named by the user's number, so this path can be built
        // only once the install has named its protected folder.
        userFolder_ = install_->protectedFolder() / std::to_string(kUser);
        helpers_.emplace(*root_, prefix_);
        // The X server's process ends up in server_ and its display name is returned; an empty
        // name means there is nothing to draw on.
        display_ = testing::startXvfb(tools_["Xvfb"], server_);
        ASSERT_FALSE(display_.empty()) << "Xvfb named no display";
        controls_.emplace();
        ASSERT_NO_FATAL_FAILURE(controls_->start(*root_, display_));
    }

    // Takes the stage down from the top: the app goes first, while its display is still there, and
    // gets up to 60 seconds to leave. What was built on the display goes before the X server, and
    // the install and root go last, since the programs were run out of them.
    void TearDown() override {
        if (app_) {
            app_->process().terminate();
            (void)app_->process().waitUntilExit(60s);
            app_.reset();
        }
        helpers_.reset();
        controls_.reset();
        settling_.reset();
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(10s);
        }
        install_.reset();
        root_.reset();
    }

    // A setting behind the boundary, as the app would have written it.
    void setProtectedDefault(const std::string& key, const platform::DefaultsValue& value) const {
        // The test process writes these files itself, so they would belong to the wrong user
        // without the ownership changes below. Call it before the bridge and the app start, so
        // that both find the value at their first read.
        const auto folder = userFolder_ / "defaults";
        fs::create_directories(folder);
        platform::UserDefaults defaults("app.quorvel", folder);
        // set hands back an error, so false means the value was stored.
        ASSERT_FALSE(defaults.set(key, value));
        // Both levels need the new owner: with mode 0700, a folder left to another owner would
        // shut the plain user out of everything beneath it.
        for (const auto& path : {userFolder_, folder}) {
            ASSERT_EQ(::chown(path.c_str(), kUser, kUserGroup), 0);
            ::chmod(path.c_str(), 0700);
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            ASSERT_EQ(::chown(entry.path().c_str(), kUser, kUserGroup), 0);
        }
    }

    // Opens the defaults anew on each call, so a polling caller does not lean on an object made
    // before the app wrote.
    std::optional<platform::DefaultsValue> protectedDefault(const std::string& key) const {
        platform::UserDefaults defaults("app.quorvel", userFolder_ / "defaults");
        return defaults.object(key);
    }

    // Runs the installed tool as the plain user, the same one the bridge and the app run as, and
    // returns once it has ended.
    platform::ProcessResult tool(std::vector<std::string> arguments) const {
        return testing::run(root_->asUser(prefix_ / "bin/quorvel", std::move(arguments)));
    }

    // What the bridge says of the two switches, as `quorvel ping` shows it.
    platform::json::Json ping() const {
        // Failures recorded here stay recorded, even when ping is called from a polling loop and a
        // later round succeeds. The bridge must thus answer each ping properly, not just the last
        // one.
        const auto answer = tool({"ping", "--format", "json"});
        EXPECT_EQ(answer.termination.status, 0) << answer.standardError;
        try {
            return platform::json::parse(answer.standardOutput).at("payload");
        } catch (const std::exception&) {
            // Text that is not JSON and an answer without a payload both end up here; the raw
            // output is kept in the failure and the caller gets a JSON null.
            ADD_FAILURE() << answer.standardOutput;
            return nullptr;
        }
    }

    // The display is passed to the child alone. True means xdotool exited with 0, so the input was
    // sent; whether the app has handled it is for settle or a polling check to find out.
    bool xdotool(std::vector<std::string> arguments) {
        return testing::run({.executable = tools_["xdotool"],
                             .arguments = std::move(arguments),
                             .environment = testing::environmentWith({"DISPLAY=" + display_})})
                   .termination.status == 0;
    }

    // visibleWindows takes no display, so it is set in the test's own environment for the length
    // of the call. Afterwards the variable is removed, not put back to an earlier value, which is
    // why the other helpers name the display themselves.
    std::vector<std::string> windows(const std::string& name) {
        ::setenv("DISPLAY", display_.c_str(), 1);
        auto found = testing::visibleWindows(tools_["xdotool"], name);
        ::unsetenv("DISPLAY");
        return found;
    }

    // Patience counts the sleeps alone, not the time the condition takes. With 30s there are 300
    // rounds, at 0 to 29900 ms, and one last check after the final sleep; a slow condition such as
    // a ping stretches the real wait. The condition must bear being called many times.
    template <class Condition>
    bool waitUntil(Condition condition, std::chrono::milliseconds patience = 30s) {
        for (auto waited = 0ms; waited < patience; waited += 100ms) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return condition();
    }

    // Returns the first match, or nothing once the patience is spent. The name is a pattern, so
    // callers anchor it with ^ and $ to keep out windows whose titles merely contain it.
    std::optional<std::string> window(const std::string& name) {
        std::optional<std::string> found;
        waitUntil([&] {
            const auto ids = windows(name);
            if (!ids.empty()) {
                found = ids.front();
            }
            return found.has_value();
        });
        return found;
    }

    // A click in the middle of the control `named`, once `window` shows it.
    void click(const std::string& window, const testing::Named& named) {
        // A failed ASSERT returns from click alone: the test is marked as failed, but the caller
        // goes on with its next line.
        const auto found = controls_->find(named);
        ASSERT_TRUE(found) << "no control " << named << " is shown; the screen reads:\n"
                           << controls_->listing();
        const auto at = found->centre();
        // A control can be listed while scrolled out of view, and a click at its centre would then
        // land on something else.
        ASSERT_TRUE(found->inWindow(at))
            << "the control " << named << " lies outside its window: scrolled away";
        // Without --window, mousemove takes screen coordinates, not ones relative to the window.
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}));
        ASSERT_TRUE(xdotool({"click", "1"}));
        // Made at the first click and kept; the scrolling step in the test uses it directly and so
        // relies on a click having come before.
        if (!settling_) {
            settling_ = std::make_unique<testing::AppSettling>(display_);
        }
        // Waiting here lets the next lookup read the screen as this click left it.
        EXPECT_TRUE(settling_->settle(window)) << "the app behind window " << window << " did not answer";
    }

    // The window as the screen shows it, into the folder QUORVEL_WALK_SHOTS
    // names, for the person reading the run.
    void shoot(const std::string& window, const std::string& name) {
        // Pictures are a side product: without the variable or xwd nothing is taken, and a failed
        // shot does not fail the test.
        const char* folder = std::getenv("QUORVEL_WALK_SHOTS");
        const auto xwd = platform::findExecutable("xwd");
        if (folder == nullptr || !xwd) {
            return;
        }
        (void)testing::run(
            {.executable = *xwd,
             .arguments = {"-id", window, "-silent", "-out", (fs::path(folder) / (name + ".xwd")).string()},
             .environment = testing::environmentWith({"DISPLAY=" + display_})});
    }

    std::map<std::string, fs::path> tools_;
    std::optional<testing::PlainUserRoot> root_;
    std::optional<testing::TemporaryInstall> install_;
    std::optional<testing::HandStartedHelpers> helpers_;
    fs::path prefix_;
    fs::path userFolder_;
    std::unique_ptr<platform::Process> server_;
    std::string display_;
    std::unique_ptr<Watched> app_;
    std::unique_ptr<testing::AppSettling> settling_;
    std::optional<testing::AssistiveControls> controls_;
};

// One app, one bridge and one settings window serve all steps, so their order counts: the switches
// and the session picker need the Security tab open, and the export sheet has to be gone before
// the walk returns to the settings window.
TEST_F(SettingsWalk, TheBridgeFollowsWhatThePersonSwitchesInSettings) {
    // Never locking by itself, the app starts unlocked and past its guide.
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("appAutoLockTimeout", -1.0));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
    const auto socket = install_->socketFolder() / ("Quorvel.Bridge." + std::to_string(kUser) + ".sock");
    if (!helpers_->start("bridge", "The bridge serves Quorvel.Bridge at " + socket.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    auto before = ping();
    // The fallback is the wrong answer on purpose: a reply that lacks the key yields true here and
    // fails, instead of passing as switched off. The later checks choose their fallbacks the same
    // way.
    EXPECT_EQ(before.value("mcpAccessEnabled", true), false) << before.dump();
    EXPECT_EQ(before.value("cliAccessEnabled", false), true) << before.dump();
    const auto refused = tool({"mcp", "catalog", "--server", "docs"});
    EXPECT_NE(refused.standardError.find(
                  "Enable MCP Integrations in Quorvel Settings > Security > Developer Access"),
              std::string::npos)
        << refused.standardError << refused.standardOutput;

    auto environment = controls_->appEnvironment();
    // The xcb platform makes Qt draw on the X server, where xdotool can see and reach the windows.
    environment.insert(environment.end(),
                       {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "QUORVEL_SKIP_RUNTIME_SERVICES=1"});
    app_ = std::make_unique<Watched>(root_->asUser(prefix_ / "bin/quorvel-app", {}, environment));
    ASSERT_TRUE(app_->waitFor("The main window Quorvel is open")) << app_->output();
    const auto main = window("^Quorvel$");
    ASSERT_TRUE(main) << app_->output();
    // Keys sent without a window go to whichever has the focus, so --sync waits for the focus to
    // arrive before the shortcut is typed.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));
    (void)xdotool({"key", "ctrl+comma"});
    const auto settings = window("^Settings$");
    ASSERT_TRUE(settings) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *settings}));
    shoot(*settings, "settings-general");

    click(*settings, securityTab);
    shoot(*settings, "settings-security");
    click(*settings, mcpIntegrations);
    // First the app's side, the stored value, then the bridge's, so a failure tells which half
    // broke. A key not yet written gives an empty optional, which equals no value, and the polling
    // goes on.
    EXPECT_TRUE(waitUntil([&] {
        return protectedDefault("mcpAccessEnabled") == platform::DefaultsValue(true);
    })) << app_->output();
    EXPECT_TRUE(waitUntil([&] { return ping().value("mcpAccessEnabled", false); }))
        << "the bridge never saw it";
    // Only the refusal's absence is checked, not the exit status, so the call may still fail for
    // another reason, such as having no server called docs.
    const auto catalog = tool({"mcp", "catalog", "--server", "docs"});
    EXPECT_EQ(catalog.standardError.find(
                  "Enable MCP Integrations in Quorvel Settings > Security > Developer Access"),
              std::string::npos)
        << catalog.standardError;
    shoot(*settings, "settings-security-mcp");

    // With CLI access off the bridge refuses the tool at once.
    click(*settings, cliAccess);
    // Relies on ping being answered even while CLI access is off; list, below, is the command that
    // gets refused.
    EXPECT_TRUE(waitUntil([&] { return !ping().value("cliAccessEnabled", true); }))
        << "the bridge never saw it";
    const auto listed = tool({"list"});
    EXPECT_NE(listed.termination.status, 0);
    EXPECT_NE(listed.standardError.find("CLI access is disabled"), std::string::npos) << listed.standardError;
    // Switched back on, so the rest of the walk runs with the access it began with.
    click(*settings, cliAccess);
    EXPECT_TRUE(waitUntil([&] { return ping().value("cliAccessEnabled", false); }))
        << "the bridge never saw it";

    // The session picker, turned into the window by the wheel beside the
    // cards, where no picker takes it, and opened: four steps down from 15
    // seconds is 8 hours.
    ASSERT_TRUE(controls_->scrollTo(sessionDuration, [&](bool down) {
        // Buttons 4 and 5 are the wheel in X, up and down. The point is relative to the window: 8
        // pixels from its left edge, 300 down.
        const bool turned =
            xdotool({"mousemove", "--window", *settings, "8", "300"}) && xdotool({"click", down ? "5" : "4"});
        settling_->settle(*settings);
        return turned;
    }));
    click(*settings, sessionDuration);
    (void)xdotool({"key", "Down", "Down", "Down", "Down", "Return"});
    // The choice is stored in seconds, as a floating-point number: 8 hours × 3600 = 28800.0.
    EXPECT_TRUE(waitUntil([&] {
        return protectedDefault("cliSessionTTL") == platform::DefaultsValue(28800.0);
    })) << app_->output();
    shoot(*settings, "settings-security-session");
    // An export from the Data tab, encrypted, opened by the reader written
    // from the file format alone.
    click(*settings, dataTab);
    shoot(*settings, "settings-data");
    click(*settings, exportAccounts);
    const auto sheet = window("^Export Ready$");
    ASSERT_TRUE(sheet) << app_->output();
    shoot(*sheet, "settings-export-sheet");
    // Typed into both fields of the sheet and later handed to the decrypting script, so the file
    // opens only if the app encrypted with exactly these characters.
    const std::string password = "correct horse battery";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *sheet}));
    click(*sheet, exportPassword);
    (void)xdotool({"type", "--delay", "5", password});
    (void)xdotool({"key", "Tab"});
    (void)xdotool({"type", "--delay", "5", password});
    shoot(*sheet, "settings-export-sheet-typed");
    // Return presses Save to File, the sheet's default button.
    (void)xdotool({"key", "Return"});
    const auto chooser = window("^Choose a location to save your backup$");
    ASSERT_TRUE(chooser) << app_->output();
    // The app writes as the plain user, so the target lies in that user's home.
    const auto saved = root_->home() / "backup.quorvel";
    // In the chooser, ctrl+a selects whatever name is proposed, so that the typed full path
    // replaces it instead of being appended.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *chooser}));
    (void)xdotool({"key", "ctrl+a"});
    (void)xdotool({"type", "--delay", "5", saved.string()});
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return fs::exists(saved); })) << app_->output();
    // The file's existence alone does not say that writing has ended; the closed sheet does, and
    // the checks below read the file after it.
    EXPECT_TRUE(waitUntil([&] { return windows("^Export Ready$").empty(); }))
        << "a finished save closes the sheet";
    struct ::stat info {};
    ASSERT_EQ(::stat(saved.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    // The mask drops the file-type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    const auto python = platform::findExecutable("python3");
    // Without python3 the decryption is passed over, while the checks on the file's owner and mode
    // have already been made.
    if (python) {
        const auto opened = fs::path(::testing::TempDir()) / "settings-walk-opened.json";
        std::error_code error;
        // The password goes in through descriptor 0, standard input, and so stays out of the
        // argument list that other processes can read.
        const auto result = platform::runProcess(
            {.executable = *python,
             .arguments = {(fs::path(QUORVEL_TEST_DATA_DIR) /
                            "../../../KeysteadData/tests/data/scripts/export_envelope.py")
                               .string(),
                           "decrypt", "--password-fd", "0", saved.string(), opened.string()}},
            {.input = password, .timeout = std::chrono::seconds(60)}, error);
        // An empty result means the script could not be run to an end; its own verdict is the exit
        // status checked next.
        ASSERT_TRUE(result) << error.message();
        EXPECT_TRUE(result->termination.succeeded()) << result->standardError;
        const auto plain = platform::files::readTextFile(opened, error);
        ASSERT_TRUE(plain) << error.message();
        EXPECT_TRUE(platform::json::parse(*plain).is_object()) << *plain;
    }

    click(*settings, updatesTab);
    shoot(*settings, "settings-updates");
    (void)xdotool({"key", "ctrl+w"});
    // The search lists visible windows, so this holds as soon as the settings window is off the
    // screen; the app itself runs on until TearDown ends it.
    EXPECT_TRUE(waitUntil([&] { return windows("^Settings$").empty(); }));
}

} // namespace
} // namespace quorvel
