/*
 * Runs the audit log view over log files written for each test and checks its rows, paging,
 * summary, detail and clearing. writeLog produces the file, and the fixture hands the view
 * functions that load and clear it, answer for the owner and give a fixed time; flags steer these
 * answers and counters record the calls. Loading finishes later than the call that starts it, so a
 * test waits until the model is no longer loading before it reads rows or labels.
 */
#include "WidgetTestSupport.hpp"

#include "KeysteadUI/AuditLog/Widgets/AuditLogView.hpp"
#include "KeysteadUI/Kit/Widgets/KitServices.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace quorvel::audit_log_view_tests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The views of one item show the first eight characters of this id, 6B1A3A52, when they are given
// no name.
const platform::Uuid item = *platform::Uuid::parse("6B1A3A52-0D3C-4E8B-9F47-2C1D5E6F7A80");
// A fixed time for both the records and the view, so that nothing depends on when the tests run.
const platform::Date now = platform::dateFromSecondsSince1970(1'773'133'200);

// Lines in the bridge's form: the record, the link to the line before and
// the line's own hash.
void writeLog(const fs::path& file, int count, const std::function<void(int, BridgeAuditRecord&)>& shape) {
    fs::create_directories(file.parent_path());
    // Truncating drops the lines of an earlier log at the same path, so the file holds exactly
    // count entries.
    std::ofstream out(file, std::ios::trunc);
    for (int index = 0; index < count; ++index) {
        BridgeAuditRecord record;
        record.command = BridgeRequestType::getPassword;
        record.itemId = item.uppercaseString();
        record.approvedBy = "session";
        // Entries lie a minute apart, oldest first: with a count of 3, index 0 is three minutes
        // before now and index 2 one minute before it.
        record.timestamp = now - std::chrono::seconds(count - index) * 60;
        // Runs after the defaults are set, so a test can override any of them as well as add
        // fields.
        shape(index, record);
        Json line = Json::object();
        line["version"] = 10;
        line["record"] = record.toJson();
        if (index > 0) {
            line["previousHash"] = "hash" + std::to_string(index - 1);
        }
        line["entryHash"] = "hash" + std::to_string(index);
        out << platform::json::dump(line) << "\n";
    }
}

class AuditLogViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::widgetApplication();
        fs::create_directories(folder());
    }
    fs::path folder() { return platform::paths::temporaryDirectory() / "audit-view"; }
    fs::path log() { return folder() / "bridge_audit.log"; }

    // The functions for clearing and confirming hold a pointer to the fixture, so a view must not
    // outlive it; load keeps its own copy of the path instead. No chain check is set here, and the
    // test that needs one adds it.
    AuditLogViewDependencies dependencies() {
        return {.load = [file = log()] { return loadAuditEntries({file}); },
                .clear = [this, file = log()]() -> std::optional<std::string> {
                    // Counted before the failure is decided, so clears is the number of attempts
                    // and not of successes.
                    ++clears;
                    if (clearFails) {
                        // A returned text is the error to show; an empty optional means that the
                        // log was cleared.
                        return "The audit log is held by another writer.";
                    }
                    return clearAuditLogFiles({file});
                },
                .confirmOwner =
                    [this](const std::string&, std::function<void(bool)> done) {
                        ++confirmations;
                        // Answers within the call, which lets a test read the counters right after
                        // its click.
                        done(ownerConfirms);
                    },
                .now = [] { return now; }};
    }

    // Without an id the view shows the whole log; with one it is filtered to that item.
    std::unique_ptr<AuditLogView> shown(std::optional<platform::Uuid> id = std::nullopt,
                                        std::optional<std::string> name = std::nullopt) {
        auto view = std::make_unique<AuditLogView>(id, name, dependencies(), executor);
        view->show();
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE(testing::waitUntil([&] { return !view->model().isLoading(); }));
        return view;
    }

    // A label that does not exist gives "<missing>", so the comparison fails with a readable text
    // instead of a null pointer being followed.
    static std::string labelText(QWidget& root, const char* name) {
        auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
        return label != nullptr ? label->text().toStdString() : "<missing>";
    }

    // Declared before the driver, which refers to it: members are destroyed in reverse order, so
    // the driver goes first.
    platform::MainExecutor executor;
    QtMainExecutorDriver driver{executor};
    int clears = 0;
    int confirmations = 0;
    bool ownerConfirms = true;
    bool clearFails = false;
};

TEST_F(AuditLogViewTest, ShowsTheNewestHundredAndPagesTowardsTheOldest) {
    // 250 entries make two full pages of 100 and a last one of 50.
    writeLog(log(), 250, [](int index, BridgeAuditRecord& record) {
        record.itemName = "Entry " + std::to_string(index);
    });
    auto view = shown();
    EXPECT_TRUE(view->header()->isVisible());
    EXPECT_EQ(labelText(*view, "summaryTitle"), "250 Recorded Events");
    auto rows = view->rows();
    ASSERT_EQ(rows.size(), 100u) << (rows.size() > 100 ? rows[100]->content().title : "");
    // The newest entry comes first although it is the last line of the file.
    EXPECT_EQ(rows.front()->content().what, "Entry 249");
    ASSERT_NE(view->loadOlderButton(), nullptr);
    EXPECT_EQ(view->loadOlderButton()->accessibleDescription(), "150 remaining");
    view->loadOlderButton()->click();
    ASSERT_EQ(view->rows().size(), 200u);
    // Two pages show the entries 249 down to 50. The older rows are there straight after the
    // click, with no loading to wait for.
    EXPECT_EQ(view->rows().back()->content().what, "Entry 50");
    view->loadOlderButton()->click();
    EXPECT_EQ(view->rows().size(), 250u);
    // With nothing older left the button is gone, not just disabled.
    EXPECT_EQ(view->loadOlderButton(), nullptr);

    // A refresh returns to the newest page.
    view->refreshButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !view->model().isLoading(); }));
    EXPECT_EQ(view->rows().size(), 100u);
}

// The summary's shield shows what the chain's check answered, and the
// viewer's log line names no item.
TEST_F(AuditLogViewTest, TheShieldIsTheChainChecksAnswerAndTheLogNamesNoItem) {
    writeLog(log(), 3, [](int, BridgeAuditRecord& record) { record.itemName = "Payroll database"; });
    for (const auto& [answer, text] : std::vector<std::pair<AuditChainCheck, std::string>>{
             {{AuditChainCheck::State::altered},
              "The audit log has been altered: an entry does not match the chain."},
             {{AuditChainCheck::State::intact},
              "Chain verified: every entry is linked to the one before it and signed."},
             {{AuditChainCheck::State::unknown, "The bridge did not answer in time."},
              "The chain could not be checked: The bridge did not answer in time."},
         }) {
        auto shape = dependencies();
        // Copies the answer into the function, which the view may call later than this line.
        shape.verify = [answer = answer] { return answer; };
        ::testing::internal::CaptureStderr();
        // Created only after the capture has begun, so that whatever the view logs from its
        // construction on is caught.
        auto view = std::make_unique<AuditLogView>(std::nullopt, std::nullopt, shape, executor);
        view->show();
        // The entries and the chain's answer can arrive separately, so the wait covers the model
        // and the label on the screen together.
        ASSERT_TRUE(testing::waitUntil([&, &answer = answer, &text = text] {
            return !view->model().isLoading() && view->model().chainCheck() == answer &&
                   labelText(*view, "chainState") == text;
        })) << labelText(*view, "chainState");
        auto* shield = view->findChild<QWidget*>(QStringLiteral("chainShield"));
        ASSERT_NE(shield, nullptr);
        EXPECT_EQ(shield->accessibleName().toStdString(), text);
        // Ends the capture. It has to happen in every round, because googletest allows only one
        // capture of stderr at a time.
        const auto logged = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find("The audit log shows 3 Recorded Events | Read Password, "), std::string::npos)
            << logged;
        EXPECT_NE(logged.find("The audit log's chain: " + text), std::string::npos) << logged;
        // Looks for the first word only, so a shortened item name in the log would be found as
        // well.
        EXPECT_EQ(logged.find("Payroll"), std::string::npos) << logged;
    }
    EXPECT_EQ(auditChainSummary({AuditChainCheck::State::altered}).symbol, "exclamationmark.shield.fill");
    EXPECT_EQ(auditChainSummary({AuditChainCheck::State::intact}).symbol, "checkmark.shield.fill");
    // The loop waits for final answers and never checks this passing state, so the function is
    // asked directly.
    EXPECT_EQ(auditChainSummary({AuditChainCheck::State::checking}).symbol, "shield");
}

TEST_F(AuditLogViewTest, OpensAnEntrysDetailWhichOnlyControlEscapeCloses) {
    writeLog(log(), 2, [](int index, BridgeAuditRecord& record) {
        // Index 1 is the newer entry and therefore the front row, the one opened below; the older
        // entry has no item name.
        record.itemName = index == 1 ? std::optional<std::string>("<b>Deploy</b>") : std::nullopt;
        // Given a value first, because the next two lines write through it.
        record.caller = CallerIdentity{};
        record.caller->pid = 4242;
        record.caller->processName = "quorvel";
    });
    auto view = shown();
    auto rows = view->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.front()->content().who, "quorvel");
    rows.front()->click();
    ASSERT_NE(view->detail(), nullptr);
    // Here item is the detail's row and hides the UUID of the same name.
    auto* item = view->detail()->findChild<QWidget*>(QStringLiteral("detailRow:Item"));
    ASSERT_NE(item, nullptr);
    bool shownAsWritten = false;
    for (auto* label : item->findChildren<QLabel*>()) {
        // text() returns the source with its tags even when the label renders them, so the format
        // is checked on the same label.
        shownAsWritten |= label->text() == "<b>Deploy</b>" && label->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(shownAsWritten);
    EXPECT_NE(view->detail()->findChild<QWidget*>(QStringLiteral("detailRow:PID")), nullptr);

    // Escape alone would close an ordinary QDialog; here it must leave the detail open.
    QTest::keyClick(view->detail(), Qt::Key_Escape);
    EXPECT_TRUE(view->detail() != nullptr && view->detail()->isVisible());
    QTest::keyClick(view->detail(), Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(
        testing::waitUntil([&] { return view->detail() == nullptr || !view->detail()->isVisible(); }));
}

TEST_F(AuditLogViewTest, ClearingAsksTwiceThenEmptiesTheScreen) {
    writeLog(log(), 3, [](int, BridgeAuditRecord&) {});
    auto view = shown();
    ASSERT_NE(view->clearButton(), nullptr);
    // Presses a button of the question by its object name. The expected text speaks of 3 entries,
    // so the helper fits only while all three are still in the log.
    const auto clickInAlert = [&](const char* title) {
        auto* box = qobject_cast<QMessageBox*>(view->alert());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->informativeText(),
                  "This will permanently delete all 3 audit log entries. This action cannot be undone.");
        auto* button = box->findChild<QPushButton*>(QString::fromLatin1(title));
        ASSERT_NE(button, nullptr);
        button->click();
    };

    view->clearButton()->click();
    clickInAlert("Cancel");
    // Cancel ends it at the first question: the owner is not asked.
    EXPECT_EQ(confirmations, 0);
    ownerConfirms = false;
    view->clearButton()->click();
    clickInAlert("Clear");
    // The second question was put and refused, so the clearing function is never reached and the
    // file stays.
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(clears, 0);
    EXPECT_TRUE(fs::exists(log()));

    // A delete that fails says so and keeps showing what is still there.
    ownerConfirms = true;
    clearFails = true;
    view->clearButton()->click();
    clickInAlert("Clear");
    EXPECT_EQ(clears, 1);
    // alert() now gives the message about the failure in place of the question.
    auto* failure = qobject_cast<QMessageBox*>(view->alert());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->informativeText(), "The audit log is held by another writer.");
    failure->close();
    ASSERT_TRUE(testing::waitUntil([&] { return !view->model().isLoading(); }));
    EXPECT_EQ(view->rows().size(), 3u);

    clearFails = false;
    view->clearButton()->click();
    clickInAlert("Clear");
    // One failed attempt and one that succeeded.
    EXPECT_EQ(clears, 2);
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_EQ(labelText(*view, "emptyMessage"),
              "CLI access events will appear here once\nyou use the command line interface.");
    EXPECT_FALSE(view->clearButton()->isEnabled());
}

TEST_F(AuditLogViewTest, OneItemsViewHasNoClearAndNamesTheItem) {
    // The only entry belongs to another item, so the filter leaves an empty list although the log
    // is not empty.
    writeLog(log(), 1, [](int, BridgeAuditRecord& record) { record.itemId = "someone else"; });
    auto view = shown(item, std::nullopt);
    EXPECT_EQ(view->clearButton(), nullptr);
    EXPECT_EQ(labelText(*view, "filterLine"), "Filtered to 6B1A3A52");
    EXPECT_EQ(labelText(*view, "emptyMessage"), "No CLI or bridge events are recorded for\n6B1A3A52.");

    fs::remove(log());
    // A folder now stands where the log was: the path exists but cannot be read as a file. The
    // refresh must end in an error that names the path, not in an empty list.
    fs::create_directories(log());
    view->refreshButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !view->model().isLoading(); }));
    EXPECT_NE(labelText(*view, "errorText").find(log().string()), std::string::npos);
}

} // namespace quorvel::audit_log_view_tests
