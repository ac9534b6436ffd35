#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include <QMargins>

namespace quorvel {

// The design tokens' spacings in whole Qt pixels, for layouts:
// every margin and gap of a screen is one of these.
namespace space {
inline constexpr int xs = static_cast<int>(DesignSystem::Spacing::xs);
inline constexpr int sm = static_cast<int>(DesignSystem::Spacing::sm);
inline constexpr int md = static_cast<int>(DesignSystem::Spacing::md);
inline constexpr int lg = static_cast<int>(DesignSystem::Spacing::lg);
inline constexpr int xl = static_cast<int>(DesignSystem::Spacing::xl);
inline constexpr int xxl = static_cast<int>(DesignSystem::Spacing::xxl);
inline constexpr int xxxl = static_cast<int>(DesignSystem::Spacing::xxxl);
// Half the smallest spacing: a title over its own caption, a badge's inset.
inline constexpr int hairline = xs / 2;

constexpr QMargins margins(int all) {
    return {all, all, all, all};
}
constexpr QMargins margins(int horizontal, int vertical) {
    return {horizontal, vertical, horizontal, vertical};
}
} // namespace space

// The Workspace Center's surface controls, a KitButton of a surface style and
// a card's surface action alike: a title inside these margins, or the symbol
// alone on a control this large, on a rounded surface whose outline is the
// border colour at one of these strengths.
namespace surface_control {
inline constexpr int marginX = 12;
inline constexpr int marginY = 8;
inline constexpr double corner = 16;
inline constexpr int iconWidth = 34;
inline constexpr int iconHeight = 30;
inline constexpr double borderActive = 0.65;
inline constexpr double borderQuiet = 0.45;
inline constexpr double prominentFill = 0.18;
// The border colour of these controls: the strong separator, since the
// plain one is too close to the control fill for its outline to show.
inline constexpr ColorToken outline = ColorToken::separatorStrong;
} // namespace surface_control

} // namespace quorvel
