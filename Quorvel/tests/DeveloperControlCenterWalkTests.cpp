// The installed app's Developer Control Center on a real X server, as a
// person uses it: text copied in another program, Super+Shift+I pressed, the
// panel's Store pressed, into a workspace whose env file the panel then
// patches; and the same key held by another program first.

#include "InstalledAppWindow.hpp"
#include "WindowPicture.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fstream>

namespace quorvel::testing {
namespace {

constexpr const char* fiveKeys = "OPENAI_API_KEY=sk-proj-aaaaaaaaaaaa\nDB_PASSWORD=hunter2hunter2\n"
                                 "STRIPE_TOKEN=tok_1234567890abcd\nGITHUB_TOKEN=ghp_abcdefghijklmn\n"
                                 "AWS_SECRET_KEY=wJalrXUtnFEMIK7MDENG\n";

namespace fs = std::filesystem;

// The footer's "Apply env patch" after a store into a workspace, from the
// panel's bottom right corner.
constexpr int applyEnvPatchFromRight = 282;
constexpr int footerFromBottom = 38;
// The Destination section's "Save to workspace" toggle, from the panel's
// top left corner, under five candidates.
constexpr Point saveToWorkspaceToggle{231, 363};
// Its workspace menu, in the row the toggle opens.
constexpr Point workspaceMenu{400, 399};
// The environment menu of the one workspace chosen there.
constexpr Point environmentMenu{400, 399};
// Its last entry, "New environment…", in the menu open below it.
constexpr Point newEnvironmentEntry{315, 474};
// The field that entry opens, below the menu.
constexpr Point newEnvironmentField{396, 443};
// The footer's Store, from the panel's bottom right corner.
constexpr int storeFromRight = 57;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DeveloperControlCenterWalk : public InstalledAppWindow {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledAppWindow::SetUp());
        if (IsSkipped()) {
            return;
        }
        tools_["xclip"] = platform::findExecutable("xclip").value_or("");
        if (tools_["xclip"].empty()) {
            GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
        }
    }

    // The app with its runtime services, as a person starts it: the tray
    // icon and the key start only then.
    void startWithRuntimeServices() {
        std::vector<std::string> environment = {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                                                "DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                                    (root_->home() / "no-bus").string()};
        app_ = std::make_unique<Watched>(root_->asUser(prefix_ / "bin/quorvel-app", {}, environment));
        ASSERT_TRUE(app_->waitFor("The main window Quorvel is open")) << app_->output();
    }

    // What another program of the user's puts on the clipboard (xclip keeps
    // offering it after the shell has gone).
    void copy(const std::string& text) {
        const auto file = root_->home() / "copied.txt";
        {
            std::ofstream out(file, std::ios::binary);
            out << text;
        }
        ASSERT_EQ(::chown(file.c_str(), user_->uid(), user_->gid()), 0);
        // xclip stays behind to serve the text: away from the pipes the
        // test reads to their end.
        const auto copied =
            testing::run(root_->asUser("/bin/sh",
                                       {"-c", "exec \"$0\" -selection clipboard -i \"$1\" >/dev/null 2>&1",
                                        tools_["xclip"], file.string()},
                                       {"DISPLAY=" + display_}));
        ASSERT_EQ(copied.termination.status, 0) << copied.standardError;
    }

    std::string pasted() {
        return testing::run(
                   root_->asUser(tools_["xclip"], {"-selection", "clipboard", "-o"}, {"DISPLAY=" + display_}))
            .standardOutput;
    }

    // The five keys copied, the panel opened on them, the workspace turned
    // on when `intoWorkspace`, and Store pressed.
    void storeFiveKeys(std::string& panel, bool intoWorkspace = false) {
        ASSERT_NO_FATAL_FAILURE(copy(fiveKeys));
        panel = openPanel("The clipboard panel shows 5 candidates, 0 already in the vault;");
        ASSERT_FALSE(panel.empty()) << app_->output();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", panel}));
        settle(panel);
        if (intoWorkspace) {
            ASSERT_NO_FATAL_FAILURE(click(panel, saveToWorkspaceToggle));
            settle(panel);
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", panel}));
        }
        ASSERT_TRUE(xdotool({"key", "Return"}));
        ASSERT_TRUE(app_->waitFor("Items from the clipboard are stored in the vault")) << app_->output();
    }

    // Return in the panel's New environment… field names the environment
    // and closes the field; the panel stays open and nothing is stored.
    void nameANewEnvironmentWithReturn(bool withWindowManager, bool pictures) {
        const auto shop = root_->home() / "work" / "shop";
        fs::create_directories(shop / ".quorvel");
        std::ofstream(shop / ".quorvel" / "workspace.json")
            << R"({"schemaVersion": 1, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},)"
               R"( "managedEnvFiles": []})";
        for (const auto& path :
             {root_->home() / "work", shop, shop / ".quorvel", shop / ".quorvel" / "workspace.json"}) {
            ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
        }
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", "[\"" + shop.string() + "\"]"));
        if (withWindowManager) {
            ASSERT_NO_FATAL_FAILURE(startWindowManager());
        }
        ASSERT_NO_FATAL_FAILURE(startWithRuntimeServices());
        ASSERT_TRUE(app_->waitFor("The clipboard-import key is registered")) << app_->output();
        ASSERT_NO_FATAL_FAILURE(copy(fiveKeys));
        const auto panel = openPanel("The clipboard panel shows 5 candidates, 0 already in the vault;");
        ASSERT_FALSE(panel.empty()) << app_->output();
        settle(panel);
        ASSERT_NO_FATAL_FAILURE(click(panel, saveToWorkspaceToggle));
        settle(panel);
        // "New environment…", the menu's last entry, then the name and Return.
        ASSERT_NO_FATAL_FAILURE(click(panel, environmentMenu));
        settle(panel);
        ASSERT_NO_FATAL_FAILURE(click(panel, newEnvironmentEntry));
        settle(panel);
        ASSERT_NO_FATAL_FAILURE(click(panel, newEnvironmentField));
        ASSERT_TRUE(xdotool({"type", "--delay", "5", "staging"}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        settle(panel);
        Display* reader = XOpenDisplay(display_.c_str());
        ASSERT_NE(reader, nullptr);
        if (pictures) {
            saveWindowPicture(reader, panel, root_->path(),
                              "clipboard-import-installed-new-environment-committed");
        }
        EXPECT_FALSE(windows("^Store Clipboard in Quorvel$").empty()) << "the panel stays open";
        EXPECT_EQ(app_->output().find("Items from the clipboard are stored"), std::string::npos)
            << app_->output();
        // Store stores under the committed name.
        const auto shape = geometry(panel);
        ASSERT_TRUE(shape);
        ASSERT_NO_FATAL_FAILURE(
            click(panel, {shape->width - storeFromRight, shape->height - footerFromBottom}));
        ASSERT_TRUE(app_->waitFor("Items from the clipboard are stored in the vault")) << app_->output();
        settle(panel);
        if (pictures) {
            saveWindowPicture(reader, panel, root_->path(), "clipboard-import-installed-stored-staging");
        }
        XCloseDisplay(reader);
    }

    // Openbox frames the windows from now on.
    void startWindowManager() {
        if (!fs::exists("/usr/bin/openbox")) {
            GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh installs it)";
        }
        manager_ = std::make_unique<Watched>(root_->asUser("/usr/bin/openbox", {}, {"DISPLAY=" + display_}));
        ASSERT_TRUE(waitUntil([&] {
            return testing::run(root_->asUser("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"},
                                              {"DISPLAY=" + display_}))
                       .standardOutput.find("window id") != std::string::npos;
        })) << manager_->output();
    }

    std::unique_ptr<Watched> manager_;

    std::string openPanel(const std::string& expected) {
        const auto before = app_->output().size();
        EXPECT_TRUE(xdotool({"key", "super+shift+i"}));
        EXPECT_TRUE(app_->waitUntil([&](const std::string& output) {
            return output.find(expected, before) != std::string::npos;
        })) << app_->output();
        std::string panel;
        EXPECT_TRUE(waitUntil([&] {
            const auto found = windows("^Store Clipboard in Quorvel$");
            panel = found.empty() ? "" : found.front();
            return !panel.empty();
        }));
        return panel;
    }
};

TEST_F(DeveloperControlCenterWalk, TheKeyOpensThePanelOnTheClipboardAndStoreKeepsTheFiveKeys) {
    ASSERT_NO_FATAL_FAILURE(startWithRuntimeServices());
    ASSERT_TRUE(app_->waitFor("The clipboard-import key is registered")) << app_->output();
    // Without a status area the menu stays in the main window.
    ASSERT_TRUE(app_->waitFor("No status area answers; the menu is in the main window")) << app_->output();

    std::string panel;
    ASSERT_NO_FATAL_FAILURE(storeFiveKeys(panel));
    ASSERT_TRUE(app_->waitFor("The clipboard is cleared")) << app_->output();
    EXPECT_EQ(pasted(), "") << "the imported text left the clipboard";
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitUntil([&] { return windows("^Store Clipboard in Quorvel$").empty(); }));

    // The same text again finds all five in the vault.
    ASSERT_NO_FATAL_FAILURE(copy(fiveKeys));
    EXPECT_FALSE(openPanel("The clipboard panel shows 5 candidates, 5 already in the vault;").empty());
}

TEST_F(DeveloperControlCenterWalk, StoringIntoAWorkspacePatchesItsEnvFileAndKeepsTheOriginal) {
    // A project of the user's whose managed env file holds the five values.
    const auto shop = root_->home() / "work" / "shop";
    fs::create_directories(shop / ".quorvel");
    std::ofstream(shop / ".quorvel" / "workspace.json")
        << R"({"schemaVersion": 1, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},)"
           R"( "managedEnvFiles": [".env"]})";
    std::ofstream(shop / ".env") << "# shop\n" << fiveKeys;
    for (const auto& path : {root_->home() / "work", shop, shop / ".quorvel",
                             shop / ".quorvel" / "workspace.json", shop / ".env"}) {
        ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", "[\"" + shop.string() + "\"]"));
    ASSERT_NO_FATAL_FAILURE(startWithRuntimeServices());
    ASSERT_TRUE(app_->waitFor("The clipboard-import key is registered")) << app_->output();

    std::string panel;
    ASSERT_NO_FATAL_FAILURE(storeFiveKeys(panel, true));
    settle(panel);
    const auto shape = geometry(panel);
    ASSERT_TRUE(shape);
    ASSERT_NO_FATAL_FAILURE(
        click(panel, {shape->width - applyEnvPatchFromRight, shape->height - footerFromBottom}));
    const auto backup = shop / ".env.quorvel-backup";
    EXPECT_TRUE(waitUntil([&] { return fs::exists(backup); }, 10s)) << app_->output();
    EXPECT_EQ(readText(backup), std::string("# shop\n") + fiveKeys) << "the original is kept";
    EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const auto patched = readText(shop / ".env");
    EXPECT_NE(patched.find("# shop\n"), std::string::npos) << patched;
    EXPECT_EQ(patched.find("hunter2hunter2"), std::string::npos) << "no value is left in the file\n"
                                                                 << patched;
    EXPECT_NE(patched.find("DB_PASSWORD=quorvel://"), std::string::npos) << patched;
}

TEST_F(DeveloperControlCenterWalk, ReturnInTheNewEnvironmentFieldNamesItAndStoresNothing) {
    nameANewEnvironmentWithReturn(false, true);
}

TEST_F(DeveloperControlCenterWalk, ReturnInTheNewEnvironmentFieldStoresNothingUnderAWindowManager) {
    nameANewEnvironmentWithReturn(true, false);
}

// A project's hostile name is shown in the panel with its control and
// direction characters made visible, and no workspace is chosen for the
// person: the panel stores for this task only until they turn one on.
TEST_F(DeveloperControlCenterWalk, AProjectsNameIsShownEscapedAndNoWorkspaceIsChosen) {
    std::vector<std::string> roots;
    for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
             {"evil", "\\u202eevil\\u202c\\u0007\\u001b[31mred"}, {"shop", "shop"}}) {
        const auto project = root_->home() / "work" / folder;
        fs::create_directories(project / ".quorvel");
        std::ofstream(project / ".quorvel" / "workspace.json")
            << R"({"schemaVersion": 1, "workspace": {"name": ")" << name
            << R"(", "quorvelFolder": "Workspaces/)" << folder << R"("}, "managedEnvFiles": []})";
        for (const auto& path : {root_->home() / "work", project, project / ".quorvel",
                                 project / ".quorvel" / "workspace.json"}) {
            ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
        }
        roots.push_back("\"" + project.string() + "\"");
    }
    ASSERT_NO_FATAL_FAILURE(
        setProtectedDefault("workspaceKnownRoots", "[" + roots[0] + "," + roots[1] + "]"));
    ASSERT_NO_FATAL_FAILURE(startWithRuntimeServices());
    ASSERT_TRUE(app_->waitFor("The clipboard-import key is registered")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(copy(fiveKeys));
    const auto panel = openPanel("2 workspaces to store into, storing for this task only");
    ASSERT_FALSE(panel.empty()) << app_->output();
    settle(panel);
    Display* reader = XOpenDisplay(display_.c_str());
    ASSERT_NE(reader, nullptr);
    saveWindowPicture(reader, panel, root_->path(), "clipboard-import-installed-task-only");
    ASSERT_NO_FATAL_FAILURE(click(panel, saveToWorkspaceToggle));
    settle(panel);
    saveWindowPicture(reader, panel, root_->path(), "clipboard-import-installed-choose-workspace");
    // The workspace menu open, the hostile name among its entries.
    ASSERT_NO_FATAL_FAILURE(click(panel, workspaceMenu));
    settle(panel);
    saveWindowPicture(reader, std::to_string(DefaultRootWindow(reader)), root_->path(),
                      "clipboard-import-installed-workspace-menu");
    XCloseDisplay(reader);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", panel}));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitUntil([&] { return windows("^Store Clipboard in Quorvel$").empty(); }));
    EXPECT_EQ(app_->output().find("Items from the clipboard are stored"), std::string::npos);
}

TEST_F(DeveloperControlCenterWalk, BadClipboardTextGetsItsMessageAndStoresNothing) {
    ASSERT_NO_FATAL_FAILURE(startWithRuntimeServices());
    ASSERT_TRUE(app_->waitFor("The clipboard-import key is registered")) << app_->output();
    std::string lines;
    for (int i = 0; i < 10000; ++i) {
        lines += "K" + std::to_string(i) + "=v\n";
    }
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::string(131073, 'a'), "0 already in the vault: Clipboard text is too large."},
        {"  \n\t\n", "0 already in the vault: Clipboard is empty."},
        {std::string("A_TOKEN=abc\0def", 15), "shows 1 candidates, 0 already in the vault"},
        {"A_TOKEN=\xff\xfe\xfd-bytes", "shows 1 candidates, 0 already in the vault"},
        {lines, "shows 10000 candidates, 0 already in the vault"},
    };
    for (const auto& [text, expected] : cases) {
        ASSERT_NO_FATAL_FAILURE(copy(text));
        const auto panel = openPanel(expected);
        ASSERT_FALSE(panel.empty()) << expected;
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", panel}));
        ASSERT_TRUE(xdotool({"key", "Escape"}));
        EXPECT_TRUE(waitUntil([&] { return windows("^Store Clipboard in Quorvel$").empty(); })) << expected;
    }
    EXPECT_EQ(app_->output().find("Items from the clipboard are stored"), std::string::npos)
        << "nothing saved";
}

TEST_F(DeveloperControlCenterWalk, AKeyAnotherProgramHoldsLeavesTheAppWithoutIt) {
    Display* other = XOpenDisplay(display_.c_str());
    ASSERT_NE(other, nullptr);
    const int keycode = XKeysymToKeycode(other, XK_i);
    for (const unsigned extra :
         std::initializer_list<unsigned>{0u, LockMask, Mod2Mask, LockMask | Mod2Mask}) {
        XGrabKey(other, keycode, ShiftMask | Mod4Mask | extra, DefaultRootWindow(other), True, GrabModeAsync,
                 GrabModeAsync);
    }
    XSync(other, False);
    ASSERT_NO_FATAL_FAILURE(startWithRuntimeServices());
    EXPECT_TRUE(app_->waitFor("The clipboard-import key is unavailable")) << app_->output();
    XCloseDisplay(other);
}

} // namespace
} // namespace quorvel::testing
