#pragma once

#include "KeysteadUI/Kit/Models/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// The empty state of a list or pane. A button shows only when both its
// title and its action are given.
struct EmptyStateContent {
    std::string icon;
    std::string title;
    std::string description;
    std::optional<std::string> actionTitle;
    std::function<void()> action;
    std::optional<std::string> secondaryActionTitle;
    std::string secondarySystemImage;
    std::function<void()> secondaryAction;

    static constexpr double descriptionMaxWidth = 280;
    static constexpr const char* mainButtonSymbol = "plus";

    bool showsMainButton() const { return actionTitle.has_value() && static_cast<bool>(action); }
    bool showsSecondaryButton() const {
        return secondaryActionTitle.has_value() && static_cast<bool>(secondaryAction);
    }
};

// A badge's text for a count: plain decimal, no grouping.
std::string statBadgeText(std::int64_t count);

// Shows a loading placeholder only when loading lasts longer than a short
// delay: hidden at every appearance, shown (with a fade) once the delay has
// passed while still on screen.
class DelayedLoadingSkeleton {
public:
    DelayedLoadingSkeleton(Scheduler& scheduler, std::uint64_t delayNanoseconds)
        : scheduler_(scheduler), delayNanoseconds_(delayNanoseconds) {}

    void appear();
    void disappear();
    bool isVisible() const noexcept { return isVisible_; }
    // Called when the placeholder fades in.
    std::function<void()> onReveal;

private:
    Scheduler& scheduler_;
    std::uint64_t delayNanoseconds_;
    bool isVisible_ = false;
    ScheduledWorkHandle reveal_;
};

} // namespace quorvel
