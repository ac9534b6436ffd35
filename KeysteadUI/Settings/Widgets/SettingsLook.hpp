#pragma once

#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/Typography.hpp"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include <string_view>

namespace quorvel {

// How the settings draw: the kit's tokens for one appearance and one
// interface text size, which the window's creator chooses.
struct SettingsLook {
    Appearance appearance = Appearance::light;
    AppInterfaceTextSize::Size textSize = AppInterfaceTextSize::Size::small;

    QColor color(ColorToken token, double opacity = 1.0) const;
    // A pair of values the token table has no name for.
    QColor color(RGB light, RGB dark, double opacity = 1.0) const;
    QFont font(const FontToken& token) const;
    QPalette palette() const;
    QPixmap symbol(std::string_view name, ColorToken color, int size, qreal devicePixelRatio = 1.0) const;
    QIcon symbolIcon(std::string_view name, ColorToken color, int size) const;
};

// The tokens the settings use, by the names they use them.
namespace SettingsColors {
inline constexpr ColorToken accent = ColorToken::brand;
inline constexpr ColorToken background = ColorToken::background;
inline constexpr ColorToken surfaceElevated = ColorToken::surfaceElevated;
inline constexpr ColorToken surfaceHover = ColorToken::surfaceHover;
inline constexpr ColorToken controlFill = ColorToken::controlFill;
inline constexpr ColorToken separator = ColorToken::separator;
inline constexpr ColorToken textPrimary = ColorToken::textPrimary;
inline constexpr ColorToken textSecondary = ColorToken::textSecondary;
inline constexpr ColorToken success = ColorToken::success;
inline constexpr ColorToken warning = ColorToken::warning;
inline constexpr ColorToken destructive = ColorToken::destructive;
} // namespace SettingsColors

namespace SettingsFonts {
inline constexpr FontToken bodyMedium = Typography::bodyMedium;
inline constexpr FontToken body = Typography::rowSubtitle;
inline constexpr FontToken caption = Typography::caption;
inline constexpr FontToken caption2Bold = Typography::caption2Bold;
inline constexpr FontToken subheadlineSemibold = Typography::sectionHeader;
inline constexpr FontToken title3Bold = Typography::title3Bold;
inline constexpr FontToken largeTitleBold = Typography::largeTitle;
inline constexpr FontToken monoCaption2 = Typography::monoCaption;
} // namespace SettingsFonts

} // namespace quorvel
