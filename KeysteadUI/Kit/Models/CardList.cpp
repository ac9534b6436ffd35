/*
 * Answers what a card shows at the moment and keeps the view state that outlives a rebuild of the
 * list. Descriptions are only read here; what the person changed lives in a map keyed by card id,
 * with the hovered id held beside it. The toggles create a card's entry on first use, and `retain`
 * drops entries whose cards are gone.
 */
#include "KeysteadUI/Kit/Models/CardList.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace quorvel {

std::string countdownText(double secondsLeft) {
    // Rounding up keeps zero for when the time has run out: 0.2 shows 0:00:01, and 3722.4 becomes
    // 3723, shown as 1:02:03.
    const auto total = secondsLeft > 0 ? static_cast<long long>(std::ceil(secondsLeft)) : 0LL;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

const CardDetailFold* CardDescription::foldAt(std::size_t line) const noexcept {
    const auto found = std::find_if(detailFolds.begin(), detailFolds.end(),
                                    [&](const CardDetailFold& fold) { return fold.line == line; });
    return found == detailFolds.end() ? nullptr : &*found;
}

bool CardDescription::showsDetails(const CardViewState& state) const noexcept {
    return isExpandable() && (detailsAlwaysShown || state.isExpanded);
}

bool detailLineShown(const CardDescription& card, const CardViewState& state, std::size_t line) {
    for (const auto& fold : card.detailFolds) {
        const bool open = state.openFolds.contains(fold.id);
        const std::size_t collapsedEnd = fold.line + 1 + fold.collapsedLines;
        if (line > fold.line && line < collapsedEnd) {
            return !open;
        }
        if (line >= collapsedEnd && line < collapsedEnd + fold.expandedLines) {
            return open;
        }
    }
    return true;
}

CardViewState CardListViewState::state(const std::string& id) const {
    const auto found = states_.find(id);
    return found == states_.end() ? CardViewState{} : found->second;
}

void CardListViewState::retain(const std::vector<CardDescription>& cards) {
    std::unordered_set<std::string> shown;
    for (const auto& card : cards) {
        shown.insert(card.id);
    }
    std::erase_if(states_, [&](const auto& entry) { return !shown.contains(entry.first); });
    // A hovered id left behind would make the next `setHovered` recreate the entry just erased.
    if (hovered_ && !shown.contains(*hovered_)) {
        hovered_.reset();
    }
}

bool CardListViewState::toggleExpanded(const CardDescription& card) {
    if (!card.isExpandable()) {
        return false;
    }
    auto& state = states_[card.id];
    state.isExpanded = !state.isExpanded;
    return true;
}

bool CardListViewState::toggleFold(const CardDescription& card, const std::string& foldID) {
    if (std::none_of(card.detailFolds.begin(), card.detailFolds.end(),
                     [&](const CardDetailFold& fold) { return fold.id == foldID; })) {
        return false;
    }
    auto& open = states_[card.id].openFolds;
    // `erase` returns how many ids it removed, so zero means the fold was closed and now opens.
    if (!open.erase(foldID)) {
        open.insert(foldID);
    }
    return true;
}

std::vector<std::string> CardListViewState::setHovered(const std::optional<std::string>& id) {
    if (id == hovered_) {
        return {};
    }
    std::vector<std::string> changed;
    if (hovered_) {
        states_[*hovered_].isHovered = false;
        changed.push_back(*hovered_);
    }
    hovered_ = id;
    if (id) {
        states_[*id].isHovered = true;
        changed.push_back(*id);
    }
    return changed;
}

} // namespace quorvel
