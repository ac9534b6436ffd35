/*
 * Scrolls a list while a drag rests near its top or bottom edge. The policy turns a pointer
 * position into a direction, the scroller keeps a repeating timer while a direction is set, and
 * each tick reads the list's geometry afresh and moves it one clamped step.
 */
#include "KeysteadUI/Kit/Models/DragAutoScroll.hpp"

namespace quorvel {

std::optional<DragEdgeAutoScrollDirection> DragEdgeAutoScrollPolicy::direction(double y,
                                                                               double height) const noexcept {
    if (height < minimumContainerHeight) {
        return std::nullopt;
    }
    // At a height of 140 the bands overlap from 68 to 72, and this test coming first makes y = 70
    // scroll up.
    if (y <= edgeThreshold) {
        return DragEdgeAutoScrollDirection::up;
    }
    if (y >= height - edgeThreshold) {
        return DragEdgeAutoScrollDirection::down;
    }
    return std::nullopt;
}

double nextScrollOffset(const ScrollGeometry& geometry, DragEdgeAutoScrollDirection direction,
                        double pointsPerTick) noexcept {
    const double maximum = std::max(0.0, geometry.documentHeight - geometry.clipHeight);
    const double step = direction == DragEdgeAutoScrollDirection::down ? pointsPerTick : -pointsPerTick;
    double next = geometry.offset + step;
    // Written as a negation so that a NaN offset also becomes 0.
    if (!(next > 0)) {
        next = 0;
    }
    return std::min(next, maximum);
}

void DragEdgeAutoScroller::update(std::optional<DragEdgeAutoScrollDirection> direction) {
    if (!direction_) {
        if (!direction) {
            return;
        }
        direction_ = direction;
    } else {
        if (direction == direction_) {
            return;
        }
        direction_ = direction;
        if (!direction) {
            timer_.reset();
            return;
        }
    }
    // A reversal keeps the running timer; the next tick reads the new direction.
    if (timer_) {
        return;
    }
    timer_ = scheduler_.every(tickInterval, [this] { handleTimerTick(); });
}

void DragEdgeAutoScroller::stop() {
    if (!direction_) {
        return;
    }
    direction_.reset();
    timer_.reset();
}

void DragEdgeAutoScroller::handleTimerTick() {
    if (!direction_) {
        return;
    }
    const auto target = scrollView_.lock();
    if (!target) {
        return;
    }
    const auto geometry = target->scrollGeometry();
    if (!geometry) {
        return;
    }
    const double next = nextScrollOffset(*geometry, *direction_, pointsPerTick);
    // At either end the clamped offset is unchanged, so the list is not touched, though the timer
    // keeps running.
    if (next != geometry->offset) {
        target->setScrollOffset(next);
    }
}

} // namespace quorvel
