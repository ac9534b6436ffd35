/*
 * Lets a test play the person at an approval panel and see which panels were shown.
 * ScriptedAuthenticator parks each confirmation under its request id until the test answers or the
 * code under test cancels; RecordingPresenter keeps a history of contexts next to the set still
 * open. Both work on the caller's thread and hold no lock.
 */
#pragma once

#include "KeysteadUI/ApprovalPanels/Models/ApprovalPresenting.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// Scripted stand-ins for the person confirming and for the panels, which the
// approver's tests and the panels' own tests share.
namespace quorvel::testing {

class ScriptedAuthenticator final : public BiometricAuthenticating {
public:
    bool canAuthenticate() override { return available; }
    void authenticate(const std::string& reason, const platform::Uuid& requestID,
                      std::function<void(bool)> done) override {
        // Both ways of asking share one path; here anything but confirmed, a refused password
        // included, comes out as false.
        authenticateTellingWhy(reason, requestID,
                               [done = std::move(done)](Answer given) { done(given == Answer::confirmed); });
    }
    void authenticateTellingWhy(const std::string& reason, const platform::Uuid& requestID,
                                std::function<void(Answer)> done) override {
        reasons.push_back(reason);
        // Asking again under an id still running replaces the first callback, which is then never
        // called.
        running[requestID] = std::move(done);
    }
    void cancel(const platform::Uuid& requestID) override {
        // Counted even when nothing runs under the id; a running confirmation ends as declined.
        ++cancels;
        answer(requestID, false);
    }
    // The person's answer to the one (or the given) running confirmation.
    void answer(const platform::Uuid& requestID, bool confirmed) {
        answer(requestID, confirmed ? Answer::confirmed : Answer::declined);
    }
    void answer(const platform::Uuid& requestID, Answer given) {
        const auto found = running.find(requestID);
        if (found == running.end()) {
            return;
        }
        // Moved out and erased first, so the callback can start a new confirmation under the same
        // id.
        auto done = std::move(found->second);
        running.erase(found);
        done(given);
    }
    void answerOnly(bool confirmed) { answerOnly(confirmed ? Answer::confirmed : Answer::declined); }
    // A password the system refused, typed into the one running field.
    void answerOnly(Answer given) {
        // With none or several running, the test fails here and nobody is answered.
        ASSERT_EQ(running.size(), 1u);
        answer(running.begin()->first, given);
    }

    bool available = true;
    int cancels = 0;
    std::vector<std::string> reasons;
    std::map<platform::Uuid, std::function<void(Answer)>> running;
};

class RecordingPresenter final : public BridgeApprovalContextPresenting {
public:
    void show(const BridgeApprovalPresentationContext& context, const platform::Uuid& requestID) override {
        shown.push_back(context);
        open[requestID] = context;
    }
    void close(const platform::Uuid& requestID) override { open.erase(requestID); }

    // Only grows, so showing one id twice gives two entries here but one in open, holding the
    // later context.
    std::vector<BridgeApprovalPresentationContext> shown;
    std::map<platform::Uuid, BridgeApprovalPresentationContext> open;
};

} // namespace quorvel::testing
