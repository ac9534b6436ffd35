/*
 * Tests the windows that ask a person to approve the use of an SSH key or to type its passphrase.
 * Requests are built by small helpers and presented through the dialog, and a scripted
 * authenticator or an alert then gives the answer that ends up in a delivered decision.
 * Presentation and delivery run through the main thread's event loop, so the tests pump it until
 * the expected state appears. Calls that block until the person answers run on a second thread
 * while the main thread pumps. Several tests also check that panel and prompt ID are gone after
 * the decision, since one dialog serves several requests.
 */
#include "KeysteadUI/ApprovalPanels/Widgets/SSHAgentPassphrasePanel.hpp"
#include "KeysteadUI/ApprovalPanels/Widgets/SSHKeyAccessDialog.hpp"

#include "TestSupport/ApprovalPanels/ApprovalPanelFakes.hpp"
#include "TestSupport/ApprovalPanels/SSHApprovalWindowsFixture.hpp"

#include "KeysteadBridge/SSHAgent/SSHAgentApprovalCopy.hpp"
#include "KeysteadBridge/SSHJIT/SSHAgentSessionStatusStore.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <future>

namespace quorvel {
namespace {

using Decision = SSHAgentApprovalDecision;
using namespace std::chrono_literals;

// Supplies dialogs whose two ways of asking, the authenticator and the fallback alert, are both
// under the test's control.
class SSHApprovalWindowsTest : public testing::SSHApprovalWindowsFixture {
protected:
    // The callbacks capture the fixture, so the dialog must not outlive it. The replacement alert
    // notes its message and answers at once with allowInAlert, so no window has to be clicked.
    SSHKeyAccessDialog makeDialog() {
        return SSHKeyAccessDialog({executor, defaults, [this] { return authenticator; },
                                   [this](const std::string& message, std::function<void(bool)> answered) {
                                       alerts.push_back(message);
                                       answered(allowInAlert);
                                   }});
    }

    std::shared_ptr<testing::ScriptedAuthenticator> authenticator =
        std::make_shared<testing::ScriptedAuthenticator>();
    std::vector<std::string> alerts;
    bool allowInAlert = true;
};

// A plain request that is still active and has no grant context. Both IDs are random, so requests
// built one after another are told apart by the dialog.
SSHAgentApprovalRequest keyRequest() {
    SSHAgentApprovalRequest request;
    request.requestID = platform::Uuid::random();
    request.keyID = platform::Uuid::random();
    request.keyName = "deploy";
    request.approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    request.requester.peer = SSHAgentProcessRef{4242, "ssh", "/usr/bin/ssh"};
    request.requester.targetHost = "github.com";
    request.requester.sessionScope = "tty:/dev/pts/3";
    request.requestIsActive = [] { return true; };
    return request;
}

// Works on its own copy and adds a grant context for the same key. The context names another
// destination than the requester does, so a test can see which of the two is shown.
SSHAgentApprovalRequest withJIT(SSHAgentApprovalRequest request) {
    SSHJITAuthorizationContext context;
    context.keyID = request.keyID;
    context.destination.hostLabel = "example.org";
    context.destination.username = "deploy";
    // 32 bytes, the length of a SHA-256 digest. In base64 three bytes of 0xFB give "+/v7", so ten
    // groups cover 30 bytes and the last two give "+/s". The expected text below is these 43
    // characters without the padding sign.
    context.destination.hostKeyFingerprint = std::vector<std::uint8_t>(32, 0xFB);
    context.caller.scopeID = "process:1";
    request.jitContext = context;
    return request;
}

// Builds the expected detail rows. Whole lists are compared, so a missing, additional or reordered
// row fails the test.
std::vector<BridgeApprovalDetail> rows(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<BridgeApprovalDetail> result;
    for (const auto& [label, value] : pairs) {
        result.push_back({label, value});
    }
    return result;
}

TEST_F(SSHApprovalWindowsTest, ThePresentationContextDescribesTheRequest) {
    auto request = keyRequest();
    // The last argument is the session length in seconds used when the request offers no usable
    // one: 1800 shows as "30 minutes". It appears only if a session is offered; otherwise the row
    // reads "This request".
    auto context = SSHKeyAccessDialog::makePresentationContext(request, false, 1800);
    EXPECT_EQ(context.title, "SSH Key Access Request");
    EXPECT_EQ(context.subtitle, "ssh");
    EXPECT_EQ(context.systemImageName, "key.horizontal.fill");
    EXPECT_EQ(context.visualKind, BridgeApprovalVisualKind::sshKeyAccess);
    EXPECT_EQ(context.prompt,
              SSHAgentApprovalCopy::approvalMessage("deploy", request.requester, std::nullopt));
    EXPECT_TRUE(context.requestedItems.empty());
    EXPECT_FALSE(context.pairingCode);

    const struct {
        SSHAgentApprovalRequest request;
        bool offerSession;
        std::vector<BridgeApprovalDetail> details;
    } cases[] = {
        {keyRequest(), false,
         rows({{"SSH key", "deploy"}, {"Destination", "github.com"}, {"Approval duration", "This request"}})},
        {keyRequest(), true,
         rows({{"SSH key", "deploy"}, {"Destination", "github.com"}, {"Approval duration", "30 minutes"}})},
        {[] {
             auto r = withJIT(keyRequest());
             // The request's own offer wins over the 1800 passed in. 7200.9 seconds show as "2
             // hours", so the fraction does not reach the text.
             r.offeredSessionDuration = 7200.9;
             r.requester.sourceOperation = "git push";
             return r;
         }(),
         true,
         // The host key the server proved it holds, as ssh-keygen -l
         // prints it, beside the destination known_hosts vouched for.
         rows({{"SSH key", "deploy"},
               {"Destination", "deploy@example.org"},
               {"Host key", "SHA256:+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s"},
               {"Operation", "git push"},
               {"Approval duration", "2 hours"}})},
        {[] {
             auto r = keyRequest();
             r.requester.targetHost.reset();
             // An infinite offer cannot be shown as a duration, so the text falls back to the 1800
             // seconds passed in. The missing host drops the whole Destination row and leaves no
             // empty one.
             r.offeredSessionDuration = std::numeric_limits<double>::infinity();
             return r;
         }(),
         true, rows({{"SSH key", "deploy"}, {"Approval duration", "30 minutes"}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SSHKeyAccessDialog::makePresentationContext(c.request, c.offerSession, 1800).details,
                  c.details);
    }

    // The subtitle takes the first that applies: the agent's display name, the instigating process
    // unless it is a shell, then the peer. The fixed "SSH client" stands in only when there is no
    // peer at all, not when the peer's name is empty.
    const struct {
        std::optional<std::string> displayName;
        std::optional<SSHAgentProcessRef> instigator;
        std::optional<SSHAgentProcessRef> peer;
        std::string subtitle;
    } subtitles[] = {
        {"Claude Code", SSHAgentProcessRef{1, "git", {}}, SSHAgentProcessRef{2, "ssh", {}}, "Claude Code"},
        {std::nullopt, SSHAgentProcessRef{1, "git", {}}, SSHAgentProcessRef{2, "ssh", {}}, "git"},
        // The shell that ran a plain ssh is not who asks.
        {std::nullopt, SSHAgentProcessRef{1, "dash", {}}, SSHAgentProcessRef{2, "ssh", {}}, "ssh"},
        {std::nullopt, std::nullopt, SSHAgentProcessRef{2, "", {}}, ""},
        {std::nullopt, std::nullopt, std::nullopt, "SSH client"},
    };
    for (const auto& s : subtitles) {
        auto r = keyRequest();
        r.requester.agentDisplayName = s.displayName;
        r.requester.instigator = s.instigator;
        r.requester.peer = s.peer;
        EXPECT_EQ(SSHKeyAccessDialog::makePresentationContext(r, false, 1800).subtitle, s.subtitle);
    }
}

TEST_F(SSHApprovalWindowsTest, TheLoginPasswordDecidesTheRequest) {
    struct Case {
        bool jit;
        bool offerSession;
        bool confirmed;
        // Position of the expected alternative in the decision's variant, so reordering the
        // alternatives changes these numbers. Refusals give 7 for both kinds of request. A
        // confirmation gives 3 without a grant context, 0 with one, and 1 if a session was offered
        // too.
        int expectedIndex;
    };
    const Case cases[] = {
        {false, false, true, 3}, {false, false, false, 7}, {true, false, true, 0},
        {true, true, true, 1},   {true, true, false, 7},
    };
    // One dialog serves all cases, so anything left over from one request would show up in the
    // next. The checks at the end of the loop guard against that.
    auto dialog = makeDialog();
    for (const auto& c : cases) {
        auto request = c.jit ? withJIT(keyRequest()) : keyRequest();
        request.offeredSessionDuration = 900;
        std::optional<Decision> delivered;
        auto modal = std::make_shared<SSHApprovalModalBox>();
        dialog.presentPrompt(
            request, c.offerSession, c.jit,
            [&](Decision d) {
                delivered = d;
                return true;
            },
            modal);
        // The panel comes up through the event loop, not inside presentPrompt(). It is looked up
        // only once the authenticator is at work on this very request.
        pumpUntil([&] { return authenticator->running.contains(request.requestID); });
        auto* panel = dialog.panel(request.requestID);
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(hasLabel(panel, "SSH Key Access Request"));
        EXPECT_TRUE(dialog.activeApprovalPromptIDs().contains(request.requestID));
        authenticator->answer(request.requestID, c.confirmed);
        // The answer travels back through the event loop too, so the decision is not expected
        // before this pump.
        pump();
        ASSERT_TRUE(delivered);
        EXPECT_EQ(delivered->value.index(), static_cast<std::size_t>(c.expectedIndex));
        // Some decisions carry no source, such as a denial. Where there is one, it must name the
        // panel and this request's ID.
        if (const auto source = delivered->approvalSource()) {
            EXPECT_EQ(source->kind, SSHJITApprovalSourceKind::macPanel);
            EXPECT_EQ(delivered->approvalID(), request.requestID);
        }
        if (c.offerSession && c.confirmed) {
            // The approved session lasts the 900 seconds offered by the request above.
            EXPECT_EQ(delivered->sessionDuration(), 900);
            EXPECT_TRUE(request.accepts(*delivered) || !c.jit);
        }
        EXPECT_EQ(dialog.panel(request.requestID), nullptr);
        EXPECT_TRUE(dialog.activeApprovalPromptIDs().empty());
    }
    EXPECT_EQ(authenticator->reasons.back(), "Approve SSH key access.");
}

// Two prompts share one list of decisions: one request is no longer active, the other has its
// modal box dismissed beforehand. Together they deliver a single cancellation, and neither starts
// an authentication.
TEST_F(SSHApprovalWindowsTest, ARequestGoneOrDismissedBeforeShowingShowsNothing) {
    auto dialog = makeDialog();
    auto gone = keyRequest();
    gone.requestIsActive = [] { return false; };
    std::vector<Decision> delivered;
    auto deliver = [&](Decision d) {
        delivered.push_back(d);
        return true;
    };
    dialog.presentPrompt(gone, false, false, deliver, std::make_shared<SSHApprovalModalBox>());
    auto timedOut = keyRequest();
    auto modal = std::make_shared<SSHApprovalModalBox>();
    // Dismissed before the dialog has seen the box, so presentPrompt() has to notice a dismissal
    // that already happened and not only later ones.
    modal->dismiss();
    dialog.presentPrompt(timedOut, false, false, deliver, modal);
    pump();
    EXPECT_EQ(delivered, std::vector{Decision{Decision::Cancelled{}}});
    EXPECT_TRUE(authenticator->running.empty());
    EXPECT_TRUE(dialog.activeApprovalPromptIDs().empty());
}

TEST_F(SSHApprovalWindowsTest, ClosingFromTheWaitingSideCancelsTheConfirmation) {
    auto dialog = makeDialog();
    auto request = keyRequest();
    auto modal = std::make_shared<SSHApprovalModalBox>();
    std::vector<Decision> delivered;
    dialog.presentPrompt(
        request, false, false,
        [&](Decision d) {
            delivered.push_back(d);
            return true;
        },
        modal);
    pumpUntil([&] { return authenticator->running.contains(request.requestID); });
    // The main thread sits in join() and handles no events meanwhile, so dismiss() must return
    // without waiting for it. The work on the widgets is done in the pump that follows.
    std::thread([modal] { modal->dismiss(); }).join();
    pump();
    EXPECT_EQ(authenticator->cancels, 1);
    EXPECT_EQ(dialog.panel(request.requestID), nullptr);
    EXPECT_TRUE(dialog.activeApprovalPromptIDs().empty());
    // A prompt already on the screen ends as a denial, unlike the cancellation in the test before,
    // where nothing had been shown.
    EXPECT_EQ(delivered, std::vector{Decision{Decision::Denied{}}});
}

// With no authenticator available, a request that carries a grant context is refused outright. Its
// row has the alert set to allow, so the denial and the empty alert list prove that the alert was
// not consulted.
TEST_F(SSHApprovalWindowsTest, WithoutConfirmationOnlyARequestWithoutGrantContextGetsTheAlert) {
    authenticator->available = false;
    auto dialog = makeDialog();
    const struct {
        bool jit;
        bool allow;
        Decision expected;
    } cases[] = {
        {true, true, Decision{Decision::Denied{}}},
        {false, true, Decision{Decision::Approved{}}},
        {false, false, Decision{Decision::Denied{}}},
    };
    for (const auto& c : cases) {
        // The list belongs to the fixture and would otherwise keep the messages of earlier cases.
        alerts.clear();
        allowInAlert = c.allow;
        auto request = c.jit ? withJIT(keyRequest()) : keyRequest();
        request.jitLocalOnlyReason = SSHJITLocalOnlyReason::unverifiedHost;
        std::optional<Decision> delivered;
        dialog.presentPrompt(
            request, false, c.jit,
            [&](Decision d) {
                delivered = d;
                return true;
            },
            std::make_shared<SSHApprovalModalBox>());
        pumpUntil([&] { return delivered.has_value(); });
        EXPECT_EQ(*delivered, c.expected);
        if (c.jit) {
            EXPECT_TRUE(alerts.empty());
        } else {
            EXPECT_EQ(alerts, std::vector{SSHAgentApprovalCopy::approvalMessage("deploy", request.requester,
                                                                                std::nullopt)});
        }
    }
}

// The alert is opened, not run in an event loop of its own: the main thread
// goes on with other work while the person decides, and the decision comes
// with the button.
TEST_F(SSHApprovalWindowsTest, TheFallbackAlertWaitsForThePersonWithoutHoldingTheMainThread) {
    authenticator->available = false;
    // Built without the third callback, unlike makeDialog(), so the dialog opens its own message
    // box.
    SSHKeyAccessDialog dialog({executor, defaults, [this] { return authenticator; }});
    // Searches the top-level windows because the dialog hands out no pointer to its alert.
    // Invisible boxes are skipped, since a closed one may exist for a while before it is deleted.
    const auto openAlert = []() -> QMessageBox* {
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto* alert = qobject_cast<QMessageBox*>(widget);
            if (alert != nullptr && alert->isVisible()) {
                return alert;
            }
        }
        return nullptr;
    };
    // A run alert would hold the pump below; this lets it go with a "Deny".
    QTimer::singleShot(3000, [&] {
        // If the alert has been answered by the time the timer fires, none is found and nothing
        // happens.
        if (auto* alert = openAlert()) {
            alert->reject();
        }
    });
    const auto request = keyRequest();
    std::optional<Decision> delivered;
    dialog.presentPrompt(
        request, false, false,
        [&](Decision d) {
            delivered = d;
            return true;
        },
        std::make_shared<SSHApprovalModalBox>());
    QMessageBox* alert = nullptr;
    // The condition also stores the alert it finds, so the pointer is set as soon as the wait
    // ends.
    pumpUntil([&] { return (alert = openAlert()) != nullptr; });
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(delivered) << "nothing is decided before the person answers";
    EXPECT_EQ(alert->text(), "SSH Key Access Request");
    EXPECT_NE(dialog.panel(request.requestID), nullptr) << "the panel explains the request meanwhile";
    QAbstractButton* allow = nullptr;
    for (auto* button : alert->buttons()) {
        // Found by its label, so the test does not depend on the order of the buttons.
        if (button->text() == "Allow") {
            allow = button;
        }
    }
    ASSERT_NE(allow, nullptr);
    allow->click();
    pumpUntil([&] { return delivered.has_value(); });
    EXPECT_EQ(*delivered, Decision{Decision::Approved{}});
    EXPECT_EQ(dialog.panel(request.requestID), nullptr);
    EXPECT_TRUE(dialog.activeApprovalPromptIDs().empty());
}

// Joins the approval panel to the dialog: the panel's call waits for a decision on one thread
// while the dialog shows the request and takes the answer on the main thread.
TEST_F(SSHApprovalWindowsTest, ThePanelAndDialogDecideARealRequestTogether) {
    auto dialog = makeDialog();
    SSHPendingApprovalLimiter limiter;
    // The time stands still during the test, so the session granted by the approval cannot run out
    // before it is checked at the end.
    platform::FixedClock clock(platform::systemClock().now());
    SSHAgentApprovalPanel panel({dialog, defaults,
                                 platform::paths::homeDirectory() / ".quorvel" / "ssh-agent-session.json", 99,
                                 clock, limiter});
    const auto request = keyRequest();
    // requestApproval() returns only with a decision. Called on the main thread it would keep the
    // event loop from showing the panel that it waits for.
    auto decided = std::async(std::launch::async, [&] { return panel.requestApproval(request); });
    pumpUntil([&] { return authenticator->running.contains(request.requestID); });
    auto* shown = dialog.panel(request.requestID);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(hasLabel(shown, "ssh"));
    EXPECT_TRUE(hasLabel(shown, "github.com"));
    EXPECT_TRUE(hasLabel(shown, "30 minutes"));
    authenticator->answer(request.requestID, true);
    // Asks for the result without blocking and goes on pumping. Calling get() straight away could
    // stop the main thread while the worker still needs it.
    pumpUntil([&] { return decided.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(decided.get(), Decision{Decision::Approved{}});
    // The request uses the session policy, so the approval leaves a session behind. It is looked
    // up by key and requester scope together.
    EXPECT_TRUE(panel.hasValidSession(request.keyID, *request.requester.sessionScope));
}

TEST_F(SSHApprovalWindowsTest, ThePassphrasePanelReturnsWhatWasTyped) {
    EXPECT_EQ(
        SSHKeyPassphraseDialog::informativeText("work key"),
        "Quorvel needs the passphrase for SSH key \"work key\" to complete this Git/SSH request. It will be "
        "saved in Keychain after a successful signature.");
    SSHAgentPassphrasePanel passphrases(executor);
    // Spaces around the passphrase are kept as typed. An empty passphrase that was confirmed is an
    // answer of its own and differs from cancelling, which returns no value even if something was
    // typed.
    const struct {
        const char* typed;
        bool unlock;
        std::optional<std::string> expected;
    } cases[] = {
        {"  correct horse ", true, "  correct horse "},
        {"", true, ""},
        {"secret", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = std::async(std::launch::async, [&] {
            return passphrases.requestPassphrase({platform::Uuid::random(), "work key"});
        });
        SSHKeyPassphraseDialog* dialog = nullptr;
        pumpUntil([&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                // The visibility check passes over a dialog from an earlier case that is closed
                // but may not be deleted yet.
                if (auto* found = dynamic_cast<SSHKeyPassphraseDialog*>(widget);
                    found && found->isVisible()) {
                    dialog = found;
                }
            }
            return dialog != nullptr;
        });
        EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog->field()->placeholderText(), "Passphrase");
        // As the default button it is also pressed by the Enter key, so a passphrase can be
        // confirmed from the field.
        EXPECT_TRUE(dialog->unlockButton()->isDefault());
        EXPECT_TRUE(hasLabel(dialog, "SSH Key Passphrase Required"));
        QTest::keyClicks(dialog->field(), QString::fromUtf8(c.typed));
        (c.unlock ? dialog->unlockButton() : dialog->cancelButton())->click();
        pumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; });
        EXPECT_EQ(answer.get(), c.expected);
    }
}

TEST_F(SSHApprovalWindowsTest, AnUnansweredPassphraseQuestionGivesNone) {
    // The second argument limits the wait to 50 ms, so the test does not have to sit through the
    // usual time.
    SSHAgentPassphrasePanel passphrases(executor, 50ms);
    auto answer = std::async(std::launch::async, [&] {
        return passphrases.requestPassphrase({platform::Uuid::random(), "k"});
    });
    // The main thread blocks here and handles no events, so the time limit has to work on the
    // waiting thread alone, without help from the event loop.
    EXPECT_EQ(answer.get(), std::nullopt);
    // Now the main thread catches up with whatever was queued while it was blocked, which may
    // still bring up the dialog.
    pump();
    // The late answer is kept where nobody reads it.
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = dynamic_cast<SSHKeyPassphraseDialog*>(widget); dialog && dialog->isVisible()) {
            dialog->unlockButton()->click();
        }
    }
    // Delivers the effects of the late click while the panel object still exists. The question has
    // already returned, so nothing may depend on it any more.
    pump();
}

} // namespace
} // namespace quorvel
