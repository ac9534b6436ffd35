#pragma once

#include "QuorvelBridgeHost/Query/BridgeQueryMatcher.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

// The matcher's answers for one list of records, with the texts its stages
// compare made once: a query then costs a lookup per stage instead of a walk
// over every record, apart from the last stage (the query found inside a
// text), which only a query that starts no text reaches. Immutable once
// made, so any thread may ask it.
class BridgeQueryIndex {
public:
    // The matcher's inputs: each record's identifier in lower case and its
    // candidate texts, in the records' order.
    BridgeQueryIndex(const std::vector<std::string>& identifiers,
                     const std::vector<std::vector<std::string>>& candidateTexts);

    template <class Record>
    static BridgeQueryIndex of(const std::vector<Record>& records,
                               const BridgeQueryMatcher::Candidates<Record>& candidates) {
        std::vector<std::string> identifiers;
        std::vector<std::vector<std::string>> texts;
        identifiers.reserve(records.size());
        texts.reserve(records.size());
        for (const Record& record : records) {
            identifiers.push_back(record.id().lowercaseString());
            texts.push_back(candidates(record));
        }
        return BridgeQueryIndex(identifiers, texts);
    }

    // The index of the one record the matcher would choose, if any.
    std::optional<std::size_t> matchIndex(std::string_view query) const;

private:
    // Each text's records, ascending and each once.
    using Records = std::unordered_map<std::string, std::vector<std::size_t>>;

    std::unordered_map<std::string, std::size_t> firstWithIdentifier_;
    Records composed_;
    Records lowered_;
    // Every lowered text beside its record, in byte order: the texts that
    // begin with a query lie together.
    std::vector<std::pair<std::string, std::size_t>> sortedLowered_;
    std::vector<std::vector<std::string>> loweredTexts_;
};

} // namespace quorvel
