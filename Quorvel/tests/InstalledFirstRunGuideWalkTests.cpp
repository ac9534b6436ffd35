// The installed app's first-run guide on a real X server, followed by a
// brand-new account from its welcome page to "ready" without a terminal,
// and then once more, which finds everything in place. No user service
// manager answers here, so the bridge and the SSH agent are started by hand
// beside the app, as the README tells such a person to.

#include "InstalledAppPerson.hpp"
#include "WindowPicture.hpp"

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace quorvel::installed_first_run_guide_walk_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the guide leaves on the computer, to compare one run with the next.
struct Footprint {
    std::map<std::string, std::string> files;
    std::map<std::string, unsigned> modes;
    std::string link;
    std::vector<std::string> backups;
    friend bool operator==(const Footprint&, const Footprint&) = default;
};

class InstalledFirstRunGuideWalk : public testing::InstalledAppPerson {
protected:
    void SetUp() override {
        InstalledAppPerson::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", false));
    }

    fs::path home() const { return root_->home(); }

    std::vector<fs::path> manifests() const {
        const auto config = home() / ".config";
        return {config / "google-chrome/NativeMessagingHosts/com.quorvel.nativehost.json",
                config / "chromium/NativeMessagingHosts/com.quorvel.nativehost.json"};
    }

    Footprint footprint() const {
        Footprint seen;
        std::vector<fs::path> files{home() / ".bashrc", home() / ".codex/AGENTS.md"};
        for (const auto& manifest : manifests()) {
            files.push_back(manifest);
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            seen.files[file.string()] = std::string(std::istreambuf_iterator<char>(in), {});
            struct ::stat status {};
            seen.modes[file.string()] = ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
        }
        std::error_code error;
        seen.link = fs::read_symlink(home() / ".local/bin/quorvel", error).string();
        for (const auto& entry : fs::directory_iterator(home() / ".quorvel/backups", error)) {
            seen.backups.push_back(entry.path().filename().string());
        }
        std::sort(seen.backups.begin(), seen.backups.end());
        return seen;
    }

    // Waits until the guide has said `count` times that it waits on `step`.
    bool waitsOn(const std::string& step, std::size_t count = 1) {
        const std::string line = "The setup guide waits on " + step + "\n";
        return app_->waitUntil([&](const std::string& output) {
            std::size_t found = 0;
            for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
                ++found;
            }
            return found >= count;
        });
    }

    void press(const std::string& guide, const char* key = "Return") {
        ASSERT_TRUE(focusOn(guide));
        ASSERT_TRUE(xdotool({"key", key}));
    }
};

TEST_F(InstalledFirstRunGuideWalk, ANewPersonFollowsTheGuideToReadyAndASecondRunChangesNothing) {
    for (const char* name : {".profile", ".bashrc"}) {
        std::error_code error;
        if (fs::copy_file(fs::path("/etc/skel") / name, home() / name, error)) {
            ASSERT_EQ(::chown((home() / name).c_str(), user_->uid(), user_->gid()), 0);
            ASSERT_EQ(::chmod((home() / name).c_str(), 0644), 0);
        }
    }
    const auto agentSocket =
        install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(user_->uid()) + ".sock");
    if (!startBridge() || !startHelper("ssh-agent", "The SSH agent serves " + agentSocket.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(mainWindow()) << app_->output();

    const auto guide = window("^Set Up Quorvel$");
    ASSERT_TRUE(guide) << app_->output();
    ASSERT_TRUE(waitsOn("welcome")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(press(*guide));
    ASSERT_TRUE(waitsOn("cli-install")) << app_->output();
    EXPECT_EQ(protectedDefault("cliAccessEnabled"), platform::DefaultsValue(true));

    // The browser's host first, from the connect page's switch, which
    // stands just before the Connect button in the keyboard's order.
    ASSERT_NO_FATAL_FAILURE(press(*guide, "shift+Tab"));
    ASSERT_NO_FATAL_FAILURE(press(*guide, "space"));
    ASSERT_TRUE(waitsOn("cli-install", 2)) << app_->output();
    for (const auto& manifest : manifests()) {
        EXPECT_TRUE(fs::is_regular_file(manifest)) << manifest << "\n" << app_->output();
    }

    ASSERT_NO_FATAL_FAILURE(press(*guide));
    ASSERT_TRUE(waitsOn("ssh-agent")) << app_->output();
    const auto link = home() / ".local/bin/quorvel";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), prefix_ / "bin/quorvel");
    const auto found = testing::run(root_->asUser("/bin/bash", {"-l", "-c", "command -v quorvel"}));
    EXPECT_EQ(found.standardOutput, link.string() + "\n") << found.standardError;
    std::error_code error;
    const auto bashrc = platform::files::readTextFile(home() / ".bashrc", error).value_or("");
    EXPECT_NE(bashrc.find("# >>> Quorvel shell integration >>>"), std::string::npos);
    EXPECT_NE(bashrc.find("# <<< Quorvel shell integration <<<"), std::string::npos);
    struct ::stat written {};
    ASSERT_EQ(::stat((home() / ".bashrc").c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, 0644U);
    EXPECT_EQ(written.st_uid, user_->uid());
    EXPECT_EQ(footprint().backups, std::vector<std::string>{".bashrc"});

    // The SSH agent's page finds its socket live.
    ASSERT_NO_FATAL_FAILURE(press(*guide));
    ASSERT_TRUE(waitsOn("mcp")) << app_->output();
    const auto listed =
        testing::run(root_->asUser("/usr/bin/ssh-add", {"-l"}, {"SSH_AUTH_SOCK=" + agentSocket.string()}));
    EXPECT_NE(listed.termination.status, 2) << "no agent answered: " << listed.standardError;

    // MCP goes on with its Continue; on the agent rules page Codex's switch
    // stands five steps before Continue in the keyboard's order, after the
    // five below it.
    ASSERT_NO_FATAL_FAILURE(press(*guide));
    ASSERT_TRUE(waitsOn("global-agent-rules")) << app_->output();
    for (int step = 0; step < 5; ++step) {
        ASSERT_NO_FATAL_FAILURE(press(*guide, "shift+Tab"));
    }
    ASSERT_NO_FATAL_FAILURE(press(*guide, "space"));
    const auto codexRules = home() / ".codex/AGENTS.md";
    EXPECT_TRUE(waitUntil([&] {
        std::error_code readError;
        const auto text = platform::files::readTextFile(codexRules, readError).value_or("");
        const auto begin = text.find("<!-- >>> Quorvel global agent rules >>> -->");
        return begin != std::string::npos &&
               text.find("<!-- <<< Quorvel global agent rules <<< -->", begin) != std::string::npos;
    })) << app_->output();
    struct ::stat rules {};
    ASSERT_EQ(::stat(codexRules.c_str(), &rules), 0);
    EXPECT_EQ(rules.st_mode & 07777, 0644U);
    EXPECT_EQ(rules.st_uid, user_->uid());
    ASSERT_EQ(::stat(codexRules.parent_path().c_str(), &rules), 0);
    EXPECT_EQ(rules.st_mode & 07777, 0700U);
    EXPECT_FALSE(fs::exists(home() / ".claude/CLAUDE.md")) << "only the switched tool's file is written";

    // Trying an agent, the workspace and approvals go on with each page's
    // Continue, then Finish Guide and Finish.
    for (const char* next : {"try-agent", "workspace", "access-center", "ready"}) {
        ASSERT_NO_FATAL_FAILURE(press(*guide));
        ASSERT_TRUE(waitsOn(next)) << app_->output();
    }
    ASSERT_NO_FATAL_FAILURE(press(*guide));
    EXPECT_TRUE(gone(*guide, "^Set Up Quorvel$")) << app_->output();
    EXPECT_TRUE(waitUntil([&] {
        return protectedDefault("firstRunSetupCompleted") == platform::DefaultsValue(true);
    })) << app_->output();
    EXPECT_TRUE(shows("Workspace")) << "Finish opens the workspace\n" << app_->output();

    // The same guide again finds everything in place and changes nothing.
    const auto before = footprint();
    ASSERT_NO_FATAL_FAILURE(stopApp());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", false));
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(mainWindow()) << app_->output();
    const auto second = window("^Set Up Quorvel$");
    ASSERT_TRUE(second) << app_->output();
    ASSERT_TRUE(waitsOn("welcome")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(press(*second));
    ASSERT_TRUE(waitsOn("cli-install")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(press(*second));
    ASSERT_TRUE(waitsOn("ssh-agent")) << app_->output();
    EXPECT_EQ(footprint(), before);
    ASSERT_NO_FATAL_FAILURE(press(*second, "Escape"));
    EXPECT_TRUE(gone(*second, "^Set Up Quorvel$")) << app_->output();
}

// The guide says what is there: the install's command found on the
// person's path is installed, and an SSH agent that serves its socket is on
// though its switch was never turned on. With the switch on, Settings names
// the socket where the install keeps it.
TEST_F(InstalledFirstRunGuideWalk, TheGuideAndSettingsSayWhatIsThere) {
    const auto agentSocket =
        install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(user_->uid()) + ".sock");
    if (!startBridge() || !startHelper("ssh-agent", "The SSH agent serves " + agentSocket.string())) {
        GTEST_SKIP() << "a subreaper that is not the service manager adopted the helper";
    }
    // The app started from a shell whose path holds the install's tools, as
    // the system's prefix is on everyone's.
    const auto startOnThePath = [&] {
        app_ = std::make_unique<testing::Watched>(
            root_->asUser("/bin/sh",
                          {"-c", "PATH=\"$1:/usr/bin:/bin\"; export PATH; exec \"$0\"",
                           (prefix_ / "bin/quorvel-app").string(), (prefix_ / "bin").string()},
                          appEnvironment()));
        ASSERT_TRUE(app_->waitFor("The main window Quorvel is open")) << app_->output();
    };
    ASSERT_NO_FATAL_FAILURE(startOnThePath());
    ASSERT_TRUE(mainWindow()) << app_->output();
    const auto guide = window("^Set Up Quorvel$");
    ASSERT_TRUE(guide) << app_->output();
    ASSERT_TRUE(waitsOn("welcome")) << app_->output();
    EXPECT_TRUE(app_->waitFor("The setup guide says of the SSH agent: SSH agent is enabled at " +
                              agentSocket.string() + "."))
        << app_->output();
    ASSERT_NO_FATAL_FAILURE(press(*guide));
    ASSERT_TRUE(waitsOn("cli-install")) << app_->output();
    EXPECT_TRUE(app_->waitFor("The setup guide says of the quorvel command: ")) << app_->output();
    EXPECT_EQ(app_->output().find("The quorvel command is not installed yet."), std::string::npos)
        << app_->output();
    EXPECT_FALSE(fs::exists(home() / ".local/bin/quorvel")) << "nothing was linked to find it";
    Display* reader = XOpenDisplay(display_.c_str());
    ASSERT_NE(reader, nullptr);
    // Without a window manager nothing raises it over the main window.
    ASSERT_TRUE(xdotool({"windowraise", *guide}));
    settle(*guide);
    // The guide is drawn translucent: the screen shows it.
    testing::saveWindowPicture(reader, std::to_string(DefaultRootWindow(reader)), root_->path(),
                               "first-run-installed-command-on-the-path");
    ASSERT_NO_FATAL_FAILURE(press(*guide, "Escape"));
    EXPECT_TRUE(gone(*guide, "^Set Up Quorvel$")) << app_->output();

    // Settings, the switch on: the socket's place and its state.
    ASSERT_NO_FATAL_FAILURE(stopApp());
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("firstRunSetupCompleted", true));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("SSHAgentRegistration.Enabled", true));
    ASSERT_NO_FATAL_FAILURE(startOnThePath());
    const auto main = mainWindow();
    ASSERT_TRUE(main) << app_->output();
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *main}));
    (void)xdotool({"key", "ctrl+comma"});
    const auto settings = window("^Settings$");
    ASSERT_TRUE(settings) << app_->output();
    ASSERT_NO_FATAL_FAILURE(click(*settings, {460, 30}));
    settle();
    // The SSH agent's card lies below the fold.
    ASSERT_TRUE(xdotool({"mousemove", "--window", *settings, "340", "300"}));
    for (int turn = 0; turn < 15; ++turn) {
        (void)xdotool({"click", "5"});
    }
    settle(*settings);
    testing::saveWindowPicture(reader, *settings, root_->path(), "settings-installed-ssh-agent-socket");
    XCloseDisplay(reader);
}

} // namespace quorvel::installed_first_run_guide_walk_tests
