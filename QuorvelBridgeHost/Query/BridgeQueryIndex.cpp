#include "QuorvelBridgeHost/Query/BridgeQueryIndex.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace text = platform::text;

namespace {

std::string lowered(std::string_view value) {
    return text::lowercased(text::nfc(value));
}

// The record when the texts name exactly one; none when they name none or
// several.
std::optional<std::size_t> onlyRecord(const std::vector<std::size_t>& records) {
    return records.size() == 1 ? std::optional(records.front()) : std::nullopt;
}

void addOnce(std::vector<std::size_t>& records, std::size_t index) {
    // Records arrive in order, so a repeat is the last one.
    if (records.empty() || records.back() != index) {
        records.push_back(index);
    }
}

} // namespace

BridgeQueryIndex::BridgeQueryIndex(const std::vector<std::string>& identifiers,
                                   const std::vector<std::vector<std::string>>& candidateTexts) {
    for (std::size_t index = 0; index < identifiers.size(); ++index) {
        firstWithIdentifier_.emplace(identifiers[index], index);
    }
    loweredTexts_.reserve(candidateTexts.size());
    for (std::size_t index = 0; index < candidateTexts.size(); ++index) {
        auto& texts = loweredTexts_.emplace_back();
        for (const auto& candidate : candidateTexts[index]) {
            addOnce(composed_[text::nfc(candidate)], index);
            auto lower = lowered(candidate);
            addOnce(lowered_[lower], index);
            sortedLowered_.emplace_back(lower, index);
            texts.push_back(std::move(lower));
        }
    }
    std::sort(sortedLowered_.begin(), sortedLowered_.end());
}

std::optional<std::size_t> BridgeQueryIndex::matchIndex(std::string_view rawQuery) const {
    const std::string query = text::nfc(rawQuery);
    const std::string loweredQuery = lowered(rawQuery);
    if (const auto found = firstWithIdentifier_.find(loweredQuery); found != firstWithIdentifier_.end()) {
        return found->second;
    }
    // Several records at the first two stages name none.
    for (const Records* stage : {&composed_, &lowered_}) {
        if (const auto found = stage->find(stage == &composed_ ? query : loweredQuery);
            found != stage->end()) {
            return onlyRecord(found->second);
        }
    }
    // Several records that begin with the query also contain it, so they
    // name none at the last stage either.
    std::optional<std::size_t> first;
    for (auto at = std::lower_bound(sortedLowered_.begin(), sortedLowered_.end(),
                                    std::pair<std::string, std::size_t>(loweredQuery, 0));
         at != sortedLowered_.end() && at->first.starts_with(loweredQuery); ++at) {
        if (first && *first != at->second) {
            return std::nullopt;
        }
        first = at->second;
    }
    if (first) {
        return first;
    }
    // The empty text is contained in nothing.
    if (loweredQuery.empty()) {
        return std::nullopt;
    }
    std::vector<std::size_t> containing;
    for (std::size_t index = 0; index < loweredTexts_.size() && containing.size() < 2; ++index) {
        const auto& texts = loweredTexts_[index];
        if (std::any_of(texts.begin(), texts.end(), [&](const std::string& candidate) {
                return candidate.find(loweredQuery) != std::string::npos;
            })) {
            containing.push_back(index);
        }
    }
    return onlyRecord(containing);
}

} // namespace quorvel
