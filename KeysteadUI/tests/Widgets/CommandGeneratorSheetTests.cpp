/*
 * Builds the command generator sheet from account, folder and item requests and checks which types
 * and actions it offers, which one is checked and the exact command line it composes. The tests
 * act through the sheet's own pickers, buttons and Return key, then read the result from its
 * preview or commandText. A recording clipboard takes the place of the real one, so a test can
 * tell a copied command from one that was only shown. The two title helpers turn a picker into
 * plain strings for comparison.
 */
#include "KeysteadUI/VaultBrowser/Models/VaultListHeader.hpp"
#include "KeysteadUI/VaultDetail/Widgets/CommandGeneratorSheet.hpp"

#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"
#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::command_generator_sheet_tests {

using A = QuorvelCommandAction;
using T = QuorvelCommandItemType;
using quorvel::testing::widgetApplication;

// Keeps each copied text in order, so a test can check both how often the sheet copied and what.
// The flag passed with the text is ignored.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool) override { copies.push_back(text); }
    std::vector<std::string> copies;
};

// A null picker gives an empty list, so a sheet without a type picker can be compared like the
// others.
std::vector<std::string> segmentTitles(KitSegmentedPicker* picker) {
    std::vector<std::string> titles;
    if (picker) {
        for (auto* button : picker->group()->buttons()) {
            titles.push_back(button->text().toStdString());
        }
    }
    return titles;
}

// Returns an empty string both for a null picker and for a group with no checked button.
std::string checkedTitle(KitSegmentedPicker* picker) {
    auto* button = picker ? picker->group()->checkedButton() : nullptr;
    return button ? button->text().toStdString() : "";
}

TEST(CommandGeneratorSheet, OpensOnTheRequestsTypeAndFirstAction) {
    widgetApplication();
    struct Case {
        QuorvelCommandGeneratorRequest request;
        std::vector<std::string> types;
        std::string type;
        std::vector<std::string> actions;
        std::string preview;
    };
    // An account request offers no types at all. The folder "Team" offers five with Password
    // checked, while "Workspaces/Acme" adds Workspace, checks it and brings its own actions, Sync,
    // Init and Run.
    const std::vector<Case> cases{
        {commandGeneratorForAccount(quorvel::testing::makeAccount("GitHub")),
         {},
         "",
         {"List", "Get"},
         "quorvel list otp --format table"},
        {commandGeneratorForFolder("Team", std::nullopt),
         {"Password", "API Key", "Certificate", "Note", "SSH Key"},
         "Password",
         {"List", "Load", "Exec"},
         "quorvel list passwords --folder 'Team' --format table"},
        {commandGeneratorForFolder("Workspaces/Acme", std::nullopt),
         {"Password", "API Key", "Certificate", "Note", "SSH Key", "Workspace"},
         "Workspace",
         {"Sync", "Init", "Run"},
         "quorvel workspace sync --folder 'Workspaces/Acme'"},
    };
    for (const auto& each : cases) {
        RecordingClipboard clipboard;
        CommandGeneratorSheet sheet(each.request, &clipboard, nullptr);
        // The sheet lives on the stack, so Qt must not delete it when it closes.
        sheet.setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_EQ(segmentTitles(sheet.typePicker()), each.types) << each.preview;
        EXPECT_EQ(checkedTitle(sheet.typePicker()), each.type) << each.preview;
        EXPECT_EQ(segmentTitles(sheet.actionPicker()), each.actions) << each.preview;
        // The first action offered is the one checked at the start, for example List for "Team"
        // and Sync for "Workspaces/Acme".
        EXPECT_EQ(checkedTitle(sheet.actionPicker()), each.actions.front()) << each.preview;
        EXPECT_EQ(sheet.preview()->text().toStdString(), each.preview);
        EXPECT_TRUE(sheet.preview()->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(sheet.width(), CommandGeneratorSheet::sheetWidth);
    }
}

TEST(CommandGeneratorSheet, TypeChangeKeepsAnOfferedActionAndCopyClosesWithTheCommand) {
    widgetApplication();
    RecordingClipboard clipboard;
    auto* sheet =
        new CommandGeneratorSheet(commandGeneratorForFolder("Team", std::nullopt), &clipboard, nullptr);
    // Closing must leave the object alive, since its visibility and result are read after Return
    // has accepted it. The test deletes it by hand afterwards.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->show();
    // Button ids follow the order of the titles: with List, Load, Exec, id 2 is Exec.
    sheet->actionPicker()->group()->button(2)->click();
    EXPECT_EQ(sheet->selectedAction(), A::exec);
    // Id 4 is SSH Key, which offers List alone. The chosen Exec is not among its actions, so the
    // selection falls back to List.
    sheet->typePicker()->group()->button(4)->click();
    EXPECT_EQ(sheet->selectedType(), T::sshKey);
    EXPECT_EQ(sheet->selectedAction(), A::list);
    EXPECT_EQ(segmentTitles(sheet->actionPicker()), std::vector<std::string>{"List"});
    // Back on Password, List is offered too and stays selected; the earlier Exec does not come
    // back.
    sheet->typePicker()->group()->button(0)->click();
    EXPECT_EQ(sheet->selectedAction(), A::list);
    sheet->actionPicker()->group()->button(1)->click();
    EXPECT_EQ(sheet->preview()->text().toStdString(), "quorvel load password --folder 'Team'");

    // Return accepts the sheet: the previewed command is copied exactly once and the dialog
    // closes.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(clipboard.copies, std::vector<std::string>{"quorvel load password --folder 'Team'"});
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    delete sheet;

    // A clipboard of its own, so the command copied above cannot count against the cancelled
    // sheet.
    RecordingClipboard untouched;
    CommandGeneratorSheet cancelled(commandGeneratorForFolder("Team", VaultItemType::password), &untouched,
                                    nullptr);
    cancelled.setAttribute(Qt::WA_DeleteOnClose, false);
    cancelled.show();
    // A folder request that already fixes the item type leaves nothing to pick, so the picker is
    // null rather than empty.
    EXPECT_EQ(cancelled.typePicker(), nullptr);
    cancelled.cancelButton()->click();
    EXPECT_TRUE(untouched.copies.empty());
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

// With an item scope, Get joins the folder actions. List covers the item's folder and takes
// --all-machines, while Get names the item in quotes and drops that flag.
TEST(CommandGeneratorSheet, AnItemRequestNamesTheItemsFolder) {
    widgetApplication();
    QuorvelCommandGeneratorRequest request;
    request.title = "Generate Command";
    request.itemTypes = {"password"};
    request.selectedItemType = "password";
    request.itemScope = "Build Server";
    request.itemFolderPath = "Work/Ops";
    request.includeAllMachines = true;
    RecordingClipboard clipboard;
    CommandGeneratorSheet sheet(request, &clipboard, nullptr);
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(segmentTitles(sheet.actionPicker()), (std::vector<std::string>{"List", "Get", "Load", "Exec"}));
    EXPECT_EQ(sheet.commandText(),
              "quorvel list passwords --folder 'Work/Ops' --all-machines --format table");
    // Selecting in code has to move the checked button and the preview as well, just as a click
    // would.
    sheet.selectAction(A::get);
    EXPECT_EQ(sheet.preview()->text().toStdString(),
              "quorvel get password 'Build Server' --folder 'Work/Ops'");
    EXPECT_EQ(checkedTitle(sheet.actionPicker()), "Get");
}

TEST(CommandGeneratorSheet, AnItemCollectedElsewhereReachesEveryMachine) {
    widgetApplication();
    // Gives this computer the identity m-1 with host name studio, which the cases below are
    // measured against. The temporary stream closes at the end of its statement, so the file is
    // complete before the first sheet is built.
    const auto home = std::filesystem::path(qEnvironmentVariable("HOME").toStdString());
    std::filesystem::create_directories(home / ".quorvel");
    std::ofstream(home / ".quorvel" / "machine.json", std::ios::trunc)
        << R"({"machineId":"m-1","hostname":"studio"})";
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> name;
        std::string list;
    };
    // Only the first case gets --all-machines: its id m-2 and its name laptop both differ from
    // this computer. A matching id is enough to leave the flag out, and so is "Studio.local",
    // which counts as studio despite the capital and the suffix. Without an id the flag is left
    // out too.
    const std::vector<Case> cases{{"m-2", "laptop", "quorvel list certs --all-machines --format table"},
                                  {"m-1", "laptop", "quorvel list certs --format table"},
                                  {"m-2", "Studio.local", "quorvel list certs --format table"},
                                  {std::nullopt, "laptop", "quorvel list certs --format table"}};
    for (const auto& each : cases) {
        QuorvelCommandGeneratorRequest request;
        request.itemTypes = {"certificate"};
        request.selectedItemType = "certificate";
        request.itemScope = "tls";
        request.isScraped = true;
        request.scrapeMachineId = each.id;
        request.scrapeMachineName = each.name;
        // The factory hands back a plain QDialog owned here; the cast is needed to reach
        // commandText.
        std::unique_ptr<QDialog> dialog(commandGeneratorSheet(request, nullptr));
        auto* sheet = dynamic_cast<CommandGeneratorSheet*>(dialog.get());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->commandText(), each.list) << each.id.value_or("-") << " " << each.name.value_or("-");
    }
    std::filesystem::remove(home / ".quorvel" / "machine.json");
}

} // namespace quorvel::command_generator_sheet_tests
