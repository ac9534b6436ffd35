/*
 * Drives the approver with scripted confirmations, panels, timers, peers and phone races, and
 * checks both the outcome and what is left afterwards. The fixture owns these pieces and every
 * approver made from it shares them, so a test plays the person, the asker or the phone by acting
 * on them. Work posted to the main executor runs only when a test settles it. A table covers the
 * ordinary approvals; separate tests cover a race with nobody to ask here, the panel's content,
 * shared autofill prompts, and terminal pairing, where a panel can outlive its answer.
 */
#include "Quorvel/Approval/BridgeApprover.hpp"

#include "ApprovalFakes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Outcome = RemoteJITApprovalOutcome;

// Sets neither a peer callback nor phone requests, so a test that wants a peer or a race has to
// add them itself.
DefaultBridgeApprover::Arguments request(std::string prompt, BridgeRequestType command,
                                         std::optional<std::string> itemLabel = std::nullopt) {
    DefaultBridgeApprover::Arguments arguments;
    arguments.prompt = std::move(prompt);
    arguments.command = command;
    arguments.itemLabel = std::move(itemLabel);
    return arguments;
}

// The scripted pieces are public: the table rows drive them.
class BridgeApproverTest : public ::testing::Test {
public:
    // With no coordinator there is no phone to race. The activation callback captures the fixture,
    // so an approver must not outlive it.
    DefaultBridgeApprover makeApprover(RemoteApprovalCoordinating* coordinator = nullptr) {
        return DefaultBridgeApprover({executor, authenticator, presenter, center, timers, clock, coordinator,
                                      [this] { ++activations; }});
    }

    // Lets the main thread run what was posted to it (cancellations and
    // peer answers arrive that way).
    void settle() {
        // A task may post another one while it runs, so this goes on until a pass finds nothing to
        // do.
        while (executor.runPending() > 0) {
        }
    }

    // Settles first, because closing a panel or ending a confirmation may still be queued. The
    // approved count must be 0 even after an approval, so a granted request may not linger in the
    // center either.
    void expectNothingLeft(const DefaultBridgeApprover& approver) {
        settle();
        EXPECT_FALSE(center.pendingApproval().has_value());
        EXPECT_EQ(center.approvedCount(), 0u);
        EXPECT_TRUE(approver.activeApprovalPromptIDs().empty());
        EXPECT_TRUE(presenter.open.empty()) << "a panel stays open";
        EXPECT_TRUE(authenticator.running.empty()) << "a confirmation keeps running";
    }

    platform::MainExecutor executor;
    testing::ScriptedAuthenticator authenticator;
    testing::RecordingPresenter presenter;
    BridgePendingApprovalCenter center;
    testing::ManualTimers timers;
    // Stands still until a test advances it, and is separate from the timers: advancing one does
    // not move the other.
    platform::FixedClock clock{platform::dateFromSecondsSince1970(1'800'000'000)};
    int activations = 0;
};

struct Row {
    const char* name;
    BridgeRequestType command = BridgeRequestType::unlock;
    bool canAuthenticate = true;
    // The requesting peer's fixed answer; none: it never answers.
    std::optional<std::optional<bool>> callback;
    bool race = false;
    // Matters only together with race, since otherwise the approver is given no coordinator. The
    // coordinator then reports no outcome, and the approval has to go on here alone.
    bool coordinatorDeclines = false;
    std::function<void(testing::ScriptedAuthenticator&, ApprovalCancellation&, testing::ManualTimers&,
                       testing::ScriptedCoordinator&)>
        act;
    Outcome expected;
};

// The identifier is random, so the rows share this one value: a source built afresh for the
// expected outcome would carry another identifier than the one the phone answered with.
const auto phone = RemoteJITApprovalSource::phone({platform::Uuid::random(), {1, 2, 3}});

TEST_F(BridgeApproverTest, EveryRoadEndsInItsOutcomeAndLeavesNothingBehind) {
    const auto confirm = [](auto& auth, auto&, auto&, auto&) { auth.answerOnly(true); };
    const auto fail = [](auto& auth, auto&, auto&, auto&) { auth.answerOnly(false); };
    // Differs from a plain false in where the denial is said to come from: a refused password is
    // expected as macBiometric, a closed password field as macPanel.
    const auto mistyped = [](auto& auth, auto&, auto&, auto&) {
        auth.answerOnly(BiometricAuthenticating::Answer::refused);
    };
    const auto nothing = [](auto&, auto&, auto&, auto&) {};
    // Outside a race the peer can refuse but never approve: its yes beside a closed password field
    // still ends as a denial. In the callback column std::nullopt means there is no peer at all,
    // while an empty std::optional<bool>() means a peer that is asked and stays silent.
    const std::vector<Row> rows = {
        {"approved by password", BridgeRequestType::unlock, true, std::nullopt, false, false, confirm,
         Outcome::approved(RemoteJITApprovalSource::macBiometric())},
        {"password field closed, no peer", BridgeRequestType::getPassword, true, std::nullopt, false, false,
         fail, Outcome::denied(RemoteJITApprovalSource::macPanel())},
        {"wrong password, no peer", BridgeRequestType::getPassword, true, std::nullopt, false, false,
         mistyped, Outcome::denied(RemoteJITApprovalSource::macBiometric())},
        {"wrong password and the peer's yes", BridgeRequestType::unlock, true, std::optional<bool>(true),
         false, false, mistyped, Outcome::denied(RemoteJITApprovalSource::macBiometric())},
        {"no way to confirm, no peer", BridgeRequestType::unlock, false, std::nullopt, false, false, nothing,
         Outcome::denied(RemoteJITApprovalSource::macPanel())},
        {"the peer's yes is ignored", BridgeRequestType::unlock, true, std::optional<bool>(true), false,
         false, fail, Outcome::denied(RemoteJITApprovalSource::macPanel())},
        {"the peer says no", BridgeRequestType::unlock, false, std::optional<bool>(false), false, false,
         nothing, Outcome::denied(RemoteJITApprovalSource::macPanel())},
        {"asker gone while the password is asked", BridgeRequestType::unlock, true, std::nullopt, false,
         false, [](auto&, auto& asking, auto&, auto&) { asking.cancel(); }, Outcome::superseded()},
        {"asker gone while the peer is asked", BridgeRequestType::unlock, false, std::optional<bool>(), false,
         false, [](auto&, auto& asking, auto&, auto&) { asking.cancel(); }, Outcome::superseded()},
        {"the peer never answers", BridgeRequestType::unlock, false, std::optional<bool>(), false, false,
         [](auto&, auto&, auto& timers, auto&) {
             // The two steps add up to 120 s, by which time the wait for the silent peer must have
             // ended in a denial.
             timers.advance(119s);
             timers.advance(1s);
         },
         Outcome::denied(RemoteJITApprovalSource::macPanel())},
        {"race won here by password", BridgeRequestType::agentJITPreflight, true, std::nullopt, true, false,
         confirm, Outcome::approved(RemoteJITApprovalSource::macBiometric())},
        {"race won by the phone while the password is asked", BridgeRequestType::agentJITPreflight, true,
         std::nullopt, true, false,
         [](auto&, auto&, auto&, auto& coordinator) { coordinator.phoneAnswers(Outcome::approved(phone)); },
         Outcome::approved(phone)},
        {"race: declined here without a peer is held, the phone approves 20 s later",
         BridgeRequestType::agentJITPreflight, true, std::nullopt, true, false,
         [](auto& auth, auto&, auto& timers, auto& coordinator) {
             // The refusal must not reach the coordinator. There the first outcome wins, so a
             // denial delivered now would make it drop the phone's approval 20 s later. In the row
             // where a peer says no as well, the denial does end the race.
             auth.answerOnly(false);
             timers.advance(20s);
             coordinator.phoneAnswers(Outcome::approved(phone));
         },
         Outcome::approved(phone)},
        {"race: a wrong password here without a peer is held until the deadline",
         BridgeRequestType::agentJITPreflight, true, std::nullopt, true, false,
         [](auto& auth, auto&, auto&, auto& coordinator) {
             // The scripted coordinator keeps no deadline of its own, so the test delivers the
             // time-out through the same call as a phone's answer.
             auth.answerOnly(BiometricAuthenticating::Answer::refused);
             coordinator.phoneAnswers(Outcome::timedOut());
         },
         Outcome::timedOut()},
        {"race: password fails and the peer says no", BridgeRequestType::agentJITPreflight, true,
         std::optional<bool>(false), true, false, fail, Outcome::denied(RemoteJITApprovalSource::macPanel())},
        {"race declined: approved here alone", BridgeRequestType::agentJITPreflight, true, std::nullopt, true,
         true, confirm, Outcome::approved(RemoteJITApprovalSource::macBiometric())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::ScriptedCoordinator coordinator;
        coordinator.declines = row.coordinatorDeclines;
        // The coordinator is declared before the approver and is therefore destroyed after it, so
        // the pointer stays valid for the approver's whole life.
        auto approver = makeApprover(row.race ? &coordinator : nullptr);
        authenticator.available = row.canAuthenticate;
        DefaultBridgeApprover::Arguments arguments;
        arguments.prompt = "Unlock CLI session for 300 seconds";
        arguments.command = row.command;
        std::shared_ptr<testing::ScriptedCallback> callback;
        if (row.callback) {
            callback = std::make_shared<testing::ScriptedCallback>();
            callback->answer = *row.callback;
            arguments.callback = callback;
        }
        if (row.race) {
            // One default request is enough, because the scripted coordinator never reads the
            // list.
            arguments.remoteRequests.push_back({});
        }
        auto asking = std::make_shared<ApprovalCancellation>();
        // Collects every answer instead of keeping the last, so that a second call of the
        // completion shows as a size of 2.
        std::vector<Outcome> outcomes;
        approver.approve(arguments, asking, [&](Outcome outcome) { outcomes.push_back(outcome); });
        settle();
        // Either the panel is open or the outcome is already there. A row waiting for a password
        // counts 1 + 0; the row with no way to confirm and no peer counts 0 + 1, as it is decided
        // before its act runs.
        ASSERT_EQ(presenter.open.size() + outcomes.size(), 1u) << "the panel shows until the decision";
        row.act(authenticator, *asking, timers, coordinator);
        settle();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], row.expected);
        // Holds for the declined race too: the coordinator is asked once and not tried again.
        EXPECT_EQ(coordinator.races, row.race ? 1 : 0);
        // The peer is asked once even where its answer cannot change the result, as beside a wrong
        // password.
        if (callback) {
            EXPECT_EQ(callback->prompts.size(), 1u);
        }
        expectNothingLeft(approver);
        EXPECT_TRUE(timers.pending.empty()) << "nothing waits on after the decision";
    }
}

// Where nobody here can answer (no login password to ask, no peer), the
// phone still decides the race, or its deadline does.
TEST_F(BridgeApproverTest, WithNobodyToAskHereThePhoneDecides) {
    for (const auto& [name, phoneAnswer] :
         {std::pair{"the phone approves", Outcome::approved(phone)}, {"the deadline", Outcome::timedOut()}}) {
        SCOPED_TRACE(name);
        testing::ScriptedCoordinator coordinator;
        auto approver = makeApprover(&coordinator);
        authenticator.available = false;
        auto arguments = request("Allow Claude temporary access", BridgeRequestType::agentJITPreflight);
        arguments.remoteRequests.push_back({});
        std::vector<Outcome> outcomes;
        approver.approve(arguments, std::make_shared<ApprovalCancellation>(),
                         [&](Outcome outcome) { outcomes.push_back(outcome); });
        settle();
        // Outside a race the same situation is denied at once, as a row of the table above shows.
        // Here such a denial would win the race before the phone is heard, so the approver has to
        // stay silent.
        EXPECT_TRUE(outcomes.empty()) << "this computer's side says nothing";
        timers.advance(20s);
        coordinator.phoneAnswers(phoneAnswer);
        settle();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], phoneAnswer);
        expectNothingLeft(approver);
        authenticator.available = true;
    }
}

TEST_F(BridgeApproverTest, TheReasonAndThePanelFollowTheRequest) {
    auto approver = makeApprover();
    std::optional<Outcome> outcome;
    // The null cancellation stands for an asker that cannot withdraw; the approver has to accept
    // it.
    approver.approve(request("Read password for demo", BridgeRequestType::getPassword, "demo"), nullptr,
                     [&](Outcome o) { outcome = o; });
    // Nothing is settled before this check, so the panel has to be open by the time approve
    // returns on this thread.
    ASSERT_EQ(presenter.open.size(), 1u);
    const auto id = presenter.open.begin()->first;
    EXPECT_TRUE(approver.activeApprovalPromptIDs().contains(id));
    EXPECT_EQ(presenter.shown.back().title, "Direct CLI Approval");
    ASSERT_TRUE(center.pendingApproval());
    EXPECT_EQ(center.pendingApproval()->itemLabel, std::optional<std::string>("demo"));
    EXPECT_NE(center.pendingApproval()->id, id) << "the record has an identifier of its own";
    EXPECT_EQ(authenticator.reasons, std::vector<std::string>{"Confirm Direct CLI approval."});
    EXPECT_EQ(activations, 1);
    // The confirmation is looked up by the panel's identifier, so the two share one, unlike the
    // center's record.
    authenticator.answer(id, true);
    EXPECT_TRUE(outcome);
    expectNothingLeft(approver);
}

TEST_F(BridgeApproverTest, ConcurrentAutofillRequestsShareOneApproval) {
    auto approver = makeApprover();
    const auto autofill = request(std::string(BridgeApprovalPresentationContext::chromeAutofillPrompt),
                                  BridgeRequestType::list);
    std::vector<Outcome> outcomes;
    approver.approve(autofill, nullptr, [&](Outcome o) { outcomes.push_back(o); });
    approver.approve(autofill, nullptr, [&](Outcome o) { outcomes.push_back(o); });
    auto differing = autofill;
    // One added space is enough to end the sharing. It also costs the request its autofill look,
    // so its panel is shown as directCLI.
    differing.prompt += " ";
    approver.approve(differing, nullptr, [&](Outcome o) { outcomes.push_back(o); });
    EXPECT_EQ(presenter.shown.size(), 2u) << "one shared panel and one of its own";
    EXPECT_EQ(presenter.shown[0].visualKind, BridgeApprovalVisualKind::chromeAutofill);
    EXPECT_EQ(presenter.shown[1].visualKind, BridgeApprovalVisualKind::directCLI);
    // A copy, because answering closes panels and so changes the presenter's map while the loop
    // walks it.
    const auto open = presenter.open;
    for (const auto& [id, context] : open) {
        // Says yes to the shared panel and no to the other one. The single yes must reach both
        // autofill callers, which makes two approvals among the three outcomes.
        authenticator.answer(id, context.visualKind == BridgeApprovalVisualKind::chromeAutofill);
    }
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(),
                         Outcome::approved(RemoteJITApprovalSource::macBiometric())),
              2);
    // An approval that has ended must no longer be joined. If it were still kept for sharing, this
    // call would open no panel and the count would stay at 2.
    approver.approve(autofill, nullptr, [&](Outcome o) { outcomes.push_back(o); });
    EXPECT_EQ(presenter.shown.size(), 3u) << "after the first ended a new approval starts";
    authenticator.answerOnly(false);
    expectNothingLeft(approver);
}

class PairingTest : public BridgeApproverTest {
public:
    TerminalPairingApprovalRequest pairingRequest() {
        // The expiry is 60 s after the fixture clock's present time, so a request made after an
        // earlier case moved the clock still gets its full 60 s.
        return {platform::Uuid::random(), "/home/dev/project", "pts/3", 4242, "quorvel unlock", "7Q2K",
                clock.now() + 60s};
    }
};

TEST_F(PairingTest, AConfirmedPairingShowsItsCodeUntilItExpires) {
    auto approver = makeApprover();
    const auto pairing = pairingRequest();
    std::optional<bool> confirmed;
    approver.approveTerminalPairing(pairing, nullptr, [&](bool ok) { confirmed = ok; });
    ASSERT_TRUE(presenter.open.contains(pairing.id));
    EXPECT_EQ(presenter.open.at(pairing.id).pairingCode, std::optional<std::string>("7Q2K"));
    EXPECT_EQ(authenticator.reasons.back(), "Confirm terminal pairing.");
    // The clock decides how long the code still holds. Without this step the approver would reckon
    // with 60 s instead of 50 at the confirmation, and the panel would still be open at the last
    // check.
    clock.advance(10s);
    timers.advance(10s);
    authenticator.answer(pairing.id, true);
    EXPECT_EQ(confirmed, true);
    // The prompt ends with the answer although its panel stays, so an open panel does not mean
    // that a prompt is still active.
    EXPECT_TRUE(approver.activeApprovalPromptIDs().empty());
    EXPECT_TRUE(presenter.open.contains(pairing.id)) << "the code stays on screen";
    // Counted from the confirmation: 50 seconds remain, not a fresh 60.
    timers.advance(49s);
    EXPECT_TRUE(presenter.open.contains(pairing.id));
    timers.advance(1s);
    // 10 + 49 + 1 makes the full 60 s since the request.
    EXPECT_FALSE(presenter.open.contains(pairing.id));
    EXPECT_EQ(approver.pendingExpiryCount(), 0u);
}

TEST_F(PairingTest, EveryOtherEndingClosesThePanelAtOnce) {
    struct Case {
        const char* name;
        bool available;
        std::function<void(PairingTest&, DefaultBridgeApprover&, const TerminalPairingApprovalRequest&,
                           ApprovalCancellation&)>
            act;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no way to confirm", false, [](auto&, auto&, auto&, auto&) {}, false},
        {"wrong password", true, [](auto& t, auto&, auto& r, auto&) { t.authenticator.answer(r.id, false); },
         false},
        {"confirmed after expiry", true,
         [](auto& t, auto&, auto& r, auto&) {
             // One second past the expiry by the clock, while the timers stay where they are. No
             // timer can end the prompt here, so the confirmation itself has to be held against
             // the expiry.
             t.clock.advance(61s);
             t.authenticator.answer(r.id, true);
         },
         false},
        {"cancelled by the handler while asked", true,
         [](auto&, auto& approver, auto& r, auto&) { approver.cancelTerminalPairing(r.id); }, false},
        {"terminal gone while asked", true,
         [](auto& t, auto&, auto&, auto& asking) {
             asking.cancel();
             // The cancellation arrives through the executor; unless it is run here, the
             // comparison below would find no answer yet.
             t.settle();
         },
         false},
        {"code entered: the handler ends it", true,
         [](auto& t, auto& approver, auto& r, auto&) {
             // The answer sets the result to true and leaves the code on screen. The cancel that
             // follows has to close that panel without calling back again with false.
             t.authenticator.answer(r.id, true);
             approver.cancelTerminalPairing(r.id);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto approver = makeApprover();
        authenticator.available = c.available;
        const auto pairing = pairingRequest();
        auto asking = std::make_shared<ApprovalCancellation>();
        std::optional<bool> confirmed;
        approver.approveTerminalPairing(pairing, asking, [&](bool ok) { confirmed = ok; });
        c.act(*this, approver, pairing, *asking);
        // An empty optional equals neither true nor false, so a callback that never came fails
        // even where false is expected.
        EXPECT_EQ(confirmed, c.expected);
        EXPECT_EQ(approver.pendingExpiryCount(), 0u);
        expectNothingLeft(approver);
        // The timers are shared by all cases. Going past the 60 s here makes any leftover expiry
        // fire while its own approver still exists, not during a later case.
        timers.advance(120s);
    }
}

} // namespace
} // namespace quorvel
