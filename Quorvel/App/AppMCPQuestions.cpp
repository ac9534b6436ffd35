#include "Quorvel/App/AppMCPQuestions.hpp"

#include "KeysteadUI/MCPManager/Widgets/MCPManagementDialogs.hpp"

#include <QPointer>

#include <atomic>
#include <future>
#include <utility>
#include <vector>

namespace quorvel {

// Main thread only.
struct AppMCPQuestions::Shown {
    // A question asked while another is open comes above it.
    std::vector<QPointer<MCPManagementConfirmationDialog>> open;
    bool closed = false;
};

namespace {

// One ask's question: its window, main thread only, and whether the ask
// gave up, which the main thread reads before it shows the question.
struct Asked {
    QPointer<MCPManagementConfirmationDialog> dialog;
    std::atomic<bool> abandoned{false};
};

} // namespace

AppMCPQuestions::AppMCPQuestions(platform::MainExecutor& executor, std::chrono::milliseconds wait,
                                 std::function<bool()> givesUp)
    : executor_(executor), wait_(wait), givesUp_(std::move(givesUp)), shown_(std::make_shared<Shown>()) {}

AppMCPQuestions::~AppMCPQuestions() {
    shown_->closed = true;
}

bool AppMCPQuestions::ask(const MCPManagementConfirmationModel& model, std::function<void()> armed,
                          const std::function<bool()>& moot) {
    if (executor_.isMainThread()) {
        // The question waits for this thread; asked from it, nobody could
        // answer.
        return false;
    }
    auto asked = std::make_shared<Asked>();
    auto answer = executor_.runOnMain([shown = shown_, asked, model, armed = std::move(armed)] {
        if (shown->closed || asked->abandoned) {
            return false;
        }
        MCPManagementConfirmationDialog dialog{model};
        dialog.setArmedHandler(armed);
        asked->dialog = &dialog;
        shown->open.emplace_back(&dialog);
        dialog.show();
        dialog.raise();
        dialog.activateWindow();
        const bool applied = dialog.exec() == QDialog::Accepted;
        std::erase_if(shown->open, [&](const auto& each) { return each == &dialog || !each; });
        return applied;
    });
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if ((givesUp_ && givesUp_()) || (moot && moot()) || std::chrono::steady_clock::now() >= deadline) {
            // Nobody acts on its answer now: it never comes up when it has
            // not yet (the main thread runs tasks in batches, and one queued
            // behind the question's would wait for its answer), and
            // otherwise leaves the screen.
            asked->abandoned = true;
            executor_.post([asked] {
                if (asked->dialog) {
                    asked->dialog->reject();
                }
            });
            return false;
        }
    }
    return answer.get();
}

void AppMCPQuestions::turnDown() {
    for (const auto& dialog : std::vector(shown_->open)) {
        if (dialog) {
            dialog->reject();
        }
    }
}

} // namespace quorvel
