/*
 * Pins the visual constants of the interface and the way they depend on appearance and text size.
 * Colours are resolved for light or dark, font tokens for small, medium or large, and codes are
 * grouped for display. The last two tests follow the text size from the stored default through a
 * cached setting that is refreshed by a notification. Values are written out here instead of being
 * taken from the design system, so changing a token means changing its expectation too.
 */
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"

#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel {
namespace {

using Colors = DesignSystem::Colors;
using Size = AppInterfaceTextSize::Size;

TEST(DesignTokens, ColoursResolveByAppearance) {
    struct Case {
        Appearance appearance;
        RGB textPrimary;
        RGB background;
    };
    // The off-white 0xFAF9F7 is the background in light and the primary text in dark, so mixing up
    // the two appearances fails at once.
    const Case cases[] = {
        {Appearance::light, RGB::hex(0x1C1917), RGB::hex(0xFAF9F7)},
        {Appearance::dark, RGB::hex(0xFAF9F7), RGB::hex(0x0F0E0D)},
    };
    for (const auto& each : cases) {
        const auto appearance = each.appearance;
        EXPECT_EQ(colorValue(Colors::textPrimary, appearance), each.textPrimary);
        EXPECT_EQ(colorValue(Colors::background, appearance), each.background);
    }
}

TEST(DesignTokens, AliasesAlwaysEqualTheirSourceAndTextGreysSwap) {
    // Aliases are compared with their source, not with a number, so a source may change its colour
    // freely as long as the alias follows it in both appearances.
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        EXPECT_EQ(colorValue(Colors::certificate, appearance), colorValue(Colors::success, appearance));
        EXPECT_EQ(colorValue(Colors::note, appearance), colorValue(Colors::warning, appearance));
        EXPECT_EQ(colorValue(Colors::surfaceInset, appearance),
                  colorValue(Colors::backgroundSecondary, appearance));
        EXPECT_EQ(colorValue(Colors::accent, appearance), colorValue(Colors::brand, appearance));
        EXPECT_EQ(colorValue(Colors::border, appearance), colorValue(Colors::separator, appearance));
    }
    // One grey, 0x78716C, is secondary text in light and tertiary in dark. The third check covers
    // the opposite pair, so the two greys trade places.
    EXPECT_EQ(colorValue(Colors::textSecondary, Appearance::light), RGB::hex(0x78716C));
    EXPECT_EQ(colorValue(Colors::textTertiary, Appearance::dark), RGB::hex(0x78716C));
    EXPECT_EQ(colorValue(Colors::textSecondary, Appearance::dark),
              colorValue(Colors::textTertiary, Appearance::light));
    EXPECT_EQ(colorValue(Colors::brand, Appearance::dark), RGB::hex(0xFF6B2E));
    EXPECT_EQ(Colors::brandGradient.end, RGB::hex(0xFF7A33));
}

TEST(DesignTokens, FormatCodeGroupsOnlySixCharacterCodes) {
    // The accented row has seven code points and eight UTF-8 bytes but six characters, so it is
    // split after the third one, behind the accent. Counting bytes or code points would leave it
    // ungrouped.
    const std::pair<std::string, std::string> cases[] = {
        {"123456", "123 456"},
        {"12345678", "12345678"},
        {"12345", "12345"},
        {"", ""},
        // User-perceived characters: a decomposed accent is one.
        {"12e\u0301345", "12e\u0301 345"},
    };
    for (const auto& [code, shown] : cases) {
        EXPECT_EQ(DesignSystem::formatCode(code), shown) << code;
    }
}

TEST(DesignTokens, LengthScalesDiffer) {
    EXPECT_EQ(DesignSystem::Radius::md, 16);
    EXPECT_EQ(DesignSystem::Spacing::md, 12);
    EXPECT_EQ(DesignSystem::Spacing::xxxl, 48);
    // This compares doubles exactly, so the constant must be the same double as the literal, not
    // merely close to it.
    EXPECT_EQ(DesignSystem::Motion::fast, 0.15);
    EXPECT_EQ(DesignSystem::Motion::spring.dampingFraction, 0.8);
}

TEST(Typography, TokensStepUpTheTypeScaleWithTheTextSize) {
    struct Case {
        FontToken token;
        Size size;
        TextStyle style;
        std::optional<FontWeight> weight;
        FontDesign design;
    };
    // Row titles climb from body to title3 to title2, while the hero code already sits at
    // largeTitle and stays there. The two callout rows show the fallback: without a second style,
    // large keeps callout; with body given, large resolves to body.
    const Case cases[] = {
        {Typography::rowTitle, Size::small, TextStyle::body, FontWeight::semibold, FontDesign::standard},
        {Typography::rowTitle, Size::medium, TextStyle::title3, FontWeight::semibold, FontDesign::standard},
        {Typography::rowTitle, Size::large, TextStyle::title2, FontWeight::semibold, FontDesign::standard},
        {Typography::settingCaption, Size::large, TextStyle::body, std::nullopt, FontDesign::standard},
        {Typography::listCodeFont, Size::large, TextStyle::largeTitle, FontWeight::semibold,
         FontDesign::monospaced},
        {Typography::iconInitials, Size::medium, TextStyle::body, FontWeight::bold, FontDesign::rounded},
        {Typography::heroCode, Size::small, TextStyle::largeTitle, FontWeight::bold, FontDesign::monospaced},
        {Typography::heroCode, Size::large, TextStyle::largeTitle, FontWeight::bold, FontDesign::monospaced},
        {Typography::largeTitle, Size::medium, TextStyle::largeTitle, FontWeight::bold, FontDesign::standard},
        {Typography::detailCodeFont, Size::large, TextStyle::largeTitle, FontWeight::bold,
         FontDesign::monospaced},
        {typography::scaledFont(TextStyle::callout, std::nullopt, std::nullopt), Size::large,
         TextStyle::callout, std::nullopt, FontDesign::standard},
        {typography::scaledFont(TextStyle::callout, TextStyle::body, std::nullopt), Size::large,
         TextStyle::body, std::nullopt, FontDesign::standard},
    };
    for (const auto& each : cases) {
        const auto font = each.token.resolve(each.size);
        EXPECT_EQ(font.style, each.style) << static_cast<int>(each.style);
        // The size is looked up from the expected style, so a font whose style is right but whose
        // pixels belong to another step still fails.
        EXPECT_EQ(font.pixelSize, pixelSize(each.style));
        EXPECT_EQ(font.weight, each.weight);
        EXPECT_EQ(font.design, each.design);
    }
}

class InterfaceTextSizeTest : public ::testing::Test {
protected:
    platform::UserDefaults defaults{"quorvel.text-size-tests"};
    platform::NotificationCenter notifications;
};

TEST_F(InterfaceTextSizeTest, StoredValuesOtherThanMediumAndLargeReadAsSmall) {
    const std::pair<std::optional<std::string>, Size> cases[] = {
        {std::nullopt, Size::small}, {"small", Size::small}, {"medium", Size::medium}, {"large", Size::large},
        {"Large", Size::small},      {"", Size::small},      {"huge", Size::small},
    };
    for (const auto& [stored, size] : cases) {
        // An absent key is not the same case as an empty string, so the key is removed instead of
        // being set to "". Both calls count as successful when their result is false.
        if (stored) {
            ASSERT_FALSE(defaults.set(AppInterfaceTextSize::defaultsKey, *stored));
        } else {
            ASSERT_FALSE(defaults.removeObject(AppInterfaceTextSize::defaultsKey));
        }
        EXPECT_EQ(AppInterfaceTextSize::current(defaults), size) << stored.value_or("(absent)");
    }
    // A value of another type under the same key must read as small too, not fail.
    ASSERT_FALSE(defaults.set(AppInterfaceTextSize::defaultsKey, std::int64_t{2}));
    EXPECT_EQ(AppInterfaceTextSize::current(defaults), Size::small);
}

TEST_F(InterfaceTextSizeTest, TheCachedReadingLastsUntilTheDefaultsSayTheyChanged) {
    InterfaceTextSizeSetting setting(defaults, &notifications);
    EXPECT_EQ(setting.current(), Size::small);
    ASSERT_FALSE(defaults.set(AppInterfaceTextSize::defaultsKey, "large"));
    // The new value is stored but nothing has been posted yet, so the setting still answers from
    // its cache.
    EXPECT_EQ(setting.current(), Size::small);
    // The next line reads without waiting, so the cache has to be dropped by the time post
    // returns.
    notifications.post(std::string(AppInterfaceTextSize::defaultsDidChangeNotification));
    EXPECT_EQ(setting.current(), Size::large);
}

} // namespace
} // namespace quorvel
