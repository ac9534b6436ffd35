#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"
#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One shown character of a code: a digit rolls to its value, anything else
// is plain text.
struct HeroCodeGlyph {
    std::string text;
    std::optional<int> digit;
    // A 12-point gap comes first (the middle of a six-character code).
    bool gapBefore = false;
    friend bool operator==(const HeroCodeGlyph&, const HeroCodeGlyph&) = default;
};

// The countdown ring of a code: what is left of its period.
struct CircularCountdownModel {
    double progress;
    std::optional<int> secondsRemaining;

    // The share is clamped to 0 ... 1; not a number counts as full.
    CircularCountdownModel(double progress, std::optional<int> secondsRemaining);
    ColorToken arcColor() const noexcept;
    std::string accessibilityLabel() const { return "Time remaining"; }
    std::string accessibilityValue() const;
};

// What the large code card shows: the code line, the copy symbol, the
// countdown line and its accessibility texts, and the copied state that
// lasts 1.5 s after each copy.
class HeroCodeCardModel {
public:
    static constexpr double copiedSeconds = 1.5;

    HeroCodeCardModel(Scheduler& scheduler, std::function<void()> onCopy);

    static std::vector<HeroCodeGlyph> codeLine(std::string_view code);
    static std::string accessibilityLabel(std::string_view issuer);
    static std::string accessibilityValue(std::string_view code);
    static constexpr const char* accessibilityHint = "Activate to copy";
    // Whole seconds left, truncated toward zero.
    static int wholeSeconds(double remaining);
    static CircularCountdownModel ring(double remaining, double period);
    std::string countdownText(double remaining, bool showCountdown) const;
    std::string copySymbol() const { return justCopied_ ? "checkmark.circle.fill" : "doc.on.doc"; }
    ColorToken copySymbolColor() const {
        return justCopied_ ? DesignSystem::Colors::success : DesignSystem::Colors::textTertiary;
    }
    ColorToken digitColor() const {
        return justCopied_ ? DesignSystem::Colors::success : DesignSystem::Colors::accent;
    }
    ColorToken countdownTextColor() const {
        return justCopied_ ? DesignSystem::Colors::success : DesignSystem::Colors::textSecondary;
    }

    bool justCopied() const noexcept { return justCopied_; }
    // Calls the owner's copy, then shows the copied state; an earlier copy's
    // reset still runs at its time.
    void copy();
    // Called when the copied state changes.
    std::function<void()> onChange;

private:
    Scheduler& scheduler_;
    std::function<void()> onCopy_;
    bool justCopied_ = false;
    std::vector<ScheduledWorkHandle> resets_;
};

} // namespace quorvel
