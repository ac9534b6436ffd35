#pragma once

#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class DragEdgeAutoScrollDirection { up, down };

// Turns a pointer position in a drop area into a scroll direction: short
// areas never scroll; near the top scrolls up, near the bottom down, the top
// band winning where both overlap.
struct DragEdgeAutoScrollPolicy {
    double edgeThreshold = 72;
    double minimumContainerHeight = 140;

    std::optional<DragEdgeAutoScrollDirection> direction(double y, double height) const noexcept;
};

struct ScrollGeometry {
    double documentHeight;
    double clipHeight;
    double offset;
};

// The scrolled list as the scroller sees it; the scroller holds it weakly,
// so a list that went away while a timer ran is left alone.
class AutoScrollTarget {
public:
    virtual ~AutoScrollTarget() = default;
    // None when the list has no document to scroll.
    virtual std::optional<ScrollGeometry> scrollGeometry() const = 0;
    virtual void setScrollOffset(double offset) = 0;
};

// One step from `current`: clamped between the top and the last offset
// that still fills the clip; the same offset means nothing moves.
double nextScrollOffset(const ScrollGeometry& geometry, DragEdgeAutoScrollDirection direction,
                        double pointsPerTick) noexcept;

// Scrolls a list in small steps while a drag rests near one of its edges:
// idle without a direction, a repeating tick while one is set.
class DragEdgeAutoScroller {
public:
    static constexpr double tickInterval = 0.02;
    static constexpr double pointsPerTick = 18.0;

    explicit DragEdgeAutoScroller(Scheduler& scheduler) : scheduler_(scheduler) {}

    void update(std::optional<DragEdgeAutoScrollDirection> direction);
    void stop();
    void handleTimerTick();

    void setScrollView(std::weak_ptr<AutoScrollTarget> target) { scrollView_ = std::move(target); }
    std::optional<DragEdgeAutoScrollDirection> direction() const noexcept { return direction_; }
    // Test hook: tests see whether the scroll timer runs.
    bool hasTimer() const noexcept { return timer_ != nullptr; }

private:
    Scheduler& scheduler_;
    ScheduledWorkHandle timer_;
    std::optional<DragEdgeAutoScrollDirection> direction_;
    std::weak_ptr<AutoScrollTarget> scrollView_;
};

// Which drop target a list highlights: a folder row, or the unfiled area.
struct DropTargetFeedbackState {
    std::optional<std::string> activeFolderPath;
    bool isTargetingUnfiled = false;

    friend bool operator==(const DropTargetFeedbackState&, const DropTargetFeedbackState&) = default;
};

} // namespace quorvel
