/*
 * Computes the look and geometry of surfaces, rows, icons and sheets as plain values from the
 * state passed in. Nothing is drawn or remembered here, so a caller asks again whenever hover,
 * selection or size changes.
 */
#include "KeysteadUI/Kit/Models/SurfaceStyles.hpp"

#include <algorithm>

namespace quorvel {

namespace surfaces {

GlassStyle liquidGlassControl(std::optional<ColorRef> tint, bool isActive) {
    return {true, tint, isActive, DesignSystem::Radius::md};
}

namespace {

// A tint given by the caller wins even while highlighted; the hover colour only fills in for a
// missing one.
std::optional<ColorRef> highlightTint(bool highlighted, std::optional<ColorRef> tint) {
    if (highlighted && !tint) {
        return ColorRef::of(ColorToken::surfaceHover, 0.45);
    }
    return tint;
}

} // namespace

HoverGlass hoverableControl(bool isEnabled, bool isActive, bool isHovering, std::optional<ColorRef> tint,
                            bool showsBackground) {
    const bool highlighted = isEnabled && (isActive || isHovering);
    HoverGlass result;
    result.highlighted = highlighted;
    // Growth follows the pointer alone: an active control that is not hovered is highlighted but
    // stays at 1.0.
    result.scale = isEnabled && isHovering ? 1.01 : 1.0;
    // Any tint is dropped in this case; the radius is still set because GlassStyle would otherwise
    // default to lg.
    if (!showsBackground && !highlighted) {
        result.glass.drawn = false;
        result.glass.cornerRadius = DesignSystem::Radius::md;
        return result;
    }
    result.glass = liquidGlassControl(highlightTint(highlighted, tint), highlighted);
    return result;
}

} // namespace surfaces

RowBackgroundStyle securityRowBackground(bool isActive, bool isSelected, bool isHovering) {
    if (isActive || isSelected) {
        return {ColorRef::of(ColorToken::brand, 0.10), ColorRef::of(ColorToken::brand, 0.50)};
    }
    if (isHovering) {
        return {ColorRef::of(ColorToken::listRowHover), ColorRef::white(0.14)};
    }
    // The resting border is clear rather than absent, so its width stays 1 in every state.
    return {ColorRef::of(ColorToken::listRow), ColorRef::clear()};
}

FolderIconGeometry folderIconGeometry(double size) {
    const double glyph = size * 0.74;
    // Badge and offset scale with the glyph, not the full size: 50 gives a glyph of 37, a badge of
    // 15.54 and an offset of 4.44.
    return {glyph, glyph * 0.42, glyph * 0.12};
}

IconTileGeometry iconTileGeometry(double size) {
    return {size * 0.3, size * 0.42, 0.28, 0.12};
}

std::optional<SheetRect> resizableSheetTarget(SheetRect window, std::optional<SheetSize> maxSize,
                                              std::optional<SheetRect> parent) {
    if (!maxSize) {
        return std::nullopt;
    }
    const double width = std::min(window.width, maxSize->width);
    const double height = std::min(window.height, maxSize->height);
    if (window.width <= width && window.height <= height) {
        return std::nullopt;
    }
    // A window 800 x 600 with a maximum of 600 x 700 becomes 600 x 600; over a parent at x 0, 1000
    // wide, it lands at x 200.
    const double x = parent ? parent->x + parent->width / 2 - width / 2 : window.x;
    return SheetRect{x, window.y, width, height};
}

DetailFrame vaultDetailMacFrame(bool embedded) {
    if (embedded) {
        return {false, 0, std::nullopt, 0, std::nullopt};
    }
    // Fields run minimum then ideal width, then minimum and ideal height.
    return {true, 500, 600, 500, 700};
}

namespace {
constexpr HapticManager sharedHaptics;
} // namespace

const HapticManager& HapticManager::shared() noexcept {
    return sharedHaptics;
}

} // namespace quorvel
