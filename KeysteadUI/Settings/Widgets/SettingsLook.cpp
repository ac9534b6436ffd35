/*
 * Turns the settings' design tokens into Qt colours, fonts, palettes and symbol images for one
 * appearance and one text size. Each call works its result out from the struct's two fields and
 * nothing is kept here, so a result fetched earlier does not follow a later change of either
 * field. Both colour overloads end in KitTheme::toQColor, and palette() and the symbol methods
 * take their token colours from the first of them.
 */
#include "KeysteadUI/Settings/Widgets/SettingsLook.hpp"

#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/SymbolIcons.hpp"

namespace quorvel {

QColor SettingsLook::color(ColorToken token, double opacity) const {
    return KitTheme::toQColor(colorValue(token, appearance), opacity);
}

QColor SettingsLook::color(RGB light, RGB dark, double opacity) const {
    return KitTheme::toQColor(appearance == Appearance::light ? light : dark, opacity);
}

QFont SettingsLook::font(const FontToken& token) const {
    return KitTheme::current().font(token.resolve(textSize));
}

QPalette SettingsLook::palette() const {
    QPalette palette;
    const auto set = [&](QPalette::ColorRole role, ColorToken token) {
        palette.setColor(QPalette::All, role, color(token));
    };
    set(QPalette::Window, ColorToken::background);
    set(QPalette::WindowText, ColorToken::textPrimary);
    set(QPalette::Base, ColorToken::surfaceElevated);
    set(QPalette::AlternateBase, ColorToken::backgroundSecondary);
    set(QPalette::Text, ColorToken::textPrimary);
    set(QPalette::Button, ColorToken::surfaceElevated);
    set(QPalette::ButtonText, ColorToken::textPrimary);
    set(QPalette::Highlight, ColorToken::brand);
    set(QPalette::PlaceholderText, ColorToken::textTertiary);
    set(QPalette::Mid, ColorToken::separator);
    set(QPalette::Dark, ColorToken::separatorStrong);
    // White in both appearances: this text lies on the brand-coloured highlight.
    palette.setColor(QPalette::All, QPalette::HighlightedText, Qt::white);
    // Has to follow the writes to QPalette::All above, which fill the Disabled group too and would
    // put textPrimary back.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, color(ColorToken::textTertiary));
    }
    return palette;
}

QPixmap SettingsLook::symbol(std::string_view name, ColorToken token, int size,
                             qreal devicePixelRatio) const {
    return symbols::pixmap(name, color(token), size, devicePixelRatio);
}

QIcon SettingsLook::symbolIcon(std::string_view name, ColorToken token, int size) const {
    return symbols::icon(name, color(token), size);
}

} // namespace quorvel
