/*
 * Runs the import wizard against small shell scripts that play its helper, and checks the source
 * chooser and the sheet that offers the ways to add secrets. A script prints a line of JSON with
 * the preview, may read the user's selection as one line and may print a closing line; the session
 * turns this exchange into its phases, from setup through preview and saving to finished or
 * failed. Helper results depend on the fixture's executor, which is run inside waitFor(), so tests
 * wait for a phase there instead of sleeping. Scripts, sample sources and received selections lie
 * under HOME, which has to be set.
 */
#include "KeysteadUI/VaultImport/Widgets/VaultImportSheets.hpp"

#include "WidgetTestSupport.hpp"

#include "Platform/MainExecutor/MainExecutor.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Phase = VaultImportViewModel::Phase;

// Two rows of two files that land on one existing password, and a third.
constexpr const char* kWizardPreview =
    R"({"kind":"preview","items":[)"
    R"({"id":"a","name":"DB_PASSWORD","source":"/p/.env","kind":"Password","change":"Replace with a lookup","category":"password"},)"
    R"({"id":"b","name":"db_password","source":"/q/.env","kind":"Password","change":"Replace with a lookup","category":"password"},)"
    R"({"id":"c","name":"PORT","source":"/q/.env","kind":"Value","change":"Keep"}],"message":"Found 3 items"})";

// Writes an executable script that stands in for the import helper and returns its path. The file
// name is the same for all, so each caller passes a folder name of its own to keep the scripts
// apart.
fs::path writeHelper(const std::string& name, const std::string& body) {
    const fs::path folder = fs::path(std::getenv("HOME")) / name;
    fs::create_directories(folder);
    const fs::path path = folder / "quorvel";
    // The temporary stream is closed at the end of this statement. That matters because a script
    // still open for writing is incomplete and may be refused when it is started.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
}

// A file that does not exist reads as an empty string, so a caller that must tell the two apart
// has to check for existence as well.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds the executor and the records that the callbacks write to. The sheets refer to both, and
// being locals of the test bodies they are gone before the fixture is.
class VaultImportWizardSheet : public ::testing::Test {
protected:
    void SetUp() override { testing::widgetApplication(); }
    // Runs the executor before each check, because a phase change that waits in its queue would
    // otherwise never happen. Returns false when the condition is not met in time.
    bool waitFor(const std::function<bool()>& done) {
        return testing::waitUntil([&] {
            executor.runPending();
            return done();
        });
    }
    // Builds a sheet over one existing password named DB_PASSWORD, which the preview's
    // "DB_PASSWORD" and "db_password" both match, as case is ignored. The shell is passed in as
    // bash, so the default source is ~/.bashrc whatever shell the machine uses.
    std::unique_ptr<VaultImportSheet> makeSheet(const fs::path& helper,
                                                VaultImportMode mode = VaultImportMode::scrape) {
        auto model = std::make_unique<VaultImportWizardModel>(
            mode,
            std::vector<VaultImportExistingItem>{
                {existing, "DB_PASSWORD", VaultItemType::password, std::nullopt, true, {}}},
            std::vector<std::string>{"Team", "Team/Infra"}, std::nullopt, helper,
            VaultImportShellFile::forLoginShell("/bin/bash"), executor);
        model->onFinish = [this] { ++finished; };
        return std::make_unique<VaultImportSheet>(std::move(model),
                                                  [this](QWidget*, const std::optional<fs::path>& start) {
                                                      // Takes the place of the file dialog: it notes where
                                                      // the dialog would have opened and answers with the
                                                      // source the test has set, or with nothing, as if
                                                      // cancelled.
                                                      chooserStart = start;
                                                      return chosenSource;
                                                  });
    }

    // Shows the sheet and previews the source "/p" until the review shows.
    bool previewed(VaultImportSheet& sheet) {
        // The path "/p" need not exist, since the scripts print their preview whatever source they
        // are asked for.
        sheet.show();
        if (!QTest::qWaitForWindowExposed(&sheet)) {
            return false;
        }
        sheet.sourceField()->setText("/p");
        sheet.primaryButton()->click();
        return waitFor([&] { return sheet.model().session().phase() == Phase::preview; });
    }

    platform::MainExecutor executor;
    platform::Uuid existing = platform::Uuid::random();
    // Counts the calls of the model's onFinish.
    int finished = 0;
    std::optional<std::string> chosenSource;
    // Two levels on purpose: the outer one is empty until the chooser has been asked for, the
    // inner one is empty when it was asked for without a starting folder.
    std::optional<std::optional<fs::path>> chooserStart;
};

TEST_F(VaultImportWizardSheet, ASourceIsPreviewedReviewedAndSavedWithOneOverwrite) {
    const fs::path received = fs::path(std::getenv("HOME")) / "wizard-received";
    // The script prints the preview, blocks until the selection arrives, stores it for the test to
    // decode and then reports completion. The half second of sleep keeps the session in its saving
    // phase long enough for the checks made there. Single quotes can wrap the JSON because it
    // contains none.
    const fs::path helper = writeHelper(
        "wizard-helper", std::string("printf '%s\\n' '") + kWizardPreview +
                             "'\nread selection\nprintf '%s' \"$selection\" > '" + received.string() +
                             "'\nsleep 0.5\nprintf '%s\\n' "
                             "'{\"kind\":\"complete\",\"items\":[],\"message\":\"Saved 2 items\"}'");
    auto sheet = makeSheet(helper);
    sheet->show();

    // The source step: the login shell's file, its default, the chooser.
    EXPECT_EQ(sheet->windowTitle(), "Import files");
    EXPECT_EQ(sheet->sourceField()->text(), "~/.bashrc");
    EXPECT_EQ(sheet->sourceLabel()->text(), "Bash configuration");
    // The field already holds the default, so there is nothing to go back to; one typed character
    // is enough to change that.
    EXPECT_FALSE(sheet->useDefaultButton()->isEnabled());
    EXPECT_EQ(sheet->stepLabel(0)->property("quorvelAccessibleValue").toString(), "Current step");
    QTest::keyClick(sheet->sourceField(), Qt::Key_Space);
    EXPECT_EQ(sheet->sourceLabel()->text(), "Selected source");
    EXPECT_TRUE(sheet->useDefaultButton()->isEnabled());
    sheet->sourceField()->selectAll();
    QTest::keyClick(sheet->sourceField(), Qt::Key_Delete);
    // Blanks alone count as no source.
    QTest::keyClicks(sheet->sourceField(), "   ");
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());
    // The chooser opens nowhere in particular for a source that is not
    // there, in the folder of one that is a file; cancelling keeps the field.
    sheet->browseButton()->click();
    ASSERT_TRUE(chooserStart.has_value());
    // At this point the field holds three blanks, which name no existing path, so no starting
    // folder is passed.
    EXPECT_EQ(*chooserStart, std::nullopt);
    const fs::path file = fs::path(std::getenv("HOME")) / "project" / ".env";
    fs::create_directories(file.parent_path());
    // The file has to exist on disk: only then does the chooser start in its folder.
    std::ofstream(file) << "TOKEN=x\n";
    sheet->sourceField()->selectAll();
    QTest::keyClicks(sheet->sourceField(), QString::fromStdString(file.string()));
    sheet->browseButton()->click();
    EXPECT_EQ(*chooserStart, file.parent_path());
    EXPECT_EQ(sheet->sourceField()->text(), QString::fromStdString(file.string()));
    chosenSource = "/p";
    sheet->browseButton()->click();
    EXPECT_EQ(sheet->sourceField()->text(), "/p");
    EXPECT_TRUE(sheet->primaryButton()->isEnabled());
    EXPECT_EQ(sheet->primaryButton()->text(), "Preview");

    sheet->primaryButton()->click();
    ASSERT_TRUE(waitFor([&] { return sheet->model().session().phase() == Phase::preview; }));
    EXPECT_EQ(sheet->statusLabel()->text(), "Review before applying changes");
    // All three rows start out selected, so the button counts 3 before anything is touched.
    EXPECT_EQ(sheet->primaryButton()->text(), QString::fromUtf8("Save 3 to Vault…"));
    ASSERT_EQ(sheet->cards().size(), 3u);
    VaultImportRowCard& first = *sheet->cards()[0];
    VaultImportRowCard& second = *sheet->cards()[1];
    VaultImportRowCard& port = *sheet->cards()[2];
    EXPECT_EQ(first.conflictTitle()->text(), "Existing item in Vault root");
    EXPECT_TRUE(first.overwrite()->isEnabled());
    EXPECT_FALSE(first.duplicateWarning()->isHidden());
    // Rows a and b carry the same name but for case, and each comes from another file; the warning
    // on one names the file of the other.
    EXPECT_EQ(first.duplicateTitle()->text(), "Also selected from /q/.env");
    EXPECT_TRUE(port.conflictNotice()->isHidden());
    // PORT is a plain value without a category, so there is neither a picker nor an existing item
    // to collide with.
    EXPECT_EQ(port.categoryPicker(), nullptr);

    // The first file claims the item; the other file's row cannot.
    first.overwrite()->click();
    EXPECT_TRUE(first.overwrite()->isChecked());
    EXPECT_FALSE(second.overwrite()->isEnabled());
    EXPECT_EQ(second.conflictText()->text(),
              "Overwrite is already selected from /p/.env. Choose one source for this vault item.");
    // Another category drops the claim and frees the other row.
    first.category(VaultImportCategory::apiKey)->click();
    // The existing item is a password, so as an API key the row no longer meets it and the choice
    // to overwrite disappears.
    EXPECT_FALSE(first.overwrite()->isVisible());
    EXPECT_TRUE(second.overwrite()->isEnabled());
    first.category(VaultImportCategory::password)->click();
    // Going back to the password category does not bring the earlier claim back, so it has to be
    // made again; the final selection shows that it took.
    first.overwrite()->click();
    // Deselecting a row counts down the save button.
    port.selection()->click();
    EXPECT_EQ(sheet->primaryButton()->text(), QString::fromUtf8("Save 2 to Vault…"));

    sheet->primaryButton()->click();
    // The primary button only opens the question; nothing is sent to the helper until that is
    // answered.
    ASSERT_TRUE(
        waitFor([&] { return sheet->confirmation() != nullptr && sheet->confirmation()->isVisible(); }));
    QMessageBox& box = *sheet->confirmation();
    EXPECT_EQ(box.text(), "Save selected items and replace originals?");
    EXPECT_TRUE(box.informativeText().startsWith(
        "Overwrite the saved values of 1 selected existing items with the values from these files. "));
    // Cancel is both the default and the escape button, so neither Return nor Escape can start a
    // save that rewrites the source files.
    EXPECT_EQ(box.defaultButton()->text(), "Cancel");
    EXPECT_EQ(box.escapeButton(), static_cast<QAbstractButton*>(box.defaultButton()));
    for (auto* button : box.buttons()) {
        if (button->text() == "Save and Replace Originals") {
            button->click();
        }
    }
    ASSERT_TRUE(waitFor([&] { return sheet->model().session().phase() == Phase::saving; }));
    // Saving cannot be dismissed.
    EXPECT_FALSE(sheet->dismissButton()->isEnabled());
    // A rejected sheet would normally close; while a save is running it has to stay.
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->statusLabel()->text(), "Applying your reviewed changes");

    ASSERT_TRUE(waitFor([&] { return sheet->model().session().phase() == Phase::finished; }));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(sheet->dismissButton()->text(), "Done");
    EXPECT_EQ(sheet->statusLabel()->text(), "Selected items processed");
    EXPECT_EQ(sheet->messageLabel()->text(), "Saved 2 items");
    // Decodes what the helper really received: a and b without the deselected c, the overwrite
    // tied to row a alone, and the wish to replace originals that came from the confirming button.
    const auto sent = VaultImportSelection::decodeLine(readFile(received));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sent->overwriteItemIDs, (std::map<std::string, platform::Uuid>{{"a", existing}}));
    EXPECT_TRUE(sent->replaceOriginals);
}

// The actions of a review picker's menu once it is about to show.
QList<QAction*> pickerMenu(const ImportEnvironmentPicker& picker) {
    // The picker fills its menu when it is about to show. Sending that signal by hand gets the
    // current entries without opening a popup, which would wait for input.
    emit picker.button()->menu()->aboutToShow();
    return picker.button()->menu()->actions();
}

// Refreshes the menu before searching, so use the returned action at once and do not keep it over
// another lookup. Null when no entry has that text.
QAction* pickerAction(const ImportEnvironmentPicker& picker, const QString& text) {
    for (auto* each : pickerMenu(picker)) {
        if (each->text() == text) {
            return each;
        }
    }
    return nullptr;
}

// Return in a review's new-environment entry gives that picker the name and
// nothing else: the save's confirmation does not open and nothing is sent.
// Escape there closes the sheet, still without sending.
TEST_F(VaultImportWizardSheet, ReturnInANewEnvironmentFieldSetsItAndEscapeClosesWithoutSaving) {
    const fs::path received = fs::path(std::getenv("HOME")) / "keys-received";
    const fs::path helper = writeHelper(
        "keys-helper", std::string("printf '%s\\n' '") + kWizardPreview +
                           "'\nread selection\nprintf '%s' \"$selection\" > '" + received.string() + "'");
    // The same steps are run on the picker of a whole file and on that of a single row; a case
    // says how to find the picker and where its choice is stored.
    struct Case {
        const char* picker;
        std::function<ImportEnvironmentPicker*(VaultImportSheet&)> find;
        std::function<std::vector<std::string>(VaultImportViewModel&)> environments;
    };
    const std::vector<Case> cases = {
        {"File environment", [](VaultImportSheet& sheet) { return sheet.filePicker("/p/.env"); },
         [](VaultImportViewModel& session) { return session.fileEnvironments().at("/p/.env"); }},
        {"Secret environment",
         [](VaultImportSheet& sheet) { return sheet.cards().at(0)->environmentPicker(); },
         [](VaultImportViewModel& session) { return session.environments(session.items().at(0)); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.picker);
        // A new sheet for each case, because the steps end by closing it.
        auto sheet = makeSheet(helper);
        ASSERT_TRUE(previewed(*sheet));
        auto* picker = each.find(*sheet);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->button()->accessibleName(), each.picker);
        QLineEdit* field = picker->newEnvironment();
        EXPECT_FALSE(field->isVisible()) << "the entry opens from the menu";
        pickerAction(*picker, "New environment…")->trigger();
        ASSERT_TRUE(field->isVisible());
        // Keyboard focus can be checked only in an active window, and not every test display
        // activates one, so an inactive sheet passes.
        EXPECT_TRUE(field->hasFocus() || !sheet->isActiveWindow());
        QTest::keyClicks(field, " staging ");
        QTest::keyClick(field, Qt::Key_Return);
        QApplication::processEvents();
        // The name is stored without the blanks typed around it.
        EXPECT_EQ(each.environments(sheet->model().session()), std::vector<std::string>{"staging"});
        EXPECT_EQ(field->text(), "");
        EXPECT_FALSE(field->isVisible());
        EXPECT_EQ(sheet->confirmation(), nullptr);
        // Return could also have pressed the sheet's primary button; the unchanged phase and the
        // absent confirmation show that the field kept the key to itself.
        EXPECT_EQ(sheet->model().session().phase(), Phase::preview);
        EXPECT_TRUE(sheet->isVisible());

        pickerAction(*picker, "New environment…")->trigger();
        QTest::keyClicks(field, "prod");
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(sheet->confirmation(), nullptr);
    }
    // Closing ends the helper's input: it may read an empty line, never a
    // selection.
    EXPECT_TRUE(!fs::exists(received) || readFile(received).empty()) << readFile(received);
}

// Every picker of the review offers the default and every environment, the
// names the review already holds and a new one; a name one picker added is
// offered by the others, and choosing the default takes the names away.
TEST_F(VaultImportWizardSheet, TheReviewsPickersOfferTheDefaultEveryEnvironmentAndTheReviewsNames) {
    // The trailing read keeps the helper waiting during the review; without it the script would
    // end right after its preview.
    const fs::path helper =
        writeHelper("offer-helper", std::string("printf '%s\\n' '") + kWizardPreview + "'\nread selection");
    auto sheet = makeSheet(helper);
    ASSERT_TRUE(previewed(*sheet));
    auto& session = sheet->model().session();
    auto* first = sheet->filePicker("/p/.env");
    auto* second = sheet->filePicker("/q/.env");
    auto* row = sheet->cards().at(2)->environmentPicker();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(row, nullptr);

    // Reduces a menu to its texts, with "-" for a separator, so that order and grouping are
    // compared together.
    const auto texts = [](const ImportEnvironmentPicker& picker) {
        std::vector<std::string> shown;
        for (auto* each : pickerMenu(picker)) {
            shown.push_back(each->isSeparator() ? "-" : each->text().toStdString());
        }
        return shown;
    };
    using Texts = std::vector<std::string>;
    // The two separators in a row enclose the section of names the review holds, which is still
    // empty.
    EXPECT_EQ(texts(*first),
              (Texts{"Default environment", "All environments", "-", "-", "New environment…"}));
    EXPECT_EQ(first->button()->text(), "Default environment");

    pickerAction(*first, "New environment…")->trigger();
    QTest::keyClicks(first->newEnvironment(), "Staging");
    QTest::keyClick(first->newEnvironment(), Qt::Key_Return);
    EXPECT_EQ(session.fileEnvironments().at("/p/.env"), Texts{"Staging"});
    EXPECT_EQ(first->button()->text(), "Staging");
    for (const auto* other : {second, row}) {
        // The added name now fills the section between the separators in pickers that did not add
        // it. It carries an icon there even though neither of them has chosen it.
        EXPECT_EQ(texts(*other), (Texts{"Default environment", "All environments", "-", "Staging", "-",
                                        "New environment…"}));
        EXPECT_EQ(pickerAction(*other, "Staging")->icon().isNull(), false);
    }

    pickerAction(*row, "Staging")->trigger();
    EXPECT_EQ(session.environments(session.items().at(2)), Texts{"Staging"});
    EXPECT_EQ(row->button()->text(), "Staging");

    pickerAction(*first, "Default environment")->trigger();
    // The default environment is stored as an empty list, not as a name.
    EXPECT_EQ(session.fileEnvironments().at("/p/.env"), Texts{});
    EXPECT_EQ(first->button()->text(), "Default environment");

    // Every environment is a choice of its own, not the default one.
    pickerAction(*second, "All environments")->trigger();
    // The choice of every environment is stored as the single name "All", which is what sets it
    // apart from the empty list of the default.
    EXPECT_EQ(session.fileEnvironments().at("/q/.env"), Texts{"All"});
    EXPECT_EQ(second->button()->text(), "All");
    // Row b made no choice of its own, so it takes the one of its file, /q/.env.
    EXPECT_EQ(session.environments(session.items().at(1)), Texts{"All"});
}

TEST_F(VaultImportWizardSheet, AnEmptyPreviewOffersAnotherSourceAndAFailureShowsTheSourceAgain) {
    // A valid preview without items, after which the script waits for input and would end with
    // code 3.
    const fs::path helper = writeHelper(
        "empty-helper",
        "printf '%s\\n' '{\"kind\":\"preview\",\"items\":[],\"message\":\"\"}'\nread selection\nexit 3");
    auto sheet = makeSheet(helper, VaultImportMode::ssh);
    sheet->show();
    EXPECT_EQ(sheet->sourceField()->text(), "~/.ssh");
    EXPECT_EQ(sheet->sourceLabel()->text(), "SSH key directory");
    sheet->primaryButton()->click();
    ASSERT_TRUE(waitFor([&] { return sheet->model().session().phase() == Phase::preview; }));
    EXPECT_TRUE(sheet->cards().empty());
    QAbstractButton* another = nullptr;
    for (auto* button : sheet->phaseContent()->findChildren<QAbstractButton*>()) {
        // Identified by its text within the content of the current step, so buttons in the rest of
        // the sheet are not considered.
        if (button->text() == "Choose Another Source") {
            another = button;
        }
    }
    ASSERT_NE(another, nullptr);
    another->click();
    // Going back to the source step keeps the source that was used.
    EXPECT_EQ(sheet->model().session().phase(), Phase::setup);
    EXPECT_EQ(sheet->sourceField()->text(), "~/.ssh");

    sheet->primaryButton()->click();
    ASSERT_TRUE(waitFor([&] { return sheet->model().session().phase() == Phase::preview; }));
    // The helper ends before any choice: the source step comes back with why.
    sheet->model().session().stopSession();
    // The end of the helper is reported by hand, so the exit code does not depend on the script's
    // timing. The session's ID is read at this moment, so the report is for the session it
    // currently holds.
    sheet->model().session().helperTerminated(sheet->model().session().sessionID(), 3, false);
    ASSERT_TRUE(waitFor([&] { return sheet->model().session().phase() == Phase::failed; }));
    EXPECT_NE(sheet->sourceField(), nullptr);
    EXPECT_TRUE(
        sheet->messageLabel()->text().startsWith("The import helper stopped unexpectedly (exit code 3)."));
    EXPECT_TRUE(sheet->primaryButton()->isEnabled());
    // By now onFinish has been called once although nothing was saved, so a call of it does not
    // mean a successful import.
    EXPECT_EQ(finished, 1);
}

// A preview the helper refuses says why at the top of the source step, in
// sight without scrolling, above the field to correct.
TEST_F(VaultImportWizardSheet, AFailedPreviewShowsWhyAboveTheSourceInSight) {
    // The script both explains the failure and exits with code 1. Its own message has to win over
    // the general one about a helper that stopped unexpectedly.
    const fs::path helper = writeHelper(
        "failing-helper", "printf '%s\\n' '{\"kind\":\"failed\",\"items\":[],\"message\":\"The import "
                          "source ~/.bashrc does not exist.\"}'\nexit 1");
    auto sheet = makeSheet(helper);
    sheet->show();
    sheet->primaryButton()->click();
    ASSERT_TRUE(waitFor([&] { return sheet->model().session().phase() == Phase::failed; }));
    // The message's position is final only after the layout has caught up with the new phase.
    QApplication::processEvents();
    QLabel* message = sheet->messageLabel();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "The import source ~/.bashrc does not exist.");
    QWidget* viewport = sheet->scrollArea()->viewport();
    // Expressed in viewport coordinates, where 0 to the viewport's height is what can be seen
    // without scrolling. A label scrolled out at the top would have a negative top.
    const QRect shown(message->mapTo(viewport, QPoint(0, 0)), message->size());
    EXPECT_TRUE(message->isVisibleTo(sheet.get()));
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), viewport->height()) << shown.bottom() << " of " << viewport->height();
    EXPECT_LT(shown.top(), sheet->sourceField()->mapTo(viewport, QPoint(0, 0)).y());
    EXPECT_EQ(sheet->statusLabel()->text(), "Review the result before retrying");
    EXPECT_TRUE(sheet->primaryButton()->isEnabled());
}

TEST(VaultImportSourceChooser, TakesAFileOrAFolderHiddenOnesIncludedAndNothingWhenCancelled) {
    testing::widgetApplication();
    const fs::path home = std::getenv("HOME");
    const fs::path keys = home / "chooser" / ".ssh";
    // The leading dot makes the folder hidden, which is the reason the dialog has to list hidden
    // entries.
    fs::create_directories(keys);
    std::ofstream(keys / "id_ed25519") << "key\n";
    struct Case {
        const char* what;
        std::optional<fs::path> pick;
        std::optional<std::string> chosen;
    };
    // A folder and a file are both accepted by the same dialog, and cancelling yields nothing
    // instead of an empty path.
    for (const auto& [what, pick, chosen] : {
             Case{"a hidden folder", keys, keys.string()},
             Case{"a file in it", keys / "id_ed25519", (keys / "id_ed25519").string()},
             Case{"cancelled", std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(what);
        bool sawDialog = false;
        // The chooser blocks in a modal dialog, so the answer has to be scheduled before it is
        // called. The delay gives the dialog time to open; if none is active by then, sawDialog
        // stays false.
        QTimer::singleShot(100, [&, pick = pick] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            sawDialog = true;
            EXPECT_TRUE(dialog->filter().testFlag(QDir::Hidden));
            if (pick) {
                // As a person types a name into the dialog's field.
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(QString::fromStdString(pick->string()));
                // QFileDialog narrows the access of accept(), so it is called through the base
                // class; being virtual, it still runs the file dialog's own handling of the typed
                // name.
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        EXPECT_EQ(chooseImportSource(nullptr, keys.parent_path()), chosen);
        EXPECT_TRUE(sawDialog);
    }
}

TEST(VaultAddSecretsSheetChoices, CardsAndButtonsReportTheirDestinationAndEscapeChoosesNothing) {
    testing::widgetApplication();
    using D = VaultAddSecretsSheet::Destination;
    std::vector<D> chosen;
    // With both flags false the cards for the clipboard and the project are not created at all, so
    // looking them up gives null.
    VaultAddSecretsSheet sheet(
        false, false, [] { return false; }, [&](D destination) { chosen.push_back(destination); });
    sheet.show();
    EXPECT_NE(sheet.choice(D::files), nullptr);
    EXPECT_EQ(sheet.choice(D::clipboard), nullptr);
    EXPECT_EQ(sheet.choice(D::project), nullptr);
    // A click in a card's padding, near its corner, is the card's.
    QAbstractButton* files = sheet.choice(D::files);
    // Six pixels in from the top right corner there is only padding, so the click must reach the
    // card itself and not depend on hitting its text.
    QTest::mouseClick(files, Qt::LeftButton, {}, QPoint(files->width() - 6, 6));
    sheet.choice(D::manual)->click();
    sheet.choice(D::ssh)->click();
    EXPECT_EQ(chosen, (std::vector<D>{D::files, D::manual, D::ssh}));
    EXPECT_EQ(sheet.choice(D::ssh)->text(), QString::fromUtf8("Adopt SSH keys…"));
    // Escape closes the sheet without calling the callback, so the count stays at the three clicks
    // above.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(chosen.size(), 3u);

    // Captured by reference and asked again on refresh(), so changing it plays a shortcut that is
    // lost while the sheet exists. The description names the shortcut only as long as it is
    // registered.
    bool registered = true;
    VaultAddSecretsSheet withClipboard(
        true, true, [&] { return registered; }, [](D) {});
    EXPECT_NE(withClipboard.choice(D::clipboard), nullptr);
    EXPECT_NE(withClipboard.choice(D::project), nullptr);
    EXPECT_TRUE(withClipboard.choice(D::clipboard)->accessibleDescription().contains("Super+Shift+I"));
    registered = false;
    withClipboard.refresh();
    EXPECT_FALSE(withClipboard.choice(D::clipboard)->accessibleDescription().contains("Super+Shift+I"));
}

// The chooser with every card is taller than a small main window: it keeps
// to the window's height and its cards scroll, the footer in sight.
TEST(VaultAddSecretsSheetChoices, TheChooserFitsItsWindowAndItsCardsScroll) {
    testing::widgetApplication();
    using D = VaultAddSecretsSheet::Destination;
    // From a window with plenty of room down to one that is shorter than the cards; the sheet has
    // to keep within each.
    for (const int height : {1200, 640, 480}) {
        QWidget window;
        window.resize(1100, height);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        VaultAddSecretsSheet sheet(
            true, true, [] { return true; }, [](D) {}, &window);
        sheet.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet.width(), 620);
        EXPECT_LE(sheet.height(), height) << "taller than its window of " << height;
        auto* area = sheet.findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        // Scrolling is demanded only at the smallest height; at the others the cards may fit.
        if (height == 480) {
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the cards do not scroll";
        }
        // The footer shows whole.
        EXPECT_LE(sheet.cancelButton()->mapTo(&sheet, QPoint(0, sheet.cancelButton()->height())).y(),
                  sheet.height());
        // Scrolls to the project card, which may lie outside the visible part in a low window.
        area->ensureWidgetVisible(sheet.choice(D::project));
        EXPECT_TRUE(sheet.choice(D::project)->isVisible());
    }
}

} // namespace
} // namespace quorvel
