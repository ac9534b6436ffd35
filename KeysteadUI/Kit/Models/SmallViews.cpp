/*
 * Formats badge counts and times the delayed placeholder.
 */
#include "KeysteadUI/Kit/Models/SmallViews.hpp"

namespace quorvel {

std::string statBadgeText(std::int64_t count) {
    return std::to_string(count);
}

void DelayedLoadingSkeleton::appear() {
    isVisible_ = false;
    // Replacing the handle cancels an earlier pending reveal; owning it keeps the captured `this`
    // valid. 150,000,000 ns becomes 0.15 s.
    reveal_ = scheduler_.after(static_cast<double>(delayNanoseconds_) / 1e9, [this] {
        isVisible_ = true;
        if (onReveal) {
            onReveal();
        }
    });
}

void DelayedLoadingSkeleton::disappear() {
    reveal_.reset();
}

} // namespace quorvel
