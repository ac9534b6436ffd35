#pragma once

#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"

#include <optional>
#include <string_view>

namespace quorvel {

// The platform's type scale, smallest first.
enum class TextStyle { caption2, caption, callout, subheadline, body, title3, title2, title, largeTitle };

enum class FontWeight { regular, medium, semibold, bold };

enum class FontDesign { standard, monospaced, rounded };

// A text style's size in device-independent pixels.
int pixelSize(TextStyle style) noexcept;

// A font as a token resolves it for one text size: the style's size, the
// token's weight (the style's own when none), its design.
struct ResolvedFont {
    TextStyle style;
    int pixelSize;
    std::optional<FontWeight> weight;
    FontDesign design;

    friend bool operator==(const ResolvedFont&, const ResolvedFont&) = default;
};

// One text style per interface text size; a missing medium or large style
// falls back to the next smaller one given.
struct FontToken {
    TextStyle small;
    std::optional<TextStyle> medium;
    std::optional<TextStyle> large;
    std::optional<FontWeight> weight;
    FontDesign design = FontDesign::standard;

    TextStyle style(AppInterfaceTextSize::Size size) const noexcept;
    ResolvedFont resolve(AppInterfaceTextSize::Size size) const noexcept;
    // The same token with another weight, as a view applies one.
    FontToken weighted(FontWeight newWeight) const noexcept;
    friend bool operator==(const FontToken&, const FontToken&) = default;
};

namespace typography {

constexpr FontToken scaledFont(TextStyle small, std::optional<TextStyle> medium,
                               std::optional<TextStyle> large,
                               std::optional<FontWeight> weight = std::nullopt) {
    return {small, medium, large, weight, FontDesign::standard};
}
constexpr FontToken scaledMonospacedFont(TextStyle small, std::optional<TextStyle> medium,
                                         std::optional<TextStyle> large) {
    return {small, medium, large, std::nullopt, FontDesign::monospaced};
}
constexpr FontToken monoLargeTitle(FontWeight weight) {
    return {TextStyle::largeTitle, TextStyle::largeTitle, TextStyle::largeTitle, weight,
            FontDesign::monospaced};
}

} // namespace typography

// Every text's font: each token names the style of each interface text
// size; reading one resolves it against the setting of that moment.
struct Typography {
    Typography() = delete;

    using S = TextStyle;
    using W = FontWeight;

    static constexpr FontDesign design = FontDesign::standard;

    static constexpr FontToken settingLabel =
        typography::scaledFont(S::body, S::title3, S::title2, W::medium);
    static constexpr FontToken labelFont = typography::scaledFont(S::body, S::title3, S::title2, W::medium);
    static constexpr FontToken rowTitle = typography::scaledFont(S::body, S::title3, S::title2, W::semibold);
    static constexpr FontToken rowSubtitle = typography::scaledFont(S::subheadline, S::body, S::title3);
    static constexpr FontToken settingCaption = typography::scaledFont(S::caption, S::subheadline, S::body);
    static constexpr FontToken badge =
        typography::scaledFont(S::caption2, S::caption, S::subheadline, W::bold);
    static constexpr FontToken sectionHeader =
        typography::scaledFont(S::subheadline, S::body, S::title3, W::semibold);
    static constexpr FontToken iconSymbol =
        typography::scaledFont(S::callout, S::body, S::title3, W::semibold);
    static constexpr FontToken issuerFont = typography::scaledFont(S::title3, S::title2, S::title, W::bold);
    static constexpr FontToken heroLabel =
        typography::scaledFont(S::title2, S::title, S::largeTitle, W::semibold);
    static constexpr FontToken largeTitle =
        typography::scaledFont(S::largeTitle, S::largeTitle, S::largeTitle, W::bold);
    static constexpr FontToken iconInitials{S::callout, S::body, S::title3, W::bold, FontDesign::rounded};
    static constexpr FontToken monoCaption =
        typography::scaledMonospacedFont(S::caption2, S::caption, S::subheadline);
    static constexpr FontToken monoBody = typography::scaledMonospacedFont(S::body, S::title3, S::title2);
    static constexpr FontToken listCodeFont{S::title2, S::title, S::largeTitle, W::semibold,
                                            FontDesign::monospaced};
    static constexpr FontToken heroCode = typography::monoLargeTitle(W::bold);
    static constexpr FontToken detailCodeFont = typography::monoLargeTitle(W::bold);

    // Names other screens use for the same tokens.
    static constexpr FontToken caption = settingCaption;
    static constexpr FontToken bodyMedium = labelFont;
    static constexpr FontToken bodySemibold = rowTitle;
    static constexpr FontToken caption2Bold = badge;
    static constexpr FontToken title3Bold = issuerFont;
    static constexpr FontToken title2Semibold = heroLabel;
    static constexpr FontToken subheadline = rowSubtitle;
};

} // namespace quorvel
