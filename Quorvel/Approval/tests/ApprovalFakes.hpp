#pragma once

#include "Quorvel/Approval/ApprovalPrimitives.hpp"

#include "TestSupport/ApprovalPanels/ApprovalPanelFakes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// Scripted stand-ins for the clock's timers, the requesting peer and the
// phone's coordinator; those of the person and of the panels are shared with
// the panels' tests.
namespace quorvel::testing {

// Timers the test fires by hand, as if that much time had passed.
class ManualTimers final : public ApprovalTimers {
public:
    std::uint64_t after(std::chrono::milliseconds delay, std::function<void()> work) override {
        const auto timer = next++;
        pending[timer] = {now + delay, std::move(work)};
        return timer;
    }
    void cancel(std::uint64_t timer) override { pending.erase(timer); }
    void advance(std::chrono::milliseconds by) {
        now += by;
        for (bool fired = true; fired;) {
            fired = false;
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (it->second.first <= now) {
                    auto work = std::move(it->second.second);
                    pending.erase(it);
                    work();
                    fired = true;
                    break;
                }
            }
        }
    }

    std::chrono::milliseconds now{0};
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
};

class ScriptedCallback final : public BridgeApprovalCallback {
public:
    void requestApproval(const std::string& prompt, const std::string& command,
                         const std::optional<std::string>&, const std::optional<std::string>&,
                         std::function<void(bool)> reply) override {
        prompts.push_back(prompt + "|" + command);
        if (answer) {
            reply(*answer);
        } else {
            replies.push_back(std::move(reply));
        }
    }
    // None: never answers by itself.
    std::optional<bool> answer;
    std::vector<std::string> prompts;
    std::vector<std::function<void(bool)>> replies;
};

// Runs a race the way the phone's coordinator does, with the test deciding
// what the phone does and when.
class ScriptedCoordinator final : public RemoteApprovalCoordinating {
public:
    void requestApproval(const std::vector<RemoteJITApprovalRequest>&, LocalOperation local,
                         LocalDismissal dismissal, ApprovalCancellationRef,
                         std::function<void(std::optional<RemoteJITApprovalOutcome>)> done) override {
        ++races;
        if (declines) {
            done(std::nullopt);
            return;
        }
        localCancellation = std::make_shared<ApprovalCancellation>();
        dismiss = std::move(dismissal);
        finish = std::move(done);
        local(localCancellation, [this](RemoteJITApprovalOutcome outcome) { deliver(outcome, true); });
    }
    // The first outcome wins; the others are dropped.
    void deliver(const RemoteJITApprovalOutcome& outcome, bool fromLocal) {
        if (!finish) {
            return;
        }
        auto done = std::move(finish);
        finish = nullptr;
        localCancellation->cancel();
        if (!fromLocal || outcome.kind == RemoteJITApprovalOutcome::Kind::timedOut) {
            dismiss([] {});
        }
        done(outcome);
    }
    void phoneAnswers(const RemoteJITApprovalOutcome& outcome) { deliver(outcome, false); }

    bool declines = false;
    int races = 0;
    ApprovalCancellationRef localCancellation;
    LocalDismissal dismiss;
    std::function<void(std::optional<RemoteJITApprovalOutcome>)> finish;
};

} // namespace quorvel::testing
