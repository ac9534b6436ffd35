#include "QuorvelBridgeHost/Query/BridgeQueryIndex.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace text = platform::text;

namespace {

std::string indexLowered(std::string_view value) {
    return text::lowercased(text::nfc(value));
}

// Sorted by text, then record, each pair once.
void sortOnce(std::vector<std::pair<std::string, std::size_t>>& pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    pairs.shrink_to_fit();
}

} // namespace

BridgeQueryIndex::BridgeQueryIndex(const std::vector<std::string>& identifiers,
                                   const std::vector<std::vector<std::string>>& candidateTexts) {
    identifiers_.reserve(identifiers.size());
    for (std::size_t index = 0; index < identifiers.size(); ++index) {
        identifiers_.emplace_back(identifiers[index], index);
    }
    sortOnce(identifiers_);
    for (std::size_t index = 0; index < candidateTexts.size(); ++index) {
        for (const auto& candidate : candidateTexts[index]) {
            composed_.emplace_back(text::nfc(candidate), index);
            lowered_.emplace_back(indexLowered(candidate), index);
        }
    }
    sortOnce(composed_);
    sortOnce(lowered_);
}

std::optional<std::optional<std::size_t>> BridgeQueryIndex::recordOf(const TextRecords& sorted,
                                                                     std::string_view text) {
    const auto first =
        std::lower_bound(sorted.begin(), sorted.end(), text,
                         [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (first == sorted.end() || first->first != text) {
        return std::nullopt;
    }
    // Several records name none.
    const auto next = first + 1;
    const bool alone = next == sorted.end() || next->first != text;
    return alone ? std::optional(first->second) : std::nullopt;
}

std::optional<std::size_t> BridgeQueryIndex::matchIndex(std::string_view rawQuery) const {
    const std::string query = text::nfc(rawQuery);
    const std::string loweredQuery = indexLowered(rawQuery);
    if (const auto found =
            std::lower_bound(identifiers_.begin(), identifiers_.end(), loweredQuery,
                             [](const auto& entry, std::string_view key) { return entry.first < key; });
        found != identifiers_.end() && found->first == loweredQuery) {
        return found->second;
    }
    if (const auto named = recordOf(composed_, query)) {
        return *named;
    }
    if (const auto named = recordOf(lowered_, loweredQuery)) {
        return *named;
    }
    // Several records that begin with the query also contain it, so they
    // name none at the last stage either.
    std::optional<std::size_t> first;
    for (auto at = std::lower_bound(lowered_.begin(), lowered_.end(), std::string_view(loweredQuery),
                                    [](const auto&entry, std::string_view key) { return entry.first < key; });
         at != lowered_.end() && at->first.starts_with(loweredQuery); ++at) {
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
    std::optional<std::size_t> containing;
    for (const auto& [candidate, index] : lowered_) {
        if (candidate.find(loweredQuery) != std::string::npos) {
            if (containing && *containing != index) {
                return std::nullopt;
            }
            containing = index;
        }
    }
    return containing;
}

} // namespace quorvel
