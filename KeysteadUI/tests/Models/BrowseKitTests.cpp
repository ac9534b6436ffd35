/*
 * Checks the layout arithmetic, texts and style choices behind the browse and detail views, all as
 * plain values without a window. Most functions take their inputs and return a result, so the
 * tests are tables of inputs and expected values. ResizableHandle is different: it remembers a
 * drag between calls, and its test has to run as one ordered sequence. Several functions return an
 * empty optional to say that nothing needs to change, which callers must tell apart from a width
 * or a frame to apply.
 */
#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"
#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Kit/Models/DetailHeroModel.hpp"
#include "KeysteadUI/Kit/Models/FormComponents.hpp"
#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvel {
namespace {

// Lower and upper bound in points, shared by the handle tests; the expected 440 and 720 below are
// these bounds.
constexpr WidthRange range{440, 720};

TEST(ResizableHandle, AppliedWidthsAreRoundedHalfAwayFromZeroThenClamped) {
    struct Case {
        double proposed;
        WidthRange range;
        double current;
        std::optional<double> written;
    };
    // An empty result means the adjusted width equals the current one, as when 480.4 rounds to
    // 480. The case -0.5 gives -1 because halves move away from zero; adding a half and rounding
    // down would give 0 instead.
    const Case cases[] = {
        {500.5, range, 480, 501}, {500.4, range, 480, 500}, {480.4, range, 480, std::nullopt},
        {100, range, 480, 440},   {900, range, 480, 720},   {-0.5, {-10, 10}, 0, -1},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(ResizableHandle::applyWidth(each.proposed, each.range, each.current), each.written)
            << each.proposed;
    }
}

TEST(ResizableHandle, AllChangesOfADragAreMeasuredFromItsStartAndTheEndCommitsTheWidth) {
    ResizableHandle handle;
    double width = 480;
    // Plays the part of the view that owns the width: it stores a value only when one is returned.
    // The handle is still given the current width on every change, though the result must not
    // build on it.
    const auto drag = [&](double translation) {
        if (const auto applied = handle.dragChanged(translation, range, width)) {
            width = *applied;
        }
    };
    drag(10);
    // Translations are totals since the drag began, not steps. From 480, a total of 20 gives 500;
    // adding it to the 490 left by the previous change would give 510.
    drag(20);
    EXPECT_EQ(width, 500);
    // 480 - 400 is 80, which is held at 440. The next change starts again from 480, so reaching a
    // bound leaves no offset behind.
    drag(-400);
    EXPECT_EQ(width, 440);
    drag(1000);
    EXPECT_EQ(width, 720);
    EXPECT_TRUE(handle.isDragging());
    // Ending the drag returns the width to be committed and forgets the starting point, so the
    // next drag measures from the width at that time.
    EXPECT_EQ(handle.dragEnded(width), 720);
    EXPECT_FALSE(handle.isDragging());

    // A drag along the handle changes nothing and still commits once.
    drag(0.2);
    // The second drag begins at 720, and 720.2 rounds back to 720, so no change was reported while
    // dragging. The end must still return a width, or this drag would never be committed.
    EXPECT_EQ(handle.dragEnded(width), 720);
}

TEST(ResizableHandle, AccessibilityStepsAreSixteenPointsAndStopAtTheBounds) {
    // A step is 16 points and is then held within the range: 480 becomes 496, and 450 - 16 = 434
    // is raised to 440. At 720 the step has nowhere to go and the result is empty, the same answer
    // an unknown adjustment gets.
    EXPECT_EQ(ResizableHandle::adjusted(ResizableHandle::Adjustment::increment, range, 480), 496);
    EXPECT_EQ(ResizableHandle::adjusted(ResizableHandle::Adjustment::decrement, range, 450), 440);
    EXPECT_EQ(ResizableHandle::adjusted(ResizableHandle::Adjustment::increment, range, 720), std::nullopt);
    EXPECT_EQ(ResizableHandle::adjusted(ResizableHandle::Adjustment::other, range, 480), std::nullopt);
    EXPECT_EQ(ResizableHandle::accessibilityValue(480), "480 points");
}

// Items that shrink to the width they are offered, down to a minimum.
struct FlowItem {
    double ideal;
    double minimum;
    // Defaulted so that most items can be written as two widths; the expected heights of 20 and 44
    // depend on it.
    double height = 20;
};

FlowArrangement arrangeItems(const std::vector<FlowItem>& items, std::optional<double> width,
                             double spacing = 8, double lineSpacing = 4) {
    BrowseHeaderFlowLayout layout(spacing, lineSpacing);
    return layout.arrange(width, items.size(), [&](std::size_t index, std::optional<double> proposed) {
        const auto& item = items[index];
        // Without a proposal the item gives its ideal width. Otherwise it shrinks to the offer but
        // not below its minimum: offered 92, an item of {150, 80} answers 92, while {150, 150}
        // still answers 150 and so does not fit.
        return FlowSize{proposed ? std::max(item.minimum, std::min(item.ideal, *proposed)) : item.ideal,
                        item.height};
    });
}

TEST(BrowseHeaderFlowLayout, EmptyAndUnboundedLayouts) {
    // With no items the offered width is still reported, with zero height; without an offer both
    // are zero.
    EXPECT_EQ(arrangeItems({}, 300).size, (FlowSize{300, 0}));
    EXPECT_EQ(arrangeItems({}, std::nullopt).size, (FlowSize{0, 0}));
    // An infinite offer must not be echoed back as the size. The width is that of the content, 100
    // + 8 + 200 = 308.
    const auto unbounded = arrangeItems({{100, 100}, {200, 200}}, std::numeric_limits<double>::infinity());
    EXPECT_EQ(unbounded.size, (FlowSize{308, 20}));
    EXPECT_EQ(unbounded.frames[1].x, 108);
}

TEST(BrowseHeaderFlowLayout, WrapsCompressesAndReportsTheProposedWidth) {
    // The items need only 50 + 8 + 60 = 118, yet the reported width is the full 500 that was
    // offered.
    const auto oneLine = arrangeItems({{50, 50}, {60, 60}}, 500);
    EXPECT_EQ(oneLine.size, (FlowSize{500, 20}));

    const auto wide = arrangeItems({{800, 100}}, 300);
    EXPECT_EQ(wide.frames[0], (FlowFrame{0, 0, 300, 20}));

    // The second item does not fit at 150 but does at the 92 left.
    const auto compressed = arrangeItems({{200, 200}, {150, 80}}, 300);
    // The space left is 300 - 200 - 8 = 92, and the item starts at 200 + 8 = 208. Shrinking is
    // tried before wrapping.
    EXPECT_EQ(compressed.frames[1], (FlowFrame{208, 0, 92, 20}));

    const auto wrapped = arrangeItems({{200, 200}, {150, 150}}, 300);
    // This item cannot go below 150, so it moves to a second line at 20 + 4 = 24 and gets its
    // ideal width back. The total height is 20 + 4 + 20 = 44.
    EXPECT_EQ(wrapped.frames[1], (FlowFrame{0, 24, 150, 20}));
    EXPECT_EQ(wrapped.size.height, 44);
}

TEST(AdaptiveBrowseSearchField, WidthFollowsThePaneAndTheSidebar) {
    // NaN compares false with every number, so an ordinary range check can let it through. The
    // case using it expects a finite 560.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        AdaptiveSearchWidthInputs inputs;
        double width;
    };
    // The numbers add up as subtractions from the pane width: 900 - 240 = 660, another 320 off
    // when the flag is set gives 340, and a third input of 100 gives 900 - 100 - 240 = 560. At 500
    // with the flag the sum would be negative and 320 is expected instead. A pane width of zero
    // falls back to 560.
    const Case cases[] = {
        {{900, false, 0, 240, 560, 320}, 660}, {{900, true, 0, 240, 560, 320}, 340},
        {{500, true, 0, 240, 560, 320}, 320},  {{0, false, 0, 240, 560, 320}, 560},
        {{nan, true, 50, 0, 0, 10}, 560},      {{900, false, 100, 240, 560, 320}, 560},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(adaptiveSearchFieldWidth(each.inputs), each.width) << each.inputs.detailPaneWidth;
    }
}

TEST(BrowseTexts, BulkDeleteMessagesPluraliseEveryCountButOne) {
    // Only exactly 1 takes the singular; zero and negative counts take the plural. The count is
    // written without digit grouping, as 1000 shows.
    const std::tuple<std::int64_t, std::string, std::string> cases[] = {
        {3, "account", "Permanently delete 3 accounts? This cannot be undone."},
        {1, "item", "Permanently delete 1 item? This cannot be undone."},
        {0, "account", "Permanently delete 0 accounts? This cannot be undone."},
        {-1, "account", "Permanently delete -1 accounts? This cannot be undone."},
        {1000, "account", "Permanently delete 1000 accounts? This cannot be undone."},
    };
    for (const auto& [count, noun, message] : cases) {
        EXPECT_EQ(bulkDeleteConfirmationMessage(count, noun), message);
    }
}

TEST(BrowseTexts, WorkspaceFolderPathsAreTheFolderAndOneLevelBelowIt) {
    // The path is judged by its parts, after spaces around them are trimmed and empty ones
    // dropped: " Workspaces / api /" counts as two parts. The first must match "Workspaces"
    // including its capital, and at most one more may follow. Separators alone leave no parts,
    // which is no match.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"Workspaces", true},
        {"Workspaces/api", true},
        {" Workspaces / api /", true},
        {"Workspaces/api/dev", false},
        {"workspaces/api", false},
        {"Projects/Workspaces", false},
        {"", false},
        {" / // ", false},
        {std::nullopt, false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(isWorkspaceFolderPath(path), expected) << path.value_or("(absent)");
    }
}

TEST(BrowseTexts, UpdatedSubtitleUsesTheAbbreviatedDate) {
    // Noon keeps the calendar day the same in time zones from UTC-12 to just short of UTC+12, so a
    // formatter using the local zone still gives 5 January in nearly all of them.
    const auto date = platform::dateFromSecondsSince1970(1767614400); // 2026-01-05 12:00 UTC
    EXPECT_EQ(vaultDetailUpdatedSubtitle("Password", date, "en_US"), "Password \u00B7 Updated Jan 5, 2026");
}

TEST(SurfaceStyles, HoverableControlHighlightsOnlyWhileEnabled) {
    const auto hover = ColorRef::of(ColorToken::surfaceHover, 0.45);
    const auto tint = ColorRef::of(ColorToken::brand, 0.2);
    struct Case {
        bool enabled, active, hovering;
        std::optional<ColorRef> tint;
        bool showsBackground;
        bool drawn;
        std::optional<ColorRef> shownTint;
        double scale;
    };
    // Order of precedence: disabled beats everything, even active and hovering together. A tint
    // passed in replaces the hover tint, and showsBackground draws the control at rest. Only
    // hovering enlarges it; being active alone leaves the scale at 1.
    const Case cases[] = {
        {true, false, false, std::nullopt, false, false, std::nullopt, 1},
        {true, false, true, std::nullopt, false, true, hover, 1.01},
        {true, true, false, std::nullopt, false, true, hover, 1},
        {true, false, false, tint, true, true, tint, 1},
        {true, false, true, tint, true, true, tint, 1.01},
        {false, true, true, std::nullopt, false, false, std::nullopt, 1},
    };
    for (const auto& each : cases) {
        const auto glass = surfaces::hoverableControl(each.enabled, each.active, each.hovering, each.tint,
                                                      each.showsBackground);
        EXPECT_EQ(glass.glass.drawn, each.drawn);
        // The tint and radius are compared only for backgrounds that are drawn, so the empty tint
        // in the other rows of the table is a filler and not an expectation.
        if (each.drawn) {
            EXPECT_EQ(glass.glass.tint, each.shownTint);
            EXPECT_EQ(glass.glass.cornerRadius, 16);
        }
        EXPECT_EQ(glass.scale, each.scale);
    }
    EXPECT_EQ(surfaces::scaleButtonScale(true), 0.98);
}

TEST(SurfaceStyles, RowBackgroundSelectionWinsOverHover) {
    // The second and third flags are both set and the brand fill must win; the third flag alone
    // gets just the faint white border checked below.
    EXPECT_EQ(securityRowBackground(false, true, true).fill, ColorRef::of(ColorToken::brand, 0.10));
    EXPECT_EQ(securityRowBackground(true, false, false).border, ColorRef::of(ColorToken::brand, 0.50));
    EXPECT_EQ(securityRowBackground(false, false, true).border, ColorRef::white(0.14));
    EXPECT_EQ(securityRowBackground(false, false, false).fill, ColorRef::of(ColorToken::listRow));
}

TEST(SurfaceStyles, IconGeometryScalesWithTheSize) {
    const auto folder = folderIconGeometry(24);
    // The badge follows the glyph, not the full size: 24 × 0.74 = 17.76, then 17.76 × 0.42 =
    // 7.4592 and 17.76 × 0.12 = 2.1312. A tolerance is used because these products are not exact
    // in binary floating point.
    EXPECT_NEAR(folder.glyph, 17.76, 1e-9);
    EXPECT_NEAR(folder.badge, 7.4592, 1e-9);
    EXPECT_NEAR(folder.badgeOffset, 2.1312, 1e-9);
    const auto tile = iconTileGeometry(64);
    // Both tile values come straight from the size: 64 × 0.30 and 64 × 0.42.
    EXPECT_NEAR(tile.cornerRadius, 19.2, 1e-9);
    EXPECT_NEAR(tile.symbolSize, 26.88, 1e-9);
}

TEST(SurfaceStyles, ResizableSheetsShrinkToTheirMaximumKeepingTheTopEdge) {
    const SheetRect parent{100, 50, 1200, 1000};
    // The sheet is centred again on the parent, whose middle is 100 + 600 = 700, so x becomes 700
    // - 350 = 350. The top stays at 80, as a sheet hangs from its upper edge.
    EXPECT_EQ(resizableSheetTarget({300, 80, 800, 900}, SheetSize{700, 800}, parent),
              (SheetRect{100 + 600 - 350, 80, 700, 800}));
    // A sheet already within the maximum gives an empty result, and so does one without a maximum;
    // neither is to be moved or grown.
    EXPECT_EQ(resizableSheetTarget({300, 80, 600, 500}, SheetSize{700, 800}, parent), std::nullopt);
    EXPECT_EQ(resizableSheetTarget({300, 80, 800, 900}, std::nullopt, parent), std::nullopt);
    // Without a parent there is nothing to centre on, so x stays at 300 and only the size changes.
    EXPECT_EQ(resizableSheetTarget({300, 80, 800, 900}, SheetSize{700, 800}, std::nullopt),
              (SheetRect{300, 80, 700, 800}));
    const auto sheet = vaultDetailMacFrame(false);
    EXPECT_TRUE(sheet.resizableSheet);
    EXPECT_EQ(sheet.minWidth, 500);
    EXPECT_EQ(sheet.idealHeight, 700);
    EXPECT_FALSE(vaultDetailMacFrame(true).resizableSheet);
}

TEST(DetailHero, ArrangementFallsBackToIconsThenStacks) {
    // The first number is the available width, followed by the widths needed with full buttons and
    // with icons only. 450 is too narrow for 500 but enough for 400, and 300 is enough for
    // neither.
    EXPECT_EQ(detailHeroArrangement(600, 500, 400), DetailHeroArrangement::sideBySide);
    EXPECT_EQ(detailHeroArrangement(450, 500, 400), DetailHeroArrangement::sideBySideIconsOnly);
    EXPECT_EQ(detailHeroArrangement(300, 500, 400), DetailHeroArrangement::stacked);
    EXPECT_EQ(detailHeroTitleLineLimit("GitHub work"), 2);
    // The host name has no space to break at and is kept to one line, while the title with a space
    // may use two.
    EXPECT_EQ(detailHeroTitleLineLimit("api.internal.example.com"), 1);
}

TEST(DetailHero, VaultHeaderActionsFollowTheirInputs) {
    VaultDetailHeaderInputs inputs;
    // An action is offered because its callback is set, so empty functions are enough; with these
    // two set, exactly two actions come back.
    inputs.onEdit = [] {};
    inputs.onDelete = [] {};
    auto actions = vaultDetailHeaderActions(inputs);
    // The size check has to end the test on failure, since the lines after it index into the
    // vector.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].title, "Edit");
    EXPECT_EQ(actions[1].accessibilityHint, "Permanently removes this item after confirmation");

    inputs.onToggleFavorite = [] {};
    inputs.onConvertToAPIKey = [] {};
    inputs.isFavorite = true;
    // Disabling edit keeps its action in the list, marked as unavailable, so the positions of the
    // others do not shift. It must not affect the more-actions entry, which stays enabled.
    inputs.editDisabled = true;
    actions = vaultDetailHeaderActions(inputs);
    ASSERT_EQ(actions.size(), 4u);
    // The favourite action now comes first and moves the others back by one. Its title and tooltip
    // name what a click will do, so an item that is already a favourite offers the removal.
    EXPECT_EQ(actions[0].title, "Unfavorite");
    EXPECT_EQ(actions[0].toolTip, "Remove from Favorites");
    EXPECT_FALSE(actions[1].enabled);
    EXPECT_EQ(actions[1].accessibilityValue, "Unavailable");
    EXPECT_EQ(actions[2].kind, DetailHeaderAction::Kind::moreActions);
    EXPECT_TRUE(actions[2].enabled);
}

TEST(DetailHero, MetadataFooterListsItsDatesInOrder) {
    const auto created = platform::dateFromSecondsSince1970(1767614400);
    // A date that is absent gets no row, instead of a row with an empty value.
    EXPECT_EQ(vaultDetailMetadataFooter(created, std::nullopt, std::nullopt, "en_US").size(), 1u);
    const auto all = vaultDetailMetadataFooter(created, created, created, "en_US");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].label, "Created");
    EXPECT_EQ(all[2].label, "Expires");
    // Looks for the date inside the value, so any further text around it does not matter here.
    EXPECT_NE(all[1].value.find("Jan 5, 2026"), std::string::npos);
}

TEST(FormComponents, ValueRowsReadAsThePlaceholderWhenEmpty) {
    auto row = valueFieldRowText("Username", "", valueFieldPlaceholder, std::nullopt);
    EXPECT_EQ(row.shown, valueFieldPlaceholder);
    EXPECT_EQ(row.color, ColorToken::textTertiary);
    EXPECT_EQ(row.accessibilityLabel, std::string("Username: ") + valueFieldPlaceholder);
    // A value equal to the placeholder is dimmed just like an empty one, because callers may pass
    // the placeholder text as the value.
    row = valueFieldRowText("Username", valueFieldPlaceholder, valueFieldPlaceholder, std::nullopt);
    EXPECT_EQ(row.color, ColorToken::textTertiary);
    // An explicit colour takes precedence even over the dimming of an empty value.
    row = valueFieldRowText("Username", "", valueFieldPlaceholder, ColorToken::brand);
    EXPECT_EQ(row.color, ColorToken::brand);
    EXPECT_EQ(valueFieldRowText("Host", "example.com", "-", std::nullopt).color, ColorToken::textPrimary);
    EXPECT_EQ(formCardCaption("folder path"), "FOLDER PATH");
    // The column stops growing at 720 and is centred in what remains: (1000 - 720) / 2 = 140. A
    // narrower space is filled completely.
    EXPECT_EQ(editorColumn(1000).width, 720);
    EXPECT_EQ(editorColumn(1000).x, 140);
    EXPECT_EQ(editorColumn(500).width, 500);
}

} // namespace
} // namespace quorvel
