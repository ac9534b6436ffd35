// The installed app's Workspace Center on a real X server, run by a user
// made for the run: three project folders the user worked in (one linked
// and pinned, one whose env file names an item the vault lacks, one never
// set up) show as cards while no bridge answers, which the screen says;
// Open › Open Terminal on the linked one starts xterm with the workspace
// guard loaded.

#include "HandStartedHelpers.hpp"
#include "InstalledAppSection.hpp"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Point;
namespace fs = std::filesystem;

// Where the sidebar's rows and the first card's buttons lie in the main
// window at the small text size; the pinned workspace's card comes first.
constexpr Point workspaceInSidebar{150, 558};
constexpr Point openOnFirstCard{1019, 274};
// "Open Terminal", under "Default launch" in the popover below Open.
constexpr Point openTerminalInPopover{1039, 316};
// The first temporary row's Keep button once the section shows, which it
// does by itself with the agent's temporary workspace.
constexpr Point keepOnFirstTemporaryRow{1040, 210};
constexpr Point deleteOnFirstTemporaryRow{1106, 210};
// "Link project" on the first card while no banner shows above the list.
constexpr Point linkOnFirstCard{1030, 214};
// The selected-folder panel's Open while no banner shows above it, and
// "Open Terminal" in the popover below it.
constexpr Point openInSelectedFolder{1047, 174};
constexpr Point openTerminalBelowSelectedFolder{1030, 214};
// "More actions" on the first card while no banner shows above the list.
constexpr Point moreOnFirstCard{1074, 214};
// "Apply sync" in the vault sync sheet's footer.
constexpr Point applyInSync{686, 674};
// "Share Workspace Bundle" in the More-actions popover below it.
constexpr Point shareInMoreActions{1137, 411};
// The API keys of the vault, and the first folder row of their list.
constexpr Point apiKeysInSidebar{150, 357};
constexpr Point firstFolderRow{450, 175};

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstalledWorkspaceCenterWalk : public testing::InstalledAppSection {
protected:
    // Whether a wizard tells the Workspace Center `status` within a
    // minute, every login password prompt of the bridge answered meanwhile.
    bool saysWhileApproved(const std::string& status) {
        const std::string line = "A workspace wizard says: " + status;
        return waitUntil(
            [&] {
                answerPasswordDialog();
                return app_->output().find(line) != std::string::npos;
            },
            60s);
    }

    fs::path project(const std::string& name, const std::optional<std::string>& config,
                     const std::optional<std::string>& env = std::nullopt) {
        const auto root = root_->home() / "work" / name;
        fs::create_directories(root);
        if (config) {
            fs::create_directories(root / ".quorvel");
            std::ofstream(root / ".quorvel" / "workspace.json") << *config;
        }
        if (env) {
            std::ofstream(root / ".env") << *env;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root_->home() / "work")) {
            (void)::chown(entry.path().c_str(), user_->uid(), user_->gid());
        }
        (void)::chown((root_->home() / "work").c_str(), user_->uid(), user_->gid());
        return root;
    }

    // With the bridge started: the agent's `quorvel request` in `project`
    // for a secret, the value typed into the bridge's sheet, Return stores
    // it, the login password confirms; the tool's reply in `asked`.
    void agentAsksForASecret(const fs::path& project, std::string& asked) {
        ASSERT_TRUE(startBridge()) << helpers_->output();
        const auto agent = root_->home() / "agent.py";
        std::ofstream(agent) << "import subprocess, sys\n"
                                "sys.exit(subprocess.run(sys.argv[1:]).returncode)\n";
        auto launch = root_->asUser("/usr/bin/python3",
                                    {agent.string(), (prefix_ / "bin/quorvel").string(), "request",
                                     "OPENAI_API_KEY", "--purpose", "Run the checkout tests"},
                                    {"CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli"});
        launch.workingDirectory = project;
        testing::Watched request(launch);
        // The bridge's sheet: the value typed, Return stores it; the login
        // password confirms.
        const auto sheet = window("^Quorvel$");
        ASSERT_TRUE(sheet) << helpers_->output();
        ASSERT_TRUE(focusOn(*sheet));
        ASSERT_TRUE(xdotool({"type", "--delay", "5", "sk-walk-temporary-value"}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        ASSERT_TRUE(gone(*sheet, "^Quorvel$")) << helpers_->output();
        ASSERT_TRUE(waitUntil([&] {
            answerPasswordDialog();
            return answered_ > 0;
        })) << helpers_->output();
        ASSERT_TRUE(request.process().waitUntilExit(60s)) << request.output() << helpers_->output();
        asked = request.output();
    }
};

TEST_F(InstalledWorkspaceCenterWalk, ProjectsShowWithoutABridgeAndOpenInAGuardedTerminal) {
    const auto shop = project(
        "shop", R"({"schemaVersion": 1, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},)"
                R"( "managedEnvFiles": []})");
    const auto api =
        project("api",
                R"({"schemaVersion": 1, "workspace": {"name": "api", "quorvelFolder": "Workspaces/api"},)"
                R"( "managedEnvFiles": [".env"]})",
                "API_TOKEN=quorvel://api-key/API_TOKEN?folder=Workspaces/api\n");
    const auto spike = project("spike", std::nullopt);
    const std::string roots =
        "[\"" + shop.string() + "\",\"" + api.string() + "\",\"" + spike.string() + "\"]";
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", roots));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspacePinnedRoots", "[\"" + shop.string() + "\"]"));
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspacePreferredTerminal", std::string("xterm")));

    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceInSidebar));
    ASSERT_TRUE(shows("Workspace")) << app_->output();
    // No bridge answers: the workspaces are listed all the same, and the
    // screen says why agent access is missing.
    ASSERT_TRUE(app_->waitFor(
        "The Workspace Center lists 3 workspaces: api, shop, spike; The bridge is not reachable."))
        << app_->output();
    screenshot("workspace-center-installed-xvfb-light");

    // Open › Open Terminal on the pinned, linked workspace: xterm with the
    // guard's variables.
    ASSERT_NO_FATAL_FAILURE(clickAt(openOnFirstCard));
    screenshot("workspace-center-installed-open-xvfb-light", true);
    ASSERT_NO_FATAL_FAILURE(clickAt(openTerminalInPopover));
    screenshot("workspace-center-installed-opening-xvfb-light", true);
    ASSERT_TRUE(app_->waitFor("The Workspace Center opens a guarded xterm in " + shop.string()))
        << app_->output();
    const auto terminal = openedTerminal();
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(app_->waitFor("The Workspace Center's launch ended: Opened guarded xterm."))
        << app_->output();
    ASSERT_TRUE(typeUntil(*terminal, "env > seen.part && mv seen.part seen", shop / "seen"));
    const auto seen = readText(shop / "seen");
    EXPECT_NE(seen.find("QUORVEL_WORKSPACE_GUARD=1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("PWD=" + shop.string() + "\n"), std::string::npos) << seen;
    // The terminal moves aside, so the picture shows the outcome's line.
    (void)xdotool({"windowmove", *terminal, "700", "420"});
    (void)xdotool({"windowfocus", "--sync", main_});
    screenshot("workspace-center-installed-opened-xvfb-light");
}

// An agent's `quorvel request` for a secret the project lacks makes a
// temporary workspace: the person types the value into the bridge's sheet
// and confirms with the login password. The Workspace Center lists the
// project with the agent's access and the temporary workspace in its
// section; Keep moves the value to Workspaces/spike, which the installed
// tool then lists, and gives the project a project file naming that folder.
TEST_F(InstalledWorkspaceCenterWalk, AnAgentsTemporaryWorkspaceShowsAndIsKeptForItsProject) {
    // The user worked in the project before: a known root, never set up.
    const auto spike = project("spike", std::nullopt);
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", "[\"" + spike.string() + "\"]"));
    std::string asked;
    ASSERT_NO_FATAL_FAILURE(agentAsksForASecret(spike, asked));

    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceInSidebar));
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 1 workspaces: spike; 1 temporary workspaces"))
        << app_->output() << asked;
    screenshot("workspace-center-installed-temporary-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(clickAt(keepOnFirstTemporaryRow));
    const auto keep = window("^Keep these secrets\\?$");
    ASSERT_TRUE(keep) << app_->output();
    screenshot("workspace-center-installed-keep-xvfb-light", true);
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *keep}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(app_->waitFor("A temporary workspace's action ended: done Workspaces/spike"))
        << app_->output();
    // The keep goes on to set the project up to use the kept folder; the
    // picture shows where that chain ends.
    ASSERT_TRUE(app_->waitFor("Kept in Workspaces/spike and set up spike to use it.")) << app_->output();
    screenshot("workspace-center-installed-kept-xvfb-light");

    const auto listed = inTerminal("quorvel list");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("OPENAI_API_KEY"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Workspaces/spike"), std::string::npos) << listed.output;
    const auto config = readText(spike / ".quorvel" / "workspace.json");
    EXPECT_NE(config.find("\"quorvelFolder\": \"Workspaces/spike\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"OPENAI_API_KEY\""), std::string::npos) << config;
    // Bound by the kept item itself, whatever folder it later moves to.
    EXPECT_NE(config.find("\"reference\": \"quorvel://api-key/"), std::string::npos) << config;
    EXPECT_EQ(config.find("?folder="), std::string::npos) << config;
}

// A workspace set up on another device: its vault folder holds an item but
// no project here has a project file naming it, so its card says it is not
// linked here. Link project with the matching local folder opens the vault
// sync review of that folder against the vault folder, its item chosen;
// applying it writes the folder's project file with the item bound. With
// that file gone again the folder stays selected, in the selected-folder
// panel, whose Open opens it in a plain terminal.
TEST_F(InstalledWorkspaceCenterWalk, LinkingASyncedWorkspaceReviewsItThenWritesTheFoldersProjectFile) {
    const auto market = project("market", std::nullopt);
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspacePreferredTerminal", std::string("xterm")));
    ASSERT_TRUE(startBridge()) << helpers_->output();
    const auto added = inTerminal(
        "printf %s 'walk-market-value' | quorvel add api-key MARKET_KEY --folder Workspaces/market");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();

    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceInSidebar));
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 1 workspaces: market")) << app_->output();
    screenshot("workspace-center-installed-synced-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(clickAt(linkOnFirstCard));
    const auto dialog = window("^Choose Workspace Folder");
    ASSERT_TRUE(dialog) << app_->output();
    ASSERT_TRUE(focusOn(*dialog));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", market.string()}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    const auto sync = window("^Sync workspace vault folder$");
    ASSERT_TRUE(sync) << app_->output();
    ASSERT_TRUE(saysWhileApproved("Workspace vault sync review ready."))
        << app_->output() << helpers_->output();
    EXPECT_FALSE(fs::exists(market / ".quorvel" / "workspace.json")) << "nothing is written before the apply";
    settle(*sync);
    screenshotOf(*sync, "workspace-center-installed-link-review-xvfb-light");
    ASSERT_NO_FATAL_FAILURE(click(*sync, applyInSync));
    ASSERT_TRUE(saysWhileApproved("Workspace vault sync applied.")) << app_->output() << helpers_->output();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(market / ".quorvel" / "workspace.json"); }))
        << app_->output();
    const auto config = readText(market / ".quorvel" / "workspace.json");
    EXPECT_NE(config.find("\"quorvelFolder\": \"Workspaces/market\""), std::string::npos) << config;
    EXPECT_NE(config.find("\"name\": \"MARKET_KEY\""), std::string::npos) << "the item is bound: " << config;
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 1 workspaces: market")) << app_->output();
    screenshot("workspace-center-installed-linked-xvfb-light");

    // The project file removed by hand: the next refresh finds no setup, and
    // the folder moves from its card to the panel.
    fs::remove(market / ".quorvel" / "workspace.json");
    ASSERT_TRUE(app_->waitFor(
        "The Workspace Center lists 1 workspaces: market; the selected folder has no project file"))
        << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickAt(openInSelectedFolder));
    screenshot("workspace-center-selected-folder-open", true);
    ASSERT_NO_FATAL_FAILURE(clickAt(openTerminalBelowSelectedFolder));
    // No summary: the terminal is not guarded and no environment is named.
    ASSERT_TRUE(app_->waitFor("The Workspace Center opens a plain xterm in " + market.string()))
        << app_->output();
    ASSERT_TRUE(app_->waitFor("The Workspace Center's launch ended: Opened xterm.\n")) << app_->output();

    // Another workspace filed from a terminal while the screen shows: the
    // bridge announces the change, and its card comes without the person
    // leaving the screen.
    const auto filed =
        inTerminal("printf %s 'walk-zeta-value' | quorvel add api-key ZETA_KEY --folder Workspaces/zeta");
    ASSERT_EQ(filed.status, 0) << filed.output << helpers_->output();
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 2 workspaces: market, zeta")) << app_->output();
}

// A vault folder outside Workspaces becomes a workspace from its menu in
// the vault: the sheet moves it, with its items, to Workspaces/ under the
// name typed in place of the folder's own, as the installed tool then
// lists, and opens the chosen project's setup, which alone writes the
// project file.
TEST_F(InstalledWorkspaceCenterWalk, AVaultFolderBecomesAWorkspaceWithItsItems) {
    const auto acme = project("acme", std::nullopt);
    ASSERT_TRUE(startBridge()) << helpers_->output();
    for (const char* name : {"ACME_TOKEN", "ACME_WEBHOOK"}) {
        const auto added = inTerminal(std::string("printf %s 'walk-acme-value' | quorvel add api-key ") +
                                      name + " --folder Acme");
        ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    }

    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(apiKeysInSidebar));
    screenshot("workspace-center-installed-vault-folder-xvfb-light");
    ASSERT_TRUE(xdotool({"mousemove", "--window", main_, std::to_string(firstFolderRow.x),
                         std::to_string(firstFolderRow.y)}));
    settle();
    ASSERT_TRUE(xdotool({"click", "3"}));
    settle();
    screenshot("workspace-center-installed-folder-menu-xvfb-light", true);
    // "Convert to workspace…" heads the folder's menu.
    ASSERT_TRUE(xdotool({"mousemove_relative", "20", "14"}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    const auto sheet = window("^Convert to workspace$");
    ASSERT_TRUE(sheet) << app_->output();
    // The sheet opens with the keyboard in its name field: once the X
    // server says the sheet holds the keyboard, the name typed lands there,
    // and Tab goes on to "Choose project folder…".
    ASSERT_TRUE(focusOn(*sheet));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", "AcmeAPI"}));
    ASSERT_TRUE(xdotool({"key", "Tab", "space"}));
    const auto chooser = window("^Choose project folder");
    ASSERT_TRUE(chooser) << app_->output();
    ASSERT_TRUE(focusOn(*chooser));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", acme.string()}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(gone(*chooser, "^Choose project folder")) << app_->output();
    // Back in the sheet, the keyboard where it left it, on "Choose project
    // folder…": back to the name field, where Return moves the folder.
    ASSERT_TRUE(focusOn(*sheet));
    screenshot("workspace-center-installed-convert-xvfb-light", true);
    ASSERT_TRUE(xdotool({"key", "shift+Tab", "Return"}));
    ASSERT_TRUE(gone(*sheet, "^Convert to workspace$")) << app_->output();
    // The folder has moved; the project stays as it was until its setup,
    // which opens on the new folder, is applied.
    const auto setup = window("^Set up a project$");
    ASSERT_TRUE(setup) << app_->output();
    EXPECT_FALSE(fs::exists(acme / ".quorvel" / "workspace.json"));
    screenshot("workspace-center-installed-converted-xvfb-light");

    const auto listed = inTerminal("quorvel list");
    EXPECT_EQ(listed.status, 0) << listed.output;
    for (const char* name : {"ACME_TOKEN", "ACME_WEBHOOK"}) {
        EXPECT_NE(listed.output.find(name), std::string::npos) << listed.output;
    }
    EXPECT_NE(listed.output.find("Workspaces/AcmeAPI"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find(" Acme\n"), std::string::npos) << listed.output;
}

// Share Workspace Bundle on a linked workspace: the export sheet asks for a
// password and writes the folder's secrets only encrypted.
TEST_F(InstalledWorkspaceCenterWalk, AWorkspaceBundleIsSavedOnlyEncrypted) {
    const auto shop = project(
        "shop", R"({"schemaVersion": 1, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},)"
                R"( "managedEnvFiles": [], "envBindings": [{"name": "SHOP_KEY", "reference":)"
                R"( "quorvel://api-key/SHOP_KEY?folder=Workspaces/shop"}]})");
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", "[\"" + shop.string() + "\"]"));
    ASSERT_TRUE(startBridge()) << helpers_->output();
    const auto added =
        inTerminal("printf %s 'walk-bundle-value' | quorvel add api-key SHOP_KEY --folder Workspaces/shop");
    ASSERT_EQ(added.status, 0) << added.output << helpers_->output();

    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceInSidebar));
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 1 workspaces: shop")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickAt(moreOnFirstCard));
    screenshot("workspace-center-installed-more-xvfb-light", true);
    ASSERT_NO_FATAL_FAILURE(clickAt(shareInMoreActions));
    const auto sheet = window("^Export Ready$");
    screenshot("workspace-center-installed-share-xvfb-light", true);
    ASSERT_TRUE(sheet) << app_->output();
    ASSERT_TRUE(focusOn(*sheet));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", "bundle-password-1"}));
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", "bundle-password-1"}));
    screenshot("workspace-center-installed-bundle-xvfb-light", true);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    const auto chooser = window("^Choose a location to save your backup");
    ASSERT_TRUE(chooser) << app_->output();
    ASSERT_TRUE(focusOn(*chooser));
    const auto bundle = root_->home() / "work" / "shop-secrets.quorvel";
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", bundle.string()}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(bundle) && fs::file_size(bundle) > 0; })) << app_->output();
    const auto written = readText(bundle);
    EXPECT_EQ(written.find("walk-bundle-value"), std::string::npos);
    EXPECT_EQ(written.find("SHOP_KEY"), std::string::npos);
}

// Delete now on an agent's temporary workspace: once confirmed, the value
// the agent stored is gone from the vault, as the installed tool lists it,
// and the section says so.
TEST_F(InstalledWorkspaceCenterWalk, DeletingAnAgentsTemporaryWorkspaceRemovesItsValue) {
    const auto spike = project("spike", std::nullopt);
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", "[\"" + spike.string() + "\"]"));
    std::string asked;
    ASSERT_NO_FATAL_FAILURE(agentAsksForASecret(spike, asked));

    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceInSidebar));
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 1 workspaces: spike; 1 temporary workspaces"))
        << app_->output() << asked;
    ASSERT_NO_FATAL_FAILURE(clickAt(deleteOnFirstTemporaryRow));
    const auto confirmation = window("^Delete these secrets now\\?$");
    ASSERT_TRUE(confirmation) << app_->output();
    ASSERT_TRUE(focusOn(*confirmation));
    // Cancel is the default: back to "Delete now".
    ASSERT_TRUE(xdotool({"key", "shift+Tab", "space"}));
    ASSERT_TRUE(app_->waitFor("A temporary workspace's action ended: done")) << app_->output();
    std::this_thread::sleep_for(1s);
    screenshot("workspace-center-installed-deleted-xvfb-light");

    const auto listed = inTerminal("quorvel list");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output.find("OPENAI_API_KEY"), std::string::npos) << listed.output;
    EXPECT_FALSE(fs::exists(spike / ".quorvel" / "workspace.json"));
}

} // namespace
} // namespace quorvel
