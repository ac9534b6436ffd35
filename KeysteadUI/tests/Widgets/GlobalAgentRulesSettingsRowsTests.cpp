#include "KeysteadUI/FirstRunSetup/Widgets/GlobalAgentRulesSettingsRows.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::global_agent_rules_rows_tests {

namespace fs = std::filesystem;

// Holds each run until the test answers it, as the tool would later.
struct Runner {
    std::vector<std::vector<std::string>> runs;
    // Holds the callback of the latest run alone: a second run started before the answer would
    // replace it. Calling answer() with no run waiting would call an empty function, which throws.
    std::function<void(std::optional<std::string>)> pending;

    GlobalAgentRulesRunner runner() {
        return
            [this](std::vector<std::string> arguments, std::function<void(std::optional<std::string>)> done) {
                runs.push_back(std::move(arguments));
                pending = std::move(done);
            };
    }
    void answer(std::optional<std::string> failure) {
        // The callback is moved out and the member cleared before the call, so a callback that
        // starts another run can store its own callback here without having it wiped afterwards.
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(failure));
    }
};

class GlobalAgentRulesSettingsRowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startOffscreenApplication(); }
    void SetUp() override {
        // The folder's name is the same for each test, so files left by an earlier one would turn
        // switches on here.
        fs::remove_all(home);
        fs::create_directories(home);
    }
    // Writes the two markers with nothing between them, which is enough for a tool's switch to
    // read as on. An existing file is overwritten.
    void writeRules(const std::string& relative) {
        fs::create_directories((home / relative).parent_path());
        std::ofstream(home / relative) << GlobalAgentRules::beginMarker << "\n"
                                       << GlobalAgentRules::endMarker << "\n";
    }
    // The answers follow the order of allGlobalAgentRulesTools. In the lists below codex is the
    // second place and cursor the third.
    std::vector<bool> switchesOn(const GlobalAgentRulesSettingsRows& rows) {
        std::vector<bool> on;
        for (const auto tool : allGlobalAgentRulesTools) {
            on.push_back(rows.toolSwitch(tool)->isChecked());
        }
        return on;
    }
    fs::path home = fs::path(::testing::TempDir()) / "agent-rules-rows-home";
};

TEST_F(GlobalAgentRulesSettingsRowsTest, SwitchesShowTheFilesAndEachChangeRunsTheToolWithAllSwitchesWaiting) {
    writeRules(".cursor/rules/quorvel.mdc");
    // The runner's function keeps a pointer to this object, so it is declared before the rows and
    // outlives them.
    Runner runner;
    GlobalAgentRulesSettingsRows rows(true, runner.runner(), home);
    rows.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows));
    EXPECT_EQ(switchesOn(rows), (std::vector<bool>{false, false, true, false, false, false}));
    EXPECT_TRUE(rows.toolSwitch(GlobalAgentRulesTool::codex)->isVisible());
    EXPECT_FALSE(rows.errorLabel()->isVisible());

    struct Step {
        std::string name;
        GlobalAgentRulesTool tool;
        std::vector<std::string> arguments;
        // What the tool does to the files before it answers.
        std::string writes;
        std::optional<std::string> failure;
        std::vector<bool> onAfter;
    };
    // The steps share one widget and one folder, so each starts from the files the last one left:
    // codex, turned on in the first, is still on in the other two.
    const std::vector<Step> steps{
        {"init succeeds",
         GlobalAgentRulesTool::codex,
         {"agent", "init", "--global", "--agent", "codex"},
         ".codex/AGENTS.md",
         std::nullopt,
         {false, true, true, false, false, false}},
        {"failed init stays off",
         GlobalAgentRulesTool::devin,
         {"agent", "init", "--global", "--agent", "devin"},
         "",
         "quorvel: Cannot write ~/.config/devin/AGENTS.md.",
         {false, true, true, false, false, false}},
        {"remove shows what the file holds",
         GlobalAgentRulesTool::cursor,
         {"agent", "remove", "--global", "--agent", "cursor"},
         "",
         std::nullopt,
         {false, true, true, false, false, false}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        QTest::mouseClick(rows.toolSwitch(step.tool), Qt::LeftButton);
        ASSERT_EQ(runner.runs.back(), step.arguments);
        EXPECT_EQ(rows.updating(), step.tool);
        for (const auto tool : allGlobalAgentRulesTools) {
            EXPECT_FALSE(rows.toolSwitch(tool)->isEnabled()) << rawValue(tool);
        }
        EXPECT_FALSE(rows.errorLabel()->isVisible()) << "a new change clears the last error";
        // The files change before the answer because the switches are read from them again when it
        // arrives. In the cursor step nothing is removed, so its switch comes back on although the
        // tool reported success.
        if (!step.writes.empty()) {
            writeRules(step.writes);
        }
        runner.answer(step.failure);
        EXPECT_FALSE(rows.updating());
        EXPECT_EQ(switchesOn(rows), step.onAfter);
        EXPECT_TRUE(rows.toolSwitch(step.tool)->isEnabled());
        EXPECT_EQ(rows.errorLabel()->isVisible(), step.failure.has_value());
        if (step.failure) {
            EXPECT_EQ(rows.errorLabel()->text().toStdString(), *step.failure);
        }
    }
}

TEST_F(GlobalAgentRulesSettingsRowsTest, CollapsedRowsReadTheFilesAgainWhenOpened) {
    Runner runner;
    GlobalAgentRulesSettingsRows rows(false, runner.runner(), home);
    rows.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows));
    EXPECT_FALSE(rows.toolSwitch(GlobalAgentRulesTool::claudeCode)->isVisible());
    // Written after the rows were built, so the switch can be on only if opening them reads the
    // folder again.
    writeRules(".claude/CLAUDE.md");
    QTest::mouseClick(rows.disclosure(), Qt::LeftButton);
    EXPECT_TRUE(rows.isExpanded());
    EXPECT_TRUE(rows.toolSwitch(GlobalAgentRulesTool::claudeCode)->isVisible());
    EXPECT_TRUE(rows.toolSwitch(GlobalAgentRulesTool::claudeCode)->isChecked());
    // Turning a switch on from what a file holds must not count as a person's change, which would
    // run the tool.
    EXPECT_TRUE(runner.runs.empty());
}

// While the tool runs the switches wait disabled; the one just turned keeps
// the keyboard, so the page around them stays where the person left it
// instead of scrolling to whatever could take the focus next.
TEST_F(GlobalAgentRulesSettingsRowsTest, TurningASwitchLeavesThePageWhereItWas) {
    Runner runner;
    QScrollArea area;
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    // Spacers of 800 above and below the rows, in a view 400 high, leave room to scroll either
    // way. The line edit at the end is the tempting next holder of the focus, and reaching it
    // would move the page.
    auto* above = new QWidget();
    above->setFixedHeight(800);
    column->addWidget(above);
    auto* rows = new GlobalAgentRulesSettingsRows(true, runner.runner(), home);
    column->addWidget(rows);
    auto* below = new QWidget();
    below->setFixedHeight(800);
    column->addWidget(below);
    auto* last = new QLineEdit();
    column->addWidget(last);
    area.setWidget(page);
    area.setWidgetResizable(true);
    area.resize(480, 400);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    auto* claude = rows->toolSwitch(GlobalAgentRulesTool::claudeCode);
    area.ensureWidgetVisible(claude);
    const int scrolled = area.verticalScrollBar()->value();
    // At zero the page would already be at its top, and a jump back to the top could not be
    // noticed.
    ASSERT_GT(scrolled, 0);
    claude->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(claude, Qt::LeftButton);
    ASSERT_TRUE(rows->updating().has_value());
    EXPECT_FALSE(claude->isEnabled());
    EXPECT_EQ(area.verticalScrollBar()->value(), scrolled);
    EXPECT_FALSE(last->hasFocus());
    runner.answer(std::nullopt);
    EXPECT_EQ(area.verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(claude->hasFocus());
}

} // namespace quorvel::global_agent_rules_rows_tests
