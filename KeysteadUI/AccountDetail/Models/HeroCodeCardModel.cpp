/*
 * Holds the display logic of the large code card, apart from any widget. Static functions turn a
 * code and the time left into glyphs, spoken text and a ring, while the instance tracks whether a
 * copy has just happened. Copying sets that state, and work given to the scheduler clears it; both
 * changes are announced through onChange, after which the texts, symbol and colours can be read
 * again.
 */
#include "KeysteadUI/AccountDetail/Models/HeroCodeCardModel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

CircularCountdownModel::CircularCountdownModel(double value, std::optional<int> seconds)
    : secondsRemaining(seconds) {
    // Not a number needs its own test: std::min would hand it through, and the percentage below
    // would then convert it to an int. Zero left of a zero period gives such a value.
    double clamped = std::isnan(value) ? 1.0 : std::min(value, 1.0);
    if (clamped < 0) {
        clamped = 0;
    }
    progress = clamped;
}

// Each bound belongs to the lower band: of 30 seconds, 15 left is already warning and 6 left is
// danger.
ColorToken CircularCountdownModel::arcColor() const noexcept {
    if (progress > 0.5) {
        return DesignSystem::Colors::success;
    }
    if (progress > 0.2) {
        return DesignSystem::Colors::warning;
    }
    return DesignSystem::Colors::danger;
}

std::string CircularCountdownModel::accessibilityValue() const {
    if (secondsRemaining) {
        return std::to_string(*secondsRemaining) + " seconds";
    }
    return std::to_string(static_cast<int>(progress * 100)) + " percent";
}

HeroCodeCardModel::HeroCodeCardModel(Scheduler& scheduler, std::function<void()> onCopy)
    : scheduler_(scheduler), onCopy_(std::move(onCopy)) {}

std::vector<HeroCodeGlyph> HeroCodeCardModel::codeLine(std::string_view code) {
    std::vector<HeroCodeGlyph> glyphs;
    glyphs.reserve(code.size());
    for (std::size_t position = 0; position < code.size(); ++position) {
        HeroCodeGlyph glyph;
        glyph.text = std::string(1, code[position]);
        // Only six-character codes are split: "123456" gets its gap before the 4, while an
        // eight-digit code runs on unbroken.
        glyph.gapBefore = position == 3 && code.size() == 6;
        if (code[position] >= '0' && code[position] <= '9') {
            glyph.digit = code[position] - '0';
        }
        glyphs.push_back(std::move(glyph));
    }
    return glyphs;
}

std::string HeroCodeCardModel::accessibilityLabel(std::string_view issuer) {
    return "One-time password for " + std::string(issuer);
}

std::string HeroCodeCardModel::accessibilityValue(std::string_view code) {
    // Splits where the shown line has its gap: "123456" becomes "123 456".
    if (code.size() == 6) {
        return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
    }
    return std::string(code);
}

int HeroCodeCardModel::wholeSeconds(double remaining) {
    if (std::isnan(remaining)) {
        return 0;
    }
    // Clamped before the conversion: beyond an int it would be undefined.
    const double limited =
        std::clamp(std::trunc(remaining), static_cast<double>(std::numeric_limits<int>::min()),
                   static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(limited);
}

CircularCountdownModel HeroCodeCardModel::ring(double remaining, double period) {
    // The ring keeps the fraction and the seconds drop it: 12.6 left of 30 gives a progress of
    // 0.42 and 12 seconds.
    return CircularCountdownModel(remaining / period, wholeSeconds(remaining));
}

std::string HeroCodeCardModel::countdownText(double remaining, bool showCountdown) const {
    // Comes first so that a copy is confirmed with or without a countdown.
    if (justCopied_) {
        return "Copied!";
    }
    if (!showCountdown) {
        return "Click to copy";
    }
    return "Expires in " + std::to_string(wholeSeconds(remaining)) + "s";
}

// The owner's callback runs before the state changes, so listeners hear of the copy only after it
// was made. Both callbacks may be unset, and calling an empty std::function would throw.
void HeroCodeCardModel::copy() {
    if (onCopy_) {
        onCopy_();
    }
    justCopied_ = true;
    if (onChange) {
        onChange();
    }
    resets_.push_back(scheduler_.after(copiedSeconds, [this] {
        justCopied_ = false;
        if (onChange) {
            onChange();
        }
    }));
}

} // namespace quorvel
