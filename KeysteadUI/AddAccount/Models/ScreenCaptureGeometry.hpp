#pragma once

#include <optional>

namespace quorvel {

// A rectangle in desktop coordinates: points, origin at the top-left corner
// of the whole desktop, y growing downwards (as X11 and Qt have them).
struct CaptureRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// What the screen stream grabs: the part of the viewfinder on its display,
// relative to the display's top-left corner, and the frame's size in pixels.
struct CaptureConfiguration {
    CaptureRect source;
    int pixelWidth = 0;
    int pixelHeight = 0;
    friend bool operator==(const CaptureConfiguration&, const CaptureConfiguration&) = default;
};

// None when the viewfinder and the display do not overlap. Pixel sizes are
// the point sizes times the backing scale, truncated.
std::optional<CaptureConfiguration> captureConfiguration(const CaptureRect& viewfinder,
                                                         const CaptureRect& display, double backingScale);

// The stream's failure texts.
struct ScreenStreamTexts {
    static constexpr const char* noWindow = "No window found for viewfinder";
    static constexpr const char* noDisplay = "No display found for viewfinder";
    static constexpr const char* outsideDisplay = "Viewfinder is outside the selected display";
    static constexpr const char* displayUnavailable = "Viewfinder display is unavailable.";
    static constexpr const char* startFailedPrefix = "Failed to start stream: ";
    static constexpr const char* updateFailedPrefix = "Failed to update preview: ";
};

} // namespace quorvel
