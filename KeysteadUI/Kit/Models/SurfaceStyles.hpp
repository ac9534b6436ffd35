#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include <optional>

namespace quorvel {

// A colour as a surface asks for it: a token, plain white or nothing, at an
// opacity.
struct ColorRef {
    enum class Kind { token, white, clear };
    Kind kind = Kind::clear;
    ColorToken token = ColorToken::brand;
    double opacity = 0;

    static constexpr ColorRef of(ColorToken token, double opacity = 1) {
        return {Kind::token, token, opacity};
    }
    static constexpr ColorRef white(double opacity) { return {Kind::white, ColorToken::brand, opacity}; }
    static constexpr ColorRef clear() { return {}; }

    friend constexpr bool operator==(const ColorRef&, const ColorRef&) = default;
};

// One painted glass surface: a rounded shape (continuous corners), its
// optional tint and whether it reacts as an interactive control.
struct GlassStyle {
    bool drawn = true;
    std::optional<ColorRef> tint;
    bool interactive = false;
    double cornerRadius = DesignSystem::Radius::lg;

    friend bool operator==(const GlassStyle&, const GlassStyle&) = default;
};

struct HoverGlass {
    GlassStyle glass;
    bool highlighted = false;
    // About the centre; 1 except while an enabled control is hovered.
    double scale = 1;

    friend bool operator==(const HoverGlass&, const HoverGlass&) = default;
};

namespace surfaces {

// Controls: radius 16; active makes it interactive.
GlassStyle liquidGlassControl(std::optional<ColorRef> tint, bool isActive);

// A control that lights up under the pointer: never while disabled; with no
// tint the highlight is surfaceHover at 45 %; without `showsBackground`
// nothing is drawn at rest.
HoverGlass hoverableControl(bool isEnabled, bool isActive, bool isHovering, std::optional<ColorRef> tint,
                            bool showsBackground);

// The press feedback of plain buttons.
constexpr double scaleButtonScale(bool pressed) {
    return pressed ? 0.98 : 1.0;
}

// The solid surface behind detail content.
struct DetailSurface {
    ColorToken fill = ColorToken::surfaceElevated;
    double cornerRadius = DesignSystem::Radius::lg;
};

} // namespace surfaces

// A list row's background, by the first state that applies: active or
// selected, hovered, resting.
struct RowBackgroundStyle {
    ColorRef fill;
    ColorRef border;
    double cornerRadius = 16;
    double borderWidth = 1;

    friend bool operator==(const RowBackgroundStyle&, const RowBackgroundStyle&) = default;
};
RowBackgroundStyle securityRowBackground(bool isActive, bool isSelected, bool isHovering);

enum class FolderIconKind { standard, workspace };

struct FolderIconGeometry {
    double glyph;
    double badge;
    double badgeOffset;
};
FolderIconGeometry folderIconGeometry(double size);

struct IconTileGeometry {
    double cornerRadius;
    double symbolSize;
    double startOpacity;
    double endOpacity;
};
IconTileGeometry iconTileGeometry(double size);

struct SheetRect {
    double x;
    double y;
    double width;
    double height;
    friend bool operator==(const SheetRect&, const SheetRect&) = default;
};

struct SheetSize {
    double width;
    double height;
};

// Where a resizable sheet goes once its maximum applies (top-left screen
// coordinates): its top edge stays, it is centred on its parent when it has
// one; none when it already fits. A minimum never enlarges it.
std::optional<SheetRect> resizableSheetTarget(SheetRect window, std::optional<SheetSize> maxSize,
                                              std::optional<SheetRect> parent);

// The frame of a detail view: stretched into a pane when embedded, else a
// resizable sheet of at least 500 x 500 that starts at 600 x 700.
struct DetailFrame {
    bool resizableSheet;
    double minWidth;
    std::optional<double> idealWidth;
    double minHeight;
    std::optional<double> idealHeight;
};
DetailFrame vaultDetailMacFrame(bool embedded);

enum class HapticImpactStyle { light, medium, heavy, soft, rigid };
enum class HapticNotificationType { success, warning, error };

// Feedback hooks the actions call at their moment; desktops have no haptic
// engine, so each returns at once and does nothing. Having no state, the
// shared one is a constant, built by nobody.
class HapticManager {
public:
    static const HapticManager& shared() noexcept;
    void impact(HapticImpactStyle) const noexcept {}
    void notification(HapticNotificationType) const noexcept {}
    void selection() const noexcept {}
};

} // namespace quorvel
