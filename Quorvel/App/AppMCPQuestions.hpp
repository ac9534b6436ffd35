#pragma once

#include "KeysteadUI/MCPManager/Models/MCPManagementConfirmationModel.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

// The MCP manager's questions to the person (a change to confirm, a
// sign-in to allow), asked from the manager's threads in windows on the
// main thread. A question is answered by the person, or turned down; one
// whose wait ends unanswered leaves the screen, for nobody is left to act
// on its answer and a later question would otherwise open inside it.
class AppMCPQuestions {
public:
    // `wait`: how long an ask waits for its answer; `givesUp`, asked while
    // it waits, whether to stop waiting at once (the manager stops).
    AppMCPQuestions(platform::MainExecutor& executor, std::chrono::milliseconds wait,
                    std::function<bool()> givesUp);
    // Questions asked from now on are answered no without being shown.
    ~AppMCPQuestions();
    AppMCPQuestions(const AppMCPQuestions&) = delete;
    AppMCPQuestions& operator=(const AppMCPQuestions&) = delete;

    // Shows the question and waits for the person's answer: whether they
    // applied it. `armed` runs once the question takes input; `moot`, asked
    // while it waits like `givesUp`, whether what asked is gone (the portal
    // that asked has stopped). Never on the main thread, which shows it:
    // asked from there, it is no at once.
    bool ask(const MCPManagementConfirmationModel& model, std::function<void()> armed,
             const std::function<bool()>& moot = {});
    // On the main thread: the question shown, if any, is answered no (the
    // app locks, the manager stops).
    void turnDown();

private:
    struct Shown;

    platform::MainExecutor& executor_;
    std::chrono::milliseconds wait_;
    std::function<bool()> givesUp_;
    std::shared_ptr<Shown> shown_;
};

} // namespace quorvel
