#pragma once

#include "QuorvelBridgeHost/Query/BridgeQueryMatcher.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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
    // Texts beside their records, in byte order and each pair once: the
    // records of one text lie together, and so do the texts that begin with
    // a query. Sorted lists, not maps, as a vault of thousands gives tens of
    // thousands of texts, most of them naming one record.
    using TextRecords = std::vector<std::pair<std::string, std::size_t>>;
    // Of a text in `sorted`, the one record it names, if it names one.
    static std::optional<std::optional<std::size_t>> recordOf(const TextRecords& sorted,
                                                              std::string_view text);

    // The first record of each identifier comes first among its equals.
    TextRecords identifiers_;
    TextRecords composed_;
    TextRecords lowered_;
};

} // namespace quorvel
