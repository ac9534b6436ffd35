/*
 * Works out widths and positions for a browsing screen without touching any widget: a draggable
 * divider, a header whose items flow onto lines, and a search field. The divider functions all
 * pass through applyWidth and return a width only when it differs from the current one, leaving
 * the caller to store it. The only state kept between calls is the width at which a drag began.
 */
#include "KeysteadUI/Kit/Models/BrowseLayout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace quorvel {

std::optional<double> ResizableHandle::applyWidth(double proposed, WidthRange range, double current) {
    // std::round rounds halves away from zero: 480.5 gives 481, -0.5 gives -1.
    const double clamped = std::min(range.upper, std::max(range.lower, std::round(proposed)));
    // With a range of 200 to 480 and a current width of 480, a proposal of 500 clamps to 480 and
    // reports no change.
    if (clamped == current) {
        return std::nullopt;
    }
    return clamped;
}

std::optional<double> ResizableHandle::dragChanged(double translationX, WidthRange range, double current) {
    // The translation counts from the start of the drag, so the starting width is kept: from 300,
    // translations of 10 and then 25 give 310 and 325, not 335.
    if (!startWidth_) {
        startWidth_ = current;
    }
    return applyWidth(*startWidth_ + translationX, range, current);
}

double ResizableHandle::dragEnded(double current) {
    // Without this reset the next drag would begin from the old starting width.
    startWidth_.reset();
    return current;
}

std::optional<double> ResizableHandle::adjusted(Adjustment adjustment, WidthRange range, double current) {
    switch (adjustment) {
    case Adjustment::increment:
        return applyWidth(current + accessibilityStep, range, current);
    case Adjustment::decrement:
        return applyWidth(current - accessibilityStep, range, current);
    case Adjustment::other:
        break;
    }
    return std::nullopt;
}

std::string ResizableHandle::accessibilityValue(double width) {
    // The cast drops the fraction: 300.9 reads as "300 points".
    return std::to_string(static_cast<long long>(width)) + " points";
}

// Tries an item at its ideal size, then squeezed into the rest of the line, then on a new line.
// With width 100, spacing 10 and line spacing 5, a 60 by 20 item leaves 30; a next item that
// cannot get below 40 moves to x 0, y 25. Without a finite width everything stays on one line.
FlowArrangement BrowseHeaderFlowLayout::arrange(std::optional<double> proposedWidth, std::size_t count,
                                                const Measure& measure) const {
    const bool bounded = proposedWidth && std::isfinite(*proposedWidth);
    const double width = bounded ? *proposedWidth : std::numeric_limits<double>::infinity();
    FlowArrangement result;
    result.frames.reserve(count);
    double x = 0;
    double y = 0;
    double lineHeight = 0;
    double widest = 0;
    for (std::size_t item = 0; item < count; ++item) {
        const auto ideal = measure(item, std::nullopt);
        FlowSize used = ideal;
        if (bounded && x > 0) {
            const double remaining = std::max(0.0, width - x);
            if (ideal.width <= remaining) {
                used = {std::min(width, ideal.width), ideal.height};
            } else {
                const auto compressed = measure(item, remaining);
                if (compressed.width <= remaining) {
                    used = {std::min(width, compressed.width), compressed.height};
                } else {
                    y += lineHeight + lineSpacing_;
                    lineHeight = 0;
                    x = 0;
                    const auto wrapped = measure(item, width);
                    used = {std::min(width, wrapped.width), wrapped.height};
                }
            }
        } else if (bounded && ideal.width > width) {
            const auto fitted = measure(item, width);
            used = {std::min(width, fitted.width), fitted.height};
        }
        result.frames.push_back({x, y, used.width, used.height});
        lineHeight = std::max(lineHeight, used.height);
        x += used.width + spacing_;
        // Takes off the gap already added after this item, so the width ends at its edge.
        widest = std::max(widest, x - spacing_);
    }
    result.size = {bounded ? width : widest, y + lineHeight};
    return result;
}

double adaptiveSearchFieldWidth(const AdaptiveSearchWidthInputs& inputs) noexcept {
    // NaN fails the comparison too, as before the first measurement.
    if (inputs.detailPaneWidth > 0) {
        const double reserve =
            inputs.isAppSidebarCollapsed ? inputs.collapsedReserve : inputs.expandedReserve;
        // For example, a pane of 900 less reserves of 200 and 50 gives 650; a pane of 400 would
        // give 150, so a minimum of 300 wins.
        const double available = inputs.detailPaneWidth - (reserve + inputs.additionalTrailingReserve);
        return std::max(inputs.minWidth, available);
    }
    return 560;
}

} // namespace quorvel
