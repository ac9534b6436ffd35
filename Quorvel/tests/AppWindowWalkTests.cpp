// The installed app on a real X server, as the person at the computer uses
// it: a user made for the run with a login password that real pam_unix
// checks, the app started as that user, and xdotool doing the clicking and
// the typing.

#include "InstalledProgramSupport.hpp"
#include "XServerSupport.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/PasswordUser.hpp"
#include "TestSupport/PlainUser.hpp"
#include "TestSupport/TemporaryInstall.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Watched;
namespace fs = std::filesystem;

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the sidebar's rows lie in the main window, as the shell lays them
// out at the small text size.
struct Point {
    int x;
    int y;
};
const std::map<std::string, Point> sidebarRows = {
    {"Codes", {150, 154}},    {"Vault", {150, 210}},     {"Passwords", {150, 312}},
    {"API Keys", {150, 356}}, {"Workspace", {150, 558}}, {"Access Center", {150, 614}},
};

class AppWindowWalk : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testing::PasswordUser::whyUnavailable()) {
            GTEST_SKIP() << "a login password checked by pam_unix " << *why;
        }
        for (const char* tool : {"Xvfb", "xdotool"}) {
            tools_[tool] = platform::findExecutable(tool).value_or("");
            if (tools_[tool].empty()) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
            }
        }
        user_.emplace();
        ASSERT_TRUE(user_->ready()) << "could not create the test user";
        if (const auto why = testing::preparePlainUserRun(root_, "quorvel-app-walk", {"setpriv", "groupadd"},
                                                          user_->uid(), user_->gid())) {
            GTEST_SKIP() << *why;
        }
        install_.emplace(root_->path());
        ASSERT_NO_FATAL_FAILURE(install_->install());
        prefix_ = install_->prefix();
        display_ = testing::startXvfb(tools_["Xvfb"], server_);
        ASSERT_FALSE(display_.empty()) << "Xvfb named no display";
    }

    void TearDown() override {
        stopApp();
        if (server_) {
            server_->terminate();
            (void)server_->waitUntilExit(10s);
        }
        install_.reset();
        root_.reset();
        user_.reset();
    }

    std::vector<std::string> appEnvironment() const {
        return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "QUORVEL_SKIP_RUNTIME_SERVICES=1",
                // No session bus: libdbus would start one of its own.
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_->home() / "no-bus").string()};
    }

    // A setting of the user's, behind the boundary, as the app writes it.
    void setProtectedDefault(const std::string& key, const platform::DefaultsValue& value) const {
        const auto userFolder = install_->protectedFolder() / std::to_string(user_->uid());
        const auto folder = userFolder / "defaults";
        fs::create_directories(folder);
        platform::UserDefaults defaults("app.quorvel", folder);
        ASSERT_FALSE(defaults.set(key, value));
        for (const auto& path : {userFolder, folder}) {
            ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
            ::chmod(path.c_str(), 0700);
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            ASSERT_EQ(::chown(entry.path().c_str(), user_->uid(), user_->gid()), 0);
        }
    }

    std::optional<platform::DefaultsValue> protectedDefault(const std::string& key) const {
        platform::UserDefaults defaults("app.quorvel", install_->protectedFolder() /
                                                           std::to_string(user_->uid()) / "defaults");
        return defaults.object(key);
    }

    void startApp() {
        app_ = std::make_unique<Watched>(root_->asUser(prefix_ / "bin/quorvel-app", {}, appEnvironment()));
        ASSERT_TRUE(app_->waitFor("The main window Quorvel is open")) << app_->output();
    }

    void stopApp() {
        if (!app_) {
            return;
        }
        app_->process().terminate();
        const auto ended = app_->process().waitUntilExit(60s);
        EXPECT_TRUE(ended && ended->succeeded()) << app_->output();
        app_.reset();
    }

    bool xdotool(std::vector<std::string> arguments) {
        return testing::run({.executable = tools_["xdotool"],
                             .arguments = std::move(arguments),
                             .environment = testing::environmentWith({"DISPLAY=" + display_})})
                   .termination.status == 0;
    }

    std::vector<std::string> windows(const std::string& name) {
        ::setenv("DISPLAY", display_.c_str(), 1);
        auto found = testing::visibleWindows(tools_["xdotool"], name);
        ::unsetenv("DISPLAY");
        return found;
    }

    std::optional<Geometry> geometry(const std::string& window) {
        const auto shown = testing::run({.executable = tools_["xdotool"],
                                         .arguments = {"getwindowgeometry", "--shell", window},
                                         .environment = testing::environmentWith({"DISPLAY=" + display_})});
        Geometry result;
        std::istringstream lines(shown.standardOutput);
        int found = 0;
        for (std::string line; std::getline(lines, line);) {
            const auto value = [&](const char* key) {
                return std::atoi(line.c_str() + std::string(key).size());
            };
            if (line.starts_with("X=")) {
                result.x = value("X=");
                ++found;
            } else if (line.starts_with("Y=")) {
                result.y = value("Y=");
                ++found;
            } else if (line.starts_with("WIDTH=")) {
                result.width = value("WIDTH=");
                ++found;
            } else if (line.starts_with("HEIGHT=")) {
                result.height = value("HEIGHT=");
                ++found;
            }
        }
        return found == 4 ? std::optional(result) : std::nullopt;
    }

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

    // The main window: the window named "Quorvel" that is not a dialog.
    std::optional<std::string> mainWindow() {
        std::optional<std::string> found;
        waitUntil([&] {
            for (const auto& id : windows("^Quorvel$")) {
                if (const auto shape = geometry(id); shape && shape->width >= 1000) {
                    found = id;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The login password dialog: a "Quorvel" window that is not the main
    // window.
    std::optional<std::string> passwordDialog(const std::string& main,
                                              std::chrono::milliseconds patience = 30s) {
        std::optional<std::string> found;
        waitUntil(
            [&] {
                for (const auto& id : windows("^Quorvel$")) {
                    if (id != main) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            patience);
        return found;
    }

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

    bool gone(const std::string& id, const std::string& name) {
        return waitUntil([&] {
            for (const auto& each : windows(name)) {
                if (each == id) {
                    return false;
                }
            }
            return true;
        });
    }

    void typeInto(const std::string& dialog, const std::string& text) {
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", dialog}));
        ASSERT_TRUE(xdotool({"type", "--delay", "5", text}));
        (void)xdotool({"key", "Return"});
        EXPECT_TRUE(gone(dialog, "^Quorvel$")) << "the password dialog stayed";
    }

    void click(const std::string& window, Point at) {
        ASSERT_TRUE(xdotool({"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y)}));
        ASSERT_TRUE(xdotool({"click", "1"}));
    }

    // Unlocks with the login password; the first dialog is the one the lock
    // screen brings up by itself.
    void unlock(const std::string& main) {
        const auto dialog = passwordDialog(main);
        ASSERT_TRUE(dialog) << "the lock screen asked nothing\n" << app_->output();
        ASSERT_NO_FATAL_FAILURE(typeInto(*dialog, user_->password()));
        ASSERT_TRUE(app_->waitFor("Quorvel is unlocked")) << app_->output();
    }

    bool shows(const std::string& section) {
        return app_->waitFor("The main window shows " + section + "\n");
    }

    std::map<std::string, fs::path> tools_;
    std::optional<testing::PasswordUser> user_;
    std::optional<testing::PlainUserRoot> root_;
    std::optional<testing::TemporaryInstall> install_;
    fs::path prefix_;
    std::unique_ptr<platform::Process> server_;
    std::string display_;
    std::unique_ptr<Watched> app_;
};

TEST_F(AppWindowWalk, APersonUnlocksWithTheLoginPasswordSetsUpAndFindsTheirWayAround) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    EXPECT_NE(app_->output().find("Quorvel starts locked"), std::string::npos)
        << "a fresh home starts locked";
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    const auto shape = geometry(*main);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width, 1180);
    EXPECT_EQ(shape->height, 720);

    // A wrong password leaves the app locked; Unlock asks again.
    const auto first = passwordDialog(*main);
    ASSERT_TRUE(first) << "the lock screen asked nothing\n" << app_->output();
    ASSERT_NO_FATAL_FAILURE(typeInto(*first, user_->password() + "x"));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(app_->output().find("Quorvel is unlocked"), std::string::npos) << "a wrong password unlocked";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));
    (void)xdotool({"key", "Return"});
    ASSERT_NO_FATAL_FAILURE(unlock(*main));

    // A fresh home needs setting up: the guide comes once the app is
    // unlocked, and its connection switches CLI access on where the bridge
    // reads it, behind the boundary, and links the tool.
    const auto guide = window("^Set Up Quorvel$");
    ASSERT_TRUE(guide) << app_->output();
    EXPECT_EQ(protectedDefault("cliAccessEnabled"), std::nullopt);
    // Return takes the guide's first action, Connect Quorvel.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *guide}));
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] {
        return protectedDefault("cliAccessEnabled") == platform::DefaultsValue(true);
    })) << app_->output();
    const auto link = root_->home() / ".local/bin/quorvel";
    EXPECT_TRUE(waitUntil([&] { return fs::is_symlink(link); })) << app_->output();
    if (fs::is_symlink(link)) {
        EXPECT_EQ(fs::read_symlink(link), prefix_ / "bin/quorvel");
    }
    // Escape leaves the guide once the connection has answered.
    EXPECT_TRUE(waitUntil([&] {
        (void)xdotool({"windowfocus", "--sync", *guide});
        (void)xdotool({"key", "Escape"});
        return windows("^Set Up Quorvel$").empty();
    })) << app_->output();

    // The sidebar switches sections by click and by keyboard.
    click(*main, sidebarRows.at("Workspace"));
    EXPECT_TRUE(shows("Workspace")) << app_->output();
    click(*main, sidebarRows.at("Passwords"));
    EXPECT_TRUE(shows("Vault: Passwords")) << app_->output();
    (void)xdotool({"key", "Down"});
    EXPECT_TRUE(shows("Vault: API Keys")) << app_->output();
    (void)xdotool({"key", "Up", "Up", "Up"});
    EXPECT_TRUE(shows("Codes")) << app_->output();
    click(*main, sidebarRows.at("Access Center"));
    EXPECT_TRUE(shows("Access Center")) << app_->output();

    // The window keeps its minimum however it is resized.
    (void)xdotool({"windowsize", *main, "700", "400"});
    EXPECT_TRUE(waitUntil([&] {
        const auto now = geometry(*main);
        return now && now->width >= 1180 && now->height >= 620;
    }));

    // With Settings focused the creation shortcuts do nothing; Settings
    // opens with its shortcut.
    (void)xdotool({"key", "ctrl+comma"});
    const auto settings = window("^Settings$");
    ASSERT_TRUE(settings) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *settings}));
    const auto before = app_->output().size();
    (void)xdotool({"key", "ctrl+n", "ctrl+shift+n"});
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(app_->output().size(), before) << app_->output().substr(before);
    EXPECT_EQ(windows("^Quorvel$").size(), 1U) << "no sheet or window came";

    // A second start hands its file to the first and ends.
    const auto file = root_->home() / "project.env";
    std::ofstream(file) << "API_KEY=x\n";
    const auto second =
        testing::run(root_->asUser(prefix_ / "bin/quorvel-app", {file.string()}, appEnvironment()));
    EXPECT_EQ(second.termination.status, 0) << second.standardError;
    EXPECT_NE(second.standardError.find("handed the request to the Quorvel that already runs"),
              std::string::npos)
        << second.standardError;
    EXPECT_TRUE(app_->waitFor("Another start of Quorvel asks to open a file")) << app_->output();
    const auto sheet = waitUntil([&] { return windows("^Settings$").size() >= 2; });
    EXPECT_TRUE(sheet) << "the import sheet did not come\n" << app_->output();
}

TEST_F(AppWindowWalk, WithATwoSecondTimeoutTheIdleAppLocksWithoutAPrompt) {
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("appAutoLockTimeout", 2.0));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    ASSERT_NO_FATAL_FAILURE(unlock(*main));
    const auto unlockedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(app_->waitFor("Quorvel is locked")) << app_->output();
    EXPECT_GE(std::chrono::steady_clock::now() - unlockedAt, 1500ms) << "locked before the timeout";
    EXPECT_FALSE(passwordDialog(*main, 2s)) << "an inactivity lock shows the lock screen without asking";
}

} // namespace
} // namespace quorvel
