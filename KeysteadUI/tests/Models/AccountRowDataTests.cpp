#include "KeysteadUI/Accounts/Models/AccountListViewModel.hpp"
#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"
#include "KeysteadUI/Accounts/Models/AccountRowData.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::makeAccount;
using Size = AppInterfaceTextSize::Size;

std::string glyphText(const AccountRowDisplay& display) {
    std::string text;
    for (const auto& glyph : display.glyphs) {
        text += (glyph.gapBefore ? "_" : "") + glyph.text;
    }
    return text;
}

TEST(AccountRowDisplay, SixDigitCodesSplitInTwoGroupsAndReadGrouped) {
    const auto account = makeAccount("GitHub", "octocat");
    auto display = macAccountRowDisplay(account, "123456", 7.9, {}, Size::small);
    EXPECT_EQ(glyphText(display), "123_456");
    EXPECT_EQ(display.codeAccessibilityValue, "123 456");
    EXPECT_EQ(display.accessibilityLabel, "GitHub, octocat");
    EXPECT_EQ(display.accessibilityValue, "Code: 123 456, expires in 7 seconds");
    EXPECT_EQ(display.accessibilityHint, "Activate to view details");
    EXPECT_EQ(display.secondsText, "7s");
    EXPECT_EQ(display.countdownAccessibilityLabel, "Expires in 7 seconds");
    EXPECT_NEAR(display.ring.progress, 0.263, 1e-3);
    EXPECT_EQ(display.ring.arcColor, ColorToken::warning);

    display = macAccountRowDisplay(account, "12345678", 29.7, {}, Size::small);
    EXPECT_EQ(glyphText(display), "12345678");
    EXPECT_EQ(display.codeAccessibilityValue, "12345678");
    EXPECT_NEAR(display.ring.progress, 0.99, 1e-9);
    EXPECT_EQ(display.ring.arcColor, ColorToken::success);
}

TEST(AccountRowDisplay, DigitsTurnGreenAfterACopyOtherCharactersStay) {
    AccountRowState copied;
    copied.justCopied = true;
    const auto display = macAccountRowDisplay(makeAccount("A"), "12-456", 10, copied, Size::small);
    ASSERT_EQ(display.glyphs.size(), 6u);
    EXPECT_EQ(display.glyphs[0].color, ColorToken::success);
    EXPECT_FALSE(display.glyphs[2].isDigit);
    EXPECT_EQ(display.glyphs[2].color, ColorToken::brandStrong);
    const auto resting = macAccountRowDisplay(makeAccount("A"), "123456", 10, {}, Size::small);
    EXPECT_EQ(resting.glyphs[0].color, ColorToken::brandStrong);
}

TEST(AccountRowDisplay, RingProgressAndSecondsStayInRange) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double remaining;
        double period;
        double progress;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {45, 30, 1, 45}, {5, 0, 1, 5}, {-3, 30, 0, 0}, {0, 0, 0, 0}, {infinity, 30, 1, 0}, {3, 30, 0.1, 3},
    };
    for (const auto& each : cases) {
        const auto ring = countdownRing(each.remaining, each.period);
        EXPECT_NEAR(ring.progress, each.progress, 1e-9) << each.remaining << "/" << each.period;
        EXPECT_EQ(ring.wholeSeconds, each.seconds);
    }
    EXPECT_EQ(countdownRing(3, 30).arcColor, ColorToken::destructive);
}

TEST(AccountRowDisplay, HeightFollowsTheTextSizeAndHoverGrowsOnlyInactiveRows) {
    const auto account = makeAccount("A");
    EXPECT_EQ(macAccountRowDisplay(account, "1", 1, {}, Size::small).height, 68);
    EXPECT_EQ(macAccountRowDisplay(account, "1", 1, {}, Size::medium).height, 76);
    EXPECT_EQ(macAccountRowDisplay(account, "1", 1, {}, Size::large).height, 84);
    AccountRowState hovered;
    hovered.isHovering = true;
    EXPECT_EQ(macAccountRowDisplay(account, "1", 1, hovered, Size::small).scale, 1.01);
    hovered.isActive = true;
    EXPECT_EQ(macAccountRowDisplay(account, "1", 1, hovered, Size::small).scale, 1);
    AccountRowState selecting;
    selecting.isSelectionMode = true;
    const auto display = macAccountRowDisplay(account, "1", 1, selecting, Size::small);
    EXPECT_EQ(display.selectionSymbol, "circle");
    EXPECT_EQ(display.selectionAccessibilityLabel, "Not selected");
    EXPECT_EQ(display.accessibilityHint, "Activate to toggle selection");
}

TEST(AccountRowDisplay, AccountsWithoutACodeShowADashAndCountersNoRing) {
    auto account = makeAccount("A");
    const auto display =
        macAccountRowDisplay(account, std::string(AccountListViewModel::noCode), 0, {}, Size::small);
    EXPECT_FALSE(display.canCopy);
    account.type = OTPType::hotp;
    EXPECT_FALSE(macAccountRowDisplay(account, "123456", 0, {}, Size::small).showsCountdown);
    account.isCliEnabled = true;
    const auto compact = compactAccountRowDisplay(account, "123456", 0, {});
    EXPECT_TRUE(compact.showsCLIChip);
    EXPECT_EQ(compact.accessibilityHint, "Activate to copy code");
}

MacAccountRow rowFor(const Account& account) {
    MacAccountRow row(account, "123456", 10);
    row.onCopyPath = [](QuorvelPathCopyFormat) {};
    row.onMoveToFolder = [](std::optional<std::string>) {};
    row.onGenerateCommand = [] {};
    row.moveFolderOptions = {"Work"};
    return row;
}

TEST(MacAccountRow, MenuOutsideSelectionModeHoldsEveryCommandInOrder) {
    auto row = rowFor(makeAccount("A", "x", std::nullopt, true));
    row.canMoveDown = true;
    const auto menu = row.contextMenu();
    EXPECT_EQ(menuTitles(menu),
              (std::vector<std::string>{"Select Items", "\u2014", "Copy Code", "Unfavorite", "\u2014",
                                        "Move to Top", "Move Up", "Move Down", "Move to Bottom", "\u2014",
                                        "Copy Path", "Move to Folder", "\u2014", "Generate Command...",
                                        "\u2014", "Edit", "Delete"}));
    EXPECT_FALSE(findMenuEntry(menu, {"Move to Top"})->enabled);
    EXPECT_FALSE(findMenuEntry(menu, {"Move Up"})->enabled);
    EXPECT_TRUE(findMenuEntry(menu, {"Move to Bottom"})->enabled);
    EXPECT_TRUE(menu.back().destructive);
    EXPECT_EQ(findMenuEntry(menu, {"Copy Path"})->accessibilityValue, "Choose Quorvel URI or shell export");
    EXPECT_EQ(menuTitles(findMenuEntry(menu, {"Copy Path"})->children),
              (std::vector<std::string>{"Quorvel URI", "Shell Export"}));
}

TEST(MacAccountRow, SelectionModeTitlesCountTheSelectionAndDropGenerateCommand) {
    auto row = rowFor(makeAccount("A"));
    row.isSelectionMode = true;
    row.isSelected = true;
    row.selectionCount = 3;
    EXPECT_EQ(menuTitles(row.contextMenu()),
              (std::vector<std::string>{"Deselect", "Clear Selection", "\u2014", "Copy Paths (3)",
                                        "Move to Folder (3)", "\u2014", "Edit", "Delete Selected (3)"}));
    row.selectionCount = 0;
    row.isSelected = false;
    EXPECT_EQ(menuTitles(row.contextMenu()).front(), "Select");
    EXPECT_EQ(menuTitles(row.contextMenu())[1], "\u2014");
    row.selectionCount = 3;
    EXPECT_EQ(row.contextMenu().back().title, "Delete");
}

TEST(MacAccountRow, MoveSubmenuNeedsADestinationAndTheCurrentFolderIsMarked) {
    auto row = rowFor(makeAccount("A"));
    row.moveFolderOptions.clear();
    row.onCopyPath = nullptr;
    auto titles = menuTitles(row.contextMenu());
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Move to Folder"), 0);
    EXPECT_EQ(titles[9], "\u2014");
    EXPECT_EQ(titles[10], "Generate Command...");

    row.currentFolderPath = "Work";
    auto menu = row.contextMenu();
    const auto* move = findMenuEntry(menu, {"Move to Folder"});
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(menuTitles(move->children),
              (std::vector<std::string>{"No Folders", "\u2014", "Remove from Folder"}));

    row.moveFolderOptions = {"Work", "Home"};
    menu = row.contextMenu();
    EXPECT_FALSE(findMenuEntry(menu, {"Move to Folder", "Work"})->enabled);
    EXPECT_EQ(findMenuEntry(menu, {"Move to Folder", "Work"})->systemImage, "checkmark");
}

TEST(MacAccountRow, ClicksSelectOrToggle) {
    std::vector<std::string> calls;
    auto row = rowFor(makeAccount("A"));
    row.onSelect = [&] { calls.push_back("select"); };
    row.onToggleSelection = [&] { calls.push_back("toggle"); };
    row.click();
    row.isSelectionMode = true;
    row.click();
    row.onToggleSelection = nullptr;
    row.click();
    EXPECT_EQ(calls, (std::vector<std::string>{"select", "toggle"}));

    AccountRow compact(makeAccount("A"), "123456", 10);
    compact.copyCode = [&] { calls.push_back("copy"); };
    compact.onToggleSelection = [&] { calls.push_back("toggle"); };
    compact.tap();
    compact.isSelectionMode = true;
    compact.tap();
    EXPECT_EQ(calls.back(), "toggle");
    EXPECT_EQ(calls[2], "copy");
    EXPECT_EQ(menuTitles(compact.contextMenu()),
              (std::vector<std::string>{"Select", "\u2014", "Edit", "Delete"}));
}

TEST(AccountReferences, URIsAndShellExports) {
    auto account = makeAccount("  My Bank & Co ", "me@bank.example");
    EXPECT_EQ(otpCodeReferenceURI(account), "quorvel://otp/My%20Bank%20%26%20Co/code");
    EXPECT_EQ(accountReferenceText(account, QuorvelPathCopyFormat::shellExport),
              "export My_Bank___Co='quorvel://otp/My%20Bank%20%26%20Co/code'");
    account.issuer = " \n ";
    EXPECT_EQ(otpCodeReferenceURI(account), "quorvel://otp/me%40bank.example/code");
    EXPECT_EQ(accountReferenceText(account, QuorvelPathCopyFormat::shellExport),
              "export me_bank_example='quorvel://otp/me%40bank.example/code'");
    account.issuer = "caf\u00E9~";
    EXPECT_EQ(otpCodeReferenceURI(account), "quorvel://otp/caf%C3%A9~/code");

    const std::pair<std::string, std::string> names[] = {
        {"  ", "QUORVEL_REF"},       {"9lives", "_9lives"}, {"caf\u00E9", "caf_"},
        {"e\u0301x", "e_x"},         {"A-b_C", "A_b_C"},    {"  db.url  ", "db_url"},
        {"42answers", "_42answers"}, {"", "QUORVEL_REF"},   {"my-api key", "my_api_key"},
    };
    for (const auto& [name, variable] : names) {
        EXPECT_EQ(shellExportVariableName(name), variable) << name;
    }
    const auto request = commandGeneratorForAccount(makeAccount(" GitHub "));
    EXPECT_EQ(request.title, "Generate Command");
    EXPECT_EQ(request.itemScope, " GitHub ");
    EXPECT_EQ(commandGeneratorForAccount(makeAccount(" \n")).itemScope, makeAccount(" \n").label);
    EXPECT_EQ(request.itemTypes, std::vector<std::string>{"otp"});
    EXPECT_FALSE(request.includeAllMachines);
    EXPECT_NE(commandGeneratorForAccount(makeAccount("A")).id, request.id);
}

} // namespace
} // namespace quorvel
