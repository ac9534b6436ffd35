/*
 * Tests the sheet that binds environment variables to vault items, on two levels. The first
 * fixture keeps the wizard state itself and lends it to the sheet, so a test can click a widget
 * and read the state, or change the state and draw again, without running a tool. The second one
 * runs the real command line tool on a project folder made for the test and checks the project
 * file afterwards. There the answer arrives later on the main thread, so the tests process events
 * until it lands. Both use idNumber() for predictable identifiers.
 */
#include "Quorvel/App/AppWorkspaceBindingSheet.hpp"
#include "Quorvel/App/AppWorkspaceCenter.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "Platform/Files/Paths.hpp"

#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace quorvel::AppWorkspaceBindingSheetTests_tests {

namespace fs = std::filesystem;
using ItemType = WorkspaceQuorvelReference::ItemType;

// The number goes into the last byte, so values from 0 to 255 give distinct identifiers. The 0x40
// in byte 6 marks the identifier as version 4, as the UUID format defines it.
platform::Uuid idNumber(int n) {
    platform::Uuid id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    id.bytes[6] = 0x40;
    return id;
}

// The fixture owns the index, the state and the sheet, and the sheet reaches the first two through
// callbacks that return their addresses. Whatever a click changes is therefore visible in state_
// right away, while a change made to state_ by a test shows in the sheet only after render().
class WorkspaceEnvBindingSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::sheetApplication();
        // Twelve services and the legacy token below make 13 items in the project's folder, more
        // than the ten rows shown at first.
        for (int n = 1; n <= 12; ++n) {
            index_.addItem(ItemType::password, idNumber(n), "Service " + std::to_string(n), "Workspaces/shop",
                           {}, true);
        }
        // The one item outside the project's folder. Its tag is "prod", so choosing "dev" for it
        // later asks for tags it does not have.
        index_.addItem(ItemType::apiKey, idNumber(20), "Stripe", "Personal", {"prod"}, true);
        // The last argument withholds CLI access, which makes this row visible but not selectable.
        index_.addItem(ItemType::apiKey, idNumber(21), "Legacy token", "Workspaces/shop", {}, false);
        WorkspaceCenterSummary summary;
        summary.rootPath = "/home/dev/shop";
        summary.name = "shop";
        summary.folder = "Workspaces/shop";
        summary.schemaVersion = 2;
        summary.availableEnvironments = {"dev", "prod"};
        summary.activeEnvironment = "dev";
        // Item 1 is already bound in the project before the sheet opens.
        summary.envBindings = {
            {"SERVICE_1", WorkspaceEnvBindingPicker::referenceText(ItemType::password, idNumber(1))}};
        state_ = *WorkspaceEnvBindingWizardState::open(summary, &index_);
        // Pressing Apply only begins applying in the state and draws the result; no tool is
        // started here. The sheet has no parent, so the unique_ptr is its sole owner.
        sheet_ = std::make_unique<WorkspaceEnvBindingSheet>(
            WorkspaceEnvBindingSheet::Host{[this] { return &state_; }, [this] { return &index_; },
                                           [this](bool confirmed) {
                                               applies_.push_back(confirmed);
                                               state_.beginApply(&index_, confirmed);
                                               sheet_->render();
                                           }},
            nullptr);
        sheet_->resize(760, 720);
    }

    void settle() {
        // One pass may post new events, for instance when a redraw replaces widgets, hence several
        // passes. Deferred deletions are sent explicitly because processEvents() does not deliver
        // them when no event loop is running.
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    void shoot(const std::string& name) {
        settle();
        // Pending redraws have been settled before the picture is taken. A failed save ends this
        // helper and marks the test as failed, but the calling test goes on.
        ASSERT_TRUE(sheet_->grab().save(QString::fromStdString(testing::sheetPicturePath(name).string())));
    }

    WorkspaceVaultReferenceIndex index_;
    WorkspaceEnvBindingWizardState state_;
    std::vector<bool> applies_;
    std::unique_ptr<WorkspaceEnvBindingSheet> sheet_;
};

TEST_F(WorkspaceEnvBindingSheetTest, SelectingNamingAndPagingEditTheState) {
    shoot("workspace-binding-sheet.png");
    // Qt gives keyboard focus only within an active window, and the focus check further down
    // depends on it.
    sheet_->show();
    sheet_->activateWindow();
    settle();
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    EXPECT_EQ(sheet_->applyButton()->text(), "Add bindings");
    // Ordered by name, numbers by value: "Legacy token", then Service 1 to 9.
    ASSERT_NE(sheet_->rowCheck(idNumber(9)), nullptr) << "the first ten rows are shown";
    // Row ten is Service 9, since the legacy token takes the first place, so Service 10 waits
    // behind the button.
    EXPECT_EQ(sheet_->rowCheck(idNumber(10)), nullptr);
    ASSERT_NE(sheet_->showMoreButton(), nullptr);
    sheet_->showMoreButton()->click();
    settle();
    ASSERT_NE(sheet_->rowCheck(idNumber(12)), nullptr);
    // All 13 rows fit after one click, so the button is gone.
    EXPECT_EQ(sheet_->showMoreButton(), nullptr);
    EXPECT_FALSE(sheet_->rowCheck(idNumber(21))->isEnabled()) << "no CLI access: cannot be picked";

    // Checking a row adds the item to the selection and suggests a variable name from its title:
    // "Service 2" becomes "Service_2".
    sheet_->rowCheck(idNumber(2))->setChecked(true);
    settle();
    EXPECT_TRUE(state_.selectedIDs.contains(idNumber(2)));
    QLineEdit* name = sheet_->rowName(idNumber(2));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Service_2");
    EXPECT_TRUE(sheet_->applyButton()->isEnabled());
    name->setFocus();
    // Selecting first makes the insertion replace the suggestion. A name that begins with a digit
    // is kept in the state as typed but disables Apply.
    name->selectAll();
    name->insert("9BAD");
    settle();
    EXPECT_EQ(state_.envNames.at(idNumber(2)), "9BAD");
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    ASSERT_NE(sheet_->rowName(idNumber(2)), nullptr);
    EXPECT_TRUE(sheet_->rowName(idNumber(2))->hasFocus()) << "drawing again keeps the field being typed in";
    // The field is asked for again by its item instead of through the earlier pointer, as a redraw
    // may have built new widgets.
    sheet_->rowName(idNumber(2))->selectAll();
    sheet_->rowName(idNumber(2))->insert("SHOP_TOKEN");
    settle();
    EXPECT_TRUE(sheet_->applyButton()->isEnabled());

    // The search hides the row although its item is selected.
    sheet_->searchField()->setFocus();
    sheet_->searchField()->insert("nothing like it");
    settle();
    EXPECT_EQ(sheet_->rowCheck(idNumber(2)), nullptr);
    shoot("workspace-binding-sheet-no-match.png");
    sheet_->searchField()->clear();
    settle();
}

TEST_F(WorkspaceEnvBindingSheetTest, NewEnvironmentCopyConfirmationAndApplying) {
    sheet_->rowCheck(idNumber(3))->setChecked(true);
    settle();
    QToolButton* association = sheet_->rowEnvironments(idNumber(3));
    ASSERT_NE(association, nullptr);
    const auto actions = association->menu()->actions();
    // The entry is found by the beginning of its text, so its position in the menu may change.
    const auto fresh =
        std::ranges::find_if(actions, [](QAction* a) { return a->text().startsWith("New environment"); });
    ASSERT_NE(fresh, actions.end());
    (*fresh)->trigger();
    settle();
    ASSERT_NE(sheet_->newEnvironmentField(), nullptr);
    // The new environment has no name yet. Apply answers with an error text and leaves the state
    // untouched by any applying.
    sheet_->applyButton()->click();
    settle();
    EXPECT_EQ(sheet_->error()->text(), "Enter an environment name.");
    EXPECT_FALSE(state_.isApplying);
    sheet_->newEnvironmentField()->setFocus();
    sheet_->newEnvironmentField()->insert("Staging");
    settle();
    shoot("workspace-binding-sheet-new-environment.png");

    // An item of another folder under new tags asks before copying.
    sheet_->scopePicker()->setCurrentIndex(1);
    settle();
    ASSERT_NE(sheet_->rowCheck(idNumber(20)), nullptr);
    sheet_->rowCheck(idNumber(20))->setChecked(true);
    settle();
    const auto options = sheet_->rowEnvironments(idNumber(20))->menu()->actions();
    // Item 20 carries only "prod". Associating it with "dev" means making a copy, and the button's
    // text changes to say so.
    const auto dev = std::ranges::find_if(options, [](QAction* a) { return a->text() == "dev"; });
    ASSERT_NE(dev, options.end());
    (*dev)->trigger();
    settle();
    EXPECT_EQ(sheet_->applyButton()->text(), "Copy and bind");
    shoot("workspace-binding-sheet-copy.png");
    // The first press leads to the confirmation and not to applying. The new environment's name
    // has by now become item 3's tag, "Staging".
    sheet_->applyButton()->click();
    settle();
    EXPECT_TRUE(state_.isConfirmingCopy);
    EXPECT_FALSE(state_.isApplying);
    EXPECT_EQ(state_.environmentTags.at(idNumber(3)), (std::vector<std::string>{"Staging"}));

    // Plays the part of a user who agrees: the confirmation is closed and applying begins with the
    // confirmed flag set, which prepares the batch of copies.
    state_.isConfirmingCopy = false;
    ASSERT_TRUE(state_.beginApply(&index_, true));
    EXPECT_TRUE(state_.pendingCopyBatch);
    // The state was changed directly, so the sheet has to be told to draw it.
    sheet_->render();
    settle();
    EXPECT_FALSE(sheet_->applyButton()->isEnabled());
    EXPECT_FALSE(sheet_->searchField()->isEnabled()) << "a pending copy batch freezes the selection";
    // The sheet must be visible first, or the check that reject() leaves it open would mean
    // nothing. Once applying ends, the same call closes it.
    sheet_->show();
    sheet_->reject();
    EXPECT_TRUE(sheet_->isVisible()) << "no closing while applying";
    state_.isApplying = false;
    sheet_->reject();
    EXPECT_FALSE(sheet_->isVisible());
}

// Adding a binding through the real tool: the tool runs while the main
// thread goes on drawing the applying sheet, and the answer lands after.
class AppWorkspaceEnvBindingsApply : public testing_support::VaultRepositoryFixture {
protected:
    void SetUp() override {
        testing::sheetApplication();
        // The process number keeps two runs at the same time out of each other's folder, and
        // canonical() resolves links in the temporary path.
        root_ = fs::canonical(platform::paths::temporaryDirectory()) /
                ("binding-apply-" + std::to_string(::getpid())) / "shop";
        fs::remove_all(root_);
        fs::create_directories(root_ / ".quorvel");
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before anything loads it.
        std::ofstream(root_ / ".quorvel/workspace.json")
            << R"({"schemaVersion": 2, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},
                  "managedEnvFiles": []})";
        // The app finds the tool in the user's ~/.local/bin.
        tool_ = platform::paths::homeDirectory() / ".local/bin/quorvel";
        fs::create_directories(tool_.parent_path());
        // Creating a link fails if the name is already taken, so a link from an earlier run is
        // removed first.
        fs::remove(tool_);
        fs::create_symlink(QUORVEL_TOOL, tool_);
        repository_ = makeRepository();
        index_ = std::make_shared<WorkspaceVaultReferenceIndex>();
        index_->addItem(ItemType::password, idNumber(7), "Database", "Workspaces/shop", {}, true);
    }
    void TearDown() override {
        // Removes the link itself, not the tool it points to.
        fs::remove(tool_);
        fs::remove_all(root_.parent_path());
    }

    // The sheet over the project with the one item chosen and Apply
    // pressed; what it reports lands in `reported_`.
    std::shared_ptr<AppWorkspaceEnvBindings> applyOne(QWidget* window) {
        // Failures are added and null is returned, because the ASSERT macros work only in
        // functions that return nothing. Callers check the pointer.
        const auto summary =
            WorkspaceCenterSummary::load(root_, std::nullopt, nullptr, platform::paths::homeDirectory());
        if (!summary) {
            ADD_FAILURE() << "the project file does not load";
            return nullptr;
        }
        auto bindings = AppWorkspaceEnvBindings::open(
            summary->first,
            {executor_, *repository_,
             [this] { return std::shared_ptr<const WorkspaceVaultReferenceIndex>(index_); },
             [this](const std::string& status, bool) { reported_.push_back(status); }, window});
        // Makes sure that the row exists before it is clicked, so an index problem shows up as a
        // message and not as a crash.
        if (!bindings || bindings->sheet()->rowCheck(idNumber(7)) == nullptr) {
            ADD_FAILURE() << "the sheet does not offer the item";
            return nullptr;
        }
        QApplication::processEvents();
        bindings->sheet()->rowCheck(idNumber(7))->setChecked(true);
        QApplication::processEvents();
        // The click starts the tool and returns at once, so the caller gets the bindings while the
        // run is still going on.
        bindings->sheet()->applyButton()->click();
        return bindings;
    }

    // Serves the main thread until `done` holds, or a generous while.
    template <class Done>
    void serveUntil(Done done) {
        // Returns nothing about the outcome; when 30 seconds pass without success, the caller's
        // next check fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    fs::path root_;
    fs::path tool_;
    std::unique_ptr<VaultRepository> repository_;
    std::shared_ptr<WorkspaceVaultReferenceIndex> index_;
    std::vector<std::string> reported_;
};

TEST_F(AppWorkspaceEnvBindingsApply, TheToolRunsOffTheMainThreadAndItsAnswerLandsAfter) {
    // Connects the executor to Qt's event loop. serveUntil() only processes Qt events, so the
    // tool's answer could not land without it.
    QtMainExecutorDriver driver(executor_);
    QWidget window;
    window.show();
    const auto bindings = applyOne(&window);
    ASSERT_TRUE(bindings);
    // Back on the main thread before the tool has answered.
    ASSERT_NE(bindings->state(), nullptr);
    // No events have been processed since the click, so the state must still be applying and no
    // status can have come in.
    EXPECT_TRUE(bindings->state()->isApplying);
    EXPECT_TRUE(reported_.empty());
    EXPECT_FALSE(bindings->sheet()->applyButton()->isEnabled());

    serveUntil([&] { return !reported_.empty(); });
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0], "Added 1 secret binding.");
    EXPECT_EQ(bindings->state(), nullptr) << "the sheet closes once every row is bound";
    std::ifstream project(root_ / ".quorvel/workspace.json");
    const std::string text{std::istreambuf_iterator<char>(project), std::istreambuf_iterator<char>()};
    // The reference is stored with the identifier in upper case, so the search uses that form.
    EXPECT_NE(text.find(idNumber(7).uppercaseString()), std::string::npos) << text;
}

// A sheet closed while its tool runs drops the answer.
TEST_F(AppWorkspaceEnvBindingsApply, AnAnswerForAClosedSheetIsDropped) {
    QtMainExecutorDriver driver(executor_);
    auto bindings = applyOne(nullptr);
    ASSERT_TRUE(bindings && bindings->state() && bindings->state()->isApplying);
    // Closed by other means than its buttons, as when the window goes.
    bindings->sheet()->done(QDialog::Rejected);
    // Closing the sheet drops the state at once, although the tool is still running.
    EXPECT_EQ(bindings->state(), nullptr);
    // The run holds its own share of the object, so giving up this one does not end it. The weak
    // pointer expires when the last owner lets go, which tells the test that the run is over and
    // that the empty report list is final.
    std::weak_ptr<AppWorkspaceEnvBindings> alive = bindings;
    bindings.reset();
    serveUntil([&] { return alive.expired(); });
    EXPECT_TRUE(alive.expired()) << "the run ended";
    EXPECT_TRUE(reported_.empty());
}

// A card's removal through the real tool: the project file loses the
// binding, and asking again for one already gone still counts as removed.
TEST_F(AppWorkspaceEnvBindingsApply, RemovingACardsBindingRewritesTheProjectFile) {
    QtMainExecutorDriver driver(executor_);
    const auto reference = WorkspaceEnvBindingPicker::referenceText(ItemType::password, idNumber(7));
    // Puts the binding in place with the same tool and waits for it, so the removal has something
    // real to remove.
    const auto added = WorkspaceCommandRunner::runSynchronously(
        {"workspace", "env", "add", "DATABASE_PASSWORD", reference}, root_);
    ASSERT_TRUE(added.succeeded()) << added.errorDescription();
    // Opens the file anew on each call, so it shows what the tool has just written.
    const auto projectText = [&] {
        std::ifstream project(root_ / ".quorvel/workspace.json");
        return std::string{std::istreambuf_iterator<char>(project), std::istreambuf_iterator<char>()};
    };
    ASSERT_NE(projectText().find("DATABASE_PASSWORD"), std::string::npos);

    // The first round removes the binding; the second asks for one that is no longer there and
    // must give the same message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<std::pair<WorkspaceCardStatusContent, bool>> answer;
        removeWorkspaceEnvBinding(root_.string(), {"DATABASE_PASSWORD", reference, 0}, executor_,
                                  [&](WorkspaceCardStatusContent status, bool refresh) {
                                      answer.emplace(std::move(status), refresh);
                                  });
        // The callback fills the answer on the main thread, which has processed no events yet, so
        // it must still be empty here.
        EXPECT_FALSE(answer) << "the tool runs off the main thread";
        serveUntil([&] { return answer.has_value(); });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first,
                  (WorkspaceCardStatusContent{"Removed DATABASE_PASSWORD.", false, std::nullopt}))
            << answer->first.message;
        // The second part of the answer asks for the card to be refreshed, in the second round as
        // well.
        EXPECT_TRUE(answer->second);
        EXPECT_EQ(projectText().find("DATABASE_PASSWORD"), std::string::npos) << projectText();
    }
}

} // namespace quorvel::AppWorkspaceBindingSheetTests_tests
