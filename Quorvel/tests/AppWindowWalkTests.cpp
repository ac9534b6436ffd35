// The installed app's window on a real X server: unlocking with the login
// password, the first-run guide, the sidebar and the window's own commands.

#include "InstalledAppWindow.hpp"

#include <fstream>
#include <sys/stat.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;

// Where the sidebar's rows lie in the main window, as the shell lays them
// out at the small text size.
const std::map<std::string, Point> sidebarRows = {
    {"Codes", {150, 154}},    {"Vault", {150, 210}},     {"Passwords", {150, 312}},
    {"API Keys", {150, 356}}, {"Workspace", {150, 558}}, {"Access Center", {150, 614}},
};

class AppWindowWalk : public testing::InstalledAppWindow {};

// The start-up files a new account gets, as the person's own.
void giveNewAccountsFiles(const fs::path& home, uid_t user, gid_t group) {
    for (const char* name : {".profile", ".bashrc"}) {
        std::error_code error;
        if (fs::copy_file(fs::path("/etc/skel") / name, home / name, error)) {
            ASSERT_EQ(::chown((home / name).c_str(), user, group), 0);
            ASSERT_EQ(::chmod((home / name).c_str(), 0644), 0);
        }
    }
}

TEST_F(AppWindowWalk, APersonUnlocksWithTheLoginPasswordSetsUpAndFindsTheirWayAround) {
    ASSERT_NO_FATAL_FAILURE(giveNewAccountsFiles(root_->home(), user_->uid(), user_->gid()));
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
    EXPECT_TRUE(app_->waitFor("the login password was wrong")) << app_->output();
    settle();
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
    // Return takes each page's own action: Set Up Quorvel, then Connect
    // Quorvel once the connect step has read its status.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *guide}));
    (void)xdotool({"key", "Return"});
    EXPECT_TRUE(waitUntil([&] {
        return protectedDefault("cliAccessEnabled") == platform::DefaultsValue(true);
    })) << app_->output();
    ASSERT_TRUE(app_->waitFor("The setup guide waits on cli-install")) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *guide}));
    (void)xdotool({"key", "Return"});
    const auto link = root_->home() / ".local/bin/quorvel";
    EXPECT_TRUE(waitUntil([&] { return fs::is_symlink(link); })) << app_->output();
    if (fs::is_symlink(link)) {
        EXPECT_EQ(fs::read_symlink(link), prefix_ / "bin/quorvel");
    }
    // The shell integration block went in whole: the file still the
    // person's, of its mode, the earlier text kept once; a new shell finds
    // the command and completes it.
    const auto bashrc = root_->home() / ".bashrc";
    const auto readBashrc = [&] {
        std::error_code error;
        return platform::files::readTextFile(bashrc, error).value_or("");
    };
    EXPECT_TRUE(waitUntil([&] {
        return readBashrc().find("# <<< Quorvel shell integration <<<") != std::string::npos;
    })) << app_->output();
    struct ::stat written {};
    ASSERT_EQ(::stat(bashrc.c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, user_->uid());
    EXPECT_EQ(written.st_gid, user_->gid()) << "the file took the install's group";
    EXPECT_EQ(written.st_mode & 07777, 0644U);
    if (fs::exists("/etc/skel/.bashrc")) {
        std::error_code error;
        EXPECT_EQ(platform::files::readTextFile(root_->home() / ".quorvel/backups/.bashrc", error),
                  platform::files::readTextFile("/etc/skel/.bashrc", error));
    }
    EXPECT_FALSE(fs::exists(root_->home() / ".bash_profile")) << "it would hide ~/.profile";
    for (const std::vector<std::string>& shell :
         {std::vector<std::string>{"-l", "-c", "command -v quorvel"},
          std::vector<std::string>{"-i", "-c", "command -v quorvel && complete -p quorvel"}}) {
        const auto found = testing::run(root_->asUser("/bin/bash", shell));
        EXPECT_EQ(found.standardOutput,
                  link.string() + "\n" + (shell[0] == "-i" ? "complete -F _quorvel quorvel\n" : ""))
            << shell[0] << ": " << found.standardError;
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
    settle();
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

// Another program destroys the Settings window on the X server without
// asking it to close (xdotool windowclose): the app closes it as its close
// control would, takes input again, and opens Settings anew.
TEST_F(AppWindowWalk, AWindowAnotherProgramDestroysLeavesTheAppTakingInput) {
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    ASSERT_NO_FATAL_FAILURE(unlock(*main));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));
    (void)xdotool({"key", "ctrl+comma"});
    const auto settings = window("^Settings$");
    ASSERT_TRUE(settings) << app_->output();
    (void)xdotool({"windowclose", *settings});
    EXPECT_TRUE(app_->waitFor("The window \"Settings\" was destroyed by another program; it is closed here"))
        << app_->output();
    click(*main, sidebarRows.at("Workspace"));
    EXPECT_TRUE(shows("Workspace")) << "the main window took no input\n" << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));
    (void)xdotool({"key", "ctrl+comma"});
    const auto again = window("^Settings$");
    ASSERT_TRUE(again) << "Settings did not open again\n" << app_->output();
    EXPECT_NE(*again, *settings);

    // The same under a window manager, which framed the window.
    if (!fs::exists("/usr/bin/openbox")) {
        return;
    }
    testing::Watched manager(root_->asUser("/usr/bin/openbox", {}, {"DISPLAY=" + display_}));
    ASSERT_TRUE(waitUntil([&] {
        return testing::run(root_->asUser("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"},
                                          {"DISPLAY=" + display_}))
                   .standardOutput.find("window id") != std::string::npos;
    })) << manager.output();
    (void)xdotool({"windowclose", *again});
    EXPECT_TRUE(waitUntil([&] {
        std::size_t told = 0;
        for (auto at = app_->output().find("\"Settings\" was destroyed by another program");
             at != std::string::npos;
             at = app_->output().find("\"Settings\" was destroyed by another program", at + 1)) {
            ++told;
        }
        return told == 2;
    })) << app_->output();
    ASSERT_TRUE(framedByAWindowManager(*main)) << manager.output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));
    (void)xdotool({"key", "ctrl+comma"});
    const auto framed = window("^Settings$");
    ASSERT_TRUE(framed) << "Settings did not open again under the window manager\n" << app_->output();
    EXPECT_NE(*framed, *again);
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
