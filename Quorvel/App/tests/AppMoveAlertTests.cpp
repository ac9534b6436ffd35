// The alert of a copy of the app that runs from anywhere but its installed
// location, answered the ways a person answers it.

#include "Quorvel/App/AppMoveAlert.hpp"
#include "Quorvel/Entry/ProgramEntry.hpp"

#include "Quorvel/App/tests/SheetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A string_view need not end in a null, so its size is passed along.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What the alert showed, copied out while it was up, since the box is gone by the time the test
// compares.
struct Seen {
    QString title;
    QString text;
    QString informative;
    std::vector<QString> buttons;
    QString defaultButton;
    bool modal = false;
};

// Runs the alert and, once it is up, notes what it shows and answers it.
std::optional<fs::path> answer(const std::function<void(QMessageBox&)>& respond, Seen& seen) {
    testing::sheetApplication();
    std::optional<fs::path> opened;
    std::function<void()> poll;
    // Looks again every 10 ms until a message box is the active modal widget and visible. It
    // captures itself and the locals by reference, which holds because run does not return before
    // the alert is answered.
    poll = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            QTimer::singleShot(10, poll);
            return;
        }
        // Everything is noted before respond is called, because the answer closes the box.
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informative = box->informativeText();
        for (auto* button : box->buttons()) {
            seen.buttons.push_back(button->text());
        }
        if (box->defaultButton() != nullptr) {
            seen.defaultButton = box->defaultButton()->text();
        }
        seen.modal = box->isModal();
        respond(*box);
    };
    // Queued before run, which keeps this thread until the alert closes; the timer fires from the
    // alert's own event loop.
    QTimer::singleShot(0, poll);
    AppMoveAlert::run("/opt/quorvel/bin", [&](const fs::path& folder) { opened = folder; });
    return opened;
}

void clickButton(QMessageBox& box, std::string_view title) {
    for (auto* button : box.buttons()) {
        if (button->text() == qt(title)) {
            button->click();
            return;
        }
    }
    // Without closing the box here run would never return, and a missing button would hang the
    // test instead of failing it.
    ADD_FAILURE() << "no button " << title;
    box.reject();
}

// Sent to the box itself rather than to a button, so the dialog's own key handling picks the
// answer: Return presses the default button, Escape the one that cancels.
void press(QMessageBox& box, Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&box, &down);
}

TEST(AppMoveAlert, ShowsWhereTheAppBelongsAndOpensItOnlyWhenAsked) {
    // Each outcome is reached once by a button and once by a key.
    const struct {
        const char* name;
        std::function<void(QMessageBox&)> respond;
        bool opens;
    } cases[] = {
        {"the first button", [](QMessageBox& box) { clickButton(box, AppMoveAlert::openButton); }, true},
        {"Return, the default", [](QMessageBox& box) { press(box, Qt::Key_Return); }, true},
        {"Quit", [](QMessageBox& box) { clickButton(box, AppMoveAlert::quitButton); }, false},
        {"Escape", [](QMessageBox& box) { press(box, Qt::Key_Escape); }, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Fresh for each case, as the button texts are appended and would pile up otherwise.
        Seen seen;
        const auto opened = answer(each.respond, seen);
        EXPECT_EQ(seen.title, qt(ProgramEntry::moveAlertTitle));
        EXPECT_EQ(seen.text, qt(ProgramEntry::moveAlertTitle));
        EXPECT_EQ(seen.informative,
                  QStringLiteral("Copy Quorvel to its installed location, then open it from there."));
        EXPECT_EQ(seen.buttons,
                  (std::vector<QString>{QStringLiteral("Open Installed Location"), QStringLiteral("Quit")}));
        EXPECT_EQ(seen.defaultButton, QStringLiteral("Open Installed Location"));
        EXPECT_TRUE(seen.modal);
        if (each.opens) {
            EXPECT_EQ(opened, fs::path("/opt/quorvel/bin"));
        } else {
            // The callback that sets the folder was never called, so the answer opened nothing.
            EXPECT_EQ(opened, std::nullopt);
        }
    }
}

} // namespace
} // namespace quorvel
