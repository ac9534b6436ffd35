// The MCP manager's questions as the person meets them: up until answered,
// turned down, or their wait ends, and then gone from the screen.

#include "Quorvel/App/AppMCPQuestions.hpp"

#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/MCPManager/Widgets/MCPManagementDialogs.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

std::vector<MCPManagementConfirmationDialog*> questionsShown() {
    std::vector<MCPManagementConfirmationDialog*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = dynamic_cast<MCPManagementConfirmationDialog*>(widget);
            dialog && dialog->isVisible()) {
            shown.push_back(dialog);
        }
    }
    return shown;
}

std::string previewOf(MCPManagementConfirmationDialog* dialog) {
    return dialog->previewBox()->toPlainText().toStdString();
}

class AppMCPQuestionsTest : public ::testing::Test {
protected:
    AppMCPQuestionsTest() { (void)testing::sheetApplication(); }

    // Runs the main thread's events, with `watch` called every few
    // milliseconds also while a question's window runs its own, until
    // `done` or the deadline. A question still up at the deadline is
    // closed, for its window to give the thread back.
    template <class Done>
    bool serveUntil(Done done, const std::function<void()>& watch = {}, std::chrono::seconds patience = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        bool late = false;
        QTimer watching;
        QObject::connect(&watching, &QTimer::timeout, [&] {
            if (watch) {
                watch();
            }
            if (!late && std::chrono::steady_clock::now() >= deadline) {
                late = true;
                for (auto* dialog : questionsShown()) {
                    dialog->reject();
                }
            }
        });
        watching.start(10);
        while (!done() && !late) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done() && !late;
    }

    static bool ready(const std::future<bool>& answer) {
        return answer.wait_for(0s) == std::future_status::ready;
    }

    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
};

// However its wait ends, nobody is left to act on the answer: the
// question leaves the screen, and the next one opens on its own, to be
// answered.
TEST_F(AppMCPQuestionsTest, AQuestionWhoseWaitEndsLeavesTheScreenAndTheNextOneOpensOnItsOwn) {
    struct Case {
        const char* name;
        // The manager stops while the question is up.
        bool stops;
    };
    for (const Case c : {Case{"its time runs out", false}, Case{"the manager stops", true}}) {
        std::atomic<bool> stopping{false};
        // Short, but past the moment Apply takes input.
        const auto wait =
            std::chrono::milliseconds(MCPManagementConfirmationDialog::armDelayMilliseconds) + 1500ms;
        AppMCPQuestions questions(executor, c.stops ? 60s : wait, [&] { return stopping.load(); });
        std::atomic<bool> armed{false};
        auto first = std::async(std::launch::async, [&] {
            return questions.ask(MCPManagementConfirmationModel("first change"), [&] { armed = true; });
        });
        bool seen = false;
        ASSERT_TRUE(serveUntil([&] { return ready(first); },
                               [&] {
                                   const auto shown = questionsShown();
                                   seen =
                                       seen || (shown.size() == 1 && previewOf(shown[0]) == "first change");
                                   if (c.stops && armed) {
                                       stopping = true;
                                   }
                               }))
            << c.name;
        EXPECT_TRUE(seen) << c.name;
        EXPECT_FALSE(first.get()) << c.name;
        EXPECT_TRUE(serveUntil([] { return questionsShown().empty(); }))
            << c.name << ": the question stays up";

        // The next question, asked once the manager runs again, is the one
        // window up, and its answer counts.
        stopping = false;
        auto second = std::async(std::launch::async, [&] {
            return questions.ask(MCPManagementConfirmationModel("second change"), {});
        });
        std::vector<std::string> shownWith;
        ASSERT_TRUE(serveUntil([&] { return ready(second); },
                               [&] {
                                   const auto shown = questionsShown();
                                   for (auto* each : shown) {
                                       shownWith.push_back(previewOf(each));
                                   }
                                   if (shown.size() == 1 && shown[0]->applyButton()->isEnabled()) {
                                       shown[0]->applyButton()->click();
                                   }
                               }))
            << c.name;
        EXPECT_TRUE(second.get()) << c.name;
        ASSERT_FALSE(shownWith.empty()) << c.name;
        for (const std::string& preview : shownWith) {
            EXPECT_EQ(preview, "second change") << c.name;
        }
        EXPECT_TRUE(serveUntil([] { return questionsShown().empty(); })) << c.name;
    }
}

// Given up before the main thread came to it, the question never shows.
TEST_F(AppMCPQuestionsTest, AQuestionGivenUpBeforeItCameUpNeverShows) {
    AppMCPQuestions questions(executor, 60s, [] { return true; });
    auto answer = std::async(
        std::launch::async, [&] { return questions.ask(MCPManagementConfirmationModel("late change"), {}); });
    // The main thread is busy until the ask has given up.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    bool seen = false;
    (void)serveUntil([] { return false; }, [&] { seen = seen || !questionsShown().empty(); }, 2s);
    EXPECT_FALSE(seen);
    EXPECT_TRUE(questionsShown().empty());
}

// The app's lock turns down every question open, one above another too.
TEST_F(AppMCPQuestionsTest, TurningDownAnswersEveryOpenQuestionNo) {
    AppMCPQuestions questions(executor, 60s, [] { return false; });
    auto below = std::async(std::launch::async,
                            [&] { return questions.ask(MCPManagementConfirmationModel("below"), {}); });
    std::future<bool> above;
    bool turned = false;
    ASSERT_TRUE(serveUntil([&] { return ready(below) && above.valid() && ready(above); },
                           [&] {
                               const auto shown = questionsShown();
                               if (shown.size() == 1 && !above.valid()) {
                                   above = std::async(std::launch::async, [&] {
                                       return questions.ask(MCPManagementConfirmationModel("above"), {});
                                   });
                               }
                               if (shown.size() == 2 && !turned) {
                                   turned = true;
                                   questions.turnDown();
                               }
                           }));
    EXPECT_TRUE(turned);
    EXPECT_FALSE(below.get());
    EXPECT_FALSE(above.get());
    EXPECT_TRUE(serveUntil([] { return questionsShown().empty(); }));
}

} // namespace
} // namespace quorvel
