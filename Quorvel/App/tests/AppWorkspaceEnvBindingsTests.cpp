/*
 * Drives the binding sheet and a card's binding removal against a real project file and the real
 * command line tool. Each test starts a run, checks that nothing has been answered yet, then
 * serves the main thread until the answer arrives. The executor's main-thread work is delivered
 * through Qt's event loop, so each test sets up a QtMainExecutorDriver before starting anything.
 * The fixture supplies the project, the tool link and an index with a single item, and collects
 * the statuses the sheet reports.
 */
#include "Quorvel/App/AppWorkspaceBindingSheet.hpp"

#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "Platform/Files/Paths.hpp"

#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include "TestSupport/Workspace/WizardSheetFixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorvel::AppWorkspaceEnvBindingsTests_tests {

namespace fs = std::filesystem;
using ItemType = WorkspaceQuorvelReference::ItemType;

using testing::numberedItemID;

// Adding a binding through the real tool: the tool runs while the main
// thread goes on drawing the applying sheet, and the answer lands after.
class AppWorkspaceEnvBindingsApply : public testing_support::VaultRepositoryFixture {
protected:
    void SetUp() override {
        testing::sheetApplication();
        // Resolving the temporary directory first keeps links out of the path above the project.
        // The process id names the parent folder, so teardown can remove that whole parent without
        // touching the shared temporary directory.
        root_ = fs::canonical(platform::paths::temporaryDirectory()) /
                ("binding-apply-" + std::to_string(::getpid())) / "shop";
        fs::remove_all(root_);
        fs::create_directories(root_ / ".quorvel");
        std::ofstream(root_ / ".quorvel/workspace.json")
            << R"({"schemaVersion": 2, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},
                  "managedEnvFiles": []})";
        // The app finds the tool in the user's ~/.local/bin.
        tool_ = platform::paths::homeDirectory() / ".local/bin/quorvel";
        fs::create_directories(tool_.parent_path());
        // Creating a link fails where something already exists, so a leftover from an earlier run
        // goes first. This removes the link itself, not the tool it points to.
        fs::remove(tool_);
        fs::create_symlink(QUORVEL_TOOL, tool_);
        repository_ = makeRepository();
        index_ = std::make_shared<WorkspaceVaultReferenceIndex>();
        // The item lies in the same vault folder that the project file names, and it is the one
        // row the tests tick.
        index_->addItem(ItemType::password, numberedItemID(7), "Database", "Workspaces/shop", {}, true);
    }
    void TearDown() override {
        fs::remove(tool_);
        fs::remove_all(root_.parent_path());
    }

    // The sheet over the project with the one item chosen and Apply
    // pressed; what it reports lands in `reported_`.
    std::shared_ptr<AppWorkspaceEnvBindings> applyOne(QWidget* window) {
        const auto summary =
            WorkspaceCenterSummary::load(root_, std::nullopt, nullptr, platform::paths::homeDirectory());
        if (!summary) {
            // Fatal assertions need a function returning void, so this helper records the failure
            // and returns null; callers must check the result before using it.
            ADD_FAILURE() << "the project file does not load";
            return nullptr;
        }
        auto bindings = AppWorkspaceEnvBindings::open(
            summary->first,
            {executor_, *repository_,
             [this] { return std::shared_ptr<const WorkspaceVaultReferenceIndex>(index_); },
             [this](const std::string& status, bool) { reported_.push_back(status); }, window});
        if (!bindings || bindings->sheet()->rowCheck(numberedItemID(7)) == nullptr) {
            ADD_FAILURE() << "the sheet does not offer the item";
            return nullptr;
        }
        QApplication::processEvents();
        // The box is ticked and its events served before Apply is pressed, because clicking a
        // disabled Qt button does nothing.
        bindings->sheet()->rowCheck(numberedItemID(7))->setChecked(true);
        QApplication::processEvents();
        bindings->sheet()->applyButton()->click();
        return bindings;
    }

    // Serves the main thread until `done` holds, or a generous while.
    template <class Done>
    void serveUntil(Done done) {
        // Running out of time is not reported here, so callers check their condition again
        // afterwards. The short sleep keeps the loop from spinning while the tool works.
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
    // Status texts in order of arrival; the flag that comes with each one is dropped.
    std::vector<std::string> reported_;
};

// No events are served between the click and the first checks, so even a tool that finishes at
// once cannot have its answer delivered before them.
TEST_F(AppWorkspaceEnvBindingsApply, TheToolRunsOffTheMainThreadAndItsAnswerLandsAfter) {
    QtMainExecutorDriver driver(executor_);
    QWidget window;
    window.show();
    const auto bindings = applyOne(&window);
    ASSERT_TRUE(bindings);
    // Back on the main thread before the tool has answered.
    ASSERT_NE(bindings->state(), nullptr);
    EXPECT_TRUE(bindings->state()->isApplying);
    EXPECT_TRUE(reported_.empty());
    EXPECT_FALSE(bindings->sheet()->applyButton()->isEnabled());

    serveUntil([&] { return !reported_.empty(); });
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0], "Added 1 secret binding.");
    EXPECT_EQ(bindings->state(), nullptr) << "the sheet closes once every row is bound";
    std::ifstream project(root_ / ".quorvel/workspace.json");
    // Braces are needed here: with parentheses this line would declare a function instead of
    // reading the file.
    const std::string text{std::istreambuf_iterator<char>(project), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(numberedItemID(7).uppercaseString()), std::string::npos) << text;
}

// A sheet closed while its tool runs drops the answer.
TEST_F(AppWorkspaceEnvBindingsApply, AnAnswerForAClosedSheetIsDropped) {
    QtMainExecutorDriver driver(executor_);
    auto bindings = applyOne(nullptr);
    ASSERT_TRUE(bindings && bindings->state() && bindings->state()->isApplying);
    // Closed by other means than its buttons, as when the window goes.
    bindings->sheet()->done(QDialog::Rejected);
    EXPECT_EQ(bindings->state(), nullptr);
    // The weak pointer watches the object without keeping it alive. Once the test drops its own
    // pointer, only what the run still holds can delay expiry, so expiry marks the end of the run.
    std::weak_ptr<AppWorkspaceEnvBindings> alive = bindings;
    bindings.reset();
    serveUntil([&] { return alive.expired(); });
    EXPECT_TRUE(alive.expired()) << "the run ended";
    // Checked only after the run has ended; any earlier, an empty list could just mean that the
    // answer was still on its way.
    EXPECT_TRUE(reported_.empty());
}

// A card's removal through the real tool: the project file loses the
// binding, and asking again for one already gone still counts as removed.
TEST_F(AppWorkspaceEnvBindingsApply, RemovingACardsBindingRewritesTheProjectFile) {
    QtMainExecutorDriver driver(executor_);
    const auto reference = WorkspaceEnvBindingPicker::referenceText(ItemType::password, numberedItemID(7));
    // This call blocks until the tool is done, so the binding is in the project file before the
    // first removal starts.
    const auto added = WorkspaceCommandRunner::runSynchronously(
        {"workspace", "env", "add", "DATABASE_PASSWORD", reference}, root_);
    ASSERT_TRUE(added.succeeded()) << added.errorDescription();
    // The file is opened afresh on each call, so every check sees what the tool last wrote.
    const auto projectText = [&] {
        std::ifstream project(root_ / ".quorvel/workspace.json");
        return std::string{std::istreambuf_iterator<char>(project), std::istreambuf_iterator<char>()};
    };
    ASSERT_NE(projectText().find("DATABASE_PASSWORD"), std::string::npos);

    // The first pass removes the binding and the second finds it already gone. Both must give the
    // same message, ask for a refresh and leave the name out of the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<std::pair<WorkspaceCardStatusContent, bool>> answer;
        removeWorkspaceEnvBinding(root_.string(), {"DATABASE_PASSWORD", reference, 0}, executor_,
                                  [&](WorkspaceCardStatusContent status, bool refresh) {
                                      answer.emplace(std::move(status), refresh);
                                  });
        // Holds because the answer needs the main thread's events, and none are served until the
        // wait below.
        EXPECT_FALSE(answer) << "the tool runs off the main thread";
        serveUntil([&] { return answer.has_value(); });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first,
                  (WorkspaceCardStatusContent{"Removed DATABASE_PASSWORD.", false, std::nullopt}))
            << answer->first.message;
        EXPECT_TRUE(answer->second);
        EXPECT_EQ(projectText().find("DATABASE_PASSWORD"), std::string::npos) << projectText();
    }
}

} // namespace quorvel::AppWorkspaceEnvBindingsTests_tests
