#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretSheet.hpp"

#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretEnvironmentPicker.hpp"

#include "TestSupport/FreedMemory/FreedMemoryWatch.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace quorvel {
namespace {

using OutcomeKind = TemporarySecretSheetOutcome::Kind;
using Result = TemporarySecretPromptResult;

const platform::Uuid picked = *platform::Uuid::parse("00000000-0000-4000-8000-0000000000B1");

TemporarySecretPromptRequest twoSecrets(double timeout = 300) {
    TemporarySecretPromptRequest request;
    request.agentName = "claude";
    request.kind = TemporarySecretKind::apiKey;
    request.rows = {{"STRIPE_KEY", std::nullopt, {}},
                    {"SHARED_TOKEN", std::nullopt, {{picked, "Shared token", "Work"}}}};
    request.purpose = "Run the payment tests";
    request.repoRoot = "/work/shop";
    request.vaultFolder = "Workspaces/Temporary/shop-0000000a";
    request.timeout = timeout;
    return request;
}

// Confirms, refuses or cannot ask, as the test says.
class ScriptedOwner final : public BiometricAuthenticating {
public:
    bool canAuthenticate() override { return available; }
    void authenticate(const std::string& reason, const platform::Uuid&,
                      std::function<void(bool)> done) override {
        reasons.push_back(reason);
        if (asking) {
            asking();
        }
        done(confirms);
    }
    void cancel(const platform::Uuid&) override { ++cancels; }

    bool available = true;
    bool confirms = true;
    std::vector<std::string> reasons;
    int cancels = 0;
    // Looks at the world while the password is asked.
    std::function<void()> asking;
};

class TemporarySecretSheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "TemporarySecretSheetTests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    // Types one value and picks the other item.
    static void fill(TemporarySecretSheet& sheet) {
        QTest::keyClicks(sheet.row("STRIPE_KEY")->value(), "sk_test_123");
        sheet.row("SHARED_TOKEN")->source()->group()->button(1)->click();
        sheet.row("SHARED_TOKEN")->picker()->itemButton(picked)->click();
    }

    // Serves the main thread until `ready`.
    void serveUntil(const std::function<bool()>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            executor_.runPending();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(ready());
    }

    // The sheet on screen, once one shows; null when none does.
    static TemporarySecretSheet* shownSheet() {
        // The sheet has no meta-object of its own: findChild would take any
        // widget for it.
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) {
                continue;
            }
            for (auto* child : widget->findChildren<QWidget*>()) {
                if (auto* found = dynamic_cast<TemporarySecretSheet*>(child)) {
                    return found;
                }
            }
        }
        return nullptr;
    }
    TemporarySecretSheet* waitForSheet() {
        serveUntil([] { return shownSheet() != nullptr; });
        return shownSheet();
    }

    platform::MainExecutor executor_;
};

// Both sources show at once, side by side on one line; choosing one shows
// its entry and takes the other back.
TEST_F(TemporarySecretSheetTest, TheSourceChoicesStandSideBySide) {
    TemporarySecretSheet sheet(twoSecrets(), [](TemporarySecretSheetOutcome) {});
    sheet.show();
    QCoreApplication::processEvents();
    auto* source = sheet.row("SHARED_TOKEN")->source();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(sheet.row("STRIPE_KEY")->source(), nullptr) << "no item to take from the vault";
    auto* fresh = source->group()->button(0);
    auto* vault = source->group()->button(1);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(vault, nullptr);
    EXPECT_EQ(fresh->text(), "New value");
    EXPECT_EQ(vault->text(), "From vault");
    EXPECT_TRUE(fresh->isVisible() && vault->isVisible());
    EXPECT_EQ(fresh->mapTo(&sheet, QPoint()).y(), vault->mapTo(&sheet, QPoint()).y());
    EXPECT_LE(fresh->mapTo(&sheet, QPoint(fresh->width(), 0)).x(), vault->mapTo(&sheet, QPoint()).x());
    EXPECT_TRUE(fresh->isChecked());
    QTest::mouseClick(vault, Qt::LeftButton);
    EXPECT_TRUE(vault->isChecked());
    EXPECT_FALSE(fresh->isChecked());
    EXPECT_TRUE(sheet.row("SHARED_TOKEN")->picker()->isVisible());
}

TEST_F(TemporarySecretSheetTest, ConfirmsOnlyACompleteSheetAndForgetsWhatWasTyped) {
    std::optional<TemporarySecretSheetOutcome> outcome;
    TemporarySecretSheet sheet(twoSecrets(),
                               [&](TemporarySecretSheetOutcome ended) { outcome = std::move(ended); });
    sheet.show();
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    EXPECT_EQ(sheet.row("STRIPE_KEY")->value()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(sheet.row("STRIPE_KEY")->value(), "sk_test_123");
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    sheet.row("SHARED_TOKEN")->source()->group()->button(1)->click();
    EXPECT_TRUE(sheet.row("SHARED_TOKEN")->picker()->isVisible());
    EXPECT_FALSE(sheet.row("SHARED_TOKEN")->value()->isVisible());
    EXPECT_FALSE(sheet.confirmButton()->isEnabled()) << "no item picked yet";
    sheet.row("SHARED_TOKEN")->picker()->itemButton(picked)->click();
    ASSERT_TRUE(sheet.confirmButton()->isEnabled());

    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, OutcomeKind::chosen);
    EXPECT_EQ(
        outcome->choices.at("STRIPE_KEY"),
        (TemporarySecretChoice{TemporarySecretChoice::NewValue{platform::SecretBytes("sk_test_123"), {}}}));
    EXPECT_EQ(outcome->choices.at("SHARED_TOKEN"),
              TemporarySecretChoice{TemporarySecretChoice::Existing{picked}});
    EXPECT_TRUE(sheet.row("STRIPE_KEY")->value()->text().isEmpty());
    EXPECT_TRUE(sheet.model().values.empty());
}

TEST_F(TemporarySecretSheetTest, TypingAndConfirmingLeaveNoUnwipedCopyInFreedMemory) {
    if (!testing::FreedMemoryWatch::available()) {
        GTEST_SKIP() << "needs AddressSanitizer's allocator hooks";
    }
    // The field keeps its text as UTF-16, Qt's business; a UTF-8 copy is ours.
    const std::string secret = "sk_live_4eC39HqLyjWDarjtT1zdp7dc";
    const QString typed = QString::fromStdString(secret);
    bool chosen = false;
    testing::FreedMemoryWatch watch({secret});
    watch.start();
    {
        TemporarySecretSheet sheet(twoSecrets(), [&](TemporarySecretSheetOutcome ended) {
            chosen = ended.kind == OutcomeKind::chosen && ended.choices.size() == 2;
        });
        sheet.show();
        QTest::keyClicks(sheet.row("STRIPE_KEY")->value(), typed);
        sheet.row("SHARED_TOKEN")->source()->group()->button(1)->click();
        sheet.row("SHARED_TOKEN")->picker()->itemButton(picked)->click();
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    }
    watch.stop();
    EXPECT_TRUE(chosen);
    EXPECT_EQ(watch.sightings(), 0U);
}

TEST_F(TemporarySecretSheetTest, TagsPickedOnARowTravelWithItsNewValue) {
    auto request = twoSecrets();
    request.savesToWorkspace = true;
    request.workspaceEnvironment = "staging";
    request.workspaceFiltersEnvironments = true;
    request.availableEnvironments = {"staging", "prod", "All"};
    std::optional<TemporarySecretSheetOutcome> outcome;
    TemporarySecretSheet sheet(request,
                               [&](TemporarySecretSheetOutcome ended) { outcome = std::move(ended); });
    fill(sheet);
    auto* first = sheet.row("STRIPE_KEY");
    auto* tags = first->environments();
    ASSERT_NE(tags->choice("staging"), nullptr);
    EXPECT_TRUE(tags->choice("staging")->isChecked()) << "rows start with the workspace's environment";
    EXPECT_NE(tags->choice("All"), nullptr);
    EXPECT_EQ(tags->choices()->actions().count(tags->choice("All")), 1)
        << "All is offered once, not as a name";

    tags->choice("staging")->trigger();
    tags->choice("prod")->trigger();
    EXPECT_FALSE(first->warning()->isHidden());
    EXPECT_EQ(first->warning()->text().toStdString(),
              "The workspace runs as staging and would skip this item. Include staging or All.");
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());

    QTest::keyClicks(tags->newEnvironment(), " QA ");
    QTest::keyClick(tags->newEnvironment(), Qt::Key_Return);
    ASSERT_NE(sheet.row("SHARED_TOKEN")->environments()->choice("qa"), nullptr)
        << "a name introduced on one row is offered on every row";
    EXPECT_TRUE(tags->choice("QA")->isChecked());
    tags->choice("All")->trigger();
    EXPECT_TRUE(first->warning()->isHidden());
    ASSERT_TRUE(sheet.confirmButton()->isEnabled());

    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(outcome);
    const auto& stored = std::get<TemporarySecretChoice::NewValue>(outcome->choices.at("STRIPE_KEY").value);
    EXPECT_EQ(stored.environments, (std::vector<std::string>{"prod", "QA", "All"}));
}

TEST_F(TemporarySecretSheetTest, EachEndingOfThePanelIsDeliveredOnce) {
    struct Case {
        std::string name;
        double timeout;
        std::function<void(TemporarySecretPanelPresenter&)> end;
        OutcomeKind kind;
    };
    const std::vector<Case> cases = {
        {"cancel button", 300,
         [](auto& presenter) { QTest::mouseClick(presenter.sheet()->cancelButton(), Qt::LeftButton); },
         OutcomeKind::cancelled},
        {"window closed", 300, [](auto& presenter) { presenter.panel()->close(); }, OutcomeKind::cancelled},
        {"time out", 0.05, [](auto&) { QTest::qWait(200); }, OutcomeKind::timedOut},
        {"confirm", 300,
         [](auto& presenter) {
             fill(*presenter.sheet());
             QTest::mouseClick(presenter.sheet()->confirmButton(), Qt::LeftButton);
             QTest::qWait(100);
         },
         OutcomeKind::chosen},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::vector<OutcomeKind> outcomes;
        TemporarySecretPanelPresenter presenter;
        presenter.present(twoSecrets(each.timeout),
                          [&](TemporarySecretSheetOutcome ended) { outcomes.push_back(ended.kind); });
        ASSERT_TRUE(presenter.panel()->isVisible());
        each.end(presenter);
        presenter.cancel();
        EXPECT_EQ(outcomes, std::vector<OutcomeKind>{each.kind});
        EXPECT_EQ(presenter.panel(), nullptr) << "the panel closes";
    }
}

TEST_F(TemporarySecretSheetTest, TheLoginPasswordConfirmsWhatTheSheetChose) {
    struct Case {
        std::string name;
        bool available;
        bool confirms;
        bool chosen;
    };
    const std::vector<Case> cases = {
        {"confirmed", true, true, true}, {"refused", true, false, false}, {"cannot ask", false, true, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ScriptedOwner owner;
        owner.available = each.available;
        owner.confirms = each.confirms;
        QtTemporarySecretPrompter prompter(executor_, owner);
        std::size_t activeWhileAsking = 0;
        owner.asking = [&] { activeWhileAsking = prompter.activeApprovalPromptIDs().size(); };
        auto result =
            std::async(std::launch::async, [&] { return prompter.promptTemporarySecret(twoSecrets(), {}); });
        TemporarySecretSheet* sheet = waitForSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(prompter.activeApprovalPromptIDs().size(), 1U) << "the open sheet is an active prompt";
        fill(*sheet);
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        serveUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const auto answer = result.get();
        EXPECT_EQ(std::holds_alternative<Result::Chosen>(answer.value), each.chosen);
        if (each.available) {
            EXPECT_EQ(owner.reasons, std::vector<std::string>{"store 2 secrets for a coding agent"});
            EXPECT_EQ(activeWhileAsking, 1U) << "still active while the password is asked";
        }
        EXPECT_TRUE(prompter.activeApprovalPromptIDs().empty());
        executor_.runPending();
        QCoreApplication::processEvents();
    }
}

TEST_F(TemporarySecretSheetTest, AnAgentThatGoesAwayClosesTheSheet) {
    ScriptedOwner owner;
    QtTemporarySecretPrompter prompter(executor_, owner);
    std::atomic<bool> gone{false};
    auto result = std::async(std::launch::async, [&] {
        return prompter.promptTemporarySecret(twoSecrets(), [&] { return gone.load(); });
    });
    ASSERT_NE(waitForSheet(), nullptr);
    gone = true;
    serveUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(std::holds_alternative<Result::Cancelled>(result.get().value));
    serveUntil([] { return shownSheet() == nullptr; });
}

TEST_F(TemporarySecretSheetTest, ThePanelComesForwardAndTakesItsCtrlKeys) {
    std::vector<OutcomeKind> outcomes;
    TemporarySecretPanelPresenter presenter;
    presenter.present(twoSecrets(),
                      [&](TemporarySecretSheetOutcome ended) { outcomes.push_back(ended.kind); });
    QWidget* panel = presenter.panel();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel)) << "raised and activated as it shows";
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    QLineEdit* value = presenter.sheet()->row("STRIPE_KEY")->value();
    value->setFocus();
    QGuiApplication::clipboard()->setText("sk_from_clipboard");
    QTest::keyClick(value, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(value->text().isEmpty()) << "Ctrl+Shift+V is not a paste";
    QTest::keyClick(value, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(value->text(), "sk_from_clipboard");
    value->deselect();
    QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(value->selectionLength(), value->text().size());

    // A control that cannot paste lets the key go its way.
    QAbstractButton* source = presenter.sheet()->row("SHARED_TOKEN")->source()->group()->button(0);
    source->setFocus();
    QTest::keyClick(source, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(source->isChecked());

    QTest::keyClick(source, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(panel->isMinimized());
    EXPECT_TRUE(outcomes.empty()) << "minimised, not ended";
    presenter.cancel();
    QGuiApplication::clipboard()->clear();
}

TEST_F(TemporarySecretSheetTest, ThePanelGrowsWithTheTextSize) {
    using Size = AppInterfaceTextSize::Size;
    platform::UserDefaults defaults("text-size-test");
    struct Stored {
        std::optional<platform::DefaultsValue> value;
        Size size;
    };
    const std::vector<Stored> stored = {{std::nullopt, Size::small},
                                        {platform::DefaultsValue(std::string("medium")), Size::medium},
                                        {platform::DefaultsValue(std::string("large")), Size::large},
                                        {platform::DefaultsValue(std::string("Large")), Size::small},
                                        {platform::DefaultsValue(2.0), Size::small}};
    for (const auto& each : stored) {
        if (each.value) {
            defaults.set(AppInterfaceTextSize::defaultsKey, *each.value);
        } else {
            defaults.removeObject(AppInterfaceTextSize::defaultsKey);
        }
        EXPECT_EQ(AppInterfaceTextSize::current(defaults), each.size);
    }

    struct Case {
        std::size_t rows;
        int available;
        Size size;
        int height;
    };
    for (const auto& each : std::vector<Case>{{12, 852, Size::small, 740},
                                              {1, 852, Size::large, 620},
                                              {1, 600, Size::large, 600},
                                              {2, 852, Size::medium, 656},
                                              {3, 852, Size::large, 740}}) {
        EXPECT_EQ(TemporarySecretPanelPresenter::panelHeight(each.rows, each.available, each.size),
                  each.height)
            << each.rows << " rows";
    }

    // The panel opens at the height of its text size.
    const auto* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const int available = screen->availableGeometry().height() - 48;
    for (const Size size : {Size::small, Size::large}) {
        TemporarySecretPanelPresenter presenter(size);
        auto request = twoSecrets();
        request.rows.resize(1);
        presenter.present(request, [](TemporarySecretSheetOutcome) {});
        EXPECT_EQ(presenter.panel()->height(),
                  TemporarySecretPanelPresenter::panelHeight(1, available, size));
        presenter.cancel();
    }

    // The prompt reads the person's setting as each sheet opens.
    defaults.set(AppInterfaceTextSize::defaultsKey, platform::DefaultsValue(std::string("large")));
    ScriptedOwner owner;
    QtTemporarySecretPrompter prompter(executor_, owner, &defaults);
    std::atomic<bool> gone{false};
    auto result = std::async(std::launch::async, [&] {
        auto request = twoSecrets();
        request.rows.resize(1);
        return prompter.promptTemporarySecret(request, [&] { return gone.load(); });
    });
    TemporarySecretSheet* sheet = waitForSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->window()->height(),
              TemporarySecretPanelPresenter::panelHeight(1, available, Size::large));
    gone = true;
    serveUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    executor_.runPending();
    QCoreApplication::processEvents();
}

// Whether the sheet shows a label that reads `content` exactly.
bool showsText(const QWidget& sheet, const std::string& content) {
    const auto wanted = QString::fromStdString(content);
    const auto labels = sheet.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
        return label->isVisibleTo(&sheet) && label->text() == wanted;
    });
}

TEST_F(TemporarySecretSheetTest, TheSheetSaysWhoAsksWhyAndWhereTheSecretsGo) {
    auto request = twoSecrets();
    request.graceInterval = 900;
    TemporarySecretSheet sheet(request, [](TemporarySecretSheetOutcome) {});
    sheet.show();
    for (const std::string line : {
             "QUORVEL · SECRET REQUEST",
             "A coding agent needs 2 secrets",
             "Your entries are hidden from the agent",
             "Values go directly to your Quorvel vault. Only quorvel:// references are returned to the "
             "agent.",
             "shop",
             "/work/shop",
             "The agent says: \u201cRun the payment tests\u201d",
             "Process name: claude",
             "After approval, the agent can use these secrets in commands. Concealed output cannot prevent a "
             "command from sending a value elsewhere.",
             "Your login password",
         }) {
        EXPECT_TRUE(showsText(sheet, line)) << line;
    }
    const auto note = sheet.lifecycleNote()->text().toStdString();
    EXPECT_TRUE(note.starts_with("Stored only for this task in Workspaces/Temporary/shop-0000000a. Quorvel "
                                 "deletes them 15 minutes after the agent stops, and by "))
        << note;
    EXPECT_TRUE(note.ends_with(" at the latest. To keep them, choose Keep in Workspace Center.")) << note;
    EXPECT_EQ(sheet.confirmButton()->text(), "Store for this task");

    // Picking the vault's item for one row: one new item and one kept.
    sheet.row("SHARED_TOKEN")->source()->group()->button(1)->click();
    EXPECT_EQ(sheet.confirmButton()->text(), "Store for this task") << "no item picked yet";
    sheet.row("SHARED_TOKEN")->picker()->itemButton(picked)->click();
    EXPECT_TRUE(sheet.lifecycleNote()->text().endsWith(
        "To keep it, choose Keep in Workspace Center. Your item stays where it is and is never deleted."))
        << sheet.lifecycleNote()->text().toStdString();
    EXPECT_EQ(sheet.row("STRIPE_KEY")->value()->placeholderText(), "Paste the API key");
}

TEST_F(TemporarySecretSheetTest, ThePickerSearchesFiltersAndPagesTheVaultsItems) {
    auto request = twoSecrets();
    std::vector<TemporarySecretExistingItem> items;
    for (int i = 1; i <= 7; ++i) {
        items.push_back({platform::Uuid::random(), "Key " + std::to_string(i),
                         i == 7   ? std::nullopt
                         : i <= 3 ? std::optional<std::string>("Team 10")
                                  : std::optional<std::string>("Team 9")});
    }
    items[1].name = "Billing live";
    items[1].folderPath = "Payments";
    request.rows = {{"SHARED_TOKEN", std::nullopt, items}};
    TemporarySecretSheet sheet(request, [](TemporarySecretSheetOutcome) {});
    sheet.show();
    auto* row = sheet.row("SHARED_TOKEN");
    row->source()->group()->button(1)->click();
    auto* picker = row->picker();
    ASSERT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->search()->placeholderText(), "Search by name");
    EXPECT_EQ(picker->itemButtons().size(), 5U);
    EXPECT_TRUE(picker->showing()->isVisible());
    EXPECT_EQ(picker->showing()->text(), "Showing 5 of 7");
    EXPECT_EQ(picker->showMore()->text(), "Show more");
    QTest::mouseClick(picker->showMore(), Qt::LeftButton);
    EXPECT_EQ(picker->itemButtons().size(), 7U);
    EXPECT_FALSE(picker->showing()->isVisible());
    EXPECT_EQ(picker->itemButtons().back()->accessibleDescription(), "Unfiled");

    QTest::keyClicks(picker->search(), "pay LIVE");
    ASSERT_EQ(picker->itemButtons().size(), 1U);
    EXPECT_EQ(picker->itemButtons().front()->accessibleName(), "Billing live");
    picker->search()->clear();
    QTest::keyClicks(picker->search(), "key");
    EXPECT_EQ(picker->itemButtons().size(), 5U) << "a new search starts at one page again";

    ASSERT_NE(picker->folderMenu(), nullptr);
    EXPECT_EQ(picker->folderMenu()->accessibleName(), "Filter by folder");
    EXPECT_EQ(picker->folderMenu()->text(), "Folder: All");
    QStringList entries;
    for (auto* action : picker->folderMenu()->menu()->actions()) {
        entries << action->text();
    }
    EXPECT_EQ(entries, (QStringList{"All folders", "", "Payments", "Team 9", "Team 10"}));
    picker->folderMenu()->menu()->actions().at(3)->trigger();
    EXPECT_EQ(picker->folderMenu()->text(), "Folder: Team 9");
    EXPECT_EQ(picker->itemButtons().size(), 3U) << "Key 4 to 6; the unfiled item is hidden";

    QTest::keyClicks(picker->search(), " nothing");
    EXPECT_TRUE(picker->itemButtons().empty());
    EXPECT_TRUE(picker->nothingMatches()->isVisible());
    EXPECT_EQ(picker->nothingMatches()->text(), "No items match. Try another folder or search.");
    EXPECT_EQ(picker->clearFilters()->text(), "Clear filters");
    QTest::mouseClick(picker->clearFilters(), Qt::LeftButton);
    EXPECT_EQ(picker->itemButtons().size(), 5U);
    EXPECT_EQ(picker->folderMenu()->text(), "Folder: All");
    EXPECT_TRUE(picker->search()->text().isEmpty());

    // A pick beyond the first page stays shown above it.
    picker->select(items[6].id);
    ASSERT_EQ(picker->itemButtons().size(), 6U);
    EXPECT_EQ(picker->itemButtons().front()->itemID(), items[6].id);
    EXPECT_TRUE(picker->itemButtons().front()->isSelectedItem());
    EXPECT_EQ(sheet.confirmButton()->text(), "Use this item");
    EXPECT_TRUE(
        sheet.lifecycleNote()->text().startsWith("Your item stays where it is and is never deleted."));
}

TEST_F(TemporarySecretSheetTest, TheKeyboardReachesEveryFieldAndEveryCandidate) {
    auto request = twoSecrets();
    request.rows.push_back({"DB_PASSWORD", "DB_USER", {}});
    request.rows[1].existingItems.push_back({platform::Uuid::random(), "Second token", std::nullopt});
    std::optional<TemporarySecretSheetOutcome> outcome;
    TemporarySecretPanelPresenter presenter;
    presenter.present(request, [&](TemporarySecretSheetOutcome ended) { outcome = std::move(ended); });
    auto* sheet = presenter.sheet();
    ASSERT_TRUE(QTest::qWaitForWindowActive(presenter.panel()));
    QTest::qWait(50);
    EXPECT_EQ(sheet->focusedRow(), "STRIPE_KEY") << "the first field that needs the person";

    QTest::keyClicks(sheet->row("STRIPE_KEY")->value(), "sk_1");
    QTest::keyClick(sheet->row("STRIPE_KEY")->value(), Qt::Key_Return);
    EXPECT_EQ(sheet->focusedRow(), "SHARED_TOKEN") << "on to the next row that needs input";

    // From vault: the picker's search, then its candidates by arrow keys.
    sheet->row("SHARED_TOKEN")->source()->group()->button(1)->click();
    EXPECT_EQ(sheet->focusedRow(), "SHARED_TOKEN#search");
    auto* picker = sheet->row("SHARED_TOKEN")->picker();
    QTest::keyClick(picker->search(), Qt::Key_Tab);
    ASSERT_EQ(picker->itemButtons().size(), 2U);
    EXPECT_TRUE(picker->itemButtons()[0]->hasFocus());
    QTest::keyClick(picker->itemButtons()[0], Qt::Key_Down);
    EXPECT_TRUE(picker->itemButtons()[1]->hasFocus());
    QTest::keyClick(picker->itemButtons()[1], Qt::Key_Up);
    ASSERT_TRUE(picker->itemButtons()[0]->hasFocus());
    QTest::keyClick(picker->itemButtons()[0], Qt::Key_Space);
    EXPECT_EQ(sheet->model().selections.at("SHARED_TOKEN"), picked);
    EXPECT_TRUE(picker->itemButton(picked)->hasFocus()) << "the pick keeps the keyboard";

    // A login row: Return in the username goes to its value, Return there
    // confirms once everything is complete.
    sheet->setFocusedRow("DB_PASSWORD#username");
    auto* login = sheet->row("DB_PASSWORD");
    QTest::keyClicks(login->username(), "admin");
    QTest::keyClick(login->username(), Qt::Key_Return);
    EXPECT_EQ(sheet->focusedRow(), "DB_PASSWORD");
    QTest::keyClicks(login->value(), "pw");
    EXPECT_EQ(sheet->confirmButton()->text(), "Store for this task");
    QTest::keyClick(login->value(), Qt::Key_Return);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, OutcomeKind::chosen);
    EXPECT_EQ(outcome->choices.size(), 3U);
}

TEST_F(TemporarySecretSheetTest, EscapeCancelsTheSheet) {
    std::optional<TemporarySecretSheetOutcome> outcome;
    TemporarySecretPanelPresenter presenter;
    presenter.present(twoSecrets(), [&](TemporarySecretSheetOutcome ended) { outcome = std::move(ended); });
    ASSERT_TRUE(QTest::qWaitForWindowActive(presenter.panel()));
    QTest::keyClick(presenter.sheet()->row("STRIPE_KEY")->value(), Qt::Key_Escape);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, OutcomeKind::cancelled);
}

TEST(TemporarySecretPanelTextTest, ReasonAndHeight) {
    auto one = twoSecrets();
    one.rows = {{"DB_PASSWORD", "DB_USER", {}}};
    EXPECT_EQ(temporarySecretApprovalReason(one, 1),
              "let a coding agent use your item for DB_USER and DB_PASSWORD");
    EXPECT_EQ(temporarySecretApprovalReason(one, 0), "store DB_USER and DB_PASSWORD for a coding agent");
    EXPECT_EQ(temporarySecretApprovalReason(twoSecrets(), 1), "store 2 secrets for a coding agent");
    struct Case {
        std::size_t rows;
        int available;
        int height;
    };
    for (const auto& each :
         std::vector<Case>{{12, 852, 740}, {1, 852, 540}, {3, 852, 692}, {1, 500, 500}, {0, 852, 540}}) {
        EXPECT_EQ(TemporarySecretPanelPresenter::panelHeight(each.rows, each.available), each.height)
            << each.rows;
    }
}

} // namespace
} // namespace quorvel
