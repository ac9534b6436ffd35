/*
 * Drives the settings window and its sheets through real widget events on an offscreen
 * application, then checks both what the screen shows and what reached the store behind it. A
 * fixture builds the window over an in-memory data store, a defaults folder and callbacks that
 * record what they are asked, so a test sets the fixture's fields, opens the window, selects a tab
 * and clicks. Prompts and sheets can arrive through the event loop, which is why helpers pump
 * events before they look. Pairing runs on a hand-stepped clock and service, and the folder
 * opener's test stands outside the fixture because it changes the process's effective group.
 */
#include "KeysteadUI/FirstRunSetup/Widgets/GlobalAgentRulesSettingsRows.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"
#include "KeysteadUI/Settings/Widgets/ExportSheet.hpp"
#include "KeysteadUI/Settings/Widgets/SettingsWindow.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include "TestSupport/ApprovalPanels/OffscreenApplication.hpp"
#include "WidgetTestSupport.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The items the window's flows reach, kept in memory: the flows over the
// real repositories are the app's adapter's tests. The seal only marks what
// it sealed, with the password.
class MemoryData final : public SettingsDataStore {
public:
    // The whole vault as plain names. Exports read it and the erase empties it, so a test can tell
    // from its size whether an erase really ran.
    std::vector<std::string> items;

    // Previews come back value-initialized and imports report zero items, whatever the bytes are.
    // The import tests therefore check the path through the prompts and not any parsed content.
    SettingsImportPreview previewAccountImport(std::span<const std::uint8_t>) override { return {}; }
    std::int64_t importAccounts(std::span<const std::uint8_t>, bool) override { return 0; }
    SettingsVaultKind detectVaultPayloadKind(std::span<const std::uint8_t>) override { return {}; }
    SettingsImportPreview previewVaultImport(std::span<const std::uint8_t>) override { return {}; }
    std::int64_t importVault(std::span<const std::uint8_t>, bool) override { return 0; }
    // When set, an export answers only when the test calls the held
    // completion, as a large vault's does after a while.
    bool holdExports = false;
    // Filled by answer() while holdExports is set. A test takes the function out and calls it
    // itself, choosing between a document and a failure.
    SettingsExportDone heldExport;
    // The document is always the word "accounts", so nothing has to be set up before an accounts
    // export.
    void exportAccounts(SettingsExportDone done) override {
        answer(std::move(done), platform::SecretBytes(std::string_view("accounts")));
    }
    // The requested item type is ignored and all items are joined, each followed by a semicolon:
    // {"Deploy"} gives "Deploy;", and an empty vault gives an empty document.
    void exportVaultItems(std::optional<VaultItemType>, SettingsExportDone done) override {
        std::string all;
        for (const auto& item : items) {
            all += item + ";";
        }
        answer(std::move(done), platform::SecretBytes(std::string_view(all)));
    }
    // Shared end of both exports. Without holdExports the completion runs before the export call
    // returns. With it the document made here is dropped, and the test passes its own when it
    // calls heldExport.
    void answer(SettingsExportDone done, platform::SecretBytes document) {
        if (holdExports) {
            heldExport = std::move(done);
        } else {
            done({.data = std::move(document), .failure = {}});
        }
    }
    void deleteAllAccounts() override {}
    // The accounts' erase does nothing, so an erase shows itself in a test through items becoming
    // empty.
    void deleteAllVaultItems() override { items.clear(); }
    std::size_t sshKeyCount() override { return 0; }
    // Files handed to the import are sealed, opened by this password.
    std::optional<std::string> sealedWith;
    // A file counts as sealed when sealedWith is set and its content is exactly "sealed". Leaving
    // sealedWith unset makes the same bytes an ordinary file that needs no password.
    bool isEncryptedExport(std::span<const std::uint8_t> data) override {
        return sealedWith && std::string(data.begin(), data.end()) == "sealed";
    }
    // The bytes are not looked at, the password alone decides. The exception's message matters:
    // the second decryption prompt is expected to begin with it.
    platform::SecretBytes decryptExport(std::span<const std::uint8_t>, std::string_view password) override {
        if (!sealedWith || password != *sealedWith) {
            throw SettingsDecryptionError("Wrong password or corrupted file.");
        }
        return platform::SecretBytes(std::string_view("opened"));
    }
    // Puts the password in clear in front of the payload, so a test can read from the written file
    // both which password arrived and what was sealed. Password "pw" over "Deploy;" gives
    // "sealed(pw):Deploy;".
    platform::SecretBytes encryptExport(std::span<const std::uint8_t> payload,
                                        std::string_view password) override {
        return platform::SecretBytes("sealed(" + std::string(password) +
                                     "):" + std::string(payload.begin(), payload.end()));
    }
};

// Holds everything the window refers to, so a test can change a field and see the window follow.
// The callbacks made by services() and files() capture this object, and for that reason the window
// has to go before the fields they read.
class SettingsWindowTest : public ::testing::Test {
protected:
    // Runs once ahead of the first fixture, since Qt needs an application object before a widget
    // is constructed.
    static void SetUpTestSuite() { testing::startOffscreenApplication(); }

    // The folder has a fixed name that all tests of this fixture share, so settings stored by an
    // earlier one are removed here. Without that a test that expects a default, such as a password
    // length of 20, would depend on the order of the run. This happens before a window exists to
    // read them.
    SettingsWindowTest() {
        for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
            (void)defaults.removeObject(key);
        }
        fs::create_directories(folder);
    }

    // Can be called repeatedly within a test. The new window is built before the assignment
    // destroys the previous one, so pointers to the old window's widgets are dead after a second
    // call and have to be looked up again. Passing false stands for a desktop without a window
    // manager.
    SettingsWindow* open(std::optional<bool> windowManaged = true) {
        window = std::make_unique<SettingsWindow>(
            SettingsLook{}, store, services(),
            SettingsWindow::Options{.updater = &updater, .files = files(), .windowManaged = windowManaged});
        // Waiting for exposure matters because later checks ask isVisible() and send mouse events
        // at laid-out positions.
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window.get();
    }

    // Each call builds a fresh set over the same fields, so the import sheets and the window see
    // one shared state. The CLI status is default-constructed, which the window takes as a tool
    // that is not installed.
    SettingsServices services() {
        SettingsServices services;
        services.computeCLIStatus = [] { return CLIToolStatus{}; };
        services.data = &data;
        services.notifications = &notifications;
        services.clipboardShortcut = &shortcut;
        services.home = folder / "home";
        // Nothing is executed: the arguments are kept for the test to compare, and the empty
        // answer is given at once, so the switch does not wait for a process.
        services.runGlobalAgentRules = [this](std::vector<std::string> arguments,
                                              std::function<void(std::optional<std::string>)> done) {
            ranRules.push_back(arguments);
            done(std::nullopt);
        };
        // Two flags model the agent. The setting is agentOn, while the socket exists if either the
        // setting is on or something else serves it. The path is handed in so a test can check
        // that the screen shows this very one.
        services.sshAgent = SSHAgentSocketHandler{
            .socketExists = [this] { return agentOn || servedByHand; },
            .repair = [](std::function<void(bool)> done) { done(false); },
            .isEnabled = [this] { return agentOn; },
            .setEnabled =
                [this](bool on, std::function<void(bool)> done) {
                    // The answer tells whether the socket is served afterwards, not whether the
                    // setting changed. Switching off while servedByHand is true stores false and
                    // still answers true.
                    agentOn = on;
                    done(on || servedByHand);
                },
            .socketPath = "/var/lib/quorvel-sockets/Quorvel.SSHAgent.1000.sock",
        };
        return services;
    }

    // Replaces the native file dialogs, which a test could not operate. The paths are read when
    // the chooser is called, so a test may set importFile or saveTo after the window is open; an
    // unset one answers with no path.
    SettingsFileChooser files() {
        return SettingsFileChooser{
            .openImport = [this](QWidget*) { return importFile; },
            .save = [this](QWidget*, const std::string& name) -> std::optional<fs::path> {
                // Recorded before the path is returned, so the proposed name can be checked even
                // when saveTo is empty and nothing gets written.
                suggested = name;
                return saveTo;
            },
        };
    }

    // Searches the whole widget tree by object name, including hidden widgets and pages that are
    // not showing. A wrong name is reported with that name, but the expectation does not stop the
    // test and null is returned, so a caller that could go on with null adds its own assertion.
    template <class T>
    T* find(const char* name) const {
        auto* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Goes through a real click on the tab button. Leaving a tab and coming back is also how the
    // tests make it read outside state again, since plain flags such as agentOn announce no
    // change.
    void select(SettingsTab tab) {
        QTest::mouseClick(window->tabBar()->button(tab), Qt::LeftButton);
        QApplication::processEvents();
    }

    // The message box the window shows now, after its queued presentation.
    QMessageBox* prompt() {
        for (int attempt = 0; attempt < 20 && window->presentedPrompt() == nullptr; ++attempt) {
            QApplication::processEvents();
        }
        return qobject_cast<QMessageBox*>(window->presentedPrompt());
    }

    // Finds the button by its exact text, so a renamed button fails with the title that was looked
    // for. The assertions leave this helper only; a null box fails the test while the calling test
    // keeps running.
    void press(QMessageBox* box, const char* title) {
        ASSERT_NE(box, nullptr);
        for (auto* button : box->buttons()) {
            if (button->text() == QString::fromLatin1(title)) {
                button->click();
                QApplication::processEvents();
                return;
            }
        }
        FAIL() << "no button " << title;
    }

    // The order of these fields carries meaning: the defaults are made from the folder and the
    // store from the defaults and the notifications, and C++ initializes members in the order they
    // are declared.
    fs::path folder = platform::paths::temporaryDirectory() / "settings-window";
    platform::UserDefaults defaults{"app.quorvel", folder / "defaults"};
    platform::NotificationCenter notifications;
    ClipboardImportShortcut shortcut;
    SettingsStore store{defaults, &notifications};
    MemoryData data;
    UpdaterViewModel updater;
    // The stored setting, as opposed to servedByHand, which stands for a socket that answers
    // although the setting is off.
    bool agentOn = false;
    bool servedByHand = false;
    // One entry for each run of the rules tool, with its arguments in order, so a test can also
    // see that no further run took place.
    std::vector<std::vector<std::string>> ranRules;
    std::optional<fs::path> importFile;
    std::optional<fs::path> saveTo;
    std::string suggested;
    // Declared last, so it is destroyed first, while the store, the data, the updater and the
    // flags it refers to still exist.
    std::unique_ptr<SettingsWindow> window;
};

// The enum's value doubles as the page index, which is why the cast is compared with
// currentIndex(). Each tab is checked against all the others, so two tabs described as selected at
// once would fail.
TEST_F(SettingsWindowTest, TabsSwitchAndSayWhichIsSelected) {
    open();
    EXPECT_EQ(window->size(), QSize(680, 560));
    EXPECT_EQ(window->windowTitle(), "Settings");
    EXPECT_EQ(window->pages()->currentIndex(), 0);
    for (const auto tab : allSettingsTabs) {
        select(tab);
        EXPECT_EQ(window->pages()->currentIndex(), static_cast<int>(tab));
        for (const auto other : allSettingsTabs) {
            EXPECT_EQ(window->tabBar()->button(other)->accessibleDescription(),
                      other == tab ? "Selected" : "Not selected");
        }
        // The indicator moves to its place over time. Reading its rectangle right after the click
        // could catch it between two tabs.
        QTest::qWait(400);
        EXPECT_EQ(window->tabBar()->indicator(), QRectF(window->tabBar()->button(tab)->geometry()))
            << "the indicator ends under the selected tab";
    }
    select(SettingsTab::updates);
    EXPECT_EQ(window->pages()->currentIndex(), 3) << "the selected tab again changes nothing";
}

// Escape and Ctrl+W close the window; without a window manager, which would
// frame it with a close control, it carries a Done button of its own.
TEST_F(SettingsWindowTest, TheWindowClosesByKeyAndWithoutAWindowManagerByItsDoneButton) {
    // Each key gets a window of its own, because the first one leaves its window closed. The close
    // sequence is asked from Qt by its standard name, so the test follows the platform's binding.
    for (const auto& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        open();
        EXPECT_EQ(window->findChild<QAbstractButton*>(QStringLiteral("settingsDone")), nullptr);
        QTest::keySequence(window.get(), keys);
        EXPECT_TRUE(testing::waitUntil([&] { return !window->isVisible(); }))
            << keys.toString().toStdString();
    }
    open(false);
    auto* done = window->findChild<QAbstractButton*>(QStringLiteral("settingsDone"));
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isVisible());
    // Copied as a value, because the next open() destroys the window it was read from. The same
    // geometry in both kinds of window shows that the added button takes no room from the tabs.
    const auto tabs = window->tabBar()->geometry();
    open(true);
    EXPECT_EQ(window->tabBar()->geometry(), tabs) << "the tabs stay where they are";
    open(false);
    // Looked up again: the earlier pointer belonged to a window that two calls of open() have
    // since replaced.
    window->findChild<QAbstractButton*>(QStringLiteral("settingsDone"))->click();
    EXPECT_FALSE(window->isVisible());
}

// The sheet of a file opened in the app holds a settings view: each way
// that view closes takes the sheet with it, also after a failed import.
TEST_F(SettingsWindowTest, TheImportSheetClosesWholeByEveryWayTheViewCloses) {
    // Gone by the time the app reads it.
    const fs::path opened = folder / "opened.json";
    QWidget main;
    main.resize(900, 700);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // The ways differ in how the close reaches the view: a button's click, a single key, and the
    // platform's close sequence. The name goes into each failure message, since all three run
    // through the same loop body.
    const std::vector<std::pair<const char*, std::function<void(SettingsWindow*)>>> ways{
        {"Done",
         [](SettingsWindow* view) {
             auto* done = view->findChild<QAbstractButton*>(QStringLiteral("settingsDone"));
             ASSERT_NE(done, nullptr);
             done->click();
         }},
        {"Escape", [](SettingsWindow* view) { QTest::keyClick(view, Qt::Key_Escape); }},
        {"Ctrl+W", [](SettingsWindow* view) { QTest::keySequence(view, QKeySequence::Close); }},
    };
    for (const auto& [name, close] : ways) {
        // The sheet is expected to delete itself once it closes, so it is held by a QPointer,
        // which turns null at that moment. The main window is its parent and would destroy it at
        // the end if it stayed.
        QPointer<SettingsImportSheet> sheet = new SettingsImportSheet(
            SettingsLook{}, store, services(),
            SettingsWindow::Options{
                .updater = &updater, .initialImport = opened, .files = files(), .windowManaged = false},
            &main);
        // The sheet may be gone before the checks run, so the signal is noted in a local flag that
        // can still be read afterwards.
        bool finished = false;
        QObject::connect(sheet, &QDialog::finished, [&finished] { finished = true; });
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        QMessageBox* failed = nullptr;
        // The import starts by itself from initialImport, so its failure box arrives at no fixed
        // moment and is waited for.
        ASSERT_TRUE(testing::waitUntil([&] {
            failed = qobject_cast<QMessageBox*>(sheet->settings()->presentedPrompt());
            return failed != nullptr;
        })) << name;
        EXPECT_EQ(failed->windowTitle(), "Import Failed") << name;
        failed->buttons().front()->click();
        QApplication::processEvents();
        // The sheet is the active window again, as for the person.
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet)) << name;
        close(sheet->settings());
        // Deleted or merely hidden both count as closed here. The check for null comes first,
        // since a deleted sheet cannot be asked for its visibility; the deletion itself is
        // demanded two lines further down.
        EXPECT_TRUE(testing::waitUntil([&] { return sheet.isNull() || !sheet->isVisible(); }))
            << name << ": the sheet stays open after its view closed";
        EXPECT_TRUE(finished) << name;
        EXPECT_TRUE(testing::waitUntil([&] { return sheet.isNull(); })) << name << ": the sheet is deleted";
    }
}

TEST_F(SettingsWindowTest, DeveloperAccessWritesOnlyWhatThePersonChanges) {
    // Written before the window opens, so the first drawing already meets a duration that the
    // picker does not offer.
    ASSERT_FALSE(store.set(SettingsKeys::cliSessionTTL, 120.0));
    open();
    select(SettingsTab::security);
    auto* session = find<QComboBox>("sessionDurationPicker");
    EXPECT_EQ(session->currentIndex(), -1) << "a value of no choice selects none";
    auto* mcp = find<QAbstractButton>("mcpAccessSwitch");
    auto* admission = find<QComboBox>("mcpAdmissionPicker");
    EXPECT_FALSE(admission->isVisible());
    EXPECT_FALSE(find<QPushButton>("reviewCoverage")->isVisible());
    QTest::mouseClick(mcp, Qt::LeftButton);
    EXPECT_EQ(store.boolean(SettingsKeys::mcpAccessEnabled), true);
    EXPECT_TRUE(admission->isVisible());
    EXPECT_EQ(admission->currentText(), "30 minutes");
    // Guards against a picker that stores what it happens to display. Had the redraw after the MCP
    // switch written a choice back, the 120 seconds would be lost without the person touching that
    // row.
    EXPECT_EQ(store.number(SettingsKeys::cliSessionTTL), 120) << "redrawing rewrote nothing";

    // Sending the signal does not move the combo box by itself. The text "8 hours" therefore shows
    // that the choice went to the store as 8 × 3600 = 28800 seconds and came back through a
    // redraw.
    session->activated(4);
    EXPECT_EQ(store.number(SettingsKeys::cliSessionTTL), 28800);
    EXPECT_EQ(session->currentText(), "8 hours");

    // Changed behind the open window's back; the click on the CLI switch then causes the redraw
    // that picks it up. Unlike the session picker, this one gives an unlisted value an entry of
    // its own at the top: 5400 / 60 = 90 minutes.
    ASSERT_FALSE(store.set(SettingsKeys::sshSessionTTL, 5400.0));
    QTest::mouseClick(find<QAbstractButton>("cliAccessSwitch"), Qt::LeftButton);
    EXPECT_EQ(store.boolean(SettingsKeys::cliAccessEnabled), false);
    auto* ssh = find<QComboBox>("sshApprovalPicker");
    EXPECT_EQ(ssh->itemText(0), "90 minutes");
    EXPECT_EQ(ssh->currentIndex(), 0);
    // Turning CLI access off disables the MCP admission picker too, although MCP access was
    // switched on above.
    for (auto* picker : {session, ssh, admission}) {
        EXPECT_FALSE(picker->isEnabled());
    }
    // Checked first with the shortcut unregistered. Registering it afterwards has to change the
    // text at once, with no tab change or event round in between.
    EXPECT_NE(find<QLabel>("clipboardShortcutHint")->text().indexOf("unavailable"), -1);
    shortcut.setIsRegistered(true);
    EXPECT_EQ(find<QLabel>("clipboardShortcutHint")->text(),
              "Press Super+Shift+I in any app to store the clipboard in Quorvel.");
    shortcut.setIsRegistered(false);
}

// The agents' global rules sit in Developer Access, collapsed, and open to
// the switches the first-run guide shows.
TEST_F(SettingsWindowTest, DeveloperAccessCarriesTheGlobalAgentRulesCollapsed) {
    // The home folder is the one services() hands to the window. The opening and closing marks
    // with nothing between them are enough for Codex to count as switched on, and the file has to
    // be there before the window reads it.
    fs::create_directories(folder / "home/.codex");
    std::ofstream(folder / "home/.codex/AGENTS.md")
        << "<!-- >>> Quorvel global agent rules >>> -->\n<!-- <<< Quorvel global agent rules <<< -->\n";
    open();
    select(SettingsTab::security);
    auto* rules = find<GlobalAgentRulesSettingsRows>("globalAgentRules");
    ASSERT_NE(rules, nullptr);
    EXPECT_FALSE(rules->isExpanded());
    EXPECT_FALSE(rules->toolSwitch(GlobalAgentRulesTool::cursor)->isVisible());
    QTest::mouseClick(rules->disclosure(), Qt::LeftButton);
    EXPECT_TRUE(rules->isExpanded());
    EXPECT_TRUE(rules->toolSwitch(GlobalAgentRulesTool::cursor)->isVisible());
    EXPECT_TRUE(rules->toolSwitch(GlobalAgentRulesTool::codex)->isChecked());
    EXPECT_FALSE(rules->toolSwitch(GlobalAgentRulesTool::claudeCode)->isChecked());
    QTest::mouseClick(rules->toolSwitch(GlobalAgentRulesTool::claudeCode), Qt::LeftButton);
    // Exactly one run, for the tool that was clicked. Opening the section or showing Codex as
    // already on must not start the tool.
    EXPECT_EQ(ranRules, (std::vector<std::vector<std::string>>{
                            {"agent", "init", "--global", "--agent", "claude-code"}}));
}

TEST_F(SettingsWindowTest, TheSSHAgentSwitchWaitsForTheToolOrAnAgentAlreadyOn) {
    open();
    select(SettingsTab::security);
    auto* toggle = find<QAbstractButton>("sshAgentSwitch");
    EXPECT_FALSE(toggle->isEnabled()) << "the tool is not installed";
    // The flag changes without telling the window, so the test leaves the tab and returns to have
    // the switch read it again.
    agentOn = true;
    select(SettingsTab::general);
    select(SettingsTab::security);
    EXPECT_TRUE(toggle->isEnabled()) << "an agent that is on can be switched off";
    EXPECT_EQ(find<QLabel>("sshSocketPath")->text(),
              QStringLiteral("/var/lib/quorvel-sockets/Quorvel.SSHAgent.1000.sock"))
        << "the install's socket, not a fixed path";
    // With servedByHand false, switching off answers false, and the switch ends unchecked. It
    // remains the same widget through the tab changes, so the pointer taken at the start still
    // holds.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(agentOn);
    EXPECT_FALSE(toggle->isChecked());
}

// The switch follows the socket and not the stored setting: socketExists answers true here while
// isEnabled answers false.
TEST_F(SettingsWindowTest, TheSSHAgentSwitchIsOnWhileAnAgentServesWithTheSettingOff) {
    servedByHand = true;
    open();
    select(SettingsTab::security);
    auto* toggle = find<QAbstractButton>("sshAgentSwitch");
    EXPECT_TRUE(toggle->isChecked()) << "the socket is served";
    EXPECT_EQ(toggle->accessibleDescription(), QStringLiteral("On"));
    EXPECT_TRUE(toggle->isEnabled());
    servedByHand = false;
    select(SettingsTab::general);
    select(SettingsTab::security);
    EXPECT_FALSE(toggle->isChecked()) << "nothing serves and the setting is off";
}

// The texts mark what a person types with backticks: the Security tab shows
// those names in the code font, never the marks.
TEST_F(SettingsWindowTest, TheSecurityTabShowsNoMarkdownBackticks) {
    servedByHand = true;
    open();
    select(SettingsTab::security);
    // Without this flag the test would also pass if the tab showed no code font at all, since a
    // text with the names left out has no backticks either.
    bool sawCode = false;
    // Takes in the labels of all tabs, not just the one showing. Rich text is turned into plain
    // text first, so the check is on what a person reads and not on the markup.
    for (auto* label : window->findChildren<QLabel*>()) {
        QString shown = label->text();
        if (label->textFormat() == Qt::RichText) {
            sawCode = sawCode || shown.contains(QStringLiteral("<code>git</code>"));
            QTextDocument document;
            document.setHtml(shown);
            shown = document.toPlainText();
        }
        EXPECT_FALSE(shown.contains(QLatin1Char('`'))) << shown.toStdString();
    }
    EXPECT_TRUE(sawCode);
}

// A new text size reaches every open window at once: this one and the
// others built from the kit's labels.
TEST_F(SettingsWindowTest, TheAgentRulesStandBetweenTheMCPRowsAndTheTraySwitch) {
    open();
    select(SettingsTab::security);
    // The admission picker is hidden until MCP access is on, and a hidden widget has no meaningful
    // place in the layout. The event round afterwards lets the layout settle before positions are
    // read.
    QTest::mouseClick(find<QAbstractButton>("mcpAccessSwitch"), Qt::LeftButton);
    QApplication::processEvents();
    // The rows have different parents, so their own y values cannot be compared. Mapping each top
    // left corner into the window puts them on one scale.
    const auto top = [this](const char* name) {
        return find<QWidget>(name)->mapTo(window.get(), QPoint()).y();
    };
    EXPECT_LT(top("mcpAdmissionPicker"), top("globalAgentRules"));
    EXPECT_LT(top("globalAgentRules"), top("developerControlCenterSwitch"));
    EXPECT_LT(top("developerControlCenterSwitch"), top("sessionDurationPicker"));
}

TEST_F(SettingsWindowTest, DurationPickersFitTheirChoicesAtLargeText) {
    auto& theme = KitTheme::current();
    // Ties the theme to this fixture's defaults, so the click on the size button reaches the
    // fonts. The theme is reached through KitTheme::current() and outlives the test.
    theme.setTextSizeSource([this] { return AppInterfaceTextSize::current(defaults); });
    open();
    QTest::mouseClick(find<QPushButton>("textSizeLarge"), Qt::LeftButton);
    select(SettingsTab::security);
    QTest::mouseClick(find<QAbstractButton>("mcpAccessSwitch"), Qt::LeftButton);
    QApplication::processEvents();
    for (const char* name : {"mcpAdmissionPicker", "sessionDurationPicker", "sshApprovalPicker"}) {
        auto* picker = find<QComboBox>(name);
        ASSERT_NE(picker, nullptr);
        EXPECT_GE(picker->width(), 140) << name;
        // The size hint covers the widest entry, so a picker narrower than it would cut that entry
        // off. The larger text makes this the demanding case, while 140 stays the least width.
        EXPECT_GE(picker->width(), picker->sizeHint().width()) << name << " cuts its longest choice";
    }
    // The source captures this fixture, which ends with the test. Left in place, the theme would
    // later call into a destroyed object.
    theme.setTextSizeSource({});
}

TEST_F(SettingsWindowTest, ChoosingATextSizeRefontsOpenWindowsAtOnce) {
    auto& theme = KitTheme::current();
    theme.setTextSizeSource([this] { return AppInterfaceTextSize::current(defaults); });
    open();
    // A label with no parent, outside the settings window. If it changes size too, the change came
    // through the theme and not by the window walking its own children.
    std::unique_ptr<QLabel> elsewhere(makeLabel("Codes", Typography::rowTitle, ColorToken::textPrimary));
    auto* hint = find<QLabel>("passwordLengthValue");
    const int smallLabel = elsewhere->font().pixelSize();
    const int smallHint = hint->font().pixelSize();
    // This label has a font choice of its own. Applying a new size must keep its families, which a
    // plain replacement of the font would lose.
    const auto hintFamilies = hint->font().families();
    QTest::mouseClick(find<QPushButton>("textSizeLarge"), Qt::LeftButton);
    const int largeLabel =
        theme.font(Typography::rowTitle.resolve(AppInterfaceTextSize::Size::large)).pixelSize();
    // Makes the next comparison mean something: if both sizes resolved to the same pixels, a label
    // that never changed would pass.
    ASSERT_GT(largeLabel, smallLabel);
    EXPECT_EQ(elsewhere->font().pixelSize(), largeLabel);
    EXPECT_GT(hint->font().pixelSize(), smallHint);
    EXPECT_EQ(hint->font().families(), hintFamilies) << "the screen's own font change was lost";
    // Back to the starting size, which shows that the sizes are worked out anew each time and do
    // not build on one another.
    QTest::mouseClick(find<QPushButton>("textSizeSmall"), Qt::LeftButton);
    EXPECT_EQ(elsewhere->font().pixelSize(), smallLabel);
    theme.setTextSizeSource({});
}

TEST_F(SettingsWindowTest, GeneralTabStoresTheSizeLengthAndShowsAPreview) {
    open();
    QTest::mouseClick(find<QPushButton>("textSizeLarge"), Qt::LeftButton);
    EXPECT_EQ(store.text(SettingsKeys::appInterfaceTextSize), "large");
    EXPECT_EQ(find<QWidget>("textSizeControl")->accessibleDescription(), "Large");
    auto* slider = find<QSlider>("passwordLengthSlider");
    EXPECT_EQ(slider->value(), 20);
    // Acts as one step by the person, from the default 20 to 21. The same 21 then has to appear in
    // the store, in the label and as the length of the generated password.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(store.number(SettingsKeys::passwordLength), 21);
    EXPECT_EQ(find<QLabel>("passwordLengthValue")->text(), "21");
    EXPECT_FALSE(find<QLabel>("previewPassword")->isVisible());
    QTest::mouseClick(find<QPushButton>("generatePreview"), Qt::LeftButton);
    EXPECT_EQ(find<QLabel>("previewPassword")->text().size(), 21);
    EXPECT_EQ(find<QLabel>("versionText")->text(), "Version 1.0 (1)");
}

// A mistyped password asks again for the same file, and the right one
// then imports it.
TEST_F(SettingsWindowTest, AWrongImportPasswordAsksAgain) {
    // With this set, the file's content "sealed" is recognized as an encrypted export, so the
    // window has to ask for a password before it can import.
    data.sealedWith = "right horse";
    importFile = folder / "backup.quorvel";
    std::ofstream(*importFile) << "sealed";
    open();
    select(SettingsTab::data);
    find<QPushButton>("importVault")->click();
    // Like prompt(), but it accepts nothing except the decryption dialog. If a message box comes
    // up in its place the result is null, and the assertion after the call stops the test.
    const auto dialog = [&]() -> QDialog* {
        for (int attempt = 0; attempt < 20 && window->presentedPrompt() == nullptr; ++attempt) {
            QApplication::processEvents();
        }
        auto* shown = window->presentedPrompt();
        return shown != nullptr && shown->objectName() == "decryptionPrompt" ? qobject_cast<QDialog*>(shown)
                                                                             : nullptr;
    };
    auto* first = dialog();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "Encrypted Quorvel File");
    QTest::keyClicks(first->findChild<QLineEdit*>(), "wrong horse");
    first->accept();
    auto* again = dialog();
    ASSERT_NE(again, nullptr) << "the file is asked for again";
    // The title tells the second prompt from the first, which has the same object name. Its text
    // begins with the message of the exception that decryptExport threw.
    EXPECT_EQ(again->windowTitle(), "Decryption Failed");
    EXPECT_TRUE(again->findChild<QLabel*>()->text().startsWith("Wrong password or corrupted file."));
    QTest::keyClicks(again->findChild<QLineEdit*>(), "right horse");
    again->accept();
    // The opened payload goes through an import that reports zero items, so this checks that the
    // flow reaches its end and not how much was imported.
    auto* result = prompt();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->text(), "Import Successful");
}

TEST_F(SettingsWindowTest, ExportingGoesThroughTheSheetEncrypted) {
    data.items = {"Deploy"};
    open();
    select(SettingsTab::data);
    auto* menu = find<QMenu>("exportVaultMenu");
    // Triggered directly, so no popup has to be opened. The first entry exports all types, as the
    // "all" in the proposed file name confirms further down.
    menu->actions().front()->trigger();
    for (int attempt = 0; attempt < 20 && window->exportSheet() == nullptr; ++attempt) {
        QApplication::processEvents();
    }
    auto* sheet = window->exportSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->encryptToggle()->isChecked());
    // Encryption is on from the start, and an empty password must not be enough to save.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClicks(sheet->passwordField(), "horse battery");
    // Differs from the password in its last letter alone, so a comparison of lengths or beginnings
    // would miss it.
    QTest::keyClicks(sheet->confirmationField(), "horse batterx");
    EXPECT_TRUE(sheet->mismatchLabel()->isVisible());
    sheet->confirmationField()->clear();
    QTest::keyClicks(sheet->confirmationField(), "horse battery");
    EXPECT_FALSE(sheet->mismatchLabel()->isVisible());
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    // Set before the click, because the chooser answers right away with whatever path it finds
    // here.
    saveTo = folder / "backup.quorvel";
    QPointer<ExportSheet> watched = sheet;
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(suggested.starts_with("quorvel-vault-all-backup-")) << suggested;
    EXPECT_TRUE(suggested.ends_with(".quorvel")) << suggested;
    // Saving goes on after the click returns. The sheet may finish and be deleted during the wait,
    // so null counts as done as well.
    ASSERT_TRUE(testing::waitUntil([&] { return watched.isNull() || !watched->isSaving(); },
                                   std::chrono::seconds(10)));
    std::error_code error;
    const auto written = platform::files::readRegularFile(*saveTo, 1 << 20, error);
    ASSERT_TRUE(written) << error.message();
    // The trace of the whole path: "Deploy" was joined into "Deploy;", sealed with the typed
    // password and written unchanged. A reading limit of 1 << 20, or 1048576 bytes, is ample for
    // it.
    EXPECT_EQ(*written, "sealed(horse battery):Deploy;");
    QTest::qWait(50);
    EXPECT_TRUE(watched.isNull() || !watched->isVisible()) << "a finished save closes the sheet";

    // Plain text is a choice the sheet names.
    find<QPushButton>("exportAccounts")->click();
    for (int attempt = 0; attempt < 20 && window->exportSheet() == nullptr; ++attempt) {
        QApplication::processEvents();
    }
    // A second sheet: the old pointer belongs to the one that has closed and must not be used
    // again.
    sheet = window->exportSheet();
    ASSERT_NE(sheet, nullptr);
    // Without encryption there is no password to wait for, so saving is allowed at once, with the
    // danger text in its place.
    sheet->encryptToggle()->click();
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->dangerLabel()->text(), "The file will hold every secret in plain text.");
    // The chooser now gives no path, so no plain file is written, yet the proposed name with its
    // other ending is still recorded.
    saveTo.reset();
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(suggested.ends_with(".json"));
}

// A slow export leaves the window answering: the tab says it is busy and
// refuses a second export until the document comes, then the sheet opens;
// a failed one says so and frees the tab.
TEST_F(SettingsWindowTest, AnExportInProgressShowsItselfAndTheSheetOpensWhenItEnds) {
    data.holdExports = true;
    open();
    select(SettingsTab::data);
    auto* exportAccounts = find<QPushButton>("exportAccounts");
    auto* processing = find<QLabel>("dataProcessing");
    EXPECT_FALSE(processing->isVisible());
    exportAccounts->click();
    QApplication::processEvents();
    // Shows that the request reached the store and waits there. Only then do the checks on the
    // busy state say something about a running export.
    ASSERT_TRUE(data.heldExport);
    EXPECT_TRUE(processing->isVisible());
    EXPECT_FALSE(exportAccounts->isEnabled());
    EXPECT_EQ(window->exportSheet(), nullptr);
    select(SettingsTab::general);
    select(SettingsTab::data);
    EXPECT_TRUE(processing->isVisible()) << "the window kept answering while the export ran";

    // Exchanging takes the completion out before it is called and leaves the field empty. A later
    // non-empty heldExport therefore proves a new request and not a leftover of this one.
    std::exchange(data.heldExport,
                  {})({.data = platform::SecretBytes(std::string_view("accounts")), .failure = {}});
    ASSERT_TRUE(
        testing::waitUntil([&] { return window->exportSheet() != nullptr; }, std::chrono::seconds(10)));
    EXPECT_FALSE(processing->isVisible());
    EXPECT_TRUE(exportAccounts->isEnabled());
    // Closes the first export's sheet, so the second export starts from a tab with nothing open.
    window->exportSheet()->reject();
    QApplication::processEvents();

    exportAccounts->click();
    ASSERT_TRUE(data.heldExport);
    // No document and an exception in its place: the failure travels as data through the same
    // completion, not as a throw from the export call.
    std::exchange(data.heldExport, {})(
        {.data = std::nullopt, .failure = std::make_exception_ptr(std::runtime_error("disk gone"))});
    auto* failed = prompt();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text(), "Export Failed");
    EXPECT_FALSE(processing->isVisible());
}

// The sealing of a large export waits until the UI thread has handled
// timer events meanwhile: on the UI thread it would wait in vain, and the
// save would fail. While it runs the sheet refuses to close and its
// controls are off; the file is written once the sealing ends.
// The remote approval service as the card's model reaches it: each step
// moves the pairing on as this computer's side of a pairing does.
class SteppingRemoteService final : public RemoteApprovalServicing {
public:
    RemoteApprovalSnapshot snapshot() override { return state; }
    void beginPairing() override {
        state.pairing = {RemoteApprovalPairingStatus::MacChallenge{"{\"offer\":\"q83vEjRWeJA=\"}", expiry}};
    }
    // The test decides the next state by setting next, and nothing shows until a poll copies it,
    // just as progress on the phone's side would be noticed.
    void pollPairing() override { state.pairing = next; }
    // Counts the call and leaves the pairing as it is. What the card shows right after confirming
    // is therefore its own doing, and the paired state comes with the next poll.
    void confirmPairing() override { ++confirmed; }
    void forgetLocal() override { state.pairing = {}; }
    void unpair() override {}

    // Milliseconds on the same clock as the test's now. It has to be set before pairing begins,
    // since the challenge copies it at that moment.
    std::int64_t expiry = 0;
    RemoteApprovalSnapshot state{};
    RemoteApprovalPairingStatus next{};
    int confirmed = 0;
};

// Replies within the call, so the pairing code is there as soon as the click on the pair button
// returns.
class AuthorizingAlways final : public RemotePairingAuthorizing {
public:
    void authorizePairing(std::function<void(RemotePairingAuthorization)> reply) override {
        reply({true, {}});
    }
};

TEST_F(SettingsWindowTest, TheRemoteApprovalCardPairsShowsTheCodeAndForgets) {
    SteppingRemoteService service;
    AuthorizingAlways authorizer;
    // The model gets its time from this variable, so nothing depends on the real clock. The offer
    // ends 300000 ms, or five minutes, later, and the two polls below advance it by just four
    // seconds in all.
    std::int64_t now = 1'700'000'000'000;
    service.expiry = now + 300'000;
    // Scheduled work lands here and waits for poll(), whatever delay was asked for. This makes the
    // polling run step by step with no sleeping.
    std::vector<std::function<void()>> timers;
    RemoteApprovalViewModel remote({
        .service = service,
        .pairingAuthorizer = &authorizer,
        .isRemoteApprovalEnabled = [] { return true; },
        .isPendingLegacyConsent = [] { return false; },
        .reconcileLegacyUpgrade = [] {},
        .grantLegacyConsent = [] {},
        .clearLegacyConsent = [] {},
        .nowMilliseconds = [&now] { return now; },
        .schedule = [&timers](std::uint64_t,
                              std::function<void()> work) { timers.push_back(std::move(work)); },
    });
    // One polling round: the clock moves on two seconds, the waiting work runs, and the window
    // handles what follows from it.
    const auto poll = [&] {
        now += 2000;
        // Taken out first, because the work may schedule the next round and so append to timers
        // while the loop runs. Work added that way waits for the next call.
        auto due = std::move(timers);
        timers.clear();
        for (auto& work : due) {
            work();
        }
        QApplication::processEvents();
    };
    SettingsServices services;
    services.computeCLIStatus = [] { return CLIToolStatus{}; };
    services.data = &data;
    services.notifications = &notifications;
    // Built here and not by open(), because this window needs the approval model and does without
    // the file chooser and the agent's handler.
    window = std::make_unique<SettingsWindow>(SettingsLook{}, store, std::move(services),
                                              SettingsWindow::Options{.remoteApproval = &remote});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    select(SettingsTab::security);

    auto* pair = find<QPushButton>("pairPhoneButton");
    ASSERT_TRUE(pair->isVisible());
    auto* notPaired = find<QWidget>("notPairedLabel");
    EXPECT_TRUE(notPaired->isVisible());
    // The SSH approvals' reuse names a phone only while one is paired.
    auto* reuse = find<QLabel>("sshApprovalReuse");
    EXPECT_EQ(reuse->text(), QStringLiteral("Reuse duration for approvals on this computer"));
    QTest::mouseClick(pair, Qt::LeftButton);
    auto* qr = find<QLabel>("pairingQRCode");
    ASSERT_TRUE(qr->isVisible());
    // Within 240 pixels, every module as wide as the others.
    const auto modules = remoteApprovalPairingQRCode("{\"offer\":\"q83vEjRWeJA=\"}");
    ASSERT_TRUE(modules);
    EXPECT_LE(qr->pixmap().width(), 240);
    // Together with the lines around it, this asks for the largest whole multiple that fits. A
    // code 29 modules wide gets 8 pixels for each, 232 in all: at most 240, more than 240 − 29 =
    // 211, and divisible by 29.
    EXPECT_GT(qr->pixmap().width(), 240 - modules->size);
    EXPECT_EQ(qr->pixmap().width() % modules->size, 0);
    EXPECT_FALSE(pair->isVisible());
    auto* copy = find<QPushButton>("copyPairingPayloadButton");
    QTest::mouseClick(copy, Qt::LeftButton);
    // The copied text has to be the same payload the code carries, character for character, so
    // both ways of handing it over pair with the same offer.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("{\"offer\":\"q83vEjRWeJA=\"}"));

    service.next = {RemoteApprovalPairingStatus::Verification{"482913", service.expiry}};
    poll();
    auto* code = find<QLabel>("pairingCode");
    ASSERT_TRUE(code->isVisible());
    EXPECT_EQ(code->text(), QStringLiteral("482913"));
    auto* confirm = find<QPushButton>("confirmPairingButton");
    QTest::mouseClick(confirm, Qt::LeftButton);
    // One click must confirm once. The button goes away although the service still reports the
    // verification step, which prevents a second confirmation.
    EXPECT_EQ(service.confirmed, 1);
    EXPECT_FALSE(confirm->isVisible());

    service.next = {
        RemoteApprovalPairingStatus::Paired{{{}, "Anna's iPhone", std::vector<std::uint8_t>(32, 0xAB)}}};
    poll();
    auto* fingerprint = find<QLabel>("pairedFingerprint");
    ASSERT_TRUE(fingerprint->isVisible());
    // A fingerprint of 32 bytes is written as pairs of hex digits with a colon between them, which
    // makes 31 colons.
    EXPECT_EQ(fingerprint->text().count(QLatin1Char(':')), 31);
    EXPECT_TRUE(fingerprint->text().startsWith(QStringLiteral("AB:AB")));
    EXPECT_EQ(reuse->text(),
              QStringLiteral("Reuse duration for approvals on this computer and your paired phone"));

    QTest::mouseClick(find<QPushButton>("forgetPhoneButton"), Qt::LeftButton);
    auto* alert = prompt();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Forget paired phone?"));
    // Forgetting empties the service's pairing, and the card has to return to its first state,
    // including the text about reusing approvals.
    press(alert, "Forget Phone");
    EXPECT_TRUE(pair->isVisible());
    EXPECT_TRUE(notPaired->isVisible());
    EXPECT_EQ(reuse->text(), QStringLiteral("Reuse duration for approvals on this computer"));
    // The window belongs to the fixture and would outlive the model, the service and the clock,
    // which are locals of this test. It is destroyed here while they still exist.
    window.reset();
}

TEST_F(SettingsWindowTest, TheWindowKeepsAnsweringWhileALargeExportIsSealed) {
    // Both flags are shared between the sealing thread and the UI thread, so they are atomic.
    std::atomic<int> ticks = 0;
    std::atomic<bool> sealedOffTheUIThread = false;
    const auto uiThread = std::this_thread::get_id();
    // Stands in for a slow sealing. It returns once five timer events were handled, and after five
    // seconds without them it throws, so a blocked window ends in a failed save and not in a test
    // that hangs.
    ExportSheetModel::Encrypt seal = [&](std::span<const std::uint8_t> payload, std::string_view password) {
        sealedOffTheUIThread = std::this_thread::get_id() != uiThread;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ticks < 5) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the window handled no events while the export was sealed");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string sealed = "sealed(" + std::string(password) + "):";
        sealed.append(payload.begin(), payload.end());
        return platform::SecretBytes(std::string_view(sealed));
    };
    // 16 << 20 is 16777216 bytes, which makes the payload large for the writing as well as for the
    // sealing.
    const std::string large(16 << 20, 'x');
    const auto target = folder / "large.quorvel";
    auto* sheet = new ExportSheet(
        SettingsLook{}, platform::SecretBytes(std::string_view(large)), {.fileNamePrefix = "quorvel-large"},
        seal, [&](QWidget*, const std::string&) { return std::optional<fs::path>(target); }, nullptr);
    // The sheet has no parent and deletes itself on closing, so this pointer tells whether it
    // still exists. The plain pointer is used only up to the wait.
    QPointer<ExportSheet> watched = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    QTest::keyClicks(sheet->passwordField(), "horse battery");
    QTest::keyClicks(sheet->confirmationField(), "horse battery");
    // Its ticks come from the UI thread's event loop, at most one every 5 ms. They are the proof
    // the sealing waits for, so the timer starts before the save does.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_FALSE(watched.isNull());
    EXPECT_TRUE(sheet->isSaving());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Refused while saving: closing now would drop the sheet in the middle of the write.
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible()) << "closed while the file was written";
    // Twenty seconds leave room for the sealing's own limit of five. If the sheet is still open
    // after that, its danger label is printed, as it may hold the reason.
    EXPECT_TRUE(testing::waitUntil([&] { return watched.isNull() || !watched->isVisible(); },
                                   std::chrono::seconds(20)))
        << (watched.isNull() ? std::string() : watched->dangerLabel()->text().toStdString());
    EXPECT_TRUE(sealedOffTheUIThread);
    EXPECT_GE(ticks, 5);
    std::error_code error;
    const auto written = platform::files::readRegularFile(target, 32 << 20, error);
    ASSERT_TRUE(written) << error.message();
    // The prefix has 22 characters, so the file holds 16777216 + 22 = 16777238 bytes, within the
    // reading limit of 32 << 20. A write cut short would show here.
    EXPECT_EQ(written->size(), large.size() + std::string("sealed(horse battery):").size());
    EXPECT_TRUE(written->starts_with("sealed(horse battery):xxx"));
    // Does nothing when the sheet has already deleted itself, since the pointer is then null;
    // otherwise it cleans up after a failed check.
    delete watched.data();
}

// The installed app is set-group-ID: the program that shows a shared export's
// folder must run with the person's own group, not the install's.
TEST(ExportSharing, TheFolderOpenerRunsWithoutTheAppsGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing the effective group needs root";
    }
    // The process ID in the name keeps two runs at the same time from reading each other's result.
    const fs::path folder = fs::path(::testing::TempDir()) / ("export-sharing-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path opener = folder / "opener";
    {
        // The inner block closes the file before the script is started, since Linux refuses to run
        // a file that is still open for writing.
        std::ofstream script(opener);
        // The group is written under a temporary name and then renamed, so the file "group"
        // appears with its content complete and the wait below cannot read it half written. The
        // folder to open arrives as the script's first argument.
        script << "#!/bin/sh\nid -g > \"$1/group.tmp\" && mv \"$1/group.tmp\" \"$1/group\"\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    ::setenv("QUORVEL_URL_OPENER", opener.c_str(), 1);
    const gid_t real = ::getgid();
    constexpr gid_t other = 65534;
    // Changes the effective group and leaves the real one, which is the state of a set-group-ID
    // program while it runs.
    ASSERT_EQ(::setegid(other), 0);
    ExportSheet::Sharing::system().openFolder(folder);
    // Put back as soon as the opener is launched, so the rest of the process continues with its
    // own group.
    ASSERT_EQ(::setegid(real), 0);
    ::unsetenv("QUORVEL_URL_OPENER");
    // The opener runs as a process of its own and may finish after openFolder returns, so its
    // result is waited for.
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(folder / "group"); }, std::chrono::seconds(10)));
    std::ifstream written(folder / "group");
    gid_t seen = other;
    written >> seen;
    // `id -g` prints the effective group, so this shows the opener had the real group while the
    // process that started it had the other one.
    EXPECT_EQ(seen, real);
    fs::remove_all(folder);
}

TEST_F(SettingsWindowTest, EraseAsksTwiceThenEmptiesTheVault) {
    data.items = {"Prod"};
    open();
    select(SettingsTab::data);
    find<QPushButton>("deleteAllData")->click();
    auto* first = prompt();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), "Delete All Data?");
    // Backing out at the first question has to leave the vault as it was. The second round then
    // begins again from the button, with the first question asked anew.
    press(first, "Cancel");
    EXPECT_EQ(data.items.size(), 1U);
    find<QPushButton>("deleteAllData")->click();
    press(prompt(), "Continue");
    auto* second = prompt();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), "Are you absolutely sure?");
    // Nothing here keeps synced copies for the erase to take along.
    EXPECT_EQ(second->informativeText(),
              "All data will be permanently erased from this device. Make sure you have a backup if needed.");
    // Collects all labels that begin this way, so the comparison also fails if the text appears
    // twice or not at all.
    QStringList erase;
    for (auto* label : window->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("Erase all accounts"))) {
            erase << label->text();
        }
    }
    EXPECT_EQ(erase, QStringList{QStringLiteral("Erase all accounts and vault items permanently from this "
                                                "device. This action is irreversible.")});
    // The store is emptied only after this second answer, and the closing message and the empty
    // item list are checked together, so a message without an erase would fail.
    press(second, "Delete Everything");
    auto* done = prompt();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), "All Data Deleted");
    EXPECT_TRUE(data.items.empty());
    press(done, "OK");
}

TEST_F(SettingsWindowTest, TheUpdatesTabFollowsTheUpdater) {
    int checks = 0;
    // Counts the checks in place of reaching an update server, and is set before the window opens.
    updater.checkForUpdatesAction = [&] { ++checks; };
    open();
    select(SettingsTab::updates);
    auto* check = find<QPushButton>("checkForUpdates");
    EXPECT_FALSE(check->isEnabled());
    // The button follows the model at once, with no tab change or event round. Before this call a
    // check is not allowed, which is the model's starting state.
    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(check->isEnabled());
    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    // The click goes from the screen to the model here, the opposite direction of the button's
    // state above. A single click gives true, so automatic checks start switched off.
    QTest::mouseClick(find<QAbstractButton>("automaticUpdatesSwitch"), Qt::LeftButton);
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
}

} // namespace
} // namespace quorvel
