/*
 * Turns a font token into a concrete font: the interface text size picks a text style, and that
 * style fixes the pixel size.
 */
#include "KeysteadUI/Kit/Models/Typography.hpp"

namespace quorvel {

int pixelSize(TextStyle style) noexcept {
    switch (style) {
    case TextStyle::caption2:
    case TextStyle::caption:
        return 10;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::callout:
        return 12;
    case TextStyle::body:
        return 13;
    case TextStyle::title3:
        return 15;
    case TextStyle::title2:
        return 17;
    case TextStyle::title:
        return 22;
    case TextStyle::largeTitle:
        return 26;
    }
    // Reached only by a value outside the enumerators; it matches body.
    return 13;
}

TextStyle FontToken::style(AppInterfaceTextSize::Size size) const noexcept {
    switch (size) {
    case AppInterfaceTextSize::Size::small:
        return small;
    case AppInterfaceTextSize::Size::medium:
        return medium.value_or(small);
    case AppInterfaceTextSize::Size::large:
        // Missing sizes fall back to the next smaller one: with small as body, medium as title3
        // and no large, large resolves to title3 at 15 pixels.
        return large.value_or(medium.value_or(small));
    }
    return small;
}

ResolvedFont FontToken::resolve(AppInterfaceTextSize::Size size) const noexcept {
    const auto chosen = style(size);
    return {chosen, pixelSize(chosen), weight, design};
}

FontToken FontToken::weighted(FontWeight newWeight) const noexcept {
    auto copy = *this;
    copy.weight = newWeight;
    return copy;
}

} // namespace quorvel
