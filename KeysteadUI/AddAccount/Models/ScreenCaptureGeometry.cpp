/*
 * Clips the viewfinder to its display and gives the overlap relative to that display, with its
 * size in pixels; no overlap, or one under a pixel either way, gives nothing.
 */
#include "KeysteadUI/AddAccount/Models/ScreenCaptureGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

int truncatedPixels(double value) {
    // Written as a negated test so that NaN also gives 0; casting NaN to int would be undefined.
    if (!(value > 0)) {
        return 0;
    }
    return static_cast<int>(
        std::min(std::trunc(value), static_cast<double>(std::numeric_limits<int>::max())));
}

} // namespace

std::optional<CaptureConfiguration> captureConfiguration(const CaptureRect& viewfinder,
                                                         const CaptureRect& display, double backingScale) {
    const double left = std::max(viewfinder.x, display.x);
    const double top = std::max(viewfinder.y, display.y);
    const double right = std::min(viewfinder.x + viewfinder.width, display.x + display.width);
    const double bottom = std::min(viewfinder.y + viewfinder.height, display.y + display.height);
    const double width = right - left;
    const double height = bottom - top;
    if (!(width > 0) || !(height > 0)) {
        return std::nullopt;
    }
    CaptureConfiguration configuration;
    // A viewfinder at x 1900, 300 wide, on a display at x 1920 overlaps from 1920 to 2200: source
    // x 0, width 280, and 420 pixels at scale 1.5.
    configuration.source = {left - display.x, top - display.y, width, height};
    configuration.pixelWidth = truncatedPixels(width * backingScale);
    configuration.pixelHeight = truncatedPixels(height * backingScale);
    if (configuration.pixelWidth <= 0 || configuration.pixelHeight <= 0) {
        return std::nullopt;
    }
    return configuration;
}

} // namespace quorvel
