/*
 * Builds the log line of one refresh: each lap is measured from the one before, and the line puts
 * a total measured from construction ahead of them.
 */
#include "KeysteadUI/AccessCenter/Models/AccessCenterLoadTiming.hpp"

#include "Platform/Log/Log.hpp"

namespace quorvel {

// The clock is read through clock_, since the parameter is already moved from; this needs clock_
// declared before start_ and mark_.
AccessCenterLoadTiming::AccessCenterLoadTiming(Clock clock)
    : clock_(std::move(clock)), start_(clock_()), mark_(start_) {}

std::int64_t AccessCenterLoadTiming::wholeMilliseconds(std::chrono::nanoseconds elapsed) noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void AccessCenterLoadTiming::lap(std::string_view label) {
    const auto now = clock_();
    laps_.push_back(std::string(label) + "=" + std::to_string(wholeMilliseconds(now - mark_)) + "ms");
    mark_ = now;
}

std::string AccessCenterLoadTiming::line(std::string_view label) const {
    std::string joined;
    for (const auto& lap : laps_) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += lap;
    }
    // Laps taken through add may overlap the others, and each is cut to whole milliseconds, so the
    // laps need not sum to the total.
    return "Access Center " + std::string(label) +
           " total=" + std::to_string(wholeMilliseconds(clock_() - start_)) + "ms " + joined;
}

std::string AccessCenterLoadTiming::finish(std::string_view label) const {
    static const platform::Log log("AccessCenter");
    auto text = line(label);
    log.info(text);
    return text;
}

} // namespace quorvel
