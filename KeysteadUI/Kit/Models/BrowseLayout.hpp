#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The orders a browse list offers; each screen names them and says what
// each one sorts by.
enum class BrowseSortOrder { name, recent };

struct WidthRange {
    double lower;
    double upper;
};

// The divider between a list column and its detail pane: the column width it
// applies while dragged or adjusted, and the drag's starting width.
class ResizableHandle {
public:
    static constexpr double lineWidth = 1;
    static constexpr double hitWidth = 10;
    static constexpr double accessibilityStep = 16;

    // The width to write for a proposal: rounded half away from zero, then
    // clamped into `range`; none when that is the current width already.
    static std::optional<double> applyWidth(double proposed, WidthRange range, double current);

    // A drag's change: measured from the width at the drag's start, never
    // from the previous change. Returns what applyWidth says.
    std::optional<double> dragChanged(double translationX, WidthRange range, double current);
    // The end of a drag: the start is forgotten and the commit gets the
    // current width, changed or not.
    double dragEnded(double current);
    bool isDragging() const noexcept { return startWidth_.has_value(); }

    enum class Adjustment { increment, decrement, other };
    // The width an accessibility adjustment writes, if any; the commit
    // follows every adjustment whatever it changed.
    static std::optional<double> adjusted(Adjustment adjustment, WidthRange range, double current);

    // "480 points" for the accessibility value.
    static std::string accessibilityValue(double width);

private:
    std::optional<double> startWidth_;
};

struct FlowSize {
    double width;
    double height;
    friend bool operator==(const FlowSize&, const FlowSize&) = default;
};

struct FlowFrame {
    double x;
    double y;
    double width;
    double height;
    friend bool operator==(const FlowFrame&, const FlowFrame&) = default;
};

struct FlowArrangement {
    std::vector<FlowFrame> frames;
    FlowSize size;
};

// Places items left to right and wraps them onto further lines, as the
// list header lays out its title and buttons. `measure` gives an item's
// size for a proposed width (none: its ideal size).
class BrowseHeaderFlowLayout {
public:
    using Measure = std::function<FlowSize(std::size_t item, std::optional<double> proposedWidth)>;

    BrowseHeaderFlowLayout(double spacing, double lineSpacing)
        : spacing_(spacing), lineSpacing_(lineSpacing) {}

    // `proposedWidth` none (or infinite): items never wrap.
    FlowArrangement arrange(std::optional<double> proposedWidth, std::size_t count,
                            const Measure& measure) const;

    double spacing() const noexcept { return spacing_; }
    double lineSpacing() const noexcept { return lineSpacing_; }

private:
    double spacing_;
    double lineSpacing_;
};

struct AdaptiveSearchWidthInputs {
    double detailPaneWidth;
    bool isAppSidebarCollapsed;
    double additionalTrailingReserve;
    double expandedReserve;
    double collapsedReserve;
    double minWidth;
};

// The toolbar search field's width: what the split view leaves after the
// sidebar's reserve, at least `minWidth`; 560 before the first measurement.
double adaptiveSearchFieldWidth(const AdaptiveSearchWidthInputs& inputs) noexcept;

} // namespace quorvel
