// The installed app's workspace wizards on a real X server, run by a user
// made for the run, on a git project with three env files: the setup
// wizard plans, shows the conflicts, skips keys and gives keys an
// environment together, reuses the vault's two, and applies; the reset
// wizard then puts every file back byte for byte; after a new setup the
// sync wizard has only a key added to `.env` since to bring in.

#include "InstalledAppSection.hpp"
#include "TestSupport/Workspace/ShopProject.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::installed_workspace_wizard_walk_tests {

using namespace std::chrono_literals;
namespace shop = testing::shop_project;
using testing::Point;
namespace fs = std::filesystem;

constexpr Point workspaceInSidebar{150, 558};
// The first card's buttons: "Link project" while the vault folder is not
// linked here, then "More actions" in its place.
constexpr Point linkOnFirstCard{1030, 214};
constexpr Point moreOnFirstCard{1074, 214};
// In the More-actions popover below it.
constexpr Point updateInMoreActions{1155, 302};
constexpr Point syncInMoreActions{1130, 325};
constexpr Point resetInMoreActions{1095, 348};
constexpr Point bindingsInMoreActions{1121, 279};
// The project's `.env.local` also sets a key `.env` sets, to its own
// value: the two files conflict until each has an environment of its own.
const std::string localText = std::string(shop::localText) + "DATABASE_PASSWORD=local-db-pass\n";

// In the setup sheet while it shows a conflict: the conflict line's
// buttons, the filter segment "All", the `.env.local` file filter, and the
// table's first two rows.
constexpr Point showConflictsInSetup{1016, 115};
constexpr Point whyAndHowInSetup{110, 147};
constexpr Point allSegmentInSetup{357, 190};
constexpr Point localFileFilterInSetup{167, 387};
constexpr Point firstRowInSetup{430, 260};
constexpr Point secondRowInSetup{430, 290};
// The selection editor's environment field under the table.
constexpr Point environmentFieldInSetup{790, 592};
// Without a conflict: "All env files", the segments "All" and "In vault",
// the rows of SMTP_PASSWORD and AWS_ACCESS_KEY among every row, the first
// two rows' action menus (a right click on a row's key opens it), the
// selection editor's Skip and Apply.
constexpr Point everyFileInSetup{165, 175};
constexpr Point allSegmentWithoutConflict{357, 118};
constexpr Point inVaultSegmentWithoutConflict{599, 118};
constexpr Point smtpRowInSetup{430, 308};
constexpr Point awsRowInSetup{430, 338};
constexpr Point firstActionInSetup{430, 188};
constexpr Point secondActionInSetup{430, 218};
constexpr Point skipSelectedInSetup{864, 552};
constexpr Point applyInSetup{1005, 674};
// "Set up a project" in the action bar, and "Apply setup" of the setup
// sheet without a conflict.
constexpr Point setUpInActionBar{410, 118};
constexpr Point applySetupInSetup{1005, 674};
// Open on the first card once the project is set up, "Open Terminal" in
// its popover.
constexpr Point openOnFirstCard{1019, 214};
constexpr Point openTerminalInPopover{1039, 256};
// "Confirm reset" in the reset sheet's footer.
constexpr Point confirmInReset{633, 674};
// "Apply sync" in the sync sheet's footer.
constexpr Point applyInSync{686, 674};

class InstalledWorkspaceWizardWalk : public testing::InstalledAppSection {
protected:
    // The project in the user's home, a git repository of the user's, known
    // to the Workspace Center.
    fs::path shopProject() {
        const auto work = root_->home() / "work";
        const auto root = work / "shop";
        fs::create_directories(root);
        shop::writeFiles(root);
        shop::writeText(root / ".env.local", localText);
        for (const auto& path : {work, root, root / ".env", root / ".env.local", root / ".env.example"}) {
            (void)::chown(path.c_str(), user_->uid(), user_->gid());
        }
        return root;
    }

    // Whether a wizard tells the Workspace Center `status` within a
    // minute, every login password prompt of the bridge answered meanwhile;
    // only what the app wrote past `from` counts.
    bool saysWhileApproved(const std::string& status, std::size_t from = 0) {
        const std::string line = "A workspace wizard says: " + status;
        return waitUntil(
            [&] {
                answerPasswordDialog();
                return app_->output().find(line, from) != std::string::npos;
            },
            60s);
    }

    testing::Typed inProject(const fs::path& root, const std::string& command) {
        return inTerminal("cd '" + root.string() + "' && " + command);
    }
};

// Set up a project on a git project the Workspace Center does not know
// yet: once applied its card says Ready, and in a guarded terminal opened
// from its Open menu the project's status, a command run with its
// references resolved after the login password, and a dry run that names
// the variables without their values.
TEST_F(InstalledWorkspaceWizardWalk, ASetUpProjectIsReadyAndRunsItsCommandsInItsGuardedTerminal) {
    const auto project = shopProject();
    shop::writeText(project / ".env.local", shop::localText);
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspacePreferredTerminal", std::string("xterm")));
    ASSERT_TRUE(startBridge()) << helpers_->output();
    const auto started = inProject(project, std::string(shop::gitStart));
    ASSERT_EQ(started.status, 0) << started.output;

    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceInSidebar));
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 0 workspaces: ")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickAt(setUpInActionBar));
    const auto dialog = window("^Choose Workspace Folder");
    ASSERT_TRUE(dialog) << app_->output();
    ASSERT_TRUE(focusOn(*dialog));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", project.string()}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    const auto setup = window("^Set up a project$");
    ASSERT_TRUE(setup) << app_->output();
    ASSERT_TRUE(saysWhileApproved("Workspace setup preview ready.")) << app_->output() << helpers_->output();
    screenshotOf(*setup, "workspace-wizard-installed-setup-agents");
    ASSERT_NO_FATAL_FAILURE(click(*setup, applySetupInSetup));
    ASSERT_TRUE(saysWhileApproved("Apply setup finished.")) << app_->output() << helpers_->output();
    ASSERT_TRUE(gone(*setup, "^Set up a project$")) << app_->output();
    // Selected and so remembered: its card is there and says Ready.
    ASSERT_TRUE(app_->waitFor("The Workspace Center's cards say: shop Ready\n")) << app_->output();
    screenshot("workspace-wizard-installed-setup-ready-card");

    ASSERT_NO_FATAL_FAILURE(clickAt(openOnFirstCard));
    ASSERT_NO_FATAL_FAILURE(clickAt(openTerminalInPopover));
    ASSERT_TRUE(app_->waitFor("The Workspace Center opens a guarded xterm in " + project.string()))
        << app_->output();
    const auto terminal = openedTerminal();
    ASSERT_TRUE(terminal) << app_->output();
    // The tool on the shell's PATH, as the person's set-up puts it there.
    const std::string onPath = "export PATH='" + (prefix_ / "bin").string() + "':\"$PATH\"; ";
    const auto typed = [&](const std::string& command, const std::string& name) {
        const auto done = project / name;
        EXPECT_TRUE(typeUntil(
            *terminal, onPath + command + " > " + name + ".part 2>&1; mv " + name + ".part " + name, done))
            << command << "\n"
            << helpers_->output();
        return shop::readText(done);
    };
    const auto status = typed("quorvel workspace status", "status.out");
    EXPECT_NE(status.find("Workspace     shop\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Health        Ready\n"), std::string::npos) << status;
    const auto answered = answered_;
    const auto ran =
        typed("quorvel workspace run -- sh -c 'test -n \"$STRIPE_SECRET_KEY\" && echo ok'", "run.out");
    EXPECT_EQ(ran, "ok\n") << helpers_->output();
    EXPECT_GT(answered_, answered) << "the run was confirmed with the login password";
    const auto dry = typed("quorvel workspace run --dry-run -- npm test", "dry.out");
    // Its name, its source and its reference, in columns.
    const auto start = std::min(dry.find("STRIPE_SECRET_KEY "), dry.size());
    const auto line = dry.substr(start, dry.find('\n', start) - start);
    EXPECT_TRUE(line.starts_with("STRIPE_SECRET_KEY  .env ")) << dry;
    EXPECT_NE(line.find(" quorvel://api-key/"), std::string::npos) << dry;
    shop::expectNoValue(status + ran + dry);
}

TEST_F(InstalledWorkspaceWizardWalk, TheWizardsSetUpResetAndSyncAProjectFromTheWorkspaceCenter) {
    const auto project = shopProject();
    ASSERT_NO_FATAL_FAILURE(setProtectedDefault("workspaceKnownRoots", "[\"" + project.string() + "\"]"));
    ASSERT_TRUE(startBridge()) << helpers_->output();
    const auto started = inProject(project, std::string(shop::gitStart));
    ASSERT_EQ(started.status, 0) << started.output;
    for (const auto& [kind, name, value] : shop::storedKeys) {
        const auto added = inTerminal("printf %s '" + value + "' | quorvel add " + kind + " " + name +
                                      " --folder Workspaces/shop");
        ASSERT_EQ(added.status, 0) << added.output << helpers_->output();
    }

    ASSERT_NO_FATAL_FAILURE(startAppsMainWindow());
    ASSERT_NO_FATAL_FAILURE(clickAt(workspaceInSidebar));
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 1 workspaces: shop")) << app_->output();
    screenshot("workspace-wizard-installed-center");
    // The vault folder the two keys are in is linked to the project first,
    // which names no env file yet: the sync review of the project against
    // that folder, its keys chosen, and its apply writes the project file.
    ASSERT_NO_FATAL_FAILURE(clickAt(linkOnFirstCard));
    const auto linking = window("^Sync workspace vault folder$");
    ASSERT_TRUE(linking) << app_->output();
    ASSERT_TRUE(saysWhileApproved("Workspace vault sync review ready."))
        << app_->output() << helpers_->output();
    EXPECT_FALSE(fs::exists(project / ".quorvel" / "workspace.json"))
        << "nothing is written before the apply";
    settle(*linking);
    screenshotOf(*linking, "workspace-wizard-installed-link-review");
    ASSERT_NO_FATAL_FAILURE(click(*linking, applyInSync));
    ASSERT_TRUE(saysWhileApproved("Workspace vault sync applied.")) << app_->output() << helpers_->output();
    ASSERT_TRUE(gone(*linking, "^Sync workspace vault folder$")) << app_->output();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(project / ".quorvel" / "workspace.json"); }))
        << app_->output();
    ASSERT_TRUE(app_->waitFor("The Workspace Center lists 1 workspaces: shop")) << app_->output();
    ASSERT_NO_FATAL_FAILURE(clickAt(moreOnFirstCard));
    screenshot("workspace-wizard-installed-more", true);
    ASSERT_NO_FATAL_FAILURE(clickAt(updateInMoreActions));
    const auto setup = window("^Update project setup$");
    ASSERT_TRUE(setup) << app_->output();
    ASSERT_TRUE(app_->waitFor("A workspace wizard says: Workspace update preview ready.")) << app_->output();
    screenshotOf(*setup, "workspace-wizard-installed-setup-review");
    ASSERT_NO_FATAL_FAILURE(click(*setup, showConflictsInSetup));
    ASSERT_NO_FATAL_FAILURE(click(*setup, whyAndHowInSetup));
    screenshotOf(*setup, "workspace-wizard-installed-setup-conflicts");
    ASSERT_NO_FATAL_FAILURE(click(*setup, whyAndHowInSetup));

    // Every new secret of `.env.local` is given the environment "local"
    // together: all its rows selected, but for the one the vault holds.
    ASSERT_NO_FATAL_FAILURE(click(*setup, allSegmentInSetup));
    ASSERT_NO_FATAL_FAILURE(click(*setup, localFileFilterInSetup));
    ASSERT_NO_FATAL_FAILURE(click(*setup, firstRowInSetup));
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"mousemove", "--window", *setup, std::to_string(secondRowInSetup.x),
                         std::to_string(secondRowInSetup.y)}));
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"}));
    screenshotOf(*setup, "workspace-wizard-installed-setup-selection");
    ASSERT_NO_FATAL_FAILURE(click(*setup, environmentFieldInSetup));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", "local"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    screenshotOf(*setup, "workspace-wizard-installed-setup-environment");

    // Two keys of `.env` skipped together; the vault's two reused.
    ASSERT_NO_FATAL_FAILURE(click(*setup, everyFileInSetup));
    ASSERT_NO_FATAL_FAILURE(click(*setup, smtpRowInSetup));
    ASSERT_TRUE(xdotool(
        {"mousemove", "--window", *setup, std::to_string(awsRowInSetup.x), std::to_string(awsRowInSetup.y)}));
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"}));
    settle();
    ASSERT_NO_FATAL_FAILURE(click(*setup, skipSelectedInSetup));
    screenshotOf(*setup, "workspace-wizard-installed-setup-skipped");
    ASSERT_NO_FATAL_FAILURE(click(*setup, inVaultSegmentWithoutConflict));
    for (const auto& action : {firstActionInSetup, secondActionInSetup}) {
        // The row's menu of Update, Reuse and Skip: Reuse is the second.
        ASSERT_TRUE(
            xdotool({"mousemove", "--window", *setup, std::to_string(action.x), std::to_string(action.y)}));
        ASSERT_TRUE(xdotool({"click", "3"}));
        settle();
        ASSERT_TRUE(xdotool({"key", "Down", "Down", "Return"}));
        settle();
    }
    screenshotOf(*setup, "workspace-wizard-installed-setup-reused");
    ASSERT_NO_FATAL_FAILURE(click(*setup, allSegmentWithoutConflict));
    screenshotOf(*setup, "workspace-wizard-installed-setup-ready");
    ASSERT_NO_FATAL_FAILURE(click(*setup, applyInSetup));
    ASSERT_TRUE(saysWhileApproved("Apply update finished. 9 .env values now use quorvel:// references."))
        << app_->output() << helpers_->output();
    ASSERT_TRUE(gone(*setup, "^Update project setup$")) << app_->output();
    screenshot("workspace-wizard-installed-setup-applied");

    // Only the values chosen became references; the skipped two and
    // `.env.example` are as they were, and each reference resolves: the
    // vault's two to their own values.
    const auto diff = inProject(project, "git --no-pager diff --stat --no-color");
    EXPECT_NE(diff.output.find("2 files changed, 9 insertions(+), 9 deletions(-)"), std::string::npos)
        << diff.output;
    EXPECT_EQ(shop::readText(project / ".env.example"), shop::exampleText);
    const auto env = shop::readText(project / ".env");
    for (const char* kept :
         {"SMTP_PASSWORD=mail-pass-9\n", "AWS_ACCESS_KEY=AKIAXYZ\n", "  # rotate monthly\n"}) {
        EXPECT_NE(env.find(kept), std::string::npos) << env;
    }
    for (const char* moved : {"s3cret-db-pass", "sk_live_51Habc", "sess-xyz-123", "ghp_abcdefghijkl"}) {
        EXPECT_EQ(env.find(moved), std::string::npos) << env;
    }
    EXPECT_NE(env.find("export STRIPE_SECRET_KEY=quorvel://"), std::string::npos) << env;
    // The files as they were are kept in the vault.
    const auto listed = inTerminal("quorvel list");
    for (const char* name : {"quorvel_backup_.env_", "quorvel_backup_.env.local_"}) {
        EXPECT_NE(listed.output.find(name), std::string::npos) << listed.output;
    }
    // And so are the secrets moved into it, as this computer's.
    for (const char* name : {"DATABASE_PASSWORD", "STRIPE_SECRET_KEY", "SESSION_SECRET"}) {
        EXPECT_NE(listed.output.find(name), std::string::npos) << listed.output;
    }
    shop::expectNoValue(listed.output);
    const auto resolved = inProject(
        project,
        "quorvel exec $(grep -hoE '^(export )?[A-Z_]+=quorvel://[^ ]+' .env .env.local | sed 's/^export //') "
        "-- sh -c 'printf \"%s|%s|%s|%s\\n\" \"$STRIPE_SECRET_KEY\" \"$GITHUB_TOKEN\" \"$ADMIN_PASSWORD\" "
        "\"$WEBHOOK_SECRET\"'");
    EXPECT_NE(resolved.output.find("sk_live_51Habc|vault-gh|vault-admin|whsec_123"), std::string::npos)
        << resolved.output << helpers_->output();

    // The reset wizard previews, then puts each file back byte for byte
    // from its backup and says so.
    ASSERT_NO_FATAL_FAILURE(clickAt(moreOnFirstCard));
    ASSERT_NO_FATAL_FAILURE(clickAt(resetInMoreActions));
    const auto reset = window("^Reset workspace setup$");
    ASSERT_TRUE(reset) << app_->output();
    ASSERT_TRUE(app_->waitFor("A workspace wizard says: Workspace reset preview ready.")) << app_->output();
    screenshotOf(*reset, "workspace-wizard-installed-reset-preview");
    ASSERT_NO_FATAL_FAILURE(click(*reset, confirmInReset));
    ASSERT_TRUE(saysWhileApproved("Workspace reset finished.")) << app_->output() << helpers_->output();
    screenshot("workspace-wizard-installed-reset-done");
    // The reset took the project file: the project stays selected, in the
    // selected-folder panel instead of among the cards.
    ASSERT_TRUE(app_->waitFor(
        "The Workspace Center lists 1 workspaces: shop; the selected folder has no project file"))
        << app_->output();
    EXPECT_EQ(shop::readText(project / ".env"), shop::envText);
    EXPECT_EQ(shop::readText(project / ".env.local"), localText);
    EXPECT_EQ(shop::readText(project / ".env.example"), shop::exampleText);
    const auto clean = inProject(project, "git status --porcelain --untracked-files=no");
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.output.find(".env"), std::string::npos) << clean.output;

    // Set up again from a terminal, one key added to `.env` later: the sync
    // wizard's review has that key alone to bring into the vault.
    shop::writeText(project / ".env.local", shop::localText);
    const auto again = inProject(project, "quorvel workspace init");
    ASSERT_EQ(again.status, 0) << again.output << helpers_->output();
    shop::writeText(project / ".env", shop::readText(project / ".env") + std::string(shop::laterKeyLine));
    // The next refresh finds the project file again: the selected project
    // is a card once more, first in the list.
    ASSERT_TRUE(app_->waitUntil([](const std::string& output) {
        const std::string wanted = "The Workspace Center lists 1 workspaces: shop\n";
        const auto last = output.rfind("The Workspace Center lists ");
        return last != std::string::npos && output.compare(last, wanted.size(), wanted) == 0;
    })) << app_->output();
    // The reset took the setup's line off the card, and the sync puts
    // none there.
    const auto syncStarted = app_->output().size();
    ASSERT_NO_FATAL_FAILURE(clickAt(moreOnFirstCard));
    ASSERT_NO_FATAL_FAILURE(clickAt(syncInMoreActions));
    const auto sync = window("^Sync workspace vault folder$");
    ASSERT_TRUE(sync) << app_->output();
    ASSERT_TRUE(saysWhileApproved("Workspace vault sync review ready.", syncStarted))
        << app_->output() << helpers_->output();
    // The review is drawn in the sheet after its word: the sheet holds still
    // first, not only the main window.
    settle(*sync);
    screenshotOf(*sync, "workspace-wizard-installed-sync-review");
    // Only the new key is chosen: applying it moves that value alone.
    const auto before = shop::readText(project / ".env.local");
    ASSERT_NO_FATAL_FAILURE(click(*sync, applyInSync));
    ASSERT_TRUE(saysWhileApproved("Workspace vault sync applied.", syncStarted))
        << app_->output() << helpers_->output();
    screenshot("workspace-wizard-installed-sync-applied");
    const auto syncedEnv = shop::readText(project / ".env");
    EXPECT_NE(syncedEnv.find("NEW_API_KEY=quorvel://api-key/"), std::string::npos) << syncedEnv;
    EXPECT_EQ(syncedEnv.find("new-key-1"), std::string::npos) << syncedEnv;
    EXPECT_EQ(shop::readText(project / ".env.local"), before);
    // The binding sheet opens from the same menu.
    ASSERT_NO_FATAL_FAILURE(clickAt(moreOnFirstCard));
    ASSERT_NO_FATAL_FAILURE(clickAt(bindingsInMoreActions));
    const auto bindings = window("^Add secret bindings$");
    ASSERT_TRUE(bindings) << app_->output();
    screenshotOf(*bindings, "workspace-wizard-installed-bindings");
    // The wizards never wrote a value to the app's log.
    shop::expectNoValue(app_->output());
}

} // namespace quorvel::installed_workspace_wizard_walk_tests
