/*
 * Drives the setup and reset wizards through their flow functions and checks the wizard's state,
 * the effects handed back for the window to carry out, and the files on disk. Opening gives a
 * wizard, and a copy of it travels with each run as the request. A finished preview fills the
 * wizard in, starting an apply or confirming a reset hands out the run, and its result either
 * closes the wizard or leaves it open with a message. The tests run the command between these
 * calls, with the real tool or with an outcome made by hand. The remaining cases check the wording
 * of failure messages.
 */
#include "KeysteadWorkspace/Flows/WorkspaceResetFlow.hpp"
#include "KeysteadWorkspace/Flows/WorkspaceSetupFlow.hpp"
#include "KeysteadWorkspace/Launch/WorkspaceCommandFailures.hpp"
#include "WorkspaceTestFolders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace quorvel::WorkspaceSetupFlowTests_tests {

namespace flow = WorkspaceSetupFlow;
using testing::freshWorkspaceFolder;
using testing::readText;
using testing::writeText;
using Refresh = flow::CenterEffects::Refresh;

// Puts "workspace" before the words, so callers pass just what follows it, which is the form
// setupPlanArguments returns. The call waits for the tool to finish, so its outcome can go
// straight into the next flow step.
WorkspaceCommandOutcome runTool(const std::vector<std::string>& words, const std::filesystem::path& root) {
    std::vector<std::string> arguments{"workspace"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return WorkspaceCommandRunner::runSynchronously(
        QUORVEL_TOOL, arguments, root,
        WorkspaceCommandRunner::processEnvironment(WorkspaceChildEnvironment::currentProcessEnvironment(),
                                                   std::getenv("HOME")));
}

// Stands for a run that exited with a status: there is no output on the success side, and the text
// travels inside the error. It lets a test feed in a failure without starting a process.
WorkspaceCommandOutcome failed(std::string output, int status = 1) {
    return {std::nullopt, WorkspaceCommandRunnerError::commandFailed(std::move(output), status), {}};
}

TEST(WorkspaceSetupFlow, PreviewsARealProjectThroughTheToolAndAppliesOnlyWhatIsAllowed) {
    // The apostrophe and the space are there for the shell quoting checked in the error message
    // further down.
    const auto root = freshWorkspaceFolder("it's shop");
    const std::string env = "PORT=3000\nDB_PASSWORD=hunter2-db\nSTRIPE_SECRET_KEY=sk_live_x\n";
    writeText(root / ".env", env);
    writeText(root / ".env.local", "DB_PASSWORD=other-db\n");

    flow::Wizard wizard = flow::opened(root, WorkspaceSetupWizardMode::initWorkspace);
    // A copy of the state as the run starts. previewCompleted gets it back along with the result
    // to tell whether that result still belongs to this opening.
    const auto request = *wizard;
    const auto arguments = flow::setupPlanArguments(request, std::string("vsCode"));
    // The first preview passes neither --folder nor --agent.
    EXPECT_EQ(arguments, (std::vector<std::string>{"init", "--plan-json", "--local-preview"}));
    const auto preview = runTool(arguments, root);
    ASSERT_TRUE(preview.succeeded()) << preview.errorDescription();
    const auto effects = flow::previewCompleted(wizard, request, preview, nullptr, std::string("vsCode"));
    EXPECT_EQ(effects.statusMessage, "Workspace setup preview ready.");
    ASSERT_TRUE(wizard->plan);
    EXPECT_FALSE(wizard->isLoading);
    EXPECT_EQ(wizard->quorvelFolder, "Workspaces/it's shop");
    // The preview also keeps the file's text as it was read.
    EXPECT_EQ(wizard->envFileContents.at(".env"), env);
    // DB_PASSWORD and STRIPE_SECRET_KEY from .env plus DB_PASSWORD from .env.local make three.
    // PORT is not counted as a secret.
    EXPECT_EQ(wizard->plan->includedSecretCount(), 3u);

    // Both files set DB_PASSWORD for the default environment: no apply.
    flow::CenterEffects started;
    EXPECT_FALSE(flow::canApply(wizard, nullptr));
    // startApply makes the check itself instead of relying on the caller to ask canApply first,
    // and a refusal must not leave the wizard marked as applying.
    EXPECT_FALSE(flow::startApply(wizard, nullptr, std::nullopt, started));
    EXPECT_FALSE(wizard->isApplying);
    // Taking the second file out of management leaves a single DB_PASSWORD, which ends the clash.
    WorkspaceSetupReview::setEnvFileManaged(wizard, nullptr, 1, false);
    // Another folder typed after the preview makes it stale.
    wizard->quorvelFolder = " Workspaces / other ";
    EXPECT_TRUE(flow::isSetupPreviewStale(wizard));
    // Spaces around path segments are no change, so this still matches the previewed
    // "Workspaces/it's shop". The typed text is kept as it stands, which is why the spaces turn up
    // again in the suggested command below.
    wizard->quorvelFolder = "Workspaces/ it's shop ";
    EXPECT_FALSE(flow::isSetupPreviewStale(wizard));
    ASSERT_TRUE(flow::canApply(wizard, nullptr));

    // No bridge runs here: the apply fails, the selection file goes and no
    // file is rewritten.
    auto run = flow::startApply(wizard, nullptr, std::nullopt, started);
    ASSERT_TRUE(run);
    EXPECT_TRUE(wizard->isApplying);
    // Copied now because the run is moved into applyCompleted, and the path is needed afterwards
    // to check that the file is gone.
    const auto selection = run->selection->path();
    EXPECT_NE(readText(selection).find("\"relativePath\": \".env\""), std::string::npos);
    const auto applied = runTool(run->arguments, root);
    EXPECT_FALSE(applied.succeeded());
    const auto after = flow::applyCompleted(wizard, std::move(*run), applied, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(selection));
    EXPECT_EQ(after.statusMessage, "Apply setup failed.");
    EXPECT_EQ(after.refresh, Refresh::withoutVaultInputs);
    ASSERT_TRUE(wizard && wizard->errorMessage);
    EXPECT_TRUE(wizard->errorMessage->starts_with("Apply setup failed\n")) << *wizard->errorMessage;
    // The suggested command is the preview, not the apply, so running it by hand changes nothing
    // in the project. A single quote can't appear inside single quotes in a shell, so the quoting
    // closes, adds an escaped quote and opens again: it's becomes it'\''s.
    EXPECT_NE(wizard->errorMessage->find("`quorvel workspace init --plan-json --local-preview --folder "
                                         "'Workspaces/ it'\\''s shop ' --agent claude-code` in a terminal"),
              std::string::npos)
        << *wizard->errorMessage;
    // The plan outlives the failure, so the person still has the review in front of them.
    EXPECT_TRUE(wizard->plan);
    EXPECT_EQ(readText(root / ".env"), env);
}

// The plan rests on what the files held at preview time, so the tool has to compare again before
// it writes. Both cases pass the wizard's own checks and are stopped by the tool.
TEST(WorkspaceSetupFlow, AFileChangedOrReadOnlyAfterThePreviewStopsTheApplyWithNothingRewritten) {
    struct Case {
        std::string label;
        std::function<void(const std::filesystem::path& root)> spoil;
        std::string said;
    };
    const std::string env = "PORT=3000\nDB_PASSWORD=hunter2-db\nSTRIPE_SECRET_KEY=sk_live_x\n";
    // Uses a key that .env doesn't have, so the two files don't clash and canApply holds without
    // further choices.
    const std::string local = "GITHUB_TOKEN=ghp_local_1\n";
    // The second case spoils .env.local and leaves .env writable. A tool that rewrote files one by
    // one before checking them could change .env and then fail, which the comparisons at the end
    // would show.
    const std::vector<Case> cases{
        {"changed", [&](const auto& root) { writeText(root / ".env", env + "# edited\n"); },
         ".env changed after the preview."},
        {"read-only",
         [](const auto& root) {
             std::filesystem::permissions(root / ".env.local", std::filesystem::perms::owner_read);
         },
         ".env.local is read-only"},
    };
    for (const Case& c : cases) {
        const auto root = freshWorkspaceFolder("spoiled " + c.label);
        writeText(root / ".env", env);
        writeText(root / ".env.local", local);
        flow::Wizard wizard = flow::opened(root, WorkspaceSetupWizardMode::initWorkspace);
        const auto request = *wizard;
        const auto preview = runTool(flow::setupPlanArguments(request, std::nullopt), root);
        ASSERT_TRUE(preview.succeeded()) << c.label << ": " << preview.errorDescription();
        flow::previewCompleted(wizard, request, preview, nullptr, std::nullopt);
        ASSERT_TRUE(flow::canApply(wizard, nullptr)) << c.label;

        c.spoil(root);
        // Read after the spoiling and not taken from env, because the first case edits this very
        // file and that edit must survive.
        const std::string envBefore = readText(root / ".env");
        flow::CenterEffects started;
        auto run = flow::startApply(wizard, nullptr, std::nullopt, started);
        // The flow still hands out a run, since the spoiled file does not show in the wizard's
        // state.
        ASSERT_TRUE(run) << c.label;
        const auto applied = runTool(run->arguments, root);
        EXPECT_FALSE(applied.succeeded()) << c.label;
        const auto after = flow::applyCompleted(wizard, std::move(*run), applied, std::nullopt);
        EXPECT_EQ(after.statusMessage, "Apply setup failed.") << c.label;
        ASSERT_TRUE(wizard && wizard->errorMessage) << c.label;
        // The tool's reason has to reach the person and name the file at fault.
        EXPECT_NE(wizard->errorMessage->find(c.said), std::string::npos)
            << c.label << ": " << *wizard->errorMessage;
        EXPECT_FALSE(wizard->isApplying) << c.label;
        EXPECT_EQ(readText(root / ".env"), envBefore) << c.label;
        EXPECT_EQ(readText(root / ".env.local"), local) << c.label;
        // A project file left here would make the folder look set up although nothing was
        // converted.
        EXPECT_FALSE(std::filesystem::exists(root / ".quorvel/workspace.json")) << c.label;
        // Gives back the write permission that the read-only case took away, so the file does not
        // stay that way after the test.
        std::filesystem::permissions(root / ".env.local", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
    }
}

TEST(WorkspaceSetupFlow, WhatWillHappenFollowsTheChoicesAndTheReferenceCheck) {
    WorkspaceSetupPlanPayload plan;
    plan.mode = WorkspaceSetupWizardMode::initWorkspace;
    plan.workspace.quorvelFolder = "Workspaces/shop";
    // Captures the plan by reference, so each change made below shows up in the next call.
    const auto lines = [&](WorkspaceSetupPlanPayload::ReferenceIssues issues = {}) {
        return flow::setupSummaryLines(plan, issues);
    };
    // With no secrets and no agents chosen, the lines tell how to store a first secret, because
    // the folder does not exist until then.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "What will happen", "Workspaces/shop will be created when you store the first secret.",
                  "Use Store Clipboard in Quorvel and keep Save to workspace enabled, or choose Add on the "
                  "workspace card for an existing item.",
                  "No secrets or agent integrations selected. Applying will create commit-safe workspace "
                  "metadata only."}));
    // The same empty choice means something else in an update: agent integrations that are already
    // there get removed, and the last line has to say so.
    plan.mode = WorkspaceSetupWizardMode::update;
    EXPECT_EQ(lines().back(),
              "No secrets or agent integrations selected. Applying will remove any Quorvel-managed "
              "agent integrations from this workspace.");
    WorkspaceSetupAgentRule rule;
    rule.id = "claude-code";
    rule.targetPath = "CLAUDE.md";
    rule.selected = true;
    plan.agentRules = {rule};
    // A selected rule alone leaves just the heading: the lines about secrets and about an empty
    // choice both go.
    EXPECT_EQ(lines(), std::vector<std::string>{"What will happen"}) << "an update with only a rule";

    WorkspaceSetupEnvFile file;
    file.selected = true;
    WorkspaceSetupPlanSecret secret;
    secret.action = WorkspaceSetupSecretAction::create;
    file.reviewItems = {secret};
    plan.envFiles = {file};
    WorkspaceSetupPlanPayload::ReferenceIssues issues;
    // The entries stay empty because the lines depend just on how many there are. Two and one are
    // chosen to cover the plural and the singular wording.
    issues.missing.resize(2);
    issues.unverified.resize(1);
    EXPECT_EQ(
        lines(issues),
        (std::vector<std::string>{
            "What will happen",
            "Each selected secret will be stored or reused in Quorvel under Workspaces/shop.",
            "1 selected secret will use quorvel:// references instead of raw values in their env files.",
            "Raw secret values will not be displayed.",
            "Workspace run or selected agent integrations resolve secrets when needed.",
            "2 existing Quorvel references not found in Quorvel",
            "1 existing Quorvel reference could not be checked"}));

    struct Case {
        std::string id;
        std::string files;
    };
    // Only the rule file is written, so only it is named.
    for (const Case& c : std::vector<Case>{{"claude-code", "AGENTS.md"},
                                           {"codex", "AGENTS.md"},
                                           {"copilot", "AGENTS.md"},
                                           {"antigravity", "AGENTS.md"},
                                           {"cursor", "AGENTS.md"}}) {
        WorkspaceSetupAgentRule agent;
        agent.id = c.id;
        agent.targetPath = "AGENTS.md";
        EXPECT_EQ(flow::integrationFilesText(agent), c.files) << c.id;
    }
}

TEST(WorkspaceSetupFlow, RunResultsMoveTheWizardAndTheCenter) {
    const auto root = freshWorkspaceFolder("shop");
    flow::Wizard wizard = flow::opened(root, WorkspaceSetupWizardMode::update);
    const auto request = *wizard;
    // A result of an earlier opening is dropped.
    auto other = request;
    // The identifier marks one opening of the wizard. With a different one the late result has no
    // effects, and the current wizard goes on loading.
    other.id = platform::Uuid::random();
    EXPECT_EQ(flow::previewCompleted(wizard, other, failed("boom"), nullptr, std::nullopt),
              flow::CenterEffects{});
    EXPECT_TRUE(wizard->isLoading);

    // This failure is recognised by its text and means that the setup is gone, so retry advice
    // would be no use. Closing is an effect left to the caller: the wizard is still set here, and
    // the next step goes on with it.
    const auto missing = flow::previewCompleted(
        wizard, request, failed("quorvel: No Quorvel workspace found in /x."), nullptr, std::nullopt);
    EXPECT_TRUE(missing.closeAllWizards);
    EXPECT_EQ(missing.statusMessage,
              "This workspace's setup is no longer present. Refreshed the workspace list.");

    // The command itself succeeded, but its output is no plan. The raw output is kept so that it
    // can still be shown.
    const auto unreadable = flow::previewCompleted(
        wizard, request, {std::string("not a plan"), std::nullopt, {}}, nullptr, std::nullopt);
    EXPECT_EQ(unreadable.statusMessage, "Workspace preview failed.");
    EXPECT_EQ(wizard->resultOutput, "not a plan");
    EXPECT_TRUE(wizard->errorMessage->starts_with("Could not read workspace preview: "))
        << *wizard->errorMessage;
    // The decoder's words are for the log, not the person.
    EXPECT_NE(
        wizard->errorMessage->find(": the CLI's output is not a workspace preview. Choose Refresh preview"),
        std::string::npos)
        << *wizard->errorMessage;

    // Manual steps keep the sheet open with them.
    WorkspaceSetupPlanPayload plan;
    plan.mode = WorkspaceSetupWizardMode::update;
    plan.workspace = {"shop", root.string(), "Workspaces/shop"};
    // Built by hand with no arguments and no selection file, since the results below are made up
    // as well.
    flow::ApplyRun run{{}, nullptr, request, plan};
    const std::string output =
        "Wrote it.\nManual steps:\n- trust the hooks\n\nQuorvel agent rules are ready.\n";
    // Just the block from "Manual steps:" to the blank line is kept: the line before it and the
    // closing line are dropped.
    const auto steps = flow::applyCompleted(wizard, run, {output, std::nullopt, {}}, std::nullopt);
    EXPECT_TRUE(wizard->didApply);
    EXPECT_EQ(wizard->resultOutput, "Manual steps:\n- trust the hooks");
    EXPECT_EQ(steps.statusMessage, "Apply update finished with manual agent integration steps.");
    // No next command is offered while there are steps left to do by hand.
    EXPECT_FALSE(steps.cardStatus->second.nextCommand);

    // The same run with output that names no manual steps: now there is nothing left to show and
    // the wizard closes.
    const auto done =
        flow::applyCompleted(wizard, run, {std::string("all done"), std::nullopt, {}}, std::nullopt);
    EXPECT_FALSE(wizard);
    EXPECT_EQ(done.statusMessage, "Apply update finished.");
    // The folder is quoted for the shell, and the trailing space after -- leaves room for the
    // person's own command.
    EXPECT_EQ(done.cardStatus->second.nextCommand, "cd '" + root.string() + "' && quorvel workspace run -- ");
}

TEST(WorkspaceSetupFlow, SummariesAndArgumentsFollowTheModeAndTheChoices) {
    WorkspaceSetupPlanPayload plan;
    plan.workspace = {"shop", "/p", "Workspaces/shop"};
    // With no env files in the plan, the summary points to the first secret as the moment the
    // folder appears.
    EXPECT_EQ(
        flow::setupApplySummary(plan, WorkspaceSetupWizardMode::initWorkspace),
        "Apply setup finished. Workspaces/shop will be created when you store the first secret with Store "
        "Clipboard in Quorvel.");
    WorkspaceSetupEnvFile file;
    file.selected = true;
    // The count comes from the review items of the selected file: one gives "value now uses a",
    // and three, further down, give "values now use".
    file.reviewItems.resize(1);
    plan.envFiles.push_back(file);
    EXPECT_EQ(flow::setupApplySummary(plan, WorkspaceSetupWizardMode::update),
              "Apply update finished. 1 .env value now uses a quorvel:// reference.");
    plan.envFiles[0].reviewItems.resize(3);
    plan.agentRules.push_back({"codex", "Codex", "AGENTS.md", true, true, ""});
    EXPECT_EQ(flow::setupApplySummary(plan, WorkspaceSetupWizardMode::initWorkspace),
              "Apply setup finished. 3 .env values now use quorvel:// references.")
        << "no hooks were written for Codex to reload";

    WorkspaceSetupWizardState state;
    state.includesAllValues = true;
    state.quorvelFolder = "  ";
    // A blank folder counts as none, so no --folder appears. The agent's short form "agy" is
    // passed on as "antigravity".
    EXPECT_EQ(flow::setupPlanArguments(state, std::string("agy")),
              (std::vector<std::string>{"init", "--plan-json", "--local-preview", "--all-values", "--agent",
                                        "antigravity"}));
    // A name that is not known falls back to claude-code instead of being handed to the tool.
    EXPECT_EQ(flow::setupPlanArguments(state, std::string("unknown")).back(), "claude-code");
    state.mode = WorkspaceSetupWizardMode::update;
    state.quorvelFolder = "Workspaces/x";
    // An update's list stops at four words although a folder, all values and an agent are set. In
    // an init, the folder and the agent would take two words each.
    EXPECT_EQ(flow::setupPlanArguments(state, std::string("codex")).size(), 4u);

    // A conflicting row that the tool would leave out is included as an
    // update; a row not selected by default is skipped.
    WorkspaceSetupPlanPayload fresh = plan;
    fresh.envFiles[0].reviewItems[0].hasConflict = true;
    fresh.envFiles[0].reviewItems[1].selectedByDefault = false;
    flow::applyDefaultSelections(fresh);
    EXPECT_EQ(fresh.envFiles[0].reviewItems[0].action, WorkspaceSetupSecretAction::update);
    EXPECT_TRUE(fresh.envFiles[0].reviewItems[0].selected);
    EXPECT_EQ(fresh.envFiles[0].reviewItems[1].action, WorkspaceSetupSecretAction::skip);
    // The copied plan had this file selected, so the defaults reset the file's own flag as well as
    // its rows.
    EXPECT_FALSE(fresh.envFiles[0].selected);
}

// Closing a setup opened on a converted folder: only one never applied,
// whose project has no project file, offers the folder back.
TEST(WorkspaceSetupFlow, ClosingAConvertedSetupUnappliedOffersTheFolderBack) {
    const WorkspaceConversionRevert converted{"Clients/Acme", "Workspaces/Acme"};
    struct Case {
        bool converted;
        bool didApply;
        bool projectFile;
        flow::CloseEffects expected;
    };
    // The first row alone offers the folder back. A project file without a finished apply means
    // that part of the work was done, so the secrets stay and a message says how to go on. A
    // finished apply, or a setup that began without a conversion, closes without effects.
    const std::vector<Case> cases{
        {true, false, false, {std::nullopt, false, converted}},
        {true,
         false,
         true,
         {"Setup was partly applied, so the secrets stay in Workspaces/Acme. Open Setup to finish.", true,
          std::nullopt}},
        {true, true, false, {}},
        {false, false, false, {}},
    };
    for (const auto& c : cases) {
        const auto root = freshWorkspaceFolder("acme");
        if (c.projectFile) {
            // Its presence decides here, not its content: the text names no workspace at all.
            writeText(root / ".quorvel/workspace.json", R"({"schemaVersion": 2})");
        }
        flow::Wizard wizard = c.converted ? flow::openedAfterConversion(root, converted)
                                          : flow::opened(root, WorkspaceSetupWizardMode::initWorkspace);
        if (c.converted) {
            EXPECT_EQ(wizard->quorvelFolder, std::optional<std::string>("Workspaces/Acme"));
            EXPECT_EQ(wizard->mode, WorkspaceSetupWizardMode::initWorkspace);
        }
        // Set directly, since closing looks at the flag and no command has to run for it.
        wizard->didApply = c.didApply;
        // Closing empties the wizard as well as returning the effects, so an offer can't be made
        // twice.
        EXPECT_EQ(flow::closed(wizard), c.expected) << c.converted << c.didApply << c.projectFile;
        EXPECT_FALSE(wizard);
        EXPECT_EQ(flow::closed(wizard), flow::CloseEffects{}) << "a closed wizard closes once";
    }
}

TEST(WorkspaceCommandFailures, ReportTheDetailAndWhatToDoNext) {
    // With no output at all, the exit status serves as the detail.
    EXPECT_EQ(
        workspaceCommandFailureMessage("Workspace reset failed", failed("", 2), {"reset", "--dry-run"}),
        "Workspace reset failed\nWorkspace command exited with 2.\nTry again. If it keeps failing, run "
        "`quorvel workspace reset --dry-run` in a terminal for the full output.\nIf the CLI cannot launch, "
        "repair it in Settings > General > Setup & Guide.");
    const WorkspaceCommandOutcome notFound{std::nullopt, WorkspaceCommandRunnerError::cliNotFound(), {}};
    // The hint about a CLI that cannot launch is left out when the error already says that it was
    // not found.
    EXPECT_EQ(workspaceCommandFailureMessage("T", notFound, {"reset"}).find("If the CLI cannot launch"),
              std::string::npos);
    // Output made of blanks alone is trimmed away, so no detail line stands between the title and
    // the advice.
    EXPECT_EQ(workspaceCommandFailureMessage("T", failed("  \n "), {"reset"}),
              "T\nTry again. If it keeps failing, run `quorvel workspace reset` in a terminal for the full "
              "output.\nIf the CLI cannot launch, repair it in Settings > General > Setup & Guide.");
    // The tool's own text is trimmed and shown, and the launch hint goes, because a tool that
    // spoke did launch. Words with shell characters are put in single quotes so that pasting the
    // command does not expand them; plain words stay bare.
    EXPECT_EQ(
        workspaceCommandFailureMessage("T", failed(" said this \n"), {"env", "remove", "$(rm -rf ~)"}),
        "T\nsaid this\nTry again. If it keeps failing, run `quorvel workspace env remove '$(rm -rf ~)'` in a "
        "terminal for the full output.");
    // Here the failure came before the command began, so the advice is to confirm that the
    // workspace is still valid, not to fetch the full output.
    EXPECT_EQ(
        workspaceCommandStartFailureMessage("Apply setup could not start", "disk full", {"init"}),
        "Apply setup could not start\ndisk full\nTry again. If it keeps failing, run `quorvel workspace "
        "init` in a terminal to confirm the workspace is still valid.");
}

} // namespace quorvel::WorkspaceSetupFlowTests_tests

namespace quorvel::WorkspaceSetupFlowTests_tests {

TEST(WorkspaceResetFlow, PreviewsConfirmsOnlyWhatCanBeRestoredAndReports) {
    namespace reset = WorkspaceResetFlow;
    // Just a path for the flow to carry: the command results in this test are made by hand and
    // nothing runs in this folder.
    const std::filesystem::path root = "/home/u/shop";
    reset::Wizard wizard = reset::opened(root, std::nullopt);
    reset::View view;
    const auto request = *wizard;
    // Nothing can be confirmed before a preview has come back.
    EXPECT_FALSE(reset::canConfirm(wizard, view));
    const std::string preview =
        "Remove workspace config: /home/u/shop/.quorvel/workspace.json\nManaged env files:\n"
        "- .env\nEnv file restore:\n- .env: restore unavailable\nOrphaned env files:\n"
        ".env would keep unusable quorvel:// references: no backup holds their values.\n";
    EXPECT_EQ(reset::previewCompleted(wizard, request, {preview, std::nullopt, {}}).statusMessage,
              "Workspace reset preview ready.");
    // The headings for managed files, restores and orphaned files give one section each.
    EXPECT_EQ(reset::summary(*wizard).sections.size(), 3u);
    // Files that would keep unusable references need the user's word.
    EXPECT_FALSE(reset::confirm(wizard, view));
    view.orphanAcknowledged = true;
    // Needs both the preview with its list of orphaned files and the person's word set just above.
    // The returned run is then handed to resetCompleted.
    const auto running = reset::confirm(wizard, view);
    ASSERT_TRUE(running);
    EXPECT_TRUE(wizard->isApplying);
    // The command succeeded, but its output says that references remain. The wizard therefore
    // stays open with a message, while the status line still reports the reset as finished.
    const auto kept = reset::resetCompleted(
        wizard, *running,
        {std::string(".env has no backup and still hold quorvel:// references after reset.\n"),
         std::nullopt,
         {}});
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->errorMessage, "Reset finished, but some .env files still hold quorvel:// references. "
                                    "Restore those values manually.");
    EXPECT_EQ(kept.statusMessage,
              "Workspace reset finished. Choose Setup from the \u2026 menu to manage this project again.");

    // The second argument turns the reset into a deletion, as the title shows.
    reset::Wizard deleting = reset::opened(root, root.string());
    const auto deleteRequest = *deleting;
    EXPECT_EQ(reset::title(deleteRequest), "Delete workspace");
    reset::previewCompleted(deleting, deleteRequest,
                            {std::string("Managed env files:\n- .env\n"), std::nullopt, {}});
    // A default view is enough here because this preview lists no orphaned files.
    const auto removing = reset::confirm(deleting, {});
    const auto deleted = reset::resetCompleted(deleting, *removing, {std::string("done"), std::nullopt, {}});
    EXPECT_FALSE(deleting);
    // The flow doesn't delete the entry itself: it closes the wizard and hands the path back for
    // the caller to act on.
    EXPECT_EQ(deleted.deleteWorkspace, root.string());

    reset::Wizard failing = reset::opened(root, std::nullopt);
    const auto failRequest = *failing;
    reset::previewCompleted(failing, failRequest, failed("quorvel: The bridge is not running."));
    // A failed preview leaves no output behind, so there is nothing that could be confirmed.
    EXPECT_FALSE(failing->previewOutput);
    EXPECT_TRUE(
        failing->errorMessage->starts_with("Workspace reset preview failed\nquorvel: The bridge is not "
                                           "running.\nTry again. If it keeps failing, run `quorvel workspace "
                                           "reset --dry-run`"))
        << *failing->errorMessage;
}

} // namespace quorvel::WorkspaceSetupFlowTests_tests
