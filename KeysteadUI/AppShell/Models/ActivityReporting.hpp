#pragma once

#include <functional>
#include <limits>

namespace quorvel {

// Which input counts as the person's activity, and how often it is reported:
// key presses, mouse-button presses and scrolling, at most once per
// interval however fast they come. Mouse movement, key releases and
// modifier changes are not activity.
class ActivityReporting {
public:
    static constexpr double minimumActivityInterval = 0.25;

    enum class Input { keyDown, keyUp, modifierChange, mouseDown, mouseUp, mouseMove, scroll, other };

    static constexpr bool isActivity(Input input) noexcept {
        return input == Input::keyDown || input == Input::mouseDown || input == Input::scroll;
    }

    // `onActivity` is told of reported activity; `now` gives seconds.
    ActivityReporting(std::function<double()> now, std::function<void()> onActivity)
        : now_(std::move(now)), onActivity_(std::move(onActivity)) {}

    // Every input of the app's windows; true when it was reported. The
    // input itself always goes on to its window.
    bool handle(Input input) {
        if (!isActivity(input)) {
            return false;
        }
        const double now = now_();
        if (now - lastActivity_ < minimumActivityInterval) {
            return false;
        }
        lastActivity_ = now;
        onActivity_();
        return true;
    }

private:
    std::function<double()> now_;
    std::function<void()> onActivity_;
    double lastActivity_ = -std::numeric_limits<double>::infinity();
};

} // namespace quorvel
