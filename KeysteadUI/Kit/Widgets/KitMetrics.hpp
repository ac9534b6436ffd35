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

} // namespace quorvel
